// The rate conversion the resampler plug-in offers: libsoxr's, behind plain functions, so that a
// scan that converts no rate does not load it.
#pragma once

#include <cstddef>

namespace scan {

struct ResamplerFunctions {
    // A one-channel, high-quality converter of doubles from inRate to outRate; nullptr, with why in
    // error, when it cannot be made.
    void* (*create)(double inRate, double outRate, const char** error);
    // Converts what it can of in (n values) into out (room values): took and made say how many;
    // nullptr, or why it failed. A null in drains the filter's delay.
    const char* (*process)(void* resampler, const double* in, size_t n, size_t* took, double* out, size_t room,
                           size_t* made);
    void (*destroy)(void* resampler);
};

}  // namespace scan

// The plug-in's one entry.
extern "C" const scan::ResamplerFunctions* metrovo_scan_resampler();
