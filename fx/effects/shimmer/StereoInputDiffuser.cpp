#include "fx/effects/shimmer/StereoInputDiffuser.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float flushed (float x) noexcept
{
    return std::abs (x) < 1.0e-30f ? 0.0f : x;
}

float clampUnit (float x, float fallback) noexcept
{
    return std::clamp (std::isfinite (x) ? x : fallback, 0.0f, 1.0f);
}
} // namespace

void StereoInputDiffuser::FractionalAllPass::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
    previousRead = previousInterpolated = 0.0f;
    lastDelay = -1.0f;
}

void StereoInputDiffuser::FractionalAllPass::setDelay (float delay) noexcept
{
    const auto t = std::clamp (delay, 4.0f, maximumDelay);
    if (t != lastDelay)
    {
        integerDelay = (int)std::floor (t);
        const auto f = t - std::floor (t);
        integerOnly = f < 1.0e-5f;
        interpolationCoefficient = (1.0f - f) / (1.0f + f);
        lastDelay = t;
    }
}

void StereoInputDiffuser::FractionalAllPass::processRun (float* samples, int numSamples, float delay, float g) noexcept
{
    const auto size = (int)buffer.size();
    if (size == 0)
        return;

    setDelay (delay);
    auto* store = buffer.data();
    const auto eta = interpolationCoefficient;
    auto read = previousRead, interpolated = previousInterpolated;
    auto write = writeIndex;
    auto readIndex = write - integerDelay;
    if (readIndex < 0)
        readIndex += size;

    // The read position trails the write position by the whole delay; both
    // wrap at the end of the buffer.
    const auto step = [&] (float x, float d) noexcept
    {
        const auto w = d - g * x;
        store[write] = flushed (x + g * w);
        if (++write >= size)
            write = 0;
        if (++readIndex >= size)
            readIndex = 0;
        return flushed (w);
    };
    if (integerOnly)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto e = store[readIndex];
            read = interpolated = e;
            samples[i] = step (samples[i], e);
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto e = store[readIndex];
            const auto d = flushed (eta * e + read - eta * interpolated);
            read = e;
            interpolated = d;
            samples[i] = step (samples[i], d);
        }
    }
    previousRead = read;
    previousInterpolated = interpolated;
    writeIndex = write;
}

void StereoInputDiffuser::FractionalAllPass::processRunPair (FractionalAllPass& a, FractionalAllPass& b, float* left, float* right, int numSamples,
                                                             float leftDelay, float rightDelay, float g) noexcept
{
    a.setDelay (leftDelay);
    b.setDelay (rightDelay);
    const auto sizeA = (int)a.buffer.size(), sizeB = (int)b.buffer.size();
    if (sizeA == 0 || sizeB == 0 || a.integerOnly != b.integerOnly)
    {
        a.processRun (left, numSamples, leftDelay, g);
        b.processRun (right, numSamples, rightDelay, g);
        return;
    }

    auto* storeA = a.buffer.data();
    auto* storeB = b.buffer.data();
    auto writeA = a.writeIndex, writeB = b.writeIndex;
    auto readA = writeA - a.integerDelay, readB = writeB - b.integerDelay;
    if (readA < 0)
        readA += sizeA;
    if (readB < 0)
        readB += sizeB;

    const auto eta = _mm_setr_ps (a.interpolationCoefficient, b.interpolationCoefficient, 0.0f, 0.0f);
    const auto gain = _mm_set1_ps (g);
    const auto signBit = _mm_set1_ps (-0.0f), tiny = _mm_set1_ps (1.0e-30f);
    const auto flushedLanes = [signBit, tiny] (__m128 v) noexcept { return _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (signBit, v), tiny), v); };
    auto read = _mm_setr_ps (a.previousRead, b.previousRead, 0.0f, 0.0f);
    auto interpolated = _mm_setr_ps (a.previousInterpolated, b.previousInterpolated, 0.0f, 0.0f);
    const auto integerOnly = a.integerOnly;

    // In runs that end where the first of the four positions reaches the
    // end of its buffer, so that only a run's end wraps.
    for (int i = 0; i < numSamples;)
    {
        const auto run = std::min ({numSamples - i, sizeA - writeA, sizeA - readA, sizeB - writeB, sizeB - readB});
        for (const auto end = i + run; i < end; ++i, ++writeA, ++readA, ++writeB, ++readB)
        {
            const auto e = _mm_setr_ps (storeA[readA], storeB[readB], 0.0f, 0.0f);
            const auto d = integerOnly ? e : flushedLanes (_mm_sub_ps (_mm_add_ps (_mm_mul_ps (eta, e), read), _mm_mul_ps (eta, interpolated)));
            read = e;
            interpolated = d;

            const auto x = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
            const auto w = _mm_sub_ps (d, _mm_mul_ps (gain, x));
            const auto stored = flushedLanes (_mm_add_ps (x, _mm_mul_ps (gain, w)));
            storeA[writeA] = _mm_cvtss_f32 (stored);
            storeB[writeB] = _mm_cvtss_f32 (_mm_shuffle_ps (stored, stored, _MM_SHUFFLE (1, 1, 1, 1)));
            const auto out = flushedLanes (w);
            left[i] = _mm_cvtss_f32 (out);
            right[i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }
        if (writeA >= sizeA)
            writeA = 0;
        if (readA >= sizeA)
            readA = 0;
        if (writeB >= sizeB)
            writeB = 0;
        if (readB >= sizeB)
            readB = 0;
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, read);
    a.previousRead = lanes[0];
    b.previousRead = lanes[1];
    _mm_store_ps (lanes, interpolated);
    a.previousInterpolated = lanes[0];
    b.previousInterpolated = lanes[1];
    a.writeIndex = writeA;
    b.writeIndex = writeB;
}

float StereoInputDiffuser::FractionalAllPass::process (float x, float delay, float g) noexcept
{
    const auto size = (int)buffer.size();
    if (size == 0)
        return x;

    setDelay (delay);
    auto readIndex = writeIndex - integerDelay;
    if (readIndex < 0)
        readIndex += size;
    const auto e = buffer[(size_t)readIndex];

    float d;
    if (integerOnly)
        d = e;
    else
        d = flushed (interpolationCoefficient * e + previousRead - interpolationCoefficient * previousInterpolated);
    previousRead = e;
    previousInterpolated = d;

    const auto w = d - g * x;
    buffer[(size_t)writeIndex] = flushed (x + g * w);
    if (++writeIndex >= size)
        writeIndex = 0;
    return flushed (w);
}

void StereoInputDiffuser::prepare (double newSampleRate, float size, float diffusion)
{
    sampleRate = std::max (1.0, newSampleRate);
    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& stage = stages[s];
        const auto d = (double)baseDelayMilliseconds[s];
        const auto n = std::max (8, (int)std::ceil ((1.75 * d + 1.0) * sampleRate / 1000.0));
        stage.sampleRate = sampleRate;
        stage.buffer.assign ((size_t)n + 8, 0.0f);
        stage.maximumDelay = stage.buffer.size() < 13 ? 4.0f : (float)(stage.buffer.size() - 8);
    }

    const auto steps = dsp::LinearRamp::stepsFor (sampleRate, 0.1);
    gain.reset (steps);
    sizeScale.reset (steps);
    storedSize = clampUnit (size, 0.72f);
    storedDiffusion = clampUnit (diffusion, 0.84f);
    gain.setCurrentAndTargetValue (0.15f + 0.71f * storedDiffusion);
    sizeScale.setCurrentAndTargetValue (0.75f + storedSize);
    reset();
    prepared = true;
}

void StereoInputDiffuser::reset() noexcept
{
    for (auto& stage : stages)
        stage.clear();
}

void StereoInputDiffuser::setParameters (float size, float diffusion) noexcept
{
    size = clampUnit (size, storedSize);
    diffusion = clampUnit (diffusion, storedDiffusion);
    if (std::abs (size - storedSize) > 1.0e-6f)
    {
        storedSize = size;
        sizeScale.setTargetValue (0.75f + size);
    }
    if (std::abs (diffusion - storedDiffusion) > 1.0e-6f)
    {
        storedDiffusion = diffusion;
        gain.setTargetValue (0.15f + 0.71f * diffusion);
    }
}

void StereoInputDiffuser::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0 || !prepared)
        return;

    const auto samplesPerMs = (float)(0.001 * sampleRate);
    if (!gain.isSmoothing() && !sizeScale.isSmoothing())
    {
        // Settled: every sample sees the same gain and delays, and the
        // stages keep no state in common, so each runs over the whole block
        // in turn, the left channel's stage s beside the right's.
        const auto g = std::clamp (gain.getNextValue(), -0.89f, 0.89f);
        const auto scale = sizeScale.getNextValue();
        for (size_t s = 0; s < 4; ++s)
            FractionalAllPass::processRunPair (stages[s], stages[s + 4], left, right, numSamples, baseDelayMilliseconds[s] * samplesPerMs * scale,
                                               baseDelayMilliseconds[s + 4] * samplesPerMs * scale, g);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = std::clamp (gain.getNextValue(), -0.89f, 0.89f);
        const auto scale = sizeScale.getNextValue();
        auto l = left[i], r = right[i];
        for (size_t s = 0; s < 4; ++s)
            l = stages[s].process (l, baseDelayMilliseconds[s] * samplesPerMs * scale, g);
        for (size_t s = 4; s < 8; ++s)
            r = stages[s].process (r, baseDelayMilliseconds[s] * samplesPerMs * scale, g);
        left[i] = l;
        right[i] = r;
    }
}
} // namespace marlume::fx
