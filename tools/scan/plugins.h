// The scanner's plug-ins: libraries that only some inputs or options need, opened on first need so
// that a plain scan's start loads none of them.
#pragma once

#include <string>

namespace scan {

struct Plugin {
    const char* file;   // "metrovo-scan-ffmpeg.so"
    const char* entry;  // the function looked up in it
    const char* what;   // its name in messages: "metrovo-scan's <what> plug-in"
    const char* need;   // what needs it, in the message when it is not there: "<need> needs ..."
};

// The entry of a plug-in, found beside the program in the build tree or in the package's private
// library folder once installed, and opened once for the process; nullptr, with why in error, when
// it cannot be.
void* pluginEntry(const Plugin& plugin, std::string& error);

}  // namespace scan
