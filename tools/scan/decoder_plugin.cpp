// Finding and opening the decoder's plug-ins (FFmpeg; libsndfile for what the program's own WAV
// reader leaves): beside the program in the build tree, in the package's private library folder
// once installed.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "tools/scan/decoder_source.h"

namespace scan {

namespace {

using OpenEntry = void (*)(Input&, Opening&);

struct Plugin {
    Plugin(const char* f, const char* e, const char* w) : file(f), entry(e), what(w) {}
    const char* file;
    const char* entry;
    const char* what;  // for the messages: "metrovo-scan's <what> plug-in"
    OpenEntry open = nullptr;
    std::string failure;
    std::once_flag once;
};

Plugin g_ffmpeg{"metrovo-scan-ffmpeg.so", "metrovo_scan_open_ffmpeg", "FFmpeg"};
Plugin g_sndfile{"metrovo-scan-sndfile.so", "metrovo_scan_open_sndfile", "libsndfile"};

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// Set once; nullptr, with why in error, when the plug-in could not be opened.
OpenEntry load(Plugin& p, std::string& error) {
    std::call_once(p.once, [&p] {
        const std::string name = std::string("metrovo-scan's ") + p.what + " plug-in";
        const std::string folder = programFolder();
        // The program's own folder first: a build tree's plug-in goes with its program, not with
        // an installed one.
        std::vector<std::string> candidates = {folder + "/" + p.file,
                                               folder + "/" METROVO_SCAN_PLUGIN_FROM_BIN "/" + p.file};
        // Other programs of the build tree (tests, fuzzers) find the one built with them; a copy
        // of the program elsewhere, as an installed one, does not.
        if (folder.starts_with(METROVO_SCAN_BUILD_TREE "/"))
            candidates.push_back(std::string(METROVO_SCAN_PLUGINS_BUILT "/") + p.file);
        for (const std::string& path : candidates) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                if (access(path.c_str(), F_OK) == 0) {
                    // There but not loadable: that reason is the one to give.
                    const char* why = dlerror();
                    p.failure = "cannot load " + name + " (" + (why ? why : path) + ")";
                    return;
                }
                continue;
            }
            p.open = reinterpret_cast<OpenEntry>(dlsym(handle, p.entry));
            if (!p.open)
                p.failure = "cannot load " + name + " (" + path + " has no entry)";
            return;
        }
        p.failure = "this format needs " + name + ", which is not installed (" + p.file + ")";
    });
    error = p.failure;
    return p.open;
}

}  // namespace

Opening openFfmpeg(Input& input) {
    Opening o;
    if (const OpenEntry open = load(g_ffmpeg, o.error))
        open(input, o);
    return o;
}

Opening openSndfilePlugin(Input& input) {
    Opening o;
    if (const OpenEntry open = load(g_sndfile, o.error))
        open(input, o);
    return o;
}

}  // namespace scan
