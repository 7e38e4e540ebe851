// The network's, the diffuser's and the reflections' lines are allocated for the longest mode
// but run at the length the mode in force needs, packed. They must give
// exactly the samples of lines at the full length: at the largest size with
// full modulation (the longest reads a mode makes), through size glides,
// mode changes made as the reverb makes them (the size fade from the old
// mode's scale running on after the reset), bad input and the rate and
// block edges.

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace marlume::fx;

namespace
{
using Mode = AlgorithmicReverbMode;

std::uint32_t bitsOf (float x)
{
    return std::bit_cast<std::uint32_t> (x);
}

/** Noise with a loud burst, ±32, NaN, ±infinity and denormal values in it. */
std::vector<float> engineInput (int frames, double rate, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> input ((std::size_t)frames);
    for (auto& x : input)
        x = noise (random);
    const auto at = [rate, frames] (double seconds) { return (std::size_t)std::min ((int)(seconds * rate), frames - 1); };
    for (auto i = at (0.2); i < at (0.2) + 2000 && i < input.size(); ++i)
        input[i] *= 8.0f;
    input[at (0.25)] = 32.0f;
    input[at (0.26)] = -32.0f;
    input[at (0.9)] = std::numeric_limits<float>::quiet_NaN();
    input[at (1.5)] = std::numeric_limits<float>::infinity();
    input[at (1.6)] = -std::numeric_limits<float>::infinity();
    input[at (2.0)] = 1.0e-40f;
    return input;
}
} // namespace

TEST (AlgorithmicReverbLineLayout, LinesAtTheModesLengthGiveTheSamplesOfFullLengthLines)
{
    struct Case
    {
        double rate;
        int blockSize;
    };
    const Case cases[]{{48000.0, 512}, {22050.0, 1}, {384000.0, 4096}, {48000.0, 77}};

    // What happens at each time: a mode change (as the reverb makes it: the
    // mode, the size, then a reset) or a size change alone.
    struct Step
    {
        double seconds;
        bool changesMode;
        Mode mode;
        float size;
    };
    const Step steps[]{
        {0.35, false, Mode::Room, 0.2f},    {0.6, true, Mode::Bloom, 1.0f}, {1.1, true, Mode::Room, 1.0f},
        {1.4, true, Mode::Hall, 1.0f},      {1.9, false, Mode::Hall, 0.5f}, {2.2, true, Mode::Plate, 1.0f},
        {2.5, false, Mode::Plate, 0.0f},    {2.7, true, Mode::Infinite, 1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, blocks of " << c.blockSize);
        AlgorithmicReverbEngine packed, full;
        full.setLinesAtModeLength (false);
        for (auto* engine : {&packed, &full})
            engine->prepare (c.rate, 9, c.blockSize, 12.0f, Mode::Room, 1.0f, 0.8f, 4.0f, 0.4f, 1.0f, AlgorithmicReverbCharacter::Modern);
        ASSERT_LT (packed.network.getLineLength(), full.network.getLineLength());
        ASSERT_LT (packed.diffuser.getStageLength (3), full.diffuser.getStageLength (3));
        ASSERT_LT (packed.earlyReflections.getLineLength(), full.earlyReflections.getLineLength());

        const auto frames = (int)(3.0 * c.rate);
        const auto input = engineInput (frames, c.rate, 3);
        std::vector<float> packedLeft ((std::size_t)c.blockSize), packedRight ((std::size_t)c.blockSize);
        std::vector<float> fullLeft ((std::size_t)c.blockSize), fullRight ((std::size_t)c.blockSize);
        std::size_t next = 0;
        for (int start = 0; start < frames;)
        {
            while (next < std::size (steps) && start >= (int)(steps[next].seconds * c.rate))
            {
                const auto& step = steps[next++];
                for (auto* engine : {&packed, &full})
                {
                    if (step.changesMode)
                        engine->setEarlyReflectionMode (step.mode);
                    engine->setSize (step.size);
                    if (step.changesMode)
                        engine->reset();
                }
            }
            const auto n = std::min (c.blockSize, frames - start);
            for (int i = 0; i < n; ++i)
            {
                packedLeft[(std::size_t)i] = fullLeft[(std::size_t)i] = input[(std::size_t)(start + i)];
                packedRight[(std::size_t)i] = fullRight[(std::size_t)i] = -0.5f * input[(std::size_t)(frames - 1 - start - i)];
            }
            packed.processWet (packedLeft.data(), packedRight.data(), n, true);
            full.processWet (fullLeft.data(), fullRight.data(), n, true);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (bitsOf (packedLeft[(std::size_t)i]), bitsOf (fullLeft[(std::size_t)i])) << "frame " << start + i;
                ASSERT_EQ (bitsOf (packedRight[(std::size_t)i]), bitsOf (fullRight[(std::size_t)i])) << "frame " << start + i;
            }
            start += n;
        }
    }
}

TEST (AlgorithmicReverbLineLayout, AModeChangeWithoutAResetNeverLeavesLinesShorterThanTheNewModeReads)
{
    // Room's lines are the shortest; every other mode set on them straight
    // away (no reset) must find lines at least as long as its own.
    for (const auto mode : {Mode::Hall, Mode::Plate, Mode::Bloom, Mode::Infinite})
    {
        SCOPED_TRACE (testing::Message() << "mode " << (int)mode);
        AlgorithmicReverbEngine changed, prepared;
        changed.prepare (48000.0, 9, 64, 0.0f, Mode::Room, 1.0f, 0.8f, 4.0f, 0.4f, 1.0f, AlgorithmicReverbCharacter::Modern);
        prepared.prepare (48000.0, 9, 64, 0.0f, mode, 1.0f, 0.8f, 4.0f, 0.4f, 1.0f, AlgorithmicReverbCharacter::Modern);
        std::vector<float> left (64, 0.25f), right (64, -0.25f);
        changed.processWet (left.data(), right.data(), 64, true);
        changed.setEarlyReflectionMode (mode);

        EXPECT_GE (changed.network.getLineLength(), prepared.network.getLineLength());
        for (int stage = 0; stage < AlgorithmicReverbInputDiffuser::numStages; ++stage)
            EXPECT_GE (changed.diffuser.getStageLength (stage), prepared.diffuser.getStageLength (stage)) << "stage " << stage;
        EXPECT_GE (changed.earlyReflections.getLineLength(), prepared.earlyReflections.getLineLength());
    }
}
