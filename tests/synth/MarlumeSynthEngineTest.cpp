#include "synth/MarlumeSynthEngine.h"
#include "modulation/ModulationMatrix.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/synth/VoiceTestSupport.h" // scratch HOME: the engine fetches the shared banks

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
using namespace marlume;
using marlume::test::voice::dominantFrequency;

/** An engine prepared at 48 kHz whose voices read the bundle's factory tables. */
struct EngineRig
{
    EngineRig()
    {
        engine.prepare (48000.0, 512, 2);
        for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
            engine.getVoice (i).setWavetableBank (&marlume::test::voice::factoryBank());
        engine.applyControlBlock (block);
    }

    juce::AudioBuffer<float> play (const std::vector<std::pair<int, juce::MidiMessage>>& events, int numSamples)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();
        juce::AudioBuffer<float> chunk (2, 512);
        for (int start = 0; start < numSamples; start += 512)
        {
            const auto n = std::min (512, numSamples - start);
            chunk.setSize (2, n, false, false, true);
            chunk.clear();
            juce::MidiBuffer midi;
            for (const auto& [at, message] : events)
                if (at >= start && at < start + n)
                    midi.addEvent (message, at - start);
            engine.renderNextBlock (chunk, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, chunk, c, 0, n);
        }
        return out;
    }

    synth::SynthControlBlock block;
    synth::MarlumeSynthEngine engine;
};
} // namespace

TEST (MarlumeSynthEngine, ANoteOnPlaysItsPitch)
{
    EngineRig rig;
    const auto out = rig.play ({{100, juce::MidiMessage::noteOn (1, 69, (juce::uint8)100)}}, 48000);

    EXPECT_EQ (out.getMagnitude (0, 0, 100), 0.0f) << "silent before the note";
    EXPECT_EQ (out.getSample (0, 100), 0.0f) << "the first sample of a note is faded to 0";
    EXPECT_GT (out.getMagnitude (0, 100, 4000), 0.02f);
    EXPECT_NEAR (dominantFrequency (out.getReadPointer (0, 4800), 9600, 48000.0, 100.0, 1000.0), 440.0, 0.5);
    EXPECT_EQ (rig.engine.getVoiceState().frequenciesHz[0] + rig.engine.getVoiceState().frequenciesHz[1] + rig.engine.getVoiceState().frequenciesHz[35],
               440.0);
}

TEST (MarlumeSynthEngine, NotesEndAndChangedGroupsReachTheVoices)
{
    EngineRig rig;
    rig.play ({{0, juce::MidiMessage::noteOn (1, 60, (juce::uint8)100)},
               {1000, juce::MidiMessage::noteOff (1, 60)}},
              12000);
    for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
        EXPECT_EQ (rig.engine.getVoiceState().notes[(std::size_t)i], -1) << i;

    // A changed glide time reaches every voice; the untouched groups are not re-pushed.
    rig.block.glideMs = 50.0f;
    rig.engine.applyControlBlock (rig.block);
    EXPECT_EQ (rig.engine.getVoice (7).getGlideTimeForDebug(), 50.0f);
}

TEST (MarlumeSynthEngine, LegatoOnlyGlideGlidesWhileAKeyIsHeld)
{
    EngineRig rig;
    rig.block.glideMs = 100.0f;
    rig.block.glideLegato = true;
    rig.engine.applyControlBlock (rig.block);

    const auto glideOf = [&rig] (int note)
    {
        for (int i = 0; i < synth::MarlumeSynthEngine::numVoices; ++i)
            if (rig.engine.getVoiceState().notes[(std::size_t)i] == note)
                return rig.engine.getVoice (i).getGlideFrequencyForDebug();
        return -1.0;
    };

    // A4 alone, released; then A3 with no key held: no glide.
    rig.play ({{0, juce::MidiMessage::noteOn (1, 69, (juce::uint8)100)}, {100, juce::MidiMessage::noteOff (1, 69)}}, 200);
    rig.play ({{0, juce::MidiMessage::noteOn (1, 57, (juce::uint8)100)}}, 1);
    EXPECT_NEAR (glideOf (57), 220.0, 1.0e-9);

    // E4 while A3 is held: it glides from A3.
    rig.play ({{0, juce::MidiMessage::noteOn (1, 64, (juce::uint8)100)}}, 1);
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
    };
    auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    snapshot.generation = 7;

    std::mt19937 random (19);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    auto block = rig.block;
    block.noise.level = 0.3f;
    block.sub.enabled = true;
    block.section.filter2Enabled = true;
    block.lfos[0].mode = 1;

    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;
    locks.allow (&rig.engine.getSynthesiserLock());

    rig.engine.setModulationAssignments (&snapshot);
    for (int b = 0; b < 200; ++b)
    {
        midi.clear();
        for (int e = 0; e < 6; ++e)
        {
            const auto at = (int)(random() % 512);
            const auto note = (int)(random() % 140) - 6; // some notes out of range
            const auto channel = 1 + (int)(random() % 16);
            if (random() % 2 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (channel, std::clamp (note, 0, 127), (juce::uint8) (1 + random() % 127)), at);
            else
                midi.addEvent (juce::MidiMessage::noteOff (channel, std::clamp (note, 0, 127)), at);
        }
        midi.addEvent (juce::MidiMessage::pitchWheel (1 + (int)(random() % 16), (int)(random() % 16384)), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (int)(random() % 128)), 0);

        block.filter1.cutoffHz = b % 37 == 0 ? std::numeric_limits<float>::quiet_NaN() : 200.0f + (float)(random() % 15000);
        block.vco[0].coarse = (float)(random() % 25) - 12.0f;
        block.glideMs = (float)(random() % 300);
        block.macros[0] = b % 11 == 0 ? std::numeric_limits<float>::quiet_NaN() : (float)(random() % 100) / 100.0f;
        block.macros[1] = b % 13 == 0 ? std::numeric_limits<float>::infinity() : 0.5f;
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
