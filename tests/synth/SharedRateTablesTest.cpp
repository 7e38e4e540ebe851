/*
 * Checks that two engines asking for the tables of one sample rate get the same objects, even when
 * they ask at the same moment from two threads. It then builds private tables and requires equal
 * contents, so sharing can't change the sound.
 */
#include "synth/NoiseGenerator.h"
#include "synth/NoisePitchSourceBank.h"
#include "synth/WavetableBank.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace marlume::synth;

// Every engine at one rate reads the same pitched-noise bank and sub tables:
// built once in the process, equal to what an engine would build for itself.
TEST (SharedRateTables, EnginesAtOneRateShareOneBuildEqualToAPrivateOne)
{
    std::promise<void> go;
    // A shared future is copied into both tasks, so one set_value releases them together and their
    // requests are likely to overlap.
    const auto ready = go.get_future().share();
    auto ask = [ready] {
        ready.wait();
        return std::make_pair (NoiseGenerator::sharedPitchSourceBank (48000.0), WavetableBank::sharedForRate (48000.0));
    };
    auto first = std::async (std::launch::async, ask);
    auto second = std::async (std::launch::async, ask);
    go.set_value();
    const auto a = first.get();
    const auto b = second.get();

    ASSERT_NE (a.first, nullptr);
    // Compares addresses and not contents: both threads must have received one build. Another rate
    // must give a different bank.
    EXPECT_EQ (a.first, b.first);
    EXPECT_EQ (a.second, b.second);
    EXPECT_NE (NoiseGenerator::sharedPitchSourceBank (44100.0), a.first);

    NoisePitchSourceBank own;
    NoiseGenerator::preparePitchSourceBank (own, 48000.0);
    ASSERT_TRUE (a.first->isReady());
    EXPECT_EQ (a.first->getSampleRate(), 48000.0);
    // Spot checks at every third level, with whole and fractional positions. The comparison is
    // exact because both builds have to be deterministic.
    for (int type = 0; type < numNoiseTypes; ++type)
        for (int octave = 0; octave < NoisePitchSourceBank::numLevels; octave += 3)
            for (double position : { 0.0, 17.25, 4096.5, 100000.0 })
                EXPECT_EQ (a.first->read (type, octave, position, 0.3f), own.read (type, octave, position, 0.3f));

    WavetableBank ownSub;
    ownSub.prepare (48000.0);
    for (int shape = 0; shape < WavetableBank::numShapes; ++shape)
    {
        const auto& shared = a.second->getLevels ((WavetableShape) shape);
        const auto& mine = ownSub.getLevels ((WavetableShape) shape);
        ASSERT_EQ (shared.size(), mine.size());
        // Compares the whole sample vectors, element by element.
        for (size_t level = 0; level < mine.size(); ++level)
            EXPECT_EQ (shared[level].samples, mine[level].samples);
    }
}
