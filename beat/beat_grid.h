// The beats of a whole recording, found once all of it is known: the grid through the onsets that
// keeps closest to the beat period, by dynamic programming over every step.
#pragma once

#include <cstdint>
#include <vector>

#include "beat/beat_tracker.h"
#include "beat/onset_steps.h"

// strength holds COnsetSteps' strength of every step from the first sample on; blockPeriod the
// beat period at each block (kStepsPerBlock steps), samples × 256, all of them > 0. Returns the
// beat times, samples × 256 from the first sample, first to last: every beat a grid of that period
// puts on the music, none in a silence longer than a beat or two. The best grid is the one whose
// beats gather the most onset strength, less a cost for each beat-to-beat interval that departs
// from the period (a fifth of the period away costs as much as several onsets), so it never moves
// to another metrical level, and it follows the period where it changes. bass holds the bass view's
// part of each strength (COnsetSteps gives it), empty for none: a grid whose bass onsets fall half
// a beat on, or whose swung off-beats fall early in the beat, is moved onto the beat.
std::vector<int64_t> FindBeats(const std::vector<int32_t>& strength, const std::vector<int64_t>& blockPeriod,
                               const std::vector<int32_t>& bass = {});

// blockPeriod (as FindBeats takes it) where the onsets agree with it, and elsewhere the period
// they keep: around each second, the lag within the octave about filePeriod (samples × 256, the
// recording's tempo) at which the onsets repeat clearly best, where it lies away from the given
// period. A tempo that moves is read late and can only be read at its range's level; the onsets
// place the new period where it is played, and the octave keeps it at the recording's level.
std::vector<int64_t> PlayedPeriods(const std::vector<int32_t>& strength, const std::vector<int64_t>& blockPeriod,
                                   int64_t filePeriod);
