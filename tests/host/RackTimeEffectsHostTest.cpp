// The delays, the chorus and the rotary speaker in a slot of the built
// plug-in, loaded the way a host loads it: each one changes the sound.

#include "fx/FxRackIdentifiers.h"
#include "plugin/ProjectStateContainer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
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

/** Puts the effect into slot 1 through the saved state, as a host restoring a project would. */
bool putEffectInFirstSlot (juce::AudioPluginInstance& instance, const juce::String& effectId)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    juce::MemoryBlock xmlBlock;
    std::vector<juce::MemoryBlock> chunks;
    if (!marlume::presets::ProjectStateContainer::read (saved.getData(), (int)saved.getSize(), xmlBlock, chunks))
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (xmlBlock.getData(), (int)xmlBlock.getSize());
    if (xml == nullptr)
        return false;
    auto state = juce::ValueTree::fromXml (*xml);
    auto rack = state.getChildWithName (marlume::fx::fxRackTreeType);
    for (auto slot : rack)
        if (slot.hasType (marlume::fx::fxSlotTreeType) && (int)slot.getProperty (marlume::fx::slotIdProperty) == 1)
        {
            slot.setProperty (marlume::fx::typeProperty, effectId, nullptr);
            slot.setProperty (marlume::fx::orderProperty, 0, nullptr);
            slot.setProperty (marlume::fx::bypassProperty, false, nullptr);
            slot.setProperty (marlume::fx::generationProperty, 1, nullptr);
            slot.setProperty (marlume::fx::instanceUuidProperty, "0123456789abcdef0123456789abcdef", nullptr);
            slot.setProperty (marlume::fx::seedProperty, 77, nullptr);
        }

    juce::MemoryBlock newXml, container;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), newXml);
    marlume::presets::ProjectStateContainer::write (newXml, chunks, container);
    instance.setStateInformation (container.getData(), (int)container.getSize());
    return true;
}

/** One second of a held chord released after 0.3 s, at the host's 512-sample blocks. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance)
{
    constexpr int blockSize = 512;
    constexpr int blocks = 48000 / blockSize * 3 / 2;
    juce::AudioBuffer<float> out (2, blocks * blockSize), buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        midi.clear();
        if (block == 0)
            for (const auto note : {48, 55, 64})
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)110), 0);
        if (block == 28)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        buffer.clear();
        instance.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, block * blockSize, buffer, c, 0, blockSize);
    }
    return out;
}

double differenceRms (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const auto d = (double)a.getSample (c, i) - b.getSample (c, i);
            sum += d * d;
        }
    return std::sqrt (sum / (2.0 * a.getNumSamples()));
}
} // namespace

TEST (HostLevelRack, DelaysChorusAndRotaryChangeTheSoundFromASlot)
{
    const auto renderWith = [] (const juce::String& effectId)
    {
        auto instance = loadBundle();
        EXPECT_NE (instance, nullptr);
        if (instance == nullptr)
            return juce::AudioBuffer<float>{};
        if (effectId.isNotEmpty())
            EXPECT_TRUE (putEffectInFirstSlot (*instance, effectId));
        instance->prepareToPlay (48000.0, 512);
        auto out = render (*instance);
        instance->releaseResources();
        return out;
    };

    const auto dry = renderWith ({});
    ASSERT_GT (dry.getNumSamples(), 0);
    const auto dryLevel = dry.getRMSLevel (0, 0, dry.getNumSamples());
    ASSERT_GT (dryLevel, 1.0e-3f) << "the init sound plays";
    const auto repeatability = differenceRms (dry, renderWith ({}));

    for (const auto* effectId : {"stereo_delay", "ping_pong_delay", "bbd_chorus", "rotary"})
    {
        const auto wet = renderWith (effectId);
        ASSERT_EQ (wet.getNumSamples(), dry.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < wet.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (wet.getSample (c, i))) << effectId;
        EXPECT_GT (differenceRms (dry, wet), 0.05 * dryLevel + 10.0 * repeatability) << effectId;
    }
}
