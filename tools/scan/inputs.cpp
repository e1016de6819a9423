// Expansion of directory arguments into the audio files below them.
#include "tools/scan/inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace scan {

namespace {

// The extensions of the formats FFmpeg's libraries read that music is kept in. A name is the
// whole rule, so what a walk picks up is predictable and the same on every machine.
constexpr const char* kAudioExtensions[] = {"aac",  "ac3",  "aif", "aifc", "aiff", "ape", "au",  "caf",
                                            "flac", "m4a",  "m4b", "mka",  "mp2",  "mp3", "mpc", "oga",
                                            "ogg",  "opus", "spx", "tta",  "w64",  "wav", "wma", "wv"};

using FileId = std::pair<dev_t, ino_t>;

const char* kindOf(mode_t mode) {
    return S_ISFIFO(mode)                   ? "a FIFO"
           : S_ISSOCK(mode)                 ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                            : "not a regular file";
}

struct Walk {
    ExpandedInputs& out;
    std::set<FileId> dirsSeen, filesSeen;

    void directory(const std::string& path) {
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            out.errors.push_back(path + ": " + std::strerror(errno));
            return;
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        const int readError = errno;
        closedir(dir);
        if (readError)
            out.errors.push_back(path + ": " + std::strerror(readError));
        std::sort(names.begin(), names.end());
        const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
        for (const std::string& name : names) {
            const std::string child = prefix + name;
            struct stat st {};
            if (stat(child.c_str(), &st) != 0) {
                // A broken link with an audio name is still what the user keeps as a track: its
                // scan says what is wrong with it.
                if (hasAudioExtension(name))
                    out.files.push_back(child);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (dirsSeen.insert({st.st_dev, st.st_ino}).second)
                    directory(child);
            } else if (hasAudioExtension(name) && !S_ISREG(st.st_mode)) {
                out.skipped.push_back(child + ": " + kindOf(st.st_mode) + " with an audio name, not opened; skipped");
            } else if (hasAudioExtension(name) && filesSeen.insert({st.st_dev, st.st_ino}).second) {
                out.files.push_back(child);
            }
        }
    }
};

}  // namespace

bool hasAudioExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.find('/', dot) != std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return std::find_if(std::begin(kAudioExtensions), std::end(kAudioExtensions),
                        [&](const char* e) { return ext == e; }) != std::end(kAudioExtensions);
}

ExpandedInputs expandInputs(const std::vector<std::string>& args) {
    ExpandedInputs out;
    Walk walk{out, {}, {}};
    for (const std::string& arg : args) {
        struct stat st {};
        if (arg == "-" || stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            out.files.push_back(arg);
            continue;
        }
        // A directory given again, or already walked from one given before, adds nothing.
        if (!walk.dirsSeen.insert({st.st_dev, st.st_ino}).second)
            continue;
        const size_t before = out.files.size(), errorsBefore = out.errors.size();
        walk.directory(arg);
        if (out.files.size() == before && out.errors.size() == errorsBefore)
            out.errors.push_back(arg + ": no audio files in it");
    }
    return out;
}

}  // namespace scan
