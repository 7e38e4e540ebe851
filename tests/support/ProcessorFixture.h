#pragma once

#include "plugin/PluginProcessor.h"
#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <gtest/gtest.h>

#include <memory>

namespace marlume::test
{
/** A processor with JUCE's message manager alive; timers never fire on their
    own (no message loop runs), so tests call timerCallback themselves. */
class ProcessorFixture : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor>();

    static juce::MemoryBlock saveState (MARLUMEAudioProcessor& source)
    {
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    }

    static juce::String stateXml (MARLUMEAudioProcessor& source)
    {
        return source.getParameterState().copyState().toXmlString();
    }
};
} // namespace marlume::test
