/*
 * Plays MIDI through a complete synth engine and checks the audio, the values held by the voices,
 * the modulation source values and the diagnostic counters. Each test builds its own engine, in
 * all but one case inside an EngineRig whose block is edited and then handed over with apply(); an
 * edit has no effect before that call. Source numbers in routes are also the indices into
 * getModulationSourceValues(): 1 is envelope 2, 4 to 7 are LFOs 1 to 4, 18 and 19 the mod wheel
 * and pressure, 24 the note random value. Many tests run two engines that differ in one switch and
 * compare samples exactly, so both must receive the same seeds, notes and block sizes.
 */
#include "synth/MarlumeSynthEngine.h"
#include "modulation/ModulationMatrix.h"
#include "synth/NoiseGenerator.h"
#include "synth/NoiseRuntimeCache.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/synth/EngineTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

namespace
{
using namespace marlume;
using marlume::test::voice::dominantFrequency;

using marlume::test::engine::EngineRig;
} // namespace

TEST (MarlumeSynthEngine, ANoteOnPlaysItsPitch)
{
    // The note on sits at sample 100, not 0, so that the same render shows both the silence before
    // it and the faded first sample.
    EngineRig rig;
    const auto out = rig.play ({{100, juce::MidiMessage::noteOn (1, 69, (juce::uint8)100)}}, 48000);

    EXPECT_EQ (out.getMagnitude (0, 0, 100), 0.0f) << "silent before the note";
    EXPECT_EQ (out.getSample (0, 100), 0.0f) << "the first sample of a note is faded to 0";
    EXPECT_GT (out.getMagnitude (0, 100, 4000), 0.02f);
    // The window starts 4,800 samples in, well past the onset, and its 9,600 samples at 48 kHz are
    // 0.2 s, or 88 periods of 440 Hz: long enough for a tolerance of half a hertz.
    EXPECT_NEAR (dominantFrequency (out.getReadPointer (0, 4800), 9600, 48000.0, 100.0, 1000.0), 440.0, 0.5);
    // The sum equals 440 with the note in any one of these three slots, as long as the other two
    // hold 0. The test thus does not fix which of them the pool hands out first.
    EXPECT_EQ (rig.engine.getVoiceState().frequenciesHz[0] + rig.engine.getVoiceState().frequenciesHz[1] + rig.engine.getVoiceState().frequenciesHz[35],
               440.0);
}

TEST (MarlumeSynthEngine, NotesEndAndChangedGroupsReachTheVoices)
{
    EngineRig rig;
    rig.play ({{0, juce::MidiMessage::noteOn (1, 60, (juce::uint8)100)},
               {1000, juce::MidiMessage::noteOff (1, 60)}},
              12000);
    // The render leaves 11,000 samples, about 229 ms, after the note off. By then the release must
    // have run out and the slot must have been given back, which shows as note -1.
    for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
        EXPECT_EQ (rig.engine.getVoiceState().notes[(std::size_t)i], -1) << i;

    // A changed glide time reaches every voice; the untouched groups are not re-pushed.
    rig.block.glideTimeMs = 50.0f;
    rig.engine.applyControlBlock (rig.block);
    // The pool is idle at this point, so reading voice 7 also shows that a changed group goes to
    // voices that play nothing.
    EXPECT_EQ (rig.engine.getVoice (7).getGlideTimeForDebug(), 50.0f);
}

TEST (MarlumeSynthEngine, LegatoOnlyGlideGlidesWhileAKeyIsHeld)
{
    EngineRig rig;
    rig.block.glideTimeMs = 100.0f;
    rig.block.glideLegatoOnly = true;
    rig.engine.applyControlBlock (rig.block);

    // Looks the voice up by its note because the pool chooses the slot. A note that no voice holds
    // gives -1.0, which is far from any expected frequency and so fails the comparison instead of
    // passing unnoticed.
    const auto glideOf = [&rig] (int note)
    {
        for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
            if (rig.engine.getVoiceState().notes[(std::size_t)i] == note)
                return rig.engine.getVoice (i).getGlideFrequencyForDebug();
        return -1.0;
    };

    // A4 alone, released; then A3 with no key held: no glide.
    rig.play ({{0, juce::MidiMessage::noteOn (1, 69, (juce::uint8)100)}, {100, juce::MidiMessage::noteOff (1, 69)}}, 200);
    // One sample is rendered, so the reading shows the very first glide step. Had A3 glided from
    // the released A4, it would stand at 440 - 220 / 4800, about 439.954 Hz, and not at 220.
    rig.play ({{0, juce::MidiMessage::noteOn (1, 57, (juce::uint8)100)}}, 1);
    EXPECT_NEAR (glideOf (57), 220.0, 1.0e-9);

    // E4 while A3 is held: it glides from A3.
    rig.play ({{0, juce::MidiMessage::noteOn (1, 64, (juce::uint8)100)}}, 1);
    // 100 ms at 48 kHz are 4,800 steps, and the glide is linear in hertz: the first step adds
    // 109.6276 / 4800, giving about 220.0228 Hz. A glide linear in pitch would give about 220.0185
    // Hz, well outside the tolerance.
    EXPECT_NEAR (glideOf (64), 220.0 + (329.6275569128699 - 220.0) / 4800.0, 1.0e-6);
}

TEST (MarlumeSynthEngine, RandomNotesAndModulationAllocateNothingAndLockOnlyTheSynthesiser)
{
    EngineRig rig;
    const std::vector<modulation::Assignment> routes{
        []
        { modulation::Assignment a; a.source = modulation::SourceID (4); a.target = modulation::TargetID (23); a.amount = 0.4f; a.polarity = 1; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (1); a.target = modulation::TargetID (6); a.amount = 30.0f; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (8); a.target = modulation::TargetID (20); a.amount = 0.5f; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (5); a.target = modulation::TargetID (237); a.amount = 90.0f; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (2); a.target = modulation::TargetID (28); a.amount = 0.2f; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (9); a.target = modulation::TargetID (1); a.amount = 12.0f; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (9); a.target = modulation::TargetID (912); a.amount = 0.3f; return a; }(),
        // Engine-level consumers: the shared lanes run, the Mono LFO's rate follows envelope 3.
        []
        { modulation::Assignment a; a.source = modulation::SourceID (1); a.target = modulation::TargetID (100); a.amount = 0.5f; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (2); a.target = modulation::TargetID (55); a.amount = 0.5f; return a; }(),
        []
        { modulation::Assignment a; a.source = modulation::SourceID (24); a.target = modulation::TargetID (107); a.amount = 0.5f; return a; }(),
    };
    // The snapshot is built here, ahead of the counters, because the vector of routes and the
    // setup around it may allocate. What runs after the counters start stands for the audio
    // thread's work.
    auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    snapshot.generation = 7;

    std::mt19937 random (19);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Reserves the MIDI storage up front: the events are added while allocations are being
    // counted, and a buffer that had to grow would be charged to the engine.
    midi.ensureSize (4096);
    auto block = rig.block;
    block.noise.level = 0.3f;
    block.sub.enabled = true;
    block.filterSection.filter2Enabled = true;
    block.lfos[0].mode = 1;
    block.lfos[1].mode = 0;
    block.lfos[2].mode = 1; // per voice and read by no route: it owes its samples
    block.lfos[2].waveform = 5;

    // Both counters watch from here to the end of the test, so anything that needs heap memory has
    // to be set up above this line. That includes later additions to the loop, such as vectors or
    // strings.
    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;
    // The synthesiser takes its own lock while rendering. Allowing that one lock keeps it out of
    // the count, so the expected 0 at the end means that no other lock was taken.
    locks.allow (&rig.engine.getSynthesiserLock());

    rig.engine.setModulationAssignments (&snapshot);
    for (int b = 0; b < 200; ++b)
    {
        midi.clear();
        for (int e = 0; e < 6; ++e)
        {
            const auto at = (int)(random() % 512);
            // The draw spans -6 to 133 and the clamps below fold it onto the MIDI range: -6 to 0
            // become 0, and 127 to 133 become 127. The two edge notes therefore come up seven
            // times as often as the others.
            const auto note = (int)(random() % 140) - 6; // some notes out of range
            const auto channel = 1 + (int)(random() % 16);
            // Velocities are drawn from 1 to 127, leaving out 0, because a MIDI note on with
            // velocity 0 means a note off.
            if (random() % 2 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (channel, std::clamp (note, 0, 127), (juce::uint8) (1 + random() % 127)), at);
            else
                midi.addEvent (juce::MidiMessage::noteOff (channel, std::clamp (note, 0, 127)), at);
        }
        midi.addEvent (juce::MidiMessage::pitchWheel (1 + (int)(random() % 16), (int)(random() % 16384)), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (int)(random() % 128)), 0);
        // Controller 64 is the sustain pedal, where values from 64 up mean down. Random values at
        // random places press and lift it in the middle of sounding notes.
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + (int)(random() % 16), 64, (int)(random() % 128)), (int)(random() % 512));
        midi.addEvent (juce::MidiMessage::channelPressureChange (1 + (int)(random() % 16), (int)(random() % 128)), (int)(random() % 512));
        midi.addEvent (juce::MidiMessage::aftertouchChange (1 + (int)(random() % 16), (int)(random() % 128), (int)(random() % 128)), (int)(random() % 512));
        // The periods 17, 29 and 23 share no factor, so after block 0, where all three fall
        // together, these events drift against each other and against the mode changes below.
        if (b % 17 == 0)
            midi.addEvent (juce::MidiMessage::allNotesOff (1 + (int)(random() % 16)), (int)(random() % 512));
        if (b % 29 == 0)
            midi.addEvent (juce::MidiMessage::allSoundOff (1 + (int)(random() % 16)), (int)(random() % 512));
        // Forty note ons on consecutive samples exceed the 36 voices of the pool, whatever was
        // already playing.
        if (b % 23 == 0)
            for (int n = 0; n < 40; ++n) // fill the pool: the steals of a full pool
                midi.addEvent (juce::MidiMessage::noteOn (1, 20 + n, (juce::uint8)100), n);

        // Blocks 0 to 19 run in mode 0, 20 to 39 in mode 1, 40 to 59 in mode 0 and 60 to 79 in
        // mode 2, and so on. In block 60, b % 40 is 20 and 60 / 40 is 1, which gives 1 % 2 + 1 =
        // 2.
        block.voiceMode = b % 40 < 20 ? 0 : (b / 40) % 2 + 1;
        block.notePriority = (int)(random() % 3);
        // Twenty-five blocks with 32 voices alternate with twenty-five in which the limit jumps
        // between 1 and 4 from block to block, so voices have to be given up while they sound.
        block.voiceCount = b % 50 < 25 ? 32 : 1 + (int)(random() % 4);
        // MPE is on in blocks 30 to 59, 90 to 119 and 150 to 179. These stretches overlap the
        // voice modes differently, so the switch is thrown both within a mode and together with a
        // mode change.
        block.mpeEnabled = b % 60 >= 30;

        block.filter1.cutoffHz = b % 37 == 0 ? std::numeric_limits<float>::quiet_NaN() : 200.0f + (float)(random() % 15000);
        block.vco1.coarseSemitones = (float)(random() % 25) - 12.0f;
        block.glideTimeMs = (float)(random() % 300);
        block.macros[0] = b % 11 == 0 ? std::numeric_limits<float>::quiet_NaN() : (float)(random() % 100) / 100.0f;
        block.macros[1] = b % 13 == 0 ? std::numeric_limits<float>::infinity() : 0.5f;
        // The control block is applied inside the counted region, so clamping, comparing and
        // pushing the changed groups must manage without heap memory or further locks too.
        rig.engine.applyControlBlock (block);

        buffer.clear();
        rig.engine.renderNextBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << b << " " << i;
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}

namespace
{
using namespace marlume::test::engine;
using synth::MarlumeSynthEngine;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST (MarlumeSynthEngine, ControlBlocksAreClampedAndPushedOnlyWhenAGroupChanged)
{
    EngineRig rig;
    auto& engine = rig.engine;
    auto& voice = engine.getVoice (5);

    // An identical block only counts: a value set behind the engine's back survives it.
    const auto before = engine.getControlPlaneDiagnosticsForDebug().controlBlocks;
    // 77 ms goes straight to the voice, past the engine, and serves as a marker: it survives if
    // nothing is pushed and is overwritten if the glide group is. The later tests of this kind
    // work the same way.
    voice.setGlideTimeMilliseconds (77.0f);
    rig.apply();
    EXPECT_EQ (engine.getControlPlaneDiagnosticsForDebug().controlBlocks, before + 1);
    EXPECT_EQ (voice.getGlideTimeForDebug(), 77.0f);

    // The first four fields go into the control block; the last four are what the synthesiser and
    // the voice must hold afterwards.
    struct Case
    {
        int voiceCount, bendUp, bendDown;
        float glide;
        int polyphony, up, down;
        float glideStored;
    };
    // The limits shown are 1 to 32 voices, 0 to 48 semitones for either bend and 0 to 2,000 ms of
    // glide. In the first case 0 voices become 1, a bend of -5 becomes 0, 60 becomes 48 and 2,500
    // ms become 2,000; the third case also puts both bends exactly on their limits, where they
    // stay as they are.
    for (const auto& c : {Case{0, -5, 60, 2500.0f, 1, 0, 48, 2000.0f}, Case{40, 3, 7, -1.0f, 32, 3, 7, 0.0f}, Case{-3, 48, 0, 250.0f, 1, 48, 0, 250.0f}})
    {
        rig.block.voiceCount = c.voiceCount;
        rig.block.pitchBendUpSemitones = c.bendUp;
        rig.block.pitchBendDownSemitones = c.bendDown;
        rig.block.glideTimeMs = c.glide;
        rig.apply();
        EXPECT_EQ (engine.getSynthesiser().getConfiguredPolyphony(), c.polyphony) << c.voiceCount;
        EXPECT_EQ (voice.getPitchBendRangesForDebug(), std::make_pair (c.up, c.down));
        EXPECT_EQ (voice.getGlideTimeForDebug(), c.glideStored);
    }

    // A NaN never equals the stored copy: it is pushed again in every block.
    rig.block.pmAmount = 0.25f;
    // The NaN sits in oscillator 1's group, so that group differs from its stored copy in each
    // block from here on. The PM amount belongs to another group, and its marker of 0.9 must
    // survive such a block.
    rig.block.vco1.drift = notANumber;
    rig.apply();
    voice.setGlideTimeMilliseconds (77.0f);
    voice.setOscillatorPmAmount (0.9f);
    rig.apply();
    EXPECT_EQ (voice.getPmAmountForDebug(), 0.9f) << "an unchanged group stays untouched";
    rig.block.glideTimeMs = notANumber;
    rig.apply();
    // The block is not edited before this last apply(). With an ordinary glide time the marker of
    // 77 would survive, as it did above; that it turns to 0 shows the unchanged NaN being pushed
    // once more.
    voice.setGlideTimeMilliseconds (77.0f);
    rig.apply();
    EXPECT_EQ (voice.getGlideTimeForDebug(), 0.0f) << "the NaN glide reaches the voice (which reads it as 0) again";
}

TEST (MarlumeSynthEngine, FilterTwoChangesWaitForFilterTwoToBeOn)
{
    EngineRig rig;
    auto& voice = rig.engine.getVoice (2);
    rig.block.filter2.cutoffHz = 1234.0f;
    rig.block.filter2.type = 2;
    rig.apply();
    // The block already asks for 1,234 Hz, but with filter 2 off the voice keeps the 20,000 Hz it
    // had.
    EXPECT_EQ (voice.getFilter2ParametersForDebug().cutoffHz, 20000.0f);

    // Between this block and the one before it the switch is the sole difference. The cutoff and
    // type set earlier must go out now, so the engine may not count them as delivered while filter
    // 2 was off.
    rig.block.filterSection.filter2Enabled = true;
    rig.apply();
    EXPECT_EQ (voice.getFilter2ParametersForDebug().cutoffHz, 1234.0f);
    EXPECT_EQ (voice.getFilter2ParametersForDebug().type, 2);
}

TEST (MarlumeSynthEngine, MonoLfosAreRenderedOncePerBlockForEveryVoice)
{
    EngineRig rig (480);
    rig.block.lfos[0].mode = 0;
    rig.block.lfos[0].rate = 2.0f;
    rig.block.lfos[0].waveform = 0;
    rig.apply();

    // 1 s in blocks of 10 ms: the engine-level LFO 1 value crosses its centre twice per cycle.
    int crossings = 0;
    float low = 1.0f, high = 0.0f, previous = 0.5f;
    for (int b = 0; b < 100; ++b)
    {
        rig.play ({}, 480, 480);
        const auto v = rig.engine.getModulationSourceValues()[4];
        low = std::min (low, v);
        high = std::max (high, v);
        // The product is negative when the two readings lie on opposite sides of 0.5. At 2 Hz, 1 s
        // holds two cycles and so four crossings; a reading of exactly 0.5 gives a product of 0
        // and can hide one, hence the tolerance of 1.
        if (b > 0 && (v - 0.5f) * (previous - 0.5f) < 0.0f)
            ++crossings;
        previous = v;
    }
    EXPECT_NEAR (crossings, 4, 1);
    EXPECT_LT (low, 0.05f);
    EXPECT_GT (high, 0.95f);
    // One render for each of the 100 blocks: the count must not grow with the 36 voices, which
    // would make it 3,600.
    EXPECT_EQ (rig.engine.getControlPlaneDiagnosticsForDebug().sharedLfoRenders, 100u);
}

TEST (MarlumeSynthEngine, EngineLevelEnvelopesRunInTheSharedLanes)
{
    EngineRig rig;
    rig.block.envelopes[1] = {.attack = 0.001f, .decay = 0.05f, .sustain = 0.6f, .release = 0.05f, .velocity = 0.0f, .depth = 1.0f};
    rig.apply();
    // Envelope 2 feeds the master volume; envelope 3 only envelope 2's attack; envelope 4 a voice target only.
    const auto routes = snapshotOf ({route (1, 100, 0.5f), route (2, 33, 0.01f), route (3, 23, 0.3f)}, 3);
    rig.engine.setModulationAssignments (&routes);
    const auto& lanes = rig.engine.getSharedEnvelopeLanes();
    ASSERT_TRUE (lanes.isActive());
    EXPECT_TRUE (lanes.isNeeded (1));
    EXPECT_TRUE (lanes.isNeeded (2)) << "needed through envelope 2's attack";
    EXPECT_FALSE (lanes.isNeeded (3));
    EXPECT_FALSE (lanes.isNeeded (0));

    // 4,800 samples are 100 ms, enough for the short attack and the 50 ms decay, so the envelope
    // has settled on its sustain of 0.6 when it is read. The pedal goes down before the note,
    // which makes the note off below leave the lane sustaining.
    rig.send ({pedal (true), on (60)}, 4800);
    EXPECT_NEAR (rig.engine.getModulationSourceValues()[1], 0.6f, 0.01f) << "envelope 2 at its sustain";
    rig.send ({off (60)}, 4800);
    EXPECT_NEAR (rig.engine.getModulationSourceValues()[1], 0.6f, 0.01f) << "the pedal keeps the lane sustaining";
    // With the key already up, lifting the pedal starts the release. Its 50 ms fit into the 100 ms
    // rendered here, so the value reaches exactly 0.
    rig.send ({pedal (false)}, 4800);
    EXPECT_EQ (rig.engine.getModulationSourceValues()[1], 0.0f) << "pedal up releases it";
    EXPECT_EQ (lanes.countActiveLanes(), 1) << "envelope 3, needed too, is still releasing";
    rig.send ({}, 9600);
    EXPECT_EQ (lanes.countActiveLanes(), 0);

    // All-notes-off releases; a mode change silences at once.
    rig.send ({on (62)}, 4800);
    rig.send ({juce::MidiMessage::allNotesOff (1)}, 4800);
    EXPECT_EQ (rig.engine.getModulationSourceValues()[1], 0.0f);
    rig.send ({on (64)}, 480);
    EXPECT_GT (rig.engine.getModulationSourceValues()[1], 0.0f);
    // The lanes are counted straight after apply(), with no audio rendered in between, and the key
    // for note 64 is still down. The mode change itself has to clear the lanes; starting their 50
    // ms release would leave one active.
    rig.block.voiceMode = 1;
    rig.apply();
    EXPECT_EQ (lanes.countActiveLanes(), 0);
    rig.send ({}, 32);
    EXPECT_EQ (rig.engine.getModulationSourceValues()[1], 0.0f);
}

TEST (MarlumeSynthEngine, ThirtySeventhNoteStealsTheOldestLaneAndARestrikeReusesItsOwn)
{
    EngineRig rig;
    rig.block.envelopes[1].sustain = 1.0f;
    rig.apply();
    const auto routes = snapshotOf ({route (1, 107, 0.5f)}, 4);
    rig.engine.setModulationAssignments (&routes);
    const auto& lanes = rig.engine.getSharedEnvelopeLanes();

    // Notes 40 to 75 are struck one sample apart and none is released, so lane i holds note 40 + i
    // with start order i + 1.
    for (int n = 0; n < 36; ++n)
        rig.send ({on (40 + n)}, 1);
    ASSERT_EQ (lanes.countActiveLanes(), 36);
    rig.send ({on (40)}, 1); // re-struck: its own lane
    EXPECT_EQ (lanes.getLane (0).note, 40);
    // The re-struck note takes the next start order, 37, and thereby becomes the newest. Lane 1,
    // with note 41 and order 2, is now the oldest, and that is why note 100 lands there.
    EXPECT_EQ (lanes.getLane (0).startOrder, 37u);
    rig.send ({on (100)}, 1); // 37th distinct note: the oldest lane is now lane 1
    EXPECT_EQ (lanes.getLane (1).note, 100);
    EXPECT_EQ (lanes.countActiveLanes(), 36);

    // With MPE, the pedal on channel 5 is ignored.
    rig.block.mpeEnabled = true;
    rig.apply();
    rig.send ({pedal (true, 5), on (20, 100, 5)}, 480);
    rig.send ({off (20, 5)}, 480);
    // Counts the lanes that hold note 20. Without it, a note that never reached a lane would skip
    // the checks in the loop and the test would still pass.
    int released = 0;
    for (int i = 0; i < 36; ++i)
        if (lanes.getLane (i).note == 20)
        {
            ++released;
            EXPECT_FALSE (lanes.getLane (i).keyHeld);
            EXPECT_EQ (lanes.getLane (i).envelopes.getEnvelope (1).getStage(), modulation::EnvelopeStage::Release);
        }
    EXPECT_EQ (released, 1);
}

TEST (MarlumeSynthEngine, ModWheelAndAftertouchFollowTheMpeRule)
{
    EngineRig rig;
    // Without MPE the wheel and the pressure count on whatever channel they arrive, here 4 and 2.
    // Both are scaled by 127, so 64 reads as about 0.504.
    rig.send ({juce::MidiMessage::controllerEvent (4, 1, 127), juce::MidiMessage::channelPressureChange (2, 64)});
    EXPECT_FLOAT_EQ (rig.engine.getModulationSourceValues()[18], 1.0f);
    EXPECT_FLOAT_EQ (rig.engine.getModulationSourceValues()[19], 64.0f / 127.0f);
    rig.send ({});
    EXPECT_FLOAT_EQ (rig.engine.getModulationSourceValues()[18], 1.0f) << "a block without MIDI keeps them";

    rig.block.mpeEnabled = true;
    rig.apply();
    // Both messages come on channel 1, yet with MPE on only the wheel moves the engine-level
    // value, from 1 to 0. The pressure of 127 leaves the earlier 64 / 127 in place.
    rig.send ({juce::MidiMessage::controllerEvent (1, 1, 0), juce::MidiMessage::channelPressureChange (1, 127)});
    EXPECT_FLOAT_EQ (rig.engine.getModulationSourceValues()[18], 0.0f);
    EXPECT_FLOAT_EQ (rig.engine.getModulationSourceValues()[19], 64.0f / 127.0f) << "MPE pressure is per note, not engine-level";
    EXPECT_EQ (rig.engine.getModulationSourceDisplayValue (30), 0.0f);
    // Index -1 would lie before the array, so the getter has to check its argument and answer 0.
    EXPECT_EQ (rig.engine.getModulationSourceDisplayValue (-1), 0.0f);
}

TEST (MarlumeSynthEngine, PitchTrackingFollowsTheSoundingNotes)
{
    EngineRig rig;
    rig.engine.setGlobalPitchTrackingRequired (true);
    rig.send ({on (69, 127)}, 4800);
    auto s = rig.engine.getGlobalPitchTrackingState();
    EXPECT_TRUE (s.valid);
    EXPECT_EQ (s.voiceCount, 1);
    EXPECT_NEAR (s.note, 69.0f, 0.01f);
    EXPECT_EQ (s.latestNote, 69.0f);

    // 480 samples are 10 ms, too short for the smoothed pitch to settle: it has left 69 on its way
    // to the weighted mean of both notes. latestNote is not smoothed and shows 57 at once.
    rig.send ({on (57, 127)}, 480);
    s = rig.engine.getGlobalPitchTrackingState();
    EXPECT_EQ (s.latestNote, 57.0f);
    EXPECT_GT (s.note, 57.0f);
    EXPECT_LT (s.note, 69.0f);

    rig.send ({off (69), off (57)}, 48000);
    s = rig.engine.getGlobalPitchTrackingState();
    EXPECT_FALSE (s.valid);
    EXPECT_EQ (s.weight, 0.0f);
    EXPECT_GT (s.note, 57.0f) << "silence keeps the last smoothed pitch";

    // Not required: the published state keeps its values.
    rig.engine.setGlobalPitchTrackingRequired (false);
    // Note 40 sounds for 100 ms, which would make the state valid if tracking still ran. That it
    // stays invalid shows the published state is no longer updated.
    rig.send ({on (40, 127)}, 4800);
    EXPECT_FALSE (rig.engine.getGlobalPitchTrackingState().valid);
}

TEST (MarlumeSynthEngine, WithoutBatchingPitchTrackingAsksTheVoicesAndBuildsNoBatch)
{
    // The same notes with the batch switch on and off track the same pitch;
    // only the batching engine scans the voices through the batch builder.
    std::vector<float> tracked[2];
    for (const bool batch : {true, false})
    {
        SCOPED_TRACE (batch ? "batching" : "no batching");
        EngineRig rig;
        // Both engines get the same seed so that the tracked pitches can be compared for exact
        // equality at the end, with nothing but the batch switch differing.
        rig.engine.reseedVoiceRandomsForTesting (41);
        rig.engine.setVoiceSimdBatchEnabledForDebug (batch);
        rig.engine.setGlobalPitchTrackingRequired (true);
        auto& pitches = tracked[batch ? 0 : 1];

        rig.send ({on (69, 127), on (57, 100)}, 4800);
        auto s = rig.engine.getGlobalPitchTrackingState();
        EXPECT_TRUE (s.valid);
        EXPECT_EQ (s.voiceCount, 2);
        EXPECT_EQ (s.latestNote, 57.0f);
        EXPECT_GT (s.note, 57.0f);
        EXPECT_LT (s.note, 69.0f);
        pitches.push_back (s.note);

        // Released and faded out: no voice holds a note with its amplifier running.
        rig.send ({off (69), off (57)}, 48000);
        s = rig.engine.getGlobalPitchTrackingState();
        EXPECT_FALSE (s.valid);
        EXPECT_EQ (s.voiceCount, 0);
        pitches.push_back (s.note);

        const auto counters = rig.engine.getVoiceSimdBatchDiagnosticsForDebug().counters;
        using Stats = synth::VoiceSimdBatchRuntimeStats;
        // Setting the switch clears these counters, and it was set before the first note, so they
        // cover just this run. Without batching they have to stay at exactly 0, even though pitch
        // tracking was required throughout.
        if (batch)
            EXPECT_GT (counters[Stats::trackingBuilds], 0u);
        else
            for (const auto counter : {Stats::trackingBuilds, Stats::vectorChecks, Stats::scalarChecks, Stats::emptyWords})
                EXPECT_EQ (counters[counter], 0u) << counter;
    }
    EXPECT_EQ (tracked[0], tracked[1]);
}

TEST (MarlumeSynthEngine, BeforeItsFirstControlBlockTheEngineHoldsEightVoicesWithoutUnisonDetune)
{
    // A bare engine, because the test needs the state before any applyControlBlock. The voices
    // still need their wavetable bank, which is handed to them one by one below.
    MarlumeSynthEngine engine;
    engine.prepare (48000.0, 512, 2);
    for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
        engine.getVoice (i).setWavetableBank (&marlume::test::voice::factoryBank());

    const auto expectStart = [&engine] (int voices, float detune)
    {
        EXPECT_EQ (engine.getVoiceLifecycleSnapshot().playableVoices, voices);
        for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
        {
            EXPECT_EQ (engine.getVoice (i).getVco1ParametersForDebug().unisonDetuneCents, detune) << i;
            EXPECT_EQ (engine.getVoice (i).getVco2ParametersForDebug().unisonDetuneCents, detune) << i;
        }
    };
    expectStart (8, 0.0f);

    // Nine notes before any control block: the ninth steals a voice, whose
    // fade then ends, and eight sound on.
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    for (int n = 0; n < 9; ++n)
        midi.addEvent (on (60 + n), n);
    // Twenty blocks of 480 samples are 200 ms, time for the stolen voice to fade out. No key is
    // released, so the eight playable voices must still sound at the end.
    for (int b = 0; b < 20; ++b)
    {
        buffer.clear();
        engine.renderNextBlock (buffer, midi);
        // The buffer is rendered again in the next round; left filled, it would strike the nine
        // notes anew in each block.
        midi.clear();
    }
    int sounding = 0;
    for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
        sounding += engine.getVoice (i).isVoiceActive() ? 1 : 0;
    EXPECT_EQ (sounding, 8);

    // The first control block brings its own settings.
    engine.applyControlBlock (synth::SynthControlBlock{});
    expectStart (16, 12.0f);
}

TEST (MarlumeSynthEngine, AResetGlideContextLetsTheNextNoteStartWithoutGlide)
{
    EngineRig rig;
    rig.block.glideTimeMs = 100.0f;
    rig.apply();

    // Strikes the note, renders a single sample and returns the glide frequency after that first
    // step, or -1.0 if no voice took the note.
    const auto startOf = [&rig] (int note)
    {
        rig.play ({{0, on (note)}}, 1);
        const auto v = rig.voicePlaying (note);
        return v >= 0 ? rig.engine.getVoice (v).getGlideFrequencyForDebug() : -1.0;
    };

    // A3 played and released; A4 glides up from it.
    rig.play ({{0, on (57)}, {100, off (57)}}, 200);
    // Glide is not limited to legato here, so it starts from A3 although that key is up: the first
    // of 4,800 steps gives 220 + 220 / 4800, about 220.0458 Hz.
    EXPECT_NEAR (startOf (69), 220.0 + (440.0 - 220.0) / 4800.0, 1.0e-6);
    rig.play ({{0, off (69)}}, 100);

    // Without a last note, E4 starts at its own pitch.
    rig.engine.resetGlideContext();
    EXPECT_NEAR (startOf (64), 329.6275569128699, 1.0e-9);
}

TEST (MarlumeSynthEngine, TheNewestKeyDownVoiceBecomesTheDisplayVoice)
{
    EngineRig rig;
    // A decay of 1 ms brings envelope 1 to its sustain soon after a note starts, so the stage and
    // progress read further down do not depend on how far a longer decay has come.
    rig.block.envelopes[0].decay = 0.001f;
    rig.apply();
    rig.send ({on (60)});
    const auto c = rig.voicePlaying (60);
    // The order number is kept while C is the newest note. It identifies this strike of the key,
    // so it can be recognised later when the display returns to it.
    const auto cOrder = rig.engine.getVoiceState().noteOrders[(std::size_t)c];
    rig.send ({on (64)});
    const auto e = rig.voicePlaying (64);
    EXPECT_EQ (rig.engine.getDisplayVoiceOrder(), rig.engine.getVoiceState().noteOrders[(std::size_t)e]);
    rig.send ({off (64)}, 2400);
    rig.send ({}, 32);
    EXPECT_EQ (rig.engine.getDisplayVoiceOrder(), cOrder) << "the held C takes over when E has ended";
    EXPECT_TRUE (rig.engine.getFilterDisplaySnapshot().voiceActive);
    EXPECT_EQ (rig.engine.getEnvelopePlaybackSnapshot (0).stage, (int)modulation::EnvelopeStage::Sustain);
    EXPECT_EQ (rig.engine.getEnvelopePlaybackSnapshot (0).progress, 1.0f);
    EXPECT_EQ (rig.engine.getEnvelopePlaybackSnapshot (4).stage, 0);

    rig.send ({off (60)}, 2400);
    rig.send ({}, 32);
    // With no voice left, the display falls back on the control block's own cutoff and wave
    // position, and the display order is 0, a value that sounding notes do not use.
    const auto idle = rig.engine.getFilterDisplaySnapshot();
    EXPECT_FALSE (idle.voiceActive);
    EXPECT_EQ (idle.cutoffHz, rig.block.filter1.cutoffHz);
    EXPECT_EQ (rig.engine.getDisplayVoiceOrder(), 0u);
    EXPECT_EQ (rig.engine.getOscillatorWavePositionSnapshot()[0], rig.block.vco1.wavePosition);
}

TEST (MarlumeSynthEngine, AHostBlockLongerThanThePreparedMaximumIsRenderedInSlices)
{
    // The engine is prepared for 64 samples but asked for 1,000, which makes 15 full slices and
    // one of 40. The note at sample 150 belongs 22 samples into the third slice, so event
    // positions have to be shifted by the start of their slice.
    EngineRig rig (64);
    juce::AudioBuffer<float> out (2, 1000);
    out.clear();
    juce::MidiBuffer midi;
    midi.addEvent (on (69, 127), 150);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 5000); // beyond the end: handled at the last sample

    test::ScopedAllocationCounter allocations;
    rig.engine.renderNextBlock (out, midi);
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (out.getMagnitude (0, 0, 150), 0.0f);
    EXPECT_GT (out.getMagnitude (0, 200, 800), 0.05f);
    // 640 samples hold barely six periods of 440 Hz, so the frequency can be measured only roughly
    // and the tolerance is wide.
    EXPECT_NEAR (dominantFrequency (out.getReadPointer (0, 300), 640, 48000.0, 100.0, 1000.0), 440.0, 40.0);
    EXPECT_FLOAT_EQ (rig.engine.getModulationSourceValues()[18], 90.0f / 127.0f);
}

TEST (MarlumeSynthEngine, ResetStopsEveryVoiceAndRestartsTheNoteSources)
{
    EngineRig rig;
    // A release of 2 s is far longer than anything rendered here. If reset() just released the
    // voices, they would still be active and audible afterwards.
    rig.block.envelopes[0].release = 2.0f;
    rig.apply();
    const auto routes = snapshotOf ({route (24, 23, 0.2f)}, 9);
    rig.engine.setModulationAssignments (&routes);

    rig.send ({on (60)}, 64);
    // The first random value drawn after preparing the engine. The same note after reset() must
    // draw exactly this value again, which holds only if the sequence goes back to its start and
    // does not carry on.
    const auto firstRandom = rig.engine.getModulationSourceValues()[24];
    rig.send ({off (60)}, 64);
    rig.engine.reset();
    EXPECT_EQ (rig.countActive(), 0) << "no release tails";
    const auto out = rig.play ({}, 256);
    EXPECT_EQ (out.getMagnitude (0, 0, 256), 0.0f);

    rig.send ({on (60)}, 64);
    EXPECT_EQ (rig.engine.getModulationSourceValues()[24], firstRandom) << "the note random sequence starts again";
}

// Every float of the control block non-finite, with notes, wheels and pressure
// playing: the voices take clamped or fallback values and the output stays finite.
TEST (MarlumeSynthEngine, NonFiniteControlBlocksGiveFiniteOutput)
{
    for (const auto bad : {notANumber, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
    {
        EngineRig rig;
        auto& b = rig.block;
        b.tempoBpm = (double)bad;
        b.glideTimeMs = b.xyPad[0] = b.xyPad[1] = b.pmAmount = bad;
        b.macros.fill (bad);
        // The reference wrappers convert back to references, so the writes land in the block
        // itself. A plain braced list of the two structs would hold constant copies.
        for (synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) })
            vco.wavePosition = vco.coarseSemitones = vco.fineCents = vco.level = vco.pan = vco.phaseDegrees = vco.drift = vco.unisonDetuneCents = vco.unisonSpread = vco.unisonBlend = bad;
        // The sub oscillator and, further down, filter 2 are switched on so that their non-finite
        // values reach code that is running, rather than waiting behind a switch that is off.
        b.sub.enabled = true;
        b.sub.phaseDegrees = b.sub.level = b.sub.semitoneOffset = b.sub.centOffset = bad;
        b.noise.level = b.noise.toneHz = b.noise.pan = bad;
        b.mixer.vco1Level = b.mixer.vco2Level = b.mixer.balance = b.mixer.driveDb = b.mixer.outputLevel = bad;
        for (auto* f : {&b.filter1, &b.filter2})
            f->cutoffHz = f->resonance = f->driveDb = f->keyTracking = f->output = f->vowel = bad;
        b.filterSection.filter2Enabled = true;
        b.filterSection.filter1Mix = b.filterSection.filter2Mix = bad;
        rig.apply();

        const auto out = rig.play ({{0, on (60)}, {10, on (67, 127, 2)}, {20, juce::MidiMessage::pitchWheel (1, 16383)}, {30, juce::MidiMessage::channelPressureChange (1, 127)}}, 4096);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << bad << " " << c << " " << i;
        EXPECT_TRUE (std::isfinite (rig.engine.getGlobalPitchTrackingState().note));
    }
}

TEST (MarlumeSynthEngine, PerVoiceLfosThatARouteStartsReadingMidNoteSoundAsIfReadAllAlong)
{
    // Rig "read" has the two per-voice LFOs routed from the start, to the
    // release of envelope 4, which nothing hears, so they compute every
    // sample; rig
    // "unread" has no route and lets them owe their samples. Past the
    // deferral bound, both switch to routes that are heard: from then on
    // the phases, and so the outputs, must agree bit for bit.
    const auto route = [] (int source, int target, float amount, int polarity)
    {
        modulation::Assignment a;
        a.source = modulation::SourceID (source);
        a.target = modulation::TargetID (target);
        a.amount = amount;
        a.polarity = polarity;
        return a;
    };
    const std::vector<modulation::Assignment> silentRoutes { route (4, 46, 0.5f, 1), route (5, 46, 0.5f, 1) };
    const std::vector<modulation::Assignment> heardRoutes { route (4, 23, 0.4f, 1), route (5, 6, 20.0f, 1) };
    auto silent = modulation::ModulationMatrix::makeAssignmentSnapshot (silentRoutes.data(), silentRoutes.size());
    auto heard = modulation::ModulationMatrix::makeAssignmentSnapshot (heardRoutes.data(), heardRoutes.size());
    silent.generation = 1;
    heard.generation = 2;

    EngineRig read, unread;
    for (auto* rig : { &read, &unread })
    {
        rig->block.lfos[0].mode = 1;
        rig->block.lfos[0].rate = 3.1f;
        rig->block.lfos[0].lrPhase = 60.0f;
        rig->block.lfos[1].mode = 1;
        rig->block.lfos[1].rate = 5.3f;
        rig->block.lfos[1].waveform = 1;
        rig->apply();
        // A note draws its starting phases from the voice's random generator. Giving voice v the
        // seed v + 1 in both rigs makes those phases match, without which no sample could be
        // compared.
        for (int v = 0; v < synth::MarlumeSynthEngine::numVoices; ++v)
            rig->engine.getVoice (v).setRandomSeedForDebug (v + 1); // note phases
    }
    read.engine.setModulationAssignments (&silent);

    const marlume::test::engine::Events chord { { 0, juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100) },
                                                 { 0, juce::MidiMessage::noteOn (1, 55, (juce::uint8) 90) },
                                                 { 300, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80) } };
    const int before = 40 * 512; // beyond the bound on owed samples
    const auto pa = read.play (chord, before);
    const auto pb = unread.play (chord, before);
    // So far neither rig has a route that is heard, so any difference here comes from the setup or
    // the notes and not from the LFOs. The check keeps such an error from being blamed on the
    // switch of routes below.
    for (int i = 0; i < before; ++i)
        ASSERT_EQ (pa.getSample (0, i), pb.getSample (0, i)) << "before the switch, sample " << i;

    read.engine.setModulationAssignments (&heard);
    unread.engine.setModulationAssignments (&heard);
    // No new events are sent: the chord's keys are still down, so the same voices sound on and
    // their LFOs have to be brought up to date in mid-note. Two host blocks of 480 samples make
    // the 960 that are compared bit for bit.
    const auto a = read.play ({}, 8192, 480);
    const auto b = unread.play ({}, 8192, 480);

    // Bit for bit over the first two host blocks. Later on the envelope 4
    // that rig "read" modulated leaves a rounding-level trace (from about
    // sample 990 on, the same when the LFOs advance every sample), so the
    // rest is held to 1e-6: a phase one sample off misses both by far.
    EXPECT_GT (a.getMagnitude (0, 0, 8192), 0.01f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
            if (i < 960)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << ", sample " << i;
            else
                ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), 1.0e-6f) << "channel " << c << ", sample " << i;
}

// Shared LFOs that nothing reads inside a block move on at once up to its
// last sample or its next note on: at every block end they read what the
// sample-by-sample road gives, through note ons (retrigger, delay, fade)
// mid-block and host blocks of 1 and 4,096 samples.
TEST (MarlumeSynthEngine, UnreadSharedLfosEndEachBlockWhereSampleBySampleEnds)
{
    // Both rigs get identical LFOs and differ in the shortcut alone. The four settings cover
    // separate paths: a plain one, one with a stereo phase offset, one with delay and fade, and a
    // smoothed one that does not restart with a note.
    const auto configure = [] (EngineRig& rig, bool shortcut)
    {
        auto& lfos = rig.block.lfos;
        lfos[0].rate = 3.3f;
        lfos[1].rate = 0.7f;
        lfos[1].waveform = 2;
        lfos[1].lrPhase = 90.0f;
        lfos[2].rate = 11.0f;
        lfos[2].delay = 0.004f;
        lfos[2].fade = 0.01f;
        lfos[3].rate = 5.0f;
        lfos[3].retrigger = false;
        lfos[3].smooth = 0.4f;
        rig.apply();
        rig.engine.setUnreadSharedLfoShortcutEnabledForDebug (shortcut);
    };
    const marlume::test::engine::Events events{{100, on (60)}, {700, on (64)}, {1300, off (60)}, {2100, on (67)}, {5000, on (70)}};
    for (const int block : {1, 512, 4096})
    {
        EngineRig fast (block), stepped (block);
        configure (fast, true);
        configure (stepped, false);
        // 8,192 is a multiple of all three block sizes, so no partial block remains at the end.
        for (int start = 0; start < 8192; start += block)
        {
            // Events are listed by absolute sample and must be moved to positions within the
            // current block. With blocks of 512, the note at 700 goes into the block starting at
            // 512, at offset 188.
            marlume::test::engine::Events here;
            for (const auto& [at, message] : events)
                if (at >= start && at < start + block)
                    here.emplace_back (at - start, message);
            fast.play (here, block, block);
            stepped.play (here, block, block);
            for (int k = 4; k < 8; ++k)
                ASSERT_EQ (fast.engine.getModulationSourceValues()[(std::size_t)k], stepped.engine.getModulationSourceValues()[(std::size_t)k])
                    << "LFO " << k - 3 << " at sample " << start + block << ", blocks of " << block;
        }
    }
}

// Shared LFOs that routes read run a span at a time up to the next event:
// the voices hear the samples of the sample-by-sample road, bit for bit,
// through note ons mid-block (retrigger, delay, fade), a smoothed stereo LFO,
// an unread one that must still see every sample, and host blocks of 300
// and 512 samples.
TEST (MarlumeSynthEngine, SharedLfoSpansGiveTheSamplesOfSingleSteps)
{
    using marlume::test::engine::route;
    // Sources 4, 5 and 7 are LFOs 1, 2 and 4. Source 6 has no route, which makes LFO 3 the unread
    // one; it is smoothed, so it may not jump ahead.
    const auto snapshot = marlume::test::engine::snapshotOf ({route (4, 23, 0.4f, 1), route (5, 11, 0.5f, 1), route (7, 23, 0.3f, 1)}, 1);
    const marlume::test::engine::Events events{{0, on (48)}, {130, on (55)}, {700, on (60)}, {1300, off (48)}, {2100, on (67)}};
    for (const int block : {300, 512})
    {
        SCOPED_TRACE (block);
        EngineRig spans (block), steps (block);
        steps.engine.setSharedLfoSpansEnabledForDebug (false);
        for (auto* rig : {&spans, &steps})
        {
            auto& lfos = rig->block.lfos;
            lfos[0].rate = 3.3f;
            lfos[0].delay = 0.004f;
            lfos[0].fade = 0.01f;
            lfos[1].rate = 0.7f;
            lfos[1].waveform = 6;
            lfos[2].rate = 9.0f;
            lfos[2].smooth = 0.3f;
            lfos[3].rate = 5.0f;
            lfos[3].lrPhase = 90.0f;
            lfos[3].smooth = 0.2f;
            lfos[3].retrigger = false;
            rig->apply();
            rig->engine.setModulationAssignments (&snapshot);
            rig->engine.reseedVoiceRandomsForTesting (5); // note phases and the smooth random LFO
        }
        // With blocks of 300 the 4,096 samples end in a partial block of 196, and most notes start
        // inside a block. A span therefore has to stop at a note on as well as at the block's end.
        const auto a = spans.play (events, 4096, block);
        const auto b = steps.play (events, 4096, block);
        ASSERT_GT (a.getMagnitude (0, 0, 4096), 0.001f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << ", sample " << i;
    }
}

// Shared LFOs whose parameters routes move: a sample whose sources hold the
// bits of the last evaluated one skips the evaluation. Macros hold still
// through blocks and move between them (once to NaN); LFO 2 moves LFO 1's
// rate on every sample; both LFOs are heard through the filter and the wave
// position. Blocks of 300 and 4,096 samples, bit for bit.
TEST (MarlumeSynthEngine, HeldSharedLfoParametersGiveTheSamplesOfTheFullWork)
{
    using marlume::test::engine::route;
    const auto snapshot = marlume::test::engine::snapshotOf ({route (8, 49, 0.8f), route (9, 56, 0.6f), route (5, 48, 0.5f, 1),
                                                              route (4, 23, 0.4f, 1), route (5, 11, 0.5f, 1)},
                                                             1);
    // One row per part of the render. Macro 1 moves between parts one and two while macro 2 stays
    // at 0.5. In part three macro 1 is NaN, which is unequal to itself as a number but can have
    // the same bits from sample to sample.
    const std::array<std::array<float, 2>, 4> macros{{{0.2f, 0.5f}, {0.9f, 0.5f}, {std::numeric_limits<float>::quiet_NaN(), 0.1f}, {0.4f, 0.7f}}};

    for (const int block : {300, 4096})
    {
        SCOPED_TRACE (block);
        EngineRig held (block), full (block);
        full.engine.setHeldLfoParameterSkipEnabledForDebug (false);
        for (auto* rig : {&held, &full})
        {
            rig->block.lfos[0].rate = 2.0f;
            rig->block.lfos[1].rate = 4.5f;
            rig->block.lfos[1].waveform = 1;
            rig->apply();
            rig->engine.setModulationAssignments (&snapshot);
            for (int v = 0; v < synth::MarlumeSynthEngine::numVoices; ++v)
                rig->engine.getVoice (v).setRandomSeedForDebug (v + 1); // note phases
        }

        const marlume::test::engine::Events chord{{0, on (48)}, {0, on (55)}};
        // Both rigs carry on from part to part without a reset, and the chord is struck in the
        // first part alone. A value wrongly held after a macro moved would therefore show up in
        // the samples of the later parts.
        for (std::size_t part = 0; part < macros.size(); ++part)
        {
            for (auto* rig : {&held, &full})
            {
                rig->block.macros[0] = macros[part][0];
                rig->block.macros[1] = macros[part][1];
                rig->apply();
            }
            const auto a = held.play (part == 0 ? chord : marlume::test::engine::Events{}, 4096, block);
            const auto b = full.play (part == 0 ? chord : marlume::test::engine::Events{}, 4096, block);
            ASSERT_GT (a.getMagnitude (0, 0, 4096), 0.001f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 4096; ++i)
                    ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "part " << part << ", channel " << c << ", sample " << i;
        }
    }
}

// The single-group setters share the control block's code: they clamp as it
// does, push to the voices, and leave the engine's copy where a following
// block with the same value pushes nothing again.
TEST (MarlumeSynthEngine, SingleGroupSettersApplyTheirGroupAsTheControlBlockDoes)
{
    EngineRig rig;
    auto& engine = rig.engine;
    auto& voice = engine.getVoice (9);

    // Each value is out of range or not a number. The clamps match those of the control block,
    // while the NaN PM amount becomes 0 and the negative tempo falls back to 120 BPM.
    engine.setGlideTimeMilliseconds (2500.0f);
    engine.setPitchBendRangeSemitones (-5, 60);
    engine.setVoiceCount (40);
    engine.setOscillatorPmAmount (notANumber);
    engine.setTempoBpm (-1.0);
    EXPECT_EQ (voice.getGlideTimeForDebug(), 2000.0f);
    EXPECT_EQ (voice.getPitchBendRangesForDebug(), std::make_pair (0, 48));
    EXPECT_EQ (engine.getSynthesiser().getConfiguredPolyphony(), 32);
    EXPECT_EQ (voice.getPmAmountForDebug(), 0.0f);
    EXPECT_EQ (voice.getTempoBpmForDebug(), 120.0);

    engine.setOscillatorPmAmount (0.4f);
    engine.setTempoBpm (90.0);
    EXPECT_EQ (voice.getPmAmountForDebug(), 0.4f);
    EXPECT_EQ (voice.getTempoBpmForDebug(), 90.0);

    // A block carrying what the setters stored finds nothing changed.
    rig.block.glideTimeMs = 2000.0f;
    rig.block.pitchBendUpSemitones = 0;
    rig.block.pitchBendDownSemitones = 48;
    rig.block.pmAmount = 0.4f;
    rig.block.tempoBpm = 90.0;
    voice.setGlideTimeMilliseconds (11.0f);
    voice.setOscillatorPmAmount (0.7f);
    voice.setPitchBendRangeSemitones (5, 5);
    rig.apply();
    EXPECT_EQ (voice.getGlideTimeForDebug(), 11.0f);
    EXPECT_EQ (voice.getPmAmountForDebug(), 0.7f);
    EXPECT_EQ (voice.getPitchBendRangesForDebug(), std::make_pair (5, 5));

    // Asked for by name, filter 2 is applied whether or not it is switched on.
    synth::FilterParameters filter2;
    filter2.cutoffHz = 777.0f;
    engine.setFilter2Parameters (filter2);
    EXPECT_EQ (voice.getFilter2ParametersForDebug().cutoffHz, 777.0f);
}

TEST (MarlumeSynthEngine, ARebuiltPoolHoldsThirtySixIdleVoicesWithTheCurrentGroups)
{
    EngineRig rig;
    // The glide, bend and filter values are set apart from what a fresh voice would hold, so the
    // loop below can tell whether the rebuilt voices were given the engine's current groups.
    rig.block.glideTimeMs = 120.0f;
    rig.block.pitchBendUpSemitones = 7;
    rig.block.filterSection.filter2Enabled = true;
    rig.block.filter2.cutoffHz = 4321.0f;
    rig.apply();
    rig.send ({on (60), on (64)});
    ASSERT_EQ (rig.countActive(), 2);

    rig.engine.rebuildVoicePool();

    EXPECT_EQ (rig.engine.getSynthesiser().getNumVoices(), synth::MarlumeSynthEngine::numVoices);
    EXPECT_EQ (rig.countActive(), 0);
    for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
    {
        // Voices are fetched after the rebuild because the pool now holds new ones; a reference
        // kept from before would not refer to them.
        auto& v = rig.engine.getVoice (i);
        EXPECT_EQ (rig.engine.getVoiceState().notes[(std::size_t)i], -1);
        EXPECT_EQ (v.getGlideTimeForDebug(), 120.0f) << i;
        EXPECT_EQ (v.getPitchBendRangesForDebug().first, 7) << i;
        EXPECT_EQ (v.getFilter2ParametersForDebug().cutoffHz, 4321.0f) << i;
    }

    // The new voices are prepared and play.
    rig.block.vco1.level = 0.0f;
    rig.block.sub.enabled = true;
    rig.apply();
    const auto out = rig.play ({{0, on (69)}}, 4800);
    EXPECT_GT (out.getMagnitude (0, 0, 4800), 0.01f);
}

TEST (MarlumeSynthEngine, ReseededVoiceRandomsRepeatTheirNotes)
{
    // What a seed must reach: the noise seed drawn from the voice's random
    // generator at each note, and the Smooth Random LFOs' draws, per voice
    // and shared, moving the filter's cutoff under a plain oscillator.
    struct Case
    {
        const char* name;
        bool noise;
        int lfoMode; // -1: no LFO; 0 shared; 1 per voice
    };
    const Case cases[]{ { "noise", true, -1 }, { "per-voice smooth random LFO", false, 1 }, { "shared smooth random LFO", false, 0 } };
    const auto routes = snapshotOf ({ route (4, 23, 0.8f, 1) }, 11);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Builds a new rig for each call, so two renders have nothing in common but the seed. The
        // noise case mutes oscillator 1 and the LFO cases mute the noise, which leaves one seeded
        // source at a time to explain a difference.
        const auto render = [&] (long long seed)
        {
            EngineRig rig;
            rig.block.vco1.level = c.noise ? 0.0f : 1.0f;
            rig.block.noise.level = c.noise ? 1.0f : 0.0f;
            if (c.lfoMode >= 0)
            {
                rig.block.lfos[0].mode = c.lfoMode;
                rig.block.lfos[0].waveform = 6; // Smooth Random
                rig.block.lfos[0].rate = 40.0f;
                rig.engine.setModulationAssignments (&routes);
            }
            rig.apply();
            // Reseeding comes last, after the settings and routes are in place and before the
            // first note, so that the first draws of the render already come from the given seed.
            rig.engine.reseedVoiceRandomsForTesting (seed);
            return rig.play ({ { 0, on (60) }, { 0, on (67) } }, 4096);
        };

        const auto a = render (42), b = render (42), c43 = render (43);
        ASSERT_GT (a.getMagnitude (0, 0, 4096), 0.01f);
        bool same = true, differs = false;
        for (int i = 0; i < 4096; ++i)
        {
            // Equality must hold over the whole render, while a single differing sample is enough
            // to show that seed 43 gives other sound than seed 42.
            same = same && a.getSample (0, i) == b.getSample (0, i);
            differs = differs || a.getSample (0, i) != c43.getSample (0, i);
        }
        EXPECT_TRUE (same);
        EXPECT_TRUE (differs);
    }
}

// Every voice's noise pan reads the engine's pan table once it is prepared.
TEST (MarlumeSynthEngine, NoisePanGainsComeFromTheSharedTable)
{
    synth::NoiseRuntimeCache table;
    table.prepare (48000.0);
    // A pan where the table's interpolation and cos/sin round differently.
    float pan = 0.1f;
    for (; pan < 0.9f; pan += 0.0137f)
    {
        // Equal-power panning: a pan of -1 gives angle 0, 0 gives a quarter of pi with both gains
        // near 0.707, and 1 gives half of pi. The loop stops where the table's result and the
        // direct formula differ in at least one gain.
        const auto theta = ((double)pan + 1.0) * std::numbers::pi * 0.25;
        const auto gains = table.lookupPanGains (pan);
        if (gains.left != (float)std::cos (theta) || gains.right != (float)std::sin (theta))
            break;
    }
    // Had the search run to its end, table and formula would agree at all the pans tried, and the
    // comparison below could not tell which of them the voice uses.
    ASSERT_LT (pan, 0.9f);

    EngineRig rig;
    rig.block.noise.level = 0.5f;
    rig.block.noise.pan = pan;
    rig.apply();
    rig.play ({{0, on (60)}}, 512);
    const auto playing = rig.voicePlaying (60);
    ASSERT_GE (playing, 0);
    const auto gains = rig.engine.getVoice (playing).getNoiseForDebug().getPanGainsForDebug();
    const auto expected = table.lookupPanGains (pan);
    EXPECT_EQ (gains.left, expected.left);
    EXPECT_EQ (gains.right, expected.right);
}

TEST (MarlumeSynthEngine, DiagnosisSumsTheVoicesAndReadsTheSharedState)
{
    using marlume::test::engine::on;
    EngineRig rig;
    rig.block.filter1.type = 1;
    rig.block.filter1.cutoffHz = 900.0f;
    rig.block.filter1.resonance = 0.4f;
    rig.block.lfos[0].mode = 1;
    rig.block.lfos[0].rate = 3.0f;
    rig.apply();
    // Source 4 is LFO 1, which runs per voice here, and target 23 is the filter cutoff. The route
    // keeps the cutoff moving, so the memos counted below are really consulted.
    const std::vector<modulation::Assignment> routes{marlume::test::engine::route (4, 23, 0.3f, 1)};
    const auto snapshot = marlume::test::engine::snapshotOf (routes, 77);
    rig.engine.setModulationAssignments (&snapshot);
    rig.play ({{0, on (48)}, {0, on (55)}, {0, on (60)}}, 2048);

    // The shared voice state: three sounding slots among the 36 the pool allocated.
    const auto counts = rig.engine.getVoiceStateSoADiagnosticsForDebug();
    EXPECT_EQ (counts.activeSlots, 3);
    EXPECT_EQ (counts.allocatedSlots, synth::MarlumeSynthEngine::numVoices);
    const auto state = rig.engine.getVoiceStateSoASnapshotForDebug();
    EXPECT_EQ (state.counts.activeSlots, counts.activeSlots);
    std::vector<int> notes;
    for (const auto& slot : state.slots)
        if (slot.active)
        {
            notes.push_back (slot.note);
            EXPECT_GT (slot.frequencyHz, 100.0);
            EXPECT_GT (slot.noteOrder, 0u);
        }
    std::sort (notes.begin(), notes.end());
    EXPECT_EQ (notes, (std::vector<int>{48, 55, 60}));

    // Per-voice counters summed over the pool: the pitch caches and filter 1's
    // memos (the cutoff moves every sample, so the memos are consulted).
    const auto sums = rig.engine.getPitchCutoffMathCacheDiagnosticsForDebug();
    std::array<std::uint64_t, 12> expected{};
    std::array<std::uint64_t, 10> expectedFastPath{};
    for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
    {
        const auto v = rig.engine.getVoice (i).getPitchCutoffMathCacheDiagnosticsForDebug();
        const auto f = rig.engine.getVoice (i).getStaticFastPathDiagnosticsForDebug();
        for (std::size_t k = 0; k < v.size(); ++k)
            expected[k] += v[k];
        for (std::size_t k = 0; k < f.size(); ++k)
            expectedFastPath[k] += f[k];
    }
    // The engine's totals must equal a sum made here, voice by voice over the whole pool, idle
    // voices included. The checks for values above 0 that follow keep two sets of zeros from
    // passing.
    EXPECT_EQ (sums, expected);
    EXPECT_EQ (rig.engine.getStaticFastPathDiagnosticsForDebug(), expectedFastPath);
    EXPECT_GT (sums[0] + sums[1] + sums[2], 0u) << "the pitch caches were used";
    EXPECT_GT (sums[6] + sums[7] + sums[8], 0u) << "filter 1's effective-cutoff memo was consulted";

    // The engine's filter math cache: hits and computations per kind.
    const auto math = rig.engine.getFilterMathCacheStatisticsForDebug();
    std::uint64_t lookups = 0;
    for (const auto n : math)
        lookups += n;
    EXPECT_GT (lookups, 0u);

    // The batch: its fixed shape, the switch, and the builds it made.
    auto batch = rig.engine.getVoiceSimdBatchDiagnosticsForDebug();
    EXPECT_EQ (batch.batchWidth, 4);
    EXPECT_EQ (batch.maskWordBits, 32);
    EXPECT_TRUE (batch.batchingEnabled);
    // The counters have to be read before the switch is thrown below, because that clears them.
    EXPECT_GT (batch.counters[synth::VoiceSimdBatchRuntimeStats::renderBuilds], 0u);
    rig.engine.setVoiceSimdBatchEnabledForDebug (false);
    batch = rig.engine.getVoiceSimdBatchDiagnosticsForDebug();
    EXPECT_FALSE (batch.batchingEnabled);
    EXPECT_EQ (batch.counters[synth::VoiceSimdBatchRuntimeStats::renderBuilds], 0u) << "the switch clears the counters";

    // Index -1 names no voice, so the answer must be a pair of zeros without a look into the pool.
    EXPECT_EQ (rig.engine.getVoiceOscillatorFrequenciesForDebug (-1), (std::array<double, 2>{0.0, 0.0}));
}
