// The evidence for a range and the rule that weighs it.
#include "tools/scan/autorange.h"

#include <algorithm>
#include <cmath>

namespace scan {

// Its 512 products a block vectorise (CMakeLists.txt), where 4-lane 64-bit multiplies make it pay;
// the clone is chosen once, at load, and the sums are the same integers either way.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void OnsetAcf::add(const CTempoEngine& e) {
    const int32_t slot = (e.m_nRingPos + kLags - 1) % kLags;
    const int32_t s = e.m_nOnset[0][slot] + e.m_nOnset[1][slot] + e.m_nOnset[2][slot];
    m_pos = (m_pos + kLags - 1) % kLags;
    m_history[m_pos] = m_history[m_pos + kLags] = s;
    // m_history[m_pos + lag] is the block lag blocks back; a sum over a million blocks of
    // products of at most 762² stays far inside 64 bits.
    ++m_blocks;
    const int32_t* back = m_history + m_pos;
    for (int32_t lag = 0; lag < kLags; ++lag)
        m_sum[lag] += static_cast<int64_t>(s) * back[lag];
    m_bands.push_back({static_cast<int16_t>(e.m_nOnset[0][slot]), static_cast<int16_t>(e.m_nOnset[1][slot]),
                       static_cast<int16_t>(e.m_nOnset[2][slot])});
}

double OnsetAcf::bandAt(int32_t band, int32_t lag) const {
    if (m_bandSum.empty())
        m_bandSum.assign(static_cast<size_t>(kBands) * kLags, std::nan(""));
    double& sum = m_bandSum[static_cast<size_t>(band) * kLags + static_cast<size_t>(lag)];
    if (std::isnan(sum)) {
        int64_t products = 0;
        for (size_t i = static_cast<size_t>(lag); i < m_bands.size(); ++i)
            products += int32_t{m_bands[i][band]} * m_bands[i - static_cast<size_t>(lag)][band];
        sum = static_cast<double>(products);
    }
    return sum;
}

double OnsetAcf::bandSmoothAt(int32_t band, int32_t lag) const {
    const auto a = [&](int32_t k) { return k < 0 ? bandAt(band, -k) : k < kLags ? bandAt(band, k) : 0.0; };
    return 6 * a(lag) + 4 * (a(lag - 1) + a(lag + 1)) + a(lag - 2) + a(lag + 2);
}

double OnsetAcf::bandSmoothNear(int32_t band, double lag) const {
    const int32_t a = static_cast<int32_t>(std::floor(lag));
    if (a < 0 || a + 1 >= kLags)
        return 0;
    return std::max(bandSmoothAt(band, a), bandSmoothAt(band, a + 1));
}

double OnsetAcf::near(double lag) const {
    const int32_t a = static_cast<int32_t>(std::floor(lag));
    if (a < 0 || a + 1 >= kLags)
        return 0;
    return std::max(at(a), at(a + 1));
}

double OnsetAcf::smoothAt(int32_t lag) const {
    const auto a = [&](int32_t k) { return k < 0 ? at(-k) : k < kLags ? at(k) : 0.0; };
    return 6 * a(lag) + 4 * (a(lag - 1) + a(lag + 1)) + a(lag - 2) + a(lag + 2);
}

double OnsetAcf::smoothNear(double lag) const {
    const int32_t a = static_cast<int32_t>(std::floor(lag));
    if (a < 0 || a + 1 >= kLags)
        return 0;
    return std::max(smoothAt(a), smoothAt(a + 1));
}

namespace {

// The comb S(P) / A(0) of a reading: the mean of A at P, 2P, 3P, ... up to lag 510, each
// multiple weighing 0.8 times the one before, over A at lag 0; near reads A between two lags.
template <class Near>
double combOf(int32_t tenths, double energy, Near&& near) {
    const double tempo = tenths / 10.0;
    const double period = kSampleRate * 60.0 / (kBlockSamples * tempo);
    double sum = 0, weights = 0, weight = 1;
    for (int32_t j = 1; j * period <= kLags - 2; ++j, weight *= 0.8) {
        sum += weight * near(j * period);
        weights += weight;
    }
    return weights > 0 ? sum / weights / energy : 0;
}

// The score of a reading in chooseRange: its comb against the tempo prior.
double scoreOf(int32_t tenths, double comb) {
    constexpr double kFloor = 0.02;  // a comb this weak, or negative, is as good as none
    constexpr double kCentre = 150, kWidth = 0.4;
    const double octaves = std::log2(tenths / 10.0 / kCentre);
    return std::log(std::max(comb, kFloor)) - kWidth * octaves * octaves;
}

// What lies between the beats of a reading: A at (j - 1/2)·P over A at j·P, with the comb's
// weights. Near 0 when nothing sounds halfway between its beats, near 1 when the half beats are
// as strong as the beats.
template <class Near>
double halfwayShare(int32_t tenths, Near&& near) {
    const double period = kSampleRate * 60.0 * 10 / (kBlockSamples * static_cast<double>(tenths));
    double on = 0, off = 0, weight = 1;
    for (int32_t j = 1; j * period <= kLags - 2; ++j, weight *= 0.8) {
        on += weight * near(j * period);
        off += weight * near((j - 0.5) * period);
    }
    return on > 0 ? off / on : 0;
}

// A halfway share this small: nothing sounds between the beats.
constexpr double kSilentHalfway = 0.05;

// Whether a reading (tenths of a BPM) belongs to a metrical level already found: within 4 % of it.
bool sameLevel(int32_t tenths, int32_t level) { return std::abs(tenths - level) <= 0.04 * level; }

}  // namespace

// The rule, measured on the development set's own part (devset/, README): each range's reading
// is a candidate tempo T, with beat period P in blocks. Its score is
//     log(S(P) / A(0)) - 0.4 · log2(T / 150)²
// where A is the file's autocorrelation of the summed onsets (OnsetAcf) and S(P) the mean of A
// at P, 2P, 3P, ... up to lag 510, each multiple weighing 0.8 times the one before (the larger of
// the two lags around a fractional multiple is read, as the engine reads three). S is the comb
// of the metrical level: a beat period is believed when the music's onsets, in whatever band,
// also recur at its multiples, so a reading at twice the tempo needs off-beats about as strong
// as the beats to win. The second term is the tempo prior of published estimators: listeners tap
// the level nearest their preferred tempo, a Gaussian over log tempo about an octave wide. With
// clicks and four-on-the-floor patterns up to 300 BPM in the set, whose comb is as strong at
// half their tempo, the development part scores best with the centre at 150 to 152 and the width
// 0.4 (140 and 0.5 before them). Then the silent half beat (below). Measured there, Acc1 of the
// music in %: 76 with the old prior, 80.5 with the new, 81 with the silent half beat (the
// held-out part 80, 81 and 81). Tried and left out: the half-beat share as a cost in the score,
// in all bands or in the low and mid ones (76 at best); doubling where the low band's half beats
// are as strong as its beats (84, but real songs with even eighths in the bass go to twice their
// tempo: the held-out MIDI songs 72 → 50); a fold of the block onsets at each level, whose 23 ms
// blocks do not tell an even click from accented eighths. Before the fast material: how steadily
// a range held its reading, the low or the high band's comb and a comb from the tenth second on
// added nothing either.
int32_t chooseRange(const RangeReadings& r, const OnsetAcf& acf) {
    // With nothing in the autocorrelation there is no evidence to weigh: the default range.
    constexpr int32_t kDefault = kStartRange;
    const double energy = acf.at(0);
    if (!(energy > 0))
        return kDefault;
    constexpr double kFloor = 0.02;
    int32_t best = -1;
    double bestScore = 0;
    bool evidence = false;
    for (int32_t k = 0; k < kTempoRangeCount; ++k) {
        if (r.readout[k] <= 0)
            continue;
        const double comb = combOf(r.readout[k], energy, [&](double lag) { return acf.near(lag); });
        evidence = evidence || comb > kFloor;
        const double score = scoreOf(r.readout[k], comb);
        // Strictly better: of equal scores (two ranges with one reading) the earlier range stays.
        if (best < 0 || score > bestScore) {
            best = k;
            bestScore = score;
        }
    }
    if (best < 0 || !evidence)
        return r.readout[kDefault] > 0 ? kDefault : std::max(best, 0);
    // A beat is heard where something sounds: when nothing sounds halfway between the beats of
    // half the chosen tempo, every other beat of the chosen one is silent, and the slower
    // reading is the beat (a click at 57 BPM, which the prior alone would read at 114).
    for (int32_t k = 0; k < kTempoRangeCount; ++k)
        if (r.readout[k] > 0 && sameLevel(2 * r.readout[k], r.readout[best]))
            return halfwayShare(r.readout[k], [&](double lag) { return acf.near(lag); }) <= kSilentHalfway ? k : best;
    return best;
}

namespace {

// Whether two readings are the same metrical level, or one is two or three times the other
// or half as much again: within 2 %.
bool related(int32_t a, int32_t b) {
    for (double f : {1.0, 2.0, 0.5, 3.0, 1.0 / 3, 1.5, 2.0 / 3})
        if (std::abs(a - b * f) <= 0.02 * b * f)
            return true;
    return false;
}

}  // namespace

// Whether a file shows a beat, measured on the development set's own part (devset/, README)
// against its clips without one (silence, noise, tones, chords, speech, pads). Four tests, all
// of which a beat passes:
//  - the smoothed comb (OnsetAcf::smoothAt in place of A) of the best of the four readings
//    reaches 0.08. Noise and speech stay below it: their onsets recur at no period. The comb of
//    A itself does not tell: a steady tone's or chord's block energies wobble as the block
//    boundaries slide along the waveform, onsets of alternating sign from block to block that
//    the comb's larger-neighbour reading turns into a strong pulse, and smoothing removes them;
//  - that comb, in onset units (the mean smoothed product at the beat's multiples per block,
//    over the smoothing's gain of 16), reaches 50. A tone's or a chord's slow wobble still recurs
//    but stays below 35: a beat is an energy rise of a large share of the band's level;
//  - another range's reading is the chosen one's level or a metrical relative of it (related):
//    with a beat the overlapping ranges find it together, with a slow pad's swells they scatter;
//    or, where none agrees, the chosen reading's own smoothed comb reaches 0.5 and its strength
//    500. A beat at 200..300 BPM is read at its level by 150..300 alone, and the slower ranges,
//    finding no level of it within their bounds, may each read something else: clicks there have
//    a comb of 0.85 and more and a strength of 2000 and more, while no clip without a beat whose
//    ranges disagree passes 0.31 with a strength above 160 (a pad), nor a strength of 15 at 0.61
//    (a tone); both bounds sit about halfway, on a log scale, between the two.
//  - the smoothed comb of one band's onsets alone, at the chosen reading, reaches 0.14: a beat
//    is played by something, a kick, a snare, a hat or a click, that recurs at it. A list read
//    aloud by a synthesiser, one word at an even pace, passes the tests above, since its words'
//    onsets, summed, recur about as well as a busy arrangement's; but each word sounds in its own
//    bands, whose onsets recur at 0.09 to 0.125 (the days of the week at 175 words a minute,
//    0.147, pass), while music whose tempo changes reaches 0.159 and steady music 0.185 and up
//    (a copy with noise and a narrow band, 0.10, is lost).
// Measured there, of the clips without a beat 96 % read as none (93 % without the band test),
// of the music 1.6 % (1.2 %); the held-out part 100 % (97 %) and 0 %. The misses are three slow
// pads and two lists; the music read as none is two clips whose tempo changes, one none of
// whose four readings is its tempo, and the narrow copy.
// The confidence is a level's share of exp(3 · score) over the distinct levels, the score being
// chooseRange's: 3 is where the confidence bands of the development part rise most evenly.
Weighing weighReadings(const RangeReadings& r, const OnsetAcf& acf, int32_t chosen) {
    Weighing w;
    const double energy = acf.at(0);
    if (!(energy > 0) || r.readout[chosen] <= 0)
        return w;
    constexpr double kMinComb = 0.08;
    constexpr double kMinStrength = 50;
    constexpr double kSmoothGain = 16;
    const double smoothEnergy = acf.smoothAt(0);
    constexpr double kSoloComb = 0.5;
    constexpr double kSoloStrength = 500;
    double bestComb = 0, chosenComb = 0;
    int32_t agreeing = 0;
    for (int32_t k = 0; k < kTempoRangeCount; ++k) {
        if (r.readout[k] <= 0)
            continue;
        const double comb = smoothEnergy > 0
                                ? combOf(r.readout[k], smoothEnergy, [&](double lag) { return acf.smoothNear(lag); })
                                : 0;
        bestComb = std::max(bestComb, comb);
        if (k == chosen)
            chosenComb = comb;
        agreeing += k != chosen && related(r.readout[k], r.readout[chosen]);
    }
    const auto strengthOf = [&](double comb) {
        return comb * smoothEnergy / static_cast<double>(acf.blocks()) / kSmoothGain;
    };
    const bool alone = chosenComb >= kSoloComb && strengthOf(chosenComb) >= kSoloStrength;
    w.beat = bestComb >= kMinComb && strengthOf(bestComb) >= kMinStrength && (agreeing > 0 || alone);
    // A beat is played by something: one band's onsets alone recur at the chosen tempo.
    constexpr double kMinBandComb = 0.14;
    bool played = false;
    for (int32_t band = 0; w.beat && !played && band < kBands; ++band) {
        const double bandEnergy = acf.bandSmoothAt(band, 0);
        played = bandEnergy > 0 && combOf(r.readout[chosen], bandEnergy,
                                          [&](double lag) { return acf.bandSmoothNear(band, lag); }) >= kMinBandComb;
    }
    w.beat = w.beat && played;

    constexpr double kSharpness = 3;
    double total = 0;
    // Twice a tempo with nothing between its beats is that tempo with every other beat silent: no
    // level of its own, so it takes no share from the one chosen (chooseRange's rule, both ways).
    const bool silentHalfway = halfwayShare(r.readout[chosen], [&](double lag) { return acf.near(lag); }) <=
                               kSilentHalfway;
    for (int32_t k = 0; k < kTempoRangeCount; ++k) {
        if (r.readout[k] <= 0 || (silentHalfway && sameLevel(r.readout[k], 2 * r.readout[chosen])))
            continue;
        const double comb = combOf(r.readout[k], energy, [&](double lag) { return acf.near(lag); });
        const double weight = std::exp(kSharpness * scoreOf(r.readout[k], comb));
        auto same = std::find_if(w.levels.begin(), w.levels.end(),
                                 [&](const Alternative& a) { return sameLevel(r.readout[k], a.tempo); });
        if (same == w.levels.end()) {
            w.levels.push_back({r.readout[k], weight});
            total += weight;
        } else if (weight > same->score) {
            total += weight - same->score;
            same->score = weight;
        }
    }
    for (Alternative& a : w.levels)
        a.score /= total;
    std::stable_sort(w.levels.begin(), w.levels.end(),
                     [](const Alternative& a, const Alternative& b) { return a.score > b.score; });
    return w;
}

double confidenceOf(const Weighing& w, int32_t tenths, std::vector<Alternative>* alternatives) {
    double confidence = 0;
    for (const Alternative& a : w.levels) {
        if (confidence == 0 && sameLevel(tenths, a.tempo))
            confidence = a.score;
        else if (alternatives)
            alternatives->push_back(a);
    }
    return w.beat ? confidence : 0;
}

}  // namespace scan
