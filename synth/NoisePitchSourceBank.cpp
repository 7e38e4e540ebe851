#include "synth/NoisePitchSourceBank.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <numbers>

namespace marlume::synth
{
namespace
{
constexpr int decimationTaps = 33;

/** The decimation low-pass: a Blackman-windowed sinc with its cutoff at 0.225
    of the rate (0.9 of the decimated level's Nyquist frequency), unity gain at DC. */
std::array<double, decimationTaps> makeDecimationFilter()
{
    std::array<double, decimationTaps> h{};
    double sum = 0.0;

    for (int i = 0; i < decimationTaps; ++i)
    {
        const auto n = i - decimationTaps / 2;
        const auto sinc = n == 0 ? 0.45 : std::sin (0.45 * std::numbers::pi * n) / (std::numbers::pi * n);
        const auto window = 0.42 - 0.5 * std::cos (2.0 * std::numbers::pi * i / 32.0) + 0.08 * std::cos (4.0 * std::numbers::pi * i / 32.0);
        h[(size_t)i] = sinc * window;
        sum += h[(size_t)i];
    }

    for (auto& tap : h)
        tap /= sum;

    return h;
}

/** Catmull-Rom read of a looping level (its length a power of two) at a
    position in its own samples. */
float cubicRead (const std::vector<float>& level, double position) noexcept
{
    const auto mask = (std::int64_t)level.size() - 1;
    const auto i = (std::int64_t)position;
    const auto x = static_cast<float> (position - (double)i);
    const auto l = level[(size_t)((i - 1) & mask)];
    const auto m = level[(size_t)(i & mask)];
    const auto n = level[(size_t)((i + 1) & mask)];
    const auto q = level[(size_t)((i + 2) & mask)];

    return ((((m - n) * 3.0f + q - l) * x + (4.0f * n + 2.0f * l - 5.0f * m - q)) * x + (n - l)) * 0.5f * x + m;
}

double meanSquare (const std::vector<float>& level) noexcept
{
    double sum = 0.0;
    for (const auto s : level)
        sum += (double)s * (double)s;

    return level.empty() ? 0.0 : sum / (double)level.size();
}

void scale (std::vector<float>& level, float gain) noexcept
{
    for (auto& s : level)
        s *= gain;
}
} // namespace

void NoisePitchSourceBank::buildType (int type, const std::vector<float>& generated, double sampleRate)
{
    auto& typeLevels = levels[(size_t)type];

    // Level 0: one loop whose last 512 samples glide into the material that
    // precedes its first sample, so the wrap is seamless.
    auto& level0 = typeLevels[0];
    level0.resize ((size_t)loopLength);
    constexpr int glideStart = loopLength - loopOverlap;

    for (int k = 0; k < loopLength; ++k)
    {
        auto value = generated[(size_t)(k + loopOverlap)];

        if (k >= glideStart)
            value += (generated[(size_t)(k - glideStart)] - value) * (static_cast<float> (k - glideStart) / (float)loopOverlap);

        level0[(size_t)k] = value;
    }

    double mean = 0.0;
    for (const auto s : level0)
        mean += s;

    mean /= (double)loopLength;

    for (auto& s : level0)
        s -= static_cast<float> (mean);

    const auto level0MeanSquare = meanSquare (level0);

    // Octave levels, each decimated circularly from the one before.
    static const auto h = makeDecimationFilter();

    for (int k = 1; k < numLevels; ++k)
    {
        const auto& previous = typeLevels[(size_t)k - 1];
        auto& level = typeLevels[(size_t)k];
        const auto length = (int)previous.size() / 2;
        const auto mask = (int)previous.size() - 1;
        level.resize ((size_t)length);

        for (int j = 0; j < length; ++j)
        {
            double sum = 0.0;
            for (int i = 0; i < decimationTaps; ++i)
                sum += h[(size_t)i] * previous[(size_t)((2 * j - decimationTaps / 2 + i) & mask)];

            level[(size_t)j] = static_cast<float> (sum);
        }
    }

    if (type <= static_cast<int> (NoiseType::violet))
        for (int k = 0; k < numLevels; ++k)
            addPitchResonance (typeLevels[(size_t)k], sampleRate / std::ldexp (1.0, k));

    // Every level as loud as level 0, as the reader hears it. Metallic noise is
    // tonal and loses most of its power in the coarse levels; its floor keeps
    // those from being boosted into hiss.
    const auto floor = (type == static_cast<int> (NoiseType::metallic) ? 0.0625 : 0.00000001) * level0MeanSquare + 1.0e-20;

    for (int k = 1; k < numLevels; ++k)
    {
        auto& level = typeLevels[(size_t)k];
        scale (level, static_cast<float> (std::sqrt (level0MeanSquare / std::max (floor, reconstructedMeanSquare (level)))));
    }

    prepareBlendGains (type);
}

void NoisePitchSourceBank::addPitchResonance (std::vector<float>& level, double levelRate)
{
    const auto dryMeanSquare = meanSquare (level);

    if (0.45 * levelRate <= middleCHz || dryMeanSquare < 1.0e-20)
        return;

    // Two band-passes of Q 4 in series: a resonance that rings for a few dozen
    // cycles, so it reads as pitch without turning the noise into a tone.
    auto coefficients = juce::dsp::IIR::Coefficients<double>::makeBandPass (levelRate, middleCHz, 4.0);
    juce::dsp::IIR::Filter<double> first (coefficients), second (coefficients);

    // One pass over the loop settles the filters on it; the second is kept.
    for (const auto s : level)
        second.processSample (first.processSample ((double)s));

    std::vector<double> resonance (level.size());
    double mean = 0.0;

    for (size_t i = 0; i < level.size(); ++i)
    {
        resonance[i] = second.processSample (first.processSample ((double)level[i]));
        mean += resonance[i];
    }

    mean /= (double)level.size();
    double resonanceMeanSquare = 0.0;

    for (auto& r : resonance)
    {
        r -= mean;
        resonanceMeanSquare += r * r;
    }

    resonanceMeanSquare /= (double)level.size();

    if (resonanceMeanSquare < 1.0e-14 * dryMeanSquare)
        return;

    // 80 % of the power dry, 20 % resonance.
    const auto resonanceGain = std::sqrt (0.2 * dryMeanSquare / resonanceMeanSquare);

    for (size_t i = 0; i < level.size(); ++i)
        level[i] = static_cast<float> ((double)level[i] * 0.8944271909999159 + resonance[i] * resonanceGain);

    scale (level, static_cast<float> (std::sqrt (dryMeanSquare / std::max (meanSquare (level), 1.0e-20))));
}

double NoisePitchSourceBank::reconstructedMeanSquare (const std::vector<float>& level)
{
    if (level.empty())
        return 0.0;

    double sum = 0.0;

    for (size_t i = 0; i < level.size(); ++i)
        for (int quarter = 0; quarter < 4; ++quarter)
        {
            const auto v = (double)cubicRead (level, (double)i + 0.25 * quarter);
            sum += v * v;
        }

    return sum / (4.0 * (double)level.size());
}

void NoisePitchSourceBank::prepareBlendGains (int type)
{
    for (int octave = 0; octave < numBlendOctaves; ++octave)
    {
        const auto& a = levels[(size_t)type][(size_t)octave];
        const auto& b = levels[(size_t)type][(size_t)octave + 1];
        double aa = 0.0, ab = 0.0, bb = 0.0;

        for (size_t i = 0; i < a.size(); ++i)
            for (int quarter = 0; quarter < 4; ++quarter)
            {
                const auto p = (double)i + 0.25 * quarter;
                const auto va = (double)cubicRead (a, p);
                const auto vb = (double)cubicRead (b, p * 0.5);
                aa += va * va;
                ab += va * vb;
                bb += vb * vb;
            }

        auto& gains = blendGains[(size_t)type][(size_t)octave];
        gains.front() = gains.back() = 1.0f;

        // The power a linear fade should have over the power it has.
        for (int u = 1; u < numBlendPoints - 1; ++u)
        {
            const auto e = u / 64.0;
            const auto expected = (1.0 - e) * aa + e * bb;
            const auto actual = (1.0 - e) * (1.0 - e) * aa + 2.0 * (1.0 - e) * e * ab + e * e * bb;
            const auto q = expected / std::max (actual, 1.0e-20);
            gains[(size_t)u] = q < 1.0 ? 1.0f : static_cast<float> (std::sqrt (std::min (q, 4.0)));
        }
    }
}

float NoisePitchSourceBank::read (int type, int octave, double position, float blend) const noexcept
{
    const auto& typeLevels = levels[(size_t)type];
    // Scaling by a power of two is exact.
    const auto levelPosition = position * (1.0 / (double)(1 << octave));
    const auto v = cubicRead (typeLevels[(size_t)octave], levelPosition);

    if (octave >= numLevels - 1 || blend == 0.0f)
        return v;

    const auto next = cubicRead (typeLevels[(size_t)octave + 1], levelPosition * 0.5);
    return v + (next - v) * blend;
}
} // namespace marlume::synth
