// The decoder's sources that live in plug-ins: FFmpeg, and libsndfile for what the program's own
// WAV reader leaves.
#include "tools/scan/decoder_source.h"
#include "tools/scan/plugins.h"

namespace scan {

namespace {

using OpenEntry = void (*)(Input&, Opening&);

Opening openThrough(const Plugin& plugin, Input& input) {
    Opening o;
    if (void* open = pluginEntry(plugin, o.error))
        reinterpret_cast<OpenEntry>(open)(input, o);
    return o;
}

}  // namespace

Opening openFfmpeg(Input& input) {
    static constexpr Plugin kFfmpeg{"metrovo-scan-ffmpeg.so", "metrovo_scan_open_ffmpeg", "FFmpeg", "this format"};
    return openThrough(kFfmpeg, input);
}

Opening openSndfilePlugin(Input& input) {
    static constexpr Plugin kSndfile{"metrovo-scan-sndfile.so", "metrovo_scan_open_sndfile", "libsndfile",
                                     "this format"};
    return openThrough(kSndfile, input);
}

}  // namespace scan
