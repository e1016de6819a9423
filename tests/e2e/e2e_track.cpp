// Writes a drum pattern as raw s16le mono 44100 Hz to standard output: e2e_track BPM SECONDS.
#include <cstdio>
#include <cstdlib>

#include "tests/support/signals.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e_track BPM SECONDS\n");
        return 2;
    }
    const testsig::Samples s = testsig::ClickTrack(std::atof(argv[1]), std::atof(argv[2]));
    for (int16_t v : s) {
        const unsigned char le[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF)};
        std::fwrite(le, 1, 2, stdout);
    }
    return std::ferror(stdout) ? 1 : 0;
}
