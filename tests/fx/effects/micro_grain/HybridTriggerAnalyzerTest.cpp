/*
 * Feeds the trigger analyzer hand-built MIDI blocks and onset confirmations, then checks which
 * triggers reach its queue, in what order and with what weight. A block enters through beginBlock
 * together with its absolute start sample; confirmations follow, because whether a note covers an
 * onset depends on the notes already seen. The analyzer remembers notes across blocks, so a test
 * that spans several blocks relies on their order. The queue tests bypass the analyzer and push
 * events directly, to pin down sorting, value clamping and what happens when the queue is full.
 */
#include "fx/effects/micro_grain/HybridTriggerAnalyzer.h"
#include "fx/effects/micro_grain/FixedTriggerQueue.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
using marlume::fx::FixedTriggerQueue;
using marlume::fx::HybridTriggerAnalyzer;
using marlume::fx::HybridTriggerEvent;
using marlume::fx::HybridTriggerSource;
using marlume::fx::RackBlockContext;
using marlume::fx::SpectralOnsetConfirmation;

// Filled by position in the tables below: status, two data bytes, byte count, then the offset
// within the block. The sequence may be left out and is then 0.
struct Midi
{
    std::uint8_t status, data1, data2, numBytes;
    std::int32_t offset;
    std::uint32_t sequence = 0;
};

// Appends the events in the order given without sorting them or checking their offsets, so a test
// can pass offsets outside the block. The block carries no start position; that goes to beginBlock
// separately.
RackBlockContext blockWith (std::int32_t length, std::initializer_list<Midi> events)
{
    RackBlockContext context;
    context.host.sampleRate = 44100.0;
    context.host.numSamples = length;
    for (const auto& m : events)
    {
        auto& e = context.events[context.eventCount++];
        e.data = {m.status, m.data1, m.data2};
        e.numBytes = m.numBytes;
        e.sampleOffset = m.offset;
        e.sequence = m.sequence;
    }
    return context;
}

// The onset is the sample the trigger is attributed to and the decision is the later sample at
// which it falls due: confirmation (2324, 2400) is expected back as onset 2324, due 2400. The
// default strength 0.64 has the exact root 0.8, which keeps the expected weights easy to work out
// by hand.
SpectralOnsetConfirmation confirmation (std::uint64_t onset, std::uint64_t decision, bool confirmed = true)
{
    SpectralOnsetConfirmation c;
    c.decided = true;
    c.confirmed = confirmed;
    c.onsetSample = onset;
    c.decisionSample = decision;
    c.candidateStrength = 0.64f;
    c.candidateLevel = 0.25f;
    c.confidence = 0.5f;
    return c;
}

// The defaulted comparison lets a test compare whole vectors, so a missing, extra or misplaced
// trigger fails as well as a wrong time.
struct Queued
{
    HybridTriggerSource source;
    std::uint64_t onset;
    std::uint64_t due;
    bool operator== (const Queued&) const = default;
};

// Reads the front before popping it, and so returns the triggers in serving order. The queue is
// empty afterwards.
std::vector<Queued> drain (FixedTriggerQueue& queue)
{
    std::vector<Queued> result;
    while (!queue.isEmpty())
    {
        result.push_back ({queue.front().source, queue.front().onsetSample, queue.front().dueSample});
        queue.popFront();
    }
    return result;
}

TEST (HybridTriggerAnalyzer, ArbitratesNotesAndOnsetsBySource)
{
    constexpr auto midi = HybridTriggerSource::midi;
    constexpr auto audio = HybridTriggerSource::audio;
    // In a block that starts at 800 this note lands on sample 1000, the time the expectations
    // below are measured from.
    const Midi noteAt200{0x92, 60, 100, 3, 200};

    // The source is the raw number handed to setTriggerSource: 0 is hybrid, 1 MIDI only, 2 audio
    // only. In hybrid mode the window reaches both ways from the note at 1000: the onset at 1500
    // is 500 samples after it and the onset at 0 is 1,000 samples before it, both within 1,323,
    // while 2324 is 1,324 away and gets its own trigger.
    struct Case
    {
        const char* name;
        std::uint8_t source;
        std::vector<Midi> events;
        std::vector<SpectralOnsetConfirmation> confirmations;
        std::vector<Queued> expected;
    };
    // Blocks start at 800 and hold 512 samples; 30 ms at 44.1 kHz is 1,323 samples.
    const Case cases[]{
        {"note at 1000 covers the onset at 1500", 0, {noteAt200}, {confirmation (1500, 1700)}, {{midi, 1000, 1000}}},
        {"an onset 1,324 samples after the note is its own trigger", 0, {noteAt200}, {confirmation (2324, 2400)}, {{midi, 1000, 1000}, {audio, 2324, 2400}}},
        {"an onset 1,323 samples before the note is covered", 0, {noteAt200}, {confirmation (0, 1100)}, {{midi, 1000, 1000}}},
        {"audio only ignores notes", 2, {noteAt200}, {confirmation (1500, 1700)}, {{audio, 1500, 1700}}},
        {"MIDI only ignores onsets", 1, {noteAt200}, {confirmation (5000, 5200)}, {{midi, 1000, 1000}}},
        {"a source of 3 or more is hybrid", 9, {noteAt200}, {confirmation (1500, 1700)}, {{midi, 1000, 1000}}},
        {"an expired candidate is no trigger", 0, {}, {confirmation (1500, 2400, false)}, {}},
        {"velocity 0, short messages, note-offs and controllers are no triggers", 0, {{0x90, 60, 0, 3, 10}, {0x90, 60, 0, 2, 20}, {0x80, 60, 90, 3, 30}, {0xB0, 1, 90, 3, 40}, {0x90, 60, 90, 1, 50}}, {}, {}},
        {"offsets outside the block are clamped into it", 0, {{0x90, 60, 90, 3, -40}, {0x90, 61, 90, 3, 9000}}, {}, {{midi, 800, 800}, {midi, 1311, 1311}}},
    };

    // A new analyzer for each case keeps the notes remembered from one case from covering onsets
    // in the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HybridTriggerAnalyzer analyzer;
        analyzer.prepare (44100.0);
        ASSERT_EQ (analyzer.getDuplicateWindowSamples(), 1323u);
        analyzer.setTriggerSource (c.source);

        // The events are copied in by hand because blockWith takes an initializer list and the
        // case holds a vector.
        RackBlockContext context = blockWith (512, {});
        for (const auto& m : c.events)
        {
            auto& e = context.events[context.eventCount++];
            e.data = {m.status, m.data1, m.data2};
            e.numBytes = m.numBytes;
            e.sampleOffset = m.offset;
        }
        // The host's own position is ignored: the processor's block start counts.
        context.host.rackSamplePosition = -1;
        // The start of 800 turns offsets into absolute samples after clamping: -40 becomes 800,
        // and 9000 becomes 800 + 511 = 1311, the last sample of the block.
        analyzer.beginBlock (context, 800);
        for (const auto& confirmation : c.confirmations)
            analyzer.submitAudioConfirmation (confirmation);
        EXPECT_EQ (drain (analyzer.getQueue()), c.expected);
    }
}

// Note events take strength and salience from velocity over 127, with the channel counted from 1
// and the note held to 127: status 0x9F gives channel 16 and data byte 200 gives note 127. Onset
// events have no note, so they carry note -1, channel 0 and sequence 0.
TEST (HybridTriggerAnalyzer, EventsCarryTheNoteOrTheOnsetsWeight)
{
    HybridTriggerAnalyzer analyzer;
    analyzer.prepare (48000.0);
    analyzer.beginBlock (blockWith (256, {{0x9F, 200, 127, 3, 17, 4242}, {0x90, 36, 1, 3, 18, 4243}}), 0);
    ASSERT_EQ (analyzer.getQueue().size(), 2u);
    const auto& loud = analyzer.getQueue()[0];
    EXPECT_EQ (loud.note, 127);
    EXPECT_EQ (loud.channel, 16);
    EXPECT_EQ (loud.sequenceNumber, 4242u);
    EXPECT_FLOAT_EQ (loud.strength, 1.0f);
    EXPECT_FLOAT_EQ (loud.salience, 1.0f);
    EXPECT_FLOAT_EQ (analyzer.getQueue()[1].strength, 1.0f / 127.0f);
    analyzer.getQueue().clear();

    // Hybrid: the onsets are far from the notes.
    struct Weight
    {
        float strength, level, confidence, expectedStrength, expectedSalience;
    };
    // The first row works out as 0.24 + 0.31 + 0.08 = 0.63 strength and 0.352 + 0.225 = 0.577
    // salience. Zeros leave the floors of 0.08 and 0.05, and oversized values end at 1. NaN,
    // negative and infinite inputs count as 0, so an infinite confidence weighs nothing rather
    // than everything.
    const Weight weights[]{
        {0.64f, 0.25f, 0.5f, 0.3f * 0.8f + 0.62f * 0.5f + 0.08f, 0.55f * 0.64f + 0.45f * 0.5f},
        {0.0f, 0.0f, 0.0f, 0.08f, 0.05f},
        {4.0f, 16.0f, 1.0f, 1.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity(), 0.08f, 0.05f},
    };
    // At 48 kHz a 30 ms window is 1,440 samples, so no onset from 100,000 upwards can be covered
    // by the notes at 17 and 18.
    std::uint64_t onset = 100000;
    for (const auto& w : weights)
    {
        auto c = confirmation (onset, onset + 700);
        c.candidateStrength = w.strength;
        c.candidateLevel = w.level;
        c.confidence = w.confidence;
        ASSERT_TRUE (analyzer.submitAudioConfirmation (c));
        // The queue is not emptied between rounds. Each onset falls due 10,000 samples after the
        // one before, so the newest event sorts last.
        const auto& e = analyzer.getQueue()[analyzer.getQueue().size() - 1];
        EXPECT_EQ (e.note, -1);
        EXPECT_EQ (e.channel, 0);
        EXPECT_EQ (e.sequenceNumber, 0u);
        EXPECT_NEAR (e.strength, w.expectedStrength, 1.0e-6f);
        EXPECT_NEAR (e.salience, w.expectedSalience, 1.0e-6f);
        onset += 10000;
    }
}

TEST (HybridTriggerAnalyzer, NotesCoverOnsetsOnlyWhileTheyAreRecent)
{
    HybridTriggerAnalyzer analyzer;
    analyzer.prepare (44100.0);
    // The note sits at sample 10,000. It covers the onset at 11,000, and its age is measured
    // against later block starts: 1,323 samples is still kept, 1,324 is not.
    analyzer.beginBlock (blockWith (512, {{0x90, 60, 90, 3, 0}}), 10000);
    EXPECT_FALSE (analyzer.submitAudioConfirmation (confirmation (11000, 11100)));

    // Still recent at 11,323; forgotten by the block that starts at 11,324.
    analyzer.beginBlock (blockWith (512, {}), 11323);
    EXPECT_EQ (analyzer.getRecentNoteCount(), 1u);
    analyzer.beginBlock (blockWith (512, {}), 11324);
    EXPECT_EQ (analyzer.getRecentNoteCount(), 0u);
    // The onset is only 1,000 samples from the old note, yet it passes because the note has been
    // forgotten.
    EXPECT_TRUE (analyzer.submitAudioConfirmation (confirmation (11000, 11400)));

    // At most 512 notes are remembered, the oldest dropped first: 300 notes
    // two samples apart, then 220 more in the next block.
    for (const auto& [start, notes] : {std::pair{20000u, 300}, std::pair{20600u, 220}})
    {
        RackBlockContext block = blockWith (600, {});
        for (int i = 0; i < notes; ++i)
            block.events[block.eventCount++] = {{0x90, 60, 90}, 0, 0.0, 0, i * 2, 0, 3, 0};
        analyzer.beginBlock (block, start);
        // Only the pending triggers are dropped here. The remembered notes are kept apart from the
        // queue, as the count of 512 below shows.
        analyzer.getQueue().clear();
    }
    EXPECT_EQ (analyzer.getRecentNoteCount(), 512u);
    // The oldest note kept is the ninth, at 20,016; the eighth (20,014) is gone.
    EXPECT_TRUE (analyzer.submitAudioConfirmation (confirmation (20016 - 1324, 21000)));
    EXPECT_FALSE (analyzer.submitAudioConfirmation (confirmation (20016 - 1323, 21000)));
}

// Takes the due sample before the onset, the reverse of confirmation(). The channel follows the
// source, 1 for MIDI and 0 for audio, which matches what the queue itself enforces.
HybridTriggerEvent event (HybridTriggerSource source, std::uint64_t due, std::uint64_t onset, std::uint32_t sequence = 0, std::int32_t note = -1, float salience = 0.5f)
{
    HybridTriggerEvent e;
    e.source = source;
    e.dueSample = due;
    e.onsetSample = onset;
    e.sequenceNumber = sequence;
    e.note = note;
    e.channel = source == HybridTriggerSource::midi ? 1 : 0;
    e.strength = 0.5f;
    e.salience = salience;
    return e;
}

// Checks the sort keys in turn: due sample, onset sample, MIDI before audio, then sequence number,
// then note, and finally arrival. Salience plays no part in the order, which is why it can serve
// as a marker.
TEST (FixedTriggerQueue, ServesByDueThenOnsetWithMidiFirstAndTiesInArrivalOrder)
{
    constexpr auto midi = HybridTriggerSource::midi;
    constexpr auto audio = HybridTriggerSource::audio;
    FixedTriggerQueue queue;
    // salience marks arrival order
    const HybridTriggerEvent arrivals[]{
        event (audio, 500, 300, 0, -1, 0.01f),
        event (midi, 500, 500, 9, 64, 0.02f),
        event (audio, 500, 500, 0, -1, 0.03f),
        event (midi, 500, 500, 3, 70, 0.04f),
        event (midi, 500, 500, 3, 60, 0.05f),
        event (audio, 100, 90, 0, -1, 0.06f),
        event (audio, 500, 300, 0, -1, 0.07f),
        event (midi, 500, 500, 3, 60, 0.08f),
    };
    for (const auto& e : arrivals)
        ASSERT_TRUE (queue.push (e));

    // 0.06 is due first, at 100. Of those due at 500, the two with onset 300 lead in arrival
    // order, even though they are audio. Among the MIDI events sequence 3 precedes 9, with note 60
    // before 70 inside it, so note 64 with sequence 9 comes after note 70. The audio event with
    // onset 500 is last.
    const float expectedOrder[]{0.06f, 0.01f, 0.07f, 0.05f, 0.08f, 0.04f, 0.02f, 0.03f};
    for (const float marker : expectedOrder)
    {
        ASSERT_FALSE (queue.isEmpty());
        EXPECT_FLOAT_EQ (queue.front().salience, marker);
        queue.popFront();
    }
    EXPECT_TRUE (queue.isEmpty());
}

// MIDI values are pulled to the nearest limit, while audio events lose note and channel whatever
// was set. NaN and negative infinity become 0. The due samples 1 and 2 fix which event sits at
// which index.
TEST (FixedTriggerQueue, SanitisesEvents)
{
    FixedTriggerQueue queue;
    auto wild = event (HybridTriggerSource::midi, 1, 1, 0, 300, std::numeric_limits<float>::quiet_NaN());
    wild.channel = 40;
    wild.strength = 7.0f;
    auto stray = event (HybridTriggerSource::audio, 2, 2, 0, 64, -2.0f);
    stray.channel = 5;
    stray.strength = -std::numeric_limits<float>::infinity();
    queue.push (wild);
    queue.push (stray);
    EXPECT_EQ (queue[0].note, 127);
    EXPECT_EQ (queue[0].channel, 16);
    EXPECT_EQ (queue[0].strength, 1.0f);
    EXPECT_EQ (queue[0].salience, 0.0f);
    EXPECT_EQ (queue[1].note, -1);
    EXPECT_EQ (queue[1].channel, 0);
    EXPECT_EQ (queue[1].strength, 0.0f);
    EXPECT_EQ (queue[1].salience, 0.0f);
}

// An arriving note may displace an audio event, but audio never displaces anything once the queue
// is full. The victim is chosen by salience, not by time, and the order must still hold after the
// swap.
TEST (FixedTriggerQueue, WhenFullAudioIsRefusedAndMidiReplacesTheLeastSalientAudio)
{
    FixedTriggerQueue queue;
    for (std::uint64_t i = 0; i < FixedTriggerQueue::capacity; ++i)
    {
        // Two equally low entries at 40 and 41; the first of them goes.
        const float salience = (i == 40 || i == 41) ? 0.1f : 0.2f + 0.001f * (float)i;
        ASSERT_TRUE (queue.push (event (HybridTriggerSource::audio, 1000 + i, 1000 + i, 0, -1, salience)));
    }
    // Refused although it would be served first and has the highest salience of all, so neither
    // urgency nor weight buys audio a place.
    EXPECT_FALSE (queue.push (event (HybridTriggerSource::audio, 0, 0, 0, -1, 1.0f)));
    EXPECT_EQ (queue.size(), FixedTriggerQueue::capacity);

    ASSERT_TRUE (queue.push (event (HybridTriggerSource::midi, 1100, 1100, 1, 60)));
    EXPECT_EQ (queue.size(), FixedTriggerQueue::capacity);
    std::vector<std::uint64_t> dues;
    for (std::size_t i = 0; i < queue.size(); ++i)
        dues.push_back (queue[i].dueSample);
    EXPECT_TRUE (std::is_sorted (dues.begin(), dues.end()));
    // The entry with due 1040 made room. Its equal at 1041 stays, and 1100 now appears twice, once
    // for the original audio event and once for the note.
    EXPECT_EQ (std::count (dues.begin(), dues.end(), 1040u), 0);
    EXPECT_EQ (std::count (dues.begin(), dues.end(), 1041u), 1);
    EXPECT_EQ (std::count (dues.begin(), dues.end(), 1100u), 2);
    // The MIDI event sorts before the audio event of the same times.
    const auto midiAt = (std::size_t) (std::find (dues.begin(), dues.end(), 1100u) - dues.begin());
    EXPECT_EQ (queue[midiAt].source, HybridTriggerSource::midi);

    // A queue of MIDI only refuses more MIDI.
    FixedTriggerQueue notes;
    for (std::uint32_t i = 0; i < FixedTriggerQueue::capacity; ++i)
        ASSERT_TRUE (notes.push (event (HybridTriggerSource::midi, i, i, i, 60)));
    // Due 5 would sort near the front, but with no audio event to displace the push fails and the
    // size is unchanged.
    EXPECT_FALSE (notes.push (event (HybridTriggerSource::midi, 5, 5, 999, 61)));
    EXPECT_EQ (notes.size(), FixedTriggerQueue::capacity);
}
} // namespace
