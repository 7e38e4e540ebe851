// The effects in a slot of the built plug-in, loaded the way a host loads it:
// each one changes the sound.

#include "fx/FxRackIdentifiers.h"
#include "plugin/FxRackOperations.h"
#include "plugin/ProjectStateContainer.h"

#include "EnergyMap.h"
#include "HostedState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// Loads the built plug-in afresh for each render, places an effect in slot 1 by editing the
// session state the host would save, plays a chord and compares the result with renders that have
// no effect. The state is edited before prepareToPlay, and render runs between that and
// releaseResources. Comparison uses energy maps rather than samples, because two renders of the
// same patch are not identical; further dry renders measure that spread and set the thresholds.
// When the synth is silent, the sound comparisons are skipped.
std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, MARLUME_TEST_VST3_BUNDLE);
    if (found.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, error);
}

using host_test::HostedState;

// Unpacks the container into its XML block and parses that into a tree; the chunks are read but
// dropped. Either step failing gives an invalid tree, whose child lookups find nothing, so loops
// over it simply do not run.
juce::ValueTree treeOf (const juce::MemoryBlock& container)
{
    juce::MemoryBlock xmlBlock;
    std::vector<juce::MemoryBlock> chunks;
    if (!marlume::presets::ProjectStateContainer::read (container.getData(), (int)container.getSize(), xmlBlock, chunks))
        return {};
    const auto xml = juce::AudioProcessor::getXmlFromBinary (xmlBlock.getData(), (int)xmlBlock.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree{};
}

// Asks the instance for a new save instead of reusing an edited tree, so the answer is what the
// plug-in itself now holds. An unreadable session or a missing slot 1 gives an empty string, which
// matches no effect id.
juce::String firstSlotType (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    HostedState hosted;
    if (!hosted.read (saved))
        return {};
    for (auto slot : treeOf (hosted.container).getChildWithName (marlume::fx::fxRackTreeType))
        if ((int)slot.getProperty (marlume::fx::slotIdProperty) == 1)
            return slot.getProperty (marlume::fx::typeProperty).toString();
    return {};
}

/** Puts the effect into slot 1 through the saved state, as a host restoring a project would. */
bool putEffectInFirstSlot (juce::AudioPluginInstance& instance, const juce::String& effectId, bool bypassed = false)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    HostedState hosted;
    if (!hosted.read (saved))
        return false;

    // A ValueTree is a handle to shared data, so setting properties on the slot and parameter
    // copies below changes this state as well.
    auto state = treeOf (hosted.container);
    for (auto slot : state.getChildWithName (marlume::fx::fxRackTreeType))
        if (slot.hasType (marlume::fx::fxSlotTreeType) && (int)slot.getProperty (marlume::fx::slotIdProperty) == 1)
        {
            slot.setProperty (marlume::fx::typeProperty, effectId, nullptr);
            slot.setProperty (marlume::fx::orderProperty, 0, nullptr);
            slot.setProperty (marlume::fx::bypassProperty, bypassed, nullptr);
            // A fixed seed keeps the slot's stored seed the same in each render.
            slot.setProperty (marlume::fx::seedProperty, 77, nullptr);
        }
    // A slot's bypass is its effect's bypass parameter; the flag follows it.
    if (auto parameter = state.getChildWithProperty ("id", marlume::product::FxRackOperations::bypassParameterId (effectId, 1)); parameter.isValid())
        parameter.setProperty ("value", bypassed ? 1.0f : 0.0f, nullptr);

    juce::MemoryBlock xmlBlock;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), xmlBlock);
    // Only the container is replaced. The wrapper's trailing bytes stay in hosted, and write()
    // appends them again, so the host's state keeps its layout.
    marlume::presets::ProjectStateContainer::write (xmlBlock, {}, hosted.container);
    const auto restored = hosted.write();
    instance.setStateInformation (restored.getData(), (int)restored.getSize());

    // The plug-in kept the effect in the slot (an unknown type would be dropped).
    return firstSlotType (instance) == effectId;
}

/** One second of a held chord released after 0.3 s, at the host's 512-sample blocks. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance)
{
    constexpr int blockSize = 512;
    // Integer arithmetic from left to right: 48000 / 512 = 93, times 3 is 279, halved is 139
    // blocks. That makes 71168 samples, about 1.48 s.
    constexpr int blocks = 48000 / blockSize * 3 / 2;
    juce::AudioBuffer<float> out (2, blocks * blockSize), buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        // The buffer is reused, so without this the chord's note-ons would be sent again in each
        // later block.
        midi.clear();
        if (block == 0)
            for (const auto note : {48, 55, 64})
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)110), 0);
        // Block 28 starts at sample 14336, about 0.3 s, which leaves more than a second for
        // release and effect tails.
        if (block == 28)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        buffer.clear();
        instance.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, block * blockSize, buffer, c, 0, blockSize);
    }
    return out;
}

} // namespace

TEST (HostLevelRack, EachEffectChangesTheSoundFromASlot)
{
    // An empty id renders the plain synth. The lambda returns a buffer, so the fatal ASSERT
    // macros, which return void, cannot be used here; a failed load is recorded and an empty
    // buffer returned, which the sample-count checks then catch.
    const auto renderWith = [] (const juce::String& effectId)
    {
        auto instance = loadBundle();
        EXPECT_NE (instance, nullptr);
        if (instance == nullptr)
            return juce::AudioBuffer<float>{};
        if (effectId.isNotEmpty())
            EXPECT_TRUE (putEffectInFirstSlot (*instance, effectId));
        // The filter's default (LP 24 at 8 kHz) barely touches the chord;
        // its knob centre (632 Hz) is what a player would hear.
        if (effectId == "multimode_filter")
        {
            bool found = false;
            // The host sees parameters by name and sets them normalised, so 0.5 is the middle of
            // the knob's travel. The found flag makes a renamed parameter fail the test instead of
            // leaving the default cutoff in place.
            for (auto* parameter : instance->getParameters())
                if (parameter->getName (64) == "FX Slot 1 Filter Cutoff")
                    parameter->setValueNotifyingHost (0.5f), found = true;
            EXPECT_TRUE (found);
        }
        instance->prepareToPlay (48000.0, 512);
        auto out = render (*instance);
        instance->releaseResources();
        return out;
    };

    const auto dry = renderWith ({});
    ASSERT_GT (dry.getNumSamples(), 0);
    const auto dryLevel = dry.getRMSLevel (0, 0, dry.getNumSamples());
    const auto dryMap = host_test::energyMap (dry);
    // Two more dry renders, each from its own instance, show how far the map moves with no effect
    // at all.
    const auto repeatability = host_test::chanceOf (dryMap, host_test::energyMap (renderWith ({})), host_test::energyMap (renderWith ({}))).typical;

    for (const auto* effectId : {"stereo_delay", "ping_pong_delay", "bbd_chorus", "rotary", "cassette", "ott", "shimmer_reverb", "algorithmic_reverb", "multimode_filter", "micro_grain"})
    {
        const auto wet = renderWith (effectId);
        ASSERT_EQ (wet.getNumSamples(), dry.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < wet.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (wet.getSample (c, i))) << effectId;
        // The change must exceed 1 dB and twice the chance distance: a typical distance of 0.3
        // leaves the limit at 1.0, while 0.8 raises it to 1.6. A silent synth instead requires
        // exactly zero output, so an effect may not add noise of its own.
        if (dryLevel > 1.0e-3f)
            EXPECT_GT (host_test::mapDistanceDb (dryMap, host_test::energyMap (wet)), std::max (1.0, 2.0 * repeatability)) << effectId << " " << host_test::mapDistanceDb (dryMap, host_test::energyMap (wet)) << " vs " << repeatability;
        else
            EXPECT_EQ (wet.getMagnitude (0, wet.getNumSamples()), 0.0f) << effectId << ": silence in, silence out";
    }

    // Skipping comes after the loop so that a silent build still runs the finite and silence
    // checks for each effect.
    if (dryLevel <= 1.0e-3f)
        GTEST_SKIP() << "the synth is silent in this build, so the slot has nothing to change; only finite output and silence were checked";
}

TEST (HostLevelRack, TheFlexibleDistortionChangesTheSoundFromASlotAndItsBypassDoesNot)
{
    const auto renderWith = [] (const juce::String& effectId, bool bypassed)
    {
        auto instance = loadBundle();
        EXPECT_NE (instance, nullptr);
        if (instance == nullptr)
            return juce::AudioBuffer<float>{};
        if (effectId.isNotEmpty())
            EXPECT_TRUE (putEffectInFirstSlot (*instance, effectId, bypassed));
        instance->prepareToPlay (48000.0, 512);
        auto out = render (*instance);
        instance->releaseResources();
        return out;
    };

    const auto dry = renderWith ({}, false);
    const auto wet = renderWith ("flexible_distortion", false);
    // Loads the same effect in the same slot as the wet render, with only the bypass setting
    // different.
    const auto bypassed = renderWith ("flexible_distortion", true);
    ASSERT_GT (dry.getNumSamples(), 0);
    ASSERT_EQ (wet.getNumSamples(), dry.getNumSamples());
    ASSERT_EQ (bypassed.getNumSamples(), dry.getNumSamples());
    for (const auto* audio : {&wet, &bypassed})
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio->getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio->getSample (c, i)));

    if (dry.getRMSLevel (0, 0, dry.getNumSamples()) <= 1.0e-3f)
        GTEST_SKIP() << "the synth is silent in this build, so the slot has nothing to change; only finite output was checked";

    const auto dryMap = host_test::energyMap (dry);
    // Two dry renders differ by chance alone (random phases and noise seeds):
    // a change must stand well above the typical chance difference, and "no
    // change" is judged with room for the widest one seen.
    const auto chance = host_test::chanceOf (dryMap, host_test::energyMap (renderWith ({}, false)), host_test::energyMap (renderWith ({}, false)));
    const auto bypassedMap = host_test::energyMap (bypassed);
    // Measured against the bypassed render, not the dry one, so the difference comes from the
    // effect working and not from the slot merely being filled.
    const auto wetDistance = host_test::mapDistanceDb (bypassedMap, host_test::energyMap (wet));
    EXPECT_GT (wetDistance, std::max (1.0, 2.0 * chance.typical)) << wetDistance << " vs " << chance.typical;
    // Here a small distance is the pass. With a widest chance distance of 0.5 the limit is 1.5;
    // below about 0.33 the 1 dB floor applies.
    EXPECT_LT (host_test::mapDistanceDb (dryMap, bypassedMap), std::max (1.0, 3.0 * chance.widest)) << "chance " << chance.widest;
}
