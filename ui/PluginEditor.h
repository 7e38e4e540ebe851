#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MARLUMEAudioProcessor;

/** The editor window: a fixed 1160 x 742 design, resizable at a fixed aspect
    ratio; its size is kept in the processor so the state carries it. */
class MARLUMEAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 1160;
    static constexpr int designHeight = 742;

    explicit MARLUMEAudioProcessorEditor (MARLUMEAudioProcessor& processor);
    ~MARLUMEAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    MARLUMEAudioProcessor& processor;
};
