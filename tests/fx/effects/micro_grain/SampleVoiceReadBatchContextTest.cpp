/*
 * Checks the per-sample view that voices share of the history and the hold: what it reports about
 * each source, and whether a region can be read. Each sample opens with beginSample, which takes
 * the sources' state and moves the generation on; answers are cached by region and count only
 * within their own generation. The tests compare cached answers with direct ones, force two
 * regions into one cache slot and drive the generation counter round its end. A last test makes
 * sure that none of this allocates or locks.
 */
#include "MicroGrainTestSources.h"

#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/SampleVoiceReadBatchContext.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace marlume::fx
{
namespace
{
using Kind = SampleVoiceSourceKind;

// Writing 400000 frames into a history of 352800 overwrites the first 47200, so the tests meet a
// lost beginning as well as an end. The set returned below points at these members, so the object
// has to outlive each use of the context.
struct Sources
{
    StereoHistoryBuffer history;
    HoldSampleEngine hold;

    Sources()
    {
        history.prepare (44100.0);
        hold.prepare (44100.0);
        test::writeHistory (history, 400000, [] (std::uint64_t f)
                            { return static_cast<float> (f % 100) * 0.01f; });
    }

    SampleVoiceSourceSet set() const { return {&history, &hold}; }
};
} // namespace

TEST (SampleVoiceReadBatchContext, ViewsDescribeTheSources)
{
    Sources s;
    SampleVoiceReadBatchContext context;
    // Both views are invalid before the first beginSample, and a bank of -1 means that there is
    // none.
    EXPECT_FALSE (context.getHistoryView().isValid());
    EXPECT_FALSE (context.getHoldView().isValid());
    EXPECT_EQ (context.getHoldView().holdBank, -1);

    context.beginSample (s.set());
    const auto& h = context.getHistoryView();
    EXPECT_TRUE (h.isValid());
    EXPECT_EQ (h.kind, Kind::History);
    EXPECT_EQ (h.availableStart, 400000u - 352800u);
    EXPECT_EQ (h.availableEnd, 400000u);
    EXPECT_EQ (h.capacityFrames, 352800u);
    EXPECT_EQ (h.channelCount, 2);
    EXPECT_EQ (h.holdBank, -1);

    EXPECT_FALSE (context.getHoldView().isValid()) << "nothing held yet";
    EXPECT_EQ (context.getHoldView().holdBank, -1);

    ASSERT_TRUE (s.hold.restoreSnapshot (test::makeSnapshot (44100.0, 1000, [] (std::uint64_t)
                                                             { return 0.25f; })));
    // The views are filled by beginSample, so the sample is begun again to see the restored
    // snapshot.
    context.beginSample (s.set());
    const auto& held = context.getHoldView();
    EXPECT_TRUE (held.isValid());
    EXPECT_EQ (held.kind, Kind::Hold);
    EXPECT_EQ (held.holdBank, s.hold.getActiveBank());
    EXPECT_EQ (held.holdFrames, 1000u);
    EXPECT_EQ (held.holdCaptureSerial, 7u);
    // A hold is described by its frame count and has no moving window, so this end stays 0.
    EXPECT_EQ (held.availableEnd, 0u);

    // An empty set clears both views; nothing of the previous sample's sources may remain.
    context.beginSample ({});
    EXPECT_FALSE (context.getHistoryView().isValid());
    EXPECT_EQ (context.getHistoryView().channelCount, 0);
    EXPECT_FALSE (context.getHoldView().isValid());
}

TEST (SampleVoiceReadBatchContext, RegionAvailability)
{
    Sources s;
    ASSERT_TRUE (s.hold.restoreSnapshot (test::makeSnapshot (44100.0, 1000, [] (std::uint64_t)
                                                             { return 0.25f; })));
    SampleVoiceReadBatchContext context;
    context.beginSample (s.set());
    // This is frame 47200, the first one not overwritten.
    const std::uint64_t oldest = 400000 - 352800;

    // A region must lie inside its source from first to last frame, and an empty one is never
    // available. In the last case start plus count wraps round to 0, so a test that compares only
    // the sum with the 1000 held frames would wrongly accept it.
    const struct
    {
        Kind kind;
        SourceRegion region;
        bool available;
    } cases[] = {
        {Kind::History, {399000, 1000}, true},  // ends exactly at availableEnd
        {Kind::History, {399000, 1001}, false}, // one frame more
        {Kind::History, {oldest, 10}, true},
        {Kind::History, {oldest - 1, 2000}, false}, // start overwritten, end still readable
        {Kind::History, {500, 0}, false},
        {Kind::History, {400000, 1}, false},
        {Kind::Hold, {0, 1000}, true},
        {Kind::Hold, {999, 1}, true},
        {Kind::Hold, {999, 2}, false},
        {Kind::Hold, {1000, 1}, false},
        {Kind::Hold, {0, 0}, false},
        {Kind::Hold, {1, std::numeric_limits<std::uint64_t>::max()}, false},
    };
    for (int pass = 0; pass < 2; ++pass) // the second pass answers from the cache
        for (const auto& c : cases)
            EXPECT_EQ (context.isRegionAvailable (c.kind, c.region), c.available)
                << static_cast<int> (c.kind) << " " << c.region.startFrame << "+" << c.region.frameCount << " pass " << pass;

    // A hold engine whose bank is not complete offers nothing.
    HoldSampleEngine empty;
    // This engine is prepared but has never captured anything.
    empty.prepare (44100.0);
    context.beginSample ({&s.history, &empty});
    EXPECT_FALSE (context.isRegionAvailable (Kind::Hold, {0, 10}));
}

TEST (SampleVoiceReadBatchContext, CachedAnswersAgreeWithTheDirectTest)
{
    Sources s;
    SampleVoiceReadBatchContext context;

    // Two regions that share a slot evict each other and stay right.
    const SourceRegion a{100000, 500};
    SourceRegion b{0, 500};
    // The search tries one start after another until it meets a region with the same slot as a.
    // Such a pair is looked up and not written down, so the test does not depend on how slots are
    // computed.
    for (std::uint64_t start = 100001;; ++start)
        if (SampleVoiceReadBatchContext::slotFor (Kind::History, {start, 500}) == SampleVoiceReadBatchContext::slotFor (Kind::History, a))
        {
            b.startFrame = start;
            break;
        }

    // A fixed seed gives the same regions in every run.
    std::mt19937_64 random (5);
    std::uniform_int_distribution<std::uint64_t> start (0, 450000), length (0, 60000);
    // Region a is readable at first and is lost on the way: after 53 writes of 997 frames the
    // oldest frame is 47200 + 52841 = 100041, past its start at 100000. An answer kept from an
    // earlier sample would then be wrong.
    for (int sample = 0; sample < 300; ++sample)
    {
        context.beginSample (s.set());
        const auto window = s.history.getWindow();
        // Asking for a, b and a again makes b push a out of the shared slot, so the third answer
        // must not be the one stored for b.
        EXPECT_EQ (context.isRegionAvailable (Kind::History, a), window.isRegionAvailable (a.startFrame, a.startFrame + a.frameCount));
        EXPECT_EQ (context.isRegionAvailable (Kind::History, b), window.isRegionAvailable (b.startFrame, b.startFrame + b.frameCount));
        EXPECT_EQ (context.isRegionAvailable (Kind::History, a), window.isRegionAvailable (a.startFrame, a.startFrame + a.frameCount));
        for (int q = 0; q < 8; ++q)
        {
            // Lengths may be 0 and starts may lie outside the window, so refusals are compared as
            // well as hits.
            const SourceRegion r{start (random), length (random)};
            ASSERT_EQ (context.isRegionAvailable (Kind::History, r), window.isRegionAvailable (r.startFrame, r.startFrame + r.frameCount));
        }
        // The history moves on: yesterday's answers must not leak into today.
        test::writeHistory (s.history, 997, [] (std::uint64_t)
                            { return 0.0f; });
    }
}

TEST (SampleVoiceReadBatchContext, GenerationWrapClearsTheCache)
{
    Sources s;
    SampleVoiceReadBatchContext context;
    const SourceRegion region{399000, 1000};

    context.beginSample (s.set());
    ASSERT_EQ (context.getGeneration(), 1u);
    ASSERT_TRUE (context.isRegionAvailable (Kind::History, region));

    // Four billion samples later the counter comes back to 1; the answer
    // cached under generation 1 must be gone, not revived.
    context.setGenerationForTesting (std::numeric_limits<std::uint32_t>::max());
    // The counter goes from its highest value to 1 and skips 0. The sample is begun without
    // sources, so the right answer is now no, and an old yes under generation 1 would show.
    context.beginSample ({});
    EXPECT_EQ (context.getGeneration(), 1u);
    EXPECT_FALSE (context.isRegionAvailable (Kind::History, region));
}

TEST (SampleVoiceReadBatchContext, PerSampleWorkAllocatesAndLocksNothing)
{
    Sources s;
    ASSERT_TRUE (s.hold.restoreSnapshot (test::makeSnapshot (44100.0, 1000, [] (std::uint64_t)
                                                             { return 0.25f; })));
    SampleVoiceReadBatchContext context;
    // Collects the answers so that the calls have a result that is used.
    bool sink = false;
    {
        // The counters start after the sources are prepared and restored, so only the work done
        // per sample is counted.
        test::ScopedAllocationCounter allocations;
        test::ScopedLockCounter locks;
        for (std::uint64_t i = 0; i < 2000; ++i)
        {
            context.beginSample (s.set());
            // Only five starts are used for each kind, so the 64 questions include many repeats.
            // The history regions can be read, while the hold regions lie far past its 1000
            // frames, so both answers occur.
            for (std::uint64_t v = 0; v < 64; ++v)
                sink ^= context.isRegionAvailable (v % 2 == 0 ? Kind::History : Kind::Hold, {300000 + (v % 5) * 100, 1000});
        }
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (locks.getCount(), 0u);
    }
    (void)sink;
}
} // namespace marlume::fx
