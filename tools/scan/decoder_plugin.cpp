// Finding and opening the FFmpeg plug-in: beside the program in the build tree, in the package's
// private library folder once installed.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "tools/scan/decoder_source.h"

namespace scan {

namespace {

using OpenFfmpeg = void (*)(Input&, Opening&);

constexpr const char* kPluginName = "metrovo-scan-ffmpeg.so";

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// Set once; nullptr, with why in error, when no plug-in could be opened.
OpenFfmpeg loadPlugin(std::string& error) {
    static OpenFfmpeg open = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = programFolder();
        // The program's own folder first: a build tree's plug-in goes with its program, not with
        // an installed one.
        std::vector<std::string> candidates = {folder + "/" + kPluginName,
                                               folder + "/" METROVO_SCAN_PLUGIN_FROM_BIN "/" + kPluginName};
        // Other programs of the build tree (tests, fuzzers) find the one built with them; a copy
        // of the program elsewhere, as an installed one, does not.
        if (folder.starts_with(METROVO_SCAN_BUILD_TREE "/"))
            candidates.push_back(METROVO_SCAN_PLUGIN_BUILT);
        for (const std::string& path : candidates) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                if (access(path.c_str(), F_OK) == 0) {
                    // There but not loadable: that reason is the one to give.
                    const char* why = dlerror();
                    failure = std::string("cannot load metrovo-scan's FFmpeg plug-in (") + (why ? why : path) + ")";
                    return;
                }
                continue;
            }
            open = reinterpret_cast<OpenFfmpeg>(dlsym(handle, "metrovo_scan_open_ffmpeg"));
            if (!open)
                failure = "cannot load metrovo-scan's FFmpeg plug-in (" + path + " has no entry)";
            return;
        }
        failure = std::string("this format needs metrovo-scan's FFmpeg plug-in, which is not installed (") +
                  kPluginName + ")";
    });
    error = failure;
    return open;
}

}  // namespace

Opening openFfmpeg(Input& input) {
    Opening o;
    if (const OpenFfmpeg open = loadPlugin(o.error))
        open(input, o);
    return o;
}

}  // namespace scan
