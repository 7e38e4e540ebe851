/*
 * Gives parameter tests one processor per suite and finds its parameters by id or by host index.
 * The tests in a suite share it, so a value changed by one is still there for the next. JUCE is
 * initialised before the processor is built and shut down after it is gone.
 */
#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace marlume::test
{
/** A processor built once per suite (its layout is immutable), with lookups by id. */
class ProcessorParametersTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        processor = std::make_unique<MARLUMEAudioProcessor>();
    }

    static void TearDownTestSuite()
    {
        processor.reset();
        juceInitialiser.reset();
    }

    static const juce::Array<juce::AudioProcessorParameter*>& hostParameters() { return processor->getParameters(); }

    static juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* found = processor->getParameterState().getParameter (id);

        // Throwing makes a wrong id fail the test with its name, where returning a reference
        // through null would be undefined behaviour.
        if (found == nullptr)
            throw std::runtime_error ("missing parameter " + id.toStdString());

        return *found;
    }

    static juce::String idAt (int index)
    {
        // The cast is to a reference, so a parameter without an id throws std::bad_cast.
        return dynamic_cast<juce::AudioProcessorParameterWithID&> (*hostParameters()[index]).getParameterID();
    }

    static int hintAt (int index)
    {
        return hostParameters()[index]->getVersionHint();
    }

    static int indexOf (const juce::String& id)
    {
        return parameter (id).getParameterIndex();
    }

    // Inline statics need no definition in a source file. Suites built on this class use the same
    // two pointers, which each fills at its start and empties at its end.
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    static inline std::unique_ptr<MARLUMEAudioProcessor> processor;
};
} // namespace marlume::test
