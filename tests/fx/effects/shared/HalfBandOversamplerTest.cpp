#include <cstddef>

#include "fx/effects/shared/HalfBandOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using marlume::fx::HalfBandOversampler;

/** Noise with bursts of silence, near-denormal values and a loud stretch, so the snapping to zero and the state carry are exercised. */
std::vector<float> testSignal (int length, std::uint32_t seed)
{
    std::vector<float> x ((size_t)length);
    for (int i = 0; i < length; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const auto noise = (float)(seed >> 8) / 8388608.0f - 1.0f;
        const auto section = (i / 700) % 4;
        x[(size_t)i] = section == 0 ? noise : section == 1 ? 0.0f : section == 2 ? noise * 1.0e-9f : 6.0f * noise;
    }
    return x;
}

TEST (HalfBandOversampler, GivesJuceOversamplersSamplesBitForBitUpAndDown)
{
    // Both encodings of the all-pass loops: VEX (where the processor has AVX) and plain SSE.
    for (const auto vex : {true, false})
    for (const auto stages : {0, 1, 2})
        for (const auto blockSize : {1, 37, 512})
        {
            const auto maximum = 512;
            juce::dsp::Oversampling<float> reference (2, (size_t)stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
            reference.initProcessing ((size_t)maximum);
            reference.reset();
            HalfBandOversampler ours;
            ours.setVexEncoding (vex);
            ours.prepare (stages, maximum);
            EXPECT_EQ (ours.usesVexEncoding(), vex && juce::SystemStats::hasAVX());
            EXPECT_EQ (ours.getFactor(), 1 << stages);
            EXPECT_EQ (ours.getLatencySamples(), (double)reference.getLatencyInSamples());

            const auto length = 6000;
            const auto left = testSignal (length, 11u), right = testSignal (length, 97u);
            std::vector<float> a (2 * (size_t)maximum), b (2 * (size_t)maximum);
            int mismatches = 0;
            for (int start = 0; start + blockSize <= length; start += blockSize)
            {
                float* refChannels[]{a.data(), a.data() + maximum};
                float* ourChannels[]{b.data(), b.data() + maximum};
                for (int c = 0; c < 2; ++c)
                {
                    std::copy_n ((c == 0 ? left : right).data() + start, blockSize, refChannels[c]);
                    std::copy_n ((c == 0 ? left : right).data() + start, blockSize, ourChannels[c]);
                }
                auto refBlock = juce::dsp::AudioBlock<float> (refChannels, 2, (size_t)blockSize);
                auto refUp = reference.processSamplesUp (refBlock);
                auto ourUp = ours.processUp (ourChannels[0], ourChannels[1], blockSize);
                ASSERT_EQ (refUp.getNumSamples(), ourUp.getNumSamples());
                for (size_t c = 0; c < 2; ++c)
                    for (size_t i = 0; i < refUp.getNumSamples(); ++i)
                    {
                        mismatches += refUp.getSample ((int)c, (int)i) != ourUp.getSample ((int)c, (int)i);
                        // A shaper between the two directions: both sides get the same.
                        const auto shaped = std::tanh (1.5f * refUp.getSample ((int)c, (int)i));
                        refUp.setSample ((int)c, (int)i, shaped);
                        ourUp.setSample ((int)c, (int)i, shaped);
                    }
                reference.processSamplesDown (refBlock);
                ours.processDown (ourChannels[0], ourChannels[1], blockSize);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        mismatches += refChannels[c][i] != ourChannels[c][i];
            }
            EXPECT_EQ (mismatches, 0) << "stages " << stages << ", blocks of " << blockSize << (vex ? ", VEX" : "");
        }
}

/** The same bits, or both NaN: which NaN's sign survives an addition of two
    is the compiler's choice of operand order, not the arithmetic's. */
bool sameSample (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}

TEST (HalfBandOversampler, BothDownStagesInOneLoopGiveTheStagesOneAfterTheOtherWithHostileInput)
{
    // The 4× oversampler runs its two down stages (and the Thiran all-pass)
    // in one loop: against the stages one after the other, bit for bit,
    // with NaN, ±Inf, denormals, ±32 and silence, in blocks of 1, 33 and
    // 4,096, a shaper that folds between the directions, both encodings.
    constexpr int maximum = 4096, length = 3 * maximum + 211;
    auto left = testSignal (length, 5u), right = testSignal (length, 23u);
    for (int i = 0; i < length; i += 97)
        left[(size_t)i] = (i / 97) % 3 == 0 ? 32.0f : (i / 97) % 3 == 1 ? -32.0f : 1.0e-41f;
    left[300] = std::numeric_limits<float>::quiet_NaN();
    right[301] = std::numeric_limits<float>::infinity();
    left[5000] = -std::numeric_limits<float>::infinity();
    right[9000] = std::numeric_limits<float>::denorm_min();

    for (const auto vex : {true, false})
        for (const auto blockSize : {1, 33, maximum})
        {
            HalfBandOversampler together, apart;
            together.setVexEncoding (vex);
            apart.setVexEncoding (vex);
            apart.setStagesTogether (false);
            together.prepare (2, maximum);
            apart.prepare (2, maximum);
            auto a = std::pair {left, right}, b = std::pair {left, right};
            int differences = 0;
            for (int start = 0; start < length; start += blockSize)
            {
                const auto n = std::min (blockSize, length - start);
                for (auto [oversampler, channels] : {std::pair {&together, &a}, std::pair {&apart, &b}})
                {
                    auto up = oversampler->processUp (channels->first.data() + start, channels->second.data() + start, n);
                    for (size_t c = 0; c < 2; ++c)
                        for (size_t i = 0; i < up.getNumSamples(); ++i)
                            up.setSample ((int)c, (int)i, std::fmod (3.0f * up.getSample ((int)c, (int)i), 1.5f));
                    oversampler->processDown (channels->first.data() + start, channels->second.data() + start, n);
                }
            }
            for (size_t i = 0; i < (size_t)length; ++i)
                differences += !sameSample (a.first[i], b.first[i]) || !sameSample (a.second[i], b.second[i]);
            EXPECT_EQ (differences, 0) << "blocks of " << blockSize << (vex ? ", VEX" : "");
        }
}

TEST (HalfBandOversampler, PassesTheAudioBandAndStopsItsImagesAtFourTimes)
{
    // 4× at 48 kHz: a tone in the pass band comes back at its level; the
    // up-sampler's image of it above the base Nyquist frequency is more than
    // 80 dB down, and a tone the shaper puts above 26 kHz (at the 4× rate)
    // folds back into the audio band more than 60 dB down.
    constexpr double rate = 48000.0;
    constexpr int block = 256, blocks = 64;
    const auto tone = [] (double hz, double fs, int i) { return (float)std::sin (2.0 * 3.14159265358979323846 * hz * i / fs); };
    const auto amplitude = [] (const std::vector<float>& x, double hz, double fs, size_t from)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = from; i < x.size(); ++i)
        {
            const auto w = 2.0 * 3.14159265358979323846 * hz * (double)i / fs;
            re += x[i] * std::cos (w);
            im += x[i] * std::sin (w);
        }
        return 2.0 * std::hypot (re, im) / (double)(x.size() - from);
    };

    HalfBandOversampler ours;
    ours.prepare (2, block);
    std::vector<float> passOut, upped;
    std::vector<float> l (block), r (block);
    for (int k = 0; k < blocks; ++k)
    {
        for (int i = 0; i < block; ++i)
            l[(size_t)i] = r[(size_t)i] = tone (1000.0, rate, k * block + i);
        auto up = ours.processUp (l.data(), r.data(), block);
        for (size_t i = 0; i < up.getNumSamples(); ++i)
            upped.push_back (up.getSample (0, (int)i));
        ours.processDown (l.data(), r.data(), block);
        passOut.insert (passOut.end(), l.begin(), l.end());
    }
    EXPECT_NEAR (amplitude (passOut, 1000.0, rate, 4096), 1.0, 0.001);
    EXPECT_NEAR (amplitude (upped, 1000.0, 4.0 * rate, 16384), 1.0, 0.001);
    EXPECT_LT (amplitude (upped, 47000.0, 4.0 * rate, 16384), 1.0e-4);

    // A 40 kHz tone written at the 4× rate would alias to 8 kHz.
    ours.reset();
    std::vector<float> folded;
    for (int k = 0; k < blocks; ++k)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        auto up = ours.processUp (l.data(), r.data(), block);
        for (size_t i = 0; i < up.getNumSamples(); ++i)
            up.setSample (0, (int)i, tone (40000.0, 4.0 * rate, k * block * 4 + (int)i));
        ours.processDown (l.data(), r.data(), block);
        folded.insert (folded.end(), l.begin(), l.end());
    }
    EXPECT_LT (amplitude (folded, 8000.0, rate, 4096), 1.0e-3);
}
} // namespace
