// Preset authoring on the whole plug-in state, as the authoring panel runs it
// on the message thread: a capture of every parameter, the comparison of two
// captures that differ in 64 parameters, and a variation of all five sections
// with four effects in the rack.

#include "plugin/PluginProcessor.h"
#include "presets/authoring/AuthoringRules.h"
#include "presets/authoring/MacroEndpointCapture.h"
#include "presets/authoring/PresetVariation.h"

#include <benchmark/benchmark.h>

namespace
{
namespace authoring = marlume::presets::authoring;

// Member order matters: `juce` is constructed before `processor` and destroyed after it, so the
// processor only ever exists while JUCE is initialised.
struct AuthoringSound
{
    juce::ScopedJuceInitialiser_GUI juce;
    MARLUMEAudioProcessor processor;

    AuthoringSound()
    {
        const char* effects[] { "stereo_delay", "multimode_filter", "ott", "shimmer_reverb" };
        // Slots count from 1 in `assignFxSlot`, so array entries 0 to 3 fill slots 1 to 4.
        for (int slot = 0; slot < 4; ++slot)
            processor.assignFxSlot (slot + 1, effects[slot], -1, 1, marlume::fx::ParallelFxBranch::A);
    }

    juce::AudioProcessorValueTreeState& parameters() { return processor.getValueTreeState(); }

    /** Moves 64 continuous parameters spread over the layout. */
    void moveSome (float by)
    {
        const auto& all = processor.getParameters();
        // Visits every 17th parameter and counts only the float ones; the walk ends at 64 moves or
        // at the end of the list, so a smaller layout moves fewer. The base-class pointer is
        // needed because `AudioParameterFloat` keeps `getValue` private.
        for (int i = 0, moved = 0; i < all.size() && moved < 64; i += 17)
            if (juce::AudioProcessorParameter* p = dynamic_cast<juce::AudioParameterFloat*> (all[i]))
            {
                // Normalised values are clamped to 0 to 1: with `by` at 0.2, a parameter at 0.5
                // goes to 0.7 and one at 0.9 stops at 1.0, while one already at 1.0 does not move.
                p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, p->getValue() + by));
                ++moved;
            }
    }
};

void captureWholeState (benchmark::State& state)
{
    AuthoringSound sound;
    for (auto _ : state)
    {
        auto snapshot = authoring::capture (sound.parameters());
        benchmark::DoNotOptimize (snapshot);
    }
}
BENCHMARK (captureWholeState)->Unit (benchmark::kMillisecond)->UseRealTime();

void compareEndpointsWholeState (benchmark::State& state)
{
    AuthoringSound sound;
    const auto start = authoring::capture (sound.parameters());
    // Must run between the two captures, since the moved parameters are what tells `end` from
    // `start`.
    sound.moveSome (0.2f);
    const auto end = authoring::capture (sound.parameters());
    std::size_t targets = 0;
    for (auto _ : state)
    {
        const auto list = authoring::compareEndpoints (sound.parameters(), start, end, 1);
        targets = list.size();
        benchmark::DoNotOptimize (list.data());
    }
    state.counters["targets"] = (double) targets;
}
BENCHMARK (compareEndpointsWholeState)->Unit (benchmark::kMillisecond)->UseRealTime();

void makeVariationWholeState (benchmark::State& state)
{
    AuthoringSound sound;
    const auto original = authoring::capture (sound.parameters()).state;
    authoring::VariationOptions options;
    // Turns every section on, so the variation is free to work on the whole state.
    options.sections.fill (true);
    int listed = 0;
    for (auto _ : state)
    {
        const auto proposal = authoring::makeVariation (sound.parameters(), original, options);
        listed = proposal.parameterIds.size();
        benchmark::DoNotOptimize (proposal.proposed);
    }
    state.counters["moved"] = listed;
}
BENCHMARK (makeVariationWholeState)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
