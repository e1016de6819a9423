// The tagging pass of metrovo-scan: a file's tag read before its audio, so that a library run
// costs little for the files tagged already, then the reading written where the format keeps it.
#include "tools/scan/tagging.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// A tag's tempo text in tenths of a BPM, 0 where it is no tempo the readout could show.
int32_t tagTenths(const std::string& text) {
    const double v = std::strtod(text.c_str(), nullptr);
    return v > 0 && v < 10000 ? static_cast<int32_t>(std::lround(v * 10)) : 0;
}

// What happened to a file's tag, as the "tag" member of its JSON object.
std::string tagJson(const char* outcome, const char* key = nullptr, const std::string& value = {},
                    const char* key2 = nullptr, const std::string& value2 = {}) {
    std::string s = ",\"tag\":{\"outcome\":" + jsonString(outcome);
    if (key)
        s += ",\"" + std::string(key) + "\":" + jsonString(value);
    if (key2)
        s += ",\"" + std::string(key2) + "\":" + jsonString(value2);
    return s + "}";
}

// A JSON object line with member added before its closing brace.
std::string withMember(std::string line, const std::string& member) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "}\n") == 0)
        line.insert(line.size() - 2, member);
    return line;
}

ScanResult tagOne(const std::string& path, const Options& options, FILE* out, Progress& progress, Counts& counts,
                  std::string& tagMember);

ScanResult tagFile(const std::string& path, const Options& options, FILE* out, Progress& progress, Counts& counts) {
    std::string member;
    if (options.format != Format::Json)
        return tagOne(path, options, out, progress, counts, member);
    // The scan's object gets what happened to the tag.
    char* buf = nullptr;
    size_t size = 0;
    FILE* lines = open_memstream(&buf, &size);
    if (!lines) {
        ScanResult r;
        r.reason = "out of memory";
        return r;
    }
    const ScanResult r = tagOne(path, options, lines, progress, counts, member);
    std::fclose(lines);
    std::string text(buf, size);
    std::free(buf);
    // One file, one object, one line.
    std::fputs(withMember(std::move(text), member).c_str(), out);
    return r;
}

ScanResult tagOne(const std::string& path, const Options& options, FILE* out, Progress& progress, Counts& counts,
                  std::string& tagMember) {
    const TagOptions& t = options.tags;
    ScanResult r;
    // A FIFO named on the command line is read as a stream; it has no tag to write.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        r = scanInput(path, options, out, progress);
        if (!r.ok) {
            ++counts.failed;
            tagMember = tagJson("failed", "error", r.reason);
            return r;
        }
        ++counts.leftAlone;
        r.note = "a FIFO holds no tag; tag left alone";
        tagMember = tagJson("left alone", "reason", "a FIFO holds no tag");
        return r;
    }
    // Checked before the audio: a file with a tempo, or with no place for one, costs no decoding.
    const TempoTag tag = readTempoTag(path);
    if (!tag.ok && tag.refused) {
        // Left alone, but its tempo is still worth its line.
        r = scanInput(path, options, out, progress);
        ++(r.ok ? counts.leftAlone : counts.failed);
        if (r.ok)
            r.note = tag.reason;
        tagMember = r.ok ? tagJson("left alone", "reason", tag.reason) : tagJson("failed", "error", r.reason);
        return r;
    }
    if (!tag.ok) {
        ++counts.failed;
        r.reason = tag.reason;
        tagMember = tagJson("failed", "error", r.reason);
        // Like a file the scan could not read, it has its object.
        if (options.format == Format::Json)
            std::fputs(jsonLine(FileReading{}, path, r.reason).c_str(), out);
        return r;
    }
    if (!tag.tempo.empty() && !t.overwrite) {
        ++counts.skipped;
        r.ok = true;
        // Its line has the tempo its tag holds, so a run's output lists every file however often it runs.
        FileReading held;
        held.tempo = tagTenths(tag.tempo);
        tagMember = tagJson("skipped", "tempo", tag.tempo, "field", tag.field);
        std::fputs(
            (options.format == Format::Json ? jsonLine(held, path) : tsvLine(held, path, options.verbose)).c_str(),
            out);
        return r;
    }

    r = scanInput(path, options, out, progress);
    if (!r.ok) {
        ++counts.failed;
        tagMember = tagJson("failed", "error", r.reason);
        return r;
    }
    // A file decoded only in part (a cut download, a bad rip) reads what its start says, which
    // need not be the song's tempo.
    if (!r.warning.empty()) {
        ++counts.leftAlone;
        r.warning += "; tag left alone";
        tagMember = tagJson("left alone", "reason", r.warning);
        return r;
    }
    const FileReading& reading = r.reading;
    if (reading.tempo == 0) {
        ++counts.leftAlone;
        r.note = "no tempo; tag left alone";
        tagMember = tagJson("left alone", "reason", "no tempo");
        return r;
    }
    // In thousandths, as --format json prints it: a confidence shown as 0.600 meets 0.6.
    const long thousandths = std::lround(reading.confidence * 1000);
    if (thousandths < t.minConfidence * 10) {
        ++counts.leftAlone;
        r.note = "confidence " + confidenceText(thousandths) + " is below " + confidenceText(t.minConfidence * 10) +
                 "; tag left alone";
        tagMember = tagJson("left alone", "reason", r.note.substr(0, r.note.size() - std::strlen("; tag left alone")));
        return r;
    }

    TagWriteOptions w;
    w.overwrite = t.overwrite;
    w.dryRun = t.dryRun;
    w.breakLinks = t.breakLinks;
    const TagWrite done = writeTempoTag(path, reading.tempo, w);
    switch (done.outcome) {
    case TagWrite::Outcome::Written:
        ++counts.written;
        if (t.dryRun)
            r.note = "would write " + done.field + " " + done.text +
                     (done.previous.empty() ? "" : " (replacing " + done.previous + ")");
        if (!done.note.empty())
            r.note += (r.note.empty() ? "" : "; ") + done.note;
        tagMember = tagJson(t.dryRun ? "would write" : "written", "field", done.field, "text", done.text);
        if (!done.note.empty())
            tagMember.insert(tagMember.size() - 1, ",\"note\":" + jsonString(done.note));
        break;
    case TagWrite::Outcome::HasTempo:
        // Another writer got there between the check above and now.
        ++counts.skipped;
        tagMember = tagJson("skipped", "tempo", done.previous, "field", done.field);
        break;
    case TagWrite::Outcome::Refused:
        ++counts.leftAlone;
        r.note = done.reason;
        tagMember = tagJson("left alone", "reason", done.reason);
        break;
    case TagWrite::Outcome::Failed:
        ++counts.failed;
        r.ok = false;
        r.reason = done.reason;
        tagMember = tagJson("failed", "error", done.reason);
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
