// The audio-thread surface of every core (coefficient updates, single and
// batch processing, resets) allocates nothing and takes no lock.

#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/synth/filter/FilterCoreHarness.h"

#include <gtest/gtest.h>

#include <random>

using namespace marlume::test::filter;
using namespace marlume::synth;

TEST (FilterRealtime, UpdatesAndProcessingNeitherAllocateNorLock)
{
    // Building and preparing the cores stays ahead of the counters, because setup may allocate;
    // only what runs after the counters are constructed is measured.
    auto cores = makeEveryCore();
    for (auto& core : cores)
        core->prepare (48000.0);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);

    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;

    for (auto& core : cores)
    {
        for (int block = 0; block < 200; ++block)
        {
            // The settings move with every block, so an update cannot be skipped as unchanged.
            // Cutoff climbs from 50 to 17,960 Hz and resonance from 0 to 0.995.
            for (const int channel : {0, 1})
                core->update (channel, 50.0f + 90.0f * (float)block, 0.005f * (float)block);
            for (int n = 0; n < 16; ++n)
                for (const int channel : {0, 1})
                    core->process (channel, level (random));
            // A std::array keeps the outputs on the stack, so the test adds no allocation of its
            // own to the count.
            std::array<float, 4> outputs{};
            core->processBatchOfCopies (block & 1, {level (random), level (random), level (random), level (random)}, outputs);
        }
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}

// Resets, prepares other than the comb's, and updates through the shared math cache.
TEST (FilterRealtime, ResetsAndCachedUpdatesNeitherAllocateNorLock)
{
    // Declared before the cores so that it is destroyed after them, since they are handed its
    // address.
    FilterMathCache cache;
    SynthCombFilter comb;
    SynthFormantFilter formant;
    SynthLowPass18 lp18;
    SynthLowPass36 lp36;
    FourPoleLadder ladder;
    StateVariableStage stage;
    comb.setMathCache (&cache);
    formant.setMathCache (&cache);
    lp18.setMathCache (&cache);
    lp36.setMathCache (&cache);
    ladder.setMathCache (&cache);
    stage.setMathCache (&cache);
    comb.prepare (96000.0); // the only allocation of the cores

    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;

    // The ladder and the stage have no prepare call here; they receive the sample rate with their
    // updates.
    formant.prepare (96000.0);
    lp18.prepare (96000.0);
    lp36.prepare (96000.0);
    for (int n = 0; n < 100; ++n)
    {
        const auto cutoff = 100.0f * (float)(n + 1);
        const auto resonance = 0.01f * (float)n;
        // Resetting before the update makes each pass start from silence, so the work done for a
        // silent core at high resonance is measured too. Cutoff runs from 100 to 10,000 Hz and
        // resonance from 0 to 0.99.
        comb.reset();
        comb.setChannelParameters (0, cutoff, resonance);
        formant.reset();
        formant.update (1, 0.04f * (float)n, cutoff, resonance);
        lp18.reset();
        lp18.update (0, cutoff, resonance);
        lp36.reset();
        lp36.update (1, cutoff, resonance);
        ladder.reset();
        ladder.updateSymmetric (96000.0, cutoff, resonance);
        stage.reset();
        stage.update (0, 96000.0, cutoff, 2.0f, resonance);
        comb.processSample (0, 0.1f);
        formant.processSample (1, 0.1f);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}
