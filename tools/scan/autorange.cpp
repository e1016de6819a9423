// The evidence for a range and the rule that weighs it.
#include "tools/scan/autorange.h"

#include <algorithm>
#include <cmath>

#include "beat/onset_steps.h"
#include "tempo/vector_clones.h"

namespace scan {

// Its 512 products a block vectorise (CMakeLists.txt), where 4-lane 64-bit multiplies make it pay;
// the clone is chosen once, at load, and the sums are the same integers either way.
METROVO_VECTOR_CLONES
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

void OnsetAcf::addReadouts(const int32_t (&readout)[kTempoRangeCount]) { m_readouts.push_back(std::to_array(readout)); }

namespace {

int32_t summedAt(const std::vector<std::array<int16_t, kBands>>& bands, size_t i) {
    return int32_t{bands[i][0]} + bands[i][1] + bands[i][2];
}

}  // namespace

void OnsetAcf::growTo(const OnsetAcf& whole, uint64_t end) {
    end = std::min<uint64_t>(end, whole.m_bands.size());
    const size_t from = m_bands.size();
    if (end <= from)
        return;
    // The summed onsets of the blocks added and of the kLags - 1 before them, which they pair with.
    const size_t first = from >= kLags - 1 ? from - (kLags - 1) : 0;
    std::vector<int32_t> summed(end - first);
    for (size_t i = first; i < end; ++i)
        summed[i - first] = summedAt(whole.m_bands, i);
    for (size_t i = from; i < end; ++i) {
        const int32_t s = summed[i - first];
        const size_t lags = std::min<size_t>(kLags, i + 1);
        for (size_t lag = 0; lag < lags; ++lag)
            m_sum[lag] += static_cast<int64_t>(s) * summed[i - lag - first];
    }
    m_bands.insert(m_bands.end(), whole.m_bands.begin() + static_cast<ptrdiff_t>(from),
                   whole.m_bands.begin() + static_cast<ptrdiff_t>(end));
    m_blocks = end;
    m_bandSum.clear();
}

OnsetAcf OnsetAcf::restAfter(const OnsetAcf& first) const {
    const size_t cut = std::min(first.m_bands.size(), m_bands.size());
    OnsetAcf rest;
    rest.m_bands.assign(m_bands.begin() + static_cast<ptrdiff_t>(cut), m_bands.end());
    rest.m_blocks = m_bands.size() - cut;
    for (size_t lag = 0; lag < kLags; ++lag) {
        int64_t across = 0;
        for (size_t i = cut; i < std::min(cut + lag, m_bands.size()); ++i)
            if (i >= lag)
                across += static_cast<int64_t>(summedAt(m_bands, i)) * summedAt(m_bands, i - lag);
        rest.m_sum[lag] = m_sum[lag] - first.m_sum[lag] - across;
    }
    return rest;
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

// How the onsets fall between the beats of a reading cut into parts equal parts (2 or 3), from
// the onsets of every step. All near 1 when what sounds at each k/parts of the beat is what
// sounds on it, as when the beats of a click track are read every second or third click.
struct Between {
    // The fold of the steps' strengths at the beat period: its weakest in-between peak over its
    // peak on the beat, both above the fold's floor.
    double fold = 0;
    // Beat by beat along that fold's phase: the lower quartile of the strengths at the weakest
    // in-between place over that of the strengths on the beats. Quartiles, not means: a click
    // track that accents the first beat of its bar has weaker clicks on half the beats of half
    // its tempo, and the clicks between are as strong as those.
    double beats = 0;
    // The same of the bass view's part alone: a sound between the beats as strong as the beat's
    // but of another kind (a hat between kicks) moves it away. Not the treble view's: a click's
    // may be a burst of noise, a different one every time.
    double bass = 0;
};

// The fold has 96 bins a beat, divisible by 2 and 3; each peak sums 5 of them (about a step at
// 140 BPM), so that a beat is not lost in the 4 ms a played one wanders.
constexpr int32_t kFoldBins = 96;
constexpr int32_t kFoldSpread = 2;
// A reading to a tenth of a BPM drifts a fold over a few minutes by a good part of a beat: the
// period is tried at 9 steps within 0.4 % either side, and the sharpest fold kept.
constexpr int32_t kFoldTries = 9;
constexpr double kFoldSpan = 0.004;

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t i = static_cast<size_t>(at);
    return i + 1 < v.size() ? v[i] + (at - static_cast<double>(i)) * (v[i + 1] - v[i]) : v[i];
}

Between betweenBeats(const std::vector<int32_t>& steps, const std::vector<int32_t>& bass, int32_t tenths,
                     int32_t parts) {
    Between between;
    std::array<double, kFoldBins> smooth{};
    double period = 0, peak = -1;
    int32_t beat = 0;
    for (int32_t i = 0; i < kFoldTries; ++i) {
        const double stretch = 1 + kFoldSpan * (2.0 * i / (kFoldTries - 1) - 1);
        const double p = kSampleRate * 60.0 * 10 / (kStepSamples * static_cast<double>(tenths) * stretch);
        std::array<double, kFoldBins> fold{};
        // The phase carried from step to step, in bins, not a remainder per step: a tenth of the cost.
        const double binsPerStep = kFoldBins / p;
        double phase = 0;
        for (int32_t v : steps) {
            fold[std::min(static_cast<int32_t>(phase), kFoldBins - 1)] += v;
            if ((phase += binsPerStep) >= kFoldBins)
                phase -= kFoldBins;
        }
        std::array<double, kFoldBins> sum{};
        for (int32_t b = 0; b < kFoldBins; ++b)
            for (int32_t k = -kFoldSpread; k <= kFoldSpread; ++k)
                sum[b] += fold[(b + k + kFoldBins) % kFoldBins];
        const int32_t top = static_cast<int32_t>(std::max_element(sum.begin(), sum.end()) - sum.begin());
        if (sum[top] > peak) {
            peak = sum[top];
            smooth = sum;
            period = p;
            beat = top;
        }
    }
    const double floor = *std::min_element(smooth.begin(), smooth.end());
    if (!(peak - floor > 0))
        return between;
    // Each in-between peak is looked for within an eighth of its part either side.
    const int32_t reach = kFoldBins / (8 * parts);
    between.fold = 1;
    for (int32_t k = 1; k < parts; ++k) {
        const int32_t centre = beat + k * kFoldBins / parts;
        double most = floor;
        for (int32_t j = -reach; j <= reach; ++j)
            most = std::max(most, smooth[(centre + j) % kFoldBins]);
        between.fold = std::min(between.fold, (most - floor) / (peak - floor));
    }

    const double size = static_cast<double>(steps.size());
    const double first = (beat + 0.5) / kFoldBins * period;
    const int64_t beats = static_cast<int64_t>((size - first) / period);
    if (beats < 4)
        return between;
    // Each place sums the steps within a quarter of a part either side.
    const int64_t half = std::max<int64_t>(static_cast<int64_t>(period / (4 * parts)), 1);
    const auto ratio = [&](auto&& value) {
        const auto at = [&](double t) {
            const int64_t c = std::llround(t);
            const int64_t lo = std::max<int64_t>(c - half, 0);
            const int64_t hi = std::min<int64_t>(c + half + 1, static_cast<int64_t>(steps.size()));
            double sum = 0;
            for (int64_t i = lo; i < hi; ++i)
                sum += value(static_cast<size_t>(i));
            return sum;
        };
        std::vector<double> on, off;
        for (int64_t i = 0; i < beats; ++i)
            on.push_back(at(first + static_cast<double>(i) * period));
        const double lower = quantile(on, 0.25);
        if (!(lower > 0))
            return 0.0;
        double least = 0;
        for (int32_t k = 1; k < parts; ++k) {
            off.clear();
            for (int64_t i = 0; i < beats; ++i)
                off.push_back(at(first + static_cast<double>(i) * period + k * period / parts));
            const double r = quantile(off, 0.25) / lower;
            least = k == 1 ? r : std::min(least, r);
        }
        return least;
    };
    between.beats = ratio([&](size_t i) { return steps[i]; });
    if (bass.size() == steps.size())
        between.bass = ratio([&](size_t i) { return bass[i]; });
    return between;
}

// Whether the beats of a reading leave onsets like theirs between them, cut into parts. Measured
// on the development part: read at half their tempo, click tracks at 200..300 BPM give 0.97 to
// 1.0 beat by beat and in the bass view, and a fold of 0.78 to 0.99; of the music read right at
// half a faster reading, none is within 0.95..1.05 with a fold above 0.72, nor within 0.9..1.1 in
// the bass view with a fold above 0.6. Read at a third, clicks give 0.66 and more beat by beat and
// folded (an accent every third click, the bar, gives two thirds), the music read right at a
// third of a faster reading under 0.5.
bool equalBetween(const std::vector<int32_t>& steps, const std::vector<int32_t>& bass, int32_t tenths, int32_t parts) {
    const Between b = betweenBeats(steps, bass, tenths, parts);
    if (parts == 2)
        return b.beats >= 0.95 && b.beats <= 1.05 && b.fold >= 0.75 && b.bass >= 0.9 && b.bass <= 1.1;
    return b.beats >= 0.6 && b.fold >= 0.6;
}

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
// 0.4 (140 and 0.5 before them). Then the silent half beat, and the like onsets between the beats
// (both below). Measured there, Acc1 of the music in %: 76 with the old prior, 80.5 with the new,
// 81 with the silent half beat, 86 with the like onsets (the held-out part 80, 81, 81 and 83; of
// the clicks at 200..300 BPM, 14 of 14 at their tempo, 5 before). Tried and left out: the
// half-beat share as a cost in the score, in all bands or in the low and mid ones (76 at best);
// doubling where the low band's half beats are as strong as its beats (84, but real songs with
// even eighths in the bass go to twice their tempo: the held-out MIDI songs 72 → 50); a fold of
// the block onsets at each level, whose 23 ms blocks do not tell an even click from accented
// eighths (the steps' 2.9 ms do); how strong the half beats are against the mean of the beats, not
// their lower quartile, or in the autocorrelation (2ab / (a² + b²) is 0.88 for eighths at 0.6 of
// the beat); the treble view's part (a noise burst's onsets spread); like onsets between the
// beats as a rule to halve a reading (the music read right and at twice its tempo spread alike).
// Before the fast material: how steadily
// a range held its reading, the low or the high band's comb and a comb from the tenth second on
// added nothing either.
int32_t chooseRange(const RangeReadings& r, const OnsetAcf& acf, const std::vector<int32_t>& steps,
                    const std::vector<int32_t>& bassSteps, std::vector<int32_t>* passedOver) {
    if (passedOver)
        passedOver->clear();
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
        if (r.readout[k] > 0 && sameLevel(2 * r.readout[k], r.readout[best])) {
            if (halfwayShare(r.readout[k], [&](double lag) { return acf.near(lag); }) <= kSilentHalfway)
                best = k;
            break;
        }
    // And a beat is what sounds alike: when the chosen reading's beats leave onsets as strong as
    // theirs at each half or third of the beat, those onsets are the beats, and a reading at twice
    // or three times it is the tempo (a click at 285 BPM, which the comb and the prior read at 95).
    if (steps.empty())
        return best;
    for (int32_t parts : {2, 3})
        for (int32_t k = 0; k < kTempoRangeCount; ++k)
            if (r.readout[k] > 0 && sameLevel(r.readout[k], parts * r.readout[best])) {
                if (!equalBetween(steps, bassSteps, r.readout[best], parts))
                    break;
                // Every slower level whose beats leave the chosen one's so between them is passed
                // over, as a click at 285 is over its clicks at 95 and at 142.5.
                for (int32_t j = 0; passedOver && j < kTempoRangeCount; ++j)
                    for (int32_t slower : {2, 3})
                        if (r.readout[j] > 0 && sameLevel(slower * r.readout[j], r.readout[k]) &&
                            std::find(passedOver->begin(), passedOver->end(), r.readout[j]) == passedOver->end() &&
                            (r.readout[j] == r.readout[best] || equalBetween(steps, bassSteps, r.readout[j], slower))) {
                            passedOver->push_back(r.readout[j]);
                            break;
                        }
                return k;
            }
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
// Music whose tempo changes has a beat at each of its tempi, but its onsets recur at one period
// over a part of the file only, so the comb of the whole file at either tempo is weak (0.12 and
// 0.15, strength 46 and 42, where the same patterns at one tempo reach 0.3 and 72). Where the whole
// file fails, a file of two parts of at least 12 s each is cut in two at points 4 s apart (at most
// eight, spread evenly over a long file), and each part is weighed as a file of its own with the
// readouts the four ranges showed at its end (the engine forgets in about 12 s: a part's own
// tempo). The file shows a beat when, at some cut, both parts pass the four tests, the best comb
// of each reaches 0.24, and the reading chosen for the whole file is a level of either part or a
// relative of one. The higher comb because a part is a shorter file and the cut the best of
// several: the swells of a slow pad, which recur for a few seconds, recur better in a part than
// over the whole file; the pads of the development part reach 0.18 in both parts of a cut, the
// music whose tempo changes 0.29 and up, and 0.24 is about halfway, on a log scale, between.
// Measured there, of the clips without a beat 96 % read as none, with the cut or without it (93 %
// without the band test), of the music 0.8 % (1.6 % without the cut); the held-out part 100 % and
// 0 %. The misses are three slow pads and two lists; the music read as none is one clip none of
// whose four readings is its tempo, and the narrow copy. With the set's lists widened (82 of them
// in the development part, 100..260 words a minute, five voices, four languages), 87 % read as
// none and 72 % of the lists (the held-out part 97 % and 16 of 18): a synthesiser's even list is
// where these tests fall short. Tried and left out: a list read again repeats whole, 7 or 20
// words, far more exactly than one word follows the next (2.6 to 9 times the beats' own lags,
// music 2.4 and less), but so does a sparse loop in 7/4, which that test read as none.
// The confidence is a level's share of exp(3 · score) over the distinct levels, the score being
// chooseRange's: 3 is where the confidence bands of the development part rise most evenly.
namespace {

// The first three tests, and the band test, of one stretch of a file at its readings.
struct BeatTests {
    double bestComb = 0;  // the smoothed comb of the best of the four readings
    bool beat = false;
};

BeatTests beatTests(const RangeReadings& r, const OnsetAcf& acf, int32_t chosen) {
    BeatTests t;
    const double smoothEnergy = acf.smoothAt(0);
    if (!(smoothEnergy > 0) || acf.blocks() == 0 || r.readout[chosen] <= 0)
        return t;
    constexpr double kMinComb = 0.08;
    constexpr double kMinStrength = 50;
    constexpr double kSmoothGain = 16;
    constexpr double kSoloComb = 0.5;
    constexpr double kSoloStrength = 500;
    double chosenComb = 0;
    int32_t agreeing = 0;
    for (int32_t k = 0; k < kTempoRangeCount; ++k) {
        if (r.readout[k] <= 0)
            continue;
        const double comb = combOf(r.readout[k], smoothEnergy, [&](double lag) { return acf.smoothNear(lag); });
        t.bestComb = std::max(t.bestComb, comb);
        if (k == chosen)
            chosenComb = comb;
        agreeing += k != chosen && related(r.readout[k], r.readout[chosen]);
    }
    const auto strengthOf = [&](double comb) {
        return comb * smoothEnergy / static_cast<double>(acf.blocks()) / kSmoothGain;
    };
    const bool alone = chosenComb >= kSoloComb && strengthOf(chosenComb) >= kSoloStrength;
    t.beat = t.bestComb >= kMinComb && strengthOf(t.bestComb) >= kMinStrength && (agreeing > 0 || alone);
    // A beat is played by something: one band's onsets alone recur at the chosen tempo.
    constexpr double kMinBandComb = 0.14;
    bool played = false;
    for (int32_t band = 0; t.beat && !played && band < kBands; ++band) {
        const double bandEnergy = acf.bandSmoothAt(band, 0);
        played = bandEnergy > 0 && combOf(r.readout[chosen], bandEnergy,
                                          [&](double lag) { return acf.bandSmoothNear(band, lag); }) >= kMinBandComb;
    }
    t.beat = t.beat && played;
    return t;
}

// A part of a file weighed as a file of its own, at last, what the ranges read after its last
// block; its reading, the one chooseRange takes for it, goes to reading.
BeatTests partTests(const OnsetAcf& part, const std::array<int32_t, kTempoRangeCount>& last, int32_t& reading) {
    RangeReadings own;
    std::copy(last.begin(), last.end(), own.readout);
    const int32_t chosen = chooseRange(own, part);
    reading = own.readout[chosen];
    return beatTests(own, part, chosen);
}

// Whether a file whose tempo changes shows a beat in both parts of a cut (weighReadings' rule).
bool beatOnEitherSide(const OnsetAcf& acf, int32_t tempo) {
    constexpr double kMinPartSeconds = 12, kCutStepSeconds = 4;
    constexpr uint64_t kMaxCuts = 8;
    const double blocksPerSecond = static_cast<double>(kSampleRate) / kBlockSamples;
    const auto minPart = static_cast<uint64_t>(kMinPartSeconds * blocksPerSecond);
    constexpr double kMinPartComb = 0.24;
    const uint64_t blocks = acf.blocks();
    if (blocks < 2 * minPart)
        return false;
    const uint64_t room = blocks - 2 * minPart;
    const uint64_t step = std::max(static_cast<uint64_t>(kCutStepSeconds * blocksPerSecond), room / (kMaxCuts - 1));
    OnsetAcf first;
    for (uint64_t cut = minPart; cut + minPart <= blocks; cut += step) {
        int32_t before = 0, after = 0;
        first.growTo(acf, cut);
        const BeatTests a = partTests(first, acf.readoutsAfter(cut - 1), before);
        if (!a.beat || a.bestComb < kMinPartComb)
            continue;
        const BeatTests b = partTests(acf.restAfter(first), acf.readoutsAfter(blocks - 1), after);
        if (b.beat && b.bestComb >= kMinPartComb && (related(tempo, before) || related(tempo, after)))
            return true;
    }
    return false;
}

}  // namespace

Weighing weighReadings(const RangeReadings& r, const OnsetAcf& acf, int32_t chosen,
                       const std::vector<int32_t>& passedOver) {
    Weighing w;
    const double energy = acf.at(0);
    if (!(energy > 0) || r.readout[chosen] <= 0)
        return w;
    w.beat = beatTests(r, acf, chosen).beat;
    // Readouts are kept by the scanner; without them a part has no reading of its own.
    if (!w.beat && acf.hasReadouts())
        w.beat = beatOnEitherSide(acf, r.readout[chosen]);

    constexpr double kSharpness = 3;
    double total = 0;
    // Twice a tempo with nothing between its beats is that tempo with every other beat silent: no
    // level of its own, so it takes no share from the one chosen (chooseRange's rule, both ways).
    const bool silentHalfway = halfwayShare(r.readout[chosen], [&](double lag) { return acf.near(lag); }) <=
                               kSilentHalfway;
    for (int32_t k = 0; k < kTempoRangeCount; ++k) {
        // Nor does a level whose beats leave onsets as strong as theirs between them.
        if (r.readout[k] <= 0 || (silentHalfway && sameLevel(r.readout[k], 2 * r.readout[chosen])) ||
            std::find(passedOver.begin(), passedOver.end(), r.readout[k]) != passedOver.end())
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
