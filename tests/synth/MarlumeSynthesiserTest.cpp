/*
 * Plays short MIDI sequences into the synth engine and checks how it hands out voices in poly,
 * mono, legato and MPE play. A table pairs a voice mode and a polyphony limit with a function that
 * sends events and inspects the result; one test walks the table and gives each entry its own
 * configured rig. A second test fills the pool until a voice must be stolen, and counts
 * allocations and locks around that one render call. Checks identify voices by pool index, so an
 * index is read before the event that may move its note elsewhere.
 */
#include "synth/MarlumeSynthesiser.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/synth/EngineTestRig.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace marlume;
using namespace marlume::test::engine;
using synth::MarlumeSynthEngine;

// Maps 0..127 onto 0..1 to match the engine's stored velocities; 100 becomes about 0.787.
constexpr float velocityOf (int midiVelocity)
{
    return (float)midiVelocity / 127.0f;
}

struct NoteScenario
{
    const char* name;
    // The table uses 0 for the poly and MPE entries, 1 for mono and 2 for legato.
    int voiceMode = 0;
    int polyphony = 16;
    // Receives a rig whose settings are already applied. A function that edits rig.block must call
    // apply() again before the engine sees the change.
    std::function<void (EngineRig&)> run;
};

/** Each scenario plays into a fresh engine and checks which voices sound, fade or glide. */
const std::vector<NoteScenario>& noteScenarios()
{
    static const std::vector<NoteScenario> scenarios{
        {"Poly at polyphony 1 fades each previous note onto a fresh voice", 0, 1, [] (EngineRig& r)
         {
             r.send ({on (60)});
             const auto first = r.voicePlaying (60);
             r.send ({on (64)});
             // Guards the index before getVoice uses it. A failed ASSERT returns from this lambda
             // only, so the remaining scenarios still run.
             ASSERT_GE (first, 0);
             EXPECT_TRUE (r.engine.getVoice (first).isVoiceStealFadeActive()) << "the previous note fades";
             EXPECT_TRUE (r.engine.getVoice (first).isVoiceActive()) << "and still counts until its fade ends";
             EXPECT_NE (r.voicePlaying (64), first);
             // Sends no events and just lets time pass, so the fading voice can end and the active
             // count drops from two to one.
             r.send ({}, 4800);
             EXPECT_FALSE (r.engine.getVoice (first).isVoiceActive()) << "the fade lasts a few milliseconds";
             EXPECT_EQ (r.countActive(), 1);
         }},
        {"at full polyphony a pedal-held voice fades before an older key-down one", 0, 3, [] (EngineRig& r)
         {
             r.send ({on (60)});
             r.send ({pedal (true), on (62)});
             // Now 60 and 64 have their keys down and 62 sounds only through the pedal, which
             // fills the limit of 3. The next note must push one out, and 62 goes although 60 is
             // older.
             r.send ({off (62), on (64)});
             const auto older = r.voicePlaying (60), pedalHeld = r.voicePlaying (62);
             r.send ({on (65)});
             EXPECT_TRUE (r.engine.getVoice (pedalHeld).isVoiceStealFadeActive());
             EXPECT_FALSE (r.engine.getVoice (older).isVoiceStealFadeActive());
             EXPECT_EQ (r.countFading(), 1);
         }},
        {"a re-strike at full polyphony fades only the note's old instance", 0, 2, [] (EngineRig& r)
         {
             r.send ({on (60), on (64)});
             // Must be read before the second strike, because afterwards the lookup for 64 should
             // find the new instance.
             const auto old = r.voicePlaying (64);
             r.send ({on (64)});
             EXPECT_TRUE (r.engine.getVoice (old).isVoiceStealFadeActive());
             EXPECT_GE (r.voicePlaying (60), 0) << "the other note keeps sounding";
             EXPECT_EQ (r.countFading(), 1);
             EXPECT_GE (r.voicePlaying (64), 0);
         }},
        {"Mono Latest: C, E, release E retriggers C with its stored velocity", 1, 16, [] (EngineRig& r)
         {
             r.send ({on (60, 100)});
             const auto c = r.voicePlaying (60);
             // The two velocities differ so the last check can tell them apart: C must come back
             // with 100/127, not with the 40/127 of the key just released.
             r.send ({on (64, 40)});
             EXPECT_TRUE (r.engine.getVoice (c).isVoiceStealFadeActive()) << "E retriggers; C's voice fades";
             const auto e = r.voicePlaying (64);
             ASSERT_GE (e, 0);
             EXPECT_NE (e, c);
             r.send ({off (64)});
             const auto again = r.voicePlaying (60);
             ASSERT_GE (again, 0);
             EXPECT_NE (again, c);
             EXPECT_TRUE (r.engine.getVoice (e).isVoiceStealFadeActive());
             EXPECT_FLOAT_EQ (r.engine.getVoiceState().velocities[(std::size_t)again], velocityOf (100));
         }},
        {"Mono Lowest: a higher key does not retrigger, a lower one does", 1, 16, [] (EngineRig& r)
         {
             r.block.notePriority = 1;
             r.apply();
             r.send ({on (60)});
             const auto c = r.voicePlaying (60);
             r.send ({on (64)});
             EXPECT_EQ (r.voicePlaying (60), c);
             EXPECT_EQ (r.countActive(), 1);
             // The higher key makes no sound but is still recorded as held, so two keys are
             // tracked while one voice plays.
             EXPECT_EQ (r.engine.getSynthesiser().getHeldNoteCount(), 2);
             r.send ({on (57)});
             EXPECT_TRUE (r.engine.getVoice (c).isVoiceStealFadeActive());
             EXPECT_GE (r.voicePlaying (57), 0);
         }},
        {"Legato glides on one channel and retriggers across channels", 2, 16, [] (EngineRig& r)
         {
             r.send ({on (60)});
             const auto v = r.voicePlaying (60);
             r.send ({on (64)});
             EXPECT_EQ (r.voicePlaying (64), v) << "the same voice moves to E without a new attack";
             EXPECT_EQ (r.countActive(), 1);
             r.send ({off (64)});
             EXPECT_EQ (r.voicePlaying (60), v) << "releasing the sounding key glides back";
             // Same mode and still one key held, but the new key is on channel 2, so the glide
             // rule no longer applies and v fades.
             r.send ({on (67, 100, 2)});
             EXPECT_TRUE (r.engine.getVoice (v).isVoiceStealFadeActive()) << "another channel retriggers";
             EXPECT_GE (r.voicePlaying (67, 2), 0);
             r.send ({off (67, 2)});
             // Both keys must be up before the mono voice is cleared; after the first note-off, 60
             // is still held.
             r.send ({off (60)});
             EXPECT_EQ (r.engine.getSynthesiser().getActiveMonoVoice(), nullptr);
         }},
        {"Mono with pedal: released keys wait for the pedal, then the held key retriggers", 1, 16, [] (EngineRig& r)
         {
             r.send ({pedal (true), on (60)});
             r.send ({on (64)});
             r.send ({off (64)});
             // Key 60 is still physically down here, yet 64 keeps sounding. Only lifting the pedal
             // drops 64 and hands the voice back to 60.
             const auto e = r.voicePlaying (64);
             ASSERT_GE (e, 0) << "E keeps sounding under the pedal";
             EXPECT_FALSE (r.engine.getVoice (e).isKeyDown());
             EXPECT_TRUE (r.engine.getVoice (e).isSustainPedalDown());
             r.send ({pedal (false)});
             EXPECT_EQ (r.engine.getSynthesiser().getHeldNoteCount(), 1);
             EXPECT_EQ (r.engine.getSynthesiser().getActiveMonoNote(), 60);
             EXPECT_GE (r.voicePlaying (60), 0);
         }},
        {"129 held keys: the 129th overwrites the oldest entry", 1, 16, [] (EngineRig& r)
         {
             for (int n = 0; n < 128; ++n)
                 r.send ({on (n)}, 1);
             // Note 0 is already in the first entry, so channel 2 is what shows that the entry was
             // replaced. The count stays at 128, and index 0 now holds the newest key, so the
             // index does not follow age.
             r.send ({on (0, 100, 2)}, 1);
             const auto& s = r.engine.getSynthesiser();
             ASSERT_EQ (s.getHeldNoteCount(), 128);
             EXPECT_EQ (s.getHeldNote (0).channel, 2);
             EXPECT_EQ (s.getHeldNote (0).note, 0);
             EXPECT_EQ (s.getHeldNote (127).note, 127);
         }},
        {"MPE: pedal on channel 5 is ignored, on channel 1 holds every channel", 0, 16, [] (EngineRig& r)
         {
             r.block.mpeEnabled = true;
             r.apply();
             r.send ({pedal (true, 5)});
             EXPECT_FALSE (r.engine.getSynthesiser().isSustainPedalActiveForChannel (5));
             r.send ({on (60, 100, 3), pedal (true, 1)});
             // The note-off is on channel 3 while the pedal went down on channel 1, so the note
             // survives only if that pedal reaches other channels.
             r.send ({off (60, 3)});
             EXPECT_TRUE (r.engine.getSynthesiser().isSustainPedalActiveForChannel (3));
             EXPECT_GE (r.voicePlaying (60, 3), 0) << "held by channel 1's pedal";
         }},
        {"MPE: the channel-1 wheel moves every voice, another channel only its own", 0, 16, [] (EngineRig& r)
         {
             r.block.mpeEnabled = true;
             r.apply();
             r.send ({on (60, 100, 2), on (64, 100, 3)});
             const auto a = r.voicePlaying (60, 2), b = r.voicePlaying (64, 3);
             r.send ({juce::MidiMessage::pitchWheel (3, 12000)});
             EXPECT_EQ (r.engine.getVoice (b).getLastPitchWheelValueForDebug(), 12000);
             // 8192 is the centre of the 14-bit wheel range, so channel 2's voice has not moved.
             EXPECT_EQ (r.engine.getVoice (a).getLastPitchWheelValueForDebug(), 8192);
             r.send ({juce::MidiMessage::pitchWheel (1, 3000)});
             // The channel-1 value is kept apart from a voice's own wheel value, and the loop
             // expects it on silent voices too.
             for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
                 EXPECT_EQ (r.engine.getVoice (i).getGlobalPitchWheelForDebug(), 3000) << i;
         }},
        {"MPE: all-notes-off on channel 1 stops every channel", 0, 16, [] (EngineRig& r)
         {
             r.block.mpeEnabled = true;
             r.apply();
             r.send ({on (60, 100, 2), on (64, 100, 3)});
             r.send ({juce::MidiMessage::allNotesOff (1)});
             for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
                 if (r.engine.getVoice (i).isVoiceActive())
                 {
                     EXPECT_EQ (r.engine.getVoice (i).getEnvelopes().getEnvelope (0).getStage(), modulation::EnvelopeStage::Release) << i;
                 }
             // The loop skips idle voices and would pass with none sounding; this count proves
             // that both notes were checked while still releasing.
             EXPECT_EQ (r.countActive(), 2);
         }},
        {"a mode change releases every voice and forgets the held keys", 2, 16, [] (EngineRig& r)
         {
             r.send ({on (60), on (64)});
             r.block.voiceMode = 0;
             r.apply();
             // No note-off was sent, so the mode change alone must take the count from two to
             // zero.
             EXPECT_EQ (r.engine.getSynthesiser().getHeldNoteCount(), 0);
             for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
             {
                 auto& v = r.engine.getVoice (i);
                 if (v.isVoiceActive())
                 {
                     EXPECT_EQ (v.getEnvelopes().getEnvelope (0).getStage(), modulation::EnvelopeStage::Release) << i;
                 }
             }
         }},
        {"all-notes-off on another channel keeps a mono note tracked, so its note-off ends it", 1, 16, [] (EngineRig& r)
         {
             // Replaces the 0.2 set by the test loop; the stage check at the end needs a release
             // that is still running.
             r.block.envelopes[0].release = 0.5f;
             r.apply();
             r.send ({on (60)});
             const auto v = r.voicePlaying (60);
             r.send ({juce::MidiMessage::allNotesOff (3)});
             EXPECT_EQ (r.engine.getSynthesiser().getHeldNoteCount(), 1);
             EXPECT_EQ (r.engine.getSynthesiser().getActiveMonoNote(), 60);
             r.send ({off (60)});
             EXPECT_FALSE (r.engine.getVoice (v).isKeyDown());
             EXPECT_EQ (r.engine.getVoice (v).getEnvelopes().getEnvelope (0).getStage(), modulation::EnvelopeStage::Release);
             EXPECT_EQ (r.engine.getSynthesiser().getActiveMonoVoice(), nullptr);
         }},
    };
    return scenarios;
}
} // namespace

TEST (MarlumeSynthesiser, NoteScenarios)
{
    for (const auto& scenario : noteScenarios())
    {
        SCOPED_TRACE (scenario.name);
        // Built inside the loop so that held keys, pedals and settings cannot leak from one
        // scenario into the next.
        EngineRig rig;
        rig.block.voiceMode = scenario.voiceMode;
        rig.block.voiceCount = scenario.polyphony;
        rig.block.envelopes[0].release = 0.2f;
        rig.apply();
        scenario.run (rig);
    }
}

// With every voice of the pool sounding, the new note takes the voice JUCE's
// rule picks (the oldest released one, sparing the lowest and highest held
// notes), without allocating and without JUCE's steal lock.
TEST (MarlumeSynthesiser, AFullPoolStealsTheOldestReleasedVoiceWithoutAllocating)
{
    EngineRig rig;
    rig.block.voiceCount = 32;
    rig.apply();

    Events events;
    // Notes 30 to 65 start one sample apart. With a limit of 32, notes 62 to 65 push out 30 to 33,
    // leaving 34 to 65 held and 36 voices active, provided the fades have not ended yet.
    for (int k = 0; k < 36; ++k)
        events.emplace_back (k, on (30 + k)); // 33rd to 36th fade notes 30..33 onto the spare voices
    rig.play (events, 64, 64);
    ASSERT_EQ (rig.countActive(), 36);
    // The later checks look at voice 0, so it must really hold the first note, the oldest of the
    // released ones.
    const auto oldest = rig.engine.getVoice (0).getCurrentlyPlayingNote();
    ASSERT_EQ (oldest, 30);

    // The buffers are filled before the counters exist, since building them allocates and would be
    // counted.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (on (66), 0);
    buffer.clear();

    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    // The engine may take its own synthesiser lock while rendering; other locks still count.
    locks.allow (&rig.engine.getSynthesiserLock());
    rig.engine.renderNextBlock (buffer, midi);
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);

    EXPECT_EQ (rig.engine.getVoice (0).getCurrentlyPlayingNote(), 66) << "the oldest released voice is stolen";
    EXPECT_TRUE (rig.engine.getVoice (0).isKeyDown());
    // Counts over the whole pool, so a second voice started for the same note would show up.
    int playing66 = 0;
    for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
        playing66 += rig.engine.getVoice (i).getCurrentlyPlayingNote() == 66 ? 1 : 0;
    EXPECT_EQ (playing66, 1);
    // Looks for 35 rather than 34 because note 66 also exceeds the limit of 32 and, following the
    // same pattern, fades 34.
    EXPECT_GE (rig.voicePlaying (35), 0) << "the lowest held note is spared";
    EXPECT_GE (rig.voicePlaying (65), 0) << "and the highest";
}
