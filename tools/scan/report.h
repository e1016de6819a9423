// What a scan found in one file, and the lines that tell it: the default line, --verbose and
// --format json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tempo/ranges.h"

namespace scan {

// Another metrical level among the four ranges' readings, with the share of the evidence it has.
struct Alternative {
    int32_t tempo = 0;  // tenths of a BPM
    double score = 0;   // 0..1; the reading's confidence and every alternative's score sum to 1
};

// One file's reading: what the lines show and what a program that labels files with their
// tempo needs. A file that shows no beat has tempo 0, range -1 and confidence 0.
struct FileReading {
    int32_t tempo = 0;                        // tenths of a BPM; 0 for no tempo
    int32_t range = -1;                       // index into kTempoRanges of the range read, -1 for none
    int32_t readings[kTempoRangeCount] = {};  // each range's reading, tenths of a BPM, 0 for none
    double confidence = 0;                    // 0..1: how far the evidence favours this tempo
    std::vector<Alternative> alternatives;    // the other levels, highest score first
    // The lowest and highest readout the range read showed at the whole seconds from the tenth on
    // (at every second of a shorter file): the timeline's span, tenths of a BPM, 0 for none.
    int32_t span[2] = {};
    double seconds = 0;          // audio decoded, in seconds
    std::string warning;         // empty when there is none
    bool hasBeats = false;       // the beats were asked for
    std::vector<int64_t> beats;  // beat times from the first sample, milliseconds
};

// Whether the tempo held over the file: the whole span within 2 % of the tempo.
bool steady(const FileReading& reading);

// TEMPO<TAB>FILE, or with verbose TEMPO<TAB>RANGE<TAB>T1<TAB>T2<TAB>T3<TAB>T4<TAB>FILE, '-' for
// no tempo; the name as it is, newline included.
std::string tsvLine(const FileReading& reading, const std::string& path, bool verbose);

// With beats asked for, the lines after the default line: <TAB>SECONDS for each beat.
std::string tsvBeatLines(const FileReading& reading);

// One JSON object, newline included; with error set, the object of a file that could not be read.
std::string jsonLine(const FileReading& reading, const std::string& path, const std::string& error = {});

// bytes as a JSON string, quotes included. UTF-8 stays as it is but for the escapes JSON needs;
// each byte that is not part of a valid UTF-8 sequence becomes \udc80..\udcff (the byte plus
// 0xdc00), the convention by which file names that are not UTF-8 decode and re-encode exactly.
std::string jsonString(std::string_view bytes);

}  // namespace scan
