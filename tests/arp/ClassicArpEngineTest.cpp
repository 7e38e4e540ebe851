/*
 * Drives the classic arp engine with timed MIDI and compares what it emits with times, pitches and
 * velocities worked out by hand or by replaying its random stream. Most cases edit the harness's
 * settings or transport, then call run with a script and a length in samples. Later runs on one
 * harness continue from the sample where the last one stopped, so scripted and expected times are
 * absolute. The flood and bad-input cases call the engine's process directly, to control the
 * buffer and the snapshot themselves.
 */
#include "arp/ClassicArpEngine.h"
#include "arp/ClassicArpModes.h"
#include "arp/SeededRandom.h"
#include "tests/arp/ArpMidi.h"
#include "tests/arp/ClassicArpHarness.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>

namespace
{
using namespace marlume::arp;
using namespace marlume::arp::test;

constexpr std::int64_t step16 = 6000; // 1/16 at 120 BPM and 48 kHz

// Gives the gaps between successive notes, one fewer than the notes. Starting at index 1 makes an
// empty or single-note list return an empty result.
std::vector<std::int64_t> intervals (const std::vector<PlayedNote>& notes)
{
    std::vector<std::int64_t> result;
    for (size_t i = 1; i < notes.size(); ++i)
        result.push_back (notes[i].time - notes[i - 1].time);
    return result;
}

TEST (ClassicArpEngine, StepsAndGatesFollowRateLengthAndGate)
{
    ClassicArpHarness h;
    const auto out = h.run ({at (1234, noteOn (1, 60))}, 30000);
    const auto ons = noteOns (out);
    const auto offs = noteOffs (out);

    // The first step sounds at the note-on's sample; octave 2 alternates.
    ASSERT_EQ (ons.size(), 5u);
    EXPECT_EQ (times (ons), (std::vector<std::int64_t>{1234, 7234, 13234, 19234, 25234}));
    EXPECT_EQ (pitches (ons), (std::vector<int>{60, 72, 60, 72, 60}));
    EXPECT_EQ (ons[0].velocity, 98) << "half key velocity 100, half step velocity 96";

    // round (0.82 x 0.82 x 6000) = 4034 samples.
    ASSERT_GE (offs.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (offs[i].time, ons[i].time + 4034);

    // The display step counts from zero, so the fifth step, which began at 25,234 and lasts past
    // the end of the run, reads 4.
    EXPECT_EQ (h.engine->getDisplayStep(), 4);
}

TEST (ClassicArpEngine, FreeRateUsesSampleRateOverRate)
{
    ClassicArpHarness h (44100.0);
    h.settings.rateSync = false;
    h.settings.rateHz = 3.0f;
    const auto ons = noteOns (h.run ({at (0, noteOn (1, 60))}, 50000));
    // 44,100 / 3 = 14,700 samples a step. Notes fall at 0, 14,700, 29,400 and 44,100, and the next
    // would come after the run, which leaves three gaps.
    EXPECT_EQ (intervals (ons), (std::vector<std::int64_t>{14700, 14700, 14700}));
}

TEST (ClassicArpEngine, SwingGrooveAndTheirClamp)
{
    {
        ClassicArpHarness h;
        h.settings.swing = 100.0f;
        // The extra sample lets in the note at exactly 24,000, the fourth gap's end. Each long and
        // short pair adds up to 12,000, so swing never shifts the pairs off the grid.
        const auto ons = noteOns (h.run ({at (0, noteOn (1, 60))}, 4 * step16 + 1));
        EXPECT_EQ (intervals (ons), (std::vector<std::int64_t>{8700, 3300, 8700, 3300})) << "1.45 and 0.55 steps";
    }
    {
        ClassicArpHarness h;
        h.settings.stepSettings[1].grooveOffset = 0.2f;
        // An offset of 0.2 steps is 1,200 samples: step 2 moves from 6,000 to 7,200, and the gap
        // after it shrinks to 4,800 to make up for it.
        const auto ons = noteOns (h.run ({at (0, noteOn (1, 60))}, 4 * step16 + 1));
        EXPECT_EQ (times (ons), (std::vector<std::int64_t>{0, 7200, 12000, 18000, 24000})) << "step 2 is 0.2 late, step 3 on the grid";
    }
    {
        ClassicArpHarness h;
        h.settings.swing = 100.0f;
        h.settings.stepSettings[0].grooveOffset = -0.45f;
        h.settings.stepSettings[1].grooveOffset = 0.45f;
        h.settings.stepSettings[2].grooveOffset = -0.45f;
        const auto ons = noteOns (h.run ({at (0, noteOn (1, 60))}, 3 * step16));
        ASSERT_GE (ons.size(), 3u);
        // A gap's factor is the swing factor plus the next step's offset minus the current one's:
        // 1.45 + 0.45 + 0.45 = 2.35, then 0.55 - 0.45 - 0.45 = -0.35. The lower limit keeps time
        // moving forward, since the second gap would otherwise be negative. The limits give 1.92 x
        // 6,000 = 11,520 and 0.08 x 6,000 = 480.
        EXPECT_EQ (ons[1].time - ons[0].time, 11520) << "factor 2.35 clamped to 1.92";
        EXPECT_EQ (ons[2].time - ons[1].time, 480) << "factor -0.35 clamped to 0.08";
    }
}

TEST (ClassicArpEngine, SongPositionLandsOnTheSongsStepGrid)
{
    ClassicArpHarness h;
    h.settings.start = 2;
    h.settings.rate = 4; // 1/4
    h.settings.steps = 16;
    // At zero the key's velocity has no weight, so a note carries its step's own velocity. With 10
    // + i stored in step i, the velocity heard tells which step played.
    h.settings.keyVelocity = 0.0f;
    for (int i = 0; i < 32; ++i)
        h.settings.stepSettings[(size_t)i].velocity = (float)(10 + i);

    h.transport.isPlaying = true;
    h.transport.hasPpqPosition = true;
    h.transport.ppqPosition = 5.1;
    h.transport.transportStarted = true;

    const auto ons = noteOns (h.run ({at (0, noteOn (1, 60))}, 3 * 24000));
    ASSERT_GE (ons.size(), 2u);
    // A quarter step is 24,000 samples, and 0.9 x 24,000 = 21,600. The engine waits for the song's
    // next grid line instead of starting at the key, and takes the step index from the song
    // position too, not from zero.
    EXPECT_EQ (ons[0].time, 21600) << "beat 6, 0.9 beats after the note-on";
    EXPECT_EQ (ons[0].velocity, 16) << "step index 6";
    EXPECT_EQ (ons[1].time, 45600);
    EXPECT_EQ (ons[1].velocity, 17);
}

TEST (ClassicArpEngine, TiesCarryNotesAndOffStepsRest)
{
    const auto render = [] (bool tieFirst, bool secondOn)
    {
        ClassicArpHarness h;
        h.settings.stepSettings[0].tie = tieFirst;
        h.settings.stepSettings[1].enabled = secondOn;
        // One sample past two steps admits the third step's note at 12,000 but not its note-off,
        // so each variant has a single note-off to check: that of the first note.
        return h.run ({at (0, noteOn (1, 60))}, 2 * step16 + 1);
    };

    // Tie into an on step: no new note-on; the note ends at that step's gate.
    auto out = render (true, true);
    EXPECT_EQ (times (noteOns (out)), (std::vector<std::int64_t>{0, 12000}));
    EXPECT_EQ (times (noteOffs (out)), (std::vector<std::int64_t>{step16 + 4034}));

    // Tie into an off step: the note ends there.
    out = render (true, false);
    EXPECT_EQ (times (noteOns (out)), (std::vector<std::int64_t>{0, 12000}));
    EXPECT_EQ (times (noteOffs (out)), (std::vector<std::int64_t>{step16}));

    // An off step rests.
    out = render (false, false);
    EXPECT_EQ (times (noteOns (out)), (std::vector<std::int64_t>{0, 12000}));
    EXPECT_EQ (times (noteOffs (out)), (std::vector<std::int64_t>{4034}));
}

TEST (ClassicArpEngine, OncePlaysItsStepsThenWaitsForTheNextNoteOn)
{
    ClassicArpHarness h;
    h.settings.steps = 4;
    h.settings.play = 1;
    h.settings.stepSettings[3].tie = true; // the last note ends a step after the pattern

    const auto out = h.run ({at (0, noteOn (1, 60)), at (50000, noteOff (1, 60)), at (60000, noteOn (1, 64))}, 90000);
    const auto ons = noteOns (out);
    // The key is still down from 24,000 to 50,000, yet nothing plays: holding a key does not start
    // the pattern again. The new key at 60,000 does, from its own sample.
    EXPECT_EQ (times (ons), (std::vector<std::int64_t>{0, 6000, 12000, 18000, 60000, 66000, 72000, 78000}));
    // The tie on the last step overrides its gate, which would have ended the note at 18,000 +
    // 4,034 = 22,034. The note lasts until the next step boundary, although no step plays there.
    EXPECT_EQ (noteOffs (out)[3].time, 24000);
    EXPECT_EQ (h.engine->getDisplayStep(), -1) << "idle once the last note ended";
}

TEST (ClassicArpEngine, RandomStepsPlayRandomStepsOnTheSequentialGrooveGrid)
{
    ClassicArpHarness h;
    h.settings.play = 2;
    h.settings.steps = 4;
    h.settings.keyVelocity = 0.0f;
    const float grooves[4]{0.0f, 0.2f, -0.3f, 0.1f};
    for (int i = 0; i < 4; ++i)
    {
        h.settings.stepSettings[(size_t)i].velocity = (float)(10 + i);
        h.settings.stepSettings[(size_t)i].grooveOffset = grooves[i];
    }

    const auto ons = noteOns (h.run ({at (0, noteOn (1, 60))}, 64 * step16));
    ASSERT_EQ (ons.size(), 64u);

    // The replay depends on the engine starting from this same state and making exactly four draws
    // a step here. One draw more or less would shift the picks that follow.
    auto state = ClassicArpEngine::initialRandomState;
    auto nonSequential = 0;
    for (int k = 0; k < 64; ++k)
    {
        state = SeededRandom::step (state);
        const auto stepIndex = (int)(state % 4u);
        state = SeededRandom::step (state); // life, drawn for every sounding step
        state = SeededRandom::step (state); // the order value
        state = SeededRandom::step (state); // the timing draw
        EXPECT_EQ (ons[(size_t)k].velocity, 10 + stepIndex) << k;
        nonSequential += stepIndex != k % 4 ? 1 : 0;

        // Each grid position keeps its own groove offset whatever step
        // played before it: no drift.
        const auto grid = (double)k * step16 + grooves[k % 4] * step16;
        EXPECT_NEAR ((double)ons[(size_t)k].time, grid, 1.0) << k;
    }
    // An even draw over four steps would miss the sequential step about 48 times in 64, so 20 is a
    // loose floor that still fails a pattern played in order.
    EXPECT_GT (nonSequential, 20);
}

TEST (ClassicArpEngine, LatchKeepsPlayingReplacesAfterSilenceAndJoinsWhileHeld)
{
    ClassicArpHarness h;
    h.settings.latch = true;
    h.settings.octave = 1;
    h.settings.start = 0; // legato: a joining key does not restart

    const auto out = h.run ({at (0, noteOn (1, 60)), at (0, noteOn (1, 64)), at (3000, noteOff (1, 60)), at (3000, noteOff (1, 64)),
                             at (30000, noteOn (1, 67)), at (42000, noteOn (1, 71))},
                            66000);
    const auto p = pitches (noteOns (out));
    // Steps at 0 to 24,000 give five notes from the released pair, 30,000 and 36,000 give two of
    // key 67 alone, and 42,000 to 60,000 give four with 71 added. A step at 66,000 would fall just
    // outside the run.
    ASSERT_EQ (p.size(), 11u);
    EXPECT_EQ (std::vector<int> (p.begin(), p.begin() + 5), (std::vector<int>{60, 64, 60, 64, 60})) << "released, still playing";
    EXPECT_EQ (std::vector<int> (p.begin() + 5, p.begin() + 7), (std::vector<int>{67, 67})) << "the new chord replaces";
    EXPECT_EQ (std::vector<int> (p.begin() + 7, p.end()), (std::vector<int>{67, 71, 67, 71})) << "the added key joins";

    // Latch off forgets the latched set: only what is held plays.
    h.settings.latch = false;
    const auto after = noteOns (h.run ({}, 20000));
    // Keys 67 and 71 were never released, so they outlive the latch and the order carries on
    // across the change.
    EXPECT_EQ (pitches (after), (std::vector<int>{67, 71, 67, 71}));
}

TEST (ClassicArpEngine, StopAndPanicReturnToIdleAndForget)
{
    ClassicArpHarness h;
    h.settings.latch = true;
    auto out = h.run ({at (0, noteOn (1, 60))}, 10000);
    ASSERT_EQ (noteOns (out).size(), 2u);

    h.transport.transportStopped = true;
    out = h.run ({}, 30000);
    EXPECT_TRUE (noteOns (out).empty());
    ASSERT_EQ (noteOffs (out).size(), 1u);
    // The second note began at 6,000 and its gate would have closed at 10,034, so a note-off at
    // 10,000 shows that the stop itself ended it.
    EXPECT_EQ (noteOffs (out)[0].time, 10000);
    EXPECT_EQ (h.engine->getDisplayStep(), -1);
    EXPECT_EQ (h.engine->getHeldNotes().getActiveLaneCount(), 0) << "the key still down is forgotten";

    // All notes off ends the notes, passes on, and clears the latch.
    out = h.run ({at (40000, noteOn (1, 62)), at (40000 + 3000, noteOff (1, 62)), at (40000 + 8000, allNotesOff (4))}, 20000);
    // The key goes up at 43,000, so the note at 46,000, an octave above 62, is the latch at work.
    EXPECT_EQ (pitches (noteOns (out)), (std::vector<int>{62, 74}));
    ASSERT_FALSE (noteOffs (out).empty());
    // The panic arrives on channel 4 while the key was played on channel 1, and it still ends the
    // note, 2,034 samples before its gate would. The note-off goes out before the panic message,
    // which must be the last event.
    EXPECT_EQ (noteOffs (out).back().time, 48000);
    EXPECT_TRUE (out.back().message.isAllNotesOff());
    EXPECT_FALSE (h.engine->isRunning());
}

TEST (ClassicArpEngine, HostJumpRestartsThePatternInEveryStartMode)
{
    for (const auto start : {0, 1, 2})
    {
        ClassicArpHarness h;
        h.settings.start = start;
        h.settings.octave = 1;
        // Three keys tell a restart from a continuation: after 60 and 64, an unbroken pattern
        // would play 67 at 12,000, not 60 at 10,000.
        auto out = h.run ({at (0, noteOn (1, 60)), at (0, noteOn (1, 64)), at (0, noteOn (1, 67))}, 10000);
        ASSERT_EQ (pitches (noteOns (out)), (std::vector<int>{60, 64})) << start;

        // A jump at 10,000: the sounding note ends and the pattern starts
        // over from its first step at once, on the free-running clock.
        h.transport.positionJumped = true;
        out = h.run ({}, 13000);
        EXPECT_EQ (pitches (noteOns (out)), (std::vector<int>{60, 64, 67})) << start;
        EXPECT_EQ (times (noteOns (out)), (std::vector<std::int64_t>{10000, 16000, 22000})) << start;
        ASSERT_FALSE (out.empty());
        EXPECT_TRUE (out[0].message.isNoteOff() && out[0].time == 10000) << start;
    }
}

TEST (ClassicArpEngine, AFloodAtOneInstantIsTakenInWithoutAllocating)
{
    auto engine = std::make_unique<ClassicArpEngine>();
    engine->prepare (48000.0, 512);
    const classic::Settings settings;
    TransportSnapshot transport;
    transport.sampleRate = 48000.0;
    transport.numSamples = 512;

    // 16,000 short messages at one sample: far more than the scratch holds.
    juce::MidiBuffer midi;
    const auto fill = [&midi]
    {
        midi.clear();
        for (int i = 0; i < 8000; ++i)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8)90), 10);
            midi.addEvent (juce::MidiMessage::noteOff (1 + i % 16, i % 128), 10);
        }
        // The loop plays pitch 61 on channel 14 only, since i % 128 = 61 means i % 16 = 13. None
        // of its note-offs can therefore release this key on channel 2, and pressing it again in
        // the second block takes a second lane.
        midi.addEvent (juce::MidiMessage::noteOn (2, 61, (juce::uint8)90), 10);
    };

    fill();
    engine->process (midi, transport, settings); // the first swap meets this buffer's storage
    fill();
    transport.samplePosition = 512;

    // Counting starts after the second fill, so memory the test takes while building the buffer is
    // left out.
    const marlume::test::ScopedAllocationCounter allocations;
    engine->process (midi, transport, settings);
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (engine->getHeldNotes().getActiveLaneCount(), 2) << "the last key of each block stays held";
    EXPECT_TRUE (engine->isRunning());
}

// Replays the xorshift stream draw by draw: the Random Steps pick, life,
// humanity velocity, the order value, the timing draw.
struct ReplayCase
{
    // Picks the pitch rule: a random pool note, a whole chord, or the pool in turn.
    int order;
    // 0 varies timing only, 1 velocity only, 2 both. Only the velocity part changes the number of
    // draws.
    int humanityMode;
};

class ClassicArpRandomOrder : public ::testing::TestWithParam<ReplayCase>
{
};

TEST_P (ClassicArpRandomOrder, DrawsComeInTheirFixedOrder)
{
    const auto [order, humanityMode] = GetParam();
    ClassicArpHarness h;
    auto& s = h.settings;
    s.play = 2;
    s.steps = 8;
    s.order = order;
    s.octave = 1;
    s.life = 50.0f;
    s.humanity = 40.0f;
    s.humanityMode = humanityMode;
    s.keyVelocity = 30.0f;
    for (int i = 0; i < 8; ++i)
        s.stepSettings[(size_t)i].velocity = (float)(20 + 10 * i);
    s.stepSettings[3].enabled = false;
    s.stepSettings[5].enabled = false;

    const auto ons = noteOns (h.run ({at (0, noteOn (1, 60)), at (0, noteOn (1, 64)), at (0, noteOn (1, 67))}, 40 * step16));

    const int pool[3]{60, 64, 67};
    // Each row lifts the lowest note of the one before by an octave: 60 becomes 72, then 64
    // becomes 76. The chord order moves one row a step and returns to the first after three.
    const int voicings[3][3]{{60, 64, 67}, {64, 67, 72}, {67, 72, 76}};
    std::vector<PlayedNote> expected;
    auto x = ClassicArpEngine::initialRandomState;
    const auto next = [&x]
    { return x = SeededRandom::step (x); };
    const auto unit = [&]
    { return (double)next() / 4294967295.0; };
    const auto keyWeight = 30.0 * 0.01;
    double nextStep = 0.0;

    // The counter advances on off steps as well, so in the up order a rest uses up its pool note:
    // with the second step off, 60 is followed by 67.
    for (std::uint64_t counter = 0;; ++counter)
    {
        // Rounds up to a whole sample. The small allowance keeps a sum such as 6000.00001, off
        // only by floating-point error, from being pushed to 6,001.
        const auto t = (std::int64_t)std::ceil (nextStep - 0.0001);
        if (t >= 40 * step16)
            break;

        // The pick is drawn even when it lands on an off step. Such a step makes just two draws,
        // this one and the timing, because life, humanity velocity and order are drawn only for
        // sounding steps.
        const auto& step = s.stepSettings[next() % 8u];

        if (step.enabled)
        {
            auto jitter = 50.0 * (2.0 * unit() - 1.0) * 0.63;
            if (humanityMode != 0)
                jitter += 40.0 * (2.0 * unit() - 1.0) * 0.32;
            // With a key weight of 0.3, step index 2 at velocity 40 gives 30 + 0.7 x 40 = 58
            // before jitter. Life then moves it by up to 31.5 either way and humanity by up to
            // 12.8.
            const auto blended = keyWeight * 100 + (1.0 - keyWeight) * (double)step.velocity + jitter;
            // The floor of 1 matters: in MIDI a note-on with velocity 0 means note-off.
            const auto velocity = (int)std::clamp<long> (std::lround (blended), 1, 127);

            if (order == classic::chord)
            {
                for (int i = 0; i < 3; ++i)
                    expected.push_back ({t, voicings[counter % 3][i], velocity, 1});
            }
            else
            {
                // Drawn for the up order too, though only the random order uses the value.
                // Skipping it there would shift the later draws; the chord order makes no such
                // draw.
                const auto r = next();
                expected.push_back ({t, pool[order == classic::random ? r % 3u : counter % 3u], velocity, 1});
            }
        }

        // Drawn on every step, even in mode 1, where the result is thrown away to keep the stream
        // aligned.
        const auto draw = unit();
        const auto human = humanityMode == 1 ? 0.0 : 40.0 * (2.0 * draw - 1.0) * 0.0015;
        // Humanity moves a step by at most 0.06, or 360 samples. The sum builds on the fractional
        // nextStep, not on the rounded t, so rounding does not pile up; the t + 1 floor puts the
        // next step at least one sample later.
        nextStep = std::max ((double)t + 1.0, nextStep + step16 * std::clamp (1.0 + human, 0.08, 1.92));
    }

    ASSERT_EQ (ons.size(), expected.size());
    for (size_t i = 0; i < ons.size(); ++i)
    {
        EXPECT_EQ (ons[i].time, expected[i].time) << i;
        EXPECT_EQ (ons[i].note, expected[i].note) << i;
        EXPECT_EQ (ons[i].velocity, expected[i].velocity) << i;
    }
}

// Each order runs with a different humanity mode, so the three cases cover all three modes and all
// three pitch rules.
INSTANTIATE_TEST_SUITE_P (Orders, ClassicArpRandomOrder,
                          ::testing::Values (ReplayCase{classic::random, 2}, ReplayCase{classic::chord, 1}, ReplayCase{classic::up, 0}));

TEST (ClassicArpEngine, BlockSizeChangesNothing)
{
    // The same performance in blocks of 1 to 4,096 samples gives the same
    // notes at the same samples: the event loop depends on instants only.
    std::mt19937 random (7);
    std::vector<TimedMessage> script;
    std::map<int, bool> down;
    for (std::int64_t t = 0; t < 120000; t += 1 + (std::int64_t) (random() % 4000))
    {
        const auto note = 48 + (int)(random() % 24);
        // A note is released only if the script has it down, and down flips afterwards, so each
        // note-off answers an earlier note-on.
        script.push_back (at (t, down[note] ? noteOff (1, note) : noteOn (1, note, 1 + (int)(random() % 127))));
        down[note] = !down[note];
        if (random() % 10 == 0)
            script.push_back (at (t, pedal (1, random() % 2 == 0)));
    }

    const auto render = [&] (int blockSize)
    {
        // A new harness for each block size gives every render the same starting random state;
        // reusing one would continue the stream and change the notes.
        ClassicArpHarness h;
        h.settings.swing = 37.0f;
        h.settings.humanity = 60.0f;
        h.settings.humanityMode = 2;
        h.settings.life = 30.0f;
        h.settings.order = classic::stepwiseUpDown;
        h.settings.rate = 14;
        h.settings.stepSettings[2].tie = true;
        h.settings.stepSettings[5].enabled = false;
        // (i * 7) % 9 - 4 runs from -4 to 4, so the offsets spread over -0.2 to 0.2 steps and put
        // events at uneven distances from block edges.
        for (int i = 0; i < 16; ++i)
            h.settings.stepSettings[(size_t)i].grooveOffset = 0.05f * (float)((i * 7) % 9 - 4);
        std::vector<std::tuple<std::int64_t, int, int, bool>> events;
        for (const auto& e : h.run (script, 130000, blockSize))
            events.emplace_back (e.time, e.message.getNoteNumber(), e.message.getVelocity(), e.message.isNoteOn());
        return events;
    };

    const auto reference = render (4096);
    // Makes sure there is something to compare, since empty renders would match at every block
    // size.
    EXPECT_GT (reference.size(), 100u);
    for (const auto blockSize : {1, 37, 512})
        EXPECT_EQ (render (blockSize), reference) << blockSize;
}

TEST (ClassicArpEngine, BadInputStaysInsideTheBlockAndTheMidiRange)
{
    ClassicArpHarness h;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    auto& s = h.settings;
    s.order = 99;
    s.steps = -3;
    s.start = 7;
    s.play = -1;
    s.octave = 9;
    s.rate = 40;
    s.humanityMode = 5;
    s.rateHz = nan;
    s.length = inf;
    s.swing = -inf;
    s.humanity = 1.0e9f;
    s.life = nan;
    s.keyVelocity = 500.0f;
    s.groove = nan;
    for (auto& step : s.stepSettings)
    {
        step.velocity = nan;
        step.gate = -inf;
        step.grooveOffset = inf;
    }

    const double tempos[]{std::nan (""), 5.0, 5000.0, -120.0, std::numeric_limits<double>::infinity()};
    const std::uint8_t sysex[]{0xf0, 0x7d, 0x01, 0x02, 0x03, 0x04, 0xf7};
    auto sysexSeen = 0;

    for (int block = 0; block < 200; ++block)
    {
        const auto n = 1 + (block * 97) % 700;
        juce::MidiBuffer midi;
        // This event lies before the block and the note-off below lies 300 samples past its end.
        // Whatever the engine emits for them must land from 0 to n - 1, even when n is 1.
        midi.addEvent (juce::MidiMessage::noteOn (1 + block % 16, 120 + block % 8, (juce::uint8)127), -50);
        midi.addEvent (sysex, (int)sizeof (sysex), n / 2);
        midi.addEvent (juce::MidiMessage::noteOff (1 + (block + 3) % 16, 120 + (block + 5) % 8), n + 300);

        TransportSnapshot snapshot;
        snapshot.bpm = tempos[block % 5];
        snapshot.numSamples = n;
        snapshot.samplePosition = h.now;
        h.now += n;
        h.engine->process (midi, snapshot, s);

        for (const auto event : midi)
        {
            ASSERT_GE (event.samplePosition, 0);
            ASSERT_LT (event.samplePosition, n);
            // Seven bytes identify the sysex, because a short MIDI message has at most three. It
            // must pass through once per block and keep its position.
            if (event.numBytes == (int)sizeof (sysex))
            {
                EXPECT_EQ (event.samplePosition, n / 2);
                ++sysexSeen;
                continue;
            }
            // Held keys are 120 to 127: an octave above 127 must be left
            // out, not wrapped round to a low note.
            const auto message = event.getMessage();
            if (message.isNoteOn())
            {
                // The lowest octave copy of key 120 is 132, which would wrap to 4, so a pitch
                // under 120 would betray wrapping.
                EXPECT_GE (message.getNoteNumber(), 120);
                EXPECT_GE (message.getVelocity(), 1);
            }
        }
    }

    EXPECT_EQ (sysexSeen, 200);

    ClassicArpEngine unprepared;
    unprepared.prepare (std::nan (""), 512);
    EXPECT_EQ (unprepared.getSampleRate(), 44100.0);
    unprepared.prepare (-48000.0, 512);
    EXPECT_EQ (unprepared.getSampleRate(), 44100.0);
    EXPECT_GT (h.engine->getNoteSelection().getPoolCount(), 0);
}
} // namespace
