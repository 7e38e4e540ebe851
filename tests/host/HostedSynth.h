#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace marlume::test
{
/** The built MARLUME.vst3, loaded through JUCE's VST3 hosting as a host
    loads it; null when the bundle cannot be found. */
inline std::unique_ptr<juce::AudioPluginInstance> createHostedSynth (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String (MARLUME_TEST_VST3_BUNDLE));
    if (found.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}
} // namespace marlume::test
