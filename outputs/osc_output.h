// The beat as OSC over UDP: tempo, a running beat count on the grid, and lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "outputs/beat_output.h"

// Called on the sender's thread just before each message goes out, with its address; lets a test
// make one send slow. Empty in the program.
using OscSendHook = std::function<void(const char* path)>;

// Sends to hostPort ("HOST:PORT", a name or an address, "[v6]:PORT" for an IPv6 literal):
//   /metrovo/tempo f  the readout in BPM, when it changes and once a second while there is one
//   /metrovo/beat i   at each beat of the grid, counting 1, 2, 3, ... for the whole run
//   /metrovo/lock i   1 just before the first beat after lock, 0 when the beat is lost and at close
// The name is resolved here, once. Null and a one-line message in error when hostPort is malformed,
// does not resolve, or no socket can be made for it.
std::unique_ptr<CBeatOutput> OpenOscOutput(const char* hostPort, std::string& error, OscSendHook hook = {});
