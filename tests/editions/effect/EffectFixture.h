/*
 * Gives the effect edition's tests a live processor and small helpers to set and read parameters,
 * make input, save state and compare output. GoogleTest builds a new fixture for each test, so no
 * parameter change made on its processor carries over to the next. Values pass through the helpers
 * in the parameter's own units and are converted to and from the normalised range here.
 */
#pragma once

#include "editions/effect/EffectEditionDescription.h"
#include "editions/effect/EffectEngine.h"
#include "plugin/PluginProcessor.h"
#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace marlume::test
{
/** The effect edition's processor with JUCE's message manager alive; no
    message loop runs, so tests call timerCallback themselves. */
class EffectFixture : public ::testing::Test
{
protected:
    // Has to stay above the processor: members are built in order and destroyed in reverse, so
    // JUCE is up for the processor's whole life.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor> (product::makeEffectEditionDescription());

    // Throws std::bad_cast if the processor runs some other engine.
    dsp::EffectEngine& engine() { return dynamic_cast<dsp::EffectEngine&> (processor->getEditionEngine()); }

    void setPlain (const char* id, float value)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        // A fatal assertion leaves this helper, not the test that called it.
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float plain (const char* id)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        // NaN equals nothing, so an equality check on an unknown id fails.
        return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : std::nanf ("");
    }

    /** A stereo buffer of two sines (330 Hz left, 523 Hz right) at 48 kHz. */
    static juce::AudioBuffer<float> sines (int numSamples, int startSample = 0)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            // With startSample a later block carries on the phase: sines (512, 512) follows sines
            // (512).
            const auto t = (double)(startSample + i) / 48000.0;
            buffer.setSample (0, i, (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)));
            buffer.setSample (1, i, (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 523.0 * t)));
        }
        return buffer;
    }

    // Compares bytes, so 0.0 and -0.0 count as different.
    static bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t)a.getNumSamples()) != 0)
                return false;
        return true;
    }

    static juce::MemoryBlock saveState (MARLUMEAudioProcessor& source)
    {
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    }
};
} // namespace marlume::test
