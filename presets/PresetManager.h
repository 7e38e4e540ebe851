#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::presets
{
/**
    The user's presets, preset packs and factory presets.

    Built by the processor with its parameter state and three folders; an
    empty file means "the default folder". Message thread.
*/
class PresetManager
{
public:
    PresetManager (juce::AudioProcessorValueTreeState& parameters,
                   juce::File userFolder = {},
                   juce::File packsFolder = {},
                   juce::File bundledPacksFolder = {});

private:
    juce::AudioProcessorValueTreeState& parameters;
    juce::File userFolder;
    juce::File packsFolder;
    juce::File bundledPacksFolder;
};
} // namespace marlume::presets
