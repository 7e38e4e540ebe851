/*
 * Constructs the processor under a JUCE GUI initialiser and checks its name and its zero-in,
 * two-out channel layout.
 */
#include <gtest/gtest.h>
#include "plugin/PluginProcessor.h"

TEST (ProcessorShell, ReportsStereoOutputOnly)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MARLUMEAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "MARLUME");
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
}
