// gen: the generated part of the development set. Writes one 16-bit mono WAV at 44100 Hz of a
// click track or a drum pattern at a given tempo, the tempo being the generator's own setting,
// and beside it OUT.beats: the grid's beats (every quarter note), one time in seconds a line.
//   gen OUT.wav KIND STYLE BPM SECONDS SEED [BPM2 AT]
// With BPM2 and AT, the tempo changes to BPM2 on the first beat at or after AT seconds.
// KIND click: STYLE beep | wood | thump (a low thump on the beat, a noise burst off it)
// KIND pattern: STYLE rock | four | half | break | shuffle | waltz | sparse | sixteenth | song
// Everything is drawn from SEED, so a clip is the same on every machine.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "bench/music.h"

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

using benchmusic::Random;

struct Mix {
    std::vector<double> s;
    // Adds f(t) for t seconds from start over len seconds.
    void add(double start, double len, const std::function<double(double)>& f) {
        const long a = std::lround(start * kRate), n = std::lround(len * kRate);
        for (long i = std::max(0L, -a); i < n && a + i < static_cast<long>(s.size()); ++i)
            s[a + i] += f(static_cast<double>(i) / kRate);
    }
};

// The instruments, each with a few timbres picked by the clip's seed.
struct Kit {
    Random& r;
    int kickKind, snareKind, hatKind;
    double kickHz, snareHz, hatDecay;
    explicit Kit(Random& rnd) : r(rnd) {
        kickKind = static_cast<int>(r.next() % 3);
        snareKind = static_cast<int>(r.next() % 3);
        hatKind = static_cast<int>(r.next() % 2);
        kickHz = 40 + 25 * r.uniform();
        snareHz = 160 + 80 * r.uniform();
        hatDecay = 40 + 60 * r.uniform();
    }
    void kick(Mix& m, double at, double v) {
        double phase = 0;
        const double hz = kickHz, drop = kickKind == 0 ? 30 : kickKind == 1 ? 15 : 50;
        const double decay = kickKind == 1 ? 5 : 9;
        m.add(at, 0.4, [=, &phase](double t) mutable {
            phase += kTwoPi * (hz + 70 * std::exp(-t * drop)) / kRate;
            return v * 0.6 * std::exp(-t * decay) * std::sin(phase);
        });
    }
    void snare(Mix& m, double at, double v) {
        const double hz = snareHz;
        const int kind = snareKind;
        m.add(at, 0.3, [this, hz, kind, v](double t) {
            const double noise = r.signedUnit() * (kind == 2 ? 0.35 : 0.25) * std::exp(-t * (kind == 1 ? 12 : 20));
            const double tone = (kind == 2 ? 0.05 : 0.14) * std::exp(-t * 25) * std::sin(kTwoPi * hz * t);
            return v * (noise + tone);
        });
    }
    void clap(Mix& m, double at, double v) {
        for (int k = 0; k < 3; ++k)
            m.add(at + k * 0.008, 0.15, [this, v](double t) { return v * 0.2 * r.signedUnit() * std::exp(-t * 30); });
    }
    void hat(Mix& m, double at, double v, bool open = false) {
        double prev = 0;
        const double decay = open ? 12 : hatDecay;
        const int kind = hatKind;
        m.add(at, open ? 0.3 : 0.08, [this, &prev, decay, kind, v](double t) mutable {
            const double w = r.signedUnit(), d = kind ? w - prev : w;
            prev = w;
            return v * 0.08 * std::exp(-t * decay) * d;
        });
    }
    void bass(Mix& m, double at, double len, double hz, double v) {
        m.add(at, len, [=](double t) {
            const double x = kTwoPi * hz * t;
            return v * 0.18 * std::min(1.0, t * 200) * std::exp(-t * 4) * (std::sin(x) + 0.4 * std::sin(2 * x));
        });
    }
    void pad(Mix& m, double at, double len, double hz, double v) {
        m.add(at, len, [=](double t) {
            const double env = std::min(1.0, t * 3) * std::min(1.0, (len - t) * 6);
            return v * 0.05 * env * (std::sin(kTwoPi * hz * t) + 0.3 * std::sin(kTwoPi * 2.01 * hz * t));
        });
    }
};

double Hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Where the beats fall: beat b (in beats, fractions too) at b periods, and after the change beat,
// at the change's time plus the beats since at the second period.
struct Grid {
    double beat, beat2 = 0;
    long change = -1;  // the first beat at the second period; -1 without a change
    double time(double b) const { return change < 0 || b <= change ? b * beat : change * beat + (b - change) * beat2; }
    double period(double b) const { return change < 0 || b < change ? beat : beat2; }
};

void Click(Mix& m, Random& r, const std::string& style, const Grid& g, double seconds) {
    const int perBar = r.uniform() < 0.3 ? 3 : 4;
    const bool accent = r.uniform() < 0.6;
    const double hz = 700 + 900 * r.uniform();
    for (int n = 0; g.time(n) < seconds; ++n) {
        const double at = g.time(n), beat = g.period(n);
        const double v = accent && n % perBar == 0 ? 1.0 : 0.7;
        const double f = accent && n % perBar == 0 ? hz * 1.5 : hz;
        if (style == "beep") {
            m.add(at, 0.05,
                  [=](double t) { return v * 0.5 * std::sin(kTwoPi * f * t) * std::min(1.0, (0.05 - t) * 200); });
        } else if (style == "wood") {
            m.add(at, 0.06, [&r, v, f](double t) {
                return v * (0.4 * std::exp(-t * 90) * std::sin(kTwoPi * f * 0.7 * t) +
                            0.15 * r.signedUnit() * std::exp(-t * 300));
            });
        } else {  // thump
            m.add(at, 0.2, [=](double t) { return v * 0.6 * std::exp(-t * 20) * std::sin(kTwoPi * 60 * t); });
            m.add(at + beat / 2, 0.02, [&r](double t) { return 0.25 * r.signedUnit() * std::exp(-t * 200); });
        }
    }
}

void Pattern(Mix& m, Random& r, const std::string& style, const Grid& g, double seconds) {
    Kit kit(r);
    const double jitter = 0.004 * r.uniform();  // humanised timing, up to 4 ms
    const int roots[] = {45, 41, 48, 43};
    // The sparse style's kick and snare mark only the half notes: its bass marks the quarters.
    const bool withBass = r.uniform() < 0.7 || style == "sparse", withPad = r.uniform() < 0.5;
    const int perBar = style == "waltz" ? 3 : 4;
    auto at = [&](double beats) { return g.time(beats) + jitter * r.signedUnit(); };
    auto vel = [&] { return 0.8 + 0.2 * r.uniform(); };
    int bars = static_cast<int>(seconds / (perBar * g.beat)) + 1;
    while (g.time(bars * perBar) < seconds)
        ++bars;
    for (int bar = 0; bar < bars; ++bar) {
        const double b0 = bar * perBar;
        const int root = roots[bar / 2 % 4];
        const bool fill = bar % 8 == 7;
        if (style == "rock") {
            kit.kick(m, at(b0), vel());
            kit.kick(m, at(b0 + 2), vel());
            if (r.uniform() < 0.4)
                kit.kick(m, at(b0 + 2.5), 0.7 * vel());
            kit.snare(m, at(b0 + 1), vel());
            kit.snare(m, at(b0 + 3), vel());
            for (int e = 0; e < 8; ++e)
                kit.hat(m, at(b0 + e * 0.5), (e % 2 ? 0.6 : 1.0) * vel());
        } else if (style == "four") {
            for (int k = 0; k < 4; ++k) {
                kit.kick(m, at(b0 + k), vel());
                kit.hat(m, at(b0 + k + 0.5), vel(), true);
            }
            kit.clap(m, at(b0 + 1), vel());
            kit.clap(m, at(b0 + 3), vel());
        } else if (style == "half") {
            kit.kick(m, at(b0), vel());
            if (r.uniform() < 0.5)
                kit.kick(m, at(b0 + 1.5), 0.8 * vel());
            kit.snare(m, at(b0 + 2), vel());
            for (int e = 0; e < 8; ++e)
                kit.hat(m, at(b0 + e * 0.5), (e % 2 ? 0.5 : 0.9) * vel());
        } else if (style == "break") {
            kit.kick(m, at(b0), vel());
            kit.kick(m, at(b0 + 1.75), 0.8 * vel());
            kit.kick(m, at(b0 + 2.5), vel());
            kit.snare(m, at(b0 + 1), vel());
            kit.snare(m, at(b0 + 3), vel());
            if (r.uniform() < 0.5)
                kit.snare(m, at(b0 + 3.75), 0.5 * vel());
            for (int e = 0; e < 16; ++e)
                kit.hat(m, at(b0 + e * 0.25), (e % 2 ? 0.4 : 0.8) * vel());
        } else if (style == "shuffle") {
            for (int k = 0; k < 4; ++k) {
                kit.hat(m, at(b0 + k), vel());
                kit.hat(m, at(b0 + k + 2.0 / 3), 0.6 * vel());
            }
            kit.kick(m, at(b0), vel());
            kit.kick(m, at(b0 + 2), vel());
            kit.kick(m, at(b0 + 2 + 2.0 / 3), 0.6 * vel());
            kit.snare(m, at(b0 + 1), vel());
            kit.snare(m, at(b0 + 3), vel());
        } else if (style == "waltz") {
            kit.kick(m, at(b0), vel());
            kit.snare(m, at(b0 + 1), 0.6 * vel());
            kit.snare(m, at(b0 + 2), 0.6 * vel());
            for (int k = 0; k < 3; ++k)
                kit.hat(m, at(b0 + k), 0.7 * vel());
        } else if (style == "sparse") {
            kit.kick(m, at(b0), vel());
            kit.snare(m, at(b0 + 2), 0.8 * vel());
            if (r.uniform() < 0.3)
                kit.hat(m, at(b0 + 3), 0.5 * vel());
        } else if (style == "sixteenth") {
            for (int e = 0; e < 16; ++e)
                kit.hat(m, at(b0 + e * 0.25), (e % 4 == 0 ? 1.0 : e % 2 ? 0.35 : 0.6) * vel());
            kit.kick(m, at(b0), vel());
            kit.kick(m, at(b0 + 2.5), 0.8 * vel());
            kit.snare(m, at(b0 + 1), vel());
            kit.snare(m, at(b0 + 3), vel());
        }
        if (fill)
            for (int k = 0; k < 4; ++k)
                kit.snare(m, at(b0 + perBar - 1 + k * 0.25), 0.5 + 0.1 * k);
        for (int k = 0; withBass && k < perBar; ++k)
            kit.bass(m, at(b0 + k), g.period(b0 + k) * 0.8, Hz(root + (k == perBar - 1 ? 7 : 0)), vel());
        if (withPad && bar % 2 == 0)
            for (int v : {12, 15, 19})
                kit.pad(m, g.time(b0), 2 * perBar * g.period(b0), Hz(root + v), 1.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 9) {
        std::fprintf(stderr, "usage: gen OUT.wav KIND STYLE BPM SECONDS SEED [BPM2 AT]\n");
        return 2;
    }
    const std::string kind = argv[2], style = argv[3];
    const double bpm = std::atof(argv[4]), seconds = std::atof(argv[5]);
    Grid g{60 / bpm};
    if (argc == 9) {
        g.beat2 = 60 / std::atof(argv[7]);
        g.change = static_cast<long>(std::ceil(std::atof(argv[8]) / g.beat));
    }
    if (argc == 9 && kind != "click" && style == "song") {
        std::fprintf(stderr, "gen: the song style keeps one tempo\n");
        return 2;
    }
    Random r{static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) | 1u};
    Mix m;
    m.s.assign(static_cast<size_t>(seconds * kRate), 0.0);
    if (kind == "click") {
        Click(m, r, style, g, seconds);
    } else if (style == "song") {
        const benchmusic::Track t = benchmusic::MakeTrack(seconds, bpm, r.next());
        for (size_t i = 0; i < m.s.size() && i < t.left.size(); ++i)
            m.s[i] = (t.left[i] + t.right[i]) / 2;
    } else {
        Pattern(m, r, style, g, seconds);
    }
    // Normalised to a random level between -20 and -3 dB of full scale, with a soft limiter.
    double peak = 1e-9;
    for (double v : m.s)
        peak = std::max(peak, std::abs(v));
    const double gain = std::pow(10.0, -(3 + 17 * r.uniform()) / 20) / peak;
    std::vector<short> out(m.s.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<short>(std::lround(std::tanh(m.s[i] * gain * 1.1) / 1.1 * 32000));

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "gen: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    sf_write_short(f, out.data(), static_cast<sf_count_t>(out.size()));
    sf_close(f);

    // Every style places beat n at the sample of n beat periods (the pattern's humanised hits
    // scatter around it): the grid is the truth, not where each hit landed.
    std::string beatsPath = argv[1];
    beatsPath = beatsPath.substr(0, beatsPath.rfind('.')) + ".beats";
    std::FILE* b = std::fopen(beatsPath.c_str(), "w");
    if (!b) {
        std::fprintf(stderr, "gen: %s: cannot write\n", beatsPath.c_str());
        return 1;
    }
    for (int n = 0; g.time(n) < seconds; ++n)
        std::fprintf(b, "%.6f\n", static_cast<double>(std::lround(g.time(n) * kRate)) / kRate);
    return std::fclose(b) == 0 ? 0 : 1;
}
