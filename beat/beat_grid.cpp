// The whole recording's beat grid.
#include "beat/beat_grid.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int64_t kStepTime = int64_t{kStepSamples} * kBeatTimeScale;  // one step, samples × 256

// The cost of an interval d steps long against a period p (steps × 256) is
// kTightness · spread · ((256 d - p) / p)²: a fortieth of the period away costs a spread's worth
// of onset strength, a twentieth four. Looser, the grid drifts over a stretch of syncopation
// onto the off-beats and back, a beat or two at a time; the period follows the tempo played,
// so a grid that keeps to it loses nothing where the music keeps time. Intervals run from 4/5
// to 5/4 of the period.
constexpr int64_t kTightness = 1600;

// Steps in a cell of the grid's search, and its samples.
constexpr int64_t kCellSteps = 2;
constexpr int64_t kCellSamples = kCellSteps * kStepSamples;

// Blocks either side of a change of period within which the grid may change at any step: 2 s.
constexpr int64_t kSlackBlocks = 2 * kSampleRate / kBlockSamples;

// The grid's phase is tested at sixteenths of each beat-to-beat interval. The bass view's onset
// rises over a step or two at a kick, the sum of both views' over a dozen around a swung note.
constexpr int64_t kShifts = 16;
constexpr int64_t kKickSteps = 1, kSwingSteps = 5;

// Step k/kShifts of the interval after beat i (the last beat takes the one before it); 3 beats or more.
int64_t ShiftedStep(const std::vector<int64_t>& beats, size_t i, int64_t k) {
    const int64_t interval = i + 1 < beats.size() ? beats[i + 1] - beats[i] : beats[i] - beats[i - 1];
    return beats[i] + (interval * k + kShifts / 2) / kShifts;
}

// total[k]: the values gathered within reach steps of every beat moved on by k/kShifts, the sum
// of the steps there or, without sum, the largest of them.
void PhaseTotals(const std::vector<int64_t>& beats, const std::vector<int32_t>& values, int64_t steps, int64_t reach,
                 bool sum, int64_t (&total)[kShifts]) {
    const int64_t end = std::min<int64_t>(steps, static_cast<int64_t>(values.size()));
    for (int64_t k = 0; k < kShifts; ++k) {
        total[k] = 0;
        for (size_t i = 0; i < beats.size(); ++i) {
            const int64_t c = ShiftedStep(beats, i, k);
            int64_t gathered = 0;
            for (int64_t t = std::max<int64_t>(c - reach, 0); t <= std::min(c + reach, end - 1); ++t)
                gathered = sum ? gathered + values[t] : std::max<int64_t>(gathered, values[t]);
            total[k] += gathered;
        }
    }
}

// The beats moved on by k/kShifts of their intervals, each then to the strongest step within
// reach; none past the last step.
std::vector<int64_t> ShiftedGrid(const std::vector<int64_t>& beats, int64_t k, const std::vector<int32_t>& strength,
                                 int64_t reach) {
    const int64_t steps = static_cast<int64_t>(strength.size());
    std::vector<int64_t> moved;
    moved.reserve(beats.size());
    for (size_t i = 0; i < beats.size(); ++i) {
        const int64_t c = ShiftedStep(beats, i, k);
        if (c >= steps)
            break;
        int64_t best = c;
        for (int64_t t = std::max<int64_t>(c - reach, 0); t <= std::min(c + reach, steps - 1); ++t)
            if (strength[t] > strength[best])
                best = t;
        moved.push_back(best);
    }
    return moved;
}

// The onsets' period is read over 6 s about every second: long enough for a dozen beats at the
// slowest tempo, short enough that a change shows within a few seconds of where it is played.
// The lags step by 4 steps (11.6 ms, 2 % of a beat at 100 BPM): the peak's vertex places the
// period finer, and the grid places each beat on its own step.
constexpr int64_t kSecondBlocks = kSampleRate / kBlockSamples;
constexpr int64_t kLagSteps = 4;
constexpr int64_t kLagSamples = kLagSteps * kStepSamples;
constexpr int64_t kPeriodWindowLags = 6 * kSampleRate / kLagSamples;
constexpr int64_t kNewTempoSeconds = 8;

}  // namespace

std::vector<int64_t> PlayedPeriods(const std::vector<int32_t>& strength, const std::vector<int64_t>& blockPeriod,
                                   int64_t filePeriod) {
    std::vector<int64_t> periods = blockPeriod;
    const int64_t blocks = static_cast<int64_t>(blockPeriod.size());
    const int64_t cells = std::min<int64_t>(static_cast<int64_t>(strength.size()), blocks * kStepsPerBlock) / kLagSteps;
    constexpr int64_t kLagTime = kLagSamples * kBeatTimeScale;
    // Lags of 1/√2 to √2 of the recording's period, in lag steps: the octave about it.
    const int64_t shortest = std::max<int64_t>(filePeriod * 707 / 1000 / kLagTime, 2);
    const int64_t longest = filePeriod * 1414 / 1000 / kLagTime + 1;
    if (cells < kPeriodWindowLags / 2 + longest || filePeriod <= 0)
        return periods;
    std::vector<int64_t> c(static_cast<size_t>(cells));
    for (int64_t t = 0; t < cells; ++t)
        for (int64_t k = 0; k < kLagSteps; ++k)
            c[t] += strength[t * kLagSteps + k];
    std::vector<int64_t> acf(static_cast<size_t>(longest + 2));
    const int64_t seconds = (blocks + kSecondBlocks - 1) / kSecondBlocks;
    std::vector<int64_t> chosen(static_cast<size_t>(seconds), 0);
    for (int64_t s = 0; s < seconds; ++s) {
        const int64_t block = std::min(s * kSecondBlocks + kSecondBlocks / 2, blocks - 1);
        const int64_t centre = block * kStepsPerBlock / kLagSteps;
        // The same number of products at every lag, so that no lag is favoured by its count.
        const int64_t from = std::clamp<int64_t>(centre - kPeriodWindowLags / 2, 0,
                                                 std::max<int64_t>(cells - longest - 2 - kPeriodWindowLags, 0));
        const int64_t to = std::min(from + kPeriodWindowLags, cells - longest - 2);
        int64_t sum = 0;
        for (int64_t t = from; t < to; ++t)
            sum += c[t];
        const int64_t mean = sum / std::max<int64_t>(to - from, 1);
        // Strengths below 2^24 less their mean: each product below 2^48, 2^10 of them below 2^58.
        for (int64_t lag = shortest - 1; lag <= longest + 1; ++lag) {
            int64_t a = 0;
            for (int64_t t = from; t < to; ++t)
                a += (c[t] - mean) * (c[t + lag] - mean);
            acf[lag] = a;
        }
        int64_t best = shortest;
        for (int64_t lag = shortest; lag <= longest; ++lag)
            if (acf[lag] > acf[best])
                best = lag;
        // The given period holds unless the onsets hardly repeat at it (at an eighth of how well
        // they repeat at a lag 4 % or more away, or not at all): music that keeps the given tempo
        // repeats at it, if often more strongly at a lag its syncopation favours (measured: up to
        // 3.7 times), while after a change of tempo the old period finds next to nothing. At
        // the given period itself they may peak a lag step either side.
        const int64_t given = blockPeriod[block] / kLagTime;
        int64_t atGiven = INT64_MIN;
        for (int64_t lag = std::max(given * 97 / 100, shortest - 1);
             lag <= std::min(given * 103 / 100 + 1, longest + 1); ++lag)
            atGiven = std::max(atGiven, acf[lag]);
        const bool away = best * 100 < given * 96 || best * 100 > given * 104;
        if (!away || acf[best] <= 0 || (atGiven > 0 && acf[best] / 8 <= atGiven))
            continue;
        // The peak's vertex through its neighbours, to a 256th of a lag step.
        const int64_t left = acf[best - 1], mid = acf[best], right = acf[best + 1];
        const int64_t curve = left - 2 * mid + right;
        // The sums reach 2^58: the curve is scaled down, not the difference up.
        const int64_t offset = curve < 0
                                   ? std::clamp<int64_t>((left - right) / std::min<int64_t>(curve / 128, -1), -128, 128)
                                   : 0;
        chosen[s] = best * kLagTime + offset * kLagSamples;
    }
    // A new tempo is played for a while: a few seconds of another period (an intro, a break) are
    // a stretch of the music, and the grid keeps the given one through them.
    // The period given catches up with the new tempo some seconds after it is played; the run
    // goes on through the seconds where it agrees with the period last read from the onsets.
    for (int64_t s = 0; s < seconds;) {
        int64_t end = s, last = 0;
        while (end < seconds) {
            const int64_t given = blockPeriod[std::min(end * kSecondBlocks, blocks - 1)];
            if (chosen[end] > 0)
                last = chosen[end];
            else if (last == 0 || given * 100 < last * 96 || given * 100 > last * 104)
                break;
            ++end;
        }
        if (end - s >= kNewTempoSeconds)
            for (int64_t b = s * kSecondBlocks; b < std::min(end * kSecondBlocks, blocks); ++b)
                if (chosen[b / kSecondBlocks] > 0)
                    periods[b] = chosen[b / kSecondBlocks];
        s = std::max(end, s + 1);
    }
    return periods;
}

std::vector<int64_t> FindBeats(const std::vector<int32_t>& strength, const std::vector<int64_t>& blockPeriod,
                               const std::vector<int32_t>& bass) {
    const int64_t steps = std::min<int64_t>(static_cast<int64_t>(strength.size()),
                                            static_cast<int64_t>(blockPeriod.size()) * kStepsPerBlock);
    std::vector<int64_t> beats;
    if (steps == 0)
        return beats;

    // The spread of the strengths (their standard deviation) is the unit of the interval cost,
    // so that the cost weighs the same against loud and quiet recordings. Strengths stay below
    // 2^22, their squares below 2^44: a sum over 2^19 steps (25 minutes) still fits in 64 bits,
    // and the mean square is taken in parts to keep longer recordings inside too.
    int64_t sum = 0, sumSquares = 0, meanSquare = 0;
    for (int64_t t = 0; t < steps; ++t) {
        const int64_t v = strength[t];
        sum += v;
        sumSquares += v * v;
        if (sumSquares > (int64_t{1} << 62) / 2) {
            meanSquare += sumSquares / steps;
            sumSquares = 0;
        }
    }
    meanSquare += sumSquares / steps;
    const int64_t mean = sum / steps;
    const int64_t spread = std::max<int64_t>(
        SquareRoot(static_cast<uint64_t>(std::max<int64_t>(meanSquare - mean * mean, 0))), 1);
    if (sum == 0)
        return beats;

    // The grid is placed on cells of two steps (5.8 ms), a quarter of the work of single steps,
    // and each beat then on the stronger step of its cell. score[c]: the most a grid whose last
    // beat is in cell c can gather; from[c] the cell of the beat before.
    const int64_t cells = (steps + kCellSteps - 1) / kCellSteps;
    std::vector<int64_t> cellStrength(cells, 0);
    for (int64_t t = 0; t < steps; ++t)
        cellStrength[t / kCellSteps] += strength[t];
    std::vector<int64_t> score(cells);
    std::vector<int32_t> from(cells, -1);
    // Where the period changes, the moment it changes is known only to a second or two: within
    // kSlackBlocks of a change every interval between the two periods is free, and the onsets
    // place the change. The cost of each interval is kept while the two stay the same, as they do
    // for long runs.
    const int64_t blocks = (steps + kStepsPerBlock - 1) / kStepsPerBlock;
    std::vector<int64_t> lowest(blocks), highest(blocks);
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t lo = std::max<int64_t>(b - kSlackBlocks, 0), hi = std::min<int64_t>(b + kSlackBlocks + 1, blocks);
        const auto [least, most] = std::minmax_element(blockPeriod.begin() + lo, blockPeriod.begin() + hi);
        lowest[b] = std::max<int64_t>(*least / kCellSamples, 256);  // cells × 256
        highest[b] = std::max<int64_t>(*most / kCellSamples, 256);
    }
    std::vector<int64_t> cost;
    int64_t costLow = -1, costHigh = -1, shortest = 0, longest = 0;
    for (int64_t t = 0; t < cells; ++t) {
        const int64_t pLow = lowest[t * kCellSteps / kStepsPerBlock], pHigh = highest[t * kCellSteps / kStepsPerBlock];
        if (pLow != costLow || pHigh != costHigh) {
            costLow = pLow;
            costHigh = pHigh;
            shortest = std::max<int64_t>(pLow * 4 / 5 / 256, 1);
            longest = pHigh * 5 / 4 / 256;
            cost.assign(static_cast<size_t>(longest - shortest + 1), 0);
            for (int64_t d = shortest; d <= longest; ++d) {
                const int64_t p = 256 * d < pLow ? pLow : pHigh;
                const int64_t off = 256 * d < pLow ? pLow - 256 * d : 256 * d > pHigh ? 256 * d - pHigh : 0;
                // off is within p / 4 and p below 2^16 · 256: the product fits before the division.
                cost[d - shortest] = kTightness * spread * (off * off / p) / p;
            }
        }
        int64_t best = 0;
        int32_t before = -1;
        const int64_t last = std::min(longest, t);
        for (int64_t d = shortest; d <= last; ++d) {
            const int64_t v = score[t - d] - cost[d - shortest];
            if (v > best) {
                best = v;
                before = static_cast<int32_t>(t - d);
            }
        }
        score[t] = cellStrength[t] + best;
        from[t] = before;
    }

    // The grid ends at its best last beat within the final period.
    const int64_t lastPeriod = blockPeriod[(steps - 1) / kStepsPerBlock] / (int64_t{kCellSamples} * kBeatTimeScale) + 1;
    int64_t end = cells - 1;
    for (int64_t c = std::max<int64_t>(cells - lastPeriod, 0); c < cells; ++c)
        if (score[c] > score[end])
            end = c;
    std::vector<int64_t> picked;
    for (int64_t c = end; c >= 0; c = from[c]) {
        const int64_t first = c * kCellSteps, second = std::min(first + 1, steps - 1);
        picked.push_back(strength[second] > strength[first] ? second : first);
    }
    std::reverse(picked.begin(), picked.end());

    // The grid gathers the most onset strength, which on some music is on the wrong phase: the
    // kick on the beat can be outweighed by hats and chords between beats, and in a swing the
    // late off-beat by the beat. Two tests on the whole grid move it.
    if (picked.size() >= 3) {
        int64_t total[kShifts];
        // Half a beat on: where the bass view's onsets are half again as strong (the kick's phase).
        PhaseTotals(picked, bass.empty() ? strength : bass, steps, kKickSteps, false, total);
        if (total[kShifts / 2] * 2 > total[0] * 3)
            picked = ShiftedGrid(picked, kShifts / 2, strength, kKickSteps);
        // Swing is long then short: an off-beat that falls early in the beat (5/16 to 7/16 on),
        // at a fifth of the beats' strength or more and thrice that of its mirror as late in
        // the beat before, is the beat, and the grid is on the swing's off-beat.
        PhaseTotals(picked, strength, steps, kSwingSteps, true, total);
        int64_t early = kShifts * 5 / 16;
        for (int64_t k = early + 1; k <= kShifts * 7 / 16; ++k)
            if (total[k] > total[early])
                early = k;
        if (total[early] * 5 > total[0] && total[early] >= 3 * total[kShifts - early] &&
            total[early] >= 2 * total[kShifts / 2])
            picked = ShiftedGrid(picked, early, strength, kSwingSteps);
    }

    // A grid carries on through silence at no cost. A beat with next to no onset strength within a
    // quarter period either side (under a sixteenth of the mean over the same span) is silent; a
    // single one between beats that are not is a beat the music leaves out and stays, but a run
    // of them, or one at either end, is where the music is not.
    std::vector<int64_t> prefix(steps + 1, 0);
    for (int64_t t = 0; t < steps; ++t)
        prefix[t + 1] = prefix[t] + strength[t];
    std::vector<bool> silent(picked.size());
    for (size_t i = 0; i < picked.size(); ++i) {
        const int64_t t = picked[i];
        const int64_t q = blockPeriod[t / kStepsPerBlock] / kStepTime / 4 + 1;
        const int64_t lo = std::max<int64_t>(t - q, 0), hi = std::min<int64_t>(t + q + 1, steps);
        silent[i] = (prefix[hi] - prefix[lo]) * 16 < mean * (hi - lo);
    }
    for (size_t i = 0; i < picked.size(); ++i) {
        const bool silentBefore = i == 0 || silent[i - 1], silentAfter = i + 1 == picked.size() || silent[i + 1];
        if (silent[i] && (silentBefore || silentAfter))
            continue;
        beats.push_back(picked[i] * kStepTime);
    }
    return beats;
}
