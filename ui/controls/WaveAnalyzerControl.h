#pragma once

#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The wavetable view of one oscillator; the editor repaints it each frame
    while it is showing. Message thread. */
class WaveAnalyzerControl final : public PendingComponent
{
public:
    WaveAnalyzerControl (MARLUMEAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState,
                         const juce::String& positionParameterId, const juce::String& title, bool secondOscillator);

    const juce::String& getPositionParameterId() const noexcept { return positionParameterId; }
    const juce::String& getTitle() const noexcept { return title; }
    bool isSecondOscillator() const noexcept { return secondOscillator; }

private:
    MARLUMEAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String positionParameterId;
    const juce::String title;
    const bool secondOscillator;
    bool userTableShown = false;
};
} // namespace marlume::ui
