// Bypassed effects whose bypass fade has ended leave their wet path alone:
// the same samples as the path that keeps running it, with the bypass
// toggled every block, blocks of 1 and 4,096 samples, hostile input, rates
// of 22.05, 48 and 384 kHz, and no allocation.

#include "fx/effects/multimode_filter/MultimodeFilterRackProcessor.h"
#include "fx/effects/stereo_delay/StereoDelayRackProcessor.h"
#include "fx/effects/ott/OttRackProcessor.h"
#include "tests/fx/effects/EffectTestSupport.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"
#include "tests/fx/effects/ott/OttTestSignals.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>

using namespace marlume;

namespace
{
constexpr int largestBlock = 4096;

struct Case
{
    const char* name;
    std::function<std::unique_ptr<fx::RackEffectProcessor>()> make;
    /** Sends every block through the path that keeps the wet signal running. */
    std::function<void (fx::RackEffectProcessor&)> keepWetRunning;
    fx::RackEffectParameterBlock block;
    int bypassIndex;
    /** Whether the last block passed the input by the shortcut, where the
        effect tells (it must, at some point of the plan). */
    std::function<bool (const fx::RackEffectProcessor&)> passedThrough = nullptr;
};

std::vector<Case> cases()
{
    using namespace test;
    mmf::Settings comb;
    comb.mode = 7.0f;
    comb.cutoff = 220.0f;
    comb.resonance = 0.6f;
    const auto filter = [] { return std::make_unique<fx::MultimodeFilterRackProcessor> (makeRackCreationContext (3)); };
    const auto filterGeneral = [] (fx::RackEffectProcessor& p) { dynamic_cast<fx::MultimodeFilterRackProcessor&> (p).setBypassPassThroughEnabled (false); };
    std::vector<Case> cases{
        {"multimode filter", filter, filterGeneral, mmf::block ({}), 84},
        {"multimode filter comb", filter, filterGeneral, mmf::block (comb), 84},
        {"ott", [] { return std::make_unique<fx::OttRackProcessor> (makeRackCreationContext (5)); },
         [] (fx::RackEffectProcessor& p) { dynamic_cast<fx::OttRackProcessor&> (p).setBypassedMeteringOnlyEnabled (false); },
         ott::defaultBlock(), fx::OttParameters::bypassIndex},
    };
    // Delays: short echoes whose tail dies away well within the bypass, no
    // ducking (its envelope would take 20 s to settle); the second with the
    // mix high enough that the dry gain is below one half.
    const auto delay = [] (bool pingPong)
    { return [pingPong] { return std::make_unique<fx::StereoDelayRackProcessor> (makeRackCreationContext (4), pingPong); }; };
    const auto delayGeneral = [] (fx::RackEffectProcessor& p) { dynamic_cast<fx::StereoDelayRackProcessor&> (p).setBypassPassThroughEnabled (false); };
    const auto delayPassed = [] (const fx::RackEffectProcessor& p) { return dynamic_cast<const fx::StereoDelayRackProcessor&> (p).passedBypassedSilence(); };
    cases.push_back ({"stereo delay", delay (false), delayGeneral,
                      effectBlock ({{22, 0.2f}, {24, 20.0f}, {25, 31.0f}, {26, 25.0f}, {33, 0.0f}, {36, 0.0f}}), 35, delayPassed});
    cases.push_back ({"stereo delay wet", delay (false), delayGeneral,
                      effectBlock ({{21, 0.85f}, {22, 0.3f}, {24, 12.5f}, {25, 40.0f}, {33, 0.0f}, {36, 0.0f}, {38, 1.5f}}), 35, delayPassed});
    cases.push_back ({"ping-pong delay", delay (true), delayGeneral, effectBlock ({{87, 0.25f}, {89, 18.0f}, {94, 0.0f}, {96, 0.0f}}), 95, delayPassed});
    return cases;
}

enum class Call
{
    run,
    slotBypassed, ///< processBypassed, as the rack calls it for a bypassed slot
    ownBypass,    ///< process with the effect's own bypass parameter on
};

struct Step
{
    Call call;
    int length;
    bool hostile;
};

/** Running, bypass toggled every block by the slot and by the parameter, a
    long bypass over hostile input in blocks of 1 and 4,096, and back. */
std::vector<Step> steps()
{
    std::vector<Step> s;
    for (int i = 0; i < 30; ++i)
        s.push_back ({Call::run, 512, false});
    const int lengths[]{1, largestBlock, 37, 512};
    for (int i = 0; i < 40; ++i)
        s.push_back ({i % 2 == 0 ? Call::run : (i % 4 == 1 ? Call::slotBypassed : Call::ownBypass), lengths[i % 4], i % 3 == 0});
    for (int i = 0; i < 60; ++i)
        s.push_back ({i % 2 == 0 ? Call::slotBypassed : Call::ownBypass, i % 5 == 0 ? 1 : largestBlock, i > 20});
    for (int i = 0; i < 100; ++i)
        s.push_back ({Call::run, i < 10 ? 1 : 512, false});
    return s;
}

void fill (juce::AudioBuffer<float>& buffer, int length, bool hostile, std::mt19937& random)
{
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           1.0e-40f, -1.0e-40f, 32.0f, -32.0f, 1.0e30f};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, hostile && random() % 23 == 0 ? specials[random() % 8] : noise (random));
}
} // namespace

TEST (BypassPassThrough, GivesTheSamplesOfTheRunningWetPathWithoutAllocating)
{
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (rate);
        auto fast = c.make(), general = c.make();
        c.keepWetRunning (*general);
        for (auto* p : {fast.get(), general.get()})
        {
            p->setParameterState (c.block);
            p->prepare ({rate, largestBlock, 2});
        }

        auto bypassedBlock = c.block;
        bypassedBlock.values[(size_t)c.bypassIndex] = 1.0f;

        juce::AudioBuffer<float> input (2, largestBlock), a (2, largestBlock), b (2, largestBlock);
        std::mt19937 random (11);
        const auto plan = steps();
        const auto lastStep = (int)plan.size() - 1;
        int differing = 0, steadyDiffering = 0, nonFinite = 0, passedThrough = 0;

        test::ScopedAllocationCounter allocations;
        for (int s = 0; s <= lastStep; ++s)
        {
            const auto& step = plan[(size_t)s];
            fill (input, step.length, step.hostile, random);
            for (auto [p, out] : {std::pair {fast.get(), &a}, std::pair {general.get(), &b}})
            {
                juce::AudioBuffer<float> view (out->getArrayOfWritePointers(), 2, step.length);
                for (int ch = 0; ch < 2; ++ch)
                    view.copyFrom (ch, 0, input, ch, 0, step.length);
                p->setParameterState (step.call == Call::ownBypass ? bypassedBlock : c.block);
                if (step.call == Call::slotBypassed)
                    p->processBypassed (view);
                else
                    p->process (view);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < step.length; ++i)
                {
                    const auto x = a.getSample (ch, i), y = b.getSample (ch, i);
                    nonFinite += std::isfinite (x) ? 0 : 1;
                    differing += x != y ? 1 : 0;
                }

            if (c.passedThrough != nullptr)
                passedThrough += c.passedThrough (*fast) ? 1 : 0;
            if (auto* o = dynamic_cast<fx::OttRackProcessor*> (fast.get()))
                steadyDiffering += o->getMeterSnapshot() == dynamic_cast<fx::OttRackProcessor&> (*general).getMeterSnapshot() ? 0 : 1;
        }
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (nonFinite, 0);
        EXPECT_EQ (differing, 0);
        EXPECT_EQ (steadyDiffering, 0) << "meters";
        // (At 384 kHz the plan's bypass is too short for the delays' level
        // matchers to settle.)
        if (c.passedThrough != nullptr && rate < 100000.0)
        {
            EXPECT_GT (passedThrough, 0);
        }
    }
}
