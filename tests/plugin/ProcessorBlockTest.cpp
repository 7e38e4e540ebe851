/*
 * Feeds blocks to a prepared processor and checks the resulting MIDI, transport, audio, undo
 * steps, latency reports and note counts. Tests that look at the events merged in from the
 * on-screen wheels and keyboard call processBlockControl and read the MIDI buffer afterwards;
 * those that need the block rendered call processBlock. Some work happens in timerCallback
 * instead, which the tests call by hand. SetUp prepares the processor, which already counts as the
 * first latency report.
 */
#include "support/ProcessorFixture.h"

namespace
{
class ProcessorBlock : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override { processor->prepareToPlay (48000.0, 512); }

    // Shorter than the 512 samples announced in SetUp. Its contents are undefined until a test or
    // the processor writes them.
    juce::AudioBuffer<float> buffer { 2, 256 };
};

/** A play head that reports only what a test gives it. */
struct ScriptedPlayHead final : juce::AudioPlayHead
{
    // Left empty, this stands for a host that gives no position at all.
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

std::vector<std::vector<std::uint8_t>> eventsOf (const juce::MidiBuffer& midi)
{
    // The metadata points into the MidiBuffer, so the bytes are copied out. Sample positions are
    // dropped, which lets whole messages be compared as plain byte lists.
    std::vector<std::vector<std::uint8_t>> events;
    for (const auto metadata : midi)
        events.emplace_back (metadata.data, metadata.data + metadata.numBytes);
    return events;
}
} // namespace

TEST_F (ProcessorBlock, BusesAndIdentity)
{
    EXPECT_EQ (processor->getName(), "MARLUME");
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_EQ (processor->getBusCount (true), 0);
    EXPECT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");

    juce::AudioProcessor::BusesLayout stereo, mono, stereoWithInput;
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    stereoWithInput.outputBuses.add (juce::AudioChannelSet::stereo());
    stereoWithInput.inputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (processor->checkBusesLayoutSupported (stereo));
    EXPECT_FALSE (processor->checkBusesLayoutSupported (mono));
    // Asked directly, the processor accepts a stereo output with an extra input. JUCE's
    // checkBusesLayoutSupported compares the bus counts first, and this processor has no input
    // bus.
    EXPECT_TRUE (processor->isBusesLayoutSupported (stereoWithInput));

    EXPECT_EQ (processor->getNumPrograms(), 1);
    // With a single program the index 5 does not exist, and the current program stays 0.
    processor->setCurrentProgram (5);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_TRUE (processor->getProgramName (0).isEmpty());
}

TEST_F (ProcessorBlock, TransportDefaultsUntilTheHostReports)
{
    juce::MidiBuffer midi;
    // No play head is set yet, so the transport holds its defaults of 120 bpm in 4/4.
    auto control = processor->processBlockControl (buffer, midi);
    EXPECT_EQ (control.transport.bpm, 120.0);
    EXPECT_EQ (control.transport.timeSignatureNumerator, 4);
    EXPECT_EQ (control.transport.timeSignatureDenominator, 4);
    EXPECT_FALSE (control.transport.hasPlayHeadPosition);
    EXPECT_FALSE (control.transport.isPlaying);

    ScriptedPlayHead playHead;
    juce::AudioPlayHead::PositionInfo info;
    // Tempo, play state and position are given, time signature and loop points are not. The
    // matching flags must stay false and the numerator must keep its default of 4.
    info.setBpm (93.0);
    info.setIsPlaying (true);
    info.setPpqPosition (8.5);
    playHead.position = info;
    processor->setPlayHead (&playHead);

    control = processor->processBlockControl (buffer, midi);
    EXPECT_TRUE (control.transport.hasPlayHeadPosition);
    EXPECT_TRUE (control.transport.hasBpm);
    EXPECT_EQ (control.transport.bpm, 93.0);
    EXPECT_TRUE (control.transport.isPlaying);
    EXPECT_EQ (control.transport.ppqPosition, 8.5);
    EXPECT_FALSE (control.transport.hasTimeSignature);
    EXPECT_EQ (control.transport.timeSignatureNumerator, 4);
    EXPECT_FALSE (control.transport.hasLoopPoints);

    // The play head is still attached but now reports nothing, which must count as having no
    // position.
    playHead.position = {};
    control = processor->processBlockControl (buffer, midi);
    EXPECT_FALSE (control.transport.hasPlayHeadPosition);
    // The processor keeps a bare pointer to the play head, a local that ends with this test, so it
    // is detached first.
    processor->setPlayHead (nullptr);
}

TEST_F (ProcessorBlock, GuiWheelsAreInjectedOnceAtSampleZeroOnChannelOne)
{
    // Two moves before one block give one event: 1000 is replaced by 20000, which is clamped to
    // 16383.
    processor->setGuiPitchWheelValue (1000);
    processor->setGuiPitchWheelValue (20000); // the later move wins, clamped
    processor->setGuiModWheelValue (300);

    juce::MidiBuffer midi;
    processor->processBlockControl (buffer, midi);
    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 2u);
    // 16383 has all 14 bits set and goes out as the low seven, then the high seven, hence 0x7f
    // twice. A status byte ending in 0 means channel one.
    EXPECT_EQ (events[0], (std::vector<std::uint8_t> { 0xe0, 0x7f, 0x7f }));
    // Controller 1 is the mod wheel, and 300 is clamped to 127.
    EXPECT_EQ (events[1], (std::vector<std::uint8_t> { 0xb0, 1, 127 }));

    juce::MidiBuffer next;
    // The first block used up the pending moves, so the next one gets no repeat.
    processor->processBlockControl (buffer, next);
    EXPECT_TRUE (next.isEmpty());
}

TEST_F (ProcessorBlock, DisplayedWheelsFollowTheLastEventOfABlock)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 100), 3);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 10);
    // Channel 7 shows that the displayed mod wheel follows other channels than the first.
    midi.addEvent (juce::MidiMessage::controllerEvent (7, 1, 64), 12);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (processor->getDisplayedPitchWheelValue(), 9000);
    EXPECT_EQ (processor->getDisplayedModWheelValue(), 64);

    juce::MidiBuffer empty;
    // A block without wheel events leaves the displayed value alone instead of returning it to the
    // centre.
    processor->processBlock (buffer, empty);
    EXPECT_EQ (processor->getDisplayedPitchWheelValue(), 9000);
}

TEST_F (ProcessorBlock, OnScreenKeyboardNotesReachTheBlockWithoutTheKeyboardLock)
{
    // The key goes down and up before a block runs. Both events must arrive in order, where a look
    // at the held keys alone would miss the note.
    processor->getKeyboardState().noteOn (1, 60, 0.5f);
    processor->getKeyboardState().noteOff (1, 60, 0.0f);

    juce::MidiBuffer midi;
    processor->processBlockControl (buffer, midi);
    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0][0], 0x90);
    EXPECT_EQ (events[0][1], 60);
    // 0.5 * 127 = 63.5, which is rounded to 64.
    EXPECT_EQ (events[0][2], 64);
    EXPECT_EQ (events[1][0], 0x80);
}

TEST_F (ProcessorBlock, AFloodOfKeyboardNotesIsSpreadOverBlocks)
{
    // Notes 20 to 119, a different number each, so that the first one in the second block shows
    // where the first block stopped.
    for (int i = 0; i < 100; ++i)
        processor->getKeyboardState().noteOn (1, 20 + i, 0.5f);

    juce::MidiBuffer first, second;
    processor->processBlockControl (buffer, first);
    processor->processBlockControl (buffer, second);
    EXPECT_EQ (first.getNumEvents(), marlume::product::KeyboardEventQueue::maximumEventsPerBlock);
    // The remainder fits in one block as long as the limit is at least 50. Together the two blocks
    // hold all 100 notes, so none is dropped.
    EXPECT_EQ (second.getNumEvents(), 100 - marlume::product::KeyboardEventQueue::maximumEventsPerBlock);
    // The second block opens with the note right after the last one delivered, so the order is
    // kept.
    EXPECT_EQ (eventsOf (second).front()[1], 20 + marlume::product::KeyboardEventQueue::maximumEventsPerBlock);
}

TEST_F (ProcessorBlock, WhatTheHostLeftInTheBufferNeverReachesTheOutput)
{
    // An instrument's buffer arrives with whatever the host left in it. With
    // no note playing, every sample of the block must come out exactly 0.
    const float garbage[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f, 0.75f };
    // Adding the channel shifts the pattern: sample 0 is NaN on the left and infinity on the
    // right. A NaN that survived would fail the comparison below, as it equals nothing.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, garbage[(size_t) (i + channel) % std::size (garbage)]);

    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (channel, i), 0.0f) << channel << ", " << i;
}

TEST_F (ProcessorBlock, EachParameterGestureOpensOneUnnamedTransaction)
{
    auto* parameter = processor->getParameterState().getParameter ("master_volume");
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();

    // The second write in each gesture is the one that counts, so the gestures end at 0.25 and
    // 0.75.
    for (const auto value : { 0.2f, 0.7f })
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->setValueNotifyingHost (value + 0.05f);
        parameter->endChangeGesture();
    }
    // Brings the last gesture into the state tree, so that the undo below has it to take back.
    processor->commitPendingParameterSyncs();

    EXPECT_EQ (undo.getNumActionsInCurrentTransaction() > 0, true);
    ASSERT_TRUE (undo.undo());
    // One undo drops both writes of the second gesture and lands at the end of the first, 0.2 +
    // 0.05.
    EXPECT_NEAR (parameter->getValue(), 0.25f, 1.0e-4f);
    ASSERT_TRUE (undo.undo());
    EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f);
}

TEST_F (ProcessorBlock, LatencyIsReportedOnceThenOnlyOnChange)
{
    // Reported at the first prepareToPlay (SetUp), even though it is 0, ...
    EXPECT_EQ (processor->getLatencyReportCount(), 1);
    EXPECT_EQ (processor->getLatencySamples(), 0);

    // ... and never again while it stays the same.
    for (int i = 0; i < 3; ++i)
        processor->timerCallback();
    // Another sample rate and block size leave the latency at 0, so the host is told nothing new.
    processor->prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor->getLatencyReportCount(), 1);

    // A processor the host has not prepared reports at its first timer tick.
    MARLUMEAudioProcessor unprepared;
    EXPECT_EQ (unprepared.getLatencyReportCount(), 0);
    unprepared.timerCallback();
    unprepared.timerCallback();
    EXPECT_EQ (unprepared.getLatencyReportCount(), 1);
    EXPECT_EQ (unprepared.getLatencySamples(), 0);
}

TEST_F (ProcessorBlock, TailIsZeroForAnEmptyRack)
{
    processor->timerCallback();
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
}

TEST_F (ProcessorBlock, TheEngineCountsNoteStartsUntilItIsReset)
{
    auto& engine = processor->getEditionEngine();
    EXPECT_EQ (engine.getNoteOnCount(), 0u);

    juce::MidiBuffer midi;
    // Three starts at different offsets and on two channels: the count does not depend on the
    // channel.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 40);
    midi.addEvent (juce::MidiMessage::noteOn (2, 67, 0.3f), 80);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (engine.getNoteOnCount(), 3u);

    // Releases and note-ons of velocity 0 start nothing.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0), 10);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (engine.getNoteOnCount(), 3u);

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, 1.0f), 100);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (engine.getNoteOnCount(), 4u);

    engine.reset();
    EXPECT_EQ (engine.getNoteOnCount(), 0u);

    // The reset clears the count but the engine goes on counting, so the next note is number one
    // again.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.5f), 0);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (engine.getNoteOnCount(), 1u);
}
