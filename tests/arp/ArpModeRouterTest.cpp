/*
 * Feeds whole MIDI blocks through the arpeggiator router and checks what comes back as the power,
 * engine and MPE switches change. The rig's process call takes the block as input and leaves the
 * output in the same buffer, so each test refills or clears it before the next call. Its flags are
 * power, classic rather than generative engine, and MPE. A switch of power or engine shows up as a
 * 32-event silencing prefix followed by the held pedals and keys pressed again, and the tests step
 * over the prefix to look at the rest.
 */
#include "tests/arp/ArpMidi.h"
#include "tests/arp/ArpRouterRig.h"

#include <gtest/gtest.h>

namespace
{
using namespace marlume::arp;
using namespace marlume::arp::test;

// Channel by channel, sustain off then all notes off, all at sample 0.
void expectSilencePrefix (const std::vector<Event>& events)
{
    // A failed ASSERT leaves just this helper, not the calling test; here it keeps the indexing
    // below within the list.
    ASSERT_GE (events.size(), 32u);
    for (int channel = 1; channel <= 16; ++channel)
    {
        // Two events per channel: channel 1 sits at 0 and 1, channel 16 at 30 and 31.
        const auto& pedalOff = events[(size_t)(2 * channel - 2)];
        const auto& notesOff = events[(size_t)(2 * channel - 1)];
        EXPECT_TRUE (pedalOff.message.isSustainPedalOff() && pedalOff.message.getChannel() == channel) << channel;
        EXPECT_TRUE (notesOff.message.isAllNotesOff() && notesOff.message.getChannel() == channel) << channel;
        EXPECT_EQ (pedalOff.sample, 0);
        EXPECT_EQ (notesOff.sample, 0);
    }
}

std::vector<Event> after (const std::vector<Event>& events, size_t first)
{
    // The clamp turns a list shorter than first into an empty result, which matters because a test
    // goes on after expectSilencePrefix has failed.
    return {events.begin() + (std::ptrdiff_t)std::min (first, events.size()), events.end()};
}

TEST (ArpModeRouter, TurningTheArpeggiatorOffHandsTheHeldChordToTheSynth)
{
    ArpRouterRig rig;
    // 64 goes down before 60, so played order and pitch order differ and the checks below can tell
    // them apart.
    auto midi = block ({noteOn (1, 64), noteOn (1, 60)});
    rig.process (midi, 512, true, true);
    for (int i = 0; i < 10; ++i)
    {
        // Without the clear, the notes the arpeggiator wrote would be fed back as played keys.
        midi.clear();
        rig.process (midi, 512, true, true);
    }

    midi = block ({{juce::MidiMessage::pitchWheel (1, 9000), 0}});
    rig.process (midi, 512, false, true);
    const auto events = eventsOf (midi);
    expectSilencePrefix (events);

    const auto rest = after (events, 32);
    ASSERT_EQ (rest.size(), 3u);
    EXPECT_TRUE (rest[0].message.isNoteOn() && rest[0].message.getNoteNumber() == 64) << "played order";
    EXPECT_TRUE (rest[1].message.isNoteOn() && rest[1].message.getNoteNumber() == 60);
    EXPECT_TRUE (rest[2].message.isPitchWheel()) << "the block's own sample-0 event follows the prefix";
}

TEST (ArpModeRouter, TurningItOnStartsTheChosenEngineWithTheHeldKeys)
{
    for (const auto useClassic : {true, false})
    {
        ArpRouterRig rig;
        auto midi = block ({noteOn (2, 67), noteOn (2, 60)});
        rig.process (midi, 512, false, useClassic);
        // Two events means no silencing prefix: a first block with the power off is no switch.
        EXPECT_EQ (eventsOf (midi).size(), 2u) << "passed unchanged while off";

        midi.clear();
        rig.process (midi, 512, true, useClassic);
        const auto events = eventsOf (midi);
        expectSilencePrefix (events);

        if (useClassic)
        {
            const auto rest = after (events, 32);
            // One note sounds at once, and it is 60 although 67 was pressed first; both keys still
            // count as held lanes.
            ASSERT_EQ (rest.size(), 1u);
            EXPECT_TRUE (rest[0].message.isNoteOn() && rest[0].message.getNoteNumber() == 60 && rest[0].sample == 0);
            EXPECT_EQ (rig.classic->getHeldNotes().getActiveLaneCount(), 2);
        }
        else
        {
            EXPECT_EQ (rig.nuvra->getActiveLaneCount(), 2);
        }
    }
}

TEST (ArpModeRouter, EngineSwitchResetsBothOnlyWhilePowered)
{
    ArpRouterRig rig;
    auto midi = block ({noteOn (1, 60), pedal (1, true)});
    rig.process (midi, 512, true, false);
    ASSERT_EQ (rig.nuvra->getActiveLaneCount(), 1);

    // Generative to classic while on: both start over; the classic engine
    // receives the key and the pedal again.
    midi.clear();
    rig.process (midi, 512, true, true);
    // The engine being left must drop its lanes, or it would still hold the key when chosen again.
    EXPECT_EQ (rig.nuvra->getActiveLaneCount(), 0);
    EXPECT_EQ (rig.classic->getHeldNotes().getActiveLaneCount(), 1);
    EXPECT_TRUE (rig.classic->getHeldNotes().isSustainPedalDown (1));

    // Off, then the choice changes while off: nothing happens until power.
    midi.clear();
    rig.process (midi, 512, false, true);
    midi = block ({{juce::MidiMessage::controllerEvent (1, 1, 64), 5}});
    // The choice flips from classic to generative here with the power off. A lone event at sample
    // 5 shows that no prefix was written.
    rig.process (midi, 512, false, false);
    EXPECT_EQ (eventsOf (midi).size(), 1u);
    EXPECT_EQ (eventsOf (midi)[0].sample, 5);

    midi.clear();
    rig.process (midi, 512, true, false);
    EXPECT_EQ (rig.nuvra->getActiveLaneCount(), 1) << "the generative engine starts from the held key";
}

TEST (ArpModeRouter, ANoteHeldByThePedalStaysHeldByIt)
{
    ArpRouterRig rig;
    // Key 62 is released at sample 100 with the pedal down, so the pedal alone holds it at the
    // switch.
    auto midi = block ({pedal (3, true), noteOn (3, 62), {noteOff (3, 62), 100}, noteOn (1, 50)});
    rig.process (midi, 512, true, true);

    midi.clear();
    rig.process (midi, 512, false, true);
    const auto rest = after (eventsOf (midi), 32);
    ASSERT_EQ (rest.size(), 4u);
    // The order carries the meaning: pedal first, then note-on and note-off, so the synth leaves
    // 62 to the pedal. Key 50, still down, gets no note-off.
    EXPECT_TRUE (rest[0].message.isSustainPedalOn() && rest[0].message.getChannel() == 3);
    EXPECT_TRUE (rest[1].message.isNoteOn() && rest[1].message.getNoteNumber() == 62 && rest[1].message.getChannel() == 3);
    EXPECT_TRUE (rest[2].message.isNoteOff() && rest[2].message.getNoteNumber() == 62);
    EXPECT_TRUE (rest[3].message.isNoteOn() && rest[3].message.getNoteNumber() == 50);
    for (const auto& event : rest)
        EXPECT_EQ (event.sample, 0);
}

TEST (ArpModeRouter, SwitchesNeverDoubleTheHeldLanes)
{
    ArpRouterRig rig;
    auto midi = block ({noteOn (1, 60), noteOn (1, 64)});
    rig.process (midi, 512, false, false);

    for (int i = 0; i < 8; ++i)
    {
        midi.clear();
        // Power alternates on each pass and the engine changes at each power-on: i = 0 is classic,
        // 2 generative, 4 classic, 6 generative.
        rig.process (midi, 512, i % 2 == 0, i % 4 < 2);
        EXPECT_EQ (rig.router->getHeldNotes().getActiveLaneCount(), 2) << i;
    }

    // The buffer still holds the output of i = 7, a switch to off.
    auto noteOnCount = 0;
    for (const auto& event : eventsOf (midi))
        noteOnCount += event.message.isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOnCount, 2) << "the last switch (off) re-presses each key once";
}

TEST (ArpModeRouter, MpeSpreadsTheMasterChannelsPedalAndPanic)
{
    ArpRouterRig rig;
    auto midi = block ({{juce::MidiMessage::pitchWheel (4, 100), 0}});
    rig.process (midi, 512, false, false, true);
    auto events = eventsOf (midi);
    // 16 pedal releases, one per channel, plus the pitch wheel.
    ASSERT_EQ (events.size(), 17u);
    for (int channel = 1; channel <= 16; ++channel)
        EXPECT_TRUE (events[(size_t)channel - 1].message.isSustainPedalOff() && events[(size_t)channel - 1].message.getChannel() == channel);
    EXPECT_TRUE (events[16].message.isPitchWheel()) << "turning MPE on releases every pedal first";

    midi = block ({{pedal (1, true), 10}, {pedal (5, true), 20}, {allNotesOff (1), 30}, {allNotesOff (5), 40}, {noteOn (5, 70), 50}});
    rig.process (midi, 512, false, false, true);
    events = eventsOf (midi);
    // Channel 1's pedal and all-notes-off become 16 events each. Channel 5's own pedal is dropped,
    // while its all-notes-off and note-on pass singly, giving 34.
    ASSERT_EQ (events.size(), 16u + 16u + 1u + 1u);
    for (int channel = 1; channel <= 16; ++channel)
    {
        EXPECT_TRUE (events[(size_t)channel - 1].message.isSustainPedalOn() && events[(size_t)channel - 1].message.getChannel() == channel);
        EXPECT_EQ (events[(size_t)channel - 1].sample, 10);
        EXPECT_TRUE (events[(size_t)channel + 15].message.isAllNotesOff() && events[(size_t)channel + 15].message.getChannel() == channel);
        EXPECT_EQ (events[(size_t)channel + 15].sample, 30);
    }
    EXPECT_TRUE (events[32].message.isAllNotesOff() && events[32].message.getChannel() == 5 && events[32].sample == 40);
    EXPECT_TRUE (events[33].message.isNoteOn());

    // Turning MPE off releases the pedals again and copies the block as it is.
    midi = block ({{pedal (5, true), 20}});
    rig.process (midi, 512, false, false, false);
    events = eventsOf (midi);
    ASSERT_EQ (events.size(), 17u);
    // With MPE off, channel 5's pedal comes through, unlike in the block before.
    EXPECT_TRUE (events[16].message.isSustainPedalOn() && events[16].message.getChannel() == 5);
}

TEST (ArpModeRouter, SystemExclusivePassesEveryPathAtItsOffset)
{
    const std::uint8_t sysex[]{0xf0, 0x7d, 0x10, 0x20, 0x30, 0xf7};

    // The pairs choose the direct, classic and generative paths in turn.
    for (const auto& [arp, useClassic] : {std::pair{false, false}, std::pair{true, true}, std::pair{true, false}})
    {
        ArpRouterRig rig;
        for (int i = 0; i < 3; ++i)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)90), 0);
            midi.addEvent (sysex, (int)sizeof (sysex), 100);
            rig.process (midi, 512, arp, useClassic, true);

            auto found = 0;
            // A copy at another offset or with changed bytes adds nothing and a duplicate adds one
            // more, so exactly 1 rules out loss, shift and doubling.
            for (const auto event : midi)
                if (event.numBytes == (int)sizeof (sysex))
                    found += event.samplePosition == 100 && std::equal (sysex, sysex + sizeof (sysex), event.data) ? 1 : 0;
            // The message runs three digits together: 102 is power on, generative engine, third
            // block.
            EXPECT_EQ (found, 1) << arp << useClassic << i;
        }
    }
}
} // namespace
