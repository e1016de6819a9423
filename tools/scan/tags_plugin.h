// What the tag plug-in hands the program: the tempo tag's functions of tags.h, TagLib and all.
#pragma once

#include "tools/scan/tags.h"

namespace scan {

struct TagFunctions {
    TempoTag (*read)(const std::string& path);
    std::string (*text)(const std::string& format, int32_t tenths);
    TagWrite (*write)(const std::string& path, int32_t tenths, const TagWriteOptions& options);
};

}  // namespace scan

// The plug-in's one entry.
extern "C" const scan::TagFunctions* metrovo_scan_tags();
