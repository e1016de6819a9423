// Finding and opening the scanner's plug-ins: beside the program in the build tree, in the
// package's private library folder once installed.
#include "tools/scan/plugins.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace scan {

namespace {

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

struct Opened {
    void* entry = nullptr;
    std::string failure;
};

Opened open(const Plugin& p) {
    Opened o;
    const char* file = p.file;
    const std::string name = std::string("metrovo-scan's ") + p.what + " plug-in";
    const std::string folder = programFolder();
    // The program's own folder first: a build tree's plug-in goes with its program, not with an
    // installed one.
    std::vector<std::string> candidates = {folder + "/" + file, folder + "/" METROVO_SCAN_PLUGIN_FROM_BIN "/" + file};
    // Other programs of the build tree (tests, fuzzers) find the one built with them; a copy of
    // the program elsewhere, as an installed one, does not.
    if (folder.starts_with(METROVO_SCAN_BUILD_TREE "/"))
        candidates.push_back(std::string(METROVO_SCAN_PLUGINS_BUILT "/") + file);
    for (const std::string& path : candidates) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (access(path.c_str(), F_OK) == 0) {
                // There but not loadable: that reason is the one to give.
                const char* why = dlerror();
                o.failure = "cannot load " + name + " (" + (why ? why : path) + ")";
                return o;
            }
            continue;
        }
        o.entry = dlsym(handle, p.entry);
        if (!o.entry)
            o.failure = "cannot load " + name + " (" + path + " has no entry)";
        return o;
    }
    o.failure = std::string(p.need) + " needs " + name + ", which is not installed (" + file + ")";
    return o;
}

}  // namespace

void* pluginEntry(const Plugin& plugin, std::string& error) {
    // Each plug-in is looked for once, whichever thread asks first; the others wait for that answer.
    static std::mutex mutex;
    static std::map<std::string, Opened> opened;
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = opened.find(plugin.file);
    if (it == opened.end())
        it = opened.emplace(plugin.file, open(plugin)).first;
    error = it->second.failure;
    return it->second.entry;
}

}  // namespace scan
