/*
 * Checks the sample voice pools: which slot a new voice takes, how the sound it displaces fades
 * out, when voices end, and that batched rendering gives the same bits as rendering sample by
 * sample. Events built by voiceEvent start the voices, and each render call then draws frames from
 * the fixture's VoiceHistory. A pool has to be prepared before it accepts a start. The last three
 * tests feed identical events to two pools, switch plain runs off in one before any start, and
 * compare output and per-slot state after every stretch. A new field that carries state between
 * samples belongs in those comparisons.
 */
#include "SampleVoiceTestFixture.h"

#include "fx/effects/micro_grain/FixedSampleVoicePool.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace marlume::fx
{
namespace
{
using test::voiceEvent;

// The hint names the preferred slot, not a guaranteed one. The default duration of 20000 samples
// outlasts the few hundred that the tests using it render, so a tap does not end in the middle of
// a check.
MicroGrainScheduledEvent tapEvent (std::uint8_t hint, std::uint32_t duration = 20000)
{
    auto e = voiceEvent (MicroGrainFamily::multiDelay, 1000, 40000, duration);
    e.voiceIndexHint = hint;
    return e;
}

/** A 16-slot pool with every slot sounding in sustain. */
std::unique_ptr<MultiTapVoicePool> fullPool (test::VoiceHistory& h)
{
    // The voices start together from events that differ only in the hint, so after 200 samples
    // they tie on stage, priority, envelope and age, and a test can break the tie where it needs
    // to. EXPECT is used below since ASSERT needs a function that returns void.
    auto pool = std::make_unique<MultiTapVoicePool>();
    pool->prepare (48000.0);
    for (std::uint8_t i = 0; i < 16; ++i)
        EXPECT_TRUE (pool->startVoiceFromSource (tapEvent (i), SampleVoiceSourceKind::History, 0));
    for (int n = 0; n < 200; ++n)
        pool->renderSample (h.sources());
    return pool;
}

// Each case starts from a full tie and changes just the slots it names. Cases that touch two slots
// set a stronger rule against a weaker one, which shows the order of the rules and not only that
// each exists.
TEST (FixedSampleVoicePool, StealChoosesReleasingThenPriorityThenEnvelopeThenAgeThenSlot)
{
    test::VoiceHistory h (48000, test::sine (300.0, 48000.0));
    struct Case
    {
        const char* name;
        std::function<void (MultiTapVoicePool&)> arrange;
        std::size_t victim;
    };
    const std::vector<Case> cases{
        {"full tie goes to slot 0", [] (MultiTapVoicePool&) {}, 0},
        {"releasing beats lower priority",
         [] (MultiTapVoicePool& p)
         {
             // Slot 2 has the lower priority but slot 11 is already releasing, and the release
             // stage is looked at first.
             p.getSlotForTesting (2).voice.transform.priority = 1;
             p.getSlotForTesting (11).voice.envelopeStage = ReactiveSampleVoiceCore::release;
         },
         11},
        {"lower priority", [] (MultiTapVoicePool& p)
         { p.getSlotForTesting (7).voice.transform.priority = 10; },
         7},
        {"lower envelope",
         [] (MultiTapVoicePool& p)
         {
             // Slot 3 is quieter and slot 9 is 50 samples older. The envelope ranks above age, so
             // slot 3 goes.
             p.getSlotForTesting (3).voice.envelopeValue = 0.5f;
             p.getSlotForTesting (9).voice.transform.renderedSamples += 50;
         },
         3},
        {"envelopes within 1e-6 fall to age",
         [] (MultiTapVoicePool& p)
         {
             // A difference of 5e-7 is still representable just below 1.0f, so a plain comparison
             // would pick slot 4. Within the 1e-6 tolerance the envelopes count as equal, and the
             // 50 samples of extra age decide for slot 9.
             p.getSlotForTesting (4).voice.envelopeValue = 1.0f - 5e-7f;
             p.getSlotForTesting (9).voice.transform.renderedSamples += 50;
         },
         9},
    };

    for (const auto& c : cases)
    {
        auto pool = fullPool (h);
        c.arrange (*pool);
        // Hint 5 is none of the expected victims, so a steal that followed the hint would fail in
        // every case.
        ASSERT_TRUE (pool->startVoiceFromSource (tapEvent (5), SampleVoiceSourceKind::History, 0)) << c.name;
        EXPECT_EQ (pool->getLastStartedSlot(), c.victim) << c.name;
        // The 0 passed as fade length selects the pool's default, which is 192 samples or 4 ms at
        // 48 kHz.
        EXPECT_EQ (pool->getSlot (c.victim).tailFadeSamples, 192u) << c.name;
    }
}

TEST (FixedSampleVoicePool, PreferredSlotThenLowestFreeAndRefusals)
{
    test::VoiceHistory h (48000, test::sine (300.0, 48000.0));
    MultiTapVoicePool pool;
    auto e = tapEvent (3);
    EXPECT_FALSE (pool.startVoiceFromSource (e, SampleVoiceSourceKind::History, 0)); // not prepared
    pool.prepare (48000.0);
    ASSERT_TRUE (pool.startVoiceFromSource (e, SampleVoiceSourceKind::History, 0));
    EXPECT_EQ (pool.getLastStartedSlot(), 3u);
    ASSERT_TRUE (pool.startVoiceFromSource (e, SampleVoiceSourceKind::History, 0));
    EXPECT_EQ (pool.getLastStartedSlot(), 0u);
    // The hint wraps to the 16 slots, so 19 means slot 3 again; with 0 and 3 taken, slot 1 is the
    // lowest free one.
    e.voiceIndexHint = 19; // 19 & 15
    ASSERT_TRUE (pool.startVoiceFromSource (e, SampleVoiceSourceKind::History, 0));
    EXPECT_EQ (pool.getLastStartedSlot(), 1u);
    EXPECT_EQ (pool.getActivePrimaryCount(), 3);
    EXPECT_EQ (pool.getActiveSlotCount(), 3u);
    // The active list runs in slot order 0, 1, 3, although the voices started in the order 3, 0,
    // 1.
    EXPECT_EQ (pool.getActiveSlot (0), 0);
    EXPECT_EQ (pool.getActiveSlot (2), 3);

    // Each refusal changes one property of an otherwise good event aimed at the free slot 8: a
    // family this pool does not play, an empty source region, and a duration of zero. The count of
    // 3 at the end also shows that none of them left a voice behind.
    auto bad = tapEvent (8);
    bad.family = MicroGrainFamily::glitch;
    EXPECT_FALSE (pool.startVoiceFromSource (bad, SampleVoiceSourceKind::History, 0));
    bad = tapEvent (8);
    bad.sourceEndFrame = bad.sourceStartFrame;
    EXPECT_FALSE (pool.startVoiceFromSource (bad, SampleVoiceSourceKind::History, 0));
    bad = tapEvent (8, 0);
    EXPECT_FALSE (pool.startVoiceFromSource (bad, SampleVoiceSourceKind::History, 0));
    bad = tapEvent (8);
    // The region lies at the top of the 64-bit range, where adding 3 to the start wraps round to
    // frame 0. Starting does not depend on whether the frames can be read, so it succeeds; the
    // first render then ends the voice, and the count is back at 3.
    bad.sourceStartFrame = std::numeric_limits<std::uint64_t>::max() - 2;
    bad.sourceEndFrame = std::numeric_limits<std::uint64_t>::max();
    EXPECT_TRUE (pool.startVoiceFromSource (bad, SampleVoiceSourceKind::History, 0)); // starts, then ends unreadable
    pool.renderSample (h.sources());
    EXPECT_EQ (pool.getActivePrimaryCount(), 3);
}

TEST (FixedSampleVoicePool, DefaultStealFadeFollowsTheRate)
{
    // The fade is 4 ms in whole samples, held between 64 and 1024: 44.1 kHz gives 176.4 and so
    // 176, 8 kHz gives 32 and is raised to 64, and 1 MHz gives 4000 and is lowered to 1024.
    for (const auto& [rate, fade] : {std::pair{48000.0, 192u}, {44100.0, 176u}, {8000.0, 64u}, {192000.0, 768u}, {1.0e6, 1024u}})
    {
        MicroLoopVoicePool pool;
        pool.prepare (rate);
        EXPECT_EQ (pool.getDefaultStealFadeSamples(), fade) << rate;
    }
}

TEST (FixedSampleVoicePool, TailFadeIsEqualPowerAndEndsOnTheNewVoice)
{
    // left channel of the history: 0.5 everywhere, so both voices give steady frames
    test::VoiceHistory h (48000, [] (std::uint64_t)
                          { return 0.5f; });
    auto pool = fullPool (h);
    const auto before = pool->getSlot (0).lastOutput;
    ASSERT_NEAR (before[0], 0.5f, 1e-5f);

    auto quiet = tapEvent (0);
    quiet.gain = 0.0f; // the new voice is silent: the output is the tail's cos
    // The fade angle is π/2 · k / (n - 1), so a fade of one sample would divide by zero. A request
    // for 1 is raised to 2, which leaves just the end points, cos 0 = 1 and cos π/2 = 0.
    ASSERT_TRUE (pool->startVoiceFromSource (quiet, SampleVoiceSourceKind::History, 1));
    // The reference stays on slot 0 while the pool renders and steals from it again, so each check
    // below reads the slot's current state.
    const auto& slot = pool->getSlot (0);
    EXPECT_EQ (slot.tailFadeSamples, 2u); // 1 becomes 2
    pool->renderSample (h.sources());
    EXPECT_NEAR (slot.lastOutput[0], 0.5f, 1e-5f); // θ = 0
    pool->renderSample (h.sources());
    EXPECT_NEAR (slot.lastOutput[0], 0.0f, 1e-6f); // θ = π/2 on the last sample
    EXPECT_EQ (slot.tailFadeSamples, 0u);
    EXPECT_FALSE (slot.tailVoice.sounds());

    // a longer fade follows cos θ
    ASSERT_TRUE (pool->startVoiceFromSource (tapEvent (0), SampleVoiceSourceKind::History, 0));
    for (int n = 0; n < 50; ++n) // mid-attack, mid-fade: the lowest envelope, a sounding last frame
        pool->renderSample (h.sources());
    ASSERT_GT (slot.lastOutput[0], 0.05f);
    // After 50 of 192 samples the old tail is still fading, and a slot has room for only one tail
    // voice. This second steal therefore drops that tail and freezes the last output frame, which
    // fades along the same cosine, so the output goes on from where it was without a jump.
    ASSERT_TRUE (pool->startVoiceFromSource (quiet, SampleVoiceSourceKind::History, 0)); // a fading slot: held frame
    EXPECT_EQ (pool->getLastStartedSlot(), 0u);
    EXPECT_EQ (slot.heldFadeSamples, 192u);
    EXPECT_EQ (slot.tailFadeSamples, 0u);
    // Copied before rendering, because the slot's heldFrame is zero once the fade has ended. Step
    // k = 0 gives this value in full and k = 191 gives zero.
    const auto held = slot.heldFrame[0];
    for (std::uint32_t k = 0; k < 192; ++k)
    {
        pool->renderSample (h.sources());
        EXPECT_NEAR (slot.lastOutput[0], held * std::cos ((std::numbers::pi / 2.0) * k / 191.0), 1e-5) << k;
    }
    EXPECT_EQ (slot.heldFadeSamples, 0u);
    EXPECT_EQ (slot.heldFrame[0], 0.0f);
}

// Grain i lasts 100 + i samples, so from the 100th render to the 163rd one grain ends at each
// step. The list of active slots thus shrinks again and again while it is in use; dropping an
// entry in the middle of the walk could skip the next voice.
TEST (FixedSampleVoicePool, VoicesEndAndLeaveTheListAfterTheWalk)
{
    test::VoiceHistory h (48000, test::sine (300.0, 48000.0));
    GrainVoicePool pool;
    pool.prepare (48000.0);
    for (std::uint8_t i = 0; i < 64; ++i)
    {
        auto e = voiceEvent (MicroGrainFamily::granularCloud, 1000 + 10u * i, 20000, 100u + i);
        e.voiceIndexHint = i;
        ASSERT_TRUE (pool.startVoiceFromSource (e, SampleVoiceSourceKind::History, 0));
    }
    EXPECT_EQ (pool.getActiveSlotCount(), 64u);
    for (int n = 0; n < 100; ++n)
        pool.renderSample (h.sources());
    EXPECT_EQ (pool.getActivePrimaryCount(), 63); // the 100-sample grain ended
    EXPECT_EQ (pool.getActiveSlot (0), 1);
    for (int n = 0; n < 64; ++n)
        pool.renderSample (h.sources());
    EXPECT_EQ (pool.getActivePrimaryCount(), 0);
    EXPECT_EQ (pool.getActiveSlotCount(), 0u);
    EXPECT_EQ (pool.renderSample (h.sources()), (std::array<float, 2>{0.0f, 0.0f}));
}

TEST (FixedSampleVoicePool, PoolOutputIsTheSumOfItsVoicesRenderedAlone)
{
    // The batch finish of every kind equals its single-voice finish: a pool
    // and the same voices rendered one by one give bit-identical sums. Some
    // voices wait out a start delay first, which the pool passes without
    // their prepare and finish steps: the sums stay the same through it.
    test::VoiceHistory h (48000, test::sine (700.0, 48000.0));
    // The lambda is generic over the pool type, so the four kinds run the same settings. An ASSERT
    // inside it returns from the lambda only, so the remaining kinds are still checked after a
    // failure.
    const auto check = [&] (auto& pool, MicroGrainFamily family)
    {
        pool.prepare (48000.0);
        for (std::uint8_t i = 0; i < 10; ++i)
        {
            auto e = voiceEvent (family, 2000 + 37u * i, 30000, 3000);
            e.voiceIndexHint = i;
            e.toneAmount = (i % 3 == 0) ? 0.6f : -0.4f;
            e.filterMode = i % 3;
            e.filterAmount = 0.7f;
            e.filterCutoffHz = 2000.0f;
            e.pan = -0.9f + 0.2f * i;
            // Delays of 0, 60, 120 and 180 samples all run out within the 500 rendered, so the
            // comparison covers waiting, the first sounding sample and steady playing.
            e.startDelaySamples = (i % 4) * 60u;
            ASSERT_TRUE (pool.startVoiceFromSource (e, SampleVoiceSourceKind::History, 0));
        }
        // Copied after the starts, so both sides begin from the same voice state. From then on the
        // copy's voices are advanced by hand and its own renderSample is not called.
        auto copy = std::make_unique<std::remove_reference_t<decltype (pool)>> (pool);
        SampleVoiceReadBatchContext context;
        for (int n = 0; n < 500; ++n)
        {
            const auto together = pool.renderSample (h.sources());
            // The context has to receive the sample's sources before a voice prepares its read;
            // the finish step then works on what that voice prepared.
            context.beginSample (h.sources());
            double l = 0.0, r = 0.0;
            for (std::size_t s = 0; s < 10; ++s)
            {
                auto& v = copy->getSlotForTesting (s).voice;
                const auto p = v.prepareCoreRender (context);
                const auto out = v.finishCoreRender (p, p.input()).output;
                // The sum runs in double and in slot order, with one rounding to float at the end.
                // Floating-point sums depend on order, and the check below allows no difference,
                // so the pool has to add in a way that gives the same result.
                l += out[0];
                r += out[1];
            }
            ASSERT_EQ (together[0], static_cast<float> (l)) << n;
            ASSERT_EQ (together[1], static_cast<float> (r)) << n;
            for (std::size_t s = 0; s < 10; ++s)
                ASSERT_EQ (pool.getSlot (s).voice.startDelayRemaining, copy->getSlotForTesting (s).voice.startDelayRemaining) << n;
        }
    };
    auto grains = std::make_unique<GrainVoicePool>();
    check (*grains, MicroGrainFamily::granularCloud);
    auto glitch = std::make_unique<GlitchBlockVoicePool>();
    check (*glitch, MicroGrainFamily::glitch);
    auto taps = std::make_unique<MultiTapVoicePool>();
    check (*taps, MicroGrainFamily::multiDelay);
    auto loops = std::make_unique<MicroLoopVoicePool>();
    check (*loops, MicroGrainFamily::microLoop);
}

TEST (FixedSampleVoicePool, StartsStealsAndRendersAllocateAndLockNothingAndStayFinite)
{
    // a history full of non-finite and huge values
    test::VoiceHistory h (48000, [] (std::uint64_t n)
                          { return n % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : (n % 11 == 0 ? std::numeric_limits<float>::infinity() : (n % 5 == 0 ? 1e30f : 0.3f)); });
    auto pool = std::make_unique<GrainVoicePool>();
    pool->prepare (48000.0);
    auto loops = std::make_unique<MicroLoopVoicePool>();
    loops->prepare (48000.0);

    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    for (int n = 0; n < 4000; ++n)
    {
        if (n % 20 == 0)
        {
            auto e = voiceEvent (MicroGrainFamily::granularCloud, 1000 + static_cast<std::uint64_t> (n), 40000, 600);
            e.voiceIndexHint = static_cast<std::uint8_t> (n);
            e.playbackRate = n % 40 == 0 ? std::numeric_limits<float>::quiet_NaN() : 3.3f;
            e.gain = n % 60 == 0 ? std::numeric_limits<float>::infinity() : 2.0f;
            e.filterMode = 1;
            e.filterAmount = 1.0f;
            e.filterResonance = 1.0f;
            e.filterCutoffHz = std::numeric_limits<float>::quiet_NaN();
            e.pan = std::numeric_limits<float>::quiet_NaN();
            pool->startVoiceFromSource (e, SampleVoiceSourceKind::History, 0);
            // A loop starts every 20 samples and lasts 3000, so the slots are soon full and the
            // later starts exercise the steal path as well.
            auto l = voiceEvent (MicroGrainFamily::microLoop, 2000, 2000 + 50u + static_cast<std::uint64_t> (n), 3000);
            l.toneAmount = -0.7f;
            loops->startVoiceFromSource (l, SampleVoiceSourceKind::History, 0);
        }
        for (auto v : pool->renderSample (h.sources()))
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 16.0f * 64.0f) << n; // each grain is limited to ±16
        for (auto v : loops->renderSample (h.sources()))
            ASSERT_TRUE (std::isfinite (v)) << n;
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    // At most 29 grains can still be sounding here, those started from sample 3420 on, and only 15
    // of them were given the rate 3.3. More than 20 therefore means that grains with a NaN rate
    // play on instead of being dropped.
    EXPECT_GT (pool->getActivePrimaryCount(), 20);
}
} // namespace
} // namespace marlume::fx

namespace marlume::fx
{
namespace
{
TEST (FixedSampleVoicePool, MicroLoopRunsEqualSampleBySampleRendering)
{
    // A micro-loop pool renders plain samples and plain samples of a loop
    // crossfade a run at a time; the same pool rendering them one by one must
    // give the same bits. The layers loop short regions at rates 1 and 2
    // (the exact frames and the filter stream), forward and reverse,
    // through both tones and none, with repeat-gain ramps after each loop,
    // attacks, releases, waits, non-finite, ±32 and denormal history frames,
    // in stretches of one sample too.
    test::VoiceHistory h (48000,
                          [] (std::uint64_t f)
                          {
                              if (f == 5100 || f == 9333)
                                  return std::numeric_limits<float>::quiet_NaN();
                              if (f == 7000)
                                  return std::numeric_limits<float>::infinity();
                              if (f == 8200 || f == 21000)
                                  return -std::numeric_limits<float>::infinity();
                              if (f % 997 == 3)
                                  return f % 2 == 0 ? 32.0f : -32.0f;
                              // The six frames step from one to six times the smallest denormal,
                              // so arithmetic that flushed denormals to zero in just one of the
                              // two rendering paths could show up as a difference.
                              if (f % 613 < 6)
                                  return std::numeric_limits<float>::denorm_min() * static_cast<float> (f % 613 + 1);
                              return 0.5f * std::sin (0.031f * static_cast<float> (f)) + 0.2f * std::sin (0.0071f * static_cast<float> (f));
                          });
    auto runs = std::make_unique<MicroLoopVoicePool>();
    auto single = std::make_unique<MicroLoopVoicePool>();
    runs->prepare (48000.0);
    single->prepare (48000.0);
    // Set before any voice starts, so the two pools differ in nothing but the way they render.
    single->setPlainRunsForTesting (false);

    const float tones[]{0.0f, 0.6f, -0.4f};
    for (std::uint8_t i = 0; i < 12; ++i)
    {
        const auto start = 2000u + 2900u * i;
        // Regions of 700 to 1150 frames under durations of 9000 to 14200 samples make each layer
        // repeat several times, so the crossfade and the gain ramp after each loop come round
        // often.
        auto e = voiceEvent (MicroGrainFamily::microLoop, start, start + 700u + 150u * (i % 4), 9000u + 1300u * (i % 5));
        e.voiceIndexHint = i;
        const float rates[]{1.0f, 2.0f, 0.5f, 0.5f};
        e.playbackRate = rates[i % 4];
        e.reverse = i % 3 == 2;
        e.toneAmount = tones[i % 3];
        e.repeatGainFactor = 0.7f;
        e.attackFraction = 0.05f;
        e.releaseFraction = 0.15f;
        e.pan = -0.8f + 0.15f * i;
        e.startDelaySamples = (i % 4) * 300u;
        for (auto* pool : {runs.get(), single.get()})
        {
            ASSERT_TRUE (pool->startVoiceFromSource (e, SampleVoiceSourceKind::History, 0));
            // The crossfade length of 90, 130 or 170 samples is written straight into the voice
            // just started. Both pools must get the same value, or they would no longer be
            // rendering the same layer.
            pool->lastStartedVoice()->transform.loopCrossfadeSamples = 90u + 40u * (i % 3);
            pool->lastStartedVoice()->crossfadeCountdown = 0;
        }
    }

    std::array<std::uint64_t, MicroLoopVoicePool::longestStretch> ends;
    // One written-frame count is passed for each sample of the stretch. They are all the same here
    // since the history gets no new frames during the test.
    ends.fill (h.history.getWrittenFrames());
    std::array<std::array<float, 2>, MicroLoopVoicePool::longestStretch> a, b;
    for (int block = 0; block < 140; ++block)
    {
        // Lengths go from 37 to 256 samples, and every ninth block is a single sample, where a run
        // cannot be longer than one.
        const auto count = block % 9 == 4 ? std::size_t { 1 } : static_cast<std::size_t> (37 + (block * 53) % 220);
        runs->renderStretch (h.sources(), ends.data(), count, a.data());
        single->renderStretch (h.sources(), ends.data(), count, b.data());
        // The bits are compared because == takes 0.0 and -0.0 as equal and NaN as unequal to
        // itself. Only the first count frames are looked at, as the arrays start out
        // uninitialised.
        ASSERT_EQ (0, std::memcmp (a.data(), b.data(), count * sizeof (a[0]))) << block;
        // Slot state is compared as well as output, so a drift that has not yet become audible is
        // reported at the block and slot where it first appears.
        for (std::size_t s = 0; s < 16; ++s)
        {
            const auto& x = runs->getSlot (s);
            const auto& y = single->getSlot (s);
            ASSERT_EQ (0, std::memcmp (x.lastOutput.data(), y.lastOutput.data(), sizeof (x.lastOutput))) << block << " " << s;
            ASSERT_EQ (0, std::memcmp (x.voice.toneState.data(), y.voice.toneState.data(), sizeof (x.voice.toneState))) << block << " " << s;
            ASSERT_EQ (x.voice.crossfadeInGain, y.voice.crossfadeInGain) << block << " " << s;
            ASSERT_EQ (x.voice.transform.renderedSamples, y.voice.transform.renderedSamples) << block << " " << s;
            ASSERT_EQ (x.voice.crossfadeCountdown, y.voice.crossfadeCountdown) << block << " " << s;
            ASSERT_EQ (0, std::memcmp (x.voice.lastInputFrame.data(), y.voice.lastInputFrame.data(), sizeof (x.voice.lastInputFrame))) << block << " " << s;
            ASSERT_EQ (0, std::memcmp (x.voice.transform.channelGains.data(), y.voice.transform.channelGains.data(), sizeof (x.voice.transform.channelGains)))
                << block << " " << s;
            ASSERT_EQ (0, std::memcmp (&x.voice.transform.repeatGain, &y.voice.transform.repeatGain, sizeof (float))) << block << " " << s;
            ASSERT_EQ (x.voice.transform.repeatGainRampSamples, y.voice.transform.repeatGainRampSamples) << block << " " << s;
        }
    }
    EXPECT_EQ (0, runs->getActivePrimaryCount()); // every layer played to its end
}
} // namespace
} // namespace marlume::fx

namespace marlume::fx
{
namespace
{
TEST (FixedSampleVoicePool, MicroLoopCrossfadesReachedApartInAStretchEqualSampleBySampleRendering)
{
    // Layers whose loop crossfades begin and end at different samples of a
    // stretch, beside layers that render whole stretches as one run: loud
    // and faint layers through both tones and none, filtered reads at
    // rates 2 and 4 beside exact and half-rate ones, steals whose fades
    // cut into the runs, and layers that end within a stretch must all
    // give the sample-by-sample bits.
    struct Case
    {
        const char* name;
        std::array<float, 4> rates;
    };
    const Case cases[]{{"filtered at 2 and 4", {2.0f, 4.0f, 2.0f, 4.0f}}, {"every kind of read", {4.0f, 1.0f, 2.0f, 0.5f}}};
    test::VoiceHistory h (48000,
                          [] (std::uint64_t f)
                          {
                              if (f == 6100)
                                  return std::numeric_limits<float>::quiet_NaN();
                              return 0.6f * std::sin (0.047f * static_cast<float> (f)) + 0.3f * std::sin (0.0113f * static_cast<float> (f));
                          });
    for (const auto& c : cases)
    {
        auto batched = std::make_unique<MicroLoopVoicePool>();
        auto single = std::make_unique<MicroLoopVoicePool>();
        batched->prepare (48000.0);
        single->prepare (48000.0);
        single->setPlainRunsForTesting (false);

        const auto start = [&] (std::uint8_t i, std::uint32_t duration)
        {
            // Position, region length, crossfade length and rate repeat with the different periods
            // 13, 5, 7 and 4, so the layers fall out of step and reach their crossfades at
            // different samples.
            const auto from = 1500u + 1700u * (i % 13);
            auto e = voiceEvent (MicroGrainFamily::microLoop, from, from + 260u + 90u * (i % 5), duration);
            e.voiceIndexHint = i;
            e.playbackRate = c.rates[i % 4];
            e.reverse = i % 5 == 3;
            e.toneAmount = i % 3 == 0 ? 0.0f : (i % 3 == 1 ? 0.5f : -0.3f);
            e.gain = i % 2 == 0 ? 3.7f : 0.0013f;
            e.repeatGainFactor = 0.9f;
            e.attackFraction = 0.02f;
            e.releaseFraction = 0.05f;
            e.pan = -0.9f + 0.11f * i;
            for (auto* pool : {batched.get(), single.get()})
            {
                ASSERT_TRUE (pool->startVoiceFromSource (e, SampleVoiceSourceKind::History, 0)) << c.name;
                pool->lastStartedVoice()->transform.loopCrossfadeSamples = 30u + 23u * (i % 7);
                pool->lastStartedVoice()->crossfadeCountdown = 0;
            }
        };
        for (std::uint8_t i = 0; i < 16; ++i)
            start (i, 7000u + 900u * (i % 6));

        std::array<std::uint64_t, MicroLoopVoicePool::longestStretch> ends;
        ends.fill (h.history.getWrittenFrames());
        std::array<std::array<float, 2>, MicroLoopVoicePool::longestStretch> a, b;
        for (int block = 0; block < 90; ++block)
        {
            // By block 20 at most 20 · 256 = 5120 samples have been rendered, less than the
            // shortest duration of 7000, so all 16 slots are still playing and these three starts
            // have to steal.
            if (block == 20 || block == 47)
                for (std::uint8_t i = 0; i < 3; ++i)
                    start (static_cast<std::uint8_t> (16 + 5 * i + block), 3000u); // every slot busy: steals
            const auto count = block % 7 == 2 ? std::size_t { 256 } : static_cast<std::size_t> (61 + (block * 37) % 190);
            batched->renderStretch (h.sources(), ends.data(), count, a.data());
            single->renderStretch (h.sources(), ends.data(), count, b.data());
            ASSERT_EQ (0, std::memcmp (a.data(), b.data(), count * sizeof (a[0]))) << c.name << " " << block;
            for (std::size_t s = 0; s < MicroLoopVoicePool::capacity; ++s)
            {
                const auto& x = batched->getSlot (s);
                const auto& y = single->getSlot (s);
                ASSERT_EQ (0, std::memcmp (x.lastOutput.data(), y.lastOutput.data(), sizeof (x.lastOutput))) << c.name << " " << block << " " << s;
                ASSERT_EQ (0, std::memcmp (x.voice.toneState.data(), y.voice.toneState.data(), sizeof (x.voice.toneState))) << c.name << " " << block << " " << s;
                ASSERT_EQ (x.voice.crossfadeIndex, y.voice.crossfadeIndex) << c.name << " " << block << " " << s;
                ASSERT_EQ (x.voice.transform.renderedSamples, y.voice.transform.renderedSamples) << c.name << " " << block << " " << s;
            }
        }
        EXPECT_EQ (0, batched->getActivePrimaryCount()) << c.name; // every layer played to its end
    }
}
} // namespace
} // namespace marlume::fx

namespace marlume::fx
{
namespace
{
TEST (FixedSampleVoicePool, GrainRunsEqualSampleBySampleRendering)
{
    // A grain pool renders plain samples (through the attack, the sustain
    // and the release) a run at a time; the same pool rendering them one by
    // one, as it did before runs, must give the same bits. Grains wait and
    // end inside stretches, read at rates 0.5, 1, 2, 4 (runs) and 1.37 (never
    // a run), forward and reverse, through every window shape, without a
    // filter and through the low-pass and the band-pass at several wet
    // shares, some looping with repeat-gain ramps; the history holds
    // non-finite, ±32 and denormal frames that drive the filter past its
    // limits; stretches of one sample up to the longest, at 22.05, 48 and
    // 384 kHz.
    for (const double rate : {48000.0, 22050.0, 384000.0})
    {
        test::VoiceHistory h (
            60000,
            [] (std::uint64_t f)
            {
                if (f == 5100 || f == 19333 || f == 31000)
                    return std::numeric_limits<float>::quiet_NaN();
                if (f == 7000 || f == 27001)
                    return std::numeric_limits<float>::infinity();
                if (f == 8200 || f == 21000)
                    return -std::numeric_limits<float>::infinity();
                if (f % 997 < 3)
                    return f % 2 == 0 ? 32.0f : -32.0f;
                if (f % 613 < 6)
                    return std::numeric_limits<float>::denorm_min() * static_cast<float> (f % 613 + 1);
                return 0.5f * std::sin (0.031f * static_cast<float> (f)) + 0.2f * std::sin (0.0071f * static_cast<float> (f));
            },
            rate);
        auto runs = std::make_unique<GrainVoicePool>();
        auto single = std::make_unique<GrainVoicePool>();
        runs->prepare (rate);
        single->prepare (rate);
        single->setPlainRunsForTesting (false);

        const float rates[]{1.0f, 2.0f, 0.5f, 4.0f, 1.37f};
        const float amounts[]{0.0f, 0.35f, 1.0f};
        for (std::uint8_t i = 0; i < 40; ++i)
        {
            const auto start = 1000u + 1300u * i;
            const auto duration = 250u + 97u * (i % 23);
            // The region holds four frames per output sample plus 200, enough for a grain at rate
            // 4 to read to its end. The last grain, i = 39, starts at frame 51700 with a duration
            // of 1802 samples and ends at 59108, inside the 60000 frames of the history.
            auto e = voiceEvent (MicroGrainFamily::granularCloud, start, start + 4u * duration + 200u, duration);
            e.voiceIndexHint = i;
            e.playbackRate = rates[i % 5];
            e.reverse = i % 3 == 2;
            e.grainWindowShape = static_cast<std::uint8_t> (i % 4);
            // The window shape changes with each grain and the filter mode with every fourth, so
            // the first 12 grains already cover every pairing of the four shapes and three modes.
            e.filterMode = static_cast<std::uint8_t> ((i / 4) % 3);
            e.filterAmount = amounts[(i / 2) % 3];
            e.filterCutoffHz = 200.0f + 450.0f * static_cast<float> (i);
            e.filterResonance = static_cast<float> (i % 5) * 0.25f;
            e.gain = i % 7 == 3 ? 4.0f : 0.8f;
            e.pan = -0.9f + 0.045f * static_cast<float> (i);
            e.attackFraction = 0.002f + 0.05f * static_cast<float> (i % 3);
            e.releaseFraction = 0.004f + 0.1f * static_cast<float> (i % 2);
            // The delays are spread below 2000 samples and are not tied to the stretch lengths, so
            // grains can begin to sound in the middle of a stretch.
            e.startDelaySamples = (i * 137u) % 2000u;
            e.oneShot = i % 6 != 5;
            e.behaviour = 4; // a grain that is not one-shot loops
            e.repeatGainFactor = 0.7f;
            for (auto* pool : {runs.get(), single.get()})
                ASSERT_TRUE (pool->startVoiceFromSource (e, SampleVoiceSourceKind::History, 0)) << rate << " " << int (i);
        }

        std::array<std::uint64_t, GrainVoicePool::longestStretch> ends;
        ends.fill (h.history.getWrittenFrames());
        std::array<std::array<float, 2>, GrainVoicePool::longestStretch> a, b;
        // Two silent pools would also compare equal, so the summed output has to prove that
        // something was heard.
        double heard = 0.0;
        for (int block = 0; block < 60; ++block)
        {
            const auto count = block % 9 == 4 ? std::size_t { 1 } : static_cast<std::size_t> (37 + (block * 53) % 220);
            runs->renderStretch (h.sources(), ends.data(), count, a.data());
            single->renderStretch (h.sources(), ends.data(), count, b.data());
            ASSERT_EQ (0, std::memcmp (a.data(), b.data(), count * sizeof (a[0]))) << rate << " " << block;
            for (std::size_t j = 0; j < count; ++j)
                heard += std::abs (a[j][0]) + std::abs (a[j][1]);
            for (std::size_t s = 0; s < GrainVoicePool::capacity; ++s)
            {
                const auto& x = runs->getSlot (s);
                const auto& y = single->getSlot (s);
                ASSERT_EQ (0, std::memcmp (x.lastOutput.data(), y.lastOutput.data(), sizeof (x.lastOutput))) << rate << " " << block << " " << s;
                ASSERT_EQ (0, std::memcmp (x.voice.lastInputFrame.data(), y.voice.lastInputFrame.data(), sizeof (x.voice.lastInputFrame))) << block << " " << s;
                // Filter states, phasors and counters are what the next stretch starts from, so
                // they have to match at each boundary even when the samples so far agree.
                ASSERT_EQ (0, std::memcmp (x.voice.filterStateLeft.data(), y.voice.filterStateLeft.data(), sizeof (x.voice.filterStateLeft))) << block << " " << s;
                ASSERT_EQ (0, std::memcmp (x.voice.filterStateRight.data(), y.voice.filterStateRight.data(), sizeof (x.voice.filterStateRight))) << block << " " << s;
                ASSERT_EQ (0, std::memcmp (x.voice.fullCyclePhasor.data(), y.voice.fullCyclePhasor.data(), sizeof (x.voice.fullCyclePhasor))) << block << " " << s;
                ASSERT_EQ (0, std::memcmp (x.voice.halfCyclePhasor.data(), y.voice.halfCyclePhasor.data(), sizeof (x.voice.halfCyclePhasor))) << block << " " << s;
                ASSERT_EQ (x.voice.windowIndex, y.voice.windowIndex) << block << " " << s;
                ASSERT_EQ (x.voice.transform.renderedSamples, y.voice.transform.renderedSamples) << block << " " << s;
                ASSERT_EQ (x.voice.envelopeElapsed, y.voice.envelopeElapsed) << block << " " << s;
                ASSERT_EQ (x.voice.crossfadeCountdown, y.voice.crossfadeCountdown) << block << " " << s;
                ASSERT_EQ (0, std::memcmp (&x.voice.transform.repeatGain, &y.voice.transform.repeatGain, sizeof (float))) << block << " " << s;
            }
        }
        EXPECT_GT (heard, 0.0) << rate;
        EXPECT_EQ (0, runs->getActivePrimaryCount()) << rate; // every grain played to its end
    }
}
} // namespace
} // namespace marlume::fx
