#include "fx/effects/bbd_chorus/BbdDelayVoice.h"


#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double pi = 3.141592653589793;

double cornerHz (float cutoff, double rate) noexcept
{
    if (!std::isfinite (cutoff))
        return 8000.0;
    if (cutoff < 200.0f)
        return 200.0;
    return std::min (0.45 * rate, (double)cutoff);
}

float flush (float x) noexcept
{
    return std::abs (x) < 1.0e-24f ? 0.0f : x;
}
} // namespace

void BbdDelayVoice::prepare (double rate, float maxDelayMs)
{
    sampleRate = std::max (8000.0, rate);
    const auto n = (std::uint64_t)std::ceil (std::max (1.0, (double)maxDelayMs) * 0.001 * sampleRate);
    buffer.assign ((size_t)n + 8, 0.0f);
    line.attach (buffer.data(), buffer.size(), std::max (FractionalDelayLine::minimumSafeDelaySamples, (double)n));
    line.clear();
    ic1 = ic2 = outputState = 0.0f;
}

void BbdDelayVoice::release()
{
    line.attach (nullptr, 0, 0.0);
    std::vector<float>().swap (buffer);
}

void BbdDelayVoice::reset() noexcept
{
    line.clear();
    ic1 = ic2 = outputState = 0.0f;
}

void BbdDelayVoice::setCharacter (float inCutoff, float outCutoff, float sat, float gain, float clock) noexcept
{
    clock = std::isfinite (clock) ? std::clamp (clock, 0.5f, 2.0f) : 1.0f;
    gain = std::isfinite (gain) ? gain : 0.0f;
    sat = (std::isfinite (sat) && std::isnormal (sat)) ? std::clamp (sat, 0.0f, 2.0f) : 0.0f;
    if (characterSet && inCutoff == inputCutoffHz && outCutoff == outputCutoffHz && sat == saturation && gain == gainDb && clock == clockScale)
        return;

    inputCutoffHz = inCutoff;
    outputCutoffHz = outCutoff;
    gainDb = gain;
    clockScale = clock;

    const auto scale = (clock - 1.0f) * 0.08f + 1.0f;
    const auto g = std::tan (pi * cornerHz (inCutoff * scale, sampleRate) / sampleRate);
    const auto k = std::sqrt (2.0);
    a1 = (float)(1.0 / (1.0 + g * (g + k)));
    a2 = (float)(g * a1);
    a3 = (float)(g * a2);

    outputCoefficient = (float)(1.0 - std::exp (-2.0 * pi * cornerHz (outCutoff * scale, sampleRate) / sampleRate));
    outputGain = std::pow (10.0f, gain / 20.0f);
    saturation = sat;
    characterSet = true;
}

__attribute__ ((always_inline)) inline float BbdDelayVoice::step (FilterState& state, float x, float delayMs) noexcept
{
    auto& ic1 = state.ic1;
    auto& ic2 = state.ic2;
    const auto w3 = x - ic2;
    const auto w1 = a1 * ic1 + a2 * w3;
    auto w2 = ic2 + a2 * ic1 + a3 * w3;
    ic1 = 2.0f * w1 - ic1;
    ic2 = 2.0f * w2 - ic2;
    if (!std::isfinite (ic1) || !std::isfinite (ic2) || std::abs (ic1) > 1.0e6f || std::abs (ic2) > 1.0e6f)
    {
        ic1 = ic2 = 0.0f;
        w2 = 0.0f;
    }
    ic1 = flush (ic1);
    ic2 = flush (ic2);

    const auto y = w2 / (saturation * w2 * w2 + 1.0f);
    if (!std::isfinite (y))
        line.nonFiniteSeen = true;
    line.write (y);

    // The line's clampDelay, inline: d is finite here.
    const auto d = std::isfinite (delayMs) ? (double)delayMs * 0.001 * sampleRate : 0.001 * sampleRate;
    const auto clamped = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (d, line.maximumDelaySamples));
    const auto read = line.readFilled (clamped);

    auto& out = state.output;
    out += outputCoefficient * (read - out);
    if (!std::isfinite (out) || std::abs (out) > 1.0e6f)
        out = 0.0f;
    out = flush (out);
    return out * outputGain;
}

float BbdDelayVoice::processSample (float x, float delayMs) noexcept
{
    FilterState state{ic1, ic2, outputState};
    const auto y = step (state, x, delayMs);
    ic1 = state.ic1;
    ic2 = state.ic2;
    outputState = state.output;
    return y;
}

void BbdDelayVoice::processBlock (const float* input, const float* delaysMs, float* output, int n) noexcept
{
    FilterState state{ic1, ic2, outputState};
    for (int i = 0; i < n; ++i)
        output[i] = step (state, input[i], delaysMs[i]);
    ic1 = state.ic1;
    ic2 = state.ic2;
    outputState = state.output;
}
void BbdDelayVoice::processPair (BbdDelayVoice& a, BbdDelayVoice& b, const float* inputA, const float* inputB, const float* delaysA, const float* delaysB,
                                 float* outputA, float* outputB, int n) noexcept
{
    if (!a.line.readsFilled() || !b.line.readsFilled())
    {
        a.processBlock (inputA, delaysA, outputA, n);
        b.processBlock (inputB, delaysB, outputB, n);
        return;
    }

    // Lane 0 is voice a, lane 1 voice b: step()'s arithmetic lane by lane.
    const auto pair = [] (float x, float y) { return _mm_setr_ps (x, y, 0.0f, 0.0f); };
    const auto signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (1.0e6f), tiny = _mm_set1_ps (1.0e-24f), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
    const auto magnitude = [signBit] (__m128 x) { return _mm_andnot_ps (signBit, x); };
    // Within ±1e6 (a NaN or an infinity fails the comparison).
    const auto bounded = [&] (__m128 x) { return _mm_cmple_ps (magnitude (x), largest); };
    const auto flushed = [&] (__m128 x) { return _mm_andnot_ps (_mm_cmplt_ps (magnitude (x), tiny), x); };
    const auto a1 = pair (a.a1, b.a1), a2 = pair (a.a2, b.a2), a3 = pair (a.a3, b.a3), saturation = pair (a.saturation, b.saturation);
    const auto outputCoefficient = pair (a.outputCoefficient, b.outputCoefficient), outputGain = pair (a.outputGain, b.outputGain);
    auto ic1 = pair (a.ic1, b.ic1), ic2 = pair (a.ic2, b.ic2), out = pair (a.outputState, b.outputState);

    FractionalDelayLine* lines[2]{&a.line, &b.line};
    const double rates[2]{a.sampleRate, b.sampleRate};
    const float* delays[2]{delaysA, delaysB};
    for (int i = 0; i < n; ++i)
    {
        const auto x = pair (inputA[i], inputB[i]);
        const auto w3 = _mm_sub_ps (x, ic2);
        const auto w1 = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, w3));
        auto w2 = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, w3));
        ic1 = _mm_sub_ps (_mm_mul_ps (two, w1), ic1);
        ic2 = _mm_sub_ps (_mm_mul_ps (two, w2), ic2);
        const auto keep = _mm_and_ps (bounded (ic1), bounded (ic2));
        ic1 = flushed (_mm_and_ps (keep, ic1));
        ic2 = flushed (_mm_and_ps (keep, ic2));
        w2 = _mm_and_ps (keep, w2);

        const auto y = _mm_div_ps (w2, _mm_add_ps (_mm_mul_ps (_mm_mul_ps (saturation, w2), w2), one));
        alignas (16) float written[4];
        _mm_store_ps (written, y);

        // Each line's write, then both reads at once (readFilled's, lane by lane).
        double clamped[2];
        for (int v = 0; v < 2; ++v)
        {
            auto& line = *lines[v];
            if (!std::isfinite (written[v]))
                line.nonFiniteSeen = true;
            line.write (written[v]);

            const auto delayMs = delays[v][i];
            const auto d = std::isfinite (delayMs) ? (double)delayMs * 0.001 * rates[v] : 0.001 * rates[v];
            clamped[v] = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (d, line.maximumDelaySamples));
        }
        const auto read = FractionalDelayLine::readFilledPair (a.line, clamped[0], b.line, clamped[1]);

        out = _mm_add_ps (out, _mm_mul_ps (outputCoefficient, _mm_sub_ps (read, out)));
        out = flushed (_mm_and_ps (bounded (out), out));
        const auto result = _mm_mul_ps (out, outputGain);
        _mm_store_ss (outputA + i, result);
        _mm_store_ss (outputB + i, _mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    alignas (16) float lanes[3][4];
    _mm_store_ps (lanes[0], ic1);
    _mm_store_ps (lanes[1], ic2);
    _mm_store_ps (lanes[2], out);
    a.ic1 = lanes[0][0], b.ic1 = lanes[0][1];
    a.ic2 = lanes[1][0], b.ic2 = lanes[1][1];
    a.outputState = lanes[2][0], b.outputState = lanes[2][1];
}
} // namespace marlume::fx
