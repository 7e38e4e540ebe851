/*
 * Drives a feedback comb filter and compares its output, its tuning and its internal delay lines
 * with expected values. A comb is prepared with a sample rate, given a cutoff and resonance per
 * channel, and then stepped one sample at a time; before preparation it returns zeros. Resonance
 * becomes a loop feedback, and once that passes 1 a primer starts a tone that sustains without
 * input. The later tests run two combs in lockstep and demand identical bits, which shows that
 * copies, leftover memory and the stereo step make no difference to the sound.
 */
#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"
#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace marlume::synth;
using namespace marlume::test::filter;
using Access = FilterCoreTestAccess;

namespace
{
// NaN fails ordinary ordered comparisons, so it tests whether a clamp treats it as a case of its
// own.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The impulse goes in on the first sample only. With the default of 0 the comb is fed silence, so
// what comes out is its own ringing. State carries over between calls, so a second call continues
// the same sound.
std::vector<float> run (SynthCombFilter& comb, std::size_t count, int channel = 0, float impulse = 0.0f)
{
    std::vector<float> out (count);
    for (std::size_t n = 0; n < count; ++n)
        out[n] = comb.processSample (channel, n == 0 ? impulse : 0.0f);
    return out;
}
} // namespace

TEST (SynthCombFilter, BufferAndLoopDelayAt48kHz)
{
    SynthCombFilter comb;
    comb.prepare (48000.0);
    EXPECT_EQ (Access::capacity (comb), 6542u);
    // The storage holds one line of full capacity for each of the two channels.
    EXPECT_EQ (Access::storageSize (comb), 2u * 6542u);

    comb.setChannelParameters (0, 440.0f, 0.0f);
    // The plain period is 48000 / 440 = 109.09 samples, and the loop is about 0.2 samples longer
    // to make up for the DC blocker's phase lead. At 10 kHz the correction is lost in the
    // tolerance: 48000 / 10000 = 4.80.
    EXPECT_NEAR (Access::line (comb, 0).delaySamples, 109.29, 0.01);
    EXPECT_GT (Access::line (comb, 0).delaySamples, 48000.0 / 440.0);
    comb.setChannelParameters (1, 10000.0f, 0.0f);
    EXPECT_NEAR (Access::line (comb, 1).delaySamples, 4.80, 0.01);
}

TEST (SynthCombFilter, CutoffAndResonanceClamps)
{
    SynthCombFilter comb;
    comb.prepare (44100.0);
    comb.setChannelParameters (0, 20000.0f, 0.5f);
    EXPECT_EQ (Access::cutoff (comb, 0), 10000.0f);
    comb.setChannelParameters (0, 2.0f, 0.5f);
    EXPECT_EQ (Access::cutoff (comb, 0), 8.0f);
    // The lowest cutoff needs the longest delay. That it equals the line's maximum means the lower
    // clamp also keeps the read position inside the buffer.
    const auto eightHz = Access::line (comb, 0).delaySamples;
    EXPECT_NEAR (eightHz, Access::line (comb, 0).maximumDelaySamples, 1.0e-9);
    // A NaN cutoff falls back to 440 Hz and a NaN resonance to no feedback, rather than to either
    // end of the ranges.
    comb.setChannelParameters (0, notANumber, notANumber);
    EXPECT_EQ (Access::cutoff (comb, 0), 440.0f);
    EXPECT_EQ (Access::feedback (comb, 0), 0.0f);
    comb.setChannelParameters (0, 440.0f, 0.9f);
    // Feedback is not the resonance itself: 0.9 gives 0.9396, still decaying, while 1.0 gives
    // 1.055, which makes the loop gain energy on each pass.
    EXPECT_NEAR (Access::feedback (comb, 0), 0.9396f, 1.0e-6f);
    comb.setChannelParameters (0, 440.0f, 1.0f);
    EXPECT_NEAR (Access::feedback (comb, 0), 1.055f, 1.0e-4f);
}

TEST (SynthCombFilter, UnpreparedCombIsSilent)
{
    SynthCombFilter comb;
    EXPECT_FALSE (comb.isPrepared());
    EXPECT_EQ (comb.processSample (0, 1.0f), 0.0f);
    EXPECT_EQ (comb.processSample (1, 1.0f), 0.0f);
}

TEST (SynthCombFilter, BelowFullResonanceTheRingingDecays)
{
    SynthCombFilter comb;
    comb.prepare (48000.0);
    comb.setChannelParameters (0, 440.0f, 0.9f);
    // With feedback at 0.9396 the primer stays off, so the ringing measured below comes from the
    // impulse alone.
    EXPECT_EQ (Access::primerCountdown (comb, 0), 0);

    const auto out = run (comb, 48000, 0, 1.0f);
    const auto first = rms (out, 0, 4800);
    EXPECT_GT (first, 0.01);
    // The run lasts one second. Its last tenth must be more than 60 dB below its first tenth.
    EXPECT_LT (rms (out, 43200, 48000), first * 1.0e-3);
}

// The comb must ring at its cutoff at every rate it runs at: the loop delay is
// computed with the rate the comb is prepared with, and the DC blocker's phase
// lead is taken out of it.
class SynthCombTuning : public ::testing::TestWithParam<double>
{
};

TEST_P (SynthCombTuning, ResonantTeethSitOnTheCutoff)
{
    const auto rate = GetParam();
    for (const auto cutoff : {110.0f, 440.0f, 2000.0f})
    {
        SynthCombFilter comb;
        comb.prepare (rate);
        comb.setChannelParameters (0, cutoff, 0.9f);
        // One second of response, whatever the rate, gives the peak search the same frequency
        // resolution in each case.
        const auto h = run (comb, (std::size_t)rate, 0, 1.0f);
        // The search spans 1 % either side, about 17 cents, so the 1.5 cent limit is well inside
        // the window and a mistuned tooth shows up as an error.
        EXPECT_NEAR (cents (responsePeak (h, rate, cutoff * 0.99, cutoff * 1.01), cutoff), 0.0, 1.5) << cutoff << " Hz at " << rate;
    }
}

TEST_P (SynthCombTuning, FullResonanceSustainsATonePitchedAtTheCutoff)
{
    const auto rate = GetParam();
    constexpr float cutoff = 1000.0f;
    SynthCombFilter comb;
    comb.prepare (rate);
    // Starting below a feedback of 1 makes the next call a real crossing, which is what arms the
    // primer.
    comb.setChannelParameters (1, cutoff, 0.5f);
    comb.setChannelParameters (1, cutoff, 1.0f); // crosses feedback 1: primer armed once
    // The primer lasts one trip round the loop, rounded up to whole samples and at least 8. At
    // 1000 Hz even the lowest rate here needs about 22, so the loop length decides.
    EXPECT_EQ (Access::primerCountdown (comb, 1), (std::int32_t)std::max (8.0, std::ceil (Access::line (comb, 1).delaySamples)));

    const auto count = (std::size_t) (2.0 * rate);
    const auto out = run (comb, count, 1);
    // The first second is left out so that the primer and the build-up do not blur the pitch
    // measurement.
    const auto window = tail (out, (std::size_t)rate);
    EXPECT_NEAR (cents (dominantFrequency (window, rate, cutoff * 0.95, cutoff * 1.05), cutoff), 0.0, 2.0);

    const auto late = rms (out, count - count / 8, count);
    EXPECT_GT (late, 0.2);
    // Two windows of an eighth of the run each are compared, one starting at the midpoint and one
    // at the end. At 48 kHz these are samples 48000 to 60000 and 84000 to 96000, and a ratio near
    // 1 means the level has settled.
    EXPECT_NEAR (late / rms (out, count / 2, count / 2 + count / 8), 1.0, 0.05);
    EXPECT_LE (peak (out, 0, count), 3.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, SynthCombTuning, ::testing::Values (22050.0, 44100.0, 48000.0, 96000.0, 384000.0));

TEST (SynthCombFilter, PrimerIsArmedOnlyWhenTheFeedbackCrossesOne)
{
    SynthCombFilter comb;
    comb.prepare (48000.0);
    comb.setChannelParameters (0, 440.0f, 1.0f);
    const auto armed = Access::primerCountdown (comb, 0);
    EXPECT_GT (armed, 100);

    run (comb, 50);
    comb.setChannelParameters (0, 441.0f, 1.0f); // still above 1: countdown kept
    // The countdown drops by one for each processed sample. Arming it again on a mere cutoff
    // change would have put it back near 110.
    EXPECT_EQ (Access::primerCountdown (comb, 0), armed - 50);
    comb.setChannelParameters (0, 441.0f, 0.5f); // at or below 1: stopped
    EXPECT_EQ (Access::primerCountdown (comb, 0), 0);

    comb.reset(); // reset arms only channels above 1
    EXPECT_EQ (Access::primerCountdown (comb, 0), 0);
}

TEST (SynthCombFilter, NaNInputActsAsZeroAndTheHistoryStaysBounded)
{
    SynthCombFilter a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    a.setChannelParameters (0, 300.0f, 1.0f);
    b.setChannelParameters (0, 300.0f, 1.0f);
    // Both combs are above a feedback of 1 and sound by themselves, so the comparison covers a
    // live tone and not just zeros.
    for (int n = 0; n < 2000; ++n)
        ASSERT_TRUE (sameBits (a.processSample (0, notANumber), b.processSample (0, 0.0f)));

    for (int n = 0; n < 2000; ++n)
        a.processSample (0, n % 2 ? 1.0e9f : -std::numeric_limits<float>::infinity());
    for (const auto v : Access::history (a))
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 4.0f);
    // A count of zero shows that the huge and infinite inputs were bounded before they reached the
    // history, not cleaned out of it afterwards.
    EXPECT_EQ (a.getRecoveryCount(), 0u);
}

TEST (SynthCombFilter, NonFiniteHistoryRecoversTheChannelOnly)
{
    SynthCombFilter comb;
    comb.prepare (48000.0);
    comb.setChannelParameters (0, 440.0f, 1.0f);
    comb.setChannelParameters (1, 440.0f, 1.0f);
    run (comb, 2000, 0);
    run (comb, 2000, 1);

    auto& left = Access::line (comb, 0);
    // The loop is about 109.29 samples long, so a slot 110 behind the write position is one the
    // next step reads. Adding the size before subtracting keeps the unsigned index from wrapping
    // below zero.
    const auto position = (left.writePosition + left.size - 110) % left.size;
    left.data[position] = notANumber;

    // The step that meets the NaN gives up its output and returns 0. It also rewinds the channel's
    // write position, so the old history counts as unwritten.
    EXPECT_EQ (comb.processSample (0, 0.0f), 0.0f);
    EXPECT_EQ (comb.getRecoveryCount(), 1u);
    EXPECT_EQ (left.writePosition, 0u);
    EXPECT_GT (Access::primerCountdown (comb, 0), 0); // re-armed
    // Recovery is per channel: clearing both would silence this one for a sample.
    EXPECT_NE (comb.processSample (1, 0.0f), 0.0f);   // the right channel rings on

    // The cleared channel starts its tone again from the primer.
    const auto out = run (comb, 24000, 0);
    EXPECT_GT (rms (out, 12000, 24000), 0.2);
}

TEST (SynthCombFilter, CopiesOwnTheirMemory)
{
    SynthCombFilter original;
    original.prepare (48000.0);
    original.setChannelParameters (0, 440.0f, 1.0f);
    run (original, 1000);

    SynthCombFilter copy (original);
    // If the copy pointed at the original's buffer, the interleaved steps below would write over
    // each other's history.
    EXPECT_NE (Access::line (copy, 0).data, Access::line (original, 0).data);
    for (int n = 0; n < 3000; ++n)
        ASSERT_TRUE (sameBits (copy.processSample (0, 0.0f), original.processSample (0, 0.0f)));
}

// The storage is not cleared when prepared or reset: whatever an earlier
// sound (or the allocator) left in it must never reach the output.
TEST (SynthCombFilter, LeftoverStorageNeverSounds)
{
    enum class Leftover { resetAfterPlaying, preparedAgainAfterPlaying, poisonedStorage };

    for (const auto leftover : {Leftover::resetAfterPlaying, Leftover::preparedAgainAfterPlaying, Leftover::poisonedStorage})
    {
        SynthCombFilter fresh, used;
        fresh.prepare (48000.0);
        used.prepare (48000.0);

        if (leftover == Leftover::poisonedStorage)
        {
            // The poison goes in after preparation, when the line pointers and sizes are valid. It
            // fills the whole line, so a read of any slot not yet written would show.
            for (int c = 0; c < 2; ++c)
                std::fill_n (Access::line (used, c).data, Access::line (used, c).size, notANumber);
        }
        else
        {
            // A 30 Hz loop is about 1600 samples long. Playing 20000 samples goes round the line
            // of at most 6542 slots at least three times, leaving loud, nonzero values throughout.
            used.setChannelParameters (0, 30.0f, 0.9f);
            used.setChannelParameters (1, 30.0f, 0.9f);
            for (int n = 0; n < 20000; ++n)
                for (int c = 0; c < 2; ++c)
                    used.processSample (c, n % 7 == 0 ? 1.0f : -0.3f);

            if (leftover == Leftover::resetAfterPlaying)
                used.reset();
            else
                used.prepare (48000.0);
        }

        for (auto* comb : {&fresh, &used})
            for (int c = 0; c < 2; ++c)
                comb->setChannelParameters (c, 8.0f, 0.95f); // the longest loop reads the whole line

        // An 8 Hz loop is about 6000 samples, so 20000 samples cover three full trips and reads
        // move from unwritten slots to written ones.
        for (int n = 0; n < 20000; ++n)
            for (int c = 0; c < 2; ++c)
            {
                const auto input = n == 0 ? 1.0f : 0.0f;
                ASSERT_TRUE (sameBits (used.processSample (c, input), fresh.processSample (c, input)))
                    << "case " << static_cast<int> (leftover) << " sample " << n << " channel " << c;
            }

        // Matching output alone could hide a NaN that was read and then recovered from; a zero
        // count rules that out.
        EXPECT_EQ (used.getRecoveryCount(), 0u);
    }
}

TEST (SynthCombFilter, SaturatorTanhStaysWithinItsBound)
{
    using namespace marlume::synth;
    // A dense sweep over the bend and the clamp, and the switch points.
    std::vector<float> points;
    // Two million steps of 6.0e-6 either side reach ±12, well past the clamp near ±7.905.
    for (int i = -2000000; i <= 2000000; ++i)
        points.push_back (static_cast<float> (i) * 6.0e-6f);
    for (const auto x : {0.0f, -0.0f, 3.99e-4f, 4.0e-4f, -4.0e-4f, 7.9053111f, -7.9053111f, 9.0f, -40.0f, 1.0e30f})
        points.push_back (x);

    double worst = 0.0;
    for (std::size_t i = 0; i + 4 <= points.size(); i += 4)
    {
        const std::array<float, 4> x{points[i], points[i + 1], points[i + 2], points[i + 3]};
        // The lane version and the scalar version must agree to the bit, so the accuracy measured
        // against the double-precision tanh holds for both.
        const auto lanes = filterlanes::store (filterlanes::saturatorTanh (filterlanes::load (x)));
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto y = filtercore::saturatorTanh (x[k]);
            ASSERT_TRUE (sameBits (lanes[k], y)) << x[k];
            worst = std::max (worst, std::abs (y - std::tanh (static_cast<double> (x[k]))));
        }
    }
    EXPECT_LE (worst, 4.1e-7);
    // An ordinary equality would accept +0.0 here, so the bits are compared to show that the sign
    // of zero survives.
    EXPECT_TRUE (sameBits (filtercore::saturatorTanh (-0.0f), -0.0f));
}

TEST (SynthCombFilter, StereoStepEqualsTwoChannelSteps)
{
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        SynthCombFilter stereo, single;
        stereo.prepare (rate);
        single.prepare (rate);
        // The fixed seed makes the script repeatable. Each draw is kept in a local and given to
        // both combs, because drawing once per comb would feed them different values.
        SeededUniform next (0x9E3779B9u);

        for (int n = 0; n < 6000; ++n)
        {
            if (n % 500 == 0)
            {
                // Settings per channel: both below and above a feedback of 1
                // (the primer), the cutoff at its clamp ends, NaN.
                for (int c = 0; c < 2; ++c)
                {
                    // Samples 0, 2000 and 4000 push the left cutoff over its upper limit and make
                    // the right one NaN; the other changes draw ordinary values.
                    const auto cutoff = n % 2000 == 0 ? (c == 0 ? 1.0e6f : notANumber) : next (8.0f, 3000.0f);
                    // This range straddles the crossing: 0.9 gives a feedback of 0.9396 and 1.0
                    // gives 1.055.
                    const auto resonance = next (0.8f, 1.0f);
                    stereo.setChannelParameters (c, cutoff, resonance);
                    single.setChannelParameters (c, cutoff, resonance);
                }
            }
            if (n == 3000)
            {
                // A spoilt history sample: the left channel recovers alone.
                for (auto* comb : {&stereo, &single})
                {
                    auto& line = Access::line (*comb, 0);
                    // Dropping the fraction of the delay lands on a slot next to the read
                    // position, for instance 109 back for a delay of 109.29.
                    const auto back = static_cast<std::uint64_t> (line.delaySamples);
                    line.data[(line.writePosition + line.size - back) % line.size] = std::numeric_limits<float>::infinity();
                }
            }

            // The left input stops at sample 2000 and the right at 1000, so the remaining samples
            // compare the combs' own ringing.
            auto left = n < 2000 ? next (-1.0f, 1.0f) : 0.0f;
            auto right = n < 1000 ? next (-4.0f, 4.0f) : 0.0f;
            if (n == 700)
                left = notANumber;
            if (n == 900)
                right = -std::numeric_limits<float>::infinity();

            const auto y = stereo.processStereo (left, right);
            ASSERT_TRUE (sameBits (y.left, single.processSample (0, left))) << rate << " @" << n;
            ASSERT_TRUE (sameBits (y.right, single.processSample (1, right))) << rate << " @" << n;
        }
        EXPECT_EQ (stereo.getRecoveryCount(), single.getRecoveryCount());
        // Equal counts would also hold if neither comb had recovered, so at least one recovery is
        // required.
        EXPECT_GE (stereo.getRecoveryCount(), 1u) << rate;
    }

    // Both stereo outputs are zero before preparation, as with the single-channel step.
    SynthCombFilter unprepared;
    const auto silent = unprepared.processStereo (1.0f, 1.0f);
    EXPECT_EQ (silent.left, 0.0f);
    EXPECT_EQ (silent.right, 0.0f);
}
