// qm-beats: the beats the qm-dsp library's tempo tracker finds in a file, driven the way its
// audio-analysis plugin drives it, to score beside metrovo-scan.
//   qm-beats FILE      prints one beat time in seconds a line
// The onset function (complex spectral difference over blocks of 1024 samples, one every 512)
// runs over the whole file, channels averaged; then the beat period and the beats are found over
// all of it at once with the tracker's default parameters.
#include <qm-dsp/dsp/onsets/DetectionFunction.h>
#include <qm-dsp/dsp/tempotracking/TempoTrackV2.h>
#include <sndfile.h>

#include <cstdio>
#include <vector>

namespace {

constexpr unsigned kStep = 512, kBlock = 1024;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm-beats FILE\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "qm-beats: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    std::vector<double> frames(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_double(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<double> mono(static_cast<size_t>(got));
    for (size_t i = 0; i < mono.size(); ++i) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[i * info.channels + c];
        mono[i] = sum / info.channels;
    }

    DFConfig config{};
    config.stepSize = kStep;
    config.frameLength = kBlock;
    config.DFType = DF_COMPLEXSD;
    config.dbRise = 3;
    config.adaptiveWhitening = false;
    config.whiteningRelaxCoeff = -1;
    config.whiteningFloor = -1;
    DetectionFunction detector(config);
    std::vector<double> onsets;
    // Every block that starts inside the file, the last one padded with silence.
    std::vector<double> block(kBlock);
    for (size_t start = 0; start < mono.size(); start += kStep) {
        for (size_t i = 0; i < kBlock; ++i)
            block[i] = start + i < mono.size() ? mono[start + i] : 0.0;
        onsets.push_back(detector.processTimeDomain(block.data()));
    }

    // The plugin drops the first two values (the function has no history yet) and the silent tail.
    size_t end = onsets.size();
    while (end > 0 && onsets[end - 1] <= 0)
        --end;
    std::vector<double> df, period;
    for (size_t i = 2; i < end; ++i) {
        df.push_back(onsets[i]);
        period.push_back(0.0);
    }
    if (df.empty())
        return 0;
    TempoTrackV2 tracker(static_cast<float>(info.samplerate), kStep);
    std::vector<double> tempi, beats;
    tracker.calculateBeatPeriod(df, period, tempi, 120.0, false);
    tracker.calculateBeats(df, period, beats, 0.9, 4.0);
    // The plugin's host dates a block of spectra at its centre, so its first block is at half a
    // block; the beats count steps from there, the two dropped values not added back.
    for (double b : beats)
        std::printf("%.6f\n", static_cast<double>(static_cast<size_t>(b * kStep) + kBlock / 2) / info.samplerate);
    return 0;
}
