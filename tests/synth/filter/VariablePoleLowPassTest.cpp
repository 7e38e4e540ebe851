/*
 * Checks two ladder low-pass filters that derive their pole cutoff from a requested product
 * cutoff. The pole rule and its clamps are held against closed formulas. Other tests read the
 * ladder's inner state through a test access class and feed it silence, so that whatever sounds
 * comes from its own seed and feedback. The template near the end gives two equal ladders the same
 * settings and input, steps one in stereo and the other channel by channel, and asks for the same
 * bits.
 */
#include "synth/filter/FilterCoreMath.h"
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

template <typename Ladder>
std::vector<float> silence (Ladder& ladder, std::size_t count, int channel = 0)
{
    std::vector<float> out (count);
    for (auto& v : out)
        v = ladder.processSample (channel, 0.0f);
    return out;
}
} // namespace

TEST (SynthLowPass18, PoleCutoffRule)
{
    constexpr double rate = 48000.0;
    // Resonance 0: feedback 0, divisor 1.1719.
    const auto pole = SynthLowPass18::poleCutoffForProductCutoff (1000.0, 0.0f, rate, nullptr);
    // The rule divides the tangent of the frequency, not the frequency: tan(π × 1000 / 48000) =
    // 0.06554, over 1.1719 gives 0.05593, a pole at about 853.6 Hz where plain division would give
    // 853.3. The tangents are therefore what is compared.
    EXPECT_NEAR (std::tan (M_PI * pole / rate), std::tan (M_PI * 1000.0 / rate) / 1.1719, 1.0e-12);

    // Resonance 1: kc capped at 8, divisor sqrt(3).
    const auto full = SynthLowPass18::poleCutoffForProductCutoff (1000.0, 1.0f, rate, nullptr);
    // Three equal poles oscillate where each turns the phase by 60°, and tan 60° = sqrt(3).
    // Placing the poles lower by that factor puts the ringing on the product cutoff.
    EXPECT_NEAR (std::tan (M_PI * full / rate), std::tan (M_PI * 1000.0 / rate) / std::sqrt (3.0), 1.0e-9);

    FilterMathCache cache;
    EXPECT_EQ (SynthLowPass18::poleCutoffForProductCutoff (1000.0, 0.7f, rate, &cache),
               SynthLowPass18::poleCutoffForProductCutoff (1000.0, 0.7f, rate, nullptr));
    // NaN must land on the lower limit of 8 Hz. A NaN result would fail here too, since NaN equals
    // nothing.
    EXPECT_EQ (SynthLowPass18::poleCutoffForProductCutoff (notANumber, 0.0f, rate, nullptr),
               SynthLowPass18::poleCutoffForProductCutoff (8.0, 0.0f, rate, nullptr));
}

TEST (SynthLowPass18, ProductCutoffIsClampedBeforeThePoleRule)
{
    SynthLowPass18 filter;
    filter.prepare (44100.0);
    filter.update (0, 25000.0f, 0.0f);
    // The ceiling follows the sample rate: 0.455 × 44100 = 20065.5.
    EXPECT_EQ (filter.getProductCutoffHz (0), 20065.5f);
    filter.update (1, 0.0f, 0.0f);
    EXPECT_EQ (filter.getProductCutoffHz (1), 8.0f);
    filter.update (1, notANumber, 0.0f);
    EXPECT_EQ (filter.getProductCutoffHz (1), 8.0f);
}

TEST (SynthLowPass18, FullResonanceSeedsOnceAndRingsAtTheProductCutoff)
{
    constexpr double rate = 48000.0;
    SynthLowPass18 filter;
    filter.prepare (rate);
    filter.update (0, 1000.0f, 1.0f);
    auto& ladder = filter.getLadder();
    // 8.4 is 5 % above the critical feedback of 8, so the ringing sustains itself.
    EXPECT_NEAR (Access::feedback (ladder, 0), 8.4f, 1.0e-4f);
    EXPECT_TRUE (Access::primed (ladder, 0));
    // No sample has been processed yet, so this value has to come from the seed that update itself
    // put into the ladder.
    EXPECT_NE (Access::lastOutput (ladder, 0), 0.0f);

    const auto out = silence (ladder, 48000);
    EXPECT_NEAR (dominantFrequency (tail (out, 24000), rate, 800.0, 1200.0), 1000.0, 10.0);
    EXPECT_GT (rms (out, 43200, 48000), 0.1);
    // Compares the level from 0.9 to 1.0 s with that from 0.1 to 0.2 s: the oscillation must
    // neither die away nor keep growing.
    EXPECT_NEAR (rms (out, 43200, 48000) / rms (out, 4800, 9600), 1.0, 0.05);

    // A sounding ladder is not seeded again when its cutoff moves.
    const auto before = Access::stages (ladder);
    filter.update (0, 1100.0f, 1.0f);
    EXPECT_EQ (Access::stages (ladder), before);
}

TEST (SynthLowPass18, LoweringToThresholdClearsPrimedAndRaisingSeedsAgain)
{
    SynthLowPass18 filter;
    filter.prepare (48000.0);
    auto& ladder = filter.getLadder();
    ladder.update (0, 1000.0f, 9.0f, 0.27f);
    EXPECT_TRUE (Access::primed (ladder, 0));

    ladder.update (0, 1000.0f, 8.0f, 0.27f); // kCrit exactly
    EXPECT_FALSE (Access::primed (ladder, 0));

    // Without this the first seed would still sit in the ladder, and the non-zero output below
    // would not prove a second one.
    filter.reset(); // silent again, and reset recomputes from the stored controls
    ladder.update (0, 1000.0f, 9.0f, 0.27f);
    EXPECT_TRUE (Access::primed (ladder, 0));
    EXPECT_NE (Access::lastOutput (ladder, 0), 0.0f);

    // Unchanged parameters do nothing.
    const auto before = Access::stages (ladder);
    // One step moves the stages on, so the comparisons below show both that the state does change
    // with a sample and that the repeated update left it alone.
    ladder.processSample (0, 0.0f);
    const auto after = Access::stages (ladder);
    ladder.update (0, 1000.0f, 9.0f, 0.27f);
    EXPECT_EQ (Access::stages (ladder), after);
    EXPECT_NE (before, after);
}

TEST (SynthLowPass18, NaNInputActsAsZero)
{
    SynthLowPass18 a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    // At full resonance both ladders ring by themselves, so the comparison covers live output and
    // not just zeros.
    a.update (0, 800.0f, 1.0f);
    b.update (0, 800.0f, 1.0f);
    for (int n = 0; n < 200; ++n)
        ASSERT_TRUE (sameBits (a.getLadder().processSample (0, notANumber), b.getLadder().processSample (0, 0.0f)));
}

TEST (SynthLowPass36, PoleCutoffRuleAndLimits)
{
    // No feedback: ratio 0.8046; full feedback: 1/sqrt(3).
    constexpr double rate = 48000.0;
    const auto none = SynthLowPass36::poleCutoffForProductCutoff (1000.0, 0.0f, rate, nullptr);
    // Here the pole lies above the product cutoff: 0.06554 / 0.8046 = 0.08146, about 1242 Hz.
    EXPECT_NEAR (std::tan (M_PI * none / rate), std::tan (M_PI * 1000.0 / rate) / 0.8046, 1.0e-12);
    const auto full = SynthLowPass36::poleCutoffForProductCutoff (1000.0, 1.0f, rate, nullptr);
    // With six poles each turns the phase by 30° at the oscillation frequency, and tan 30° =
    // 1/sqrt(3), so the factor works the other way round from the three-pole ladder.
    EXPECT_NEAR (std::tan (M_PI * full / rate), std::tan (M_PI * 1000.0 / rate) * std::sqrt (3.0), 1.0e-6);

    // A product of 25 kHz at 44.1 kHz is limited so the pole stays at 0.455 × rate.
    for (const auto r : {0.0f, 0.5f, 1.0f})
        EXPECT_NEAR (SynthLowPass36::poleCutoffForProductCutoff (25000.0, r, 44100.0, nullptr), 0.455 * 44100.0, 1.0e-6);

    FilterMathCache cache;
    EXPECT_EQ (SynthLowPass36::poleCutoffForProductCutoff (3000.0, 0.95f, rate, &cache),
               SynthLowPass36::poleCutoffForProductCutoff (3000.0, 0.95f, rate, nullptr));
    EXPECT_EQ (SynthLowPass36::poleCutoffForProductCutoff (-5.0, 0.0f, rate, nullptr),
               SynthLowPass36::poleCutoffForProductCutoff (8.0, 0.0f, rate, nullptr));
}

TEST (SynthLowPass36, FullResonanceSeedsAndRingsAtTheProductCutoff)
{
    constexpr double rate = 48000.0;
    SynthLowPass36 filter;
    filter.prepare (rate);
    filter.update (0, 1000.0f, 1.0f);
    auto& ladder = filter.getLadder();
    // Six poles at 30° each lose a factor of (4/3)³ = 2.370 in the loop; 2.489 is again 5 % more
    // than that.
    EXPECT_NEAR (Access::feedback (ladder, 0), 2.489f, 1.0e-3f);
    EXPECT_TRUE (Access::primed (ladder, 0));

    std::vector<float> out (48000);
    for (auto& v : out)
        v = filter.processStereo (0.0f, 0.0f).left;
    EXPECT_NEAR (dominantFrequency (tail (out, 24000), rate, 800.0, 1200.0), 1000.0, 10.0);
    EXPECT_GT (rms (out, 43200, 48000), 0.1);
    EXPECT_NEAR (rms (out, 43200, 48000) / rms (out, 4800, 9600), 1.0, 0.05);
}

TEST (SynthLowPass36, BelowThresholdNeverTakesNoise)
{
    SynthLowPass36 filter;
    filter.prepare (48000.0);
    filter.update (0, 1000.0f, 0.9f); // h = 0.972
    auto& ladder = filter.getLadder();
    EXPECT_LT (Access::feedback (ladder, 0), VariablePoleTptLadder<6>::criticalFeedback);
    // The generator's state is kept because a single noise draw would change it, even one too
    // small to show in the output.
    const auto seed = Access::noise (ladder, 0);

    std::vector<float> out (4800);
    for (auto& v : out)
        v = filter.processStereo (0.0f, 0.0f).left;
    EXPECT_EQ (peak (out, 0, out.size()), 0.0f);
    EXPECT_EQ (Access::noise (ladder, 0), seed);
    EXPECT_FALSE (Access::primed (ladder, 0));
}

namespace
{
/** A ladder pair, one stepped in stereo and one channel by channel, under
    random settings per channel (feedback up to the maximum, so the dither
    and the self-oscillation seed run) and hostile input. */
template <int N>
void expectStereoStepEqualsChannelSteps (double rate)
{
    VariablePoleTptLadder<N> stereo, single;
    for (auto* l : {&stereo, &single})
    {
        l->setSampleRate (rate);
        l->reset();
    }

    // Kept to prove at the end that noise was drawn; otherwise equal outputs could hide a run in
    // which the dither path was not tested.
    const std::array<std::uint32_t, 2> seeds{Access::noise (stereo, 0), Access::noise (stereo, 1)};
    SeededUniform next (0x2545F491u);

    for (int n = 0; n < 4000; ++n)
    {
        if (n % 400 == 0)
        {
            for (int c = 0; c < 2; ++c)
            {
                // Both ladders need the same values, and C++ leaves the evaluation order of
                // function arguments open, so the draws go into locals first.
                const auto cutoff = StereoStepCase::cutoff (next, n, c);
                const auto feedback = next (0.0f, VariablePoleTptLadder<N>::maximumFeedback);
                const auto saturation = next (0.0f, 0.5f);
                stereo.update (c, cutoff, feedback, saturation);
                single.update (c, cutoff, feedback, saturation);
            }
        }
        const auto [left, right] = StereoStepCase::input (next, n);

        const auto y = stereo.processStereo (left, right);
        // Compares bits because == would reject equal NaNs and accept -0 for +0.
        ASSERT_TRUE (sameBits (y.left, single.processSample (0, left))) << N << " poles, " << rate << " Hz, @" << n;
        ASSERT_TRUE (sameBits (y.right, single.processSample (1, right))) << N << " poles, " << rate << " Hz, @" << n;
    }
    EXPECT_EQ (Access::stages (stereo), Access::stages (single));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (Access::noise (stereo, c), Access::noise (single, c));
    // One channel is enough, as the random feedback need not take both into the range that draws
    // noise.
    EXPECT_TRUE (Access::noise (stereo, 0) != seeds[0] || Access::noise (stereo, 1) != seeds[1]) << "the dither never ran";
}
} // namespace

TEST (VariablePoleTptLadder, StereoStepEqualsTwoChannelSteps)
{
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        expectStereoStepEqualsChannelSteps<3> (rate);
        expectStereoStepEqualsChannelSteps<6> (rate);
    }
}
