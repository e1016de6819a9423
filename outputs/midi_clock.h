// The beat as MIDI clock on a JACK MIDI port, placed to the frame.
#pragma once

#include <memory>
#include <string>

#include "outputs/beat_output.h"

// A JACK client named "metrovo" (JACK adds a suffix if the name is taken) with a MIDI output port
// "clock": 24 clocks (0xF8) a beat at the grid's times, Start (0xFA) on the first beat after lock,
// Stop (0xFC) when the beat is lost and at close. Never starts a JACK server: null and a one-line
// message in error when none is running or the client cannot be set up. When the server goes away
// the client goes with it, and a new one is made once a server is back (looked for once a second,
// from Update); each of the two says so in one line on stderr.
std::unique_ptr<CBeatOutput> OpenMidiClock(std::string& error);
