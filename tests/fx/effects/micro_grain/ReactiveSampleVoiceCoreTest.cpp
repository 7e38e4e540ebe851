/*
 * Runs single voices over small made-up sources and checks them sample by sample: the envelope's
 * lengths and shape, the loop's crossfade and repeat gain, the point where a voice must stop
 * because its source is gone, and the cleaning of event values. A test prepares a core for a
 * sample rate, starts it from an event, then hands prepareCoreRender a read context that has begun
 * the current sample. The frame that comes back has neither envelope nor gains applied, so source
 * positions can be read from it. Two tests run a copied core beside the first and compare two ways
 * of taking the same step.
 */
#include "SampleVoiceTestFixture.h"

#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/MultiTapVoice.h"
#include "fx/effects/micro_grain/ReactiveSampleVoiceCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace marlume::fx
{
namespace
{
using test::voiceEvent;

// When both floors do not fit they shrink in their own ratio of 96 to 192. For a duration of 10
// the attack is 10 * 96 / 288 = 3.33, so 3, and the release has the other 7; for 4 it is 1.33, so
// 1, and 3. Attack and release then fill the duration exactly, with no sustain between them.
TEST (ReactiveSampleVoiceCore, EnvelopeLengthsFollowTheDurationAndTheMinimumTimes)
{
    test::VoiceHistory h (48000, test::sine (440.0, 48000.0));
    struct Case
    {
        std::uint32_t duration;
        float attackFraction, releaseFraction;
        std::uint32_t attack, release;
    };
    // 2 ms and 4 ms floors at 48 kHz, scaled down when they do not fit.
    for (const auto& c : {Case{10, 0.01f, 0.12f, 3, 7}, Case{10000, 0.0f, 0.0f, 96, 192}, Case{10000, 0.5f, 0.25f, 5000, 2500}, Case{4, 0.0f, 0.0f, 1, 3}})
    {
        ReactiveSampleVoiceCore core;
        core.prepare (48000.0);
        auto e = voiceEvent (MicroGrainFamily::granularCloud, 100, 20000, c.duration);
        e.attackFraction = c.attackFraction;
        e.releaseFraction = c.releaseFraction;
        ASSERT_TRUE (core.start (e, SampleVoiceSourceKind::History));
        EXPECT_EQ (core.attackSamples, c.attack) << c.duration;
        EXPECT_EQ (core.releaseSamples, c.release) << c.duration;
    }
}

// Both slopes divide by their length minus one, so each reaches its end value on its own last
// sample: an attack of 100 is at 1 on sample 99, and a release of 200 is at 0 on sample 999.
TEST (ReactiveSampleVoiceCore, EnvelopeRisesAsQuarterSineAndFallsToZeroOnTheLastSample)
{
    // A constant source is enough here, as the envelope is read from its own field and not from
    // the sound.
    test::VoiceHistory h (48000, [] (std::uint64_t)
                          { return 0.5f; });
    ReactiveSampleVoiceCore core;
    core.prepare (48000.0);
    auto e = voiceEvent (MicroGrainFamily::granularCloud, 0, 20000, 1000);
    e.attackFraction = 0.1f;  // 100
    e.releaseFraction = 0.2f; // 200
    ASSERT_TRUE (core.start (e, SampleVoiceSourceKind::History));

    std::vector<float> env;
    for (int i = 0; i < 1000; ++i)
    {
        const auto p = core.prepareCoreRender (h.next());
        ASSERT_TRUE (p.valid) << i;
        env.push_back (p.envelope);
        // The last sample is still valid and has to be mixed; active turns false on it to say that
        // no further sample follows.
        EXPECT_EQ (p.active, i < 999) << i;
    }
    for (int k = 0; k < 100; ++k)
        EXPECT_NEAR (env[static_cast<std::size_t> (k)], k == 99 ? 1.0 : std::sin (k * (std::numbers::pi / 2.0) / 99.0), 1e-6) << k;
    // The release begins at 1000 - 200 = 800, so 799 is the last sustained sample.
    EXPECT_FLOAT_EQ (env[799], 1.0f);
    EXPECT_FLOAT_EQ (env[800], 1.0f); // release starts from the held value
    // 100 samples into the release the angle is 100/199 of a quarter turn, which gives about
    // 0.704.
    EXPECT_NEAR (env[900], std::cos (100 * (std::numbers::pi / 2.0) / 199.0), 1e-6);
    EXPECT_EQ (env[999], 0.0f);
    EXPECT_FALSE (core.sounds());
}

// The inline sustain step against the full one: the same values, stages and
// counts from start to idle, for short, long, release-less and odd envelopes.
TEST (ReactiveSampleVoiceCore, TheInlineSustainStepFollowsTheFullEnvelope)
{
    test::VoiceHistory h (48000, test::sine (440.0, 48000.0));
    struct Case
    {
        std::uint32_t duration;
        float attackFraction, releaseFraction;
    };
    for (const auto& c : {Case{1, 0.0f, 0.0f}, Case{2, 0.5f, 0.5f}, Case{9, 0.0f, 0.0f}, Case{10, 0.01f, 0.12f}, Case{300, 0.0f, 0.0f}, Case{1000, 0.1f, 0.2f},
                          Case{5000, 0.0f, 1.0f}, Case{5000, 1.0f, 0.0f}, Case{20000, 0.3f, 0.3f}})
    {
        ReactiveSampleVoiceCore inlineSteps, fullSteps;
        inlineSteps.prepare (48000.0);
        auto e = voiceEvent (MicroGrainFamily::granularCloud, 100, 30000, c.duration);
        e.attackFraction = c.attackFraction;
        e.releaseFraction = c.releaseFraction;
        ASSERT_TRUE (inlineSteps.start (e, SampleVoiceSourceKind::History));
        // Copied after start, so both cores step from the same stage, count and value.
        fullSteps = inlineSteps;
        // Runs three steps past the last sample of the duration, so the idle stage is compared as
        // well as the way into it.
        for (std::uint32_t i = 0; i <= c.duration + 2; ++i)
        {
            // The values are compared exactly, not within a tolerance: the two steps may be mixed
            // freely in one voice only if they leave identical state behind.
            ASSERT_EQ (inlineSteps.stepEnvelope(), fullSteps.stepEnvelopeFully()) << c.duration << " at " << i;
            ASSERT_EQ (inlineSteps.envelopeStage, fullSteps.envelopeStage) << c.duration << " at " << i;
            ASSERT_EQ (inlineSteps.envelopeElapsed, fullSteps.envelopeElapsed) << c.duration << " at " << i;
            ASSERT_EQ (inlineSteps.envelopeValue, fullSteps.envelopeValue) << c.duration << " at " << i;
        }
        EXPECT_EQ (inlineSteps.envelopeStage, ReactiveSampleVoiceCore::idle) << c.duration;
    }
}

// The region is 1000 frames long and the crossfade 125, so the crossfade begins at 1000 - 125 =
// 875 and covers samples 875 to 999. The second reader starts at the region's first frame and is
// 124 frames in when the first one reads the region's last frame. It then becomes the primary
// reader, which is why the next pass goes on from frame 125 and not from 0.
TEST (ReactiveSampleVoiceCore, LoopCrossfadeEndsOnTheBoundaryThenTheRepeatGainRamps)
{
    // frame n holds n: the read frame tells where each reader stands
    test::VoiceHistory h (4000, [] (std::uint64_t n)
                          { return static_cast<float> (n % 1000) / 1000.0f; });
    ReactiveSampleVoiceCore core;
    core.prepare (48000.0);
    auto e = voiceEvent (MicroGrainFamily::microLoop, 1000, 2000, 10000);
    e.repeatGainFactor = 0.5f;
    ASSERT_TRUE (core.start (e, SampleVoiceSourceKind::History));
    EXPECT_EQ (core.transform.loopCrossfadeSamples, 125u);

    int crossfadeStart = -1, crossfadeEnd = -1;
    std::vector<float> left;
    for (int i = 0; i < 1200; ++i)
    {
        const auto p = core.prepareCoreRender (h.next());
        ASSERT_TRUE (p.valid);
        left.push_back (p.frame[0]);
        // The counter is looked at after the render, so a change seen at i was made while sample i
        // was prepared.
        if (crossfadeStart < 0 && core.crossfadeSamples != 0)
        {
            crossfadeStart = i;
            EXPECT_EQ (core.crossfadeSamples, 125u);
        }
        // The counter falling back to zero marks the hand-over: the pass is counted and the repeat
        // gain gets its new target in that same sample.
        if (crossfadeStart >= 0 && crossfadeEnd < 0 && core.crossfadeSamples == 0)
        {
            crossfadeEnd = i;
            EXPECT_EQ (core.transform.repeatCount, 1u);
            EXPECT_EQ (core.transform.repeatGainRampSamples, 124u); // one ramp step taken this sample
            EXPECT_FLOAT_EQ (core.transform.repeatGainTarget, 0.5f);
        }
    }
    EXPECT_EQ (crossfadeStart, 875);
    EXPECT_EQ (crossfadeEnd, 999);          // the 125th crossfade sample reads the last frame of the region
    EXPECT_FLOAT_EQ (left[875], 0.875f);    // first crossfade sample: pure primary
    EXPECT_NEAR (left[999], 0.124f, 1e-6);  // last: pure secondary, 124 frames into the next pass
    EXPECT_NEAR (left[1000], 0.125f, 1e-6); // the promoted reader continues seamlessly
    // By sample 1199 the 125-step ramp has landed. The next crossfade is not due before sample
    // 1750, so this is the gain after exactly one repeat, 1.0 * 0.5.
    EXPECT_FLOAT_EQ (core.transform.repeatGain, 0.5f);
    EXPECT_NEAR (core.transform.channelGains[0], 0.5f, 1e-6f);
}

TEST (ReactiveSampleVoiceCore, ChannelGainRunsEqualTheGainStepsSampleBySample)
{
    // A run of channel gains adds the repeat gain's ramp steps without their
    // 0..1 limit while every sum stays inside it: the bits must be those of
    // the limited step taken sample by sample, also for ramps whose sums
    // leave 0..1 or turn non-finite, ramps that land within the run or go
    // on past it, and runs cut in pieces of every length.
    struct Case
    {
        const char* name;
        float start, step, target;
        std::uint32_t samples;
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Where the sums leave 0..1 the limit changes later values too. From 1.1 with a step of -0.02
    // the limited step gives 1.0 and then 0.98, while plain sums would give 1.08 and 1.06. From
    // 0.9 with a step of 0.01 the plain sum reaches 1 after ten of its 40 steps.
    const Case cases[]{
        {"falling, lands", 1.0f, -0.5f / 125.0f, 0.5f, 125},
        {"rising, lands", 0.2f, 0.7f / 333.0f, 0.9f, 333},
        {"sums pass 1", 0.9f, 0.01f, 0.95f, 40},
        {"sums pass 0", 0.05f, -0.01f, 0.0f, 30},
        {"subnormal steps", 0.5f, std::numeric_limits<float>::denorm_min() * 7.0f, 0.5f, 60},
        {"non-finite step", 0.5f, nan, 0.25f, 20},
        {"infinite step", 0.5f, std::numeric_limits<float>::infinity(), 0.25f, 20},
        {"sums come back into 0..1", 1.1f, -0.02f, 0.5f, 40},
        {"a lone step", 0.7f, -0.1f, 0.6f, 1},
    };
    for (const auto& c : cases)
        for (const std::size_t piece : {std::size_t { 1 }, std::size_t { 7 }, std::size_t { 64 }, std::size_t { 256 }})
        {
            ReactiveSampleVoiceCore runs;
            runs.prepare (48000.0);
            // The ramp is written straight into the transform without starting a voice, so it can
            // hold values that an event might not produce.
            auto& t = runs.transform;
            t.gain = 0.8f;
            t.panLeftGain = 0.6f;
            t.panRightGain = 0.8f;
            t.repeatGain = c.start;
            t.repeatGainStep = c.step;
            t.repeatGainTarget = c.target;
            t.repeatGainRampSamples = c.samples;
            // The copy is taken once the ramp is set, so both cores begin with the same gain,
            // step, target and count.
            auto steps = runs;

            // 256 is also the longest piece, so a run never writes past these arrays.
            float left[256], right[256];
            // The longest ramp has 333 steps, so 400 samples take every case past its landing. A
            // piece length that does not divide 400 runs slightly over, as 7 does with 406.
            for (std::size_t done = 0; done < 400; done += piece)
            {
                runs.stepChannelGainsRun (left, right, piece);
                for (std::size_t k = 0; k < piece; ++k)
                {
                    const auto g = steps.stepChannelGains();
                    // Comparing bytes lets equal NaNs match and tells 0.0 from -0.0, neither of
                    // which a float comparison does.
                    ASSERT_EQ (0, std::memcmp (&g[0], &left[k], sizeof (float))) << c.name << " " << piece << " " << done + k;
                    ASSERT_EQ (0, std::memcmp (&g[1], &right[k], sizeof (float))) << c.name << " " << piece << " " << done + k;
                }
                // The ramp's state must agree at the end of each piece, since the next run, or a
                // single step, continues from it.
                ASSERT_EQ (0, std::memcmp (&runs.transform.repeatGain, &steps.transform.repeatGain, sizeof (float))) << c.name << " " << piece;
                ASSERT_EQ (runs.transform.repeatGainRampSamples, steps.transform.repeatGainRampSamples) << c.name << " " << piece;
            }
        }
}

// Three frames leave no room for a crossfade, so the reader jumps from frame 12 straight back to
// 10. With frame n holding n / 10 the output repeats 1.0, 1.1, 1.2.
TEST (ReactiveSampleVoiceCore, TinyLoopRestartsWithoutCrossfadeAndReverseStartsAtTheEnd)
{
    test::VoiceHistory h (100, [] (std::uint64_t n)
                          { return 0.1f * static_cast<float> (n); });
    ReactiveSampleVoiceCore core;
    core.prepare (48000.0);
    ASSERT_TRUE (core.start (voiceEvent (MicroGrainFamily::microLoop, 10, 13, 1000), SampleVoiceSourceKind::History));
    std::vector<float> got;
    for (int i = 0; i < 7; ++i)
        got.push_back (core.prepareCoreRender (h.next()).frame[0]);
    const std::vector<float> expected{1.0f, 1.1f, 1.2f, 1.0f, 1.1f, 1.2f, 1.0f};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (got[i], expected[i], 1e-6) << i;
    EXPECT_EQ (core.crossfadeSamples, 0u);

    // The same core is started again without a reset between the voices, so start has to replace
    // the loop's state with that of the new event.
    auto e = voiceEvent (MicroGrainFamily::granularCloud, 10, 20, 5);
    e.reverse = true;
    ASSERT_TRUE (core.start (e, SampleVoiceSourceKind::History));
    // The region's end is exclusive: for frames 10 to 20 a reversed voice starts on 19.
    EXPECT_EQ (core.primary.getPosition().frame, 19u);
}

TEST (ReactiveSampleVoiceCore, OverwrittenRegionStartEndsTheVoiceNextSampleWithoutRelease)
{
    test::VoiceHistory h (0, [] (std::uint64_t)
                          { return 0.0f; });
    // Writing 100 frames more than the history holds leaves frame 100 as the oldest one readable,
    // and that is where the voice's region starts.
    const auto capacity = h.history.getCapacityFrames();
    test::writeHistory (h.history, capacity + 100, [] (std::uint64_t)
                        { return 0.25f; });
    ReactiveSampleVoiceCore core;
    core.prepare (48000.0);
    ASSERT_TRUE (core.start (voiceEvent (MicroGrainFamily::granularCloud, 100, 5000, 4000), SampleVoiceSourceKind::History));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (core.prepareCoreRender (h.next()).valid);

    test::writeHistory (h.history, 1, [] (std::uint64_t)
                        { return 0.25f; }); // frame 100 is gone
    // The voice has read frames 100 to 102 and would now read 103, which is still there. It ends
    // all the same, because the test covers the whole region and its start has been overwritten.
    const auto p = core.prepareCoreRender (h.next());
    EXPECT_FALSE (p.valid);
    EXPECT_FALSE (p.active);
    EXPECT_FALSE (core.sounds());
}

TEST (ReactiveSampleVoiceCore, HistoryVoiceSkipsTheSourceCheckWhileTheRegionMustStayReadable)
{
    test::VoiceHistory h (10000, [] (std::uint64_t)
                          { return 0.25f; });
    ReactiveSampleVoiceCore core;
    core.prepare (48000.0);
    ASSERT_TRUE (core.start (voiceEvent (MicroGrainFamily::granularCloud, 5000, 6000, 500), SampleVoiceSourceKind::History));
    core.prepareCoreRender (h.next());
    EXPECT_TRUE (core.validationCurrent);
    // Frame 5000 stays readable until the history's end passes 5000 plus the capacity. The end
    // stands at 10000 now, and the difference is the number of samples that can go by without
    // asking the source again.
    EXPECT_EQ (core.validUntilEnd, 5000 + h.history.getCapacityFrames());
    EXPECT_EQ (core.samplesWithoutValidation, core.validUntilEnd - 10000);
    const auto before = core.samplesWithoutValidation;
    core.prepareCoreRender (h.next());
    // The second sample takes one from the count and does not work it out afresh.
    EXPECT_EQ (core.samplesWithoutValidation, before - 1);
}

TEST (ReactiveSampleVoiceCore, VoiceOnTheHoldStopsAtOnceWhenTheBankIsReplaced)
{
    HoldSampleEngine hold;
    hold.prepare (48000.0);
    ASSERT_TRUE (hold.restoreSnapshot (test::makeSnapshot (48000.0, 4800, [] (std::uint64_t)
                                                           { return 0.5f; })));
    // A hold voice needs no history, so the context is filled by hand with a null history and the
    // hold engine.
    SampleVoiceReadBatchContext context;
    ReactiveSampleVoiceCore core;
    core.prepare (48000.0);
    ASSERT_TRUE (core.start (voiceEvent (MicroGrainFamily::granularCloud, 0, 4000, 4000), SampleVoiceSourceKind::Hold));
    for (int i = 0; i < 10; ++i)
    {
        context.beginSample ({nullptr, &hold});
        EXPECT_TRUE (core.prepareCoreRender (context).valid);
    }

    auto replacement = test::makeSnapshot (48000.0, 4800, [] (std::uint64_t)
                                           { return -0.5f; });
    // The new snapshot is as long as the old one and would also cover frames 0 to 4000. A range
    // check alone would let the voice play on into the other sound, so the voice must notice that
    // the held capture itself has changed.
    replacement.captureSerial = 8;
    ASSERT_TRUE (hold.restoreSnapshot (replacement));
    context.beginSample ({nullptr, &hold});
    EXPECT_FALSE (core.prepareCoreRender (context).valid);
    EXPECT_FALSE (core.sounds());
}

TEST (PerVoiceTransform, SanitisesTheEventAndRefusesEmptyRegions)
{
    PerVoiceTransform t;
    // An end equal to the start, or before it, is refused. The other bad values further down are
    // replaced and the event is accepted.
    auto e = voiceEvent (MicroGrainFamily::granularCloud, 10, 10, 100);
    EXPECT_FALSE (t.configure (e, SampleVoiceSourceKind::History));
    e.sourceEndFrame = 5;
    EXPECT_FALSE (t.configure (e, SampleVoiceSourceKind::History));

    e.sourceEndFrame = 1010;
    e.pan = -1.0f;
    ASSERT_TRUE (t.configure (e, SampleVoiceSourceKind::History));
    EXPECT_FLOAT_EQ (t.panLeftGain, 1.0f);
    EXPECT_NEAR (t.panRightGain, 0.0f, 1e-7f);

    // Non-finite values fall back to a default for their field and are not pushed to the nearest
    // limit: an infinite rate becomes 1, not the highest rate, and a NaN pan becomes the centre,
    // with 0.7071 on both sides.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    e.pan = nan;
    e.playbackRate = inf;
    e.gain = nan;
    e.attackFraction = nan;
    e.releaseFraction = -inf;
    e.repeatGainFactor = nan;
    e.durationSamples = 0;
    e.bitDepth = 0;
    ASSERT_TRUE (t.configure (e, SampleVoiceSourceKind::History));
    EXPECT_FLOAT_EQ (t.panLeftGain, 0.7071068f);
    EXPECT_FLOAT_EQ (t.panRightGain, 0.7071068f);
    EXPECT_EQ (t.playbackRate, 1.0);
    EXPECT_EQ (t.gain, 1.0f);
    EXPECT_EQ (t.attackFraction, 0.01f);
    EXPECT_EQ (t.releaseFraction, 0.1f);
    EXPECT_EQ (t.repeatGainFactor, 1.0f);
    // Zero counts are raised to the smallest usable value, one sample and two bits.
    EXPECT_EQ (t.durationSamples, 1u);
    EXPECT_EQ (t.bitDepth, 2);
    EXPECT_FALSE (t.loopEnabled); // granular, behaviour 0
    // For this family looping depends on the behaviour number: 0 plays once, 4 loops.
    e.behaviour = 4;
    ASSERT_TRUE (t.configure (e, SampleVoiceSourceKind::History));
    EXPECT_TRUE (t.loopEnabled);
}
} // namespace
} // namespace marlume::fx
