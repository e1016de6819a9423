// The tagging pass of metrovo-scan: a file's tag read before its audio, so that a library run
// costs little for the files tagged already, then the reading written where the format keeps it.
#include "tools/scan/tagging.h"

#include <atomic>
#include <string>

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

std::string confidenceText(int32_t hundredths) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", hundredths / 100, hundredths % 100);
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
    if (r.tempo == 0) {
        ++counts.leftAlone;
        r.note = "no tempo; tag left alone";
        return r;
    }
    if (r.confidence >= 0 && r.confidence < t.minConfidence) {
        ++counts.leftAlone;
        r.note = "confidence " + confidenceText(r.confidence) + " is below " + confidenceText(t.minConfidence) +
                 "; tag left alone";
        return r;
    }

    TagWriteOptions w;
    w.overwrite = t.overwrite;
    w.dryRun = t.dryRun;
    const TagWrite done = writeTempoTag(path, r.tempo, w);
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
