/*
 * Triggers the cloud engine on a synthetic five-second history and reads the scheduled grains
 * straight out of its voice pool. CloudFixture owns the history, the slice list and a prepared
 * engine; a test applies settings, triggers an event and inspects the result. grains() flattens
 * the sounding voices into records, so that clouds can be compared or checked for order without
 * rendering. Settings have to be in place before the trigger, since the grains are already laid
 * out when it returns. Two tests also render the pool, to check for finite output and for
 * allocations and locks.
 */
#include "SampleVoiceTestFixture.h"

#include "fx/effects/micro_grain/GranularCloudEngine.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace marlume::fx
{
namespace
{
struct TestSlice
{
    // Absolute history frames; the end is exclusive, so one slice's endFrame is the next one's
    // startFrame.
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;
};

/** Oldest first, as the finaliser keeps them. */
struct TestSlices
{
    std::vector<TestSlice> slices;
    std::size_t size() const { return slices.size(); }
    const TestSlice& operator[] (std::size_t i) const { return slices[i]; }
};

// Flat copy of what a grain was given at the trigger. The defaulted comparison is exact, floats
// included, so two clouds are equal only if they match to the bit in pan and gain as well.
struct GrainRecord
{
    std::uint64_t start, end;
    std::uint32_t duration, delay;
    float pan, gain;
    bool reverse, loop;
    SampleVoiceSourceKind kind;
    bool operator== (const GrainRecord&) const = default;
};

/** Five seconds of history cut into sixteen 4,800-frame slices ending at the newest frame. */
struct CloudFixture
{
    test::VoiceHistory history{240000, test::sine (220.0, 48000.0)};
    TestSlices slices;
    std::unique_ptr<GranularCloudEngine> engine = std::make_unique<GranularCloudEngine>();

    CloudFixture()
    {
        // With i = 0 the slice is 163200 to 168000, with i = 15 it is 235200 to 240000. The order
        // must stay oldest first, because the tests take front() as the oldest and back() as the
        // newest.
        for (std::uint64_t i = 0; i < 16; ++i)
            slices.slices.push_back ({240000 - 4800 * (16 - i), 240000 - 4800 * (15 - i)});
        engine->prepare (48000.0);
    }

    MicroGrainScheduledEvent event (std::uint64_t id = 7) const
    {
        auto e = test::voiceEvent (MicroGrainFamily::granularCloud, slices.slices.back().startFrame, slices.slices.back().endFrame, 4800);
        e.eventId = id;
        e.algorithm = MicroGrainAlgorithm::cloudVeil;
        return e;
    }

    // Builds a fresh Settings each time, so fields without a parameter here, such as repeats, go
    // back to their defaults.
    void set (MicroGrainAlgorithm a, MicroGrainVariation v, float activity, std::uint64_t seed = 11, bool hold = false)
    {
        GranularCloudEngine::Settings s;
        s.algorithm = a;
        s.variation = v;
        s.activity = activity;
        s.seed = seed;
        s.holdEnabled = hold;
        engine->setSettings (s);
    }

    std::vector<GrainRecord> grains() const
    {
        std::vector<GrainRecord> out;
        for (std::size_t i = 0; i < 64; ++i)
        {
            // The loop covers 64 pool slots; idle ones are skipped, so the size of the result is
            // the number of sounding grains.
            const auto& v = engine->pool.getSlot (i).voice;
            if (!v.sounds())
                continue;
            const auto& t = v.transform;
            out.push_back ({t.region.startFrame, t.region.startFrame + t.region.frameCount, t.durationSamples, t.startDelaySamples, t.pan, t.gain,
                            t.direction == PlaybackDirection::Reverse, t.loopEnabled, t.sourceKind});
        }
        // Slot order need not be onset order, so the records are sorted by start delay before
        // neighbours are compared.
        std::sort (out.begin(), out.end(), [] (const auto& a, const auto& b)
                   { return a.delay < b.delay; });
        return out;
    }
};

TEST (GranularCloudProfileTable, ResolvesRangesBySettings)
{
    const auto a0 = GranularCloudProfileTable::resolve (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::a, 0.0f, 0.0f, 0.0f);
    EXPECT_STREQ (a0.name, "Cloud Veil A");
    EXPECT_EQ (a0.grainCount, 8);
    EXPECT_FLOAT_EQ (a0.grainLengthMs, 80.0f);
    const auto d1 = GranularCloudProfileTable::resolve (MicroGrainAlgorithm::onsetCascade, MicroGrainVariation::d, 1.0f, 1.0f, NAN);
    EXPECT_STREQ (d1.name, "Onset Cascade D");
    EXPECT_EQ (d1.sliceSpan, 16);
    EXPECT_EQ (d1.grainCount, 32);
    EXPECT_FLOAT_EQ (d1.grainLengthMs, 28.0f); // non-finite shape counts as 0
    // The variation value 9 lies outside the enum, and the lookup answers with Cloud Veil A even
    // though tapGrid was asked for.
    EXPECT_STREQ (GranularCloudProfileTable::resolve (MicroGrainAlgorithm::tapGrid, static_cast<MicroGrainVariation> (9), 0.5f, 0.5f, 0.5f).name, "Cloud Veil A");
}

TEST (GranularCloudEngine, SameEventSeedAndSettingsGiveTheSameCloud)
{
    CloudFixture a, b, c;
    for (auto* f : {&a, &b})
        f->set (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::b, 0.7f);
    // Only the seed differs from a and b: 12 instead of the default 11.
    c.set (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::b, 0.7f, 12);
    ASSERT_TRUE (a.engine->trigger (a.event(), a.slices, a.history.history, nullptr));
    ASSERT_TRUE (b.engine->trigger (b.event(), b.slices, b.history.history, nullptr));
    ASSERT_TRUE (c.engine->trigger (c.event(), c.slices, c.history.history, nullptr));
    // Guards the comparisons below against passing on clouds with hardly a grain in them.
    EXPECT_GT (a.grains().size(), 8u);
    EXPECT_EQ (a.grains(), b.grains());
    EXPECT_NE (a.grains(), c.grains());
}

TEST (GranularCloudEngine, CloudVeilAActivityBoundsTheCountAndSequentialCloudsMoveForward)
{
    CloudFixture f;
    f.set (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::a, 0.0f);
    ASSERT_TRUE (f.engine->trigger (f.event(), f.slices, f.history.history, nullptr));
    const auto quiet = f.grains();
    // At activity 0 the table gives 8 grains for this profile; the check is an upper bound, so a
    // cloud with fewer sounding grains passes too.
    EXPECT_LE (quiet.size(), 8u);
    const auto e = f.event();
    for (const auto& g : quiet)
    {
        EXPECT_GE (g.start, e.sourceStartFrame);
        EXPECT_LE (g.end, e.sourceEndFrame);
    }

    CloudFixture busy;
    busy.set (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::a, 1.0f);
    auto wide = busy.event();
    // The region becomes 48000 to 240000, four seconds instead of one 4800-frame slice.
    wide.sourceStartFrame = 48000; // a long region: the span fits many grains
    ASSERT_TRUE (busy.engine->trigger (wide, busy.slices, busy.history.history, nullptr));
    const auto many = busy.grains();
    EXPECT_GT (many.size(), 8u);
    EXPECT_LE (many.size(), 48u);
    for (std::size_t i = 1; i < many.size(); ++i)
    {
        EXPECT_GE (many[i].start, many[i - 1].start) << i;
        // Strict, so no two grains may share an onset; the source position above may stay where it
        // is.
        EXPECT_GT (many[i].delay, many[i - 1].delay) << i;
    }
}

TEST (GranularCloudEngine, OnsetCascadeDWalksFromTheOldestSliceToTheEvent)
{
    CloudFixture f;
    // This profile spans 16 slices at full activity, exactly as many as the fixture has, so the
    // walk should begin in the slice at 163200.
    f.set (MicroGrainAlgorithm::onsetCascade, MicroGrainVariation::d, 1.0f);
    ASSERT_TRUE (f.engine->trigger (f.event(), f.slices, f.history.history, nullptr));
    const auto g = f.grains();
    // With a single grain, front and back would be the same and could not lie in both the oldest
    // and the newest slice.
    ASSERT_GE (g.size(), 2u);
    const auto& oldest = f.slices.slices.front();
    EXPECT_GE (g.front().start, oldest.startFrame);
    EXPECT_LE (g.front().end, oldest.endFrame);
    const auto e = f.event();
    EXPECT_GE (g.back().start, e.sourceStartFrame);
    EXPECT_LE (g.back().end, e.sourceEndFrame);
    for (std::size_t i = 1; i < g.size(); ++i)
        EXPECT_GE (g[i].start, g[i - 1].start - 4800) << i; // never back by more than the slice it was on
}

TEST (GranularCloudEngine, DepthStreamGrainsLoopWithRepeatFactors)
{
    for (float repeats : {0.0f, 1.0f})
    {
        CloudFixture f;
        // Filled by hand because set() does not take repeats.
        GranularCloudEngine::Settings s;
        s.algorithm = MicroGrainAlgorithm::depthStream;
        s.repeats = repeats;
        s.seed = 3;
        f.engine->setSettings (s);
        ASSERT_TRUE (f.engine->trigger (f.event(), f.slices, f.history.history, nullptr));
        for (std::size_t i = 0; i < 64; ++i)
        {
            // The voices are read directly, since GrainRecord carries neither the slice count nor
            // the repeat gain.
            const auto& v = f.engine->pool.getSlot (i).voice;
            if (!v.sounds())
                continue;
            EXPECT_TRUE (v.transform.loopEnabled);
            EXPECT_EQ (v.transform.sliceCount, 16u);
            // The two ends of the repeats range: 0 gives a factor of 0.94 per repeat, 1 gives
            // 0.995.
            EXPECT_NEAR (v.transform.repeatGainFactor, repeats == 0.0f ? 0.94f : 0.995f, 1e-6f);
        }
    }
}

TEST (GranularCloudEngine, HoldSourceAndRefusals)
{
    CloudFixture f;
    HoldSampleEngine hold;
    hold.prepare (48000.0);
    f.set (MicroGrainAlgorithm::onsetCascade, MicroGrainVariation::d, 1.0f, 11, true);
    // hold enabled but not ready: the live history
    ASSERT_TRUE (f.engine->trigger (f.event(), f.slices, f.history.history, &hold));
    for (const auto& g : f.grains())
        EXPECT_EQ (g.kind, SampleVoiceSourceKind::History);

    ASSERT_TRUE (hold.restoreSnapshot (test::makeSnapshot (48000.0, 24000, test::sine (330.0, 48000.0))));
    // Without the reset, History grains of the first trigger could still be sounding and would be
    // counted in the check for Hold grains.
    f.engine->reset();
    ASSERT_TRUE (f.engine->trigger (f.event(), f.slices, f.history.history, &hold));
    for (const auto& g : f.grains())
    {
        EXPECT_EQ (g.kind, SampleVoiceSourceKind::Hold);
        // Hold grains count frames from the start of the 24000-frame bank, whereas the slices in
        // the live history begin at 163200.
        EXPECT_LE (g.end, 24000u);
    }
    for (int n = 0; n < 2000; ++n)
        for (auto v : f.engine->pool.renderSample ({&f.history.history, &hold}))
            ASSERT_TRUE (std::isfinite (v));

    // The event, slices and history are the ones that worked above; only prepare() has not been
    // called.
    GranularCloudEngine unprepared;
    EXPECT_FALSE (unprepared.trigger (f.event(), f.slices, f.history.history, nullptr));

    CloudFixture gone;
    gone.set (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::a, 0.5f);
    auto stale = gone.event();
    stale.sourceStartFrame = 300000;
    stale.sourceEndFrame = 301000; // not written yet: the newest slice instead
    ASSERT_TRUE (gone.engine->trigger (stale, gone.slices, gone.history.history, nullptr));
    for (const auto& g : gone.grains())
        EXPECT_GE (g.start, gone.slices.slices.back().startFrame);
    // With no slices there is nothing to fall back on, so the same stale event is refused.
    TestSlices none;
    EXPECT_FALSE (gone.engine->trigger (stale, none, gone.history.history, nullptr));
    auto tiny = gone.event();
    // This region is inside the history but only 7 frames long, and the empty slice list again
    // offers no substitute.
    tiny.sourceEndFrame = tiny.sourceStartFrame + 7;
    EXPECT_FALSE (gone.engine->trigger (tiny, none, gone.history.history, nullptr));
}

TEST (GranularCloudEngine, TriggersAndRendersAllocateAndLockNothing)
{
    CloudFixture f;
    f.set (MicroGrainAlgorithm::cloudVeil, MicroGrainVariation::b, 1.0f);
    // Created after the fixture and the settings, so that their allocations are not counted. The
    // checks inside the loop are counted and must not allocate either when they pass.
    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    for (int n = 0; n < 4800; ++n)
    {
        // Ten triggers in 4800 samples, with event ids 1, 481 and so on up to 4321, so new clouds
        // start while earlier ones may still sound.
        if (n % 480 == 0)
            f.engine->trigger (f.event (static_cast<std::uint64_t> (n + 1)), f.slices, f.history.history, nullptr);
        for (auto v : f.engine->pool.renderSample (f.history.sources()))
            ASSERT_TRUE (std::isfinite (v));
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}
} // namespace
} // namespace marlume::fx
