#include "synth/EmbeddedSampleBank.h"

#include "common/ParallelJobs.h"
#include "resources/ResourceLookups.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::synth
{
namespace
{
constexpr int maximumPairIndex = EmbeddedSampleBank::numKernels - 2;

float horizontalSum (__m128 v) noexcept
{
    const auto high = _mm_movehl_ps (v, v);
    const auto pair = _mm_add_ps (v, high);
    const auto single = _mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1));
    return _mm_cvtss_f32 (single);
}

/** coefficients c0 + (c1 − c0) × e, four taps. */
__m128 blendedTaps (const float* c0, const float* c1, __m128 e) noexcept
{
    const auto a = _mm_loadu_ps (c0);
    return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (c1), a), e));
}

/*
    The convolution of both channels with one kernel, its two phase rows c0
    and c1 blended by e. Both versions keep eight partial sums per channel
    (taps k mod 8), add a final group of four into the first four, and reduce
    the same way, so they give the same bits; AVX only does it in half the
    instructions. FixedTaps, when not 0, is taps known at compile time (the
    unity kernel's, rendered ahead): the same loop, unrolled.
*/
template <int FixedTaps = 0>
OscillatorStereoSample convolveSse2 (const float* c0, const float* c1, const float* left, const float* right,
                                     int taps, float e) noexcept
{
    if constexpr (FixedTaps > 0)
        taps = FixedTaps;

    const auto weight = _mm_set1_ps (e);
    auto left0 = _mm_setzero_ps(), left1 = _mm_setzero_ps();
    auto right0 = _mm_setzero_ps(), right1 = _mm_setzero_ps();
    int k = 0;

    for (; k + 8 <= taps; k += 8)
    {
        const auto a = blendedTaps (c0 + k, c1 + k, weight);
        const auto b = blendedTaps (c0 + k + 4, c1 + k + 4, weight);
        left0 = _mm_add_ps (left0, _mm_mul_ps (_mm_loadu_ps (left + k), a));
        left1 = _mm_add_ps (left1, _mm_mul_ps (_mm_loadu_ps (left + k + 4), b));
        right0 = _mm_add_ps (right0, _mm_mul_ps (_mm_loadu_ps (right + k), a));
        right1 = _mm_add_ps (right1, _mm_mul_ps (_mm_loadu_ps (right + k + 4), b));
    }

    if (k < taps)
    {
        const auto a = blendedTaps (c0 + k, c1 + k, weight);
        left0 = _mm_add_ps (left0, _mm_mul_ps (_mm_loadu_ps (left + k), a));
        right0 = _mm_add_ps (right0, _mm_mul_ps (_mm_loadu_ps (right + k), a));
    }

    return {horizontalSum (_mm_add_ps (left0, left1)), horizontalSum (_mm_add_ps (right0, right1))};
}

/** Eight taps of both channels into their running sums. */
__attribute__ ((target ("avx"), always_inline)) inline void accumulateEightTaps (const float* c0, const float* c1, const float* left,
                                                                                const float* right, __m256 weight, __m256& leftSum,
                                                                                __m256& rightSum) noexcept
{
    const auto a = _mm256_loadu_ps (c0);
    const auto c = _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (_mm256_loadu_ps (c1), a), weight));
    leftSum = _mm256_add_ps (leftSum, _mm256_mul_ps (_mm256_loadu_ps (left), c));
    rightSum = _mm256_add_ps (rightSum, _mm256_mul_ps (_mm256_loadu_ps (right), c));
}

template <int FixedTaps = 0>
__attribute__ ((target ("avx"))) OscillatorStereoSample convolveAvx (const float* c0, const float* c1, const float* left,
                                                                     const float* right, int taps, float e) noexcept
{
    if constexpr (FixedTaps > 0)
        taps = FixedTaps;

    const auto weight = _mm256_set1_ps (e);
    auto leftSum = _mm256_setzero_ps();
    auto rightSum = _mm256_setzero_ps();
    int k = 0;

    // Sixteen taps a turn: half the loop's own work, the sums taken in the same order.
    for (; k + 16 <= taps; k += 16)
    {
        accumulateEightTaps (c0 + k, c1 + k, left + k, right + k, weight, leftSum, rightSum);
        accumulateEightTaps (c0 + k + 8, c1 + k + 8, left + k + 8, right + k + 8, weight, leftSum, rightSum);
    }

    if (k + 8 <= taps)
    {
        accumulateEightTaps (c0 + k, c1 + k, left + k, right + k, weight, leftSum, rightSum);
        k += 8;
    }

    auto left0 = _mm256_castps256_ps128 (leftSum);
    auto right0 = _mm256_castps256_ps128 (rightSum);

    if (k < taps)
    {
        const auto a = _mm_loadu_ps (c0 + k);
        const auto c = _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (c1 + k), a), _mm_set1_ps (e)));
        left0 = _mm_add_ps (left0, _mm_mul_ps (_mm_loadu_ps (left + k), c));
        right0 = _mm_add_ps (right0, _mm_mul_ps (_mm_loadu_ps (right + k), c));
    }

    // Reduced as horizontalSum does, both channels at once (left in the low
    // half, right in the high): the low four sums plus the high four, then
    // lanes 0 + 2 and 1 + 3, then their sum.
    const auto low = _mm256_insertf128_ps (_mm256_castps128_ps256 (left0), right0, 1);
    const auto high = _mm256_permute2f128_ps (leftSum, rightSum, 0x31);
    const auto total = _mm256_add_ps (low, high);
    const auto pair = _mm256_add_ps (total, _mm256_permute_ps (total, _MM_SHUFFLE (3, 2, 3, 2)));
    const auto single = _mm256_add_ps (pair, _mm256_permute_ps (pair, _MM_SHUFFLE (1, 1, 1, 1)));
    return {_mm256_cvtss_f32 (single), _mm_cvtss_f32 (_mm256_extractf128_ps (single, 1))};
}

/** Where a read position falls: its frame, the stored phase below it and the weight of the one above. */
struct ReadPoint
{
    int frame;
    int phase;
    float e;
};

inline ReadPoint readPointAt (double position) noexcept
{
    const auto frame = static_cast<int> (position);
    const auto phasePosition = (position - frame) * EmbeddedSampleBank::numPhases;
    const auto phase = std::clamp (static_cast<int> (phasePosition), 0, EmbeddedSampleBank::numPhases - 1);
    return {frame, phase, static_cast<float> (phasePosition - phase)};
}

/** The blend of the lower kernel's read towards the upper's. */
inline OscillatorStereoSample blendReads (OscillatorStereoSample lower, OscillatorStereoSample upper, float w) noexcept
{
    return {lower.left + (upper.left - lower.left) * w, lower.right + (upper.right - lower.right) * w};
}

/** A span of reads at one step with one kernel pair, everything but the
    position hoisted out of the loop. */
struct SpanJob
{
    const float* sourceLeft;  // frame 0's tap 0 sits at taps / 2 before it
    const float* sourceRight;
    const float* lower;       // phase 0 of the lower kernel
    const float* upper;
    int lowerTaps;
    int upperTaps;
    bool blend;
    float weight;
    double position;
    double step;
    double length;
    float* left;
    float* right;
    int count;
};

template <bool Avx, int FixedTaps>
inline OscillatorStereoSample convolveRow (const SpanJob& job, const float* kernel, int taps, ReadPoint p) noexcept
{
    if constexpr (FixedTaps > 0)
        taps = FixedTaps;

    const auto* c0 = kernel + (size_t)p.phase * (size_t)taps;
    const auto offset = p.frame - taps / 2;

    if constexpr (Avx)
        return convolveAvx<FixedTaps> (c0, c0 + taps, job.sourceLeft + offset, job.sourceRight + offset, taps, p.e);
    else
        return convolveSse2<FixedTaps> (c0, c0 + taps, job.sourceLeft + offset, job.sourceRight + offset, taps, p.e);
}

/* readAndAdvance's arithmetic, sample after sample, with the checks that
   cannot change within a span taken once: the cursor only moves forward, so
   only the end can be met. */
template <bool Avx, int LowerTaps>
inline void renderFrames (const SpanJob& spanJob) noexcept
{
    // A copy the output stores cannot alias: its fields stay in registers.
    const auto job = spanJob;
    auto position = job.position;
    int i = 0;

    for (; i < job.count && position < job.length; ++i)
    {
        const auto p = readPointAt (position);
        auto out = convolveRow<Avx, LowerTaps> (job, job.lower, job.lowerTaps, p);

        if (job.blend)
            out = blendReads (out, convolveRow<Avx, 0> (job, job.upper, job.upperTaps, p), job.weight);

        job.left[i] = out.left;
        job.right[i] = out.right;
        position = std::min (position + job.step, job.length);
    }

    for (; i < job.count; ++i)
        job.left[i] = job.right[i] = 0.0f;
}

/** Any step at or below a sample's own rate reads the unity kernel alone: its loop is unrolled. */
constexpr int unityKernelTaps = 32;

template <bool Avx>
inline void renderSpan (const SpanJob& job) noexcept
{
    if (!job.blend && job.lowerTaps == unityKernelTaps)
        renderFrames<Avx, unityKernelTaps> (job);
    else
        renderFrames<Avx, 0> (job);
}

// Flattened: the loop, the position arithmetic and the convolution all in
// one function, which for AVX is compiled for AVX as a whole.
[[gnu::flatten]] void renderSpanSse2 (const SpanJob& job) noexcept
{
    renderSpan<false> (job);
}

__attribute__ ((target ("avx"), flatten)) void renderSpanAvx (const SpanJob& job) noexcept
{
    renderSpan<true> (job);
}
} // namespace

EmbeddedSampleBank::EmbeddedSampleBank (const juce::File& folder, KernelBackend backend)
    : useAvx (backend == KernelBackend::avx || (backend == KernelBackend::automatic && juce::SystemStats::hasAVX()))
{
    // The six decodes and the 57 kernels are independent: spread over the
    // machine's cores, samples first (they take longest).
    ParallelJobs::run (numSamples + numKernels, [&] (int job)
    {
        if (job < numSamples)
            samples[(size_t)job] = EmbeddedSampleDecoder::decode (resources::open (folder.getChildFile (fileNameFor (job + 1))),
                                                                  loudnessTrimDb[(size_t)job]);
        else
            makeKernel (job - numSamples);
    });
}

const EmbeddedSampleBank& EmbeddedSampleBank::getShared()
{
    // The factory samples sit in the folder "NuvraSamples" at the root of the
    // factory content, beside the wavetable assets.
    static const EmbeddedSampleBank bank{resources::bundleRoot().getChildFile ("NuvraSamples")};
    return bank;
}

juce::String EmbeddedSampleBank::fileNameFor (int sampleNumber)
{
    return "nuvra_arp_" + juce::String (sampleNumber) + ".ogg";
}

void EmbeddedSampleBank::makeKernel (int i)
{
    constexpr auto twoPi = 2.0 * std::numbers::pi;

    auto& kernel = kernels[(size_t)i];
    const auto ratio = std::exp2 (i / 8.0);
    const auto taps = (static_cast<int> (std::ceil (32.0 * ratio)) + 3) / 4 * 4;
    const auto cutoff = 0.36 / ratio; // cycles per source frame, under the new Nyquist of 0.5 / ratio
    kernel.ratio = ratio;
    kernel.taps = taps;
    kernel.coefficients.resize ((size_t)(numPhases + 1) * (size_t)taps);

    // Blackman window sampled at the tap centres.
    std::vector<double> window ((size_t)taps);
    for (int k = 0; k < taps; ++k)
    {
        const auto x = (k + 0.5) / taps;
        window[(size_t)k] = 0.42 - 0.5 * std::cos (twoPi * x) + 0.08 * std::cos (2.0 * twoPi * x);
    }

    std::vector<double> row ((size_t)taps);

    for (int phase = 0; phase <= numPhases; ++phase)
    {
        double sum = 0.0;

        for (int k = 0; k < taps; ++k)
        {
            const auto x = k + 1 - taps / 2 - phase / (double)numPhases;
            const auto arg = twoPi * cutoff * x;
            const auto sinc = std::abs (arg) < 1.0e-12 ? 1.0 : std::sin (arg) / arg;
            row[(size_t)k] = 2.0 * cutoff * sinc * window[(size_t)k];
            sum += row[(size_t)k];
        }

        auto* out = kernel.coefficients.data() + (size_t)phase * (size_t)taps;
        for (int k = 0; k < taps; ++k)
            out[k] = static_cast<float> (row[(size_t)k] / sum);
    }
}

OscillatorStereoSample EmbeddedSampleBank::convolve (const Sample& sample, const Kernel& kernel, int frame, int phase,
                                                     float e) const noexcept
{
    // Tap k reads frame `frame` + 1 − taps / 2 + k: the kernel centred on the
    // fractional position. The padding covers the largest half-width.
    const auto taps = kernel.taps;
    const auto* c0 = kernel.coefficients.data() + (size_t)phase * (size_t)taps;
    const auto start = frame + EmbeddedSampleDecoder::padding + 1 - taps / 2;
    const auto* left = sample.buffer.getReadPointer (0) + start;
    const auto* right = sample.buffer.getReadPointer (1) + start;

    return useAvx ? convolveAvx (c0, c0 + taps, left, right, taps, e)
                  : convolveSse2 (c0, c0 + taps, left, right, taps, e);
}

const EmbeddedSample* EmbeddedSampleBank::playableSample (int sampleNumber, double increment, double& step) const noexcept
{
    if (sampleNumber < 1 || sampleNumber > numSamples)
        return nullptr;

    const auto& sample = samples[(size_t)sampleNumber - 1];

    if (sample.length <= 0)
        return nullptr;

    step = increment * sample.sampleRate / middleCHz;

    if (!(step > 0.0) || !std::isfinite (step))
        return nullptr;

    return &sample;
}

EmbeddedSampleBank::KernelPair EmbeddedSampleBank::choosePair (double step, int hint) const noexcept
{
    // Faster than its own rate the kernel follows the step; slower, the
    // unity kernel only interpolates.
    const auto t = std::clamp (step, 1.0, kernels.back().ratio);
    auto o = std::clamp (hint, 0, maximumPairIndex);

    while (o > 0 && kernels[(size_t)o].ratio > t)
        --o;

    while (o < maximumPairIndex && t > kernels[(size_t)o + 1].ratio)
        ++o;

    const auto& lower = kernels[(size_t)o];
    const auto& upper = kernels[(size_t)o + 1];
    const auto weight = (t - lower.ratio) / (upper.ratio - lower.ratio);
    return {&lower, &upper, o, static_cast<float> (weight), weight > 0.000001};
}

OscillatorStereoSample EmbeddedSampleBank::readAndAdvance (int sampleNumber, Cursor& cursor, double increment,
                                                           bool render) const noexcept
{
    double step = 0.0;
    const auto* sample = playableSample (sampleNumber, increment, step);

    if (sample == nullptr)
        return {};

    if (!(cursor.position >= 0.0))
        cursor.position = 0.0;

    const auto length = (double)sample->length;
    const auto position = cursor.position;

    if (position >= length)
        return {};

    OscillatorStereoSample out{};

    if (render)
    {
        const auto pair = choosePair (step, cursor.kernelIndex);
        cursor.kernelIndex = pair.index;
        const auto p = readPointAt (position);
        out = convolve (*sample, *pair.lower, p.frame, p.phase, p.e);

        if (pair.blend)
            out = blendReads (out, convolve (*sample, *pair.upper, p.frame, p.phase, p.e), pair.weight);
    }

    cursor.position = std::min (position + step, length);
    return out;
}

EmbeddedSampleBank::AheadSpan EmbeddedSampleBank::renderAhead (int sampleNumber, const Cursor& cursor, double increment,
                                                               float* left, float* right, int count) const noexcept
{
    double step = 0.0;
    const auto* sample = playableSample (sampleNumber, increment, step);

    if (sample == nullptr || !(cursor.position >= 0.0) || count <= 0)
        return {};

    const auto length = (double)sample->length;

    if (cursor.position >= length)
    {
        // Ended: silence, and a cursor that stays where it is.
        std::fill (left, left + count, 0.0f);
        std::fill (right, right + count, 0.0f);
        return {0.0, cursor.position, cursor.kernelIndex, true};
    }

    const auto pair = choosePair (step, cursor.kernelIndex);
    const auto* source = sample->buffer.getReadPointer (0) + EmbeddedSampleDecoder::padding + 1;
    const auto* sourceRight = sample->buffer.getReadPointer (1) + EmbeddedSampleDecoder::padding + 1;
    const SpanJob job{source, sourceRight, pair.lower->coefficients.data(), pair.upper->coefficients.data(),
                      pair.lower->taps, pair.upper->taps, pair.blend, pair.weight, cursor.position, step, length,
                      left, right, count};

    if (useAvx)
        renderSpanAvx (job);
    else
        renderSpanSse2 (job);

    return {step, length, pair.index, true};
}
} // namespace marlume::synth
