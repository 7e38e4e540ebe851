/*
 * Checks how an oscillator behaves when a compiled user table replaces, or gives way to, a table
 * of the built-in bank. Two user tables are compiled on first use and shared by the tests, which
 * hand raw pointers to oscillators already playing a built-in table. Each switch starts a
 * sample-counted fade between a current and a previous view, and the tests step it by hand. They
 * follow the views, the frequency band, cached coefficient rows, the state after a move, and the
 * absence of allocations and locks.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/wavetable/WavetableTestSupport.h"

#include "wavetable/UserWavetable.h"
#include "wavetable/WavetableCoefficientCache.h"
#include "wavetable/WavetableOscillator.h"
#include "wavetable/authoring/Document.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

namespace marlume::wavetable::test
{
namespace
{
constexpr double rate = 48000.0;
// 720 samples at 48000 Hz is 15 ms. The tests compare it exactly with the remaining count right
// after a switch, so it must match the oscillator's own fade length at this rate.
constexpr int fadeLength = 720;
constexpr std::array<double, 8> lanePhases{0.05, 0.17, 0.26, 0.38, 0.45, 0.59, 0.73, 0.86};

/** Two compiled user tables, built once per process: a sine that grows
    odd harmonics across its frames, and a bright saw-like stack. */
const std::array<std::shared_ptr<const UserWavetable>, 2>& userTables()
{
    // The shared pointers live in a function-local static, so the raw pointers given to
    // oscillators stay valid for the rest of the process. If compiling fails, the entry can stay
    // null.
    static const auto tables = []
    {
        std::array<std::shared_ptr<const UserWavetable>, 2> out;

        for (int t = 0; t < 2; ++t)
        {
            constexpr int size = 256;
            std::vector<float> samples;

            for (int frame = 0; frame < 2; ++frame)
                for (int n = 0; n < size; ++n)
                {
                    const double x = juce::MathConstants<double>::twoPi * n / size;
                    double v = std::sin (x);

                    // Table 0 has a pure sine in frame 0 and adds harmonics 3, 5, 7 and 9 in frame
                    // 1. Table 1 adds harmonics 2 to 40 in both frames, well below the 128 that a
                    // 256-sample frame can hold.
                    for (int h = 2; h <= (t == 0 ? 9 : 40); ++h)
                        if (t == 1 || (frame == 1 && h % 2 == 1))
                            v += std::sin (h * x) / h;

                    // Halving keeps the harmonic sum within -1 to 1. Samples are laid out frame
                    // after frame, 512 in all.
                    samples.push_back ((float)(0.5 * v));
                }

            authoring::Document document;
            const auto made = authoring::Document::fromFrames ("Test " + juce::String (t), size, samples,
                                                               authoring::SourceKind::newTable, {}, document);
            EXPECT_TRUE (made.wasOk()) << made.getErrorMessage();
            const auto compiled = UserWavetable::compile (document, out[(size_t)t]);
            EXPECT_TRUE (compiled.wasOk()) << compiled.getErrorMessage();
        }

        return out;
    }();

    return tables;
}

// Ends any fade left by choosing the table, so that a test's own switch is the one it measures. A
// cache passed in must outlive the oscillator, which is why tests declare the cache first.
std::unique_ptr<WavetableOscillator> playingBuiltIn (WavetableID id, double hz, WavetableCoefficientCache* cache = nullptr)
{
    auto osc = std::make_unique<WavetableOscillator>();
    osc->setBank (&fullBank());
    osc->setCoefficientCache (cache);
    osc->prepare (rate);
    osc->setTable (id);
    osc->resetTransition();
    osc->setFrequency (hz);
    return osc;
}

// Uses the scalar backend for every read, so two oscillators in the same state can be compared for
// exact equality.
std::array<float, 8> read8 (const WavetableOscillator& osc, float position)
{
    std::array<float, 8> out{};
    WavetableOscillator::readPreparedLanes8Hermite (osc.prepareReadReference (position), lanePhases.data(), out.data(), true,
                                                    WavetableLaneBackend::scalar);
    return out;
}

void advance (WavetableOscillator& osc, int samples)
{
    for (int i = 0; i < samples; ++i)
        osc.advanceTransition();
}

TEST (WavetableOscillatorUserTables, UserTableFadesInAndTheBuiltInIdWaitsForItsReturn)
{
    const auto* user = userTables()[0].get();
    ASSERT_NE (user, nullptr);
    auto osc = playingBuiltIn (3, 220.0);
    // Reference for the end of the test: table 9 played at 220 Hz with no user table ever set.
    const auto builtInAlone = read8 (*playingBuiltIn (9, 220.0), 0.5f);

    osc->setUserWavetable (user);
    EXPECT_TRUE (osc->hasUserWavetable());
    EXPECT_FALSE (osc->hasPreviousUserWavetable()) << "the table faded out is a built-in one";
    EXPECT_EQ (osc->getTransitionRemaining(), fadeLength);
    double low = 0, high = 0;
    EXPECT_EQ (osc->getCurrentView().samples, user->getMipReadViewWithBand (220.0, rate, low, high).samples);
    EXPECT_EQ (osc->getPreviousView().samples, fullBank().getMipReadView (3, 220.0, rate).samples);
    // The incoming table starts at weight 0, so the output does not jump at the moment of the
    // switch.
    EXPECT_EQ (osc->prepareReadReference (0.5f).currentWeight, 0.0f);
    advance (*osc, fadeLength);
    EXPECT_FALSE (osc->isTransitionRunning());
    EXPECT_TRUE (osc->isReady());

    // A built-in change while the user table plays only stores the id.
    const auto userView = osc->getCurrentView();
    osc->setTable (9);
    EXPECT_EQ (osc->getTableId(), 9);
    EXPECT_FALSE (osc->isTransitionRunning());
    EXPECT_EQ (osc->getCurrentView().samples, userView.samples);

    // Removing the user table fades back to the stored built-in table and
    // holds the user table until the fade ends.
    osc->setUserWavetable (nullptr);
    EXPECT_FALSE (osc->hasUserWavetable());
    EXPECT_TRUE (osc->hasPreviousUserWavetable());
    EXPECT_EQ (osc->getTransitionRemaining(), fadeLength);
    EXPECT_EQ (osc->getPreviousView().samples, userView.samples);

    // A glide during the fade re-selects both views, the user one included.
    osc->setFrequency (880.0);
    EXPECT_EQ (osc->getPreviousView().samples, user->getMipReadViewWithBand (880.0, rate, low, high).samples);
    // Returns to the frequency of the reference read, without which the exact comparison below
    // would not hold.
    osc->setFrequency (220.0);

    advance (*osc, fadeLength);
    EXPECT_FALSE (osc->hasPreviousUserWavetable());
    EXPECT_EQ (read8 (*osc, 0.5f), builtInAlone);

    osc->setUserWavetable (nullptr);
    EXPECT_FALSE (osc->isTransitionRunning()) << "the same table starts no fade";
}

TEST (WavetableOscillatorUserTables, UserTableBandFollowsItsLevels)
{
    auto osc = playingBuiltIn (0, 1000.0);
    osc->setUserWavetable (userTables()[1].get());
    osc->resetTransition();
    EXPECT_FALSE (osc->hasPreviousUserWavetable());
    osc->setFrequency (1000.5);

    double low = 0, high = 0;
    const auto view = userTables()[1]->getMipReadViewWithBand (1000.5, rate, low, high);
    EXPECT_EQ (osc->getCurrentView().samples, view.samples);
    EXPECT_EQ (osc->getBandLow(), low);
    EXPECT_EQ (osc->getBandHigh(), high);
    ASSERT_LT (low, high);

    const auto refreshes = osc->getViewRefreshCountForDebug();
    // Halfway between the current frequency and the band's upper edge is still inside the band, so
    // the view must be kept and the refresh count must not move.
    osc->setFrequency (0.5 * (1000.5 + high));
    EXPECT_EQ (osc->getViewRefreshCountForDebug(), refreshes);
    EXPECT_TRUE (osc->isAliasingSafe());
}

TEST (WavetableOscillatorUserTables, UserTableRowsAreKeyedByItsGenerationAndReadLikeDirectReads)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    auto osc = playingBuiltIn (0, 150.0, &cache);
    osc->setUserWavetable (userTables()[0].get());
    osc->resetTransition();
    auto direct = playingBuiltIn (0, 150.0);
    direct->setUserWavetable (userTables()[0].get());
    direct->resetTransition();

    int calls = 0;
    // Repeated prepare calls carry the preblend forward. The limit of 5000 turns a preblend that
    // does not finish into a failed assertion instead of an endless loop.
    while (!osc->isPreblendComplete() && calls < 5000)
    {
        osc->prepareReadReference (0.61f);
        ++calls;
    }

    const auto& read = osc->prepareReadReference (0.61f);
    // Two levels are checked: the slot must be assigned, and it must already hold published
    // coefficients. The first test guards the dereference in the second.
    ASSERT_TRUE (read.current.level.coefficients != nullptr && *read.current.level.coefficients != nullptr);

    // The same frames asked for as built-in frames (key 0) get an entry of their own.
    auto builtInKey = cache.acquire (read.current.level, read.current.frameBlend, 0);
    ASSERT_TRUE (cache.isValid (builtInKey));
    EXPECT_NE (cache.publishedSlot (builtInKey), read.current.level.coefficients);
    // Must be given back, or the reference count checked at the end would not reach zero.
    cache.release (builtInKey);

    const auto a = read8 (*osc, 0.61f);
    const auto b = read8 (*direct, 0.61f);

    // Cached rows and direct reads round differently, hence a small tolerance rather than
    // equality.
    for (size_t lane = 0; lane < 8; ++lane)
        EXPECT_NEAR (a[lane], b[lane], 2e-6f);

    osc->invalidatePreparedReadCache();
    EXPECT_EQ (cache.getActiveReferences(), 0u);
}

TEST (WavetableOscillatorUserTables, MovingAwayFromAUserTableLeavesTheSourceSilentAndIdle)
{
    auto source = playingBuiltIn (2, 330.0);
    source->setUserWavetable (userTables()[1].get());
    ASSERT_TRUE (source->isTransitionRunning());
    advance (*source, 100);
    const auto expected = read8 (*source, 0.3f);

    WavetableOscillator target (std::move (*source));
    EXPECT_TRUE (target.hasUserWavetable());
    // 100 of 720 samples have passed, so 620 remain: the move carries the fade on instead of
    // restarting it.
    EXPECT_EQ (target.getTransitionRemaining(), fadeLength - 100);
    EXPECT_EQ (read8 (target, 0.3f), expected);

    // The moved-from oscillator is queried on purpose: it must hold no table, run no fade and read
    // as zero.
    EXPECT_FALSE (source->hasUserWavetable());
    EXPECT_FALSE (source->hasPreviousUserWavetable());
    EXPECT_FALSE (source->isTransitionRunning());
    EXPECT_FALSE (source->isReady());
    EXPECT_EQ (read8 (*source, 0.3f)[0], 0.0f);

    // Finishing the user-table hand-over ends the fade at once.
    target.clearPreviousUserWavetable(); // nothing held: the faded-out table is built in
    EXPECT_TRUE (target.isTransitionRunning());
    // Now the outgoing table is itself a user table, so the oscillator holds it as previous and
    // clearing it has something to end.
    target.setUserWavetable (userTables()[0].get());
    EXPECT_TRUE (target.hasPreviousUserWavetable());
    target.clearPreviousUserWavetable();
    EXPECT_FALSE (target.isTransitionRunning());
    EXPECT_FALSE (target.hasPreviousUserWavetable());
}

TEST (WavetableOscillatorUserTables, UserTableSwitchesNeitherAllocateNorLock)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    auto osc = playingBuiltIn (1, 200.0, &cache);
    // Fetched before the counters start, because the first call may compile the tables and
    // allocate.
    const auto* tables = userTables().data();
    float out[8]{}, sum = 0.0f;

    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;

    for (int n = 0; n < 20000; ++n)
    {
        // Switches every 2000 samples through table 0, table 1 and none: n = 0, 2000 and 4000 give
        // those three, and 6000 starts again with table 0.
        if (n % 2000 == 0)
            osc->setUserWavetable ((n / 2000) % 3 == 2 ? nullptr : tables[(n / 2000) % 3].get());
        if (n % 2000 == 1500)
            osc->clearPreviousUserWavetable();

        // Glides from 200 Hz to just under 1200 Hz, so view selection runs during fades as well as
        // between them.
        osc->setFrequency (200.0 + n * 0.05);
        WavetableOscillator::readPreparedLanes8Hermite (osc->prepareReadReference (0.45f), lanePhases.data(), out, true,
                                                        WavetableLaneBackend::sse);
        // A NaN or infinity in this lane stays in the sum, so one check after the loop covers all
        // 20000 reads.
        sum += out[3];
        osc->advanceTransition();
    }

    // Ending the fade and dropping the cache references happen while the counters still run, so
    // they are held to the same rule.
    osc->resetTransition();
    osc->invalidatePreparedReadCache();
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
} // namespace marlume::wavetable::test
