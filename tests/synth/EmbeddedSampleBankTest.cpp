#include "synth/EmbeddedSampleBank.h"
#include "synth/EmbeddedSampleReadAhead.h"

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "tests/synth/OggTestFiles.h"
#include "tests/synth/SignalMeasures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>

namespace marlume::synth::test
{
namespace
{
using Bank = EmbeddedSampleBank;
constexpr double middleC = Bank::middleCHz;
constexpr double rate = 48000.0;

/** Increment (cycles per output sample) that plays a sample recorded at 48 kHz
    with the given source step. */
double incrementForStep (double step)
{
    return step * middleC / rate;
}

bool sameBits (const OscillatorStereoSample& a, const OscillatorStereoSample& b)
{
    return std::bit_cast<std::uint32_t> (a.left) == std::bit_cast<std::uint32_t> (b.left)
        && std::bit_cast<std::uint32_t> (a.right) == std::bit_cast<std::uint32_t> (b.right);
}

bool sameCursor (const EmbeddedSampleBank::Cursor& a, const EmbeddedSampleBank::Cursor& b)
{
    return std::bit_cast<std::uint64_t> (a.position) == std::bit_cast<std::uint64_t> (b.position) && a.kernelIndex == b.kernelIndex;
}

/**
    One bank for the suite, from a scratch folder:
    1: a 15 kHz sine (0.5 s), 2: 1,000 frames of a 1 kHz sine, 3: a mono
    440 Hz sine, 4: silence, 5: missing, 6: not an Ogg file.
*/
class EmbeddedSampleBankTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("marlume-samples-" + juce::Uuid().toString(), {});
        ASSERT_TRUE (folder.createDirectory());

        const auto write = [] (int n, const juce::MemoryBlock& bytes)
        { ASSERT_TRUE (folder.getChildFile (Bank::fileNameFor (n)).replaceWithData (bytes.getData(), bytes.getSize())); };

        write (1, encodeOgg (sine (2, 24000, 15000.0 / rate, 0.5f), rate));
        write (2, encodeOgg (sine (2, 1000, 1000.0 / rate, 0.5f), rate));
        write (3, encodeOgg (sine (1, 9600, 440.0 / rate, 0.5f), rate));
        write (4, encodeOgg (makeAudio (2, 4800, [] (int, int)
                                        { return 0.0f; }),
                             rate));
        write (6, juce::MemoryBlock ("OggS but not really", 19));

        bank = std::make_unique<Bank> (folder);
    }

    static void TearDownTestSuite()
    {
        bank.reset();
        folder.deleteRecursively();
    }

    /** The band-limited value at a position with one kernel, straight from the
        definition (in double). */
    static OscillatorStereoSample expectedRead (int sampleNumber, int kernelIndex, double position)
    {
        const auto& sample = bank->getSample (sampleNumber);
        const auto& kernel = bank->getKernel (kernelIndex);
        const auto frame = (int)position;
        const auto phasePosition = (position - frame) * 64.0;
        const auto phase = std::min ((int)phasePosition, 63);
        const auto e = phasePosition - phase;
        double sum[2]{};

        for (int k = 0; k < kernel.taps; ++k)
        {
            const auto c0 = (double)kernel.coefficients[(size_t)(phase * kernel.taps + k)];
            const auto c1 = (double)kernel.coefficients[(size_t)((phase + 1) * kernel.taps + k)];
            for (int c = 0; c < 2; ++c)
                sum[c] += sample.buffer.getSample (c, frame + 4097 - kernel.taps / 2 + k) * (c0 + (c1 - c0) * e);
        }

        return {(float)sum[0], (float)sum[1]};
    }

    static inline juce::File folder;
    static inline std::unique_ptr<Bank> bank;
};

TEST_F (EmbeddedSampleBankTest, LoadsWhatItCanAndLeavesTheRestSilent)
{
    EXPECT_EQ (bank->getSample (1).length, 24000);
    EXPECT_EQ (bank->getSample (2).length, 1000);
    EXPECT_EQ (bank->getSample (3).length, 9600);
    EXPECT_EQ (bank->getSample (4).length, 4800);
    EXPECT_EQ (bank->getSample (5).length, 0);
    EXPECT_EQ (bank->getSample (6).length, 0);
    EXPECT_EQ (bank->getSample (5).sampleRate, 48000.0);

    // The mono sample plays in both channels.
    Bank::Cursor cursor;
    for (int i = 0; i < 2000; ++i)
    {
        const auto s = bank->readAndAdvance (3, cursor, incrementForStep (1.3), true);
        ASSERT_EQ (s.left, s.right);
    }

    // The empty ones are silent and leave the cursor alone.
    for (const auto n : {5, 6})
    {
        Bank::Cursor c{10.0, 3};
        const auto s = bank->readAndAdvance (n, c, incrementForStep (1.0), true);
        EXPECT_EQ (s.left, 0.0f);
        EXPECT_EQ (s.right, 0.0f);
        EXPECT_EQ (c.position, 10.0);
        EXPECT_EQ (c.kernelIndex, 3);
    }
}

TEST_F (EmbeddedSampleBankTest, KernelsCoverRatiosOneToOneHundredAndTwentyEight)
{
    std::size_t bytes = 0;

    for (int i = 0; i < Bank::numKernels; ++i)
    {
        const auto& k = bank->getKernel (i);
        EXPECT_EQ (k.ratio, std::exp2 (i / 8.0)) << i;
        EXPECT_EQ (k.taps, 4 * (int)std::ceil (std::ceil (32.0 * k.ratio) / 4.0)) << i;
        ASSERT_EQ (k.coefficients.size(), (size_t)(65 * k.taps));
        bytes += k.coefficients.size() * sizeof (float);

        // Unity gain at DC for every phase, and the peak moving one tap
        // across the 64 phases.
        for (const auto phase : {0, 16, 48, 64})
        {
            double sum = 0.0;
            int peak = 0;
            for (int t = 0; t < k.taps; ++t)
            {
                sum += k.coefficients[(size_t)(phase * k.taps + t)];
                if (k.coefficients[(size_t)(phase * k.taps + t)] > k.coefficients[(size_t)(phase * k.taps + peak)])
                    peak = t;
            }
            EXPECT_NEAR (sum, 1.0, 1.0e-5) << i << " phase " << phase;
            EXPECT_EQ (peak, k.taps / 2 - 1 + (phase >= 32 ? 1 : 0)) << i << " phase " << phase;
        }
    }

    EXPECT_EQ (bank->getKernel (0).taps, 32);
    EXPECT_EQ (bank->getKernel (56).taps, 4096);
    EXPECT_NEAR ((double)bytes / 1.0e6, 12.8, 0.2);
}

TEST_F (EmbeddedSampleBankTest, SampleNumbersOutsideOneToSixAndBadStepsAreSilentAndKeepTheCursor)
{
    for (const auto n : {0, 7, -1})
    {
        Bank::Cursor c{100.0, 2};
        const auto s = bank->readAndAdvance (n, c, incrementForStep (1.0), true);
        EXPECT_EQ (s.left, 0.0f);
        EXPECT_EQ (c.position, 100.0);
        EXPECT_EQ (c.kernelIndex, 2);
    }

    for (const auto increment : {0.0, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        Bank::Cursor c{100.0, 2};
        const auto s = bank->readAndAdvance (1, c, increment, true);
        EXPECT_EQ (s.left, 0.0f);
        EXPECT_EQ (c.position, 100.0);
    }
}

TEST_F (EmbeddedSampleBankTest, KernelPairFollowsTheStep)
{
    const struct
    {
        double step;
        int lower;
        int weighted;
    } cases[]{
        {1.0, 0, 0},     // middle C at 48 kHz: kernel 0 alone
        {0.5, 0, 0},     // slower: still the unity kernel
        {2.0, 7, 8},     // an octave up: 7 and 8, all the weight on 8
        {200.0, 55, 56}, // beyond the last kernel: 55 and 56, all on 56
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (incrementForStep (c.step) * rate / middleC, c.step);

        // Searched up from 0, or down from a higher pair (where a step on a
        // kernel's own ratio may stop on that kernel: the weight is then all
        // on it either way).
        for (const auto start : {0, 20, 55})
        {
            Bank::Cursor cursor{500.25, start};
            const auto s = bank->readAndAdvance (1, cursor, incrementForStep (c.step), true);
            if (start == 0)
            {
                EXPECT_EQ (cursor.kernelIndex, c.lower) << c.step;
            }
            else
            {
                EXPECT_TRUE (cursor.kernelIndex == c.lower || cursor.kernelIndex == c.weighted) << c.step << " from " << start;
            }
            EXPECT_EQ (cursor.position, 500.25 + c.step);

            const auto expected = expectedRead (1, c.weighted, 500.25);
            EXPECT_NEAR (s.left, expected.left, 1.0e-5f) << c.step;
            EXPECT_NEAR (s.right, expected.right, 1.0e-5f) << c.step;
        }
    }

    // Middle C advances exactly one frame per output sample.
    Bank::Cursor cursor;
    for (int i = 0; i < 1000; ++i)
        bank->readAndAdvance (1, cursor, incrementForStep (1.0), true);
    EXPECT_EQ (cursor.position, 1000.0);
    EXPECT_EQ (cursor.kernelIndex, 0);
}

TEST_F (EmbeddedSampleBankTest, PlaysToTheEndOnceAndStops)
{
    Bank::Cursor cursor{999.5, 0};
    const auto last = bank->readAndAdvance (2, cursor, incrementForStep (1.0), true);
    EXPECT_EQ (cursor.position, 1000.0);
    EXPECT_NEAR (last.left, expectedRead (2, 0, 999.5).left, 1.0e-5f);

    for (int i = 0; i < 3; ++i)
    {
        const auto s = bank->readAndAdvance (2, cursor, incrementForStep (1.0), true);
        EXPECT_EQ (s.left, 0.0f);
        EXPECT_EQ (s.right, 0.0f);
        EXPECT_EQ (cursor.position, 1000.0);
    }

    // Without rendering the cursor keeps time but nothing is computed.
    Bank::Cursor quiet{10.0, 4};
    const auto s = bank->readAndAdvance (2, quiet, incrementForStep (3.0), false);
    EXPECT_EQ (s.left, 0.0f);
    EXPECT_EQ (quiet.position, 13.0);
    EXPECT_EQ (quiet.kernelIndex, 4);

    // A cursor that is not a number starts from the beginning.
    Bank::Cursor broken{std::numeric_limits<double>::quiet_NaN(), 0};
    bank->readAndAdvance (2, broken, incrementForStep (1.0), true);
    EXPECT_EQ (broken.position, 1.0);
}

TEST_F (EmbeddedSampleBankTest, PlayingAnOctaveUpDoesNotFoldTheHighsBack)
{
    // A 15 kHz sine an octave up would be 30 kHz: above Nyquist, so all that
    // may remain of it is its alias at 18 kHz, and that at least 50 dB down.
    std::vector<float> out (16384);
    Bank::Cursor cursor{100.0, 0};
    for (auto& v : out)
        v = bank->readAndAdvance (1, cursor, incrementForStep (2.0), true).left;

    const auto peak = 0.85 * std::pow (10.0, 4.5 / 20.0); // the loaded sine's amplitude
    const auto alias = toneAmplitude (out, 18000.0 / rate, 0, out.size());
    EXPECT_LT (20.0 * std::log10 (alias / peak), -50.0);

    // At its own speed the sine passes.
    Bank::Cursor own{100.0, 0};
    for (auto& v : out)
        v = bank->readAndAdvance (1, own, incrementForStep (1.0), true).left;
    EXPECT_GT (toneAmplitude (out, 15000.0 / rate, 0, out.size()) / peak, 0.5);
}

TEST_F (EmbeddedSampleBankTest, AvxAndSse2KernelsGiveTheSameBits)
{
    if (!juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX here";

    const Bank sse2 (folder, Bank::KernelBackend::sse2);
    const Bank avx (folder, Bank::KernelBackend::avx);
    EXPECT_FALSE (sse2.usesAvx());
    EXPECT_TRUE (avx.usesAvx());

    // Every kernel size, odd multiples of four taps included.
    for (double step = 0.9; step < 140.0; step *= 1.043)
    {
        Bank::Cursor a{37.3, 0}, b{37.3, 0};
        for (int i = 0; i < 8; ++i)
        {
            const auto x = sse2.readAndAdvance (1, a, incrementForStep (step), true);
            const auto y = avx.readAndAdvance (1, b, incrementForStep (step), true);
            ASSERT_EQ (x.left, y.left) << step;
            ASSERT_EQ (x.right, y.right) << step;
        }
    }
}

TEST_F (EmbeddedSampleBankTest, SpansRenderedAheadEqualReadsOneByOne)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        int sample;
        double position;
        int hint;
        double step;
        int count;
        bool rendered;
    } cases[]{
        {1, 0.0, 0, 1.0, 1, true},        // one frame, the unity kernel
        {1, 37.3, 0, 0.7, 4096, true},    // slower than its own rate, a long span
        {1, 100.25, 0, 2.0, 64, true},    // on kernel 8's ratio from below: all the weight on the upper kernel
        {1, 100.25, 55, 2.0, 64, true},   // the same from above: kernel 8 alone
        {1, 3.7, 0, 3.3, 300, true},      // two kernels blended
        {1, 9.0, 20, 150.0, 100, true},   // beyond the last kernel, running into the end
        {3, 5.5, 0, 1.7, 200, true},      // mono
        {2, 990.2, 0, 1.3, 20, true},     // the end within the span: silence after it
        {2, 1000.0, 3, 1.0, 8, true},     // at the end: silence, the cursor stays
        {2, 1200.0, 3, 1.0, 8, true},     // beyond the end: the same
        {5, 0.0, 0, 1.0, 8, false},       // an empty sample
        {7, 0.0, 0, 1.0, 8, false},       // no such sample
        {1, nan, 0, 1.0, 8, false},       // a cursor the single read restarts
        {1, -2.0, 0, 1.0, 8, false},
        {1, 0.0, 0, -1.0, 8, false},      // a step that is not positive
        {1, 0.0, 0, nan, 8, false},
    };

    const Bank sse2 (folder, Bank::KernelBackend::sse2);
    std::vector<const Bank*> banks{&sse2};
    if (juce::SystemStats::hasAVX())
        banks.push_back (bank.get());

    for (const auto* b : banks)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "avx " << b->usesAvx() << ", sample " << c.sample << " at " << c.position << " from "
                                             << c.hint << ", step " << c.step << " x " << c.count);
            std::vector<float> left ((size_t)c.count, 1.0f), right ((size_t)c.count, 1.0f);
            const Bank::Cursor start{c.position, c.hint};
            const auto span = b->renderAhead (c.sample, start, incrementForStep (c.step), left.data(), right.data(), c.count);
            ASSERT_EQ (span.rendered, c.rendered);
            if (!c.rendered)
            {
                EXPECT_EQ (left[0], 1.0f) << "nothing written";
                continue;
            }

            // The span's frames, and its step and limit moving the cursor as the single reads do.
            auto single = start;
            auto stepped = start;
            for (int i = 0; i < c.count; ++i)
            {
                const auto expected = b->readAndAdvance (c.sample, single, incrementForStep (c.step), true);
                ASSERT_TRUE (sameBits ({left[(size_t)i], right[(size_t)i]}, expected)) << "frame " << i;
                stepped = {std::min (stepped.position + span.step, span.limit), span.kernelIndex};
                ASSERT_TRUE (sameCursor (stepped, single)) << "frame " << i;
            }
        }
}

TEST_F (EmbeddedSampleBankTest, ReadsAheadEqualReadsOneByOne)
{
    // One lane read ahead and one read sample by sample, through increments
    // held for runs of every length, changed ones, quiet samples, a cursor
    // moved or restarted under the reader, other samples, and sample 2's end.
    std::mt19937 rng (7);
    EmbeddedSampleReadAhead ahead;
    Bank::Cursor a, b;
    double step = 1.0;
    int sample = 1;
    int held = 0;

    for (int i = 0; i < 40000; ++i)
    {
        if (held-- <= 0)
        {
            held = (int)(rng() % 150);
            switch (rng() % 8)
            {
                case 0: a = b = {rng() % 2 == 0 ? 0.0 : 123.4, (int)(rng() % 57)}; break;
                case 1: sample = 1 + (int)(rng() % 3); break;
                case 2: step = 0.25 + (rng() % 1000) / 100.0; break;
                default: step *= 1.0 + (double)(rng() % 5) / 1000.0; break; // a glide's small steps, or none
            }
        }

        const auto render = rng() % 50 != 0;
        const auto x = ahead.read (*bank, sample, a, incrementForStep (step), render);
        const auto y = bank->readAndAdvance (sample, b, incrementForStep (step), render);
        ASSERT_TRUE (sameBits (x, y)) << i;
        ASSERT_TRUE (sameCursor (a, b)) << i;

        if (i == 20000)
        {
            // A long hold used its spans up to the longest.
            for (int j = 0; j < 300; ++j)
            {
                ahead.read (*bank, 1, a, incrementForStep (0.8), true);
                bank->readAndAdvance (1, b, incrementForStep (0.8), true);
            }
            EXPECT_EQ (ahead.getSpanLength(), EmbeddedSampleReadAhead::capacity);
            a = b = {};
        }
    }
}

TEST_F (EmbeddedSampleBankTest, ReadingAllocatesAndLocksNothing)
{
    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;
    float sum = 0.0f;

    for (const auto step : {0.7, 1.0, 3.3, 17.0, 150.0})
    {
        Bank::Cursor cursor, aheadCursor;
        EmbeddedSampleReadAhead ahead;
        for (int i = 0; i < 500; ++i)
        {
            sum += bank->readAndAdvance (1 + i % 6, cursor, incrementForStep (step), i % 7 != 0).left;
            sum += ahead.read (*bank, 1 + i / 100, aheadCursor, incrementForStep (step), i % 7 != 0).left;
        }
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
} // namespace marlume::synth::test
