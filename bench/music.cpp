// Synthesis of the benchmark track: each note or hit is rendered once into the mix.
#include "bench/music.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace benchmusic {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

class Mixer {
public:
    Mixer(Track& t) : m_t(t) {}

    // Adds f(i) for i samples after start, panned from -1 (left) to 1 (right).
    template <class F>
    void add(double startSeconds, double seconds, double pan, F&& f) {
        const long start = std::lround(startSeconds * kSampleRate);
        const long n = std::lround(seconds * kSampleRate);
        const long size = static_cast<long>(m_t.left.size());
        const float gl = static_cast<float>(std::sqrt((1 - pan) / 2)),
                    gr = static_cast<float>(std::sqrt((1 + pan) / 2));
        for (long i = 0; i < n && start + i < size; ++i) {
            if (start + i < 0)
                continue;
            const float v = static_cast<float>(f(i));
            m_t.left[start + i] += gl * v;
            m_t.right[start + i] += gr * v;
        }
    }

private:
    Track& m_t;
};

double Hz(int midiNote) { return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0); }

}  // namespace

Track MakeTrack(double seconds, double bpm, uint32_t seed) {
    Track t;
    const size_t n = static_cast<size_t>(seconds * kSampleRate);
    t.left.assign(n, 0);
    t.right.assign(n, 0);
    Mixer mix(t);
    Random rnd{seed ? seed : 1};

    const double beat = 60.0 / bpm;
    const int beats = static_cast<int>(seconds / beat) + 1;
    // Four bars per chord: A minor, F, C, G; roots as MIDI notes.
    const int roots[] = {57, 53, 48, 55};
    const int minor[] = {0, 3, 7}, major[] = {0, 4, 7};
    const int pentatonic[] = {0, 3, 5, 7, 10, 12, 15};

    for (int b = 0; b < beats; ++b) {
        const double at = b * beat;
        const int bar = b / 4, inBar = b % 4;
        const int section = bar / 8 % 4;  // verse, verse, chorus, break
        const bool breakdown = section == 3;
        const int root = roots[bar / 4 % 4];

        if (!breakdown) {
            // Kick: a sine falling from 110 to 45 Hz.
            double phase = 0;
            mix.add(at, 0.35, 0, [&](long i) {
                const double s = static_cast<double>(i) / kSampleRate;
                phase += kTwoPi * (45 + 65 * std::exp(-s * 30)) / kSampleRate;
                return 0.55 * std::exp(-s * 9) * std::sin(phase);
            });
        }
        if (inBar == 1 || inBar == 3) {
            // Snare: a tone with a noise tail.
            mix.add(at, 0.25, 0.1, [&](long i) {
                const double s = static_cast<double>(i) / kSampleRate;
                return 0.22 * std::exp(-s * 18) * rnd.signedUnit() +
                       0.12 * std::exp(-s * 25) * std::sin(kTwoPi * 185 * s);
            });
        }
        // Hats on the eighths, a little louder on the off-beat, differenced noise for brightness.
        for (int e = 0; e < 2; ++e) {
            double prev = 0;
            const double level = (e ? 0.09 : 0.05) * (0.8 + 0.4 * rnd.uniform());
            mix.add(at + e * beat / 2, 0.06, 0.4, [&](long i) {
                const double w = rnd.signedUnit(), v = w - prev;
                prev = w;
                return level * std::exp(-static_cast<double>(i) / kSampleRate * 70) * v;
            });
        }
        // Bass: root on the beat, the fifth on the last beat of the bar, a few harmonics.
        const double bassHz = Hz(root - 12 + (inBar == 3 ? 7 : 0));
        mix.add(at, beat * 0.9, -0.1, [&](long i) {
            const double s = static_cast<double>(i) / kSampleRate;
            const double x = kTwoPi * bassHz * s;
            const double env = std::min(1.0, s * 200) * std::exp(-s * 3);
            return 0.2 * env * (std::sin(x) + 0.4 * std::sin(2 * x) + 0.2 * std::sin(3 * x));
        });
        // Chords: a soft pad over the whole bar.
        if (inBar == 0) {
            const int* chord = (bar / 4 % 4 == 0) ? minor : major;
            for (int v = 0; v < 3; ++v) {
                const double hz = Hz(root + chord[v]);
                mix.add(at, 4 * beat, v - 1.0, [&](long i) {
                    const double s = static_cast<double>(i) / kSampleRate;
                    const double env = std::min(1.0, s * 4) * std::min(1.0, (4 * beat - s) * 8);
                    return 0.05 * env * (std::sin(kTwoPi * hz * s) + 0.3 * std::sin(kTwoPi * 2.003 * hz * s));
                });
            }
        }
        // Melody: pentatonic eighths, not every one played, louder in the chorus.
        for (int e = 0; e < 2; ++e) {
            if (rnd.uniform() < (section == 2 ? 0.3 : 0.55))
                continue;
            const double hz = Hz(root + 12 + pentatonic[rnd.next() % 7]);
            const double level = section == 2 ? 0.12 : 0.07;
            mix.add(at + e * beat / 2, beat / 2, 0.3, [&](long i) {
                const double s = static_cast<double>(i) / kSampleRate;
                const double x = kTwoPi * hz * s;
                return level * std::min(1.0, s * 300) * std::exp(-s * 6) * (std::sin(x) + 0.25 * std::sin(3 * x));
            });
        }
    }

    // A gentle limiter keeps the loud spots from clipping hard.
    for (size_t i = 0; i < n; ++i) {
        t.left[i] = static_cast<float>(std::tanh(t.left[i] * 1.2) * 0.8);
        t.right[i] = static_cast<float>(std::tanh(t.right[i] * 1.2) * 0.8);
    }
    return t;
}

std::vector<int16_t> MonoSamples(const Track& track) {
    std::vector<int16_t> s(track.left.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const double v = std::lround((track.left[i] + static_cast<double>(track.right[i])) / 2 * 32768);
        s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return s;
}

}  // namespace benchmusic
