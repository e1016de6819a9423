// make-track: writes the music-like benchmark track as a 16-bit WAV at 44100 Hz, stereo or its mono mix.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/music.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "Usage: make-track OUT.wav [SECONDS [BPM [CHANNELS]]]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 600;
    const double bpm = argc > 3 ? std::atof(argv[3]) : 124;
    const int channels = argc > 4 ? std::atoi(argv[4]) : 2;
    if (!(seconds > 0 && seconds <= 36000 && bpm >= 20 && bpm <= 400 && (channels == 1 || channels == 2))) {
        std::fprintf(stderr, "make-track: want 0 < SECONDS <= 36000, 20 <= BPM <= 400 and 1 or 2 CHANNELS\n");
        return 2;
    }
    const benchmusic::Track t = benchmusic::MakeTrack(seconds, bpm);

    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "make-track: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t want = static_cast<sf_count_t>(t.left.size());
    bool ok;
    if (channels == 1) {
        // The track's own mono mix, so that a mono set and a stereo set hold the same music.
        const std::vector<int16_t> mono = benchmusic::MonoSamples(t);
        ok = sf_writef_short(f, mono.data(), want) == want;
    } else {
        std::vector<float> frames(2 * t.left.size());
        for (size_t i = 0; i < t.left.size(); ++i) {
            frames[2 * i] = t.left[i];
            frames[2 * i + 1] = t.right[i];
        }
        ok = sf_writef_float(f, frames.data(), want) == want;
    }
    sf_close(f);
    if (!ok) {
        std::fprintf(stderr, "make-track: %s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
