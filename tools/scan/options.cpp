// Parsing of metrovo-scan's command line.
#include "tools/scan/options.h"

namespace scan {

namespace {

// Digits only, 1..2^31-1: a sign, a blank or a trailing letter is a mistake worth reporting.
bool parseCount(const std::string& text, int32_t& value) {
    // Ten characters are enough for 2147483647, and the cap keeps the sum below within 9999999999,
    // far inside int64_t, so the loop can't overflow. Leading zeros count towards it: "0000000007"
    // passes as 7, while an eleventh character is refused.
    if (text.empty() || text.size() > 10)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    // "0" is refused here, as is a ten-digit number above the limit such as "2147483648". The
    // caller's value is written only past this point, so a failed parse leaves its default as it
    // was.
    if (v < 1 || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// A confidence from 0 to 1 with at most two decimals ("0.5", "1", ".75"), as hundredths.
bool parseConfidence(const std::string& text, int32_t& hundredths) {
    // Splits at the first point. A second one, as in "0.1.", stays in the fraction and fails the
    // digit check. Without any point the whole text is the integer part.
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // One digit before the point and two after is all that fits, so "00.5" and "0.125" are
    // refused. Either side may be missing but not both: ".5" and "1." pass, "." and an empty text
    // do not.
    if (whole.size() > 1 || fraction.size() > 2 || (whole.empty() && fraction.empty()))
        return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9')
            return false;
    // Padding the fraction to two digits makes the joined digits read as hundredths, with no
    // floating point to round: ".75" becomes "075" and gives 75, "0.5" becomes "050" and gives 50,
    // "1" becomes "100".
    const std::string digits = (whole.empty() ? "0" : whole) + (fraction + "00").substr(0, 2);
    hundredths = std::stoi(digits);
    // Three digits can reach 999, so the upper bound is checked last: "1.01" gives 101 and is
    // refused. By then hundredths has been written, so a caller must not use it after a false
    // return.
    return hundredths <= 100;
}

// Starts from a fresh ParsedArgs, so options gathered before the mistake are dropped. The message
// carries neither program name nor full stop, because main puts it between "metrovo-scan: " and
// the hint about --help.
ParsedArgs usage(std::string error) {
    ParsedArgs p;
    p.action = Action::Usage;
    p.error = std::move(error);
    return p;
}

// The tag options go with --write-tags, and it with the default output of files that have tags.
std::string tagOptionsError(const Options& o, bool perBlock, bool minConfidenceGiven, bool stdinGiven) {
    // An empty result means no objection. Otherwise the first rule broken is the one reported, and
    // parseArgs turns it into a usage error.
    const TagOptions& t = o.tags;
    if (!t.write) {
        // Options that only shape tag writing would have no effect without it, so they are refused
        // rather than ignored. With several of them given, the message names just the first in
        // this order, whatever their order on the command line. The two conditions must list the
        // same options, since --min-confidence is what remains when the other three are unset.
        if (t.overwrite || t.dryRun || t.breakLinks || minConfidenceGiven)
            return std::string("'") +
                   (t.overwrite    ? "--overwrite"
                    : t.dryRun     ? "--dry-run"
                    : t.breakLinks ? "--break-links"
                                   : "--min-confidence") +
                   "' goes with '--write-tags'";
        return "";
    }
    if (perBlock)
        return "'--write-tags' writes the file's tempo: not with '--trace' or '--timeline'";
    if (o.raw)
        return "'--write-tags' needs files with tags, and raw samples have none";
    if (stdinGiven)
        return "'--write-tags' needs files with tags, and standard input ('-') is not one";
    return "";
}

}  // namespace

// Matches the whole label exactly. The result points into kTempoRanges itself, since the loop
// takes each entry by reference, so the caller has nothing to free; nullptr means no such label.
// "auto" is handled by parseArgs before it asks here.
const TempoRange* findRange(const std::string& label) {
    for (const TempoRange& r : kTempoRanges)
        if (label == r.pszLabel)
            return &r;
    return nullptr;
}

// Joins the labels for an error message, with commas between them and " or " before the last:
// labels a, b, c and d give "a, b, c or d". Built from the table, so the message follows a change
// to the ranges.
std::string rangeLabels() {
    std::string text;
    for (int32_t k = 0; k < kTempoRangeCount; ++k)
        text += std::string(k == 0 ? "" : k + 1 < kTempoRangeCount ? ", " : " or ") + kTempoRanges[k].pszLabel;
    return text;
}

// Works in two passes. The loop reads the arguments from left to right and stops at the first that
// is wrong by itself. Rules between options wait until all are read, so their order on the command
// line doesn't matter. Action::Scan is set only at the very end, once every check has passed.
ParsedArgs parseArgs(const std::vector<std::string>& args) {
    ParsedArgs p;
    Options& o = p.options;
    // These stay out of Options because they only serve the checks after the loop, where trace,
    // timeline and the two range flags are folded into output and autoRange.
    bool trace = false, timeline = false, optionsEnded = false, rangeGiven = false, rangeAuto = false;
    bool minConfidenceGiven = false;
    int stdinCount = 0;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as inputs, not options. After "--" everything
        // does, so a file named "--raw" can be given; "-" still means standard input there and
        // still counts towards the limit of one.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            // Standard input can be read once; a second '-' would find it at its end.
            if (arg == "-" && ++stdinCount > 1)
                return usage("standard input ('-') given more than once");
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        // Options with a value take it as the next argument or after '='.
        std::string name = arg, value;
        bool hasValue = false;
        // Only the first '=' divides, so "--picture=a=b" gives the folder "a=b". Arguments with a
        // single dash are not split and reach the unknown option message whole.
        if (const size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // An option that takes a value must be listed here as well as in the chain below. Left
        // out, its '=' form would be refused and its separate value would be read as the next
        // argument.
        const bool takesValue = name == "--range" || name == "--every" || name == "--jobs" || name == "--format" ||
                                name == "--min-confidence" || name == "--picture";
        if (takesValue && !hasValue) {
            if (i + 1 == args.size())
                return usage("option '" + name + "' needs a value");
            // The next argument is taken whatever it looks like: "--picture --raw" names a folder
            // "--raw" and does not switch raw input on. The increment keeps the loop from reading
            // it again.
            value = args[++i];
        } else if (!takesValue && hasValue) {
            return usage("option '" + name + "' takes no value");
        }

        if (name == "--help") {
            // Returns at once, so nothing after --help is looked at and no input file is needed. A
            // mistake before it has already ended the parse with a usage error.
            p.action = Action::Help;
            return p;
        } else if (name == "--version") {
            p.action = Action::Version;
            return p;
        } else if (name == "--range") {
            rangeGiven = true;
            // Set afresh each time, so the last --range decides: "--range auto --range 100..200"
            // reads one range, and the reverse order goes back to automatic.
            rangeAuto = value == "auto";
            if (rangeAuto)
                continue;
            const TempoRange* found = findRange(value);
            if (!found)
                return usage("unknown range '" + value + "' (auto, " + rangeLabels() + ")");
            // What is kept is the entry's button number, not its position in the table.
            o.rangeButton = found->nButton;
        } else if (name == "--every") {
            if (!parseCount(value, o.every))
                return usage("'--every' needs a whole number of blocks from 1, not '" + value + "'");
        } else if (name == "--jobs") {
            if (!parseCount(value, o.jobs))
                return usage("'--jobs' needs a whole number of files from 1, not '" + value + "'");
        } else if (name == "--format") {
            if (value != "tsv" && value != "json")
                return usage("unknown format '" + value + "' (tsv or json)");
            o.format = value == "json" ? Format::Json : Format::Tsv;
        } else if (name == "--verbose") {
            o.verbose = true;
        } else if (name == "--trace") {
            trace = true;
        } else if (name == "--timeline") {
            timeline = true;
        } else if (name == "--beats") {
            o.beats = true;
        } else if (name == "--picture") {
            // Reached by "--picture=" or an empty next argument. An empty pictureDir means no
            // pictures were asked for, so it would otherwise drop the option silently.
            if (value.empty())
                return usage("'--picture' needs a folder");
            o.pictureDir = value;
        } else if (name == "--raw") {
            o.raw = true;
        } else if (name == "--write-tags") {
            o.tags.write = true;
        } else if (name == "--overwrite") {
            o.tags.overwrite = true;
        } else if (name == "--dry-run") {
            o.tags.dryRun = true;
        } else if (name == "--break-links") {
            o.tags.breakLinks = true;
        } else if (name == "--min-confidence") {
            // Noted separately because the stored number can't show whether the user gave it: a
            // value equal to the default looks the same, yet is still a mistake without
            // --write-tags.
            minConfidenceGiven = true;
            if (!parseConfidence(value, o.tags.minConfidence))
                return usage("'--min-confidence' needs a number from 0 to 1 (at most two decimals), not '" + value +
                             "'");
        } else {
            return usage("unknown option '" + name + "'");
        }
    }

    // The first conflict found is the only one reported. This one comes first, so that later
    // checks can treat trace and timeline as alternatives.
    if (trace && timeline)
        return usage("'--trace' and '--timeline' exclude each other");
    // The trace is the engine's exact record of one range: 75..150 unless another is named.
    if (trace && rangeAuto)
        return usage("'--trace' follows one range, not 'auto'");
    if (o.verbose && (trace || timeline))
        return usage("'--verbose' adds to the default output, not to '--trace' or '--timeline'");
    if (o.format == Format::Json && (trace || timeline))
        return usage("'--format json' is the line per file, not '--trace' or '--timeline'");
    if (o.beats && (trace || timeline))
        return usage("'--beats' adds to the line per file, not to '--trace' or '--timeline'");
    if (o.beats && o.tags.write)
        return usage("'--beats' goes with the line per file, not with '--write-tags'");
    if (!o.pictureDir.empty() && (trace || timeline))
        return usage("'--picture' goes with the line per file, not with '--trace' or '--timeline'");
    if (!o.pictureDir.empty() && o.tags.write)
        return usage("'--picture' goes with the line per file, not with '--write-tags'");
    if (o.format == Format::Json && o.verbose)
        return usage("'--format json' already holds all that '--verbose' adds");
    // Automatic unless a range was named: no --range or "--range auto" gives true, "--range
    // 100..200" gives false. A trace always follows one range, and its clash with "auto" was
    // refused above.
    o.autoRange = trace ? false : !rangeGiven || rangeAuto;
    if (o.files.empty())
        return usage("no input file");
    // Uses the count of "-" from the loop, so standard input is refused for tagging even when real
    // files are named beside it.
    if (const std::string error = tagOptionsError(o, trace || timeline, minConfidenceGiven, stdinCount > 0);
        !error.empty())
        return usage(error);
    o.output = trace ? Output::Trace : timeline ? Output::Timeline : Output::Tempo;
    p.action = Action::Scan;
    return p;
}

// One literal that lives as long as the program. It holds bare '%' signs, so it must be printed as
// plain text, as main does with fputs, and never used as a printf format. The ranges and defaults
// in it are written by hand, unlike the labels in the error messages, so a change to kTempoRanges,
// to a default or to an option has to be repeated here.
const char* usageText() {
    return "Usage: metrovo-scan [--range R] [--every N] [--trace | --timeline | --verbose]\n"
           "                    [--beats] [--picture DIR] [--format tsv|json] [--raw]\n"
           "                    [--jobs N] FILE...\n"
           "       metrovo-scan --write-tags [--overwrite] [--min-confidence X] [--dry-run]\n"
           "                    [--break-links] [--range R] [--every N] [--verbose]\n"
           "                    [--format tsv|json] [--jobs N] FILE...\n"
           "Prints the tempo of each audio FILE in beats per minute, as the live program\n"
           "would show it. '-' reads standard input (once at most). A directory stands for\n"
           "the audio files below it, by their extensions, sorted, each once.\n"
           "\n"
           "  --range R    tempo range: auto (default), 50..100, 75..150, 100..200 or\n"
           "               150..300; auto reads the file in all four and keeps the reading\n"
           "               its beat evidence and the tempi music is written in support\n"
           "  --every N    search for the tempo after every N-th block of 1024 samples\n"
           "               (default 1)\n"
           "  --timeline   one line per whole second of audio: SECONDS<TAB>TEMPO, the\n"
           "               reading of the range the file was read in\n"
           "  --trace      one line per block: INDEX<TAB>COLOUR<TAB>READOUT<TAB>PERIOD, with\n"
           "               the block colour 0x00BBGGRR in hex, the readout in tenths of a BPM\n"
           "               and the smoothed period in blocks x 2^20, after the block and\n"
           "               the search that followed it; one range, 75..150 unless --range\n"
           "               names another\n"
           "  --verbose    TEMPO<TAB>RANGE<TAB>T1<TAB>T2<TAB>T3<TAB>T4<TAB>HELD<TAB>FILE: the\n"
           "               range the tempo was read in, the four ranges' readings ('-' for\n"
           "               none) and whether the tempo held from 10 s on: 'steady LOW..HIGH'\n"
           "               (within 2 %) or 'varies LOW..HIGH'\n"
           "  --beats      also the beat times, in seconds from the file's first sample,\n"
           "               at the tempo the line shows: with tsv one line per beat after\n"
           "               the file's, <TAB>SECONDS; with json \"beats\" (a list, [] for no\n"
           "               tempo) and \"first_beat\" (null for no tempo)\n"
           "  --picture DIR\n"
           "               also write DIR/NAME.png for each file (DIR is made if missing):\n"
           "               its blocks folded into columns of one beat at the line's tempo,\n"
           "               the whole file from left to right (2000 pixels at most), over\n"
           "               the tempo second by second within +-10 % of the line's (grey;\n"
           "               the dim lines are +-2 %: green within, orange beyond)\n"
           "  --format F   tsv (default) or json: one JSON object per file, with the\n"
           "               tempo (null for none), the range, the four readings, a\n"
           "               confidence 0..1, the other metrical levels with their scores,\n"
           "               steady and tempo_span (as --verbose), the seconds decoded and\n"
           "               any warning; names are escaped\n"
           "  --jobs N     scan N files at once (default: one per core); the lines still\n"
           "               follow the order of the files\n"
           "  --raw        the input is raw signed 16-bit little-endian mono PCM at 44100 Hz\n"
           "  --write-tags write each file's tempo into its tag: ID3v2 TBPM (MP3, AIFF,\n"
           "               WAV), Vorbis comment BPM (FLAC, Ogg Vorbis, Opus), MP4 tmpo;\n"
           "               files that hold a tempo are skipped without being read and\n"
           "               listed with it; a file whose tag or audio the write would\n"
           "               change in any other way is left as it is, with the reason\n"
           "  --overwrite  with --write-tags, replace a tempo a file holds already\n"
           "  --min-confidence X\n"
           "               with --write-tags, leave files read with a confidence below X\n"
           "               (0 to 1, default 0.6) untagged\n"
           "  --dry-run    with --write-tags, say what would be written and write nothing\n"
           "  --break-links\n"
           "               with --write-tags, also write files that have other names (hard\n"
           "               links): this name gets the tagged file, the others keep the old\n"
           "  --help       print this help and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Default output, one line per file: TEMPO<TAB>FILE, the readout shown for the\n"
           "most blocks from 10 s of audio on (from the start for shorter files); '-'\n"
           "when the file shows no beat (the automatic range only). A name is written as it\n"
           "is, newline included: --format json is the safe form for programs.\n"
           "Files are decoded with FFmpeg's libraries (WAV, AIFF, FLAC, Ogg Vorbis, Opus,\n"
           "MP3, MP4 audio such as AAC and ALAC, and more; plain WAV and AIFF files with\n"
           "libsndfile), mixed to mono and resampled to 44100 Hz; a final partial block\n"
           "is dropped. Standard input is decoded as it arrives. A file damaged part-way\n"
           "is scanned as far as it decodes, and a line on standard error says where\n"
           "decoding stopped.\n"
           "With several files, each file starts afresh and its lines follow in order.\n"
           "\n"
           "Exit status: 0 when every file was scanned, 1 when one or more could not be\n"
           "read or were decoded only in part, 2 for bad options.\n";
}

// No newline at the end; main adds it when printing.
std::string versionText() { return std::string("metrovo-scan ") + METROVO_VERSION; }

}  // namespace scan
