#include "fx/effects/algorithmic_reverb/AlgorithmicReverbInputDiffuser.h"

#include "common/Numbers.h"
#include "fx/effects/shared/ModulatedDelayLine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float clampSize (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.7f;
}
float clampDiffusion (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.78f;
}

float sizeFactorFor (float size) noexcept
{
    return 0.8f + size * (1.2f - 0.8f);
}

float coefficientFor (AlgorithmicReverbMode mode, float diffusion) noexcept
{
    const auto minimum = AlgorithmicReverbConfig::row (mode).minimumDiffusion;
    return minimum + diffusion * (1.0f - minimum);
}

// (sign, channel) of the first stage's eight inputs: channel 0 left, 1 right.
constexpr std::array<float, 8> inputSign{1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f};
constexpr std::array<int, 8> inputChannel{0, 1, 0, 1, 0, 1, 0, 1};
} // namespace

// clang-format off
const std::array<std::array<float, 8>, AlgorithmicReverbInputDiffuser::numStages> AlgorithmicReverbInputDiffuser::lineFactors{{
    {0.06f, 0.94f, 0.19f, 1.0f, 0.44f, 0.31f, 0.71f, 0.58f},
    {0.58f, 0.06f, 1.0f, 0.31f, 0.94f, 0.19f, 0.44f, 0.71f},
    {0.31f, 0.71f, 0.06f, 0.58f, 0.19f, 1.0f, 0.94f, 0.44f},
    {1.0f, 0.44f, 0.71f, 0.06f, 0.58f, 0.94f, 0.31f, 0.19f},
}};

const std::array<float, AlgorithmicReverbInputDiffuser::numStages * AlgorithmicReverbInputDiffuser::numLinesPerStage> AlgorithmicReverbInputDiffuser::polarity{
     1, -1,  1,  1, -1,  1, -1, -1,
    -1,  1,  1, -1,  1, -1, -1,  1,
     1,  1, -1, -1,  1, -1,  1, -1,
    -1, -1,  1, -1, -1,  1,  1,  1,
};
// clang-format on

void AlgorithmicReverbInputDiffuser::prepare (double rate, AlgorithmicReverbMode newMode, float newSize, float newDiffusion)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    for (int s = 0; s < numStages; ++s)
    {
        // Room for the longest stage at the largest size, plus 4 ms for the reads.
        const auto seconds = ((double)AlgorithmicReverbConfig::maximumDiffusionStageMilliseconds[(std::size_t)s] * 1.2 + 4.0) * 0.001;
        stages[(std::size_t)s].prepare (sampleRate, seconds);
    }
    coefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
    sizeFactor.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    mode = AlgorithmicReverbConfig::modeInForce (newMode);
    size = clampSize (newSize);
    diffusion = clampDiffusion (newDiffusion);
    coefficient.setCurrentAndTargetValue (coefficientFor (mode, diffusion));
    sizeFactor.setCurrentAndTargetValue (sizeFactorFor (size));
    takeRow();
    updateMixAngle (coefficient.getCurrentValue());
    prepared = true;
    reset();
}

void AlgorithmicReverbInputDiffuser::takeRow() noexcept
{
    const auto& row = AlgorithmicReverbConfig::row (mode);
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
        for (std::size_t k = 0; k < (std::size_t)numLinesPerStage; ++k)
            lineMilliseconds[s * numLinesPerStage + k] = row.diffusionStageMilliseconds[s] * lineFactors[s][k];
    feedback = std::clamp (row.diffuserFeedback, 0.0f, 0.9f);
    millisecondsToSamples = (float)(0.001 * sampleRate);
    lastStableSizeFactor = -1.0f;
}

void AlgorithmicReverbInputDiffuser::setParameters (float newSize, float newDiffusion) noexcept
{
    newSize = clampSize (newSize);
    newDiffusion = clampDiffusion (newDiffusion);
    if (std::abs (newSize - size) > 1.0e-6f)
    {
        size = newSize;
        sizeFactor.setTargetValue (sizeFactorFor (size));
    }
    if (std::abs (newDiffusion - diffusion) > 1.0e-6f)
    {
        diffusion = newDiffusion;
        coefficient.setTargetValue (coefficientFor (mode, diffusion));
    }
}

void AlgorithmicReverbInputDiffuser::setMode (AlgorithmicReverbMode newMode) noexcept
{
    const auto m = AlgorithmicReverbConfig::modeInForce (newMode);
    if (m == mode)
        return;
    mode = m;
    coefficient.setTargetValue (coefficientFor (mode, diffusion));
    takeRow();
}

void AlgorithmicReverbInputDiffuser::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();
    previousOutput = {};
    lastStableSizeFactor = -1.0f;
}

void AlgorithmicReverbInputDiffuser::updateStableDelays (float factor) noexcept
{
    for (std::size_t i = 0; i < stableDelaySamples.size(); ++i)
    {
        stableDelaySamples[i] = std::max (1, common::roundHalfToEvenToInt (lineMilliseconds[i] * factor * millisecondsToSamples));
        // What readWholeDelay would read: held to the line's readable range.
        readDelaySamples[i] = std::min (stableDelaySamples[i], stages[i / numLinesPerStage].size - 6);
    }
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
        for (std::size_t j = 0; j < (std::size_t)numLinesPerStage; ++j)
            rotatedReadDelaySamples[s * numLinesPerStage + j] = readDelaySamples[s * numLinesPerStage + ((s + 1 + j) & 7u)];
    lastStableSizeFactor = factor;
}

void AlgorithmicReverbInputDiffuser::updateMixAngle (float value) noexcept
{
    const auto c = std::clamp (value, 0.0f, 1.0f);
    const auto theta = std::atan (std::cbrt (c * 0.35355338f / std::max (1.0f - c + c * 0.35355338f, 1.0e-6f)));
    mixCosine = std::cos (theta);
    mixSine = std::sin (theta);
    lastCoefficient = value;
}

void AlgorithmicReverbInputDiffuser::processSample (float left, float right, std::array<float, 8>& out) noexcept
{
    if (!prepared)
    {
        out.fill (0.0f);
        return;
    }

    const auto moving = coefficient.isSmoothing() || sizeFactor.isSmoothing();
    const auto c = coefficient.getNextValue();
    const auto factor = sizeFactor.getNextValue();
    if (!moving && factor != lastStableSizeFactor)
        updateStableDelays (factor);
    if (c != lastCoefficient)
        updateMixAngle (c);

    if (!moving)
    {
        processSettledSample (left, right, out);
        return;
    }

    const float channel[2]{left, right};
    std::array<float, 8> v;
    for (std::size_t k = 0; k < 8; ++k)
        v[k] = 0.5f * inputSign[k] * channel[inputChannel[k]] + feedback * previousOutput[k];

    const auto cosine = mixCosine;
    const auto sine = mixSine;
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
    {
        std::array<float, 8> r;
        auto& stage = stages[s];
        for (std::size_t k = 0; k < 8; ++k)
            r[k] = stage.readSample ((int)k, lineMilliseconds[s * 8 + k] * factor * millisecondsToSamples);
        stage.writeFrame (_mm_loadu_ps (v.data()), _mm_loadu_ps (v.data() + 4));

        // The lines rotate by one per stage, then the stage's polarity.
        for (std::size_t j = 0; j < 8; ++j)
            v[j] = r[(s + 1 + j) & 7u] * polarity[s * 8 + j];

        for (std::size_t span = 1; span < 8; span <<= 1)
            for (std::size_t k = 0; k < 8; ++k)
                if ((k & span) == 0)
                {
                    const auto a = v[k];
                    const auto b = v[k + span];
                    v[k] = a * cosine - b * sine;
                    v[k + span] = a * sine + b * cosine;
                }
    }

    for (std::size_t k = 0; k < 8; ++k)
    {
        const auto x = v[k];
        out[k] = (!std::isfinite (x) || std::abs (x) < 1.0e-30f) ? 0.0f : x;
    }
    previousOutput = out;
}
void AlgorithmicReverbInputDiffuser::processSettledSample (float left, float right, std::array<float, 8>& out) noexcept
{
    // processSample's steps with every line at its whole-sample delay: plain
    // loads, and the eight lines as two vectors of four (each pair of the
    // butterflies computed as the general path computes it).
    const auto half = _mm_set1_ps (0.5f);
    const auto feedbackGain = _mm_set1_ps (feedback);
    const auto inLo = _mm_setr_ps (left, right, left, right);
    auto lo = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (half, _mm_setr_ps (1.0f, 1.0f, -1.0f, 1.0f)), inLo), _mm_mul_ps (feedbackGain, _mm_loadu_ps (previousOutput.data())));
    auto hi = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (half, _mm_setr_ps (1.0f, -1.0f, -1.0f, -1.0f)), inLo), _mm_mul_ps (feedbackGain, _mm_loadu_ps (previousOutput.data() + 4)));

    const auto cosine = _mm_set1_ps (mixCosine), sine = _mm_set1_ps (mixSine);
    const auto rotate = [cosine, sine] (__m128& a, __m128& b)
    {
        const auto newA = _mm_sub_ps (_mm_mul_ps (a, cosine), _mm_mul_ps (b, sine));
        b = _mm_add_ps (_mm_mul_ps (a, sine), _mm_mul_ps (b, cosine));
        a = newA;
    };

    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
    {
        // The eight reads at their whole-sample delays (readWholeDelay): the
        // frame written d frames ago, silence before a reset's first lap.
        // Taken in the rotated order the stage's outputs use (line s + 1 + j
        // for output j), each load straight into its lane.
        auto& stage = stages[s];
        const auto zero = _mm_setzero_si128();
        const auto w = _mm_set1_epi32 (stage.writeIndex);
        auto frameLo = _mm_sub_epi32 (w, _mm_load_si128 ((const __m128i*)&rotatedReadDelaySamples[s * 8]));
        auto frameHi = _mm_sub_epi32 (w, _mm_load_si128 ((const __m128i*)&rotatedReadDelaySamples[s * 8 + 4]));
        const auto behindLo = _mm_cmplt_epi32 (frameLo, zero), behindHi = _mm_cmplt_epi32 (frameHi, zero);
        const auto size = _mm_set1_epi32 (stage.size);
        frameLo = _mm_add_epi32 (frameLo, _mm_and_si128 (behindLo, size));
        frameHi = _mm_add_epi32 (frameHi, _mm_and_si128 (behindHi, size));
        const auto lineLo = _mm_and_si128 (_mm_add_epi32 (_mm_set1_epi32 ((int)s + 1), _mm_setr_epi32 (0, 1, 2, 3)), _mm_set1_epi32 (7));
        const auto lineHi = _mm_and_si128 (_mm_add_epi32 (_mm_set1_epi32 ((int)s + 5), _mm_setr_epi32 (0, 1, 2, 3)), _mm_set1_epi32 (7));
        alignas (16) std::int32_t at[8];
        _mm_store_si128 ((__m128i*)at, _mm_add_epi32 (_mm_slli_epi32 (frameLo, 3), lineLo));
        _mm_store_si128 ((__m128i*)(at + 4), _mm_add_epi32 (_mm_slli_epi32 (frameHi, 3), lineHi));
        const auto* data = stage.data.data();
        auto readLo = _mm_setr_ps (data[at[0]], data[at[1]], data[at[2]], data[at[3]]);
        auto readHi = _mm_setr_ps (data[at[4]], data[at[5]], data[at[6]], data[at[7]]);
        if (!stage.wroteAround)
        {
            readLo = _mm_andnot_ps (_mm_castsi128_ps (behindLo), readLo);
            readHi = _mm_andnot_ps (_mm_castsi128_ps (behindHi), readHi);
        }
        stage.writeFrame (lo, hi);
        lo = _mm_mul_ps (readLo, _mm_loadu_ps (&polarity[s * 8]));
        hi = _mm_mul_ps (readHi, _mm_loadu_ps (&polarity[s * 8 + 4]));

        // Span 1: pairs (0, 1), (2, 3), (4, 5), (6, 7).
        auto a = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
        auto b = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
        rotate (a, b);
        lo = _mm_unpacklo_ps (a, b);
        hi = _mm_unpackhi_ps (a, b);
        // Span 2: pairs (0, 2), (1, 3), (4, 6), (5, 7).
        a = _mm_movelh_ps (lo, hi);
        b = _mm_movehl_ps (hi, lo);
        rotate (a, b);
        lo = _mm_movelh_ps (a, b);
        hi = _mm_movehl_ps (b, a);
        // Span 4: pairs (k, k + 4).
        rotate (lo, hi);
    }

    // Not finite or below 1e-30 in magnitude → 0 (x − x is 0 only for finite x).
    const auto clean = [] (__m128 x)
    {
        const auto keep = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()),
                                      _mm_cmpge_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0e-30f)));
        return _mm_and_ps (keep, x);
    };
    _mm_storeu_ps (out.data(), clean (lo));
    _mm_storeu_ps (out.data() + 4, clean (hi));
    previousOutput = out;
}
void AlgorithmicReverbInputDiffuser::StageLines::prepare (double rate, double maximumDelaySeconds)
{
    // ModulatedDelayLine's sizing: n = ceil (rate × seconds), N = 16 when n <= 10, else n + 6.
    const auto wanted = std::ceil (std::max (1.0, rate) * maximumDelaySeconds);
    const auto n = std::isfinite (wanted) ? (int)std::clamp (wanted, -1.0, 1.0e8) : 0;
    size = n <= 10 ? 16 : n + 6;
    data.assign ((std::size_t)size * (std::size_t)numLinesPerStage, 0.0f);
    writeIndex = 0;
    wroteAround = true; // all zeros
}

void AlgorithmicReverbInputDiffuser::StageLines::reset() noexcept
{
    // Constant time: reads treat what was not written since as silence.
    writeIndex = 0;
    wroteAround = false;
}

void AlgorithmicReverbInputDiffuser::StageLines::writeFrame (__m128 low, __m128 high) noexcept
{
    auto* frame = data.data() + (std::size_t)writeIndex * (std::size_t)numLinesPerStage;
    _mm_storeu_ps (frame, low);
    _mm_storeu_ps (frame + 4, high);
    if (++writeIndex >= size)
    {
        writeIndex = 0;
        wroteAround = true;
    }
}

float AlgorithmicReverbInputDiffuser::StageLines::readSample (int k, float delaySamples) const noexcept
{
    // ModulatedDelayLine::readSample step for step, on line k of the store.
    if (!std::isfinite (delaySamples) || size < 7)
        return 0.0f;

    const auto d = delaySamples < 2.0f ? 2.0f : std::min (delaySamples, (float)(size - 6));
    auto p = (float)writeIndex - d;
    if (p < 0.0f)
    {
        p += (float)size;
        if (p >= (float)size)
            p = 0.0f;
    }

    auto i = (int)p;
    if (i >= size)
        i = size - 1;
    const auto f = p - (float)i;
    const auto w = ModulatedDelayLine::weightsFor (f);
    const int taps[4]{i == 0 ? size - 1 : i - 1, i, i + 1 >= size ? 0 : i + 1, i + 2 >= size ? i + 2 - size : i + 2};

    float x[4];
    for (std::size_t t = 0; t < 4; ++t)
        x[t] = (wroteAround || taps[t] < writeIndex) ? data[(std::size_t)taps[t] * (std::size_t)numLinesPerStage + (std::size_t)k] : 0.0f;
    return x[0] * w[0] + x[1] * w[1] + x[2] * w[2] + x[3] * w[3];
}
} // namespace marlume::fx
