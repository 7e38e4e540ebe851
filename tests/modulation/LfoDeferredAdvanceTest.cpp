/*
 * Checks that LFO samples skipped in bulk, or left owing by the engine, end in the same state as
 * samples advanced one at a time. The first test compares two bare ModulationLFO objects, the
 * second compares a MultiLfoEngine with four LFOs stepped by hand, and the last watches the
 * engine's count of owed samples. The comparisons rest on both sides getting the same settings,
 * seed, reset and note on before the first sample.
 */
#include <gtest/gtest.h>

#include "modulation/MultiLfoEngine.h"

#include <array>
#include <cstring>
#include <string>

using namespace marlume::modulation;

// LFOs that nothing reads owe their samples and replay them when read or
// changed; everything observable must equal advancing one sample at a time.

namespace
{
struct Case
{
    const char* name;
    LfoParameters params;
};

// Mode 1 puts the LFO in the polyOnly scope, so the engine tests below do advance what is built
// here.
LfoParameters poly (int waveform, float rate)
{
    LfoParameters p;
    p.mode = 1;
    p.waveform = waveform;
    p.rate = rate;
    return p;
}

std::array<Case, 7> cases()
{
    auto stereoSine = poly (0, 3.7f);
    stereoSine.lrPhase = 90.0f;
    auto sampleAndHold = poly (5, 19.0f); // many wraps, each drawing a random value
    auto smoothRandom = poly (6, 11.0f);
    auto oneShot = poly (2, 7.0f);
    oneShot.oneShot = true;
    auto delayedFade = poly (1, 5.0f);
    // At 48 kHz the delay lasts about 480 samples and the fade about 2400, so the short stretches
    // stay within the delay and 20000 runs past both.
    delayedFade.delay = 0.01f;
    delayedFade.fade = 0.05f;
    auto smoothed = poly (4, 6.0f);
    smoothed.smooth = 0.4f;
    // One cycle at 0.01 Hz takes 4,800,000 samples, so the phase creeps and no stretch comes near
    // a wrap.
    auto slowSine = poly (0, 0.01f);
    return { { { "stereo sine", stereoSine }, { "sample and hold", sampleAndHold },
               { "smooth random", smoothRandom }, { "one-shot saw", oneShot },
               { "delay and fade", delayedFade }, { "smoothed square", smoothed },
               { "slow sine", slowSine } } };
}

// Compares the bytes, so 0.0 and -0.0 count as different, and a NaN equals another with the same
// bits; == would say the opposite in both cases.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

void expectSameOutputs (const LfoStereoValues& a, const LfoStereoValues& b, const std::string& where)
{
    EXPECT_TRUE (sameBits (a.centre, b.centre) && sameBits (a.left, b.left) && sameBits (a.right, b.right))
        << where << ": " << a.centre << " " << a.left << " " << a.right << " vs " << b.centre << " "
        << b.left << " " << b.right;
}

// Both sides of a comparison go through this same sequence. The fixed seed gives them the same
// random values, without which the sample and hold and smooth random shapes could not be compared.
void prepare (ModulationLFO& lfo, const LfoParameters& p)
{
    lfo.setSampleRate (48000.0);
    lfo.setParameters (p);
    lfo.updateCachedControlValues();
    lfo.setRandomSeed (7);
    lfo.reset();
    lfo.noteOn();
}
} // namespace

TEST (LfoDeferredAdvance, BulkAdvanceEqualsSingleSteps)
{
    // Stretches that end inside the delay, inside the sine's 64-step
    // resynchronisation, across wraps and far beyond them.
    for (const auto& c : cases())
        for (const auto stretch : { 1, 5, 63, 64, 65, 480, 20000 })
        {
            ModulationLFO stepped, bulk;
            prepare (stepped, c.params);
            prepare (bulk, c.params);

            // From the second round on, the skip starts from a state that reading left behind.
            for (int round = 0; round < 3; ++round)
            {
                for (int k = 0; k < stretch; ++k)
                    stepped.advanceWithoutOutput();
                bulk.advanceWithoutOutput ((std::int64_t) stretch);

                const auto where = std::string (c.name) + ", stretch " + std::to_string (stretch);
                EXPECT_EQ (stepped.getPhase(), bulk.getPhase()) << where;

                // 70 reads are more than the 64 steps between resynchronisations, so one falls
                // among them whatever the stretch was.
                for (int k = 0; k < 70; ++k)
                    expectSameOutputs (stepped.getNextOutput(), bulk.getNextOutput(), where);
            }
        }
}

TEST (LfoDeferredAdvance, EngineThatStartsReadingMidNoteEqualsTheGeneralPath)
{
    // The reference advances every unread LFO per sample, as the engine did
    // before it deferred; the engine under test is read only from sample
    // 3000 on (a route appearing mid-note), with a tempo and a parameter
    // change and a new note in between that must see the owed samples.
    const auto all = cases();
    std::array<LfoParameters, 4> sets { all[0].params, all[1].params, all[2].params, all[3].params };
    // LFO 4 follows the tempo, so the tempo change at sample 1000 has something to move.
    sets[3].sync = true;

    MultiLfoEngine engine;
    std::array<ModulationLFO, 4> reference;
    engine.prepare (48000.0);
    engine.setParameters (sets);
    engine.setTempoBpm (128.0);
    for (int i = 0; i < 4; ++i)
    {
        prepare (reference[(size_t) i], sets[(size_t) i]);
        reference[(size_t) i].setTempoBpm (128.0);
        // The same seed as in prepare(), set before the reset as it is there.
        engine.getLfo (i).setRandomSeed (7);
    }
    engine.reset();
    engine.noteOn();

    const auto referenceSample = [&] (std::uint8_t mask)
    {
        // Unread LFOs keep the entries of the engine's previous frame, so the test also demands
        // that the engine leaves those entries alone. This has to run before the engine takes its
        // own step.
        MultiLfoFrame f = engine.getFrame();
        for (int i = 0; i < 4; ++i)
        {
            auto& lfo = reference[(size_t) i];
            if ((mask & (1u << i)) == 0)
            {
                lfo.advanceWithoutOutput();
                continue;
            }
            const auto out = lfo.getNextOutput();
            f.values[(size_t) i] = out.centre;
            f.left[(size_t) i] = out.left;
            f.right[(size_t) i] = out.right;
        }
        return f;
    };

    for (int n = 0; n < 6000; ++n)
    {
        if (n == 1000)
        {
            engine.setTempoBpm (97.0); // moves the synced LFO's increment
            for (auto& lfo : reference)
                lfo.setTempoBpm (97.0);
        }
        if (n == 2000)
        {
            auto changed = sets;
            changed[0].phase = 90.0f; // moves the running phase
            changed[1].rate = 23.0f;
            // Mask 0x03 selects LFOs 1 and 2, the same two the reference changes by hand.
            engine.setParametersMasked (changed, 0x03u);
            reference[0].setParameters (changed[0]);
            reference[1].setParameters (changed[1]);
        }
        if (n == 2500)
        {
            engine.noteOn();
            for (auto& lfo : reference)
                lfo.noteOn();
        }

        const std::uint8_t mask = n < 3000 ? 0 : 0x0F;
        const auto expected = referenceSample (mask);
        // Every seventh unread sample goes through advanceUnread and getFrame in place of
        // getNextFrame, which mixes both ways of owing a sample within one note.
        const auto got = n % 7 == 0 && mask == 0 ? (engine.advanceUnread (LfoRenderScope::polyOnly, 1), engine.getFrame())
                                                 : engine.getNextFrame (LfoRenderScope::polyOnly, mask);

        for (size_t i = 0; i < 4; ++i)
            ASSERT_TRUE (sameBits (expected.values[i], got.values[i]) && sameBits (expected.left[i], got.left[i])
                         && sameBits (expected.right[i], got.right[i]))
                << "sample " << n << ", LFO " << i + 1;
    }

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (engine.getLfo (i).getPhase(), reference[(size_t) i].getPhase()) << i;
}

TEST (LfoDeferredAdvance, UnreadLfosOweSamplesWithinTheBound)
{
    MultiLfoEngine engine;
    engine.prepare (48000.0);
    engine.setParameters ({ poly (0, 2.0f), poly (5, 2.0f), LfoParameters {}, poly (0, 2.0f) });
    engine.reset();
    engine.noteOn();

    // Only bit 3 is read, so LFOs 1 and 2 owe one more sample per frame: 100 frames, 100 owed.
    for (int n = 0; n < 100; ++n)
        engine.getNextFrame (LfoRenderScope::polyOnly, 0b1000);

    EXPECT_EQ (engine.getOwedSamples (0), 100);
    EXPECT_EQ (engine.getOwedSamples (1), 100);
    EXPECT_EQ (engine.getOwedSamples (2), 0); // "Mono": outside the voice's scope
    EXPECT_EQ (engine.getOwedSamples (3), 0); // read

    // With three times the bound left unread, the count can stay below it only if the engine works
    // the debt off on the way, without waiting for a read.
    for (int n = 0; n < 3 * (int) MultiLfoEngine::maximumOwedSamples; ++n)
    {
        engine.getNextFrame (LfoRenderScope::polyOnly, 0);
        ASSERT_LT (engine.getOwedSamples (0), MultiLfoEngine::maximumOwedSamples);
    }

    // Reading through the engine brings the phase up to date.
    EXPECT_GT (engine.getLfo (0).getPhase(), 0.0);
    EXPECT_EQ (engine.getOwedSamples (0), 0);
}
