// The built "MARLUME FX.vst3" opened by JUCE's own VST3 host, editor
// included, on a display with a window manager: the window opens at its
// design size and closes, and while it is up with its timer running an audio thread plays
// blocks of random sizes, input and notes through the bundle. JUCE's VST3
// plumbing on both sides of the bundle locks and allocates around every
// block (the host's event lists, the wrapper's callback lock), so the
// edition's own processing is counted in process, where nothing stands
// between the count and processBlock (tests/editions/effect/window).

#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int maximumBlock = 512;

std::unique_ptr<juce::AudioPluginInstance> createFxInstance()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, MARLUME_TEST_FX_VST3_BUNDLE);
    if (found.isEmpty())
        return {};
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, maximumBlock, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}
} // namespace

class FxHostEditor : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

TEST_F (FxHostEditor, TheEditorOpensAtItsDesignSizeAndClosesWhileTheBundlePlays)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto instance = createFxInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, maximumBlock);

    // Everything the audio thread touches exists before it starts.
    juce::AudioBuffer<float> storage (2, maximumBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        EXPECT_EQ (editor->getWidth(), 1160);
        EXPECT_EQ (editor->getHeight(), 742);
        EXPECT_TRUE (editor->isShowing());

        std::atomic<bool> done { false };
        int blocks = 0;
        bool finite = true;
        std::thread audio ([&] {
            juce::Random random (63);
            for (; blocks < 1500; ++blocks)
            {
                const auto size = 1 + random.nextInt (maximumBlock);
                juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), 2, size);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (channel, i, 0.8f * (random.nextFloat() * 2.0f - 1.0f));
                midi.clear();
                if (random.nextInt (6) == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), (juce::uint8) (1 + random.nextInt (127))),
                                   random.nextInt (size));
                if (random.nextInt (6) == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (size));

                instance->processBlock (buffer, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < size; ++i)
                        finite = finite && std::isfinite (buffer.getSample (channel, i));
                // Blocks arrive about as often as a host's would: the
                // window's timer runs between them.
                if (blocks % 16 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            done = true;
        });
        while (! done)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        audio.join();

        EXPECT_EQ (blocks, 1500);
        EXPECT_TRUE (finite);
        EXPECT_TRUE (editor->isShowing());
    }

    EXPECT_EQ (instance->getActiveEditor(), nullptr) << "the window closed";
    instance->releaseResources();
}
