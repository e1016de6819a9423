// Every field a file's container holds, found by a walk of its bytes of our own, apart from the
// library that writes the tags: what a tag write is checked against, and why a layout is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scan {

struct ContainerFields {
    // Empty when the container's sizes add up and every field can be carried as it is; else one
    // line on why the file cannot be tagged safely.
    std::string refusal;
    // Every field but the tempo, in the container's order: where it is ("ID3v2 frame TIT2",
    // "FLAC block PICTURE", "Vorbis comment ARTIST", "WAV chunk data") and its bytes, or a digest of
    // them for the large ones (audio, pictures).
    std::vector<std::pair<std::string, std::string>> fields;
};

// format is as TempoTag::format gives it ("MP3", "WAV", "AIFF", "FLAC", "Ogg Vorbis", "Opus",
// "Ogg FLAC", "MP4"); fd is read with pread only.
ContainerFields readContainerFields(int fd, const std::string& format);

// The place of the first field of before that after lacks or holds differently, or of a field
// after has more; empty when they hold the same.
// A tag header after has where before had no tag counts as no difference.
std::string firstDifference(const ContainerFields& before, ContainerFields after);

// Whether the fields of format hold its audio's bytes and every header its decoder reads (MP3,
// WAV, AIFF, FLAC), so that the same fields are the same decoded audio. An Ogg writer pages the
// audio anew and an MP4 writer moves its sample tables: only decoding shows their audio kept.
bool fieldsHoldTheAudio(const std::string& format);

// Where a FLAC file's parts are: the stream after any leading ID3v2 tag, each metadata block
// (header included) and the first audio frame.
struct FlacLayout {
    std::string refusal;  // empty when the blocks end where a frame starts
    size_t streamStart = 0;
    struct Block {
        int type = 0;
        size_t offset = 0;    // of its 4-byte header
        uint32_t length = 0;  // of its data
    };
    std::vector<Block> blocks;
    size_t audioStart = 0;
};
FlacLayout flacLayout(std::string_view file);

// Whether bytes is valid UTF-8 (no overlong forms, no surrogates).
bool isUtf8(const std::string& bytes);

}  // namespace scan
