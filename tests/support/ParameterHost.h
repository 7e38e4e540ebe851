#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace marlume::test
{
/** A bare processor that owns a parameter state built from the given layout:
    for tests of code that reads parameters without the product's processor.
    Needs JUCE's message manager alive (juce::ScopedJuceInitialiser_GUI). */
class ParameterHost : public juce::AudioProcessor
{
public:
    explicit ParameterHost (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : state (*this, nullptr, "TEST", std::move (layout))
    {
    }

    /** Stores a plain value straight into the parameter's raw value. */
    void set (const char* id, float plainValue) { state.getRawParameterValue (id)->store (plainValue); }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};
} // namespace marlume::test
