/*
 * Checks how one event becomes a row of delayed taps: the profile row that is resolved, the delay,
 * rate, pan, gain and filter of the taps, the source they read and the sound that results. Several
 * tests store settings, trigger an event and compare a snapshot of the sounding voices with the
 * profile resolved for the same settings. Others call the delay and filter functions directly,
 * where one input can be varied at a time. The pool keeps its voices between triggers, so a test
 * resets the engine when it needs the taps of one trigger alone.
 */
#include "SampleVoiceTestFixture.h"

#include "fx/effects/micro_grain/MultiTapWarpEngine.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace marlume::fx
{
namespace
{
constexpr double rate = 48000.0;
constexpr std::uint32_t minimumGap = 72;   // 1.5 ms at 48 kHz
constexpr std::uint64_t delayCap = 360000; // 7.5 s at 48 kHz
constexpr std::uint64_t historyFrames = 240000;

// A copy of a tap's values that can be compared as a whole. The defaulted comparison is exact,
// floats included, so a repeated run must match to the last bit, and a NaN in any field would make
// a record unequal even to itself. The end frame is one past the last frame read.
struct TapRecord
{
    std::uint64_t start, end, sliceId;
    std::uint32_t duration, delay;
    double playbackRate;
    float pan, gain;
    std::uint8_t filterMode;
    float filterAmount;
    SampleVoiceSourceKind kind;
    bool operator== (const TapRecord&) const = default;
};

/** Five seconds of a 220 Hz sine with sixteen 4,800-frame slices (ids 1..16) ending at the newest frame. */
struct TapFixture
{
    test::VoiceHistory history{historyFrames, test::sine (220.0, rate)};
    RecentSliceHistory slices;
    std::unique_ptr<MultiTapWarpEngine> engine = std::make_unique<MultiTapWarpEngine>();

    TapFixture()
    {
        for (std::uint64_t i = 0; i < 16; ++i)
        {
            RecentSlice s;
            s.valid = true;
            // The oldest slice goes in first: id 1 starts at frame 163,200 and id 16 at 235,200.
            // Ids follow the order of pushing, and a later test relies on that when it looks up a
            // slice at index id - 1.
            s.startFrame = historyFrames - 4800 * (16 - i);
            s.endFrame = s.startFrame + 4800;
            s.id = i + 1;
            slices.push (s, history.history.getWindow());
        }
        engine->prepare (rate);
    }

    MicroGrainScheduledEvent event (std::uint64_t id = 7) const
    {
        // Region and slice id both name the newest slice, so they agree until a test changes one
        // of them on the returned copy.
        auto e = test::voiceEvent (MicroGrainFamily::multiDelay, slices.newest().startFrame, slices.newest().endFrame, 4800);
        e.eventId = id;
        e.sliceId = slices.newest().id;
        e.algorithm = MicroGrainAlgorithm::tapGrid;
        return e;
    }

    // The settings are built anew on each call, so an argument left out goes back to the default
    // given here and does not keep the value of the call before.
    void set (MicroGrainAlgorithm a, MicroGrainVariation v, float activity, std::uint32_t step = 4800, std::uint64_t seed = 11, bool hold = false,
              float repeats = 0.5f, float shape = 0.5f)
    {
        MultiTapWarpEngine::Settings s;
        s.algorithm = a;
        s.variation = v;
        s.activity = activity;
        s.repeats = repeats;
        s.shape = shape;
        s.stepSamples = step;
        s.seed = seed;
        s.holdEnabled = hold;
        engine->setSettings (s);
    }

    bool trigger (const MicroGrainScheduledEvent& e, const HoldSampleEngine* hold = nullptr)
    {
        return engine->trigger (e, slices, history.history, hold);
    }

    /** The sounding taps, earliest first. */
    std::vector<TapRecord> taps() const
    {
        std::vector<TapRecord> out;
        for (std::size_t i = 0; i < MultiTapVoicePool::capacity; ++i)
        {
            const auto& v = engine->pool.getSlot (i).voice;
            if (!v.sounds())
                continue;
            const auto& t = v.transform;
            out.push_back ({t.region.startFrame, t.region.startFrame + t.region.frameCount, t.sliceId, t.durationSamples, t.startDelaySamples, t.playbackRate, t.pan,
                            t.gain, v.filterMode, v.filterAmount, t.sourceKind});
        }
        // Tests compare each tap with the one before it, which needs the order of entry and not
        // the order of slots. The sort is stable because taps at the delay cap can share a delay,
        // and their order must then be the same in every run.
        std::stable_sort (out.begin(), out.end(), [] (const auto& a, const auto& b)
                          { return a.delay < b.delay; });
        return out;
    }

    std::vector<float> renderLeft (int samples, const HoldSampleEngine* hold = nullptr)
    {
        std::vector<float> out;
        out.reserve (static_cast<std::size_t> (samples));
        for (int n = 0; n < samples; ++n)
            out.push_back (engine->pool.renderSample ({&history.history, hold})[0]);
        return out;
    }
};

std::unique_ptr<HoldSampleEngine> readyHold (std::uint32_t frames)
{
    auto hold = std::make_unique<HoldSampleEngine>();
    hold->prepare (rate);
    // A fatal assertion returns without a value and so cannot stand in a function that returns a
    // pointer; a failed restore is reported here and the caller goes on.
    EXPECT_TRUE (hold->restoreSnapshot (test::makeSnapshot (rate, frames, test::sine (330.0, rate))));
    return hold;
}

TEST (MultiDelayProfileTable, ResolvesRowsWeightsAndRanges)
{
    // The last three arguments are activity, repeats and shape, so this is the bottom end of each
    // range in the row.
    const auto tgA = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::a, 0.0f, 0.0f, 0.0f);
    EXPECT_STREQ (tgA.name, "Tap Grid A");
    EXPECT_EQ (tgA.tapCount, 4);
    EXPECT_EQ (tgA.sliceSpan, 1);
    EXPECT_FLOAT_EQ (tgA.tapRepeatGain, 0.08f);
    EXPECT_FLOAT_EQ (tgA.panJitter, 0.01f);
    EXPECT_EQ (tgA.rateWeights, (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f}));

    const auto tbD = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::timeBend, MicroGrainVariation::d, 1.0f, 1.0f, 1.0f);
    EXPECT_STREQ (tbD.name, "Time Bend D");
    EXPECT_EQ (tbD.tapCount, 16);
    EXPECT_EQ (tbD.sliceSpan, 16);
    EXPECT_EQ (tbD.patternIndex, 12);
    // The first weight belongs to half rate and the second to full rate. The test of Time Bend D
    // further down counts its taps against this 0.88.
    EXPECT_NEAR (tbD.rateWeights[0], 0.88f, 1e-6f);
    EXPECT_NEAR (tbD.rateWeights[1], 0.12f, 1e-6f);
    EXPECT_FLOAT_EQ (tbD.warpAmount, 1.0f);
    EXPECT_FLOAT_EQ (tbD.timingJitter, 0.024f);

    // weight mode 1: the row's spread grows in with activity
    const auto tbC0 = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::timeBend, MicroGrainVariation::c, 0.0f, 0.5f, 0.5f);
    const auto tbC1 = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::timeBend, MicroGrainVariation::c, 1.0f, 0.5f, 0.5f);
    EXPECT_EQ (tbC0.rateWeights, (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f}));
    // The four shares add up to 1. At activity 0 the whole weight sits on the second entry, so
    // every tap of that row plays at full rate.
    const std::array<float, 4> spread{0.16f, 0.46f, 0.33f, 0.05f};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (tbC1.rateWeights[i], spread[i], 1e-6f) << i;

    // the middle of a count range rounds half away from zero: 4 + 8 × 0.5^0.72
    const auto tgC = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::c, 0.5f, 0.5f, 0.5f);
    // The formula gives about 8.86, so the row has 9 taps; cutting off the fraction would give 8.
    EXPECT_EQ (tgC.tapCount, static_cast<std::int64_t> (std::round (4.0f + 8.0f * std::pow (0.5f, 0.72f))));

    // out-of-range rows and non-finite settings
    const auto odd = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::cloudVeil, static_cast<MicroGrainVariation> (9), NAN, 5.0f, INFINITY);
    EXPECT_STREQ (odd.name, "Tap Grid A");
    EXPECT_EQ (odd.tapCount, 4);           // non-finite activity counts as 0
    EXPECT_FLOAT_EQ (odd.tapDecay, 0.94f); // repeats clamp to 1
    EXPECT_FLOAT_EQ (odd.resonance, 0.02f);
}

TEST (MultiTapWarpEngine, TapGridAAtActivityZeroPlaysFourTapsOneStepApart)
{
    TapFixture f;
    f.set (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::a, 0.0f);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto taps = f.taps();
    ASSERT_EQ (taps.size(), 4u);
    const auto profile = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::a, 0.0f, 0.5f, 0.5f);
    const std::array<float, 4> stepGains{1.0f, 0.86f, 0.74f, 0.64f};
    // Multiplied after each tap, so tap n has decayed n times and the first not at all. The first
    // gain is 0.98 × 0.92 / 2 = 0.4508, and the second is 0.4508 × 0.86 × tapDecay.
    float decay = 1.0f;
    for (std::size_t n = 0; n < 4; ++n)
    {
        EXPECT_EQ (taps[n].delay, 4800u * (n + 1));
        EXPECT_EQ (taps[n].playbackRate, 1.0);
        EXPECT_LE (std::abs (taps[n].pan), 0.01f);
        EXPECT_NEAR (taps[n].gain, 0.98f * 0.92f / 2.0f * stepGains[n] * decay, 1e-5f) << n;
        EXPECT_EQ (taps[n].filterMode, 1);
        EXPECT_EQ (taps[n].kind, SampleVoiceSourceKind::History);
        decay *= profile.tapDecay;
    }
    // The fourth tap enters at 4 × 4,800 frames, and that is the delay the engine reports for the
    // whole trigger.
    EXPECT_EQ (f.engine->getLastTapDelaySamples(), 19200u);

    // Heard: silence until the first step, then the 220 Hz input at its own pitch.
    const auto out = f.renderLeft (24000);
    const auto first = std::find_if (out.begin(), out.end(), [] (float v)
                                     { return std::abs (v) > 1e-4f; });
    ASSERT_NE (first, out.end());
    EXPECT_GE (first - out.begin(), 4800);
    // The upper bound leaves 48 frames, or 1 ms, because a tap fading in on a sine near zero takes
    // a moment to pass the threshold.
    EXPECT_LE (first - out.begin(), 4800 + 48);
    // The window starts after the attack of the first tap and ends at frame 8,600, before the
    // second tap enters at 9,600, so a single voice is measured. Its 3,600 frames hold 16.5
    // periods of 220 Hz.
    const std::vector<float> firstTap (out.begin() + 5000, out.begin() + 8600);
    EXPECT_NEAR (test::spectrumPeak (firstTap, 150.0, 400.0, 2.0, rate), 220.0, 6.0);
}

TEST (MultiTapWarpEngine, StartDelaysFollowThePatternSpacingAndCap)
{
    TapFixture f;
    // This row is used because its delays come out exact: the expected values below leave no room
    // for timing jitter.
    const auto tg = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::a, 0.0f, 0.5f, 0.5f);
    const DeterministicEventRandom random{42};
    const auto& linear = microGrainPattern (9);
    const auto& sparse = microGrainPattern (11);
    // n is the index of the tap, taps the number in the trigger, and previous the delay already
    // given to the tap before it. The function takes the previous delay as an argument, so a case
    // can set up any neighbour without starting voices.
    struct Case
    {
        const MicroGrainPattern* pattern;
        std::uint64_t n, taps;
        std::uint32_t step, previous;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {&linear, 4, 6, 1000, 0, 6000},              // second cycle: (1 × 5 + 1) steps
        {&linear, 5, 6, 1000, 6000, 7000},           // (1 × 5 + 2) steps
        {&sparse, 0, 4, 1000, 0, 2000},              // the first step may lie later than one unit
        {&linear, 1, 4, 1000, 1990, 1990 + 72},      // closer than 1.5 ms to the previous tap: moved
        {&linear, 0, 4, 1000, 5000, 1000},           // the first tap is never pushed
        {&linear, 3, 4, 200000, 0, delayCap},        // 4 × 200,000 capped at 7.5 s
        {&linear, 3, 4, 100000, delayCap, delayCap}, // near the cap two taps share a delay
    };
    for (const auto& c : cases)
        EXPECT_EQ (f.engine->startDelayForTap (c.n, c.taps, *c.pattern, tg, c.step, c.previous, random), c.expected) << c.n << " " << c.step;

    // Time bends keep the ends of the span and move the inside.
    for (auto variation : {MicroGrainVariation::a, MicroGrainVariation::b, MicroGrainVariation::c, MicroGrainVariation::d})
    {
        auto tb = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::timeBend, variation, 0.0f, 0.5f, 1.0f);
        // With the jitter off, the warp is the one thing left that can move a tap away from its
        // place in the pattern, so exact values can be expected.
        tb.timingJitter = 0.0f;
        const auto& pattern = microGrainPattern (tb.patternIndex);
        const std::uint64_t stepsPerCycle = pattern.activeStepCount;
        // One cycle is exactly as many taps as the pattern has active steps, so its last tap lies
        // at the end of the span, where the bend must not move it.
        const auto last = f.engine->startDelayForTap (stepsPerCycle - 1, stepsPerCycle, pattern, tb, 1000, 0, random);
        // The cast drops the fraction, so the expected delay is the step length times the
        // position, rounded down.
        EXPECT_EQ (last, static_cast<std::uint64_t> (1000.0f * pattern.steps[stepsPerCycle - 1].position)) << tb.name;
        const auto bent = f.engine->startDelayForTap (0, stepsPerCycle, pattern, tb, 1000, 0, random);
        tb.warpAmount = 0.0f;
        const auto straight = f.engine->startDelayForTap (0, stepsPerCycle, pattern, tb, 1000, 0, random);
        EXPECT_EQ (straight, static_cast<std::uint64_t> (1000.0f * pattern.steps[0].position)) << tb.name;
        // The same call with the warp at full shape and at 0 must differ, which shows that the
        // bend reaches the first tap.
        EXPECT_NE (bent, straight) << tb.name;
        tb.warpAmount = NAN; // counts as 0
        EXPECT_EQ (f.engine->startDelayForTap (0, stepsPerCycle, pattern, tb, 1000, 0, random), straight) << tb.name;
    }
}

TEST (MultiTapWarpEngine, StartedTapsStayApartUpToTheCapForEveryProfile)
{
    // Taps that read the hold are not skipped for want of live audio, so the number of voices can
    // be compared with the profile for every combination, even with delays of several seconds.
    const auto hold = readyHold (96000);
    TapFixture f;
    for (auto algorithm : {MicroGrainAlgorithm::tapGrid, MicroGrainAlgorithm::timeBend})
        for (int variation = 0; variation < 4; ++variation)
            for (float activity : {0.0f, 0.5f, 1.0f})
                for (float shape : {0.0f, 1.0f})
                    for (std::uint32_t step : {1u, 2000u, 48000u})
                    {
                        // Without the reset, taps left from the previous combination would be
                        // counted with the new ones.
                        f.engine->reset();
                        f.set (algorithm, static_cast<MicroGrainVariation> (variation), activity, step, 5, true, 0.5f, shape);
                        ASSERT_TRUE (f.trigger (f.event (3), hold.get()));
                        const auto taps = f.taps();
                        const auto profile = MultiDelayProfileTable::resolve (algorithm, static_cast<MicroGrainVariation> (variation), activity, 0.5f, shape);
                        EXPECT_EQ (taps.size(), static_cast<std::size_t> (std::min<std::int64_t> (profile.tapCount, 16))) << profile.name;
                        for (std::size_t i = 0; i < taps.size(); ++i)
                        {
                            EXPECT_EQ (taps[i].kind, SampleVoiceSourceKind::Hold);
                            EXPECT_LE (taps[i].delay, delayCap);
                            // The cap wins over the gap: a tap that would be pushed past 360,000
                            // stays there, so taps at the cap may lie closer than 72 frames or
                            // coincide.
                            if (i > 0 && taps[i].delay < delayCap)
                            {
                                EXPECT_GE (taps[i].delay - taps[i - 1].delay, minimumGap) << profile.name << " step " << step << " tap " << i;
                            }
                        }
                        // The snapshot is sorted by delay, so its last record is the tap that
                        // enters last.
                        EXPECT_EQ (f.engine->getLastTapDelaySamples(), taps.back().delay);
                    }
}

TEST (MultiTapWarpEngine, TimeBendDAtFullActivityPlaysMostTapsAtHalfRate)
{
    TapFixture f;
    // The short step of 600 frames is enough here, since this part counts the rates that were
    // drawn and renders nothing.
    f.set (MicroGrainAlgorithm::timeBend, MicroGrainVariation::d, 1.0f, 600);
    int half = 0, total = 0;
    // Each event id draws its own rates, so 60 triggers give a sample large enough to measure a
    // share.
    for (std::uint64_t id = 1; id <= 60; ++id)
    {
        f.engine->reset();
        ASSERT_TRUE (f.trigger (f.event (id)));
        for (const auto& t : f.taps())
        {
            ASSERT_TRUE (t.playbackRate == 0.5 || t.playbackRate == 1.0) << t.playbackRate;
            half += t.playbackRate == 0.5 ? 1 : 0;
            ++total;
        }
    }
    ASSERT_GT (total, 800);
    // Sixteen taps in each of 60 triggers would make 960. A share of 0.88 then has a standard
    // deviation of about 0.011, so the tolerance is near four of them.
    EXPECT_NEAR (static_cast<double> (half) / total, 0.88, 0.04);

    // Heard: each tap that sounds alone plays the 220 Hz input at its own rate.
    f.engine->reset();
    f.set (MicroGrainAlgorithm::timeBend, MicroGrainVariation::d, 1.0f, 4800);
    ASSERT_TRUE (f.trigger (f.event (61)));
    const auto taps = f.taps();
    // Rendering up to the end of the tap that enters last covers every tap measured below, because
    // a tap that sounds alone ends before the next one enters.
    const auto out = f.renderLeft (static_cast<int> (taps.back().delay + taps.back().duration));
    std::array<int, 2> heard{}; // half rate, full rate
    for (std::size_t i = 0; i < taps.size(); ++i)
    {
        const auto begin = taps[i].delay, end = taps[i].delay + taps[i].duration;
        // The taps are in order of entry, so the neighbours decide: the one before must have ended
        // and the one after must not have begun. Where two taps overlap, the peak could belong to
        // either.
        const bool alone = (i == 0 || taps[i - 1].delay + taps[i - 1].duration <= begin) && (i + 1 == taps.size() || taps[i + 1].delay >= end);
        if (!alone)
            continue;
        // The cuts take 200 frames from the start and 700 from the end, so a measured tap must
        // last at least 900 frames or the range would run backwards.
        const std::vector<float> body (out.begin() + begin + 200, out.begin() + end - 700); // without attack and release
        // A half-rate tap has its peak at 110 Hz and a full-rate tap at 220 Hz; the search from 60
        // to 400 Hz covers both.
        EXPECT_NEAR (test::spectrumPeak (body, 60.0, 400.0, 1.0, rate), 220.0 * taps[i].playbackRate, 6.0) << i;
        ++heard[taps[i].playbackRate == 0.5 ? 0 : 1];
    }
    // The loop skips overlapping taps, so without these two checks it could pass without having
    // measured one of the rates, or either.
    EXPECT_GE (heard[0], 1);
    EXPECT_GE (heard[1], 1);
}

TEST (MultiTapWarpEngine, SameEventSeedAndSettingsGiveTheSameTaps)
{
    // a and b are set up alike, c differs in the seed alone and d in the event id alone. A
    // difference in the taps therefore comes from that one value.
    TapFixture a, b, c, d;
    for (auto* f : {&a, &b, &d})
        f->set (MicroGrainAlgorithm::timeBend, MicroGrainVariation::c, 0.8f, 3000);
    c.set (MicroGrainAlgorithm::timeBend, MicroGrainVariation::c, 0.8f, 3000, 12);
    ASSERT_TRUE (a.trigger (a.event()));
    ASSERT_TRUE (b.trigger (b.event()));
    ASSERT_TRUE (c.trigger (c.event()));
    ASSERT_TRUE (d.trigger (d.event (8)));
    EXPECT_GE (a.taps().size(), 8u);
    EXPECT_EQ (a.taps(), b.taps());
    EXPECT_NE (a.taps(), c.taps());
    EXPECT_NE (a.taps(), d.taps());

    // Taps walk through the newest slices and carry the id of the one they read.
    std::vector<std::uint64_t> ids;
    for (const auto& t : a.taps())
    {
        ASSERT_GE (t.sliceId, 1u);
        const auto& slice = a.slices[t.sliceId - 1];
        EXPECT_GE (t.start, slice.startFrame);
        EXPECT_LE (t.end, slice.endFrame);
        ids.push_back (t.sliceId);
    }
    // unique removes only neighbouring duplicates, so the ids are sorted first. More than one
    // distinct id must remain, which shows that the taps do not all read the same slice.
    std::sort (ids.begin(), ids.end());
    EXPECT_GT (std::unique (ids.begin(), ids.end()) - ids.begin(), 1);
}

TEST (MultiTapWarpEngine, LiveTapsThatWouldOutliveTheirAudioAreSkipped)
{
    // 400,000 frames in an 8 s (384,000-frame) history: the oldest readable frame is 16,000.
    test::VoiceHistory history{400000, test::sine (220.0, rate)};
    const auto capacity = history.history.getCapacityFrames();
    ASSERT_EQ (capacity, 384000u);
    RecentSliceHistory noSlices;
    MultiTapWarpEngine engine;
    engine.prepare (rate);
    MultiTapWarpEngine::Settings s;
    s.stepSamples = 4800;
    s.activity = 0.0f;
    // The hold is switched on but the first trigger passes no bank, so the taps read the live
    // history and the check applies to them.
    s.holdEnabled = true;
    engine.setSettings (s);
    // The region starts 14,000 frames above the oldest readable frame, which is enough for early
    // taps and too little for late ones.
    const auto e = test::voiceEvent (MicroGrainFamily::multiDelay, 30000, 34800, 4800);

    ASSERT_TRUE (engine.trigger (e, noSlices, history.history, nullptr));
    std::size_t started = 0;
    for (std::size_t i = 0; i < MultiTapVoicePool::capacity; ++i)
        if (const auto& v = engine.pool.getSlot (i).voice; v.sounds())
        {
            ++started;
            const auto& t = v.transform;
            // While a tap waits and plays, the oldest readable frame moves up by as many frames,
            // so the region must start above the place it will have reached. For the fourth tap,
            // delayed by 19,200, this is more than 16,000 + 19,200 = 35,200 and lies beyond the
            // region's end at 34,800, so that tap cannot start.
            const auto needed = 400000 + t.startDelaySamples + static_cast<std::uint64_t> (std::ceil (t.playbackRate * t.durationSamples)) - capacity;
            EXPECT_GE (t.region.startFrame, needed);
        }
    EXPECT_GE (started, 1u);
    // A trigger counts as successful when at least one tap starts; the skipped ones do not make it
    // fail.
    EXPECT_LT (started, 4u);

    // With the hold on and ready, the check does not apply: all four taps play.
    const auto hold = readyHold (4800);
    engine.reset();
    ASSERT_TRUE (engine.trigger (e, noSlices, history.history, hold.get()));
    EXPECT_EQ (engine.pool.getActivePrimaryCount(), 4);
    EXPECT_EQ (engine.getLastTapDelaySamples(), 19200u);
    engine.reset();
    EXPECT_FALSE (engine.isActive());
    EXPECT_EQ (engine.getLastTapDelaySamples(), 0u);

    // A region wholly gone: nothing starts and the last delay returns to 0.
    engine.setSettings ({});
    // The region ends at frame 5,800, below the oldest readable frame at 16,000, and there is no
    // slice to fall back on.
    const auto gone = test::voiceEvent (MicroGrainFamily::multiDelay, 1000, 5800, 4800);
    EXPECT_FALSE (engine.trigger (gone, noSlices, history.history, nullptr));
    EXPECT_EQ (engine.getLastTapDelaySamples(), 0u);
}

TEST (MultiTapWarpEngine, RefusesWithoutUsableSourceOrPreparation)
{
    TapFixture f;
    f.set (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::a, 0.0f);
    MultiTapWarpEngine unprepared;
    // This engine gets the same event, slices and history that succeed with the prepared one just
    // below, so the missing prepare call is the one reason for the refusal.
    EXPECT_FALSE (unprepared.trigger (f.event(), f.slices, f.history.history, nullptr));

    ASSERT_TRUE (f.trigger (f.event()));
    EXPECT_EQ (f.engine->getLastTapDelaySamples(), 19200u);

    // An unwritten region falls back to the newest slice ...
    f.engine->reset();
    auto stale = f.event();
    // These frames lie beyond the 240,000 written so far, and id 99 belongs to no slice. The taps
    // must carry id 16, that of the slice they really read, and not the id of the event.
    stale.sourceStartFrame = 300000;
    stale.sourceEndFrame = 301000;
    stale.sliceId = 99;
    ASSERT_TRUE (f.trigger (stale));
    for (const auto& t : f.taps())
        EXPECT_EQ (t.sliceId, 16u);
    // ... and without one, nothing starts.
    RecentSliceHistory none;
    EXPECT_FALSE (f.engine->trigger (stale, none, f.history.history, nullptr));
    // A refused trigger clears the delay left by the successful one before it, so the value never
    // describes taps of an older trigger.
    EXPECT_EQ (f.engine->getLastTapDelaySamples(), 0u);
    auto tiny = f.event();
    // Seven written frames are too few for a tap. The empty slice list matters here, because with
    // slices the engine could fall back on the newest one.
    tiny.sourceEndFrame = tiny.sourceStartFrame + 7;
    EXPECT_FALSE (f.engine->trigger (tiny, none, f.history.history, nullptr));

    // Out-of-range settings are stored as Tap Grid A.
    f.set (MicroGrainAlgorithm::depthStream, static_cast<MicroGrainVariation> (7), NAN);
    EXPECT_EQ (f.engine->getSettings().algorithm, MicroGrainAlgorithm::tapGrid);
    EXPECT_EQ (f.engine->getSettings().variation, MicroGrainVariation::a);
    EXPECT_EQ (f.engine->getSettings().activity, 0.0f);
}

TEST (MultiTapWarpEngine, TapFiltersByKindRateAndLimits)
{
    TapFixture f;
    const DeterministicEventRandom random{9};
    // The share is taken of the sample rate, so half the sample rate lies at 0.5.
    const auto nyquistShare = [] (const TapFilterSettings& s)
    { return s.filterCutoffHz / rate; };

    for (auto variation : {MicroGrainVariation::c, MicroGrainVariation::d})
    {
        const auto p = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::timeBend, variation, 1.0f, 1.0f, 0.0f);
        for (std::uint64_t n = 0; n < 16; ++n)
        {
            // The limit falls with the playback rate: 0.42 of 48,000 is 20,160 Hz at rate 1, and a
            // quarter of that, 5,040 Hz, at rate 4. Played four times as fast, source content
            // above 6,000 Hz would pass half the sample rate and fold back.
            EXPECT_LE (nyquistShare (f.engine->filterForTap (n, 16, 4.0f, p, random)), 0.105 + 1e-6) << p.name << " " << n;
            EXPECT_LE (nyquistShare (f.engine->filterForTap (n, 16, 1.0f, p, random)), 0.42 + 1e-6);
        }
    }

    // Tap Grid: later taps are darker; Time Bend B: band-pass, darkest at the two ends.
    const auto tg = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::tapGrid, MicroGrainVariation::d, 0.5f, 0.5f, 1.0f);
    // First and last tap get equal random sources, so the comparison rests on their position in
    // the row.
    const auto firstTap = f.engine->filterForTap (0, 8, 1.0f, tg, DeterministicEventRandom{0});
    const auto lastTap = f.engine->filterForTap (7, 8, 1.0f, tg, DeterministicEventRandom{0});
    EXPECT_EQ (firstTap.filterMode, 1);
    EXPECT_GT (firstTap.filterCutoffHz, lastTap.filterCutoffHz);
    EXPECT_GE (firstTap.filterCutoffHz, 700.0f * 0.94f);
    // The cutoff range of the row is widened by 6 % on both sides for the random spread, which
    // gives 658 to 15,052 Hz.
    EXPECT_LE (firstTap.filterCutoffHz, 14200.0f * 1.06f);
    const auto tbB = MultiDelayProfileTable::resolve (MicroGrainAlgorithm::timeBend, MicroGrainVariation::b, 0.5f, 0.5f, 0.5f);
    const auto edge = f.engine->filterForTap (0, 9, 1.0f, tbB, DeterministicEventRandom{0});
    // With nine taps, index 4 is the exact middle, where the cutoff peaks; the first tap has 280 /
    // 9,200, or about 0.03, of it.
    const auto middle = f.engine->filterForTap (4, 9, 1.0f, tbB, DeterministicEventRandom{0});
    EXPECT_EQ (middle.filterMode, 2);
    EXPECT_NEAR (edge.filterCutoffHz / middle.filterCutoffHz, 280.0f / 9200.0f, 1e-4f);

    // Limits: the 60 Hz floor, resonance and wet share clamped, an unknown kind passes.
    auto odd = tg;
    // Both ends of the cutoff range lie below 60 Hz, so whatever position the tap has, the floor
    // decides the result.
    odd.cutoffHighHz = 50.0f;
    odd.cutoffLowHz = 40.0f;
    odd.resonance = 3.0f;
    odd.filterAmount = 2.0f;
    const auto floored = f.engine->filterForTap (2, 4, 1.0f, odd, random);
    EXPECT_EQ (floored.filterCutoffHz, 60.0f);
    EXPECT_EQ (floored.filterResonance, 0.88f);
    EXPECT_EQ (floored.filterAmount, 0.96f);
    odd.filterKind = 9;
    odd.filterAmount = NAN;
    odd.resonance = -1.0f;
    // The playback rate is NaN as well, so an unknown kind must give a neutral filter even when
    // the other inputs are unusable.
    const auto none = f.engine->filterForTap (2, 4, NAN, odd, random);
    EXPECT_EQ (none.filterMode, 0);
    EXPECT_EQ (none.filterAmount, 0.0f);
    EXPECT_EQ (none.filterResonance, 0.0f);
}

TEST (MultiTapWarpEngine, BadInputStaysFiniteAndTheAudioPathAllocatesAndLocksNothing)
{
    TapFixture f;
    const auto hold = readyHold (24000);
    // Damaged audio follows the good five seconds: in each group of three frames one is NaN, one
    // infinite and one far above full scale.
    test::writeHistory (f.history.history, 2400, [] (std::uint64_t frame)
                        { return frame % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : frame % 3 == 1 ? INFINITY
                                                                                                           : 40.0f; });
    // The generator has a fixed seed, so the same run of settings and events is repeated every
    // time and a failure can be reproduced.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const float odd[] = {NAN, INFINITY, -INFINITY, -3.0f, 1e30f, 0.0f};

    // The counters start after the fixture, the hold and the damaged audio are made, since that
    // setup allocates. From here on, setSettings, trigger and renderSample must all manage without
    // allocation or lock.
    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    for (int n = 0; n < 48000; ++n)
    {
        // A new trigger every 1,200 frames gives 40 in all, often while earlier taps still wait or
        // sound, so voices are also started in a pool that is in use.
        if (n % 1200 == 0)
        {
            MultiTapWarpEngine::Settings s;
            s.algorithm = rng() % 2 == 0 ? MicroGrainAlgorithm::tapGrid : MicroGrainAlgorithm::timeBend;
            // One value in five is 4, which lies past the last variation.
            s.variation = static_cast<MicroGrainVariation> (rng() % 5);
            s.activity = rng() % 4 == 0 ? odd[rng() % 6] : unit (rng);
            s.repeats = unit (rng);
            s.shape = rng() % 4 == 0 ? odd[rng() % 6] : unit (rng);
            s.stepSamples = rng() % 3 == 0 ? 0u : static_cast<std::uint32_t> (rng() % 100000);
            s.holdEnabled = rng() % 3 == 0;
            s.seed = rng();
            f.engine->setSettings (s);

            auto e = f.event (static_cast<std::uint64_t> (n + 1));
            e.sourceEndFrame = f.history.history.getWrittenFrames(); // the damaged frames included
            e.gain = odd[rng() % 6];
            e.playbackRate = odd[rng() % 6];
            e.pan = odd[rng() % 6];
            e.toneAmount = odd[rng() % 6];
            // The duration is either zero or the largest 32-bit value, where adding to it or
            // scaling it could overflow.
            e.durationSamples = rng() % 2 == 0 ? 0u : 0xFFFFFFFFu;
            // The result is ignored because a refusal is a valid answer to such input; what counts
            // is that the output stays finite.
            f.engine->trigger (e, f.slices, f.history.history, hold.get());
        }
        for (auto v : f.engine->pool.renderSample ({&f.history.history, hold.get()}))
            ASSERT_TRUE (std::isfinite (v)) << n;
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}
} // namespace
} // namespace marlume::fx
