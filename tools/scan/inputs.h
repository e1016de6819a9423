// The inputs a command line names: files as given, directories replaced by the audio files below them.
#pragma once

#include <string>
#include <vector>

namespace scan {

// Whether a file's name marks it as audio, by its extension in any case (".flac", ".MP3").
bool hasAudioExtension(const std::string& name);

struct ExpandedInputs {
    std::vector<std::string> files;  // in the order of the arguments, each directory's files sorted
    // One line each, "<path>: <why>", for directories that could not be read or held no audio.
    std::vector<std::string> errors;
    // One line each, "<path>: <why>", for what a walk met with an audio name that is no regular
    // file (a FIFO, a device, a socket): opening one could wait for ever, so it is not opened.
    std::vector<std::string> skipped;
};

// Each argument that names a directory (or a link to one) gives the audio files below it, sorted
// by name at every level, regular files only; every other argument ("-", a FIFO too) stays as it is. A directory is walked
// once however many links lead to it, so a link to a folder above it ends no loop, and a file
// met twice in the walks (by links) is scanned once.
ExpandedInputs expandInputs(const std::vector<std::string>& args);

}  // namespace scan
