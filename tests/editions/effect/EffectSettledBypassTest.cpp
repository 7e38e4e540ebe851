// A bypassed slot whose effect has settled is neither read nor handed its
// parameters. These tests hold a processor that skips such slots against one
// that reads every slot every block (the diagnosis switch) and ask for the
// same samples, bit for bit, through bypass, parameter edits made while
// bypassed, and the way back.

#include "dsp/EditionEngine.h"
#include "editions/effect/EffectEditionDescription.h"
#include "fx/RackEffectProcessor.h"
#include "parameters/ParameterIds.h"
#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ScopedPresetFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace ids = marlume::parameters::ids::fxRack;

/** One parameter of slot 1 that sounds, set to a new value while bypassed. */
struct EffectCase
{
    const char* effect;
    const char* parameterId;
    float plainValue;
    bool settles;        ///< the effect reports a settled bypass
    double ringSeconds;  ///< long enough for its tail at the defaults to end
};

const std::vector<EffectCase>& effectCases()
{
    static const std::vector<EffectCase> cases{
        {"algorithmic_reverb", ids::algorithmicReverb[0][0], 0.9f, true, 6.0},  // mix
        // The delays rest once their echoes have decayed to nothing in float.
        {"stereo_delay", ids::stereoDelay[0][0], 0.8f, true, 40.0},             // mix
        {"ping_pong_delay", ids::pingPongDelay[0][0], 0.8f, true, 40.0},        // mix
        {"shimmer_reverb", ids::shimmer[0][0], 0.9f, true, 40.0},                // mix
        {"bbd_chorus", ids::bbdChorus[0][3], 0.3f, true, 1.0},                  // mix
        {"cassette", ids::cassette[0][7], 0.3f, true, 1.0},                     // mix
        {"rotary", ids::rotary[0][0], 1.0f, true, 1.0},                         // speed
        {"multimode_filter", ids::multimodeFilter[0][1], 300.0f, true, 1.0},    // cutoff
        {"multimode_filter", ids::multimodeFilter[0][0], 7.0f, true, 1.0},      // mode: comb
        // The distortion's lanes run through its bypass: it never settles.
        {"flexible_distortion", ids::flexibleDistortion[0][1], 0.9f, false, 1.0},  // drive
        {"flexible_distortion", ids::flexibleDistortion[0][0], 2.0f, false, 1.0},  // mode: Tube
        {"flexible_distortion", ids::flexibleDistortion[0][5], 0.9f, false, 1.0},  // mix
        {"ott", ids::ott[0][0], 0.2f, false, 1.0},                              // depth
    };
    return cases;
}

class Rack
{
public:
    /** The effect in slot 1; with a source, the source's state (the same
        effect instance identity, so the same noise). */
    Rack (const char* effect, double sampleRate, int blockSize, bool skipping, const Rack* source = nullptr)
        : processor (std::make_unique<MARLUMEAudioProcessor> (marlume::product::makeEffectEditionDescription())),
          buffer (2, blockSize), sampleRate (sampleRate)
    {
        if (source != nullptr)
        {
            juce::MemoryBlock state;
            source->processor->getStateInformation (state);
            processor->setStateInformation (state.getData(), (int)state.getSize());
        }
        else
        {
            const auto added = processor->tryEditFxRack ([&] (marlume::product::FxRackOperations& rack)
                                                         { rack.addEffect (1, effect, -1, 0, marlume::fx::ParallelFxBranch::A); });
            EXPECT_TRUE (added) << effect;
        }
        processor->getEditionEngine().setSettledBypassSkippingEnabledForDebug (skipping);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    void set (const char* id, float plain)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    void bypass (bool bypassed)
    {
        EXPECT_TRUE (processor->setFxSlotBypassed (1, bypassed));
        processor->synchroniseFxRackEngine();
    }

    /** One block of two sines (the input) through the processor into `out`;
        with `hostile` set, every 97th sample is NaN, ±Inf, a denormal or ±32. */
    void render (std::vector<float>& out)
    {
        static constexpr float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(), 1.0e-40f, -1.0e-40f, 32.0f, -32.0f};
        juce::MidiBuffer midi;
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const auto t = (double)position / sampleRate;
            buffer.setSample (0, i, (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)));
            buffer.setSample (1, i, (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 523.0 * t)));
            if (hostile && position % 97 == 0)
                buffer.setSample ((int)(position / 97 % 2), i, specials[position / 194 % 7]);
        }
        {
            marlume::test::ScopedAllocationCounter allocations;
            marlume::test::ScopedLockCounter locks;
            processor->processBlock (buffer, midi);
            blocksThatAllocatedOrLocked += allocations.getCount() + locks.getCount() > 0 ? 1 : 0;
        }
        for (int channel = 0; channel < 2; ++channel)
            out.insert (out.end(), buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());
    }

    /** Blocks whose processing allocated or took a lock. */
    int blocksThatAllocatedOrLocked = 0;
    bool hostile = false;

    bool settled() const
    {
        const auto chain = processor->getEditionEngine().getPublishedFxRackSnapshotForDiagnostics();
        return chain.count > 0 && marlume::fx::holdsSettledBypass (chain.entries[0]);
    }

private:
    std::unique_ptr<MARLUMEAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    double sampleRate;
    std::int64_t position = 0;
};

/** Runs `script` on a skipping rack and a reading one (the effect edition,
    so the input is what the rack hears); the outputs must match
    bit for bit. Returns whether the skipping rack was ever settled. */
bool rendersAlike (const EffectCase& c, double sampleRate, int blockSize,
                   const std::function<void (Rack&, std::vector<float>&, bool&)>& script, bool finiteOutput = false)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Rack skipping (c.effect, sampleRate, blockSize, true), reading (c.effect, sampleRate, blockSize, false, &skipping);
    std::vector<float> fromSkipping, fromReading;
    bool everSettled = false, readingSettled = false;
    script (skipping, fromSkipping, everSettled);
    script (reading, fromReading, readingSettled);
    EXPECT_EQ (skipping.blocksThatAllocatedOrLocked, 0) << c.effect;

    EXPECT_EQ (fromSkipping.size(), fromReading.size());
    if (finiteOutput)
    {
        EXPECT_TRUE (std::all_of (fromSkipping.begin(), fromSkipping.end(), [] (float x) { return std::isfinite (x); })) << c.effect;
    }
    EXPECT_GT (std::abs (*std::max_element (fromReading.begin(), fromReading.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })),
               0.01f) << "the input sounds";
    std::size_t mismatches = 0, first = 0;
    for (std::size_t i = 0; i < std::min (fromSkipping.size(), fromReading.size()); ++i)
        if (std::memcmp (&fromSkipping[i], &fromReading[i], sizeof (float)) != 0 && mismatches++ == 0)
            first = i;
    EXPECT_EQ (mismatches, 0u) << c.effect << " at " << sampleRate << " Hz, blocks of " << blockSize
                               << ": first difference at sample " << first;
    return everSettled;
}

/** Blocks that cover `seconds`, at least one. */
int blocksFor (double seconds, double sampleRate, int blockSize)
{
    return std::max (1, (int)std::ceil (seconds * sampleRate / blockSize));
}
} // namespace

// Play, bypass until settled (the tail rings out), edit a parameter while
// bypassed, play on, un-bypass: the fade back and everything after start from
// the edited value, as in a rack that read every block.
TEST (ProcessorSettledBypass, EditsMadeWhileSettledSoundFromTheFirstBlockBack)
{
    for (const auto& c : effectCases())
        for (const auto& [sampleRate, blockSize] : {std::pair{48000.0, 512}, std::pair{48000.0, 4096}, std::pair{22050.0, 1}})
        {
            const auto settled = rendersAlike (c, sampleRate, blockSize,
                                               [&] (Rack& rack, std::vector<float>& out, bool& everSettled)
                                               {
                                                   const auto run = [&] (double seconds)
                                                   {
                                                       for (int b = blocksFor (seconds, sampleRate, blockSize); b > 0; --b)
                                                       {
                                                           rack.render (out);
                                                           everSettled = everSettled || rack.settled();
                                                       }
                                                   };
                                                   run (0.25);
                                                   rack.bypass (true);
                                                   run (c.ringSeconds);
                                                   rack.set (c.parameterId, c.plainValue);
                                                   run (0.05);
                                                   rack.bypass (false);
                                                   run (0.3);
                                               });
            EXPECT_EQ (settled, c.settles) << c.effect << " at " << sampleRate << " Hz, blocks of " << blockSize;
        }
}

// The bypass switched every block, with an edit in between: a slot that
// settles for a block and then sounds again never misses its parameters.
TEST (ProcessorSettledBypass, BypassToggledEveryBlockRendersAlike)
{
    for (const auto& c : effectCases())
        rendersAlike (c, 48000.0, 256,
                      [&] (Rack& rack, std::vector<float>& out, bool&)
                      {
                          for (int b = 0; b < 40; ++b)
                              rack.render (out);
                          for (int b = 0; b < 60; ++b)
                          {
                              rack.bypass (b % 2 == 0);
                              if (b == 30)
                                  rack.set (c.parameterId, c.plainValue);
                              rack.render (out);
                          }
                      });
}

// Hostile input at the edge rates, in long blocks: a settled slot still gives
// the samples of a rack that reads it, all of them finite but where the
// effect's slot bypass hands the host's own block on untouched (the chorus
// and the rotary speaker).
TEST (ProcessorSettledBypass, HostileInputAtTheEdgeRatesRendersAlike)
{
    for (const auto& c : effectCases())
        if (c.settles && c.ringSeconds <= 1.0)
            for (const auto sampleRate : {22050.0, 384000.0})
            {
                const auto untouched = std::string (c.effect) == "bbd_chorus" || std::string (c.effect) == "rotary";
                rendersAlike (c, sampleRate, 4096,
                              [&] (Rack& rack, std::vector<float>& out, bool&)
                              {
                                  const auto run = [&] (double seconds)
                                  {
                                      for (int b = blocksFor (seconds, sampleRate, 4096); b > 0; --b)
                                          rack.render (out);
                                  };
                                  rack.hostile = true;
                                  run (0.1);
                                  rack.bypass (true);
                                  run (c.ringSeconds);
                                  rack.set (c.parameterId, c.plainValue);
                                  run (0.05);
                                  rack.bypass (false);
                                  run (0.2);
                              },
                              !untouched);
            }
}
