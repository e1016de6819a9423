// The tempo tag through the tag plug-in, which holds TagLib: opened by the first file whose tags
// are read or written, so that a scan that touches no tag does not load it.
#include "tools/scan/tags_plugin.h"
#include "tools/scan/plugins.h"
#include "tools/scan/tags.h"

namespace scan {

namespace {

constexpr Plugin kTags{"metrovo-scan-tags.so", "metrovo_scan_tags", "tag", "reading and writing tags"};

const TagFunctions* tagFunctions(std::string& error) {
    void* entry = pluginEntry(kTags, error);
    return entry ? reinterpret_cast<decltype(&metrovo_scan_tags)>(entry)() : nullptr;
}

}  // namespace

TempoTag readTempoTag(const std::string& path) {
    std::string error;
    if (const TagFunctions* f = tagFunctions(error))
        return f->read(path);
    TempoTag t;
    t.reason = error;
    return t;
}

std::string tempoTagText(const std::string& format, int32_t tenths) {
    std::string error;
    const TagFunctions* f = tagFunctions(error);
    return f ? f->text(format, tenths) : std::string();
}

TagWrite writeTempoTag(const std::string& path, int32_t tenths, const TagWriteOptions& options) {
    std::string error;
    if (const TagFunctions* f = tagFunctions(error))
        return f->write(path, tenths, options);
    TagWrite w;
    w.reason = error;
    return w;
}

}  // namespace scan
