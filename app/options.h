// The live program's command line: where the beat goes and how late it is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kBeatOffsetLimitMs = 1000;  // --beat-offset takes -1000..1000 ms

struct LiveOptions {
    std::string strOsc;         // HOST:PORT to send OSC to; empty when not asked for
    bool bMidiClock = false;    // a JACK MIDI clock output
    int32_t nBeatOffsetMs = 0;  // added to every sent beat, ms (positive: later)
};

enum class OptionsAction { Run, Help, Version, Usage };

struct ParsedOptions {
    OptionsAction action = OptionsAction::Run;
    LiveOptions options;
    std::string strError;  // for Usage: one line naming the argument at fault
};

// Parses the arguments after the program's name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

std::string HelpText();
std::string VersionText();
