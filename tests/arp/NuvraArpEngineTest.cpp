/*
 * Checks the arp engine block by block: what it swallows and passes, how it takes over from the
 * synth and hands back, and what it posts for the editor. A rig joins the engine to a transport
 * clock and a simulated host, and returns the buffer after processing as a list of events. The
 * timing figures rest on 48,000 samples a second and 24,000 samples a beat, so the one-beat test
 * pattern sounds for 12,000 samples and then rests for 12,000. Engine, clock and ring keep their
 * state between runs, so the expected positions depend on the blocks that went before.
 */
#include "arp/NuvraArpEngine.h"
#include "arp/transport/ArpTransportClock.h"
#include "tests/arp/ArpMidi.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using marlume::arp::ArpTransportClock;
using marlume::arp::HostTransportInfo;
using marlume::arp::InputLaneSelectionSettings;
using marlume::arp::NuvraArpEngine;
using marlume::arp::NuvraArpVisualEvents;
using marlume::arp::ResampledPlaybackSettings;
using marlume::arp::SourcePatternSnapshot;
using marlume::arp::TransportSnapshot;
using namespace marlume::arp::test;

// One event on beat 0 of a one-beat pattern, half a beat long.
SourcePatternSnapshot onePerBeat()
{
    SourcePatternSnapshot pattern;
    // Four steps of 0.25 beat fill the one-beat length. These values have to agree when the
    // pattern is changed.
    pattern.stepCount = 4;
    pattern.stepBeats = 0.25;
    pattern.lengthBeats = 1.0;
    pattern.eventCount = 1;
    pattern.events[0].lengthBeats = 0.5;
    return pattern;
}

struct EngineRig
{
    std::unique_ptr<NuvraArpEngine> engine = std::make_unique<NuvraArpEngine>();
    ArpTransportClock clock;
    HostTransportInfo host;
    TransportSnapshot last;

    EngineRig()
    {
        clock.prepare (48000.0, false);
        engine->prepare (48000.0, 512);
        ResampledPlaybackSettings playback;
        playback.patternStart = 0;
        playback.rateSync = true;
        engine->setResampledPlaybackSettings (playback);
        engine->setSourcePatternSnapshot (onePerBeat(), false);
        // Enabling only sets the state here. The messages of the takeover come out with the first
        // block that is run, so a test that checks them must look at that block.
        engine->setEnabled (true);
    }

    // The buffer is taken by value because the engine replaces the input with its output in place.
    // A test can therefore pass a temporary or reuse its own buffer.
    std::vector<Event> run (juce::MidiBuffer midi, int numSamples = 512)
    {
        last = clock.update (host, numSamples);
        engine->process (midi, last);
        for (const auto event : midi)
        {
            EXPECT_GE (event.samplePosition, 0);
            // With a block of 0 samples the upper bound becomes 1, so events at sample 0 are still
            // accepted.
            EXPECT_LT (event.samplePosition, std::max (numSamples, 1));
        }
        return eventsOf (midi);
    }
};

bool isController (const Event& e, int channel, int number, int value)
{
    return e.message.isController() && e.message.getChannel() == channel && e.message.getControllerNumber() == number && e.message.getControllerValue() == value;
}

TEST (NuvraArpEngine, SwallowsTheNotesAndPassesEverythingElse)
{
    EngineRig rig;
    const auto out = rig.run (block ({{noteOn (1, 60), 10},
                                      {juce::MidiMessage::pitchWheel (1, 9000), 20},
                                      {juce::MidiMessage::controllerEvent (1, 1, 64), 30},
                                      {pedal (1, true), 40}}));

    // The first enabled block: sustain off on all 16 channels at sample 0, first.
    ASSERT_GE (out.size(), 16u);
    for (int channel = 1; channel <= 16; ++channel)
    {
        EXPECT_TRUE (isController (out[(size_t)channel - 1], channel, 64, 0));
        EXPECT_EQ (out[(size_t)channel - 1].sample, 0);
    }

    // Four events go in and three come out after the 16 pedal messages. The input note is replaced
    // by a generated one at the same sample, and the pedal is missing. The end of the generated
    // note lies 12,000 samples on, far outside this block.
    const std::vector<Event> rest (out.begin() + 16, out.end());
    ASSERT_EQ (rest.size(), 3u);
    EXPECT_TRUE (rest[0].message.isNoteOn()) << "the generated note, not the input's";
    EXPECT_EQ (rest[0].sample, 10);
    EXPECT_EQ (rest[0].message.getNoteNumber(), 60);
    EXPECT_TRUE (rest[1].message.isPitchWheel());
    EXPECT_EQ (rest[1].sample, 20);
    EXPECT_TRUE (isController (rest[2], 1, 1, 64));
    EXPECT_EQ (rest[2].sample, 30);
    EXPECT_EQ (rig.engine->getPlaybackHeadCount(), 1);

    // The pedal was swallowed but holds the lane.
    const auto next = rig.run (block ({{noteOff (1, 60), 5}}));
    for (const auto& e : next)
        EXPECT_FALSE (e.message.isSustainPedalOn() || e.message.isSustainPedalOff());
    EXPECT_EQ (rig.engine->getActiveLaneCount(), 1);
    // The key is up, yet the lane stays active and is marked as sustained, because the engine
    // follows the pedal it swallowed.
    EXPECT_TRUE (rig.engine->getSortedVoiceLanes().lanes[0].sustained);

    // System exclusive always passes.
    const std::uint8_t sysex[] = {0xf0, 0x7d, 0x01, 0x02, 0x03, 0xf7};
    juce::MidiBuffer withSysex;
    withSysex.addEvent (sysex, (int)sizeof (sysex), 7);
    const auto passed = rig.run (withSysex);
    ASSERT_FALSE (passed.empty());
    // This block covers samples 1024 to 1535, while the generated note sounds until 12,010. No
    // note event competes for the first place in the output.
    EXPECT_TRUE (passed[0].message.isSysEx());
}

TEST (NuvraArpEngine, FirstEnabledBlockEndsTheNotesTheSynthHadDirectly)
{
    EngineRig rig;
    // The rig has enabled the engine but run no block yet. Nothing was taken over, so there is
    // nothing to hand back and the next block holds just its two inputs.
    rig.engine->setEnabled (false);
    const auto direct = rig.run (block ({noteOn (1, 60), noteOn (2, 67)}));
    EXPECT_EQ (direct.size(), 2u) << "disabled: the buffer is left as it is";
    EXPECT_EQ (rig.engine->getDirectOutputLaneCount(), 2);

    rig.engine->setEnabled (true);
    const auto out = rig.run ({});
    // Sixteen pedal messages and two note-offs make 18. The size is a lower bound because the
    // generated notes of the two held keys follow.
    ASSERT_GE (out.size(), 18u);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE (isController (out[(size_t)i], i + 1, 64, 0));
    EXPECT_TRUE (out[16].message.isNoteOff());
    EXPECT_EQ (out[16].message.getNoteNumber(), 60);
    EXPECT_EQ (out[17].message.getNoteNumber(), 67);
    EXPECT_EQ (out[17].message.getChannel(), 2);
    EXPECT_EQ (rig.engine->getDirectOutputLaneCount(), 0);
    EXPECT_EQ (rig.engine->getPlaybackHeadCount(), 2) << "every head starts";
}

TEST (NuvraArpEngine, DisablingHandsTheHeldNotesBackWithTheirPedal)
{
    EngineRig rig;
    // The pedal goes down before the notes, so the release of 64 in the next block leaves its lane
    // sustained instead of ending it.
    rig.run (block ({pedal (1, true), noteOn (1, 60), noteOn (1, 64)}));
    rig.run (block ({noteOff (1, 64)}));
    EXPECT_EQ (rig.engine->getSwallowedInputLaneCount(), 2);
    EXPECT_GT (rig.engine->getPendingGeneratedNoteOffCount(), 0);

    rig.engine->setEnabled (false);
    const auto out = rig.run (block ({{juce::MidiMessage::pitchWheel (1, 100), 50}}));

    size_t i = 0;
    for (int channel = 1; channel <= 16; ++channel, ++i)
        EXPECT_TRUE (isController (out[i], channel, 64, 0));

    // The flushed generated notes.
    auto flushed = 0;
    // Two blocks make 1024 samples, so both generated notes are still sounding and must be ended
    // at sample 0. The loop stops at the pedal message that opens the hand-back.
    while (i < out.size() && out[i].message.isNoteOff())
    {
        EXPECT_EQ (out[i].sample, 0);
        ++flushed;
        ++i;
    }
    EXPECT_EQ (flushed, 2);
    EXPECT_EQ (rig.engine->getPendingGeneratedNoteOffCount(), 0);

    // Five events remain: pedal down, note-ons for 60 and 64, the note-off for 64 and the pitch
    // wheel from the input. The note-off comes one sample after its note-on, so the synth starts
    // 64 before the pedal has to hold it.
    ASSERT_EQ (out.size(), i + 5);
    EXPECT_TRUE (isController (out[i], 1, 64, 127));
    EXPECT_TRUE (out[i + 1].message.isNoteOn());
    EXPECT_EQ (out[i + 1].message.getNoteNumber(), 60);
    EXPECT_EQ (out[i + 1].sample, 0);
    EXPECT_TRUE (out[i + 2].message.isNoteOn());
    EXPECT_EQ (out[i + 2].message.getNoteNumber(), 64);
    EXPECT_EQ (out[i + 2].sample, 0);
    EXPECT_TRUE (out[i + 3].message.isNoteOff()) << "the pedal keeps 64 sounding";
    EXPECT_EQ (out[i + 3].message.getNoteNumber(), 64);
    EXPECT_EQ (out[i + 3].sample, 1);
    EXPECT_TRUE (out[i + 4].message.isPitchWheel());

    EXPECT_EQ (rig.engine->getSwallowedInputLaneCount(), 0);
    // Note 64 still counts as a direct lane although its key is up, since the pedal keeps it
    // sounding in the synth.
    EXPECT_EQ (rig.engine->getDirectOutputLaneCount(), 2);

    // Later disabled blocks pass through untouched.
    const auto later = rig.run (block ({noteOn (1, 70)}));
    ASSERT_EQ (later.size(), 1u);
    EXPECT_TRUE (later[0].message.isNoteOn());
}

TEST (NuvraArpEngine, PanicSilencesEveryChannelFirst)
{
    EngineRig rig;
    rig.run (block ({noteOn (1, 60)}));
    // Panic clears the lanes and the pending notes at once, but its MIDI messages wait for the
    // next block.
    rig.engine->panic();
    EXPECT_EQ (rig.engine->getActiveLaneCount(), 0);
    EXPECT_EQ (rig.engine->getPendingGeneratedNoteOffCount(), 0);

    const auto out = rig.run ({});
    // One pedal message for each channel comes first, then a pair of controllers 123 and 120 for
    // each, 16 + 32 = 48. Channel 1 is found at 0, 16 and 17, and channel 16 at 15, 46 and 47.
    ASSERT_GE (out.size(), 48u);
    for (int channel = 1; channel <= 16; ++channel)
    {
        EXPECT_TRUE (isController (out[(size_t)channel - 1], channel, 64, 0));
        EXPECT_TRUE (isController (out[(size_t)16 + 2 * (channel - 1)], channel, 123, 0));
        EXPECT_TRUE (isController (out[(size_t)17 + 2 * (channel - 1)], channel, 120, 0));
    }

    // Disabled, a panic still reaches the synth, before the input.
    rig.engine->setEnabled (false);
    // This empty block takes the messages of the switch to disabled, so the next one shows the
    // panic alone: 48 messages and then the input note.
    rig.run ({});
    rig.engine->panic();
    const auto disabled = rig.run (block ({noteOn (1, 50)}));
    ASSERT_EQ (disabled.size(), 49u);
    EXPECT_TRUE (disabled.back().message.isNoteOn());
}

TEST (NuvraArpEngine, StoresClampedSettingsAndReservesItsOutput)
{
    auto engine = std::make_unique<NuvraArpEngine>();
    InputLaneSelectionSettings lanes;
    lanes.maxLanes = 40;
    engine->setInputLaneSelectionSettings (lanes, 0xFF000007u);
    EXPECT_EQ (engine->getInputLaneSelectionSettings().maxLanes, 16);
    // Only the low 24 bits of the seed are kept, so 0xFF000007 is stored as 7.
    EXPECT_EQ (engine->getInputLaneSeed(), 7u);
    lanes.maxLanes = 0;
    engine->setInputLaneSelectionSettings (lanes, 0);
    EXPECT_EQ (engine->getInputLaneSelectionSettings().maxLanes, 1);

    // A value outside the enumeration is not stored as it is. Latch mode 9 becomes off, and reset
    // mode 9 becomes legatoReset.
    engine->setLatchMode (static_cast<marlume::arp::LatchMode> (9));
    EXPECT_EQ (engine->getLatchMode(), marlume::arp::LatchMode::off);
    engine->setPatternResetMode (static_cast<marlume::arp::PatternResetMode> (9));
    EXPECT_EQ (engine->getPatternResetMode(), marlume::arp::PatternResetMode::legatoReset);

    // The reserve reaches the caller with the first swap: the caller's buffer
    // then holds about the reserve without its storage moving. (JUCE grows
    // MIDI storage with realloc, which the allocation counter does not see.)
    const auto holdsWithoutMoving = [] (int maximumBlockSize, int bigEvents)
    {
        auto prepared = std::make_unique<NuvraArpEngine>();
        prepared->prepare (48000.0, maximumBlockSize);
        prepared->setEnabled (true);
        juce::MidiBuffer midi;
        TransportSnapshot transport;
        transport.numSamples = 64;
        transport.beatsPerSample = 1.0 / 24000.0;
        // The first process call is what gives the caller the engine's reserved storage. Clearing
        // the buffer afterwards empties it but keeps that storage, so its address can be compared
        // below.
        prepared->process (midi, transport);
        midi.clear();

        std::vector<std::uint8_t> sysex (60000, 0x11); // 60,006 bytes in a buffer
        sysex.front() = 0xf0;
        sysex.back() = 0xf7;
        const auto* storage = midi.data.begin();
        // An event takes 6 bytes on top of its data, so 8 events need 8 x 60,006 = 480,048 bytes.
        // The size field has 16 bits, which is why one larger event would not do.
        for (int i = 0; i < bigEvents; ++i)
            midi.addEvent (sysex.data(), (int)sysex.size(), 0);
        return storage != nullptr && midi.data.begin() == storage;
    };

    EXPECT_TRUE (holdsWithoutMoving (4096, 8)) << "524,288 bytes hold 480,048";
    EXPECT_TRUE (holdsWithoutMoving (512, 4)) << "262,144 bytes hold 240,024";
}

TEST (NuvraArpEngine, VisualEventsFollowTheEditorsEpoch)
{
    EngineRig rig;
    auto& ring = rig.engine->getVisualEvents();

    rig.run (block ({noteOn (1, 60)}));
    EXPECT_EQ (ring.getPendingCount(), 0u) << "even epoch: nothing posted";
    EXPECT_EQ (ring.getNewestTimeSeconds(), 0.0);

    ring.setConsumerActive (true);
    EXPECT_EQ (ring.getEpoch(), 1u);
    // This block covers samples 512 to 12,511 and so holds the note's end at 12,000. The note-on
    // fell in the even epoch and was not posted, which makes the note-off the first event in the
    // ring.
    rig.run ({}, 12000); // the note ends at 12,000
    rig.run ({});
    NuvraArpVisualEvents::Event event;
    ASSERT_TRUE (ring.pop (event));
    EXPECT_EQ (event.kind, NuvraArpVisualEvents::noteOffKind);
    EXPECT_EQ (event.note, 60);
    EXPECT_EQ (event.epoch, 1u);
    EXPECT_DOUBLE_EQ (event.timeSeconds, 12000.0 / 48000.0);
    // The newest time is the end of the last block run: 512 + 12,000 + 512 = 13,024 samples.
    EXPECT_DOUBLE_EQ (ring.getNewestTimeSeconds(), (12512.0 + 512.0) / 48000.0);

    // Offline: one clear event, then nothing until a realtime block.
    while (ring.pop (event))
    {
    }
    rig.host.isNonRealtime = true;
    // Sixty blocks are 30,720 samples, more than a beat, so the pattern does start notes in this
    // stretch. The ring must still hold nothing but the clear event.
    for (int i = 0; i < 60; ++i)
        rig.run ({});
    ASSERT_TRUE (ring.pop (event));
    EXPECT_EQ (event.kind, NuvraArpVisualEvents::clearKind);
    EXPECT_FALSE (ring.pop (event));

    rig.host.isNonRealtime = false;
    // A block of 24,000 samples is a whole beat, so a note event is sure to fall inside it.
    rig.run ({}, 24000);
    ASSERT_TRUE (ring.pop (event));
    EXPECT_NE (event.kind, NuvraArpVisualEvents::clearKind);

    // Hidden, reset posts nothing; shown, it posts a clear event.
    ring.setConsumerActive (false);
    rig.engine->reset();
    ring.discardPending();
    EXPECT_EQ (ring.getPendingCount(), 0u);
    // Hiding moved the epoch from 1 to 2 and showing moves it to 3. Odd epochs are the shown
    // periods.
    ring.setConsumerActive (true);
    EXPECT_EQ (ring.getEpoch(), 3u) << "each shown period has its own epoch";
    rig.engine->reset();
    ASSERT_TRUE (ring.pop (event));
    EXPECT_EQ (event.kind, NuvraArpVisualEvents::clearKind);
    EXPECT_EQ (event.epoch, 3u);
}

TEST (NuvraArpEngine, FullVisualRingDropsAndCounts)
{
    EngineRig rig;
    auto& ring = rig.engine->getVisualEvents();
    ring.setConsumerActive (true);

    // Sixteen lanes at the original key, each with a note-on and a note-off
    // per beat: 32 events a beat, and nobody reading.
    InputLaneSelectionSettings all;
    all.maxLanes = 16;
    rig.engine->setInputLaneSelectionSettings (all, 1);
    juce::MidiBuffer chord;
    // The same note on 16 channels gives 16 separate lanes that all play at the original speed, so
    // their events fall together.
    for (int channel = 1; channel <= 16; ++channel)
        chord.addEvent (noteOn (channel, 60), 0);
    rig.run (chord);

    // A block of 4096 samples is shorter than the 12,000 between a note's start and its end, so it
    // adds at most 16 events. The loop therefore stops before the ring is full and nothing is
    // dropped on the way.
    while (ring.getPendingCount() + 32 <= NuvraArpVisualEvents::capacity)
        rig.run ({}, 4096);
    const auto pendingBefore = ring.getPendingCount();
    const auto droppedBefore = ring.getDroppedCount();

    rig.run ({}, 24000 * 4); // 4 beats: 64 note-ons and as many note-offs

    EXPECT_EQ (ring.getPendingCount(), NuvraArpVisualEvents::capacity);
    // Four beats bring 128 events. Those that fit fill the free places and the rest are counted as
    // dropped: with 16 places free, 112 would be dropped.
    EXPECT_EQ (ring.getDroppedCount() - droppedBefore, 128u - (NuvraArpVisualEvents::capacity - pendingBefore));

    // Nothing was overwritten: the oldest entry is still the first note.
    NuvraArpVisualEvents::Event event;
    ASSERT_TRUE (ring.pop (event));
    EXPECT_EQ (event.kind, NuvraArpVisualEvents::noteOnKind);
    EXPECT_EQ (event.timeSeconds, 0.0);
}
} // namespace

namespace
{
// Reset events of the chosen mode start the pattern over at their offset;
// with "Free Run" the heads run on undisturbed.
TEST (NuvraArpEngine, ResetModeDecidesWhetherANewKeyRestartsTheHeldLanes)
{
    for (const auto mode : {marlume::arp::PatternResetMode::resetOnChord, marlume::arp::PatternResetMode::freeRun})
    {
        EngineRig rig;
        rig.engine->setPatternResetMode (mode);
        auto& ring = rig.engine->getVisualEvents();
        ring.setConsumerActive (true);

        rig.run (block ({noteOn (1, 60)})); // a note at 0, sounding until 12,000
        // With the first block this makes 10 x 512 = 5120 samples. The first note lasts until
        // 12,000, so it is still sounding when the new key arrives.
        for (int i = 0; i < 9; ++i)
            rig.run ({});
        // Throws away the first note's start, so that the events read below come only from the
        // block with the new key.
        ring.discardPending();

        // The position has to be read before the run, because the run moves the clock on. Here it
        // is 5120, which puts the new key at 5220.
        const auto blockStart = rig.clock.getNextInternalSamplePosition();
        rig.run (block ({{noteOn (1, 67), 100}}));

        std::vector<NuvraArpVisualEvents::Event> events;
        NuvraArpVisualEvents::Event event;
        while (ring.pop (event))
            events.push_back (event);

        // Rounding to the nearest sample undoes the small error from storing the time in seconds,
        // so positions can be compared exactly.
        const auto at = [&] (const NuvraArpVisualEvents::Event& e)
        { return (std::int64_t)std::llround (e.timeSeconds * 48000.0); };

        if (mode == marlume::arp::PatternResetMode::resetOnChord)
        {
            ASSERT_EQ (events.size(), 3u);
            EXPECT_EQ (events[0].kind, NuvraArpVisualEvents::noteOffKind) << "the sounding note ends at the new chord";
            EXPECT_EQ (at (events[0]), blockStart + 100);
            for (int i = 1; i < 3; ++i)
            {
                EXPECT_EQ (events[(size_t)i].kind, NuvraArpVisualEvents::noteOnKind);
                EXPECT_EQ (at (events[(size_t)i]), blockStart + 100) << "both lanes start the pattern together";
            }
        }
        else
        {
            // The first note runs on to 12,000, past this block's end at 5632, so it posts nothing
            // here. An extra event would mean that its lane had been restarted.
            ASSERT_EQ (events.size(), 1u) << "only the new lane's first note";
            EXPECT_EQ (events[0].note, 67);
            EXPECT_EQ (at (events[0]), blockStart + 100);
        }
    }
}
} // namespace
