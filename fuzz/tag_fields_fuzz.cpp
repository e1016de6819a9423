// Fuzz target: arbitrary file bytes through the walk of a container's fields that a tag write is
// checked against.
//
// The last byte is the mode, the bytes before it the file: the mode modulo 8 picks the format the
// walk is told the file has (one TagLib may have taken it for, whatever its bytes are).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/scan/tag_fields.h"

namespace {

const char* const kFormats[] = {"MP3", "WAV", "AIFF", "FLAC", "Ogg Vorbis", "Opus", "Ogg FLAC", "MP4"};

void Check(bool ok, const char* what, const std::string& detail = "") {
    if (!ok) {
        std::fprintf(stderr, "tag walk promise broken: %s (%s)\n", what, detail.c_str());
        std::abort();
    }
}

// The bytes as a regular file, kept open across runs: the walk maps what fstat says.
int FileWith(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("tag-fields", MFD_CLOEXEC);
    Check(fd >= 0, "no memfd");
    Check(ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)),
          "memfd write");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string format = kFormats[data[size - 1] % 8];
    const size_t length = size - 1;
    const int fd = FileWith(data, length);

    const scan::ContainerFields fields = scan::readContainerFields(fd, format);
    // A refusal is the one line after "<file>: ".
    Check(fields.refusal.find('\n') == std::string::npos, "refusal spans lines", fields.refusal);
    // The check after a write compares two walks: the same bytes must read as the same fields.
    const scan::ContainerFields again = scan::readContainerFields(fd, format);
    Check(again.refusal == fields.refusal && again.fields == fields.fields, "two walks of the same bytes differ");
    Check(scan::firstDifference(fields, again).empty(), "the same fields differ", scan::firstDifference(fields, again));
    for (const auto& [where, bytes] : fields.fields)
        Check(!where.empty() && where.find('\n') == std::string::npos, "a field's place is not one line", where);

    // The FLAC edit writes blocks where this says they are.
    const std::string_view file(reinterpret_cast<const char*>(data), length);
    const scan::FlacLayout l = scan::flacLayout(file);
    if (l.refusal.empty()) {
        size_t at = l.streamStart + 4;
        for (const scan::FlacLayout::Block& b : l.blocks) {
            Check(b.offset == at, "FLAC blocks are not back to back");
            at += 4 + size_t{b.length};
        }
        Check(!l.blocks.empty() && at == l.audioStart && l.audioStart + 2 <= length, "FLAC audio outside the file");
    }
    return 0;
}
