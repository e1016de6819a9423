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
};

// Each argument that names a directory (or a link to one) gives the audio files below it, sorted
// by name at every level; every other argument ("-" too) stays as it is. A directory is walked
// once however many links lead to it, so a link to a folder above it ends no loop, and a file
// met twice in the walks (by links) is scanned once.
ExpandedInputs expandInputs(const std::vector<std::string>& args);

}  // namespace scan
