/*
 * Diffuses a stereo signal through two separate chains of four delay-line all-passes, stages 0-3
 * for the left channel and 4-7 for the right. prepare sizes the buffers and must come before
 * processing; setParameters then moves two ramps, one for the all-pass gain and one scaling the
 * delays. While either ramp moves, processStereo works frame by frame; once both rest, it takes
 * spans no longer than the shortest delay, computing the stages' delayed values first and the
 * mixes afterwards. Both routes leave the same buffers, write indices and interpolator states
 * behind, so they can alternate between blocks.
 */
#include "fx/effects/shimmer/StereoInputDiffuser.h"

#include "fx/effects/shared/LaneHalves.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
// Zeroes magnitudes below 1e-30 so that a decaying tail does not recirculate as subnormal floats,
// which are slow on many processors. NaN fails the comparison and passes through.
float flushed (float x) noexcept
{
    return std::abs (x) < 1.0e-30f ? 0.0f : x;
}

// The finite test comes first because std::clamp would hand a NaN straight back.
float clampUnit (float x, float fallback) noexcept
{
    return std::clamp (std::isfinite (x) ? x : fallback, 0.0f, 1.0f);
}
} // namespace

// Silences the line but keeps its length. The -1 lies below setDelay's minimum of 4, so the next
// setDelay recomputes its derived values.
void StereoInputDiffuser::FractionalAllPass::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
    previousRead = previousInterpolated = 0.0f;
    lastDelay = -1.0f;
}

// Splits a delay in samples into a whole part and a first-order all-pass interpolator for the
// fraction. The work is skipped while the clamped delay stays the same, which makes repeated calls
// cheap. The upper clamp keeps the read position inside the buffer.
void StereoInputDiffuser::FractionalAllPass::setDelay (float delay) noexcept
{
    const auto t = std::clamp (delay, 4.0f, maximumDelay);
    if (t != lastDelay)
    {
        integerDelay = (int)std::floor (t);
        const auto f = t - std::floor (t);
        // As the fraction nears 0 the coefficient nears 1 and the interpolator's pole nears -1,
        // where it would ring almost without decay; such delays are read as whole samples instead.
        integerOnly = f < 1.0e-5f;
        // At low frequencies this coefficient delays by f samples: f = 0.5 gives 1/3, and (1 -
        // 1/3) / (1 + 1/3) is 0.5 again.
        interpolationCoefficient = (1.0f - f) / (1.0f + f);
        lastDelay = t;
    }
}

// Runs one stage in place over a block at a fixed delay and gain, keeping the state in locals and
// storing it back at the end. An empty buffer leaves the samples untouched.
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
    // One correction is enough, since the whole delay is shorter than the buffer.
    auto readIndex = write - integerDelay;
    if (readIndex < 0)
        readIndex += size;

    // The read position trails the write position by the whole delay; both
    // wrap at the end of the buffer.
    const auto step = [&] (float x, float d) noexcept
    {
        // The all-pass pair: the output w is the delayed value less g times the input, and the
        // line stores the input plus g times w. With g = 0.5, an impulse of 1 gives -0.5 at once
        // and stores 0.75, which comes out one delay later and stores 0.375, and so on; the
        // squares of the outputs sum to 1. The feedback decays only while g stays below 1 in
        // magnitude.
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
            // Both interpolator states follow the read even though a whole delay does not use
            // them, so a later change to a fractional delay starts from the latest sample instead
            // of stale values.
            read = interpolated = e;
            samples[i] = step (samples[i], e);
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto e = store[readIndex];
            // The recursion eta * (e - previous output) + previous read, written out in the order
            // the vector forms also use; regrouping it here alone would make the paths round
            // differently.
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

// Runs a left and a right stage side by side in the two low lanes of one vector, with processRun's
// arithmetic. The delays and buffer sizes may differ between the two.
void StereoInputDiffuser::FractionalAllPass::processRunPair (FractionalAllPass& a, FractionalAllPass& b, float* left, float* right, int numSamples,
                                                             float leftDelay, float rightDelay, float g) noexcept
{
    // Both delays are set before the test below, because integerOnly is one of the values setDelay
    // derives.
    a.setDelay (leftDelay);
    b.setDelay (rightDelay);
    const auto sizeA = (int)a.buffer.size(), sizeB = (int)b.buffer.size();
    // One branch choice serves both lanes, so a whole delay beside a fractional one goes through
    // the scalar runs, as does an empty buffer.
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
        // Each position is below its size here, so a run has at least one frame and the loop
        // advances. With 100 frames left and the nearest buffer end 30 away, it runs 30, wraps
        // that position and goes on.
        const auto run = std::min ({numSamples - i, sizeA - writeA, sizeA - readA, sizeB - writeB, sizeB - readB});
        for (const auto end = i + run; i < end; ++i, ++writeA, ++readA, ++writeB, ++readB)
        {
            // Frames go one at a time, so a delay shorter than the run still finds what earlier
            // frames of the same run wrote.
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

    // Lane 0 belongs to a and lane 1 to b; the upper two lanes are padding.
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

// One sample of the same all-pass, for callers whose delay or gain changes from sample to sample.
// The state is read from and written to the members each time, and an empty buffer returns the
// input.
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

// Sizes the eight delay lines for the longest delay the size control can ask for, puts both ramps
// straight on their targets and clears the stages. It allocates, so it does not belong in the
// audio callback.
void StereoInputDiffuser::prepare (double newSampleRate, float size, float diffusion)
{
    sampleRate = std::max (1.0, newSampleRate);
    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& stage = stages[s];
        const auto d = (double)baseDelayMilliseconds[s];
        // The size scale tops out at 1.75, and the extra millisecond is headroom. A base delay of
        // 10 ms at 48 kHz gives 18.5 x 48 = 888 samples, against a longest delay of 840.
        const auto n = std::max (8, (int)std::ceil ((1.75 * d + 1.0) * sampleRate / 1000.0));
        stage.sampleRate = sampleRate;
        stage.buffer.assign ((size_t)n + 8, 0.0f);
        // Holding the delay 8 samples short of the buffer's length keeps the read position from
        // catching up with the write position.
        stage.maximumDelay = stage.buffer.size() < 13 ? 4.0f : (float)(stage.buffer.size() - 8);
    }

    const auto steps = dsp::LinearRamp::stepsFor (sampleRate, 0.1);
    gain.reset (steps);
    sizeScale.reset (steps);
    storedSize = clampUnit (size, 0.72f);
    storedDiffusion = clampUnit (diffusion, 0.84f);
    // Diffusion 0-1 maps to a gain of 0.15-0.86, below 1 so that the feedback decays; size 0-1
    // maps to a delay scale of 0.75-1.75, the maximum the buffers are sized for. The fallback 0.84
    // gives a gain of about 0.746.
    gain.setCurrentAndTargetValue (0.15f + 0.71f * storedDiffusion);
    sizeScale.setCurrentAndTargetValue (0.75f + storedSize);
    reset();
    useAvx = juce::SystemStats::hasAVX();
    prepared = true;
}

// Clears the stages' audio and interpolator states; the ramps and stored settings keep their
// values.
void StereoInputDiffuser::reset() noexcept
{
    for (auto& stage : stages)
        stage.clear();
}

// Sets new ramp targets; the audio follows as processStereo advances the ramps. A non-finite value
// falls back to the stored one and so changes nothing.
void StereoInputDiffuser::setParameters (float size, float diffusion) noexcept
{
    size = clampUnit (size, storedSize);
    diffusion = clampUnit (diffusion, storedDiffusion);
    // Steps of 1e-6 or less do not disturb the ramp. The stored value is left alone too, so slow
    // drift adds up against it and takes effect once it exceeds the threshold.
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

// Processes both channels in place. Null channels, an empty block or a call before prepare leave
// the audio as it is.
void StereoInputDiffuser::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0 || !prepared)
        return;
    if (useAvx)
        processStereoAvx (left, right, numSamples);
    else
        processStereoSteps (left, right, numSamples);
}

// Shares its body with the baseline route, so a change to the processing belongs in
// processStereoSteps and reaches both.
void StereoInputDiffuser::processStereoAvx (float* left, float* right, int numSamples) noexcept
{
    processStereoSteps (left, right, numSamples);
}

// Picks between the settled and the gliding route once per block. A ramp that lands mid-block
// therefore finishes that block frame by frame.
void StereoInputDiffuser::processStereoSteps (float* left, float* right, int numSamples) noexcept
{

    const auto samplesPerMs = (float)(0.001 * sampleRate);
    if (!gain.isSmoothing() && !sizeScale.isSmoothing())
    {
        // Settled: every sample sees the same gain and delays, and the
        // stages keep no state in common, so each runs over the whole block
        // in turn, the left channel's stage s beside the right's.
        const auto g = std::clamp (gain.getNextValue(), -0.89f, 0.89f);
        const auto scale = sizeScale.getNextValue();
        std::array<float, 8> delays;
        auto spanLength = spanFrames;
        auto spansFit = true;
        for (size_t s = 0; s < 8; ++s)
        {
            delays[s] = baseDelayMilliseconds[s] * samplesPerMs * scale;
            // This must precede reading integerDelay below, which would otherwise be the previous
            // block's.
            stages[s].setDelay (delays[s]);
            spansFit = spansFit && !stages[s].buffer.empty();
            // A span no longer than the shortest whole delay needs no sample that it writes
            // itself, so all its delayed values can be computed before any mixing.
            spanLength = std::min (spanLength, stages[s].integerDelay);
        }
        // Rounds down to whole vectors of four: a shortest delay of 57 allows spans of 56.
        spanLength &= ~3;

        auto i = 0;
        if (spansFit && spanLength >= 4)
            for (int whole = numSamples & ~3; i < whole;)
            {
                // Both terms are multiples of 4, so n is as well. A block of 130 frames with spans
                // of 56 runs 56, 56 and 16, leaving 2 for the pairs below.
                const auto n = std::min (spanLength, whole - i);
                processSettledSpan (left + i, right + i, n, g);
                i += n;
            }
        // Takes the last one to three frames, or the whole block where spans cannot be used. Each
        // pair finishes the remainder before the next starts, since its output is the next pair's
        // input.
        if (i < numSamples)
            for (size_t s = 0; s < 4; ++s)
                FractionalAllPass::processRunPair (stages[s], stages[s + 4], left + i, right + i, numSamples - i, delays[s], delays[s + 4], g);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // Each ramp advances once per frame, and both channels use the same pair of values.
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

// Computes the interpolated reads of all eight stages for n frames, n a multiple of 4, and leaves
// the recursion states at the span's end. It returns the smallest magnitude a fractional lane
// produced, lane by lane; with flushing on, the magnitudes are not tracked and the result stays 1.
template <bool flushing, bool someWhole>
__m128 StereoInputDiffuser::Recursions::run (const float* const (&reads)[8], SpanScratch& span, int n) noexcept
{
    const auto signBit = _mm_set1_ps (-0.0f), tiny = _mm_set1_ps (1.0e-30f);
    // A whole lane's magnitude reads as NaN, which the minimum passes over;
    // the left and right stages keep their own, so neither waits on the other.
    auto smallestLo = _mm_set1_ps (1.0f), smallestHi = smallestLo;
    const auto step = [&] (__m128 e, __m128& read, __m128& interpolated, __m128 coefficient, __m128 whole, __m128& smallest) noexcept
    {
        auto blended = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (coefficient, e), read), _mm_mul_ps (coefficient, interpolated));
        if constexpr (flushing)
            blended = _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (signBit, blended), tiny), blended);
        else
            smallest = _mm_min_ps (_mm_or_ps (whole, _mm_andnot_ps (signBit, blended)), smallest);
        // The mask picks the plain read for whole delays and the recursion's result for the
        // others, matching the scalar branch.
        const auto d = someWhole ? _mm_or_ps (_mm_and_ps (whole, e), _mm_andnot_ps (whole, blended)) : blended;
        read = e;
        interpolated = d;
        return d;
    };
    for (int i = 0; i < n; i += 4)
    {
        auto l0 = _mm_loadu_ps (reads[0] + i), l1 = _mm_loadu_ps (reads[1] + i), l2 = _mm_loadu_ps (reads[2] + i), l3 = _mm_loadu_ps (reads[3] + i);
        auto r0 = _mm_loadu_ps (reads[4] + i), r1 = _mm_loadu_ps (reads[5] + i), r2 = _mm_loadu_ps (reads[6] + i), r3 = _mm_loadu_ps (reads[7] + i);
        // Turns four frames per stage into four stages per frame: the recursion depends on the
        // frame before, so it can run across stages but not along time.
        _MM_TRANSPOSE4_PS (l0, l1, l2, l3);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        // Left and right steps alternate because their chains are independent, which lets the
        // processor overlap them. Within a side, frames 0 to 3 must stay in order.
        l0 = step (l0, readLo, interpolatedLo, etaLo, wholeLo, smallestLo);
        r0 = step (r0, readHi, interpolatedHi, etaHi, wholeHi, smallestHi);
        l1 = step (l1, readLo, interpolatedLo, etaLo, wholeLo, smallestLo);
        r1 = step (r1, readHi, interpolatedHi, etaHi, wholeHi, smallestHi);
        l2 = step (l2, readLo, interpolatedLo, etaLo, wholeLo, smallestLo);
        r2 = step (r2, readHi, interpolatedHi, etaHi, wholeHi, smallestHi);
        l3 = step (l3, readLo, interpolatedLo, etaLo, wholeLo, smallestLo);
        r3 = step (r3, readHi, interpolatedHi, etaHi, wholeHi, smallestHi);
        _MM_TRANSPOSE4_PS (l0, l1, l2, l3);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        _mm_store_ps (&span.interpolated[0][i], l0);
        _mm_store_ps (&span.interpolated[1][i], l1);
        _mm_store_ps (&span.interpolated[2][i], l2);
        _mm_store_ps (&span.interpolated[3][i], l3);
        _mm_store_ps (&span.interpolated[4][i], r0);
        _mm_store_ps (&span.interpolated[5][i], r1);
        _mm_store_ps (&span.interpolated[6][i], r2);
        _mm_store_ps (&span.interpolated[7][i], r3);
    }
    return _mm_min_ps (smallestLo, smallestHi);
}

// Processes one settled span in two phases: first all delayed values, then each channel's mixes
// and buffer writes. It needs n to be a multiple of 4, at most spanFrames and at most every
// stage's whole delay, with setDelay already called and no buffer empty.
void StereoInputDiffuser::processSettledSpan (float* left, float* right, int n, float g) noexcept
{
    ++spanCount;

    // Each stage's n reads: its reads trail its writes by its whole delay,
    // at least n, and every read is made before the span's first write, so
    // the writes cannot reach them. Reads that lie in one run are read where
    // they are; only a run across the buffer's end is gathered first.
    const float* reads[8];
    for (size_t s = 0; s < 8; ++s)
    {
        const auto& stage = stages[s];
        const auto size = (int)stage.buffer.size();
        auto readIndex = stage.writeIndex - stage.integerDelay;
        if (readIndex < 0)
            readIndex += size;
        if (readIndex + n <= size)
        {
            reads[s] = stage.buffer.data() + readIndex;
            continue;
        }
        // For a buffer of 896 with the read position at 880 and n = 32, 16 samples come from the
        // end and 16 from the start.
        const auto first = size - readIndex;
        std::copy_n (stage.buffer.data() + readIndex, first, span.reads[s]);
        std::copy_n (stage.buffer.data(), n - first, span.reads[s] + first);
        reads[s] = span.reads[s];
    }

    // The interpolation recursions, frame by frame: the left stages in one
    // vector, the right in another, lane s being stage s's steps. A whole
    // delay passes its read on as it is. The first pass leaves the 1e-30
    // flush off the recursions' chain and keeps the smallest magnitude a
    // fractional stage made beside it; only where that lies below the flush
    // floor could the flush have changed a value, and the span runs again
    // from the same states with the flush in place.
    const auto lanesOf = [this] (size_t first, auto field) noexcept
    { return _mm_setr_ps (field (stages[first]), field (stages[first + 1]), field (stages[first + 2]), field (stages[first + 3])); };
    const auto wholeLanes = [this] (size_t first) noexcept
    {
        // -1 sets all bits of a lane, giving a select mask for whole delays; 0 leaves the
        // recursion's result in place.
        const auto mask = [this, first] (size_t k) { return stages[first + k].integerOnly ? -1 : 0; };
        return _mm_castsi128_ps (_mm_setr_epi32 (mask (0), mask (1), mask (2), mask (3)));
    };
    Recursions recursions{lanesOf (0, [] (const FractionalAllPass& stage) { return stage.interpolationCoefficient; }),
                          lanesOf (4, [] (const FractionalAllPass& stage) { return stage.interpolationCoefficient; }),
                          wholeLanes (0),
                          wholeLanes (4),
                          lanesOf (0, [] (const FractionalAllPass& stage) { return stage.previousRead; }),
                          lanesOf (4, [] (const FractionalAllPass& stage) { return stage.previousRead; }),
                          lanesOf (0, [] (const FractionalAllPass& stage) { return stage.previousInterpolated; }),
                          lanesOf (4, [] (const FractionalAllPass& stage) { return stage.previousInterpolated; })};
    const auto anyWhole = _mm_movemask_ps (_mm_or_ps (recursions.wholeLo, recursions.wholeHi)) != 0;
    // The run advances the states in place, so a repeat needs this copy to start from the same
    // point.
    const auto saved = recursions;
    // This has to finish before any mixing below: the read pointers may point straight into the
    // buffers. Where a buffer is less than n samples longer than its delay, the span's writes land
    // on positions that it also reads.
    const auto smallest = anyWhole ? recursions.runOn<false, true> (useAvx, reads, span, n) : recursions.runOn<false, false> (useAvx, reads, span, n);
    // An exact zero also counts as below the floor, so silence through a fractional stage takes
    // the second pass too.
    if (_mm_movemask_ps (_mm_cmplt_ps (smallest, _mm_set1_ps (1.0e-30f))) != 0)
    {
        ++flushedSpanCount;
        recursions = saved;
        // The general form serves here whether or not a stage is whole: with an empty mask it
        // selects the recursion's result in every lane.
        recursions.runOn<true, true> (useAvx, reads, span, n);
    }
    alignas (16) float lanes[4][4];
    _mm_store_ps (lanes[0], recursions.readLo);
    _mm_store_ps (lanes[1], recursions.readHi);
    _mm_store_ps (lanes[2], recursions.interpolatedLo);
    _mm_store_ps (lanes[3], recursions.interpolatedHi);
    for (size_t s = 0; s < 8; ++s)
    {
        // Rows 0 and 1 hold the reads, rows 2 and 3 the interpolated values, left before right:
        // stage 5 takes lanes[1][1] and lanes[3][1].
        stages[s].previousRead = lanes[s / 4][s % 4];
        stages[s].previousInterpolated = lanes[2 + s / 4][s % 4];
    }

    // Each channel's four stages' mixes and writes, the stages in turn on
    // each vector of frames: straight into a stage's buffer where the
    // span's writes lie in one run, else gathered and written in two.
    for (size_t first = 0; first < 8; first += 4)
    {
        auto* samples = first == 0 ? left : right;
        float* written[4];
        for (size_t k = 0; k < 4; ++k)
        {
            auto& stage = stages[first + k];
            // A run ending exactly at the buffer's end still goes in directly. The scratch rows
            // are shared by both channels, so they must be copied out before the second channel is
            // mixed.
            written[k] = stage.writeIndex + n <= (int)stage.buffer.size() ? stage.buffer.data() + stage.writeIndex : span.written[k];
        }
        if (useAvx)
            mixChannelEight (span.interpolated + first, samples, written, n, g);
        else
            mixChannel (span.interpolated + first, samples, written, 0, n, g);
        for (size_t k = 0; k < 4; ++k)
        {
            auto& stage = stages[first + k];
            const auto size = (int)stage.buffer.size();
            // The pointer itself records which route was chosen. With size 896, write position 880
            // and n = 32, 16 samples go to the end and 16 to the start.
            if (written[k] == span.written[k])
            {
                const auto part = size - stage.writeIndex;
                std::copy_n (span.written[k], part, stage.buffer.data() + stage.writeIndex);
                std::copy_n (span.written[k] + part, n - part, stage.buffer.data());
            }
            stage.writeIndex += n;
            // One subtraction suffices, as n does not exceed the delay and the delay is shorter
            // than the buffer.
            if (stage.writeIndex >= size)
                stage.writeIndex -= size;
        }
    }
}

namespace
{
/** The 1e-30 flush, four lanes and eight. */
inline __m128 flushedLanes (__m128 v) noexcept
{
    return _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), v), _mm_set1_ps (1.0e-30f)), v);
}

// The ordered comparison is false for NaN, so NaN passes here as in the four-lane form.
__attribute__ ((target ("avx"), always_inline)) inline __m256 flushedLanes (__m256 v) noexcept
{
    return _mm256_andnot_ps (_mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), v), _mm256_set1_ps (1.0e-30f), _CMP_LT_OS), v);
}

// Puts the left stages' vector in the low half and the right stages' in the high half, the layout
// runEight unpacks at its end.
__attribute__ ((target ("avx"), always_inline)) inline __m256 joined (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}
} // namespace

// The recursions of run with both channels in one vector: the same operations in the same order,
// the same state left behind and the same kind of result.
template <bool flushing, bool someWhole>
__m128 StereoInputDiffuser::Recursions::runEight (const float* const (&reads)[8], SpanScratch& span, int n) noexcept
{
    const auto eta = joined (etaLo, etaHi), whole = joined (wholeLo, wholeHi);
    auto read = joined (readLo, readHi), interpolated = joined (interpolatedLo, interpolatedHi);
    const auto signBit = _mm256_set1_ps (-0.0f), tiny = _mm256_set1_ps (1.0e-30f);
    auto smallest = _mm256_set1_ps (1.0f);
    for (int i = 0; i < n; i += 4)
    {
        // Row k holds stage k's four reads low and stage k + 4's high; turned,
        // vector t holds frame t's eight stages.
        __m256 r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = joined (_mm_loadu_ps (reads[k] + i), _mm_loadu_ps (reads[k + 4] + i));
        LaneHalves::transposeWithinHalves (r);
        for (auto& e : r)
        {
            auto blended = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (eta, e), read), _mm256_mul_ps (eta, interpolated));
            if constexpr (flushing)
                blended = _mm256_andnot_ps (_mm256_cmp_ps (_mm256_andnot_ps (signBit, blended), tiny, _CMP_LT_OS), blended);
            else
                smallest = _mm256_min_ps (_mm256_or_ps (whole, _mm256_andnot_ps (signBit, blended)), smallest);
            const auto d = someWhole ? _mm256_or_ps (_mm256_and_ps (whole, e), _mm256_andnot_ps (whole, blended)) : blended;
            read = e;
            interpolated = d;
            e = d;
        }
        // Turns the results back from frames to stages, so that each stage's values lie
        // consecutively in time for the mixing pass.
        LaneHalves::transposeWithinHalves (r);
        for (int k = 0; k < 4; ++k)
        {
            _mm_store_ps (&span.interpolated[k][i], _mm256_castps256_ps128 (r[k]));
            _mm_store_ps (&span.interpolated[k + 4][i], _mm256_extractf128_ps (r[k], 1));
        }
    }
    readLo = _mm256_castps256_ps128 (read);
    readHi = _mm256_extractf128_ps (read, 1);
    interpolatedLo = _mm256_castps256_ps128 (interpolated);
    interpolatedHi = _mm256_extractf128_ps (interpolated, 1);
    // Folds the two halves into four lanes; the caller only tests whether some lane is below the
    // floor.
    return _mm_min_ps (_mm256_castps256_ps128 (smallest), _mm256_extractf128_ps (smallest, 1));
}

// Takes one channel through its four stages for frames from to n, four at a time. Both bounds must
// be multiples of 4, for the aligned loads and because each turn writes four frames. The delayed
// values are already known, so whole vectors of frames can pass down the chain at once.
void StereoInputDiffuser::mixChannel (const float (*interpolated)[spanFrames], float* samples, float* const (&written)[4], int from, int n, float g) noexcept
{
    const auto gain = _mm_set1_ps (g);
    for (int i = from; i < n; i += 4)
    {
        auto x = _mm_loadu_ps (samples + i);
        for (int k = 0; k < 4; ++k)
        {
            const auto w = _mm_sub_ps (_mm_load_ps (interpolated[k] + i), _mm_mul_ps (gain, x));
            _mm_storeu_ps (written[k] + i, flushedLanes (_mm_add_ps (x, _mm_mul_ps (gain, w))));
            // The flushed output of stage k is the input of stage k + 1 for the same frames, so
            // the stages must stay in this order.
            x = flushedLanes (w);
        }
        _mm_storeu_ps (samples + i, x);
    }
}

// mixChannel's steps on eight frames at a time, with the same results per frame.
void StereoInputDiffuser::mixChannelEight (const float (*interpolated)[spanFrames], float* samples, float* const (&written)[4], int n, float g) noexcept
{
    const auto gain = _mm256_set1_ps (g);
    auto i = 0;
    for (; i + 8 <= n; i += 8)
    {
        auto x = _mm256_loadu_ps (samples + i);
        for (int k = 0; k < 4; ++k)
        {
            const auto w = _mm256_sub_ps (_mm256_loadu_ps (interpolated[k] + i), _mm256_mul_ps (gain, x));
            _mm256_storeu_ps (written[k] + i, flushedLanes (_mm256_add_ps (x, _mm256_mul_ps (gain, w))));
            x = flushedLanes (w);
        }
        _mm256_storeu_ps (samples + i, x);
    }
    // n is a multiple of 4, so at most one vector of four remains: n = 20 runs 8 and 8 above and
    // the last 4 here.
    mixChannel (interpolated, samples, written, i, n, g);
}
} // namespace marlume::fx
