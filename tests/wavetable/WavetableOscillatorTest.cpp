#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/wavetable/WavetableTestSupport.h"

#include "wavetable/WavetableCoefficientCache.h"
#include "wavetable/WavetableOscillator.h"

#include <gtest/gtest.h>

#include <cstring>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace marlume::wavetable::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int fadeLength = 720; // 15 ms at 48 kHz

std::vector<WavetableLaneBackend> laneBackends()
{
    std::vector<WavetableLaneBackend> out{WavetableLaneBackend::scalar, WavetableLaneBackend::sse};

    if (juce::SystemStats::hasAVX())
        out.push_back (WavetableLaneBackend::avx);

    return out;
}

WavetableLaneBackend fastestBackend()
{
    return juce::SystemStats::hasAVX() ? WavetableLaneBackend::avx : WavetableLaneBackend::sse;
}

/** An oscillator on the full bank at 48 kHz, playing table id at hz. */
std::unique_ptr<WavetableOscillator> playing (WavetableID id, double hz, WavetableCoefficientCache* cache = nullptr)
{
    auto osc = std::make_unique<WavetableOscillator>();
    osc->setBank (&fullBank());
    osc->setCoefficientCache (cache);
    osc->prepare (rate);
    osc->setTable (id);
    osc->resetTransition();
    osc->setFrequency (hz); // outside a fade: selects with its band
    return osc;
}

constexpr std::array<double, 8> spreadPhases{0.03, 0.11, 0.24, 0.37, 0.49, 0.62, 0.78, 0.91};

std::array<float, 8> read8 (const WavetableOscillator& osc, float position,
                            WavetableLaneBackend backend = WavetableLaneBackend::scalar)
{
    std::array<float, 8> out{};
    WavetableOscillator::readPreparedLanes8Hermite (osc.prepareReadReference (position), spreadPhases.data(), out.data(), true,
                                                    backend);
    return out;
}

void expectNear8 (const std::array<float, 8>& a, const std::array<float, 8>& b)
{
    for (size_t lane = 0; lane < 8; ++lane)
        EXPECT_NEAR (a[lane], b[lane], 2e-6f) << "lane " << lane;
}

bool hasRows (const WavetablePreparedLevelReadView& level)
{
    return level.coefficients != nullptr && *level.coefficients != nullptr;
}

TEST (WavetableOscillator, FadeLengthFollowsTheRateRoundedHalfToEven)
{
    struct Case
    {
        double rate;
        double expectedRate;
        int expectedLength;
    };

    const Case cases[]{
        {0.0, 44100.0, 662},
        {std::numeric_limits<double>::quiet_NaN(), 44100.0, 662},
        {-48000.0, 44100.0, 662},
        {44100.0, 44100.0, 662}, // 661.5 rounds to the even 662
        {48000.0, 48000.0, 720},
        {10.0, 10.0, 1},
        {std::numeric_limits<double>::infinity(), 44100.0, 662},
    };

    for (const auto& c : cases)
    {
        WavetableOscillator osc;
        osc.prepare (c.rate);
        EXPECT_EQ (osc.getSampleRate(), c.expectedRate) << c.rate;
        EXPECT_EQ (osc.getTransitionLength(), c.expectedLength) << c.rate;
    }
}

TEST (WavetableOscillator, TableIdsAreLimitedAndOnlyRealChangesFade)
{
    const auto& bank = fullBank();
    auto osc = playing (0, 440.0);
    ASSERT_TRUE (osc->isReady());

    osc->setTable (30);
    EXPECT_EQ (osc->getTableId(), 24);
    EXPECT_TRUE (osc->isTransitionRunning());
    EXPECT_EQ (osc->getCurrentView().samples, bank.getMipReadView (24, 440.0, rate).samples);
    EXPECT_EQ (osc->getPreviousView().samples, bank.getMipReadView (0, 440.0, rate).samples);

    for (int i = 0; i < fadeLength; ++i)
        osc->advanceTransition();

    osc->setTable (-3);
    EXPECT_EQ (osc->getTableId(), 0);
    osc->resetTransition();

    osc->setTable (0);
    EXPECT_FALSE (osc->isTransitionRunning());
    EXPECT_EQ (osc->getPreviousView().samples, nullptr);

    // Before a bank exists there is nothing to fade from; the id still counts.
    WavetableOscillator bare;
    bare.prepare (rate);
    bare.setTable (7);
    EXPECT_FALSE (bare.isTransitionRunning());
    EXPECT_FALSE (bare.isReady());
    EXPECT_EQ (bare.getTableId(), 7);
    bare.setBank (&bank);
    EXPECT_TRUE (bare.isReady());
    EXPECT_EQ (bare.getCurrentView().samples, bank.getMipReadView (7, 0.0, rate).samples);
}

TEST (WavetableOscillator, CrossfadeStartsOnTheOldTableAndEndsOnTheNew)
{
    const float position = 0.4f;
    auto from = playing (3, 220.0);
    auto to = playing (17, 220.0);
    const auto oldAlone = read8 (*from, position);
    const auto newAlone = read8 (*to, position);

    auto osc = playing (3, 220.0);
    osc->setTable (17);
    ASSERT_EQ (osc->getTransitionRemaining(), fadeLength);

    EXPECT_EQ (osc->prepareReadReference (position).currentWeight, 0.0f);
    const auto first = read8 (*osc, position);

    for (int i = 0; i < fadeLength / 2; ++i)
        osc->advanceTransition();

    EXPECT_EQ (osc->prepareReadReference (position).currentWeight, 0.5f);
    const auto halfway = read8 (*osc, position);

    for (int i = 0; i < fadeLength / 2; ++i)
        osc->advanceTransition();

    EXPECT_FALSE (osc->isTransitionRunning());
    EXPECT_EQ (osc->getPreviousView().samples, nullptr);
    EXPECT_EQ (osc->prepareReadReference (position).previous.level.frameA, nullptr);
    const auto last = read8 (*osc, position);

    float largestDifference = 0.0f;

    for (int lane = 0; lane < 8; ++lane)
    {
        largestDifference = std::max (largestDifference, std::abs (newAlone[(size_t)lane] - oldAlone[(size_t)lane]));
        EXPECT_EQ (first[(size_t)lane], oldAlone[(size_t)lane]);
        EXPECT_NEAR (halfway[(size_t)lane], 0.5f * (oldAlone[(size_t)lane] + newAlone[(size_t)lane]), 1e-6f);
        EXPECT_EQ (last[(size_t)lane], newAlone[(size_t)lane]);
    }

    EXPECT_GT (largestDifference, 0.1f) << "the two tables must differ for this test to mean anything";
}

/** Output of 8 lanes at fixed phases and position: constant while nothing
    fades, so every sample-to-sample change comes from a crossfade weight. */
TEST (WavetableOscillator, FastTableAutomationNeverSwitchesHard)
{
    auto osc = playing (0, 110.0);
    juce::Random random (77);
    std::array<float, 8> before = read8 (*osc, 0.3f);
    float largestStep = 0.0f, largestTableDistance = 0.0f;
    WavetableID lastRequest = 0;
    int fadesStarted = 0;

    for (int n = 0; n < 48000; ++n)
    {
        if (n % 37 == 0 && n < 40000) // a new value every 0.8 ms, as from a stepped LFO or dense automation
        {
            lastRequest = random.nextInt (numBuiltInWavetables);
            const bool wasRunning = osc->isTransitionRunning();
            osc->setTable (lastRequest);
            fadesStarted += !wasRunning && osc->isTransitionRunning();
        }

        const auto now = read8 (*osc, 0.3f);

        for (size_t lane = 0; lane < 8; ++lane)
            largestStep = std::max (largestStep, std::abs (now[lane] - before[lane]));

        if (osc->isTransitionRunning())
        {
            const auto& read = osc->prepareReadReference (0.3f);
            for (double phase : spreadPhases)
                largestTableDistance = std::max (largestTableDistance, std::abs (WavetableBank::getSample (read.current, phase, WavetableInterpolation::hermite) - WavetableBank::getSample (read.previous, phase, WavetableInterpolation::hermite)));
        }

        before = now;
        const bool wasRunning = osc->isTransitionRunning();
        osc->advanceTransition();
        fadesStarted += wasRunning && osc->getTransitionRemaining() == fadeLength;
    }

    // Smoothstep moves at most 1.5 / length per sample, so a step is bounded
    // by 1.5 / 720 of the distance between the two tables; cutting to a new
    // table mid-fade would jump by up to that whole distance.
    EXPECT_GT (fadesStarted, 40);
    EXPECT_GT (largestTableDistance, 0.5f);
    EXPECT_LE (largestStep, largestTableDistance * 1.5f / fadeLength + 1e-5f);
    EXPECT_EQ (osc->getTableId(), lastRequest);
    EXPECT_FALSE (osc->isTransitionRunning());
}

TEST (WavetableOscillator, ChangesDuringAFadeWaitAndTheLastOneWins)
{
    const auto& bank = fullBank();
    auto osc = playing (0, 330.0);
    osc->setTable (3);

    for (int i = 0; i < 100; ++i)
        osc->advanceTransition();

    osc->setTable (7);
    osc->setTable (9);
    EXPECT_EQ (osc->getTableId(), 3);
    EXPECT_EQ (osc->getRequestedTableId(), 9);
    EXPECT_EQ (osc->getTransitionRemaining(), fadeLength - 100);

    for (int i = 0; i < fadeLength - 100; ++i)
        osc->advanceTransition();

    // The waiting change starts from the table the first fade reached.
    EXPECT_EQ (osc->getTableId(), 9);
    EXPECT_EQ (osc->getTransitionRemaining(), fadeLength);
    EXPECT_EQ (osc->getPreviousView().samples, bank.getMipReadView (3, 330.0, rate).samples);

    // A request for the playing table cancels a waiting one.
    osc->setTable (11);
    osc->setTable (9);

    for (int i = 0; i < fadeLength; ++i)
        osc->advanceTransition();

    EXPECT_EQ (osc->getTableId(), 9);
    EXPECT_FALSE (osc->isTransitionRunning());

    // Ending a fade at once (a voice reset) plays a waiting change at once.
    osc->setTable (12);
    osc->setTable (13);
    osc->resetTransition();
    EXPECT_EQ (osc->getTableId(), 13);
    EXPECT_FALSE (osc->isTransitionRunning());
    EXPECT_EQ (osc->getCurrentView().samples, bank.getMipReadView (13, 330.0, rate).samples);
}

TEST (WavetableOscillator, BandCacheRefreshesOnlyWhenTheLevelMustChange)
{
    const auto& bank = fullBank();
    const double limitHz = 0.45 * rate;
    constexpr int level = 9;
    const double topHz = limitHz / mipHarmonicLimits[level];
    const double lowEdge = limitHz / mipHarmonicLimits[level - 1];

    auto osc = playing (5, lowEdge * 1.001);
    EXPECT_EQ (osc->getCurrentView().size, mipTableSizes[level]);
    EXPECT_EQ (osc->getCurrentView().harmonicLimit, mipHarmonicLimits[level]);
    EXPECT_DOUBLE_EQ (osc->getBandLow(), lowEdge);
    EXPECT_DOUBLE_EQ (osc->getBandHigh(), 0.985 * topHz);

    // A slow rise inside the level costs no selection until 0.985 of the top.
    auto refreshes = osc->getViewRefreshCountForDebug();
    double f = lowEdge * 1.001;

    while (f * 1.0002 <= 0.985 * topHz)
    {
        f *= 1.0002;
        osc->setFrequency (f);
        ASSERT_TRUE (osc->isAliasingSafe());
    }

    EXPECT_EQ (osc->getViewRefreshCountForDebug(), refreshes);

    // Inside the blend zone every change selects again, and the view blends.
    int changes = 0;

    for (f = 0.9855 * topHz; f < topHz; f += 0.0005 * topHz, ++changes)
    {
        osc->setFrequency (f);
        ASSERT_TRUE (osc->isAliasingSafe());
        EXPECT_GT (osc->getCurrentView().levelBlend, 0.0f);
        EXPECT_GT (osc->getBandLow(), osc->getBandHigh()) << "blending views have an empty band";
    }

    EXPECT_EQ (osc->getViewRefreshCountForDebug(), refreshes + (std::uint64_t)changes);

    // Above 45 % of the rate the last level holds for any higher frequency.
    osc->setFrequency (23000.0);
    EXPECT_EQ (osc->getCurrentView().harmonicLimit, mipHarmonicLimits[numMipLevels - 1]);
    EXPECT_EQ (osc->getBandHigh(), 1e308);
    refreshes = osc->getViewRefreshCountForDebug();
    osc->setFrequency (60000.0);
    osc->setFrequency (1e12);
    EXPECT_EQ (osc->getViewRefreshCountForDebug(), refreshes);

    // Above half the rate reads like half the rate; nonsense reads like 0 Hz.
    EXPECT_TRUE (osc->getCurrentView().samples == bank.getMipReadView (5, 0.5 * rate, rate).samples);
    osc->setFrequency (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (osc->getFrequency(), 0.0);
    EXPECT_EQ (osc->getCurrentView().size, mipTableSizes[0]);
    EXPECT_EQ (osc->getCurrentView().harmonicLimit, mipHarmonicLimits[0]);
}

TEST (WavetableOscillator, HeldPositionAttachesCoefficientRowsFourAtATime)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    const float position = 0.37f; // between frames 94 and 95: blended rows
    auto osc = playing (11, frequencyForLevel (0), &cache);
    auto reference = playing (11, frequencyForLevel (0));

    const auto* first = &osc->prepareReadReference (position);
    EXPECT_FALSE (hasRows (first->current.level));
    int calls = 1;

    while (!osc->isPreblendComplete() && calls < 10000)
    {
        ASSERT_EQ (&osc->prepareReadReference (position), first);
        ++calls;
    }

    EXPECT_EQ (calls, 1 + 2048 / 4); // one fresh preparation, then 4 of 2048 rows per call
    ASSERT_TRUE (hasRows (first->current.level));
    EXPECT_GT (first->current.frameBlend, 0.0f);

    // A second voice on the same frames shares the entry but still walks it.
    auto second = playing (11, frequencyForLevel (0), &cache);
    second->prepareReadReference (position);
    int secondCalls = 1;

    while (!second->isPreblendComplete() && secondCalls < 10000)
    {
        second->prepareReadReference (position);
        ++secondCalls;
    }

    EXPECT_EQ (secondCalls, calls);
    EXPECT_EQ (cache.getActiveReferences(), 2u);
    EXPECT_EQ (second->prepareReadReference (position).current.level.coefficients, first->current.level.coefficients);

    // Coefficient reads equal the direct six-point reads within rounding, on every backend.
    juce::Random random (5);

    for (int trial = 0; trial < 200; ++trial)
    {
        std::array<double, 8> phases{};
        for (auto& p : phases)
            p = random.nextDouble();

        for (const auto backend : laneBackends())
        {
            std::array<float, 8> cached{}, direct{};
            WavetableOscillator::readPreparedLanes8Hermite (osc->prepareReadReference (position), phases.data(), cached.data(),
                                                            true, backend);
            WavetableOscillator::readPreparedLanes8Hermite (reference->prepareReadReference (position), phases.data(),
                                                            direct.data(), true, backend);

            for (size_t lane = 0; lane < 8; ++lane)
                ASSERT_NEAR (cached[lane], direct[lane], 2e-6f);
        }
    }

    // A new position gives the handles back, as does a reset of the progress,
    // which also detaches rows it no longer holds from the kept frames.
    osc->prepareReadReference (0.5f);
    second->resetPreparedCubicCacheProgress();
    EXPECT_EQ (cache.getActiveReferences(), 0u);
    EXPECT_FALSE (hasRows (second->prepareReadReference (position).current.level));

    while (!second->isPreblendComplete())
        second->prepareReadReference (position);

    EXPECT_EQ (cache.getActiveReferences(), 1u);
    EXPECT_TRUE (hasRows (second->prepareReadReference (position).current.level));
    second->invalidatePreparedReadCache();
}

TEST (WavetableOscillator, BlendingLevelsShareTheRowBudget)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    const double limitHz = 0.45 * rate;
    const double topHz = limitHz / mipHarmonicLimits[14]; // level 14 (256) blends into 15 (256)
    auto osc = playing (20, 0.993 * topHz, &cache);
    const auto& read = osc->prepareReadReference (0.6f);
    ASSERT_GT (read.current.levelBlend, 0.0f);
    ASSERT_NE (read.current.nextLevel.frameA, nullptr);
    int calls = 1;

    while (!osc->isPreblendComplete() && calls < 10000)
    {
        osc->prepareReadReference (0.6f);
        ++calls;
    }

    EXPECT_EQ (calls, 1 + (256 + 256) / 4);
    EXPECT_TRUE (hasRows (read.current.level));
    EXPECT_TRUE (hasRows (read.current.nextLevel));
    osc->invalidatePreparedReadCache();
    EXPECT_EQ (cache.getActiveReferences(), 0u);
}

// A frequency that moves the level blend alone keeps the prepared read and
// gives it the new blend. Every read must equal, bit for bit, what an
// oscillator that prepares its read again reads, with its rows attached at
// the same call: a pitch swept through blend zones and level changes, holds
// long enough to attach rows, runs of unchanged reads taken at once, moved
// and non-finite positions, a reset of the row progress, a 0 Hz pitch and a
// table fade.
TEST (WavetableOscillator, AMovedLevelBlendReadsWhatAReadPreparedAgainReads)
{
    std::array<WavetableCoefficientCache, 2> caches;
    for (auto& cache : caches)
        ASSERT_TRUE (cache.prepareStorage());
    auto moved = playing (20, 200.0, &caches[0]);
    auto rebuilt = playing (20, 200.0, &caches[1]);
    rebuilt->setLevelBlendMovesEnabledForDebug (false);

    const auto sameRead = [&] (float position)
    {
        const auto a = read8 (*moved, position, fastestBackend());
        const auto b = read8 (*rebuilt, position, fastestBackend());
        return std::memcmp (a.data(), b.data(), sizeof (a)) == 0 && moved->isPreblendComplete() == rebuilt->isPreblendComplete()
               && hasRows (moved->getUnchangedPreparedRead().current.level) == hasRows (rebuilt->getUnchangedPreparedRead().current.level)
               && hasRows (moved->getUnchangedPreparedRead().current.nextLevel)
                      == hasRows (rebuilt->getUnchangedPreparedRead().current.nextLevel);
    };

    juce::Random random (23);
    float position = 0.6f;
    int blending = 0, attached = 0;
    for (int update = 0; update < 12000; ++update)
    {
        SCOPED_TRACE (update);
        // ±14 semitones around 200 Hz, stepped a few hundredths at a time.
        auto hz = 200.0 * std::exp2 (14.0 / 12.0 * std::sin (update * 0.0011) + 0.01 * random.nextDouble());
        const int kind = random.nextInt (400);
        if (kind == 0)
            hz = std::numeric_limits<double>::quiet_NaN();
        else if (kind == 1)
            position = std::numeric_limits<float>::quiet_NaN();
        else if (kind == 2 || kind == 3) // from one level's blend straight into another's
        {
            const auto blendOf = [&] { return 0.992 * 0.45 * rate / mipHarmonicLimits[(std::size_t) random.nextInt (numMipLevels - 1)]; };
            hz = blendOf();
            moved->setFrequency (hz);
            rebuilt->setFrequency (hz);
            ASSERT_TRUE (sameRead (position));
            hz = blendOf();
        }
        else if (kind < 12 || !std::isfinite (position))
            position = random.nextFloat();
        else if (kind < 40)
            position = std::clamp (position + (random.nextFloat() - 0.5f) * 0.004f, 0.0f, 1.0f);
        else if (kind == 40)
        {
            moved->resetPreparedCubicCacheProgress();
            rebuilt->resetPreparedCubicCacheProgress();
        }
        else if (kind == 41)
        {
            const auto table = (WavetableID) random.nextInt (25);
            moved->setTable (table);
            rebuilt->setTable (table);
        }

        moved->setFrequency (hz);
        rebuilt->setFrequency (hz);
        const auto& view = moved->getCurrentView();
        const auto& reference = rebuilt->getCurrentView();
        ASSERT_TRUE (view.samples == reference.samples && view.nextSamples == reference.nextSamples && view.levelBlend == reference.levelBlend);
        ASSERT_TRUE (moved->getBandLow() == rebuilt->getBandLow() && moved->getBandHigh() == rebuilt->getBandHigh());
        blending += view.levelBlend > 0.0f ? 1 : 0;

        // Usually the three calls up to the next update; now and then a hold
        // long enough to attach rows, in part taken as one run of unchanged reads.
        const int calls = random.nextInt (60) == 0 ? 150 + random.nextInt (600) : 1 + random.nextInt (4);
        for (int call = 0; call < calls;)
        {
            if (random.nextBool())
            {
                const int taken = moved->takeUnchangedPreparedReads (position, calls - call);
                for (int k = 0; k < taken; ++k)
                    rebuilt->prepareReadReference (position);
                call += taken;
                if (taken > 0)
                    continue;
            }
            ASSERT_TRUE (sameRead (position)) << "call " << call;
            ++call;
        }
        attached += hasRows (moved->getUnchangedPreparedRead().current.level) ? 1 : 0;
        moved->advanceTransition();
        rebuilt->advanceTransition();
    }

    EXPECT_GT (blending, 1000);
    EXPECT_GT (attached, 50);
}

// A position that moves within one pair of frames keeps the prepared read
// and changes its frame blend: it must hold exactly what a fresh read at the
// position holds, also after held positions attached coefficient rows, and
// across frame pairs, the ends, -0 and NaN.
TEST (WavetableOscillator, AMovingPositionPreparesWhatAFreshReadPrepares)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    auto osc = playing (4, 65.7, &cache); // inside a level blend: both levels prepared
    ASSERT_GT (osc->getCurrentView().levelBlend, 0.0f);

    const auto sameLevel = [] (const WavetablePreparedLevelReadView& a, const WavetablePreparedLevelReadView& b)
    { return a.frameA == b.frameA && a.frameB == b.frameB && a.size == b.size && a.hasWrapGuards == b.hasWrapGuards; };

    juce::Random random (7);
    float position = 0.3f, previousPosition = -1.0f;
    for (int i = 0; i < 4000; ++i)
    {
        SCOPED_TRACE (i);
        const int kind = random.nextInt (20);
        if (kind == 0)
            position = random.nextFloat();
        else if (kind == 1)
            position = random.nextBool() ? 0.0f : (random.nextBool() ? 1.0f : -0.0f);
        else if (kind == 2)
            position = std::numeric_limits<float>::quiet_NaN();
        else if (kind > 4 || ! std::isfinite (position)) // kinds 3, 4: the position holds
            position = std::clamp ((std::isfinite (position) ? position : 0.5f) + (random.nextFloat() - 0.5f) * 0.002f, 0.0f, 1.0f);

        const auto& read = osc->prepareReadReference (position);
        const auto fresh = WavetableBank::prepareRead (osc->getCurrentView(), position);
        ASSERT_TRUE (sameLevel (read.current.level, fresh.level));
        ASSERT_TRUE (sameLevel (read.current.nextLevel, fresh.nextLevel));
        ASSERT_EQ (read.current.frameBlend, fresh.frameBlend); // -0 and +0 hold one read: the same position
        ASSERT_EQ (read.current.levelBlend, fresh.levelBlend);
        ASSERT_EQ (read.previous.level.frameA, nullptr);
        ASSERT_EQ (read.currentWeight, 1.0f);

        // Rows belong to a held position only.
        if (! (position == previousPosition))
        {
            ASSERT_EQ (read.current.level.coefficients, nullptr);
        }
        previousPosition = position;
    }

    EXPECT_LE (cache.getActiveReferences(), 2u);
}

// Rows are owed until they would attach a level and then built at once.
// Cached rows and direct reads differ in their last bits where frames blend,
// so every read must equal, bit for bit, what an oscillator that builds four
// rows per call reads: rows attached a call late or early would show.
// Positions a slow LFO steps, holds of every length around the calls that
// attach a level, jumps across frames, a new table and a new pitch mid-run.
TEST (WavetableOscillator, RowsBuiltWhenDueReadWhatRowsBuiltFourPerCallRead)
{
    struct Case
    {
        const char* name;
        WavetableID table;
        double hz;
    };

    const Case cases[] = { { "2048-sample level", 11, frequencyForLevel (0) },
                           { "level blend", 4, 65.7 },
                           { "64-sample level", 20, frequencyForLevel (22) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WavetableCoefficientCache dueCache, eagerCache;
        ASSERT_TRUE (dueCache.prepareStorage());
        ASSERT_TRUE (eagerCache.prepareStorage());
        auto due = playing (c.table, c.hz, &dueCache);
        auto eager = playing (c.table, c.hz, &eagerCache);
        eager->setEagerRowsForDebug (true);

        juce::Random random (31);
        double phase = 0.0;
        int blendedRowSamples = 0;
        float position = 0.37f;
        int holdLeft = 0;
        const int holds[] = { 1, 2, 3, 7, 8, 9, 40, 127, 128, 129, 255, 256, 257, 600, 1200 };
        constexpr int lfoEnd = 20000, holdsEnd = 40000, end = 70000;

        for (int i = 0; i < end; ++i)
        {
            SCOPED_TRACE (i);

            if (i < lfoEnd)
            {
                // Two cycles of a 2 Hz sine, stepped per sample.
                position = 0.37f + 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 2.0 * i / rate);
            }
            else if (holdLeft-- <= 0)
            {
                const bool jump = i >= holdsEnd;
                position = jump ? random.nextFloat() : std::clamp (position + 1e-6f * (float) (random.nextInt (5) - 2), 0.0f, 1.0f);
                holdLeft = jump ? random.nextInt (700) : holds[random.nextInt ((int) std::size (holds))];
            }

            if (i == holdsEnd)
                for (auto* osc : { due.get(), eager.get() })
                    osc->setTable ((c.table + 7) % numBuiltInWavetables);

            if (i == holdsEnd + 12000)
                for (auto* osc : { due.get(), eager.get() })
                    osc->setFrequency (c.hz * 1.5);

            // Once or twice a sample, as the VCO's reads prepare, each call read.
            for (int call = i % 3 == 0 ? 1 : 0; call < 2; ++call)
            {
                const auto& a = due->prepareReadReference (position);
                const auto& b = eager->prepareReadReference (position);
                ASSERT_EQ (hasRows (a.current.level), hasRows (b.current.level));
                ASSERT_EQ (hasRows (a.current.nextLevel), hasRows (b.current.nextLevel));
                blendedRowSamples += hasRows (a.current.level) && a.current.frameBlend > 0.0f ? 1 : 0;

                const float x = WavetableOscillator::readPrepared (a, phase, WavetableInterpolation::hermite);
                const float y = WavetableOscillator::readPrepared (b, phase, WavetableInterpolation::hermite);
                ASSERT_EQ (std::memcmp (&x, &y, sizeof (float)), 0) << x << " vs " << y;

                std::array<double, 8> phases{};
                for (size_t lane = 0; lane < 8; ++lane)
                    phases[lane] = std::fmod (phase + spreadPhases[lane], 1.0);

                std::array<float, 8> lanesA{}, lanesB{};
                WavetableOscillator::readPreparedLanes8Hermite (a, phases.data(), lanesA.data(), true, fastestBackend());
                WavetableOscillator::readPreparedLanes8Hermite (b, phases.data(), lanesB.data(), true, fastestBackend());
                ASSERT_EQ (std::memcmp (lanesA.data(), lanesB.data(), sizeof (lanesA)), 0);
            }

            phase = std::fmod (phase + c.hz / rate, 1.0);
            due->advanceTransition();
            eager->advanceTransition();
        }

        EXPECT_GT (blendedRowSamples, 5000);
        due->invalidatePreparedReadCache();
        eager->invalidatePreparedReadCache();
    }
}

// A position that moves between the calls of every sample never asks the
// cache, while an oscillator that builds rows as they come takes an entry
// per sample.
TEST (WavetableOscillator, APositionMovedEverySampleTakesNoCacheEntry)
{
    WavetableCoefficientCache cache, eagerCache;
    ASSERT_TRUE (cache.prepareStorage());
    ASSERT_TRUE (eagerCache.prepareStorage());
    auto osc = playing (11, frequencyForLevel (0), &cache);
    auto eager = playing (11, frequencyForLevel (0), &eagerCache);
    eager->setEagerRowsForDebug (true);
    float position = 0.37f;

    for (int i = 0; i < 2000; ++i)
    {
        position = std::nextafter (position, 1.0f);

        for (int call = 0; call < 2; ++call)
        {
            osc->prepareReadReference (position);
            eager->prepareReadReference (position);
        }

        ASSERT_EQ (cache.getActiveReferences(), 0u);
        ASSERT_EQ (eagerCache.getActiveReferences(), 1u);
    }

    osc->invalidatePreparedReadCache();
    eager->invalidatePreparedReadCache();
}

TEST (WavetableOscillator, NanPositionPreparesAgainAndReadsSilence)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    auto osc = playing (2, 440.0, &cache);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (int i = 0; i < 1000; ++i)
    {
        const auto& read = osc->prepareReadReference (nan);
        ASSERT_EQ (read.current.level.frameA, nullptr);
    }

    EXPECT_FALSE (osc->isPreblendComplete());
    EXPECT_EQ (cache.getActiveReferences(), 0u);
    EXPECT_EQ (osc->read (nan, 0.25, WavetableInterpolation::hermite), 0.0f);
}

TEST (WavetableOscillator, ReadsStillWorkWhenEveryCacheEntryIsHeldElsewhere)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    const auto frames = WavetableBank::prepareRead (fullBank().getMipReadView (0, 50.0, rate), 0.1f);
    std::vector<WavetableCoefficientCache::Handle> held;

    for (int i = 0; i < (int)WavetableCoefficientCache::entryCapacity; ++i)
        held.push_back (cache.acquire (frames.level, 0.001f * (float)(i + 1), 0));

    ASSERT_TRUE (cache.isValid (held.back()));

    auto osc = playing (8, 300.0, &cache);
    auto reference = playing (8, 300.0);
    // The cache is asked once the rows are due, finds no entry, and the
    // read stays direct.
    for (int call = 0; call < 10000 && !osc->isPreblendComplete(); ++call)
        osc->prepareReadReference (0.8f);

    EXPECT_TRUE (osc->isPreblendComplete());
    EXPECT_FALSE (hasRows (osc->prepareReadReference (0.8f).current.level));

    const auto a = read8 (*osc, 0.8f, fastestBackend());
    const auto b = read8 (*reference, 0.8f, fastestBackend());

    for (size_t lane = 0; lane < 8; ++lane)
        EXPECT_EQ (a[lane], b[lane]);

    for (auto& h : held)
        cache.release (h);
}

TEST (WavetableOscillator, LaneReadsMatchSingleReadsDuringAFade)
{
    auto osc = playing (6, 523.25);
    osc->setTable (19);

    for (int i = 0; i < 250; ++i)
        osc->advanceTransition();

    const auto read = osc->prepareRead (0.55f);
    ASSERT_NE (read.previous.level.frameA, nullptr);
    ASSERT_GT (read.currentWeight, 0.0f);
    ASSERT_LT (read.currentWeight, 1.0f);
    juce::Random random (11);

    for (int trial = 0; trial < 100; ++trial)
    {
        const bool unit = trial % 2 == 0;
        std::array<double, 8> phases{};
        for (auto& p : phases)
            p = unit ? random.nextDouble() : (random.nextDouble() - 0.5) * 6.0;

        for (const auto backend : laneBackends())
        {
            std::array<float, 8> out8{}, out4{}, out2{};
            WavetableOscillator::readPreparedLanes8Hermite (read, phases.data(), out8.data(), unit, backend);
            WavetableOscillator::readPreparedLanes4Hermite (read, phases.data(), out4.data(), unit, backend);
            WavetableOscillator::readPreparedLanes2Hermite (read, phases.data(), out2.data(), unit, backend);

            for (size_t lane = 0; lane < 8; ++lane)
            {
                const float single = WavetableOscillator::readPrepared (read, phases[lane], WavetableInterpolation::hermite);
                ASSERT_NEAR (out8[lane], single, 2e-6f) << "backend " << (int)backend;

                if (lane < 4)
                {
                    ASSERT_NEAR (out4[lane], single, 2e-6f) << "backend " << (int)backend;
                }
                if (lane < 2)
                {
                    ASSERT_NEAR (out2[lane], single, 2e-6f) << "backend " << (int)backend;
                }
                if (unit)
                {
                    ASSERT_EQ (WavetableOscillator::readPreparedAtUnitPhase (read, phases[lane], WavetableInterpolation::hermite),
                               single);
                }
            }
        }
    }
}

TEST (WavetableOscillator, CopyKeepsItsOwnCacheAndMoveTakesTheSourceOne)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    auto source = playing (4, 261.6, &cache);
    source->setTable (15);

    for (int i = 0; i < 300; ++i)
        source->advanceTransition();

    WavetableOscillator copy;
    copy.copyOperationalStateFrom (*source);
    EXPECT_EQ (copy.getCoefficientCache(), nullptr);
    EXPECT_EQ (copy.getTableId(), 15);
    EXPECT_EQ (copy.getTransitionRemaining(), source->getTransitionRemaining());
    EXPECT_EQ (read8 (copy, 0.2f), read8 (*source, 0.2f));

    // Let the source hold cache entries, then move it twice.
    for (int i = 0; i < fadeLength; ++i)
        source->advanceTransition();

    for (int i = 0; i < 600; ++i)
        source->prepareReadReference (0.2f);

    ASSERT_TRUE (source->isPreblendComplete());
    ASSERT_GT (cache.getActiveReferences(), 0u);
    const auto expected = read8 (*source, 0.2f);

    WavetableOscillator moved (std::move (*source));
    EXPECT_EQ (cache.getActiveReferences(), 0u);
    EXPECT_EQ (moved.getCoefficientCache(), &cache);
    EXPECT_EQ (source->getCoefficientCache(), nullptr);
    EXPECT_TRUE (source->isReady()) << "a source on a built-in table keeps playing it";
    expectNear8 (read8 (moved, 0.2f), expected);

    WavetableOscillator assigned;
    for (int i = 0; i < 600; ++i)
        moved.prepareReadReference (0.2f);

    assigned = std::move (moved);
    EXPECT_EQ (cache.getActiveReferences(), 0u);
    EXPECT_EQ (assigned.getCoefficientCache(), &cache);
    expectNear8 (read8 (assigned, 0.2f), expected);

    auto& alias = assigned;
    assigned = std::move (alias);
    EXPECT_EQ (assigned.getCoefficientCache(), &cache);
}

TEST (WavetableOscillator, AudioThreadCallsNeitherAllocateNorLock)
{
    WavetableCoefficientCache cache;
    ASSERT_TRUE (cache.prepareStorage());
    auto osc = playing (0, 100.0, &cache);
    std::array<double, 8> phases{};
    std::array<float, 8> out{};
    float sum = 0.0f;

    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;

    for (int n = 0; n < 24000; ++n)
    {
        osc->setFrequency (100.0 * std::pow (2.0, n / 4000.0)); // a glide over six octaves
        if (n % 3000 == 0)
            osc->setTable ((n / 3000) * 3);

        const float position = n < 12000 ? 0.25f : (float)n / 24000.0f;
        const auto& read = osc->prepareReadReference (position);

        for (size_t lane = 0; lane < 8; ++lane)
            phases[lane] = std::fmod (spreadPhases[lane] + n * 0.01, 1.0);

        WavetableOscillator::readPreparedLanes8Hermite (read, phases.data(), out.data(), true, fastestBackend());
        WavetableOscillator::readPreparedLanes4Hermite (read, phases.data(), out.data(), false, WavetableLaneBackend::sse);
        WavetableOscillator::readPreparedLanes2Hermite (read, phases.data(), out.data(), true, WavetableLaneBackend::scalar);
        sum += out[0] + osc->read (position, phases[1], WavetableInterpolation::hermite);
        osc->advanceTransition();
    }

    osc->resetTransition();
    osc->invalidatePreparedReadCache();

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
} // namespace marlume::wavetable::test
