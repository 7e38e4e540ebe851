// The effect edition's editor on a real display (run through
// tests/ui/window/with_display.sh), in process: with the window up and its
// timer running on the message thread (telemetry on), an audio thread
// playing blocks of random sizes, input and notes takes no lock and
// allocates nothing; once the window is closed the engine publishes no
// telemetry.

#include "editions/effect/EffectFixture.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <atomic>
#include <thread>

namespace juce
{
// JUCE's public headers do not declare this function. Passed true, it returns false at once when
// no message is pending, so a loop can drain the queue without blocking.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

class EffectEditorOnScreen : public marlume::test::EffectFixture
{
};

TEST_F (EffectEditorOnScreen, TheAudioThreadTakesNoLockAndAllocatesNothingWhileTheWindowRuns)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    constexpr int maximumBlock = 512;
    processor->prepareToPlay (48000.0, maximumBlock);
    juce::AudioBuffer<float> storage (2, maximumBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    {
        // The enclosing braces end the editor's life before the last check, which needs the window
        // gone while the processor lives on.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        ASSERT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (editor->getX(), editor->getY(), 1160, 742));
        EXPECT_TRUE (processor->getEditionEngine().isUiTelemetryEnabled());

        // The flag ends the message loop below. The counts and `finite` are plain variables: the
        // audio thread writes them, and this thread reads them after join().
        std::atomic<bool> done { false };
        std::size_t allocations = 0, locks = 0;
        bool finite = true;
        // Nothing between here and join() may return early: destroying a thread that is still
        // joinable terminates the program.
        std::thread audio ([&] {
            // A fixed seed repeats the same sizes, samples and notes in each run; only the
            // interleaving with the window varies.
            juce::Random random (63);
            for (int block = 0; block < 1500; ++block)
            {
                const auto size = 1 + random.nextInt (maximumBlock);
                // Refers to the first `size` samples of `storage` rather than owning memory, so a
                // block of 1 and one of 512 share the same channels.
                juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), 2, size);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (channel, i, 0.8f * (random.nextFloat() * 2.0f - 1.0f));
                midi.clear();
                // The velocity runs from 1 to 127, since a note-on with velocity 0 counts as a
                // note-off. The note-off below draws its own note, so it may match none that
                // sounds.
                if (random.nextInt (6) == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), (juce::uint8) (1 + random.nextInt (127))),
                                   random.nextInt (size));
                if (random.nextInt (6) == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (size));

                {
                    // The counters' scope holds processBlock alone, so filling the buffer and
                    // adding events stay out of the counts.
                    marlume::test::ScopedAllocationCounter allocationCounter;
                    marlume::test::ScopedLockCounter lockCounter;
                    processor->processBlock (buffer, midi);
                    allocations += allocationCounter.getCount();
                    locks += lockCounter.getCount();
                }
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < size; ++i)
                        finite = finite && std::isfinite (buffer.getSample (channel, i));
                // Blocks arrive about as often as a host's would: the
                // window's timer runs between them.
                if (block % 16 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            done = true;
        });
        // This thread is the message thread: unless it keeps dispatching, the window's timer never
        // fires and the audio thread runs against an idle editor.
        while (! done)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        audio.join();

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (locks, 0u);
        EXPECT_TRUE (finite);
        EXPECT_TRUE (processor->getEditionEngine().isUiTelemetryEnabled()) << "the meter and the displays read it meanwhile";
    }
    EXPECT_FALSE (processor->getEditionEngine().isUiTelemetryEnabled()) << "a closed window reads nothing";
}
