// The voice filter on the audio thread: no allocation, no lock, and every
// output finite within ±3 under random parameters, offsets, types, analog
// switches and extreme input, per voice and in batches.

#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/synth/filter/VoiceFilterTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace marlume::test::filter;
using marlume::synth::FilterMathCache;
using marlume::synth::FilterStereoModulationOffsets;

namespace
{
// Draws one number from 0 to 99 and lets the first seven values index the table, so each special
// turns up about once in a hundred samples: 0 gives NaN, 3 gives 1.0e30 and 6 gives plain zero. A
// draw of 7 or more falls through to a uniform value within ±8. The bound in the test below has to
// match the table's length.
float extremeSample (std::mt19937& random)
{
    // 1.0e-40f is below the smallest normal float, so it enters the filter as a denormal.
    static constexpr float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 1.0e-40f, 0.0f};
    const auto pick = std::uniform_int_distribution<int> (0, 99) (random);
    if (pick < 7)
        return specials[pick];
    return std::uniform_real_distribution<float> (-8.0f, 8.0f) (random);
}

// Ranges run past the ordinary ones on purpose: type covers -2 to 10 while the second test walks
// only 0 to 8, cutoff can be negative, and the ±2 draw scales to ±1.5 resonance, ±40 dB drive and
// ±6 vowel.
FilterParameters randomParameters (std::mt19937& random)
{
    std::uniform_real_distribution<float> wide (-2.0f, 2.0f);
    FilterParameters p;
    p.type = std::uniform_int_distribution<int> (-2, 10) (random);
    p.cutoffHz = std::uniform_real_distribution<float> (-100.0f, 40000.0f) (random);
    p.resonance = 0.75f * wide (random);
    p.driveDb = 20.0f * wide (random);
    p.keyTracking = wide (random);
    p.output = wide (random);
    p.vowel = 3.0f * wide (random);
    p.analog = std::bernoulli_distribution (0.4) (random);
    // Overwrites the cutoff drawn above, so about one set in ten carries NaN.
    if (std::bernoulli_distribution (0.1) (random))
        p.cutoffHz = std::numeric_limits<float>::quiet_NaN();
    return p;
}

FilterStereoModulationOffsets randomOffsets (std::mt19937& random)
{
    std::uniform_real_distribution<float> wide (-30.0f, 30.0f);
    // A braced list is evaluated left to right, so the six draws keep their order. The third and
    // fourth shrink to ±1.5, the others span ±30.
    return {wide (random), wide (random), wide (random) / 20.0f, wide (random) / 20.0f, wide (random), wide (random)};
}
} // namespace

TEST (VoiceFilterRealtime, RenderingNeitherAllocatesNorLocksAndStaysBounded)
{
    FilterMathCache cache;
    std::array<VoiceFilter, 4> filters;
    // Holds pointers into the array, which must therefore outlive the group and stay in place.
    const VoiceFilter::Group group{&filters[0], &filters[1], &filters[2], &filters[3]};
    for (auto& f : filters)
    {
        f.setMathCache (&cache);
        f.prepare (48000.0);
        f.reset();
    }

    std::mt19937 random (71);
    std::size_t outOfBounds = 0;
    // The analog path's DC blocker follows its ±3 clamp: ±6 there.
    const auto check = [&] (float x)
    {
        // Written as a negated <= so that NaN, which fails every comparison, counts as out of
        // bounds too. A plain counter also keeps gtest's failure messages, which allocate, out of
        // the measured loop.
        if (!(std::abs (x) <= VoiceFilter::analogOutputLimit))
            ++outOfBounds;
    };

    // Both counters start after prepare() and the generator's construction, so setup is not
    // measured. Everything in the loop is, including the random draws.
    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;

    for (int block = 0; block < 600; ++block)
    {
        for (auto& f : filters)
        {
            f.setParameters (randomParameters (random), std::bernoulli_distribution (0.2) (random));
            f.setCutoffTargetHz (std::uniform_real_distribution<float> (0.0f, 30000.0f) (random));
            f.setActiveStereoModulationOffsets (randomOffsets (random), (unsigned char)(random() & 7), std::bernoulli_distribution (0.2) (random));
            f.setKeyTrackingFrequencyHz (std::uniform_real_distribution<double> (-10.0, 5000.0) (random));
            // Resets hit single filters, so the four lanes of a batch can have different
            // histories.
            if (std::bernoulli_distribution (0.05) (random))
                f.reset();
        }

        // Even blocks run batched, odd ones voice by voice, on the same four filters. State left
        // by one path is thus picked up by the other every 32 samples.
        const auto batched = (block & 1) == 0;
        for (int n = 0; n < 32; ++n)
        {
            if (batched)
            {
                VoiceFilter::LaneSamples left, right, outLeft, outRight;
                for (std::size_t i = 0; i < 4; ++i)
                {
                    left[i] = extremeSample (random);
                    // About half the frames are exactly mono, and the choice is made anew for each
                    // sample, so equal and differing channels alternate within a block.
                    right[i] = std::bernoulli_distribution (0.5) (random) ? left[i] : extremeSample (random);
                }
                VoiceFilter::processDynamicFilterBatch (group, left, right, outLeft, outRight);
                for (std::size_t i = 0; i < 4; ++i)
                {
                    check (outLeft[i]);
                    check (outRight[i]);
                }
            }
            else
            {
                for (auto& f : filters)
                {
                    const auto x = extremeSample (random);
                    const auto out = step (f, x, std::bernoulli_distribution (0.5) (random) ? x : extremeSample (random));
                    check (out.left);
                    check (out.right);
                }
            }
        }
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_EQ (outOfBounds, 0u);
}

// Loud steady input at full resonance on every type and path: bounded, and
// the filter still answers normal input afterwards.
TEST (VoiceFilterRealtime, EveryTypeRecoversFromAbuse)
{
    for (int type = 0; type < 9; ++type)
    {
        for (const auto analog : {false, true})
        {
            // A fresh filter for each type and path, so nothing carries over between combinations.
            VoiceFilter filter;
            startNote (filter, 44100.0, filterParameters (static_cast<FilterType> (type), 3000.0f, 1.0f, analog));
            Noise loud (81, 1.0e6f);
            for (int n = 0; n < 5000; ++n)
            {
                const auto out = step (filter, loud(), loud());
                const auto limit = analog ? VoiceFilter::analogOutputLimit : 3.0f;
                // NaN fails this as well, and a failure ends the whole test at once.
                ASSERT_LE (std::abs (out.left), limit);
                ASSERT_LE (std::abs (out.right), limit);
            }
            auto p = filterParameters (static_cast<FilterType> (type), 3000.0f, 0.2f, analog);
            // No reset here: the state left by the ±1.0e6 input goes straight into the quiet
            // phase, with only resonance lowered from 1.0 to 0.2.
            filter.setParameters (p, true);
            Noise quiet (82, 0.1f);
            double energy = 0.0;
            for (int n = 0; n < 20000; ++n)
            {
                const auto out = step (filter, quiet(), quiet());
                // Skips the first 10000 samples, about 0.23 s at 44100 Hz, so leftovers of the
                // loud phase have time to die away.
                if (n >= 10000)
                    energy += (double)out.left * out.left;
            }
            // Over 10000 samples this asks for a mean square above 1.0e-8, an RMS of 0.0001
            // against roughly 0.058 for the ±0.1 noise. It catches a filter stuck at silence.
            EXPECT_GT (energy, 1.0e-4) << type << " analog " << analog;
            // Infinity would pass the check above, so it needs its own.
            EXPECT_TRUE (std::isfinite (energy));
        }
    }
}
