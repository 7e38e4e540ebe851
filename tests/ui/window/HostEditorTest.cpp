// The built MARLUME.vst3 opened by JUCE's own VST3 host, editor included, on
// a display with a window manager, as a DAW on a Linux desktop opens it.

#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
// Scans the bundle path and loads the first plugin description found there. An empty scan returns
// null without recording a failure, and a load error fails the test without stopping it, so the
// caller must assert on the pointer before using it.
std::unique_ptr<juce::AudioPluginInstance> createInstance()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, MARLUME_TEST_VST3_BUNDLE);
    if (found.isEmpty())
        return {};
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}
} // namespace

class HostEditor : public ::testing::Test
{
protected:
    // As a base-class member it outlives the locals of the test body, so JUCE's message system is
    // still up while the editor and the instance are destroyed.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

TEST_F (HostEditor, TheBundleOpensItsEditorAtTheDesignSizeAndSavesIt)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    {
        // The inner scope deletes the editor before its instance, the order JUCE requires; the
        // state below is therefore saved with the editor already closed.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        EXPECT_EQ (editor->getWidth(), 1160);
        EXPECT_EQ (editor->getHeight(), 742);
        EXPECT_TRUE (editor->isShowing());

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        instance->prepareToPlay (48000.0, 512);
        for (int block = 0; block < 20; ++block)
        {
            instance->processBlock (buffer, midi);
            // Keeps the note-on to the first of the 20 blocks, whatever the plugin leaves in the
            // buffer.
            midi.clear();
        }
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
    }

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    instance->releaseResources();
}
