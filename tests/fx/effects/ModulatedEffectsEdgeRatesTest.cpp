// The delay-line effects (delays, chorus, rotary, cassette, micro-grain) at
// the edges of what a host may ask: 22.05 and 384 kHz (the micro-grain at the
// edges of the rates it plays at), blocks of 1 and 4,096 samples, NaN,
// infinite and denormal input in their busiest settings. Their output stays
// finite, and they allocate and lock nothing.

#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/micro_grain/MicroGrainParameterStore.h"
#include "tests/fx/effects/EffectTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace marlume;
using namespace marlume::test;

namespace
{
struct Effect
{
    const char* name;
    fx::FxDescriptor (*describe)();
    std::vector<std::pair<int, float>> busiest;
    std::pair<double, double> rates{22050.0, 384000.0};
};

using S = fx::MicroGrainParameterStore;
const Effect effects[]{
    {"stereo_delay", fx::createStereoDelayDescriptor, {{54, 2.0f}, {57, 1.0f}, {23, 0.5f}, {33, 0.5f}, {22, 0.9f}}},
    {"ping_pong_delay", fx::createPingPongDelayDescriptor, {{97, 1.0f}, {98, 1.0f}, {88, 0.5f}, {94, 0.5f}, {87, 0.9f}}},
    {"bbd_chorus", fx::createBbdChorusDescriptor, {{125, 1.0f}, {126, 1.0f}, {127, 1.0f}}},
    {"rotary", fx::createRotaryDescriptor, {{130, 1.0f}, {131, 1.0f}}},
    {"cassette", fx::createCassetteDescriptor, {{135, 1.0f}, {137, 1.0f}, {138, 1.0f}, {139, 1.0f}, {140, 1.0f}, {141, 1.0f}}},
    {"micro_grain", fx::createMicroGrainDescriptor, {{S::activityIndex, 1.0f}, {S::modDepthIndex, 1.0f}, {S::algorithmIndex, 3.0f}, {S::variationIndex, 1.0f}},
     // It plays between 44.1 and 192 kHz and passes its buffer on untouched outside them.
     {44100.0, 192000.0}},
};
} // namespace

TEST (ModulatedEffectsEdges, HostileInputAtEdgeRatesAndBlockSizesStaysFinite)
{
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1.0e-40f, -1.0e-42f};
    for (const auto& effect : effects)
        for (const auto rate : {effect.rates.first, effect.rates.second})
            for (const auto blockSize : {1, 4096})
            {
                const auto label = std::string (effect.name) + " at " + std::to_string ((int)rate) + " Hz, blocks of " + std::to_string (blockSize);
                auto processor = effect.describe().createProcessor (makeRackCreationContext (5));
                auto block = effectBlock();
                for (const auto& [index, value] : effect.busiest)
                    block.values[(std::size_t)index] = value;
                processor->setParameterState (block);
                processor->prepare (stereoSpec (rate, blockSize));

                std::mt19937 random (99);
                std::uniform_real_distribution<float> unit (0.0f, 1.0f);
                juce::AudioBuffer<float> buffer (2, blockSize);
                const auto total = (int)(0.2 * rate);
                bool finite = true;

                ScopedAllocationCounter allocations;
                ScopedLockCounter locks;
                for (int start = 0; start < total; start += blockSize)
                {
                    // Hostile for the first half, then a plain chord-like noise.
                    const auto hostile = start < total / 2;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const auto pick = unit (random);
                            buffer.setSample (c, i, hostile && pick < 0.05f ? specials[(size_t)(unit (random) * 4.99f)] : 0.5f * (unit (random) - 0.5f));
                        }
                    processor->setParameterState (block);
                    processor->process (buffer);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            finite = finite && std::isfinite (buffer.getSample (c, i));
                }
                EXPECT_TRUE (finite) << label;
                EXPECT_EQ (allocations.getCount(), 0u) << label;
                EXPECT_EQ (locks.getCount(), 0u) << label;
            }
}
