// The evidence for a range and the rule that weighs it.
#include "tools/scan/autorange.h"

#include <algorithm>
#include <cmath>

namespace scan {

void OnsetAcf::add(const CTempoEngine& e) {
    const int32_t slot = (e.m_nRingPos + kLags - 1) % kLags;
    const int32_t s = e.m_nOnset[0][slot] + e.m_nOnset[1][slot] + e.m_nOnset[2][slot];
    m_pos = (m_pos + kLags - 1) % kLags;
    m_history[m_pos] = m_history[m_pos + kLags] = s;
    // m_history[m_pos + lag] is the block lag blocks back; a sum over a million blocks of
    // products of at most 762² stays far inside 64 bits.
    const int32_t* back = m_history + m_pos;
    for (int32_t lag = 0; lag < kLags; ++lag)
        m_sum[lag] += static_cast<int64_t>(s) * back[lag];
}

double OnsetAcf::near(double lag) const {
    const int32_t a = static_cast<int32_t>(std::floor(lag));
    if (a < 0 || a + 1 >= kLags)
        return 0;
    return std::max(at(a), at(a + 1));
}

// The rule, measured on the development set's own part (devset/, README): each range's reading
// is a candidate tempo T, with beat period P in blocks. Its score is
//     log(S(P) / A(0)) - 0.5 · log2(T / 140)²
// where A is the file's autocorrelation of the summed onsets (OnsetAcf) and S(P) the mean of A
// at P, 2P, 3P, ... up to lag 510, each multiple weighing 0.8 times the one before (the larger of
// the two lags around a fractional multiple is read, as the engine reads three). S is the comb
// of the metrical level: a beat period is believed when the music's onsets, in whatever band,
// also recur at its multiples, so a reading at twice the tempo needs off-beats about as strong
// as the beats to win. The second term is the tempo prior of published estimators: listeners tap
// the level nearest their preferred tempo, a Gaussian over log tempo one octave wide; its centre,
// 140, is the middle of the span (135..150) where the development part scores best.
// Measured there, Acc1 in %: both terms 83, the prior alone 69, the comb alone 44; the engine's
// own autocorrelation in place of A 77 (79 at best, with a narrower prior). How steadily a range
// held its reading, the off-beat share A((j - 1/2)·P) / A(j·P), the low or the high band's comb
// and a comb from the tenth second on only added nothing and are left out.
int32_t chooseRange(const RangeReadings& r, const OnsetAcf& acf) {
    // With nothing in the autocorrelation there is no evidence to weigh: the default range.
    constexpr int32_t kDefault = kStartRange;
    const double energy = acf.at(0);
    if (!(energy > 0))
        return kDefault;
    constexpr double kFloor = 0.02;  // a comb this weak, or negative, is as good as none
    int32_t best = -1;
    double bestScore = 0;
    bool evidence = false;
    for (int32_t k = 0; k < kTempoRangeCount; ++k) {
        if (r.readout[k] <= 0)
            continue;
        const double tempo = r.readout[k] / 10.0;
        const double period = kSampleRate * 60.0 / (kBlockSamples * tempo);
        double sum = 0, weights = 0, weight = 1;
        for (int32_t j = 1; j * period <= kLags - 2; ++j, weight *= 0.8) {
            sum += weight * acf.near(j * period);
            weights += weight;
        }
        const double comb = weights > 0 ? sum / weights / energy : 0;
        evidence = evidence || comb > kFloor;
        const double octaves = std::log2(tempo / 140.0);
        const double score = std::log(std::max(comb, kFloor)) - 0.5 * octaves * octaves;
        // Strictly better: of equal scores (two ranges with one reading) the earlier range stays.
        if (best < 0 || score > bestScore) {
            best = k;
            bestScore = score;
        }
    }
    if (best < 0 || !evidence)
        return r.readout[kDefault] > 0 ? kDefault : std::max(best, 0);
    return best;
}

}  // namespace scan
