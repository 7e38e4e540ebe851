#include "synth/GreyNoiseFilter.h"

#include "common/SharedPerRate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include <emmintrin.h>

namespace marlume::synth
{
namespace
{
enum class SectionKind
{
    lowShelf,
    peaking,
    highShelf
};

struct SectionDesign
{
    SectionKind kind;
    double angularFrequency; // 2π × centre or corner frequency, rad/s
    double amplitude;        // A = 10^(gain dB / 40)
    double alphaScale;       // α = sin ω × alphaScale
};

// 265 Hz low shelf +14.85 dB (slope 1.07206), 1.5 kHz peak +4.22 dB (Q 2.86),
// 3.9 kHz dip −7.61 dB (Q 1.25), 3.7 kHz high shelf +7 dB (slope 1.32) and
// 9.1 kHz peak +8.8 dB (Q 2.15). Shelf α is sin ω / 2 × √((A + 1/A)(1/S − 1) + 2).
constexpr std::array<SectionDesign, GreyNoiseFilter::numSections> designs{{
    {SectionKind::lowShelf, 1664.9798671160097, 2.3509857675971473, 0.5 * 1.3466196588704469},
    {SectionKind::peaking, 9447.757027136726, 1.2748102596208666, 1.0 / 5.724882},
    {SectionKind::peaking, 24488.424005465087, 0.6454591325799648, 1.0 / 2.501766},
    {SectionKind::highShelf, 23188.60612371351, 1.4962356560944334, 0.5 * 1.2147868128928656},
    {SectionKind::peaking, 57266.467763665234, 1.6595869074375607, 1.0 / 4.30966},
}};

void design (NoiseBiquad& section, const SectionDesign& d, double rate) noexcept
{
    const auto w = d.angularFrequency / rate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) * d.alphaScale;
    const auto a = d.amplitude;

    switch (d.kind)
    {
        case SectionKind::lowShelf:
        {
            const auto k = 2.0 * std::sqrt (a) * alpha;
            section.setCoefficients (a * ((a + 1.0) - (a - 1.0) * cosW + k),
                                     2.0 * a * ((a - 1.0) - (a + 1.0) * cosW),
                                     a * ((a + 1.0) - (a - 1.0) * cosW - k),
                                     (a + 1.0) + (a - 1.0) * cosW + k,
                                     -2.0 * ((a - 1.0) + (a + 1.0) * cosW),
                                     (a + 1.0) + (a - 1.0) * cosW - k);
            break;
        }
        case SectionKind::highShelf:
        {
            const auto k = 2.0 * std::sqrt (a) * alpha;
            section.setCoefficients (a * ((a + 1.0) + (a - 1.0) * cosW + k),
                                     -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW),
                                     a * ((a + 1.0) + (a - 1.0) * cosW - k),
                                     (a + 1.0) - (a - 1.0) * cosW + k,
                                     2.0 * ((a - 1.0) - (a + 1.0) * cosW),
                                     (a + 1.0) - (a - 1.0) * cosW - k);
            break;
        }
        case SectionKind::peaking:
            section.setCoefficients (1.0 + alpha * a, -2.0 * cosW, 1.0 - alpha * a,
                                     1.0 + alpha / a, -2.0 * cosW, 1.0 - alpha / a);
            break;
    }
}
} // namespace

void GreyNoiseFilter::prepare (double rate) noexcept
{
    if (!(rate > 0.0) || !std::isfinite (rate))
        rate = 44100.0;

    sampleRate = std::clamp (rate, 44100.0, 192000.0);

    for (int i = 0; i < numSections; ++i)
        design (sections[(size_t)i], designs[(size_t)i], sampleRate);

    // NoiseBiquad runs its double coefficients rounded to float.
    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto& s = sections[k];
        wavefront.b0[k] = static_cast<float> (s.b0);
        wavefront.b1[k] = static_cast<float> (s.b1);
        wavefront.b2[k] = static_cast<float> (s.b2);
        wavefront.a1[k] = static_cast<float> (s.a1);
        wavefront.a2[k] = static_cast<float> (s.a2);
    }

    dcCoefficient = static_cast<float> (std::exp (-2.0 * std::numbers::pi * 5.0 / sampleRate));
    reset();

    // The loudness gain depends on the rate alone: every filter in the
    // process shares it.
    static common::SharedPerRate<float> gainsPerRate;
    outputGain = gainsPerRate.keep (sampleRate, [this]
    {
        double sum = 0.0;
        for (int k = 0; k < 4096; ++k)
            sum += responseMagnitudeSquared ((k + 0.5) * (sampleRate / 2.0) / 4096.0, true);

        // The uniform white source has a variance of 1/3.
        const auto meanSquare = sum / 3.0 / 4096.0;
        return static_cast<float> (std::clamp (0.2 / std::sqrt (std::max (meanSquare, 1.0e-12)), 0.01, 2.0));
    });
}

void GreyNoiseFilter::reset() noexcept
{
    for (auto& s : sections)
        s.reset();

    dcPreviousInput = dcPreviousOutput = 0.0f;
}

float GreyNoiseFilter::processSample (float x) noexcept
{
    for (auto& s : sections)
        x = s.processSample (x);

    const auto out = dcCoefficient * dcPreviousOutput + (x - dcPreviousInput);
    dcPreviousInput = x;
    dcPreviousOutput = out;
    return out * outputGain;
}

void GreyNoiseFilter::processSpan (const float* input, float* output, int n) noexcept
{
    if (n <= 0)
        return;

    const auto b0 = _mm_load_ps (wavefront.b0);
    const auto b1 = _mm_load_ps (wavefront.b1);
    const auto b2 = _mm_load_ps (wavefront.b2);
    const auto a1 = _mm_load_ps (wavefront.a1);
    const auto a2 = _mm_load_ps (wavefront.a2);
    auto state1 = _mm_setr_ps (sections[0].state1, sections[1].state1, sections[2].state1, sections[3].state1);
    auto state2 = _mm_setr_ps (sections[0].state2, sections[1].state2, sections[2].state2, sections[3].state2);
    auto y = _mm_setzero_ps();

    // Step t: lane k takes sample t - k, its input the output lane k - 1 gave
    // on step t - 1 (lane 0 takes input[t]); lane 3 gives sample t - 3.
    // NoiseBiquad::processSample's operations, in its order, in every lane.
    // A step with every lane active takes the new states without a blend.
    const auto step = [&] (float x0, __m128 active, bool allActive) noexcept
    {
        const auto x = _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (y), 4)), _mm_set_ss (x0));
        y = _mm_add_ps (_mm_mul_ps (b0, x), state1);
        const auto next1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), state2);
        const auto next2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        if (allActive)
        {
            state1 = next1;
            state2 = next2;
            return;
        }
        state1 = _mm_or_ps (_mm_and_ps (active, next1), _mm_andnot_ps (active, state1));
        state2 = _mm_or_ps (_mm_and_ps (active, next2), _mm_andnot_ps (active, state2));
    };
    const auto lastLane = [&y]() noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 3, 3))); };

    // The fifth section, the DC blocker and the gain take each sample as
    // lane 3 gives it, state in registers: their chain and the wavefront's
    // wait on themselves alone, so the two run side by side.
    auto last = sections[4];
    auto previousInput = dcPreviousInput;
    auto previousOutput = dcPreviousOutput;
    const auto finish = [&] (float x4) noexcept
    {
        const auto x = last.processSample (x4);
        const auto out = dcCoefficient * previousOutput + (x - previousInput);
        previousInput = x;
        previousOutput = out;
        return out * outputGain;
    };

    // Lanes whose sample t - k lies outside the span keep their state: the
    // first three steps and the three after the last input.
    const auto activeLanes = [n] (int t) noexcept
    {
        const auto on = [n, t] (int k) { return t - k >= 0 && t - k < n ? -1 : 0; };
        return _mm_castsi128_ps (_mm_setr_epi32 (on (0), on (1), on (2), on (3)));
    };

    const int steps = n + 3;
    int t = 0;
    for (; t < std::min (3, n); ++t)
        step (input[t], activeLanes (t), false);
    for (; t < n; ++t)
    {
        step (input[t], __m128{}, true);
        output[t - 3] = finish (lastLane());
    }
    for (; t < steps; ++t)
    {
        step (t < n ? input[t] : 0.0f, activeLanes (t), false);
        if (t >= 3)
            output[t - 3] = finish (lastLane());
    }

    alignas (16) float s1[4], s2[4];
    _mm_store_ps (s1, state1);
    _mm_store_ps (s2, state2);
    for (std::size_t k = 0; k < 4; ++k)
    {
        sections[k].state1 = s1[k];
        sections[k].state2 = s2[k];
    }
    sections[4] = last;
    dcPreviousInput = previousInput;
    dcPreviousOutput = previousOutput;
}

double GreyNoiseFilter::responseMagnitudeSquared (double frequencyHz, bool includeSmoothing) const noexcept
{
    using Complex = std::complex<double>;

    const auto f = std::clamp (frequencyHz, 0.0, 0.499 * sampleRate);
    const auto z = std::polar (1.0, -2.0 * std::numbers::pi * f / sampleRate); // z^-1
    const auto z2 = z * z;

    Complex h{1.0, 0.0};
    const auto multiply = [&h] (Complex numerator, Complex denominator)
    {
        h *= numerator / denominator;
    };

    for (const auto& s : sections)
        multiply (s.b0 + s.b1 * z + s.b2 * z2, 1.0 + s.a1 * z + s.a2 * z2);

    multiply (1.0 - z, 1.0 - static_cast<double> (dcCoefficient) * z);

    if (includeSmoothing)
    {
        const auto p = std::exp (-2.0 * std::numbers::pi * 20000.0 / sampleRate);
        multiply (Complex{1.0 - p, 0.0}, 1.0 - p * z);
    }

    const auto magnitude = std::norm (h);
    return std::isfinite (magnitude) ? magnitude : std::numeric_limits<double>::infinity();
}
} // namespace marlume::synth
