// Random, non-finite and extreme input with fast sweeps of cutoff and
// resonance through every core at every common rate: outputs and states stay
// finite and bounded, and once the input stops a core below its oscillation
// threshold falls silent (the analog cores to their noise floor).

#include "tests/synth/filter/FilterCoreHarness.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace marlume::test::filter;

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Source of the random samples and settings. One generator serves all cores of a run, so each core
// gets its own stretch of the sequence, and adding or moving a core changes what the later ones
// receive.
struct Fuzzer
{
    explicit Fuzzer (unsigned seed)
        : random (seed)
    {
    }

    float input()
    {
        // Five of 64 draws are non-finite or huge; the rest are ordinary samples between -2 and 2,
        // which give the core time to recover between shocks.
        switch (random() % 64)
        {
            case 0:
                return notANumber;
            case 1:
                return inf;
            case 2:
                return -inf;
            case 3:
                return 1.0e9f;
            case 4:
                return -2.0e6f;
            default:
                return std::uniform_real_distribution<float> (-2.0f, 2.0f) (random);
        }
    }

    float cutoff()
    {
        switch (random() % 16)
        {
            case 0:
                return 0.0f;
            case 1:
                return inf;
            case 2:
                return notANumber;
            case 3:
                return -100.0f;
            case 4:
                return 1.0e7f;
            default:
                // Uniform in the exponent, so each octave is equally likely, from 1 Hz to about
                // 98.7 kHz. The top lies above half of even the highest tested rate, 96 kHz.
                return std::exp (std::uniform_real_distribution<float> (0.0f, 11.5f) (random));
        }
    }

    float resonance()
    {
        if (random() % 16 == 0)
            return notANumber;
        // About a third of these values fall below 0 and a third above 1, outside the normal range
        // on both sides.
        return std::uniform_real_distribution<float> (-1.0f, 2.0f) (random);
    }

    std::mt19937 random;
};
} // namespace

class FilterFuzz : public ::testing::TestWithParam<double>
{
};

TEST_P (FilterFuzz, EveryCoreStaysFiniteBoundedAndFallsSilent)
{
    const auto rate = GetParam();
    auto cores = makeEveryCore();
    Fuzzer fuzz (static_cast<unsigned> (rate));

    for (auto& core : cores)
    {
        SCOPED_TRACE (core->name);
        core->prepare (rate);

        // Settings jump every eight samples, far faster than a real sweep, and filter state is
        // never cleared between blocks.
        for (int block = 0; block < 1000; ++block)
        {
            for (const int channel : {0, 1})
                core->update (channel, fuzz.cutoff(), fuzz.resonance());

            for (int n = 0; n < 8; ++n)
            {
                for (const int channel : {0, 1})
                {
                    const auto y = core->process (channel, fuzz.input());
                    // A failure ends the test for this rate at once, so the cores after this one
                    // are not run.
                    ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= core->outputBound) << y << " block " << block;
                }
            }

            std::array<float, 4> inputs{fuzz.input(), fuzz.input(), fuzz.input(), fuzz.input()};
            std::array<float, 4> outputs{};
            // Alternates the channel, 0 on even blocks and 1 on odd ones. Copy 0 continues from
            // the single samples above, while the other three have only heard batch input.
            core->processBatchOfCopies (block & 1, inputs, outputs);
            for (const auto y : outputs)
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= core->outputBound) << y << " batch, block " << block;
        }
        ASSERT_TRUE (core->stateIsSound());

        // Below threshold and without input every core falls silent.
        for (const int channel : {0, 1})
            core->update (channel, 1000.0f, 0.5f);
        // Half a second of silence, 24000 samples at 48 kHz. Only the last fiftieth, 480 samples
        // or 10 ms, counts towards the peak, so the decay before it is ignored.
        const auto count = (std::size_t) (0.5 * rate);
        float lastPeak = 0.0f;
        for (std::size_t n = 0; n < count; ++n)
        {
            for (const int channel : {0, 1})
            {
                const auto y = std::abs (core->process (channel, 0.0f));
                if (n >= count - count / 50)
                    lastPeak = std::max (lastPeak, y);
            }
        }
        if (core->analog)
        {
            // About -70 dB relative to 1, against -120 dB for the digital cores below.
            EXPECT_LT (lastPeak, 3.0e-4f);
            EXPECT_GT (lastPeak, 0.0f); // the noise floor is still there
        }
        else
        {
            EXPECT_LT (lastPeak, 1.0e-6f);
        }
        EXPECT_TRUE (core->stateIsSound());
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, FilterFuzz, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0));
