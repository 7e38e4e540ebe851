/*
 * Tests the four-pole ladder and the state-variable stage on their clamps, self-oscillation,
 * handling of bad input and stereo stepping. An update at full resonance seeds a silent filter,
 * which then rings with zero input; a filter that already sounds must keep its state. Output is
 * rendered sample by sample and measured, while seeds, coefficients and dither generators are read
 * from private state. Calls on one filter build on each other, so the order of update, reset and
 * processing within a test is part of what it checks.
 */
#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace marlume::synth;
using namespace marlume::test::filter;
using Access = FilterCoreTestAccess;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Process is called once per sample, in order, so a lambda that steps a filter leaves it advanced
// by count samples.
template <typename Process>
std::vector<float> render (std::size_t count, Process&& process)
{
    std::vector<float> out (count);
    for (auto& v : out)
        v = process();
    return out;
}
} // namespace

TEST (FourPoleLadder, CutoffAndRateClamps)
{
    FourPoleLadder ladder;
    ladder.update (0, 48000.0, 0.0f, 0.0f);
    EXPECT_EQ (Access::cutoff (ladder, 0), 8.0f);
    ladder.update (0, 48000.0, 30000.0f, 0.0f);
    // The ceiling scales with the rate: 0.455 * 48000 = 21840 Hz. The floor of 8 Hz is fixed, and
    // NaN also ends there.
    EXPECT_EQ (Access::cutoff (ladder, 0), 21840.0f);
    ladder.update (1, 48000.0, notANumber, 0.0f);
    EXPECT_EQ (Access::cutoff (ladder, 1), 8.0f);
    ladder.update (1, 0.0, 30000.0f, 0.0f); // rate 0 behaves as 44,100
    EXPECT_EQ (Access::cutoff (ladder, 1), static_cast<float> (0.455 * 44100.0));
    ladder.update (0, -5.0, 1000.0f, notANumber);
    EXPECT_EQ (Access::feedback (ladder, 0), 0.0f);
    // Feedback is 4.8 times the squared resonance, and resonance is limited to 1 first, so 7 gives
    // 4.8 and not 235.2.
    ladder.update (0, 48000.0, 1000.0f, 7.0f);
    EXPECT_FLOAT_EQ (Access::feedback (ladder, 0), 4.8f);
}

TEST (FourPoleLadder, SelfOscillatesAtTheCutoffWithASteadyAmplitude)
{
    constexpr double rate = 48000.0;
    FourPoleLadder ladder;
    ladder.update (0, rate, 1000.0f, 1.0f);
    EXPECT_NE (Access::lastOutput (ladder, 0), 0.0f); // primed by update

    const auto out = render (48000, [&]
                             { return ladder.processSample (0, 0.0f); });
    // Only the second half of the render is analysed, after the oscillation has had half a second
    // to settle from its seed.
    const auto frequency = dominantFrequency (tail (out, 24000), rate, 800.0, 1200.0);
    EXPECT_NEAR (frequency, 1000.0, 10.0);

    // Compares 0.1 to 0.2 s with 0.9 to 1.0 s, about 100 cycles each. The lower bound on early
    // keeps a near-silent output from passing as steady.
    const auto early = rms (out, 4800, 9600);
    const auto late = rms (out, 43200, 48000);
    EXPECT_GT (early, 0.3);
    EXPECT_NEAR (late / early, 1.0, 0.02);
    EXPECT_LE (peak (out, 0, out.size()), 4.0f);
}

TEST (FourPoleLadder, BelowThresholdNeverPrimesOrDithers)
{
    FourPoleLadder ladder;
    const auto seed = Access::noise (ladder, 0);
    // A ladder of four equal poles starts to oscillate at a feedback of 4, so 3.888 (4.8 * 0.81)
    // lies just below that.
    ladder.update (0, 48000.0, 1000.0f, 0.9f); // k = 3.888
    EXPECT_FLOAT_EQ (Access::feedback (ladder, 0), 3.888f);

    const auto out = render (4800, [&]
                             { return ladder.processSample (0, 0.0f); });
    // Exactly zero and not merely small: with no seed and no dither, silence in must give silence
    // out. The unchanged generator state confirms that no noise was drawn.
    EXPECT_EQ (peak (out, 0, out.size()), 0.0f);
    EXPECT_EQ (Access::noise (ladder, 0), seed);
}

TEST (FourPoleLadder, ASoundingLadderIsNotReseeded)
{
    FourPoleLadder ladder;
    ladder.update (0, 48000.0, 1000.0f, 1.0f);
    for (int n = 0; n < 1000; ++n)
        ladder.processSample (0, 0.0f);

    // Plain auto takes a copy, so the later comparison is against the state before both updates.
    const auto stagesBefore = Access::stages (ladder);
    ladder.update (0, 48000.0, 1000.0f, 1.0f); // unchanged: nothing at all
    ladder.update (0, 48000.0, 1200.0f, 1.0f); // changed, but the ladder sounds
    EXPECT_EQ (Access::stages (ladder), stagesBefore);

    // Fallen silent (reset) and recomputed: seeded again.
    ladder.reset();
    // The settings equal those already in force, so the new seed also shows that reset lifts the
    // skip for unchanged settings.
    ladder.update (0, 48000.0, 1200.0f, 1.0f);
    EXPECT_NE (Access::stages (ladder)[0][0], 0.0f);
}

TEST (FourPoleLadder, UpdateSymmetricSkipsARightChannelAlreadySet)
{
    FourPoleLadder ladder;
    // Only the right channel is set, so the symmetric update below finds one channel current and
    // the other new.
    ladder.update (1, 48000.0, 1000.0f, 1.0f); // right primed
    for (int n = 0; n < 100; ++n)
        ladder.processSample (1, 0.0f);
    const auto right = Access::stages (ladder)[1];

    ladder.updateSymmetric (48000.0, 1000.0f, 1.0f);
    EXPECT_EQ (Access::stages (ladder)[1], right);
    EXPECT_NE (Access::stages (ladder)[0][0], 0.0f); // the left was seeded

    ladder.updateSymmetric (48000.0, 500.0f, 0.2f);
    EXPECT_EQ (Access::cutoff (ladder, 1), 500.0f);
    // Resonance 0.2 squared is 0.04, giving a feedback of 0.192. Settings that differ from the
    // right channel's must still reach it.
    EXPECT_FLOAT_EQ (Access::feedback (ladder, 1), 4.8f * 0.04f);
}

TEST (FourPoleLadder, NaNInputGivesZeroAndFlushesTheStates)
{
    FourPoleLadder ladder;
    ladder.update (0, 48000.0, 1000.0f, 0.5f);
    // Fills the stages first; otherwise the check for zeroed states would pass on a ladder that
    // was never excited.
    for (int n = 0; n < 50; ++n)
        ladder.processSample (0, 1.0f);

    EXPECT_EQ (ladder.processSample (0, notANumber), 0.0f);
    for (const auto s : Access::stages (ladder)[0])
        EXPECT_EQ (s, 0.0f);
    EXPECT_EQ (ladder.processSample (0, std::numeric_limits<float>::infinity()), 0.0f);
    for (int n = 0; n < 10; ++n)
    {
        // 1.0e30 is finite, so it is processed and not rejected like NaN or infinity. The output
        // must still stay within 4.
        const auto y = ladder.processSample (0, 1.0e30f);
        EXPECT_TRUE (std::isfinite (y));
        EXPECT_LE (std::abs (y), 4.0f);
    }
}

TEST (FourPoleLadder, StereoStepEqualsTwoChannelSteps)
{
    // One ladder stepped in stereo, one channel by channel, under random
    // settings per channel (resonance up to 1, so the seed and the dither
    // run) and hostile input: outputs, states and dither generators agree.
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        FourPoleLadder stereo, single;
        const std::array<std::uint32_t, 2> seeds{Access::noise (stereo, 0), Access::noise (stereo, 1)};
        // Created anew with the same seed for each rate, so every rate starts the same random
        // sequence.
        SeededUniform next (0x9E3779B9u);
        for (int n = 0; n < 4000; ++n)
        {
            // Steps 800 and 1200 are multiples of 400, so both the hostile cutoffs and the full
            // resonance are applied. The latter holds until step 1599, past the point where both
            // inputs fall silent.
            if (n % 400 == 0)
                for (int c = 0; c < 2; ++c)
                {
                    const auto cutoff = StereoStepCase::cutoff (next, n, c);
                    const auto resonance = n == 1200 ? 1.0f : next (0.0f, 1.0f);
                    stereo.update (c, rate, cutoff, resonance);
                    single.update (c, rate, cutoff, resonance);
                }
            const auto [left, right] = StereoStepCase::input (next, n);
            const auto y = stereo.processStereo (left, right);
            // Bits are compared because == would accept a zero of the wrong sign. The assertion
            // stops at the first difference, as later samples would only repeat it.
            ASSERT_TRUE (sameBits (y.left, single.processSample (0, left))) << rate << " Hz, @" << n;
            ASSERT_TRUE (sameBits (y.right, single.processSample (1, right))) << rate << " Hz, @" << n;
        }
        EXPECT_EQ (Access::stages (stereo), Access::stages (single));
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_TRUE (sameBits (Access::lastOutput (stereo, c), Access::lastOutput (single, c)));
            EXPECT_EQ (Access::noise (stereo, c), Access::noise (single, c));
        }
        // Guards the comparison itself: if neither generator had moved, equal generators would
        // prove nothing about the dither.
        EXPECT_TRUE (Access::noise (stereo, 0) != seeds[0] || Access::noise (stereo, 1) != seeds[1]) << "the dither never ran";
    }
}

TEST (StateVariableStage, DampingIsOneOverQUpToResonance088)
{
    StateVariableStage stage;
    for (const auto q : {0.25f, 0.70710677f, 2.0f, 9.4125f, 36.0f})
    {
        for (const auto r : {0.0f, 0.5f, 0.88f})
        {
            stage.reset();
            stage.update (0, 48000.0, 1000.0f, q, r);
            // Up to this resonance the damping depends on q alone. Exact equality is intended, so
            // not even a tiny blend may leak in.
            EXPECT_EQ (Access::damping (stage, 0), 1.0f / q) << q << " " << r;
            EXPECT_EQ (Access::bandGain (stage, 0), 1.0f / q);
            EXPECT_EQ (Access::bandState (stage, 0), 0.0f); // never seeded
        }

        stage.reset();
        stage.update (0, 48000.0, 1000.0f, q, 1.0f);
        // At full resonance q no longer matters. The damping is slightly negative, which feeds
        // energy in and keeps the stage ringing.
        EXPECT_NEAR (Access::damping (stage, 0), -0.018f, 1.0e-6f);
        EXPECT_NEAR (Access::bandGain (stage, 0), 1.0f, 1.0e-6f);
    }

    stage.update (1, 48000.0, 1000.0f, 0.1f, 0.0f);
    // q is limited to 0.25 to 36 before it is inverted, so 0.1 gives 1 / 0.25 = 4 and 100 gives
    // 1/36.
    EXPECT_EQ (Access::inverseQ (stage, 1), 4.0f);
    stage.update (1, 48000.0, 1000.0f, 100.0f, 0.0f);
    EXPECT_EQ (Access::inverseQ (stage, 1), 1.0f / 36.0f);
}

TEST (StateVariableStage, SeedsASilentStageAtFullResonanceAndRingsAtTheCutoff)
{
    constexpr double rate = 48000.0;
    StateVariableStage stage;
    stage.update (0, rate, 1000.0f, 36.0f, 1.0f);
    // Works out to sqrt (0.3273) * 0.7071 = 0.572 * 0.7071 = 0.4045. Band and low state each get
    // this share, so together their magnitude is 0.572.
    const auto expected = std::sqrt (0.018f / 0.055f) * 0.70710677f;
    EXPECT_NEAR (Access::bandState (stage, 0), expected, 2.0e-5f);
    EXPECT_NEAR (Access::bandState (stage, 0), 0.4045f, 1.0e-4f);
    EXPECT_EQ (Access::bandState (stage, 0), Access::lowState (stage, 0));

    const auto out = render (48000, [&]
                             { return stage.processSample (0, 0.0f, FilterType::bandPass); });
    EXPECT_NEAR (dominantFrequency (tail (out, 24000), rate, 800.0, 1200.0), 1000.0, 10.0);
    EXPECT_NEAR (rms (out, 43200, 48000) / rms (out, 4800, 9600), 1.0, 0.05);
    // The ratio above says nothing about level, so this rules out an output that is steady but
    // almost silent.
    EXPECT_GT (rms (out, 43200, 48000), 0.1);
}

TEST (StateVariableStage, NaNInputGivesZeroAndFlushesTheStates)
{
    StateVariableStage stage;
    stage.update (0, 48000.0, 1000.0f, 36.0f, 1.0f);
    for (const auto type : {FilterType::lowPass12, FilterType::highPass, FilterType::bandPass, FilterType::notch})
    {
        // The previous round left both states at zero, so a normal sample has to refill them
        // before the NaN can show that it flushes them.
        stage.processSample (0, 0.5f, type);
        EXPECT_EQ (stage.processSample (0, notANumber, type), 0.0f);
        EXPECT_EQ (Access::bandState (stage, 0), 0.0f);
        EXPECT_EQ (Access::lowState (stage, 0), 0.0f);
    }
}
