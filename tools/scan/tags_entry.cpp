// The tag plug-in's one entry: the tempo tag's functions, TagLib and all, for the program to call.
#include "tools/scan/tags_plugin.h"

extern "C" __attribute__((visibility("default"))) const scan::TagFunctions* metrovo_scan_tags() {
    static constexpr scan::TagFunctions kFunctions{&scan::readTempoTag, &scan::tempoTagText, &scan::writeTempoTag};
    return &kFunctions;
}
