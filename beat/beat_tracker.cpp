// The beat tracker's per-block step: onsets by step, their fold at the readout's period, and the
// prediction that follows the fold.
#include "beat/beat_tracker.h"

#include <algorithm>
#include <span>

namespace {

constexpr int64_t kStepTime = int64_t{kStepSamples} * kBeatTimeScale;  // one step, samples × 256
// A minute in tenths of a BPM and samples × 256: a readout's beat period is this over the readout.
constexpr int64_t kMinuteTime = int64_t{60} * kSampleRate * 10 * kBeatTimeScale;

// The last 2.5 s decide whether the beat is still there, so that it is dropped within a few
// seconds of the music stopping or losing its beat; all kept steps decide where it is.
constexpr int32_t kRecentSteps = 5 * kSampleRate / 2 / kStepSamples;
// Onset strength the recent steps must hold in all to be more than silence: a handful of onsets
// of -40 dBFS (a rise of 330 · sqrt(512) each).
constexpr int64_t kActivityFloor = 6 * 330 * 22;
// A fold is clear when its best offset gathers this many times the mean over the offsets, in
// 1/16: a grid through random onsets gathers about the mean.
constexpr int64_t kClearAll = 40, kClearRecent = 36;
// A grid beat meets an onset when a step beside it holds this many times the mean strength.
constexpr int64_t kMetShare = 4;
// Blocks of a clear fold before a beat is held (0.14 s), of no clear fold before it is dropped
// (1 s), and of a fold away from the prediction before the prediction moves to it (0.5 s).
constexpr int32_t kLockBlocks = 6, kLoseBlocks = 43, kRephaseBlocks = 22;
// The readout moves when it changes by more than 1/25 (4 %) of the one the phase was found at.
constexpr int32_t kMovedShare = 25;
// Periods the fold tries, in 1/1000 of the one it starts from. Searching, around the readout's
// period, which wanders by a percent or two about the true one with the search's lags; holding a
// beat, closely around the period the beat is held at, which follows the fold.
constexpr int32_t kSearchTries[] = {-20, -16, -12, -8, -4, 0, 4, 8, 12, 16, 20};
constexpr int32_t kHoldTries[] = {-4, -2, 0, 2, 4};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

void CBeatTracker::Reset() { *this = CBeatTracker(); }

void CBeatTracker::Lose() {
    m_bLocked = false;
    m_nGoodBlocks = m_nBadBlocks = m_nAwayBlocks = 0;
}

void CBeatTracker::FoldAt(int64_t period, Fold& fold) {
    // Offset o steps into the past (0 is the newest step) and beat k back from it lie o + k · period
    // steps back; the weight falls linearly to 0 at the end of what is kept.
    const int64_t kept = std::min<int64_t>(m_nSteps, kHistorySteps);
    const int32_t offsets = static_cast<int32_t>((period + kStepTime - 1) / kStepTime);
    const int64_t newest = m_nSteps - 1;
    int64_t total = 0, recentTotal = 0;
    fold.nBest = -1;
    for (int32_t o = 0; o <= offsets; ++o) {
        int64_t score = 0, recent = 0;
        for (int64_t k = 0;; ++k) {
            const int64_t back = o + (k * period + kStepTime / 2) / kStepTime;
            if (back >= kept)
                break;
            const int64_t v = m_nHistory[(newest - back) % kHistorySteps];
            score += v * (kHistorySteps - back);
            if (back < kRecentSteps)
                recent += v;
        }
        m_nScore[o] = score;
        if (o == offsets)
            break;  // one past the period: only a neighbour for the interpolation
        total += score;
        recentTotal += recent;
        if (score > fold.nBest) {
            fold.nBest = score;
            fold.nOffset = o;
            fold.nRecentBest = recent;
        }
    }
    fold.nMean = total / offsets;
    fold.nRecentMean = recentTotal / offsets;

    // The peak between steps: the vertex of the parabola through the best offset and its neighbours.
    fold.nFraction = 0;
    const int32_t o = fold.nOffset;
    if (o > 0) {
        const int64_t a = m_nScore[o - 1], b = m_nScore[o], c = m_nScore[o + 1];
        const int64_t curve = a - 2 * b + c;
        if (curve < 0)
            fold.nFraction = static_cast<int32_t>(std::clamp<int64_t>(128 * (a - c) / curve, -128, 128));
    }
}

void CBeatTracker::TrackBlock(const CTempoEngine&, const int16_t* samples, int32_t, int32_t readoutTenths) {
    // The smoothed period is not used: it glides behind a new readout for a while, and the beat is
    // the readout's.
    int32_t strength[kStepsPerBlock];
    m_onsets.FeedBlock(samples, strength);
    for (int32_t v : strength)
        m_nHistory[m_nSteps++ % kHistorySteps] = v;
    m_nSamplesSeen += kBlockSamples;
    const int64_t now = m_nSamplesSeen * kBeatTimeScale;

    if (m_bLocked)
        while (m_nNextBeat < now)
            m_nNextBeat += m_nBeatPeriod;

    if (readoutTenths <= 0) {
        Lose();
        return;
    }
    const int64_t readoutPeriod = kMinuteTime / readoutTenths;
    if (readoutPeriod * 21 / 20 / kStepTime + 2 > kMaxPeriodSteps || readoutPeriod < 4 * kStepTime) {
        Lose();
        return;
    }
    const int32_t moved = readoutTenths - m_nTrackReadout;
    if ((moved < 0 ? -moved : moved) * kMovedShare > m_nTrackReadout) {
        // A new tempo: the phase is found again at it, whatever was held.
        m_nTrackReadout = readoutTenths;
        Lose();
    }

    // Too little kept for a fold to mean anything: three beats at least.
    if (m_nSteps * kStepTime < 3 * readoutPeriod) {
        Lose();
        return;
    }

    Fold best, fold;
    // A held period stays within 4 % of the readout's (the level is the readout's); one that has
    // wandered further is searched for again about the readout's.
    const int64_t drift = m_nBeatPeriod - readoutPeriod;
    const bool hold = m_bLocked && (drift < 0 ? -drift : drift) * 25 <= readoutPeriod;
    const int64_t centre = hold ? m_nBeatPeriod : readoutPeriod;
    int64_t bestPeriod = centre;
    const auto tries = hold ? std::span<const int32_t>(kHoldTries) : std::span<const int32_t>(kSearchTries);
    for (int32_t t : tries) {
        const int64_t period = centre + centre * t / 1000;
        FoldAt(period, fold);
        if (fold.nBest > best.nBest) {
            best = fold;
            bestPeriod = period;
        }
    }
    const int64_t recentActivity = [&] {
        int64_t sum = 0;
        for (int64_t back = 0; back < std::min<int64_t>(m_nSteps, kRecentSteps); ++back)
            sum += m_nHistory[(m_nSteps - 1 - back) % kHistorySteps];
        return sum;
    }();
    // Most beats of the recent grid must meet an onset of their own, several times the mean
    // strength of a step: one loud onset, such as the start of a sound, gathers a clear fold by
    // itself, and so do a few chance ones in noise.
    const int64_t newestStep = m_nSteps - 1;
    const int64_t recentSteps = std::min<int64_t>(m_nSteps, kRecentSteps);
    int32_t gridBeats = 0, met = 0;
    for (int64_t k = 0;; ++k) {
        const int64_t back = best.nOffset + (k * bestPeriod + kStepTime / 2) / kStepTime;
        if (back >= recentSteps)
            break;
        ++gridBeats;
        int64_t v = m_nHistory[(newestStep - back) % kHistorySteps];
        if (back > 0)
            v = std::max<int64_t>(v, m_nHistory[(newestStep - back + 1) % kHistorySteps]);
        if (back + 1 < m_nSteps)
            v = std::max<int64_t>(v, m_nHistory[(newestStep - back - 1) % kHistorySteps]);
        met += v * recentSteps > kMetShare * recentActivity;
    }
    const bool clear = recentActivity >= kActivityFloor && best.nBest * 16 > best.nMean * kClearAll &&
                       best.nRecentBest * 16 > best.nRecentMean * kClearRecent && met >= std::min(3, gridBeats) &&
                       3 * met >= 2 * gridBeats;

    // The beat the fold puts last, then the first of its grid at or after the end of the block.
    const int64_t last = (newestStep - best.nOffset) * kStepTime - best.nFraction * kStepTime / 256;
    const int64_t measured = last + (FloorDiv(now - last - 1, bestPeriod) + 1) * bestPeriod;

    if (!m_bLocked) {
        m_nGoodBlocks = clear ? m_nGoodBlocks + 1 : 0;
        if (m_nGoodBlocks >= kLockBlocks) {
            m_bLocked = true;
            m_nNextBeat = measured;
            m_nBeatPeriod = bestPeriod;
            m_nBadBlocks = m_nAwayBlocks = 0;
            ++m_nGeneration;
        }
        return;
    }
    if (!clear) {
        if (++m_nBadBlocks >= kLoseBlocks)
            Lose();
        return;
    }
    m_nBadBlocks = 0;
    m_nBeatPeriod = bestPeriod;
    // How far the fold's beat is from the predicted one, on the circle of one period.
    int64_t error = (measured - m_nNextBeat) % bestPeriod;
    if (error > bestPeriod / 2)
        error -= bestPeriod;
    else if (error < -bestPeriod / 2)
        error += bestPeriod;
    if ((error < 0 ? -error : error) * 8 <= bestPeriod) {
        m_nAwayBlocks = 0;
        // A beat predicted for the next block and pulled back before its start is due at once,
        // not skipped: a consumer reads one prediction per block.
        m_nNextBeat = std::max(m_nNextBeat + error / 2, now);
    } else if (++m_nAwayBlocks >= kRephaseBlocks) {
        m_nAwayBlocks = 0;
        m_nNextBeat = measured;
        ++m_nGeneration;
    }
    while (m_nNextBeat < now)
        m_nNextBeat += m_nBeatPeriod;
}
