// modrender: renders a tracker module with libopenmpt and says its tempo from the module itself.
//   modrender IN.mod OUT.wav START SECONDS
// Prints "BPM_MIN BPM_MAX" on standard output: the tempo over the rendered part taken from the
// module's speed (ticks per row) and tempo (its BPM setting), 6 · tempo / speed, which is the
// beat of four rows, the trackers' own convention (speed 6 at tempo 125 is 125 BPM).
// Writes beside OUT.wav OUT.beats: the start of every fourth row of a pattern (rows 0, 4, 8, ...),
// one time in seconds a line.
#include <libopenmpt/libopenmpt.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The times of the rows 0, 4, 8, ... of every pattern played over the first `total` frames. A row
// starts on a tick, inside a read: reads of 9 frames place it within 0.2 ms. Its own module,
// because the rendered audio's dither depends on how it is read.
std::vector<double> BeatRows(openmpt_module* mod, int rate, size_t total) {
    std::vector<double> beats;
    int32_t order = openmpt_module_get_current_order(mod), row = openmpt_module_get_current_row(mod);
    if (row % 4 == 0)
        beats.push_back(0);
    short buf[9];
    for (size_t done = 0; done < total;) {
        const size_t n = openmpt_module_read_mono(mod, rate, std::min(std::size(buf), total - done), buf);
        if (n == 0)
            break;
        const int32_t o = openmpt_module_get_current_order(mod), r = openmpt_module_get_current_row(mod);
        if ((o != order || r != row) && r % 4 == 0)
            beats.push_back((static_cast<double>(done) + n / 2.0) / rate);
        order = o;
        row = r;
        done += n;
    }
    return beats;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: modrender IN OUT.wav START SECONDS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    if (!mod) {
        std::fprintf(stderr, "modrender: %s: not a module\n", argv[1]);
        return 1;
    }
    const double start = std::atof(argv[3]), seconds = std::atof(argv[4]);
    openmpt_module_set_repeat_count(mod, -1);
    openmpt_module_set_position_seconds(mod, start);
    const int rate = 44100;
    const size_t total = static_cast<size_t>(seconds * rate);
    std::vector<short> out;
    out.reserve(total);
    double lo = 1e9, hi = 0;
    short buf[441];
    while (out.size() < total) {
        const size_t got = openmpt_module_read_mono(mod, rate, std::size(buf), buf);
        if (got == 0)
            break;
        const double speed = openmpt_module_get_current_speed(mod), tempo = openmpt_module_get_current_tempo(mod);
        if (speed > 0) {
            lo = std::min(lo, 6 * tempo / speed);
            hi = std::max(hi, 6 * tempo / speed);
        }
        out.insert(out.end(), buf, buf + std::min(got, total - out.size()));
    }
    openmpt_module_destroy(mod);
    mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr);
    openmpt_module_set_repeat_count(mod, -1);
    openmpt_module_set_position_seconds(mod, start);
    const std::vector<double> beats = BeatRows(mod, rate, out.size());
    openmpt_module_destroy(mod);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(argv[2], SFM_WRITE, &info);
    if (!f)
        return 1;
    sf_write_short(f, out.data(), static_cast<sf_count_t>(out.size()));
    sf_close(f);
    std::string beatsPath = argv[2];
    beatsPath = beatsPath.substr(0, beatsPath.rfind('.')) + ".beats";
    std::FILE* b = std::fopen(beatsPath.c_str(), "w");
    if (!b)
        return 1;
    for (double t : beats)
        std::fprintf(b, "%.6f\n", t);
    if (std::fclose(b) != 0)
        return 1;
    std::printf("%.3f %.3f %.3f\n", lo, hi, static_cast<double>(out.size()) / rate);
    return 0;
}
