/*
 * Feeds the reset controller hand-made transport snapshots and MIDI blocks and checks which reset
 * event, if any, each block yields. The controller keeps state between calls: the keys held, the
 * event sequence number and where it stands relative to the bar lines. The calls in a test
 * therefore form one time line, and moving or removing one changes what later calls return.
 */
#include "arp/PatternResetController.h"
#include "tests/arp/ArpMidi.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using marlume::arp::PatternResetController;
using marlume::arp::PatternResetMode;
using marlume::arp::PatternResetReason;
using marlume::arp::TransportSnapshot;
using namespace marlume::arp::test;

// 120 BPM at 48 kHz: 24,000 samples per beat.
TransportSnapshot playingBlock (double ppq, int numSamples = 4800)
{
    // A default block of 4,800 samples covers 0.2 beats, and bars are four beats long. The sample
    // position is offset by 1,000,000, so beat 0.5 lies at sample 1,012,000 and a mix-up of block
    // offset and absolute position would show.
    TransportSnapshot t;
    t.sampleRate = 48000.0;
    t.bpm = 120.0;
    t.beatsPerSample = 1.0 / 24000.0;
    t.numSamples = numSamples;
    t.ppqPosition = ppq;
    t.barStartPpq = std::floor (ppq / 4.0) * 4.0;
    t.samplePosition = (std::int64_t) (ppq * 24000.0) + 1000000;
    t.isPlaying = true;
    t.hasPlayHeadPosition = true;
    t.hasPpqPosition = true;
    return t;
}

// Only the first note of the chord counts: offset 30 gives beat 0.5 + 30 / 24,000 = 0.50125. The
// sequence number grows with reported events, not with calls, so the two calls without an event
// leave the next one at 2.
TEST (PatternResetController, ChordModeReportsTheFirstNoteOfTheBlock)
{
    PatternResetController controller;
    const auto transport = playingBlock (0.5);
    const auto event = controller.process (block ({{noteOn (1, 60), 30}, {noteOn (1, 64), 40}, {noteOn (1, 67), 50}}),
                                           transport, PatternResetMode::resetOnChord);
    EXPECT_TRUE (event.valid);
    EXPECT_EQ (event.reason, PatternResetReason::noteOn);
    EXPECT_EQ (event.sampleOffset, 30);
    EXPECT_EQ (event.samplePosition, transport.samplePosition + 30);
    EXPECT_DOUBLE_EQ (event.beatPosition, 0.5 + 30.0 / 24000.0);
    EXPECT_EQ (event.sequence, 1u);

    EXPECT_FALSE (controller.process ({}, transport, PatternResetMode::resetOnChord).valid);
    EXPECT_FALSE (controller.process (block ({noteOn (1, 72)}), transport, PatternResetMode::freeRun).valid);
    EXPECT_EQ (controller.process (block ({noteOn (1, 74)}), transport, PatternResetMode::resetOnChord).sequence, 2u);
}

// Held keys are followed message by message within a block. In the third call 60 and 64 are
// released before 67 arrives, so 67 starts from silence even though the block began with keys
// down.
TEST (PatternResetController, LegatoModeReportsOnlyTheFirstKeyAfterSilence)
{
    PatternResetController controller;
    const auto transport = playingBlock (0.0);
    const auto legato = PatternResetMode::legatoReset;

    auto event = controller.process (block ({{noteOn (1, 60), 7}}), transport, legato);
    EXPECT_EQ (event.reason, PatternResetReason::legatoStart);
    EXPECT_EQ (event.sampleOffset, 7);

    EXPECT_FALSE (controller.process (block ({noteOn (1, 64)}), transport, legato).valid) << "added while held";

    event = controller.process (block ({noteOn (1, 60, 0), {noteOff (1, 64), 1}, {noteOn (1, 67), 9}}), transport, legato);
    EXPECT_TRUE (event.valid) << "velocity 0 released a key, so 67 starts after silence";
    EXPECT_EQ (event.sampleOffset, 9);

    // Offsets beyond the block are clamped into it.
    controller.process (block ({noteOff (1, 67)}), transport, legato);
    // The last valid offset of a 4,800-sample block is 4,799. Key 67 is released first, since
    // otherwise the new key would make no event.
    EXPECT_EQ (controller.process (block ({{noteOn (1, 50), 9000}}), transport, legato).sampleOffset, 4799);
}

// Keys are tracked in free-run mode too, so a later switch to legato knows what is held. Silence
// is judged over all channels: channel 3 is empty after its all-sound-off, but key 62 on channel 4
// still prevents a legato start.
TEST (PatternResetController, AllSoundOffForgetsOneChannel)
{
    PatternResetController controller;
    const auto transport = playingBlock (0.0);
    controller.process (block ({noteOn (3, 60), noteOn (3, 61), noteOn (4, 62)}), transport, PatternResetMode::freeRun);
    EXPECT_EQ (controller.getKeysDownCount(), 3);

    controller.process (block ({allSoundOff (3)}), transport, PatternResetMode::freeRun);
    EXPECT_EQ (controller.getKeysDownCount(), 1);
    EXPECT_FALSE (controller.process (block ({noteOn (3, 60)}), transport, PatternResetMode::legatoReset).valid)
        << "channel 4 still holds a key";

    controller.process (block ({noteOff (9, 1), noteOff (9, 1)}), transport, PatternResetMode::freeRun);
    EXPECT_EQ (controller.getKeysDownCount(), 2) << "unmatched note-offs are harmless";
}

TEST (PatternResetController, BarSyncFollowsBarLinesWrapsAndJumps)
{
    PatternResetController controller;
    const auto bar = PatternResetMode::barSync;

    // Playback starts exactly on a bar line.
    auto event = controller.process ({}, playingBlock (0.0), bar);
    EXPECT_EQ (event.reason, PatternResetReason::barStart);
    EXPECT_EQ (event.sampleOffset, 0);

    EXPECT_FALSE (controller.process ({}, playingBlock (0.2), bar).valid);

    // A block from beat 3.9 holds the bar line at beat 4: 0.1 beats = 2,400 samples in.
    event = controller.process ({}, playingBlock (3.9), bar);
    EXPECT_EQ (event.reason, PatternResetReason::barStart);
    EXPECT_EQ (event.sampleOffset, 2400);
    // The line at beat 4 was already reported from the block before, so it must not be reported
    // twice.
    EXPECT_FALSE (controller.process ({}, playingBlock (4.1), bar).valid) << "the next block has none";

    // A bar line crossed between blocks is reported at the next block's start.
    EXPECT_EQ (controller.process ({}, playingBlock (8.05), bar).sampleOffset, 0);

    // Stopped with a position: nothing.
    auto stopped = playingBlock (11.9);
    stopped.isPlaying = false;
    EXPECT_FALSE (controller.process ({}, stopped, bar).valid);

    // A wrap resets at once, although beat 4.3 is not a bar line.
    auto wrapped = playingBlock (4.3);
    wrapped.loopWrapped = true;
    event = controller.process ({}, wrapped, bar);
    EXPECT_EQ (event.reason, PatternResetReason::loopWrap);
    EXPECT_EQ (event.sampleOffset, 0);
    EXPECT_FALSE (controller.process ({}, playingBlock (4.5), bar).valid) << "primed again off a bar line";

    // Beat 20 is itself a bar line, yet the jump is given as the reason, and the next block does
    // not report the line again.
    auto jumped = playingBlock (20.0);
    jumped.positionJumped = true;
    EXPECT_EQ (controller.process ({}, jumped, bar).reason, PatternResetReason::positionJump);
    EXPECT_EQ (controller.process ({}, playingBlock (20.2), bar).valid, false);

    // In bar-sync mode notes make no event; a bar event wins over them.
    EXPECT_FALSE (controller.process (block ({noteOn (1, 60)}), playingBlock (21.0), bar).valid);
    // Beat 24 is 0.05 beats, or 1,200 samples, into this block, so the bar line supplies the event
    // and the note does not.
    EXPECT_EQ (controller.process (block ({noteOn (1, 62)}), playingBlock (23.95), bar).reason, PatternResetReason::barStart);
}
} // namespace
