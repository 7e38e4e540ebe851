/*
 * Holds processBlock() to real-time rules: while counters run it may allocate nothing and take no
 * lock but the synthesiser's render lock, which is explicitly allowed. MIDI, parameter changes and
 * route edits are prepared before the counters start, so that the block's own work is what gets
 * counted. The last test looks from the other side: one thread holds that render lock while
 * another does the message thread's work, which must finish all the same.
 */
#include "dsp/synth/DspEngine.h"
#include "modulation/AssignmentState.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ProcessorFixture.h"

#include <chrono>
#include <future>
#include <random>
#include <thread>

namespace
{
/** Fills a block's MIDI with notes, pitch wheel and controllers, before the
    counters start. The host owns the buffer: it is left with no spare room, so
    anything added to it on the audio thread would have to grow it. */
void scriptMidi (juce::MidiBuffer& midi, int numSamples, std::mt19937& random)
{
    midi.clear();
    // From 0 to 11 events, so blocks without MIDI can occur too. numSamples must be above 0, since
    // positions are taken modulo it.
    const auto events = (int) (random() % 12);
    for (int i = 0; i < events; ++i)
    {
        const auto position = (int) (random() % (unsigned) numSamples);
        const auto channel = 1 + (int) (random() % 16);
        switch (random() % 5)
        {
            // Velocity runs from 1 to 127, because a note-on with velocity 0 counts as a note-off.
            case 0: midi.addEvent (juce::MidiMessage::noteOn (channel, (int) (random() % 128), (juce::uint8) (1 + random() % 127)), position); break;
            case 1: midi.addEvent (juce::MidiMessage::noteOff (channel, (int) (random() % 128)), position); break;
            case 2: midi.addEvent (juce::MidiMessage::pitchWheel (channel, (int) (random() % 16384)), position); break;
            case 3: midi.addEvent (juce::MidiMessage::controllerEvent (channel, (int) (random() % 128), (int) (random() % 128)), position); break;
            default: midi.addEvent (juce::MidiMessage::channelPressureChange (channel, (int) (random() % 128)), position); break;
        }
    }
    midi.data.minimiseStorageOverheads();
}

/** Appends one short event in JUCE's stored form, without the insertion search. */
void appendStoredEvent (juce::MidiBuffer& midi, int samplePosition, std::initializer_list<std::uint8_t> bytes)
{
    // The form is a 32-bit position, a 16-bit length and the raw bytes, so a three-byte message
    // takes 4 + 2 + 3 = 9 bytes. Nothing is sorted here: the caller must append in order of
    // position.
    const auto position = (std::int32_t) samplePosition;
    const auto size = (std::uint16_t) bytes.size();
    midi.data.addArray (reinterpret_cast<const juce::uint8*> (&position), (int) sizeof (position));
    midi.data.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));
    midi.data.addArray (bytes.begin(), (int) bytes.size());
}
} // namespace

class ProcessorRealtime : public marlume::test::ProcessorFixture {};

TEST_F (ProcessorRealtime, BlocksOfEverySizeAllocateAndLockNothing)
{
    constexpr int maximumBlock = 4096;
    processor->prepareToPlay (48000.0, maximumBlock);

    // Routes from LFOs, macros, envelopes and the audio follower into synth,
    // arpeggiator, effect-slot and output targets, so every evaluation runs.
    auto state = processor->getParameterState().state;
    auto routes = marlume::modulation::assignment_state::getOrCreateRoot (state, nullptr);
    const int routeTable[][3] { { 0, 3, 1 }, { 8, 100, 0 }, { 4, 107, 1 }, { 9, 90, 0 }, { 1, 108, 1 }, { 29, 200, 0 }, { 10, 1300, 1 } };
    for (int i = 0; i < (int) std::size (routeTable); ++i)
    {
        auto row = marlume::modulation::assignment_state::ensureRow (routes, i, nullptr);
        marlume::modulation::assignment_state::setRowProperties (row, routeTable[i][0], routeTable[i][1], 0.5f,
                                                                  routeTable[i][2], true, nullptr);
    }
    processor->publishModulationAssignmentSnapshot();
    ASSERT_GE (processor->getPublishedModulationAssignmentCount(), std::size (routeTable));

    juce::AudioBuffer<float> buffer (2, maximumBlock);
    juce::MidiBuffer midi;
    // The fixed seed repeats the same sequence on each run, which helps to reproduce a failing
    // block.
    std::mt19937 random (2024);
    auto& parameters = processor->getParameters();

    for (int block = 0; block < 600; ++block)
    {
        // Every 50th block, the first included, has the full 4096 samples; the others have between
        // 1 and 4096.
        const auto numSamples = block % 50 == 0 ? maximumBlock : 1 + (int) (random() % maximumBlock);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, numSamples);
        scriptMidi (midi, numSamples, random);

        // The message side moves things between blocks, as a user and a host would.
        if (block % 7 == 0)
            parameters[(int) (random() % (unsigned) parameters.size())]->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
        // The intervals of these changes are different primes, so they meet in varying mixtures:
        // all of them at block 0, then for example those of 7 and 11 at block 77.
        if (block % 11 == 0)
            processor->setGuiPitchWheelValue ((int) (random() % 16384));
        if (block % 13 == 0)
            processor->setGuiModWheelValue ((int) (random() % 128));
        if (block % 17 == 0)
            processor->getKeyboardState().noteOn (1, 36 + (int) (random() % 48), 0.8f);
        if (block % 19 == 0)
            processor->getKeyboardState().allNotesOff (1);
        if (block % 23 == 0)
            processor->timerCallback();
        if (block % 29 == 0)
        {
            // A route edit republishes the snapshot; the old one retires on this thread.
            auto row = routes.getChild ((int) (random() % std::size (routeTable)));
            // Gives amounts from -1.0 (0 / 100 - 1) to 0.99 (199 / 100 - 1).
            row.setProperty ("amount", (float) (random() % 200) / 100.0f - 1.0f, nullptr);
            processor->publishModulationAssignmentSnapshot();
        }

        // Both counters live for one pass of the loop and start only now, after the edits above,
        // which may allocate.
        marlume::test::ScopedAllocationCounter allocations;
        marlume::test::ScopedLockCounter locks;
        locks.allow (processor->getEngine().getSynthRenderLock());
        processor->processBlock (view, midi);
        ASSERT_EQ (allocations.getCount(), 0u) << "block " << block << ", " << numSamples << " samples";
        ASSERT_EQ (locks.getCount(), 0u) << "block " << block << ", " << numSamples << " samples";
    }
}

TEST_F (ProcessorRealtime, AHostBlockBeyondTheMidiReservationLosesItsLastEventsNotItsRealTime)
{
    processor->prepareToPlay (48000.0, 512);

    // 3 MiB of controller events, far beyond the 2 MiB the processor reserves.
    // An early pitch bend survives; one near the end does not.
    juce::MidiBuffer midi;
    // Status 0xe0 is a pitch bend on channel 1, low seven bits first. The value is 0x10 + 0x20 *
    // 128 = 4112.
    appendStoredEvent (midi, 0, { 0xe0, 0x10, 0x20 });
    // At 9 bytes an event this takes about 350,000 events, all at sample 1 and so in order after
    // the bend. They are controller 7 and leave the mod wheel alone.
    while (midi.data.size() < 3 * 1024 * 1024)
        appendStoredEvent (midi, 1, { 0xb0, 7, 100 });
    appendStoredEvent (midi, 500, { 0xe0, 0x7f, 0x7f });
    // Wheel and key don't come from the host's buffer, and the wheel must get through even though
    // the host's MIDI is cut short.
    processor->setGuiModWheelValue (5);
    processor->getKeyboardState().noteOn (1, 60, 0.8f);

    juce::AudioBuffer<float> buffer (2, 512);
    {
        marlume::test::ScopedAllocationCounter allocations;
        marlume::test::ScopedLockCounter locks;
        locks.allow (processor->getEngine().getSynthRenderLock());
        processor->processBlock (buffer, midi);
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (locks.getCount(), 0u);
    }

    // 4112 is the early bend; had the last event been kept, the wheel would show 16383.
    EXPECT_EQ (processor->getDisplayedPitchWheelValue(), 0x10 | (0x20 << 7));
    EXPECT_EQ (processor->getDisplayedModWheelValue(), 5);
}

TEST_F (ProcessorRealtime, PoweringTheGenerativeArpeggiatorAllocatesNothingOnTheAudioThread)
{
    constexpr int blockSize = 512;
    processor->prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Runs once before the switch, so work done only in the first block can't be mistaken for the
    // cost of powering on.
    processor->processBlock (buffer, midi);

    processor->getParameterState().getParameter ("nuvra_arp_power")->setValueNotifyingHost (1.0f);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // Leaves at least 4096 spare bytes, so that a few events added to the buffer during the block
    // need no growth.
    midi.data.ensureStorageAllocated (midi.data.size() + 4096);

    for (int block = 0; block < 16; ++block)
    {
        marlume::test::ScopedAllocationCounter allocations;
        marlume::test::ScopedLockCounter locks;
        locks.allow (processor->getEngine().getSynthRenderLock());
        processor->processBlock (buffer, midi);
        ASSERT_EQ (allocations.getCount(), 0u) << "block " << block;
        ASSERT_EQ (locks.getCount(), 0u) << "block " << block;
        // Only the first block brings the note. No note-off follows from the test, so the key
        // stays down for the other fifteen.
        midi.clear();
    }
}

// The synthesiser's lock is the audio thread's alone: with it held (as a
// block holds it), the message thread's work still finishes, so it never
// waits for the audio thread there.
TEST_F (ProcessorRealtime, TheMessageThreadNeverWaitsForTheSynthesisersLock)
{
    processor->prepareToPlay (48000.0, 256);
    processor->getEngine().setUiTelemetryEnabled (true);
    // Saved before the lock is taken, to be restored below while it is held.
    const auto saved = [this]
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }();

    const auto* lock = static_cast<const juce::CriticalSection*> (processor->getEngine().getSynthRenderLock());
    ASSERT_NE (lock, nullptr);

    std::promise<void> held, done;
    auto doneSignal = done.get_future().share();
    std::thread audio ([&]
                       {
                           const juce::ScopedLock scoped (*lock);
                           held.set_value();
                           // The wait has a limit, so the lock is released even if done never
                           // comes. 20 seconds is longer than the 10 the work is given, so the
                           // lock outlasts the measurement.
                           doneSignal.wait_for (std::chrono::seconds (20));
                       });
    // Without this wait the work might finish before the lock was even taken, and the test would
    // pass for nothing.
    held.get_future().wait();

    auto work = std::async (std::launch::async, [&]
                            {
                                auto& engine = processor->getEngine();
                                for (int tick = 0; tick < 5; ++tick)
                                {
                                    processor->getParameterState().getParameter ("filter_cutoff")->setValueNotifyingHost (0.1f * (float) tick);
                                    processor->timerCallback();
                                    juce::ignoreUnused (engine.getFilterDisplaySnapshot(), engine.getFilter2DisplaySnapshot(),
                                                        engine.getOscillatorWavePositionSnapshot(), engine.getModulationSourceDisplayValue (4),
                                                        engine.getEnvelopePlaybackSnapshot (0));
                                    std::array<float, marlume::dsp::SynthScopeTelemetry::frameSize> scope {};
                                    marlume::dsp::OutputLevels levels {};
                                    juce::ignoreUnused (engine.readSynthScope (scope), engine.readOutputLevels (levels));
                                }
                                juce::MemoryBlock block;
                                processor->getStateInformation (block);
                                processor->setStateInformation (saved.getData(), (int) saved.getSize());
                                return processor->resetToInitPreset().wasOk();
                            });

    const auto finished = work.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    // Order matters: done must be set before join(), or join() would sit out the rest of the 20
    // seconds. Work that did wait for the lock can then finish too, so get() returns.
    done.set_value();
    audio.join();
    EXPECT_TRUE (finished) << "the message thread waited for the synthesiser's lock";
    EXPECT_TRUE (work.get());
}
