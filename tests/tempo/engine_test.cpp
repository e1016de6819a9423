// The tempo engine against the numbers and behaviours it promises.
#include "tempo/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/signals.h"

namespace {

using testsig::Samples;

// Runs FilterBlock over consecutive whole blocks of s and returns the energies of the last one.
std::vector<int32_t> LastEnergies(CTempoEngine& e, const Samples& s) {
    // A tail shorter than a block is left out. The engine keeps its filter state between calls, so
    // the last block's energies include the settling done by the earlier ones.
    for (size_t i = 0; i + kBlockSamples <= s.size(); i += kBlockSamples)
        e.FilterBlock(s.data() + i, kBlockSamples);
    return {e.m_nEnergy[0], e.m_nEnergy[1], e.m_nEnergy[2]};
}

// The packed colour holds the low band in its lowest byte, the mid band in the next and the high
// band in the third.
uint32_t Red(uint32_t c) { return c & 0xFF; }
uint32_t Green(uint32_t c) { return (c >> 8) & 0xFF; }
uint32_t Blue(uint32_t c) { return (c >> 16) & 0xFF; }

// Feeds every whole block with one search after each and returns the readout after each block.
std::vector<int32_t> Readouts(CTempoEngine& e, const Samples& s, int32_t button) {
    std::vector<int32_t> out;
    for (size_t i = 0; i + kBlockSamples <= s.size(); i += kBlockSamples) {
        e.AnalyseBlock(s.data() + i);
        // Searches after the block has been analysed, so each readout already includes that block.
        e.FindTempo(button);
        out.push_back(e.m_nLastReadout);
    }
    return out;
}

}  // namespace

// Integer division in the filters cuts off fractions, so a constant stalls below its ideal output.
// The low filter's input weights add up to 60: 60 * 273 = 16380 is under 16384 and gives 0
// forever, while 60 * 274 = 16440 gives 1 and starts the climb to 247. The energies follow from
// the settled outputs: for 274, 247 * 247 / 16384 is 3 and 268 * 268 / 16384 is 4, which over 1024
// samples makes 3072 low and 4096 - 3072 = 1024 mid.
TEST(FilterBlock, ConstantsSettleShortOfTheirGain) {
    struct Case {
        const char* name;
        int16_t value;
        int32_t low, mid;
        std::vector<int32_t> energies;
    } cases[] = {
        {"273", 273, 0, 267, {0, 4096, 0}},
        {"274", 274, 247, 268, {3072, 1024, 0}},
        {"-273", -273, 0, -267, {0, 4096, 0}},
        {"-274", -274, -247, -268, {3072, 1024, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempoEngine e;
        EXPECT_EQ(LastEnergies(e, testsig::Constant(40 * kBlockSamples, c.value)), c.energies);
        EXPECT_EQ(e.m_nLowOut, c.low);
        EXPECT_EQ(e.m_nMidOut, c.mid);
    }
}

// Each square is divided by 16384 before it is summed, and 127 * 127 = 16129 cuts off to 0. A
// filter output must reach 128 to count, which here happens where the mid filter overshoots after
// a square wave's edge. More edges per block mean more energy, hence the rising bounds.
TEST(FilterBlock, QuietSignalsContributeNothingButMidOvershoot) {
    const int n = 40 * kBlockSamples;
    for (double hz : {50.0, 440.0, 1380.0, 5000.0}) {
        SCOPED_TRACE(hz);
        CTempoEngine e;
        EXPECT_EQ(LastEnergies(e, testsig::Sine(n, hz, 127)), (std::vector<int32_t>{0, 0, 0}));
    }
    struct Case {
        double hz;
        int32_t midLo, midHi;
    } squares[] = {{50, 12, 18}, {440, 100, 140}, {1380, 420, 470}};
    for (const Case& c : squares) {
        SCOPED_TRACE(c.hz);
        CTempoEngine e;
        const auto energies = LastEnergies(e, testsig::Square(n, c.hz, 127));
        EXPECT_EQ(energies[0], 0);
        EXPECT_EQ(energies[2], 0);
        EXPECT_GE(energies[1], c.midLo);
        EXPECT_LE(energies[1], c.midHi);
    }
    CTempoEngine silent;
    EXPECT_EQ(LastEnergies(silent, testsig::Silence(2 * kBlockSamples)), (std::vector<int32_t>{0, 0, 0}));
}

// A model of the band split with 64-bit intermediates: the 32-bit engine must agree with it
// bit for bit, which also shows that nothing in the filters overflows at full scale.
TEST(FilterBlock, MatchesWideModelAtFullScale) {
    const int n = 64 * kBlockSamples;
    struct Case {
        const char* name;
        Samples s;
    } cases[] = {
        {"noise", testsig::Noise(n, 32767, 3)},
        {"square 60 Hz", testsig::Square(n, 60, 32767)},
        {"square 440 Hz", testsig::Square(n, 440, 32767)},
        {"square 2800 Hz", testsig::Square(n, 2800, 32767)},
        {"alternating",
         [] {
             // The fastest full-scale swing: the filters' 1-2-1 input weights cancel it almost
             // completely, which leaves its energy to the high band.
             Samples s(64 * kBlockSamples);
             for (size_t i = 0; i < s.size(); ++i)
                 s[i] = (i % 2) ? -32768 : 32767;
             return s;
         }()},
        {"most negative", testsig::Constant(n, -32768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempoEngine e;
        int64_t x1 = 0, x2 = 0, l1 = 0, l2 = 0, m1 = 0, m2 = 0, peak = 0;
        for (int b = 0; b < n / kBlockSamples; ++b) {
            int64_t el = 0, em = 0, eh = 0;
            for (int i = 0; i < kBlockSamples; ++i) {
                const int64_t x = c.s[b * kBlockSamples + i];
                // Both outputs are computed from the old history before it is shifted. The
                // division truncates toward zero at each sample, and that remainder is lost to the
                // feedback, so rearranging the terms into separate divisions would break the
                // bit-for-bit match.
                const int64_t m = (496 * x + 992 * x1 + 496 * x2 + 23831 * m1 - 9433 * m2) / 16384;
                const int64_t l = (15 * x + 30 * x1 + 15 * x2 + 31328 * l1 - 15005 * l2) / 16384;
                x2 = x1, x1 = x, m2 = m1, m1 = m, l2 = l1, l1 = l;
                // Dividing each square before adding it gives a smaller sum than dividing the
                // total once, so this order is part of the expected result.
                el += l * l / 16384, em += m * m / 16384, eh += x * x / 16384;
                peak = std::max({peak, std::abs(l), std::abs(m)});
            }
            // Bands are differences of nested energies: the input less the mid filter's output,
            // and that less the low filter's output. Overshoot can make a difference negative,
            // which counts as 0.
            const int64_t high = std::max<int64_t>(eh - em, 0), mid = std::max<int64_t>(em - el, 0);
            e.FilterBlock(c.s.data() + b * kBlockSamples, kBlockSamples);
            ASSERT_EQ(e.m_nEnergy[0], el);
            ASSERT_EQ(e.m_nEnergy[1], mid);
            ASSERT_EQ(e.m_nEnergy[2], high);
            // Overshoot may exceed 32767, but this bound keeps 32-bit arithmetic sufficient: 36100
            // squared is about 1.30 billion, and the low filter's terms add up to at most (31328 +
            // 15005) * 36100 + 60 * 32768, about 1.67 billion, against a limit of 2.15 billion.
            ASSERT_LT(peak, 36100);
        }
    }
}

TEST(FilterBlock, StateCarriesAcrossCallBoundaries) {
    const Samples s = testsig::Noise(3 * kBlockSamples, 20000, 9);
    CTempoEngine whole, pieces;
    for (int b = 0; b < 3; ++b)
        whole.FilterBlock(s.data() + b * kBlockSamples, kBlockSamples);
    // Pieces of 7, 1017, 1, 1975 and 72 samples: a single sample, a piece longer than a block, and
    // cuts both on and off the block boundaries.
    const int cuts[] = {0, 7, 1024, 1025, 3000, 3072};
    for (int i = 0; i + 1 < 6; ++i)
        pieces.FilterBlock(s.data() + cuts[i], cuts[i + 1] - cuts[i]);
    // The energies are left out because they cover just the latest call, which is 1024 samples
    // long for one engine and 72 for the other.
    const auto filterState = [](const CTempoEngine& e) {
        return std::tuple(e.m_nLowOut, e.m_nMidOut, e.m_nSample, e.m_nX1, e.m_nX2, e.m_nLowY1, e.m_nLowY2, e.m_nMidY1,
                          e.m_nMidY2);
    };
    EXPECT_EQ(filterState(whole), filterState(pieces));
}

// A silent block takes level / 1024 off each level in whole numbers. From 2048 the first block
// takes 2 and the next 1022 take 1 each, reaching 1024 after 1023 blocks. One more gives 1023,
// where the quotient is 0 and the decay stops.
TEST(AnalyseBlock, LevelsDecayToTheFloorAndStayThere) {
    CTempoEngine e;
    std::fill(std::begin(e.m_nLevel), std::end(e.m_nLevel), 2048);
    const Samples silence = testsig::Silence(kBlockSamples);
    int blocks = 0;
    while (e.m_nLevel[0] > 1024) {
        e.AnalyseBlock(silence.data());
        ++blocks;
    }
    EXPECT_EQ(blocks, 1023);
    for (int i = 0; i < 100; ++i)
        e.AnalyseBlock(silence.data());
    EXPECT_EQ(e.m_nLevel[0], 1023);
    EXPECT_EQ(e.m_nLevel[1], 1023);
    EXPECT_EQ(e.m_nLevel[2], 1023);

    // The floor is where the decay stops, not a minimum that levels are raised to: 1010 / 1024 is
    // 0, so 1010 stays.
    std::fill(std::begin(e.m_nLevel), std::end(e.m_nLevel), 1010);
    e.AnalyseBlock(silence.data());
    EXPECT_EQ(e.m_nLevel[0], 1010);
}

// The low and mid levels are pulled up to an eighth and a half of the high level as it was before
// this block's decay. Taken after the decay, the low level would be 799219 / 8 = 99902 instead of
// 100000.
TEST(AnalyseBlock, LevelsAreCoupledToTheHighBand) {
    CTempoEngine e;
    e.m_nLevel[2] = 800000;
    const Samples silence = testsig::Silence(kBlockSamples);
    e.AnalyseBlock(silence.data());
    EXPECT_EQ(e.m_nLevel[0], 100000);
    EXPECT_EQ(e.m_nLevel[1], 400000);
    EXPECT_EQ(e.m_nLevel[2], 800000 - 800000 / 1024);
}

TEST(AnalyseBlock, LoudInputKeepsColoursAndOnsetsInRange) {
    const int n = 200 * kBlockSamples;
    struct Case {
        const char* name;
        Samples s;
    } cases[] = {
        {"noise after silence", testsig::Join(testsig::Silence(8 * kBlockSamples), testsig::Noise(n, 32767))},
        // Loud tones in all bands switched on and off on alternate blocks: the worst case for
        // the autocorrelation and the search sums.
        {"gated tones",
         [] {
             Samples s = testsig::Square(200 * kBlockSamples, 100, 32767);
             const Samples hi = testsig::Square(200 * kBlockSamples, 9000, 32767);
             for (size_t i = 0; i < s.size(); ++i) {
                 const bool on = (i / kBlockSamples) % 2 == 0;
                 // Halving each tone before adding keeps the sum in 16 bits: 16383 + 16383 =
                 // 32766.
                 s[i] = on ? static_cast<int16_t>((s[i] / 2) + (hi[i] / 2)) : 0;
             }
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempoEngine e;
        for (size_t i = 0; i + kBlockSamples <= c.s.size(); i += kBlockSamples) {
            // Read before the call, because AnalyseBlock stores the onsets in this slot and then
            // moves the position on.
            const int32_t slot = e.m_nRingPos;
            const uint32_t colour = e.AnalyseBlock(c.s.data() + i);
            // Each colour byte is a band's energy divided by its level. A quotient above 255 would
            // spill into the neighbouring byte, so the unused top byte must stay 0 and each byte
            // must equal its quotient.
            ASSERT_EQ(colour >> 24, 0u);
            ASSERT_EQ(Red(colour), static_cast<uint32_t>(e.m_nEnergy[0] / e.m_nLevel[0]));
            ASSERT_EQ(Green(colour), static_cast<uint32_t>(e.m_nEnergy[1] / e.m_nLevel[1]));
            ASSERT_EQ(Blue(colour), static_cast<uint32_t>(e.m_nEnergy[2] / e.m_nLevel[2]));
            for (int b = 0; b < kBands; ++b) {
                ASSERT_LE(std::abs(e.m_nOnset[b][slot]), 254);
                // The levels are the divisors of the colour quotients, so they must stay well away
                // from 0.
                ASSERT_GE(e.m_nLevel[b], 1000);
                ASSERT_LE(std::max({Red(colour), Green(colour), Blue(colour)}), 254u);
            }
            e.FindTempo(1003);
        }
    }
}

// Each value loses value / 512, truncated toward zero: 100000 loses 195 and 512 loses 1, while 511
// and -511 lose nothing. An arithmetic shift in place of the division would take -511 to -510.
TEST(UpdateAcf, SteadySoundOnlyDecaysAndSmallResiduesStay) {
    CTempoEngine e;
    e.m_nAcf[5] = 100000;
    e.m_nAcf[7] = 511;
    e.m_nAcf[9] = -511;
    e.m_nAcf[11] = 512;
    e.UpdateAcf();  // all onsets are 0: nothing is added
    EXPECT_EQ(e.m_nAcf[5], 100000 - 100000 / 512);
    EXPECT_EQ(e.m_nAcf[7], 511);
    EXPECT_EQ(e.m_nAcf[9], -511);
    EXPECT_EQ(e.m_nAcf[11], 511);
}

// The slot at m_nRingPos counts as the newest, so with position 0 the onset one block back is in
// slot 511. Each lag adds the products of newest and older onset over the three bands: lag 0 pairs
// slot 0 with itself, lag 1 gives 2 * 3 + 4 * -5 + -6 * 7 = -56, and lag 2 meets the empty slot
// 510.
TEST(UpdateAcf, PairsAcrossTheRingWrap) {
    CTempoEngine e;
    e.m_nOnset[0][511] = 3;
    e.m_nOnset[1][511] = -5;
    e.m_nOnset[2][511] = 7;
    e.m_nOnset[0][0] = 2;
    e.m_nOnset[1][0] = 4;
    e.m_nOnset[2][0] = -6;
    e.m_nRingPos = 0;
    e.UpdateAcf();
    EXPECT_EQ(e.m_nAcf[0], 4 + 16 + 36);
    EXPECT_EQ(e.m_nAcf[1], 6 - 20 - 42);
    EXPECT_EQ(e.m_nAcf[2], 0);
}

TEST(AnalyseBlock, RingPositionWrapsAfter512Blocks) {
    CTempoEngine e;
    const Samples silence = testsig::Silence(kBlockSamples);
    for (int i = 0; i < 511; ++i)
        e.AnalyseBlock(silence.data());
    EXPECT_EQ(e.m_nRingPos, 511);
    e.AnalyseBlock(silence.data());
    EXPECT_EQ(e.m_nRingPos, 0);
}

// The range minimum is the shortest beat in samples: 17640 is 0.4 s, or 150 BPM. A lag of n blocks
// of 1024 samples reads 60 * 44100 / 1024 / n, about 2584 / n, so for button 1003 the fallback of
// 25 blocks shows 103.4. The numeric readout is in tenths, and the text is padded to five
// characters.
TEST(FindTempo, ReadoutsWithoutCandidatesAndAtTheLowestLag) {
    struct Case {
        int32_t button, rangeMin;
        const char* noCandidate;
        int32_t noCandidateValue;
        const char* lowestLag;
    } cases[] = {
        {1002, 26460, " 68.0", 680, "103.4"},
        {1003, 17640, "103.4", 1034, "152.0"},
        {1004, 13230, "136.0", 1360, "215.3"},
        {1005, 8820, "215.3", 2153, "323.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        CTempoEngine e;
        // With negative values throughout, no lag qualifies and the search falls back to the
        // range's default.
        std::fill(std::begin(e.m_nAcf), std::end(e.m_nAcf), -5);
        TempoResult r = e.FindTempo(c.button);
        EXPECT_EQ(e.m_nRangeMin, c.rangeMin);
        EXPECT_TRUE(r.bNewText);
        EXPECT_STREQ(r.szText, c.noCandidate);
        EXPECT_EQ(e.m_nLastReadout, c.noCandidateValue);
        EXPECT_FALSE(e.FindTempo(c.button).bNewText) << "the text comes only when the value changes";

        // The division cuts 17640 / 1024 down to lag 17, which is 17408 samples and so reads
        // 152.0, slightly above the nominal 150.
        e.m_nAcf[c.rangeMin / 1024] = 1000;
        r = e.FindTempo(c.button);
        EXPECT_STREQ(r.szText, c.lowestLag);
    }
}

// The engine keeps the range of the last button from 1002 to 1005; 1001 and 1006 are the nearest
// values outside.
TEST(FindTempo, UncheckedButtonKeepsTheRange) {
    CTempoEngine e;
    e.FindTempo(1005);
    for (int32_t button : {0, 1001, 1006, 57664}) {
        e.FindTempo(button);
        EXPECT_EQ(e.m_nRangeMin, 8820);
    }
}

// Lag 400 in "75..150" has 12 beats (77.5 BPM). Lag 398 agrees with it (the window's lower end);
// lag 263 (8 beats, 78.6 BPM), which no beat position of either touches, does not.
TEST(FindTempo, StrictComparisonsAndTheAgreementWindow) {
    struct Case {
        const char* name;
        int32_t acf398, acfOther;
        int32_t readout;
    } cases[] = {
        {"weaker agreeing lag raises only the peak", 1100000, 0, 775},
        {"agreeing lag exactly at the factor does not win", 1124352, 0, 775},
        {"agreeing lag above the factor wins", 1125376, 0, 779},
        {"other tempo equal to the peak stays out", 1100000, 1100000, 775},
        {"other tempo above the peak wins", 1100000, 1100001, 786},
        {"other tempo above the best but shielded by the peak", 1100000, 1050000, 775},
        {"equal to the best is skipped", 0, 1000000, 775},
        {"above the best with no raised peak wins", 0, 1000001, 786},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempoEngine e;
        e.m_nAcf[400] = 1000000;
        e.m_nAcf[398] = c.acf398;
        e.m_nAcf[263] = c.acfOther;
        e.FindTempo(1003);
        EXPECT_EQ(e.m_nLastReadout, c.readout);
    }
}

// The beat average's sum reaches 28 · 99 million here, beyond 32 bits: only a wide sum finds the
// 29 beats that fit lag 510.
TEST(FindTempo, SearchSumDoesNotOverflow) {
    CTempoEngine e;
    constexpr int32_t kTop = 99000000;
    e.m_nAcf[510] = kTop;
    // Puts a peak on each of the 28 inner beat positions, cut down to whole lags: 17, 35, 52 and
    // so on up to 492. Their sum is 2772000000, above the 32-bit limit of 2147483647.
    for (int j = 1; j < 29; ++j)
        e.m_nAcf[510 * j / 29] = kTop;
    e.FindTempo(1003);
    // The period is 522240 / 29 = 18008 samples. The first check goes through the engine's own
    // conversion, and the second pins the number, 146.9 BPM.
    EXPECT_EQ(e.m_nLastReadout, ReadoutForPeriod(510 * 1024 / 29));
    EXPECT_EQ(e.m_nLastReadout, 1469);
}

// The smoothed period counts 1048576 to a block and nPeriod 1024 to a block. Steps in whole
// numbers die out just short of the target, and cutting down to the coarser unit then gives 25599
// from below but 25600 from above. The readout does not glide: it shows the target from the first
// search.
TEST(FindTempo, SmoothingFromBelowEndsOneShortAndFromAboveOnTarget) {
    CTempoEngine below;  // starts at 19 blocks; the no-candidate target is 25 blocks
    int32_t period = 0;
    for (int pass = 1; pass <= 28; ++pass)
        period = below.FindTempo(1003).nPeriod;
    // After 28 searches, less than one of the 6 blocks between start and target is left.
    EXPECT_LT(25 * 1048576 - below.m_nPeriodSmooth, 1048576);
    for (int pass = 0; pass < 400; ++pass)
        period = below.FindTempo(1003).nPeriod;
    EXPECT_EQ(period, 25 * 1024 - 1);

    CTempoEngine above;
    above.m_nPeriodSmooth = 40 * 1048576;
    for (int pass = 0; pass < 400; ++pass)
        period = above.FindTempo(1003).nPeriod;
    EXPECT_EQ(period, 25 * 1024);
}

TEST(ResetEngine, RestoresStartValuesButKeepsEnergiesAndRingPosition) {
    CTempoEngine e;
    const Samples s = testsig::ClickTrack(120, 3);
    // Button 1005 moves the range minimum to 8820, so the check for 17640 below can tell a reset
    // from an untouched value. Three seconds make 129 whole blocks, which leaves the ring position
    // away from 0.
    Readouts(e, s, 1005);
    const int32_t ringPos = e.m_nRingPos;
    const int32_t energy = e.m_nEnergy[0];
    e.ResetEngine();
    const CTempoEngine fresh;
    EXPECT_EQ(e.m_nRingPos, ringPos);
    EXPECT_EQ(e.m_nEnergy[0], energy);
    EXPECT_EQ(e.m_nPeriodSmooth, fresh.m_nPeriodSmooth);
    EXPECT_EQ(e.m_nRangeMin, 17640);
    EXPECT_EQ(e.m_nLastReadout, 0);
    EXPECT_EQ(0, std::memcmp(e.m_nAcf, fresh.m_nAcf, sizeof e.m_nAcf));
    EXPECT_EQ(0, std::memcmp(e.m_nOnset, fresh.m_nOnset, sizeof e.m_nOnset));
    EXPECT_EQ(0, std::memcmp(e.m_nLevel, fresh.m_nLevel, sizeof e.m_nLevel));
    // The OR is 0 only if each of these values is 0.
    EXPECT_EQ(e.m_nX1 | e.m_nX2 | e.m_nLowY1 | e.m_nLowY2 | e.m_nMidY1 | e.m_nMidY2 | e.m_nPrevEnergy[2], 0);
}

// A drum pattern locks onto its tempo in "75..150" and onto double it in "150..300".
TEST(FindTempo, ClickTracksReadTheirTempo) {
    for (int bpm : {90, 97, 104, 111, 120, 128, 133, 140}) {
        SCOPED_TRACE(bpm);
        const Samples s = testsig::ClickTrack(bpm, 30);
        // Checks start at block 1076 of 1291, which gives the autocorrelation 25 s to build up.
        const int blocksAt25s = 25 * testsig::kRate / kBlockSamples;
        struct Range {
            // At double tempo the beats fall on thumps and off-beat bursts in turn, so 120 BPM is
            // expected as 1200 in one range and 2400 in the other. The tolerances are 0.1 and 0.2
            // BPM.
            int32_t button, tenths;
        } ranges[] = {{1003, bpm * 10}, {1005, bpm * 20}};
        for (const Range& r : ranges) {
            SCOPED_TRACE(r.button);
            CTempoEngine e;
            const auto readouts = Readouts(e, s, r.button);
            for (size_t i = blocksAt25s; i < readouts.size(); ++i)
                ASSERT_LE(std::abs(readouts[i] - r.tenths), r.button == 1003 ? 1 : 2) << "block " << i;
        }
    }
}
