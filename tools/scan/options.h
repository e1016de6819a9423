// The command line of metrovo-scan: its options, their parser and the usage text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tempo/ranges.h"

namespace scan {

enum class Output {
    Tempo,     // one line per file: the readout shown longest
    Timeline,  // one line per whole second of audio
    Trace,     // one line per block, the engine's state after it
};

// How the one line per file is written.
enum class Format {
    Tsv,   // TEMPO<TAB>FILE (with --verbose the range and the four readings too)
    Json,  // one JSON object, every field of the reading
};

// --write-tags and the options that go with it (tagging.h).
struct TagOptions {
    bool write = false;       // write each file's tempo into its tag
    bool overwrite = false;   // also where the file holds a tempo already
    bool dryRun = false;      // say what would be written, write nothing
    bool breakLinks = false;  // also files with other names (hard links), which keep the old file
    // Readings of a lower confidence are left out of the tags; hundredths, 0..100. Below 0.6 a
    // file's other metrical level is nearly as likely (the confidence table of metrovo-scan(1)).
    int32_t minConfidence = 60;
};

struct Options {
    int32_t rangeButton = kTempoRanges[kStartRange].nButton;  // the range button the search is given
    // Every range searched and the one the file's evidence supports reported. The command line
    // sets it unless --range names a range; here it is off, so a caller that sets rangeButton
    // gets that range.
    bool autoRange = false;
    bool verbose = false;  // the default line also says the range chosen, all four readings and the span
    int32_t jobs = 0;      // files scanned at once; 0 is one per core
    int32_t every = 1;     // a search after every N-th block
    Output output = Output::Tempo;
    Format format = Format::Tsv;
    bool raw = false;                // input is s16le mono at 44100 Hz, taken as it is
    bool beats = false;              // the line per file also gives the file's beat times
    std::vector<std::string> files;  // "-" is standard input
    // --picture: the folder each input's picture goes to ("" for none), and the file of each
    // input in it, which the caller fills once the inputs are known (picturePaths).
    std::string pictureDir;
    std::map<std::string, std::string> pictures;
    TagOptions tags;
};

enum class Action { Scan, Help, Version, Usage };

struct ParsedArgs {
    Action action = Action::Usage;
    Options options;
    std::string error;  // what was wrong, when action is Usage
};

// The range whose label is label ("75..150"), or nullptr.
const TempoRange* findRange(const std::string& label);
// All four labels for a message: "50..100, 75..150, 100..200 or 150..300".
std::string rangeLabels();

// Parses the arguments after the program name.
ParsedArgs parseArgs(const std::vector<std::string>& args);

const char* usageText();
std::string versionText();

}  // namespace scan
