// One message-thread publisher against one audio-thread reader, built with
// ThreadSanitizer (races) and with AddressSanitizer (use after free, leaks:
// every retired snapshot must be freed by the writer's collection or the
// exchange's destructor).

#include "modulation/AssignmentSnapshotCompiler.h"
#include "modulation/AssignmentSnapshotExchange.h"
#include "modulation/SnapshotEvaluator.h"

#include "tests/modulation/TestRoutes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace marlume::modulation
{
namespace
{
constexpr int publications = 50000;

// A snapshot whose LFO 1 -> cutoff amount encodes the publication number, so
// the reader can check that everything it reads belongs to one snapshot.
AssignmentSnapshot makeStampedSnapshot (int stamp, const KnobRangeRegistry& registry)
{
    std::vector<Assignment> routes { test::route (4, 23, static_cast<float> (stamp % 1000) * 0.001f),
                                     test::route (8 + stamp % 8, 108 + stamp % 1600, 0.5f) };

    if (stamp % 3 == 0)
    {
        routes[1].expression.remapEnabled = true;
        routes[1].expression.remapCurve = 0.5f;
    }

    return AssignmentSnapshotCompiler (registry).compile (routes.data(), routes.size());
}

// Reads the whole snapshot the way the engine and the voices do.
float readSnapshot (const AssignmentSnapshot& snapshot, TargetValueArray& values)
{
    SourceValueArray sources {};
    sources.fill (0.75f);
    SnapshotEvaluator::calculateTargetValuesInto (values, snapshot, sources);

    EnvelopeValues envelopes { 1.0f, 0.5f, 0.25f, 0.0f };
    LfoValues lfos { 0.5f, 0.5f, 0.5f, 0.5f };
    MacroValues macros {};
    PerformanceValues performance {};
    SnapshotEvaluator::FilterValues filter {};
    SnapshotEvaluator::calculateFilterTargetValuesInto (filter, snapshot, envelopes, lfos, macros, performance);
    SnapshotEvaluator::calculateTargetValuesInto (values, snapshot, envelopes, lfos, macros, performance,
                                                  EvaluationScope::BlockEffects);

    return filter[0];
}
} // namespace

TEST (AssignmentSnapshotExchangeStress, ReaderSeesWholeSnapshotsWhileTheWriterPublishesThousands)
{
    KnobRangeRegistry registry;
    AssignmentSnapshotExchange exchange;
    std::atomic<bool> writerDone { false };
    std::atomic<int> inconsistentReads { 0 };
    std::atomic<int> generationRegressions { 0 };
    std::atomic<long> blocksRead { 0 };

    std::thread audioThread ([&]
    {
        TargetValueArray values {};
        std::uint64_t lastGeneration = 0;
        std::minstd_rand random (7);

        while (! writerDone.load())
        {
            auto guard = exchange.acquire();
            const auto* snapshot = guard.get();

            if (snapshot == nullptr)
            {
                ++inconsistentReads;
                continue;
            }

            if (snapshot->generation < lastGeneration)
                ++generationRegressions;
            lastGeneration = snapshot->generation;

            // The initial snapshot holds only the built-in route.
            if (snapshot->generation > 0)
            {
                const auto stampAmount = snapshot->resolved.size() > 1 ? snapshot->resolved[1].amount : -1.0f;
                const auto filterValue = readSnapshot (*snapshot, values);

                // LFO 1 at 0.5 into cutoff, unipolar: half the stamped amount.
                if (snapshot->resolved.size() != 3
                    || snapshot->fullPlan.routes.size() != 3
                    || snapshot->fullPlan.routes[1].amount != stampAmount
                    || filterValue != 0.5f * stampAmount)
                    ++inconsistentReads;
            }

            // Sometimes hold the snapshot across several publications.
            if (random() % 16 == 0)
                std::this_thread::yield();

            guard.release();
            ++blocksRead;
        }
    });

    std::uint64_t expectedGeneration = 0;

    // At least `publications`, and on until the reader has run (on a busy
    // machine its thread may start late), within a minute.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes (1);
    for (int i = 1; i <= publications || (blocksRead.load() == 0 && std::chrono::steady_clock::now() < giveUpAt); ++i)
    {
        ASSERT_TRUE (exchange.publish (makeStampedSnapshot (i, registry)));
        ++expectedGeneration;
        ASSERT_EQ (exchange.getPublishedGeneration(), expectedGeneration);

        // An equal snapshot is not republished and keeps the generation.
        if (i % 10 == 0)
        {
            ASSERT_FALSE (exchange.publish (makeStampedSnapshot (i, registry)));
            ASSERT_EQ (exchange.getPublishedGeneration(), expectedGeneration);
        }

        // The reader names at most one snapshot, so at most one stays retired.
        ASSERT_LE (exchange.getNumRetired(), 1u);
    }

    writerDone = true;
    audioThread.join();

    exchange.collectRetired();
    EXPECT_EQ (exchange.getNumRetired(), 0u);
    EXPECT_EQ (inconsistentReads.load(), 0);
    EXPECT_EQ (generationRegressions.load(), 0);
    EXPECT_GT (blocksRead.load(), 0);
}

TEST (AssignmentSnapshotExchangeStress, GuardsMovedAndReleasedOnTheReaderThreadStayConsistent)
{
    KnobRangeRegistry registry;
    AssignmentSnapshotExchange exchange;
    std::atomic<bool> writerDone { false };
    std::atomic<int> nullReads { 0 };

    std::thread audioThread ([&]
    {
        AssignmentSnapshotExchange::ReadGuard held;

        while (! writerDone.load())
        {
            auto fresh = exchange.acquire();
            if (fresh.get() == nullptr)
                ++nullReads;

            // Move assignment releases the previously held snapshot first.
            held = std::move (fresh);
            if (held.get()->resolved.empty())
                ++nullReads;
        }
    });

    for (int i = 1; i <= publications / 4; ++i)
    {
        exchange.publish (makeStampedSnapshot (i, registry));
        exchange.collectRetired();
    }

    writerDone = true;
    audioThread.join();
    exchange.collectRetired();

    EXPECT_EQ (nullReads.load(), 0);
    EXPECT_EQ (exchange.getNumRetired(), 0u);
}

} // namespace marlume::modulation
