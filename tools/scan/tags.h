// The tempo tag of an audio file: where each format keeps it, reading it, and writing it so that
// the file on disk is always either the old one or the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace scan {

// What a file's tags say about its tempo.
struct TempoTag {
    bool ok = false;       // the file was read and has a place for a tempo
    bool refused = false;  // not ok because its layout cannot be written safely (left alone, not failed)
    std::string reason;    // why not, for "metrovo-scan: <file>: <reason>"
    std::string format;    // "MP3", "FLAC", ...
    std::string field;     // where the tempo goes: "TBPM (ID3v2.3)", "BPM (Vorbis comment)", "tmpo"
    std::string tempo;     // the tempo the file holds as its tag spells it; empty for none
};

// Reads the tags of path, the format told by its content. A tempo that is empty or zero counts as
// none: taggers write 0 for "not known".
TempoTag readTempoTag(const std::string& path);

// The text the tempo field of format gets for a tempo in tenths of a BPM: the ID3v2 frame and the
// MP4 atom hold whole numbers ("128", rounded half up), a Vorbis comment the readout ("128.4").
std::string tempoTagText(const std::string& format, int32_t tenths);

struct TagWriteOptions {
    bool overwrite = false;  // replace a tempo the file holds already
    bool dryRun = false;     // say what would be written and touch nothing
    // Write a file that has other names (hard links) too: this name gets the new file, the others
    // keep the old one. Without it such a file is left alone.
    bool breakLinks = false;
    // Called before each system call that changes something on disk: a test stops the writer there.
    std::function<void()> beforeChange;
};

struct TagWrite {
    enum class Outcome {
        Written,   // the new file is in place (with dryRun: it would be)
        HasTempo,  // the file holds a tempo and overwrite was not asked for; nothing written
        Refused,   // left as it was: it cannot be written without losing something, reason says what
        Failed,    // nothing written, reason says why
    };
    Outcome outcome = Outcome::Failed;
    std::string field;     // as in TempoTag
    std::string text;      // what was (or would be) written
    std::string previous;  // the tempo the file held, empty for none
    std::string reason;
    std::string note;  // with Written: what else the user should know (links broken, debris removed)
};

// Writes a tempo in tenths of a BPM into the tag of path (a symbolic link: into the file it
// names). The new content goes to a new file in the same folder, nameless until it is complete
// where the file system allows (else created exclusively as .NAME.metrovo-XXXXXXXX, and such
// leftovers of a writer that was killed are removed by the next write of NAME), which gets the
// original's permissions and, where the system allows, its owner. Every field the container
// holds is read before and after by a walk of its own, and the audio decoded: unless all but the
// tempo is the same, the new file is discarded and the outcome is Refused. Else it is synced,
// renamed over the original and the folder synced. Until the rename the original is only read; a
// failure at any step leaves it as it was and removes the new file. Writers of the same file take
// turns through a lock on it, across threads and processes.
TagWrite writeTempoTag(const std::string& path, int32_t tenths, const TagWriteOptions& options);

}  // namespace scan
