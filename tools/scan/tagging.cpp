// The tagging pass of metrovo-scan: a file's tag read before its audio, so that a library run
// costs little for the files tagged already, then the reading written where the format keeps it.
#include "tools/scan/tagging.h"

#include <atomic>
#include <cmath>
#include <string>

#include "tools/scan/report.h"
#include "tools/scan/scanner.h"
#include "tools/scan/tags.h"

namespace scan {

namespace {

struct Counts {
    std::atomic<size_t> written{0}, skipped{0}, leftAlone{0}, failed{0};

    std::string text(bool dryRun) const {
        return std::to_string(written.load()) + (dryRun ? " to write, " : " written, ") +
               std::to_string(skipped.load()) + " skipped, " + std::to_string(leftAlone.load()) + " left alone, " +
               std::to_string(failed.load()) + " failed";
    }
};

std::string confidenceText(long thousandths) {
    char text[48];
    std::snprintf(text, sizeof text, "%ld.%03ld", thousandths / 1000, thousandths % 1000);
    return text;
}

ScanResult tagFile(const std::string& path, const Options& options, FILE* out, Progress& progress, Counts& counts) {
    const TagOptions& t = options.tags;
    ScanResult r;
    // Checked before the audio: a file with a tempo, or with no place for one, costs no decoding.
    const TempoTag tag = readTempoTag(path);
    if (!tag.ok) {
        ++counts.failed;
        r.reason = tag.reason;
        // Like a file the scan could not read, it has its object.
        if (options.format == Format::Json)
            std::fputs(jsonLine(FileReading{}, path, r.reason).c_str(), out);
        return r;
    }
    if (!tag.tempo.empty() && !t.overwrite) {
        ++counts.skipped;
        r.ok = true;
        return r;
    }

    r = scanInput(path, options, out, progress);
    if (!r.ok) {
        ++counts.failed;
        return r;
    }
    // A file decoded only in part (a cut download, a bad rip) reads what its start says, which
    // need not be the song's tempo.
    if (!r.warning.empty()) {
        ++counts.leftAlone;
        r.warning += "; tag left alone";
        return r;
    }
    const FileReading& reading = r.reading;
    if (reading.tempo == 0) {
        ++counts.leftAlone;
        r.note = "no tempo; tag left alone";
        return r;
    }
    // In thousandths, as --format json prints it: a confidence shown as 0.600 meets 0.6.
    const long thousandths = std::lround(reading.confidence * 1000);
    if (thousandths < t.minConfidence * 10) {
        ++counts.leftAlone;
        r.note = "confidence " + confidenceText(thousandths) + " is below " + confidenceText(t.minConfidence * 10) +
                 "; tag left alone";
        return r;
    }

    TagWriteOptions w;
    w.overwrite = t.overwrite;
    w.dryRun = t.dryRun;
    const TagWrite done = writeTempoTag(path, reading.tempo, w);
    switch (done.outcome) {
    case TagWrite::Outcome::Written:
        ++counts.written;
        if (t.dryRun)
            r.note = "would write " + done.field + " " + done.text +
                     (done.previous.empty() ? "" : " (replacing " + done.previous + ")");
        break;
    case TagWrite::Outcome::HasTempo:
        // Another writer got there between the check above and now.
        ++counts.skipped;
        break;
    case TagWrite::Outcome::Failed:
        ++counts.failed;
        r.ok = false;
        r.reason = done.reason;
        break;
    }
    return r;
}

}  // namespace

int writeTagsAll(const Options& options, FILE* out, FILE* err, bool progressShown) {
    Counts counts;
    FileHandler handler;
    handler.scan = [&](const std::string& path, const Options& o, FILE* lines, Progress& progress) {
        return tagFile(path, o, lines, progress, counts);
    };
    handler.progressNote = [&] { return counts.text(options.tags.dryRun); };
    const int status = scanAll(options, out, err, progressShown, handler);
    std::fflush(out);
    std::fprintf(err, "metrovo-scan: %s\n", counts.text(options.tags.dryRun).c_str());
    return status;
}

}  // namespace scan
