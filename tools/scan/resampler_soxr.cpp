// The resampler plug-in's one entry: libsoxr's high-quality conversion, for the program to call.
#include <soxr.h>

#include "tools/scan/resampler.h"

namespace {

// Puts libsoxr behind a table of three plain functions, with the converter passed around as an
// opaque pointer. The caller fetches the table, makes a converter with create, hands it to process
// as often as needed and ends with destroy, which releases it.
void* create(double inRate, double outRate, const char** error) {
    const soxr_io_spec_t ioFormat = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = nullptr;
    soxr_t r = soxr_create(inRate, outRate, 1, &e, &ioFormat, &quality, nullptr);
    // An error that comes with a handle releases the handle, so the caller gets a converter or a
    // reason, not both.
    if (e && r) {
        soxr_delete(r);
        r = nullptr;
    }
    *error = r ? nullptr : soxr_strerror(e);
    return r;
}

const char* process(void* resampler, const double* in, size_t n, size_t* took, double* out, size_t room, size_t* made) {
    return soxr_process(static_cast<soxr_t>(resampler), in, n, took, out, room, made);
}

void destroy(void* resampler) { soxr_delete(static_cast<soxr_t>(resampler)); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const scan::ResamplerFunctions* metrovo_scan_resampler() {
    // Static, so the returned pointer stays valid after the call.
    static constexpr scan::ResamplerFunctions kFunctions{&create, &process, &destroy};
    return &kFunctions;
}
