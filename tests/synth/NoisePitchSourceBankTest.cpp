/*
 * Checks the pitched side of the noise: the stored loops at halving lengths, the resonance put
 * into them at middle C, and the readers that play them back at a chosen ratio. The bank tests
 * compare sizes and power level by level, on a shared 48 kHz bank or on small signals made here.
 * The playback tests attach that bank to a generator, or hand it to a reader directly, and follow
 * the spectrum, the read position and the octave blend.
 */
#include "synth/NoisePitchSourceBank.h"

#include "synth/NoiseGenerator.h"
#include "synth/NoisePitchSourceReader.h"
#include "tests/synth/SharedPitchBank.h"
#include "tests/synth/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace marlume::synth::test
{
namespace
{
constexpr double middleC = NoisePitchSourceBank::middleCHz;

std::vector<float> seededNoise (std::size_t length, std::uint32_t seed)
{
    std::vector<float> x (length);
    for (auto& v : x)
    {
        // Steps before use, and 2^-23 maps the top 24 bits to −1 up to just under 1.
        seed = seed * 1664525u + 1013904223u;
        v = (float)(seed >> 8) * 0x1p-23f - 1.0f;
    }
    return x;
}

TEST (NoisePitchSourceBank, LevelsHalveDownToSixteenSamplesAndKeepTheirPower)
{
    const auto& bank = pitchBankAt48k();
    ASSERT_TRUE (bank.isReady());
    EXPECT_EQ (bank.getSampleRate(), 48000.0);

    for (int type = 0; type < numNoiseTypes; ++type)
    {
        // Every coarser level, as the cubic reader hears it, has the power
        // of level 0's samples.
        const auto& level0 = bank.getLevel (type, 0);
        const auto power0 = rms (level0) * rms (level0);
        EXPECT_GT (power0, 1.0e-4) << type;

        for (int level = 0; level < NoisePitchSourceBank::numLevels; ++level)
        {
            ASSERT_EQ (bank.getLevel (type, level).size(), (size_t)(1 << (17 - level)));

            if (level == 0)
                continue;

            // Levels are lifted to it, except where a colour has next to
            // nothing left to lift: blue and violet lose their power to the
            // decimation, metallic noise its tones; the floors keep those from
            // being boosted into hiss.
            const auto ratio = NoisePitchSourceBank::reconstructedMeanSquare (bank.getLevel (type, level)) / power0;
            const auto fullyLifted = type <= 2 || type == 5 || (type <= 4 && level <= 3);

            if (fullyLifted)
            {
                EXPECT_NEAR (ratio, 1.0, 0.01) << "type " << type << " level " << level;
            }
            else
            {
                // Only an upper bound: such a level may be quieter than level 0 but not louder,
                // beyond the 1 percent allowed.
                EXPECT_LT (ratio, 1.01) << "type " << type << " level " << level;
            }
        }

        for (int octave = 0; octave < NoisePitchSourceBank::numBlendOctaves; ++octave)
        {
            const auto& gains = bank.getBlendGains (type, octave);
            EXPECT_EQ (gains.front(), 1.0f);
            EXPECT_EQ (gains.back(), 1.0f);
            for (const auto g : gains)
                ASSERT_TRUE (g >= 1.0f && g <= 2.0f);
        }
    }
}

TEST (NoisePitchSourceBank, ResonanceSitsAtMiddleCWhereTheLevelCanHoldIt)
{
    // At 48 kHz, levels 0..6 (down to 750 Hz) carry it; from 375 Hz on, where
    // 0.45 × rate no longer exceeds middle C, a level is left as it is.
    for (int level = 0; level < NoisePitchSourceBank::numLevels; ++level)
    {
        // Level 6 runs at 750 Hz, and 0.45 × 750 = 337.5 Hz is above middle C at about 261.6 Hz;
        // level 7 runs at 375 Hz, which allows only 168.75 Hz.
        const auto rate = 48000.0 / (1 << level);
        auto x = seededNoise ((size_t)(1 << (17 - level)), 7u + (unsigned)level);
        const auto dry = x;
        NoisePitchSourceBank::addPitchResonance (x, rate);

        if (level >= 7)
        {
            EXPECT_EQ (x, dry) << level;
            continue;
        }

        EXPECT_NE (x, dry) << level;
        EXPECT_NEAR (rms (x), rms (dry), 1.0e-3 * rms (dry)) << "power restored, level " << level;

        if (level <= 3)
        {
            // A peak at middle C well above the flat noise around it.
            const auto spectrum = welchSpectrum (x, 4096);
            const auto atC = bandMean (spectrum, (middleC - 15.0) / rate, (middleC + 15.0) / rate);
            // The comparison band, about 785 to 916 Hz, still fits below half of level 3's 6 kHz
            // rate, and with 16384 samples that level still fills four windows of 4096.
            const auto above = bandMean (spectrum, (3.0 * middleC) / rate, (3.5 * middleC) / rate);
            EXPECT_GT (atC / above, 8.0) << level;
        }
    }

    // A silent level stays silent.
    std::vector<float> silent (1024, 0.0f);
    // A ratio of powers would be 0/0 for silence, hence the check for exact zeros, which NaN would
    // fail.
    NoisePitchSourceBank::addPitchResonance (silent, 48000.0);
    EXPECT_EQ (silent, std::vector<float> (1024, 0.0f));
}

TEST (NoisePitchSourceBank, RebuildingAtTheSameRateDoesNothing)
{
    NoisePitchSourceBank bank;
    int calls = 0;
    const auto counting = [&calls] (int)
    { ++calls; return 0.25f * (float) (calls % 7) - 0.75f; };

    bank.prepare (8000.0, counting);
    EXPECT_TRUE (bank.isReady());
    // Per type this is 4096 + 131072 + 512 = 135680 calls; the middle term is the length of level
    // 0.
    EXPECT_EQ (calls, numNoiseTypes * (4096 + (1 << 17) + 512));

    calls = 0;
    bank.prepare (8000.0, counting);
    EXPECT_EQ (calls, 0);

    bank.prepare (16000.0, counting);
    EXPECT_GT (calls, 0);
    EXPECT_EQ (bank.getSampleRate(), 16000.0);
}

TEST (NoisePitchSourceBank, PitchedWhiteNoiseResonatesAtTheNote)
{
    NoiseGenerator g;
    g.setParameters ({0, 1.0f, 20000.0f, 0.0f, true});
    g.prepare (48000.0);
    g.setPitchBank (&pitchBankAt48k());
    // Reading faster by 440 / middle C moves the stored resonance from middle C up to 440 Hz.
    g.setPitchRatio (440.0 / middleC, 0);
    g.startNote (3);

    std::vector<float> x (1 << 17);
    for (auto& v : x)
        v = g.getNextStereoSample().left;

    const auto spectrum = welchSpectrum (x, 4096);
    std::size_t peak = 0;
    const auto low = (std::size_t) (150.0 * 4096 / 48000.0), high = (std::size_t) (3000.0 * 4096 / 48000.0);
    for (auto k = low; k <= high; ++k)
        if (spectrum[k] > spectrum[peak])
            peak = k;

    // One bin is 48000 / 4096 = 11.7 Hz wide, so the tolerance of 15 Hz allows the peak to be
    // about one bin off.
    EXPECT_NEAR ((double)peak * 48000.0 / 4096.0, 440.0, 15.0);
}

TEST (NoisePitchSourceBank, RatioChoosesTheOctaveLevelAndTheBlend)
{
    NoiseGenerator g;
    g.setParameters ({0, 1.0f, 20000.0f, 0.0f, true});
    g.prepare (48000.0);
    g.setPitchBank (&pitchBankAt48k());

    // The octave is the whole part of log2(ratio) and the blend is ratio / 2^octave − 1: 3 gives
    // 3/2 − 1 = 0.5 in octave 1, and 8192/3 gives 1.3333 − 1 in octave 11. Below a ratio of 1 both
    // stay 0.
    const struct
    {
        double ratio;
        int octave;
        float blend;
    } cases[]{
        {1.0, 0, 0.0f}, {0.25, 0, 0.0f}, {3.0, 1, 0.5f}, {6.0, 2, 0.5f}, {8192.0 / 3.0, 11, 1.0f / 3.0f}, {4096.0, 12, 0.0f}, {1.0e9, 12, 0.0f}, // clamped to 4,096
    };

    for (const auto& c : cases)
    {
        g.setPitchRatio (c.ratio, 0);
        const auto before = g.getPitchReader (NoiseType::white).position;
        g.getNextStereoSample();
        EXPECT_EQ (g.getPitchOctave(), c.octave) << c.ratio;
        EXPECT_NEAR (g.getPitchOctaveFraction(), c.blend, 1.0e-6f) << c.ratio;

        const auto clamped = std::min (c.ratio, 4096.0);
        auto advanced = g.getPitchReader (NoiseType::white).position - before;
        // The position wraps at the end of the loop, which makes the difference negative; one loop
        // length added undoes it.
        if (advanced < 0.0)
            advanced += NoisePitchSourceBank::loopLength;
        EXPECT_NEAR (advanced, clamped, 1.0e-9) << c.ratio; // ratio 3: 1.5 level-1 samples per sample
    }
}

TEST (NoisePitchSourceBank, ReadersJumpAfterAFadeAndMetallicReadersNever)
{
    const auto& bank = pitchBankAt48k();
    NoisePitchSourceReader reader;
    reader.reset (0x1234u);
    const auto target = reader.nextPosition;

    float last = 0.0f;
    for (int i = 0; i < 32768; ++i)
    {
        // Read before the call, since the call moves sinceJump on. The fade fills the last 32768 −
        // 30720 = 2048 samples.
        const auto inFade = reader.sinceJump >= 30720.0;
        last = reader.processWithMixGain (bank, 0, 0, true, 1.0, 0.0f, 1.0f);
        ASSERT_EQ (inFade, i >= 30720) << i;
    }

    // The jump lands where the fade had been reading, 2,048 samples on.
    EXPECT_EQ (reader.sinceJump, 0.0);
    EXPECT_EQ (reader.position, std::fmod (target + 2048.0, NoisePitchSourceBank::loopLength));
    EXPECT_NE (reader.nextPosition, target);
    // position has already moved past the last sample, hence the − 1.
    EXPECT_NEAR (last, bank.read (0, 0, reader.position - 1.0, 0.0f), 0.02f); // the fade ended on it

    NoisePitchSourceReader metallic;
    metallic.reset (0x1234u);
    const auto metallicStart = metallic.position;
    // 100000 samples cover three jump intervals of 32768, so an unbroken straight run shows that
    // the false argument keeps this reader from jumping.
    for (int i = 0; i < 100000; ++i)
        metallic.processWithMixGain (bank, 6, 0, false, 1.0, 0.0f, 1.0f);
    EXPECT_EQ (metallic.position, std::fmod (metallicStart + 100000.0, NoisePitchSourceBank::loopLength));
}
} // namespace
} // namespace marlume::synth::test
