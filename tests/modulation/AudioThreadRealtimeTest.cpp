/*
 * Drives the envelope engine, two LFO engines and the note state through 3000 blocks of random
 * input and checks that these calls neither allocate nor lock. A block first draws its parameters,
 * then opens the scoped counters, applies the setters and renders sample by sample with random
 * note events mixed in. The outputs are checked as they are made, and the counts are summed over
 * the blocks. A second test shows that the counters react at all, without which a sum of zero
 * would mean nothing.
 */
#include <gtest/gtest.h>

#include "modulation/CustomLfoShape.h"
#include "modulation/MultiEnvelopeEngine.h"
#include "modulation/MultiLfoEngine.h"
#include "modulation/PerformanceNoteState.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <cmath>
#include <memory>
#include <random>

using namespace marlume::modulation;

namespace
{
// Everything the audio thread owns, built before the measured run.
struct AudioSide
{
    MultiEnvelopeEngine envelopes;
    MultiLfoEngine voiceLfos;
    MultiLfoEngine sharedLfos;
    PerformanceNoteState notes;
    PerformanceSourceSettings settings;
    // The LFO parameter sets carry pointers into these tables, so they have to stay in place for
    // the whole run.
    CustomLfoTableSet tables {};
};

float randomIn (std::mt19937& rng, float low, float high)
{
    return std::uniform_real_distribution<float> (low, high) (rng);
}

// Out-of-range, NaN and infinite values mixed into otherwise sensible sets.
float wild (std::mt19937& rng, float low, float high)
{
    // Five of the 41 equally likely picks give an odd value, about one draw in eight.
    const auto pick = std::uniform_int_distribution<int> (0, 40) (rng);

    if (pick == 0) return std::numeric_limits<float>::quiet_NaN();
    if (pick == 1) return std::numeric_limits<float>::infinity();
    if (pick == 2) return -std::numeric_limits<float>::infinity();
    // For a range of 0 to 1 this gives 11, and the low case below gives -5.
    if (pick == 3) return high * 10.0f + 1.0f;
    if (pick == 4) return low - 5.0f;
    return randomIn (rng, low, high);
}

std::array<EnvelopeParameters, 4> randomEnvelopes (std::mt19937& rng)
{
    std::array<EnvelopeParameters, 4> sets;

    // Values in a braced list are drawn from left to right, so the same seed fills the same fields
    // on every run.
    for (auto& p : sets)
        p = { wild (rng, 0.0f, 0.05f), wild (rng, 0.0f, 0.02f), wild (rng, 0.0f, 0.05f), wild (rng, 0.0f, 1.0f),
              wild (rng, 0.001f, 0.05f), wild (rng, 0.0f, 1.0f), wild (rng, 0.0f, 1.0f), wild (rng, -1.0f, 1.0f),
              wild (rng, -1.0f, 1.0f), wild (rng, -1.0f, 1.0f) };

    return sets;
}

std::array<LfoParameters, 4> randomLfos (std::mt19937& rng, const CustomLfoTableSet& tables)
{
    std::array<LfoParameters, 4> sets;

    for (size_t i = 0; i < 4; ++i)
    {
        auto& p = sets[i];
        p.mode = (int) (rng() % 2);
        p.rate = wild (rng, 0.01f, 20.0f);
        p.depth = wild (rng, 0.0f, 1.0f);
        // Runs from -1 to 7, and syncRate below from -1 to 14, so the engine also meets negative
        // choices.
        p.waveform = (int) (rng() % 9) - 1;
        p.sync = rng() % 2 == 0;
        p.syncRate = (int) (rng() % 16) - 1;
        p.phase = wild (rng, 0.0f, 360.0f);
        p.lrPhase = wild (rng, 0.0f, 360.0f);
        p.fade = wild (rng, 0.0f, 0.02f);
        p.delay = wild (rng, 0.0f, 0.02f);
        p.retrigger = rng() % 2 == 0;
        p.oneShot = rng() % 5 == 0;
        p.smooth = wild (rng, 0.0f, 1.0f);
        // About one set in three has no custom table. The others point at the slot of their own
        // index.
        p.customShape = rng() % 3 == 0 ? nullptr : &tables[i];
        // The generation has to belong to the table pointed at, and 0 goes with a null pointer.
        p.customShapeGeneration = p.customShape != nullptr ? tables[i].generation : 0;
    }

    return sets;
}

bool unitRange (float v)
{
    return std::isfinite (v) && v >= 0.0f && v <= 1.0f;
}
} // namespace

// Long randomised runs of every audio-thread call: no allocation, no lock,
// and every output finite and within 0..1.
TEST (ModulationRealtime, AudioThreadCallsNeitherAllocateNorLock)
{
    auto audio = std::make_unique<AudioSide>();
    // The sample rate and prepare calls run before any counter is open, so they are free to
    // allocate.
    audio->envelopes.setSampleRate (48000.0);
    audio->voiceLfos.prepare (48000.0);
    audio->sharedLfos.prepare (48000.0);

    for (size_t i = 0; i < 4; ++i)
    {
        CustomLfoShape shape;
        shape.enabled = i % 2 == 0;
        // Gives the four tables the curves 0, 0.3, 0.6 and 0.9, with slots 0 and 2 enabled and
        // generations starting at 1 to 4.
        shape.points[1].curve = 0.3f * (float) i;
        shape.render (audio->tables[i].samples);
        audio->tables[i].enabled = shape.enabled;
        audio->tables[i].generation = i + 1;
    }

    // A fixed seed makes the run repeatable, so the block number in a failure message leads back
    // to the same input on the same standard library.
    std::mt19937 rng (7);
    std::size_t allocations = 0, locks = 0;

    for (int block = 0; block < 3000; ++block)
    {
        // Message-side work between blocks: a new table generation now and then.
        if (block % 37 == 0)
            for (auto& t : audio->tables)
                t.generation += 10;

        // The helpers return plain arrays by value and use no heap, which is why the event branch
        // below can call them while the counters are open.
        const auto envelopeSets = randomEnvelopes (rng);
        const auto lfoSets = randomLfos (rng, audio->tables);
        // The second and third fields are drawn independently from -1 to 3, so they come in either
        // order and also below zero.
        const auto loop = EnvelopeLoopSettings { rng() % 2 == 0, (int) (rng() % 5) - 1, (int) (rng() % 5) - 1,
                                                 (int) (rng() % 3), (int) (rng() % 4) };
        // The range takes in zero and negative tempos on purpose.
        const auto tempo = (double) randomIn (rng, -50.0f, 400.0f);
        const auto blockSize = 1 + (int) (rng() % 256);

        // From here to the end of the block body everything is counted, including the test's own
        // code, so nothing below may allocate or lock on a passing run.
        const marlume::test::ScopedAllocationCounter allocationCounter;
        const marlume::test::ScopedLockCounter lockCounter;

        audio->envelopes.setParameters (envelopeSets);
        audio->envelopes.setLoopSettings ({ loop, loop, loop, loop });
        audio->voiceLfos.setParameters (lfoSets);
        audio->voiceLfos.setTempoBpm (tempo);
        audio->sharedLfos.setParametersMasked (lfoSets, rng() % 16);
        audio->sharedLfos.setTempoBpm (tempo);

        for (int i = 0; i < blockSize; ++i)
        {
            // Five of 400 values trigger something, so an event comes about every 80 samples. With
            // blocks of 1 to 256 samples that is between one and two events in an average block.
            const auto event = rng() % 400;

            if (event == 0)
            {
                const auto velocity = randomIn (rng, -0.2f, 1.2f);
                // Note numbers run from -6 to 133 and so pass both ends of the MIDI range 0 to
                // 127, just as the velocity passes both ends of 0 to 1.
                audio->notes.noteOn (audio->settings, (int) (rng() % 140) - 6, velocity);
                audio->envelopes.resetToIdle();
                audio->envelopes.noteOn (velocity);
                // The voice LFOs restart from a reset with the note, while the shared ones only
                // hear of the note and keep running.
                audio->voiceLfos.reset();
                audio->voiceLfos.noteOn();
                audio->sharedLfos.noteOn();
            }
            else if (event == 1)
            {
                audio->envelopes.noteOff();
            }
            else if (event == 2)
            {
                audio->envelopes.prepareVoiceStealFade();
            }
            else if (event == 3)
            {
                // The step count runs from -10 to 1989, so zero and negative advances occur as
                // well as long ones.
                audio->envelopes.getEnvelope ((int) (rng() % 4)).advanceWithoutOutput ((int) (rng() % 2000) - 10);
            }
            else if (event == 4)
            {
                audio->envelopes.setParametersMasked (randomEnvelopes (rng), rng() % 16);
                audio->voiceLfos.setParametersMasked (randomLfos (rng, audio->tables), rng() % 16);
            }

            MultiEnvelopeFrame settled;

            // When the shortcut reports false, the frame comes from the normal path instead. The
            // checks below see whichever of the two filled it.
            if (! audio->envelopes.prepareSettledSustainFrame ((std::uint8_t) (rng() % 16), settled))
                settled = audio->envelopes.getNextFrame ((std::uint8_t) (rng() % 16), rng() % 2 == 0);

            const auto voice = audio->voiceLfos.getNextFrame (LfoRenderScope::polyOnly, (std::uint8_t) (rng() % 16));
            const auto shared = audio->sharedLfos.getNextFrame (LfoRenderScope::monoOnly, 0x0F);

            for (size_t k = 0; k < 4; ++k)
            {
                // The block number is streamed only when a check fails, so a passing check adds
                // nothing to the counts.
                ASSERT_TRUE (unitRange (settled.levels[k]) && unitRange (settled.depthScaled[k])) << block;
                ASSERT_TRUE (unitRange (voice.values[k]) && unitRange (voice.left[k]) && unitRange (voice.right[k])) << block;
                ASSERT_TRUE (unitRange (shared.values[k]) && unitRange (shared.right[k])) << block;
            }
        }

        // The counters live only as long as the block body, so their counts have to be added up
        // here.
        allocations += allocationCounter.getCount();
        locks += lockCounter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
}

// The counters themselves must see what they are meant to catch.
TEST (ModulationRealtime, CountersDetectAllocationsAndLocks)
{
    const marlume::test::ScopedAllocationCounter allocationCounter;
    const marlume::test::ScopedLockCounter lockCounter;

    // Both objects are made after the counters open, so that the allocation and the lock fall
    // inside the counted scope.
    auto allocated = std::make_unique<int> (3);
    juce::CriticalSection section;
    {
        const juce::ScopedLock sl (section);
    }

    // Lower bounds are enough, since the platform may allocate or lock more than once for these
    // few lines.
    EXPECT_GE (allocationCounter.getCount(), 1u);
    EXPECT_GE (lockCounter.getCount(), 1u);
}
