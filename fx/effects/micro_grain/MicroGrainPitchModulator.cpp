/*
 * Bends the pitch of a stereo signal by reading two short delay lines at moving delays, and
 * follows the level of what it puts out. processSample is the full path: ramps and drift step
 * first, the lines are read and then written, and phase and level move last. processBlock either
 * repeats it or, with the depth at rest on 0, takes passBlock, which has to leave lines, drift,
 * phase and level just as processSample would. The vector code keeps the scalar order of
 * operations so that rounding agrees. Until prepare has run, both calls leave the frames
 * unchanged.
 */
#include "fx/effects/micro_grain/MicroGrainPitchModulator.h"

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MARLUME_PITCH_HAS_SSE2 1
#endif

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** FractionalDelayLine::write of one channel of `count` finite frames, in
    order: the ring filled a contiguous stretch at a time. */
template <float MicroGrainStereoFrame::*channel>
void writeChannel (FractionalDelayLine& line, const MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    // A ring of size 0 would give runs of 0 below, and the loop would never advance.
    if (!line.isAttached())
        return;

    const auto size = line.size;
    auto position = line.writePosition;
    for (std::size_t done = 0; done < count;)
    {
        // The run ends at the last frame or at the ring's end, whichever comes first. With size
        // 10, position 8 and 5 frames, it writes 2, wraps to 0, writes 3 and leaves the position
        // at 3.
        const auto run = static_cast<std::size_t> (std::min<std::uint64_t> (count - done, size - position));
        auto* out = line.data + position;
        for (std::size_t k = 0; k < run; ++k)
            out[k] = frames[done + k].*channel;
        done += run;
        position += run;
        if (position >= size)
            position = 0;
    }
    line.writePosition = position;
    // Saturates at the ring's size, which is how readPair recognises a full line.
    line.validCount = std::min<std::uint64_t> (line.validCount + count, size);
}

/** sanitiseMicroGrainFrame over `count` frames in place, two frames at a
    time: non-finite as 0 (x - x is 0 exactly for finite x), the rest clamped
    by selection, so every other value keeps its bits. */
void sanitiseFrames (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    std::size_t k = 0;
#if MARLUME_PITCH_HAS_SSE2
    // The loop treats the frames as a plain run of floats, left and right in turn, so padding or
    // another member would break it.
    static_assert (sizeof (MicroGrainStereoFrame) == 2 * sizeof (float));
    auto* samples = reinterpret_cast<float*> (frames);
    const auto zero = _mm_setzero_ps();
    const auto low = _mm_set1_ps (-microGrainSampleLimit), high = _mm_set1_ps (microGrainSampleLimit);
    for (; k + 2 <= count; k += 2)
    {
        auto v = _mm_loadu_ps (samples + 2 * k);
        v = _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), zero));
        const auto below = _mm_cmplt_ps (v, low), above = _mm_cmplt_ps (high, v);
        v = _mm_or_ps (_mm_and_ps (below, low), _mm_andnot_ps (below, v));
        v = _mm_or_ps (_mm_and_ps (above, high), _mm_andnot_ps (above, v));
        _mm_storeu_ps (samples + 2 * k, v);
    }
#endif
    // Takes the odd last frame, or the whole run where there is no SSE2.
    for (; k < count; ++k)
        frames[k] = sanitiseMicroGrainFrame (frames[k]);
}
#if MARLUME_PITCH_HAS_SSE2
/** nextLevel's energy terms of two frames (four samples from `samples`),
    in double lanes: 0.0015 (l² + r²) 0.5 each. */
inline __m128d levelTerms (const float* samples) noexcept
{
    const auto first = _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (samples))));
    const auto second = _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (samples + 2))));
    const auto squares = _mm_mul_pd (first, first), nextSquares = _mm_mul_pd (second, second);
    // The unpacking pairs l² with l² and r² with r², so lane 0 holds the first frame's sum and
    // lane 1 the second's. A frame of (1, 1) gives 0.0015 * 2 * 0.5 = 0.0015.
    const auto sums = _mm_add_pd (_mm_unpacklo_pd (squares, nextSquares), _mm_unpackhi_pd (squares, nextSquares));
    return _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.0015), sums), _mm_set1_pd (0.5));
}
#endif
} // namespace

void MicroGrainPitchModulator::prepare (double newSampleRate)
{
    // The floor of 1 keeps the later divisions by the sample rate defined.
    sampleRate = std::isfinite (newSampleRate) ? std::max (1.0, newSampleRate) : 44100.0;
    // The longest delay asked for is 13.5 + 12 + 0.8 = 26.3 ms, so 30 ms covers it. At 48 kHz the
    // span is 1440 samples, the buffers hold 1448 and the delay limit is 1444.
    const auto span = std::ceil (0.03 * sampleRate);
    leftBuffer.assign ((size_t)span + 8, 0.0f);
    rightBuffer.assign ((size_t)span + 8, 0.0f);
    // The lines point into the vectors, so they are attached after the assignments, which may move
    // the storage.
    leftLine.attach (leftBuffer.data(), leftBuffer.size(), span + 4.0);
    rightLine.attach (rightBuffer.data(), rightBuffer.size(), span + 4.0);

    rate.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.16));
    depth.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.09));
    vexRuns = juce::SystemStats::hasAVX();
    prepared = true;
    reset();
}

void MicroGrainPitchModulator::reset() noexcept
{
    leftLine.clear();
    rightLine.clear();
    // Both ramps jump here, so the next setParameters glides from 0.3 Hz and depth 0.
    rate.setCurrentAndTargetValue (0.3f);
    depth.setCurrentAndTargetValue (0.0f);
    phase.reset();
    level = 0.0;
    // Restores the fixed random state, so the same wander repeats after each reset. The countdown
    // of 0 makes the first step draw a target at once.
    drift = {};
}

void MicroGrainPitchModulator::setParameters (float rateHz, float newDepth) noexcept
{
    rate.setTargetValue (std::isfinite (rateHz) ? std::clamp (rateHz, 0.03f, 8.0f) : 0.3f);
    depth.setTargetValue (std::isfinite (newDepth) ? std::clamp (newDepth, 0.0f, 1.0f) : 0.0f);
}

MicroGrainStereoFrame MicroGrainPitchModulator::processSample (MicroGrainStereoFrame x) noexcept
{
    if (!prepared)
        return x;

    const auto r = rate.getNextValue();
    const auto d = depth.getNextValue();

    stepDrift();

    const auto input = sanitiseMicroGrainFrame (x);
    MicroGrainStereoFrame out = input;

    if (d != 0.0f)
    {
        const auto rs = sampleRate;
        // At 48 kHz and full depth the sweep is 576 samples around a centre of 648, and the wander
        // adds at most 38.4, so delays stay between about 33.6 and 1262.4. Depth narrows the sweep
        // and wander but leaves the centre in place.
        const auto sweep = 0.012 * rs * (double)d;
        const auto centre = 0.0135 * rs;
        const auto wander = (double)drift.value * 0.0008 * rs * (double)d;
        const auto delayL = phase.getSin() * sweep + centre + wander;
        const auto delayR = phase.getCos() * sweep + centre - wander;

        float wetL, wetR;
        // Read before write: delays count back from the write position, so storing the input first
        // would shorten each of them by one sample.
        readPair (leftLine, rightLine, leftLine.clampDelay (delayL), rightLine.clampDelay (delayR), wetL, wetR);
        leftLine.write (input.left);
        rightLine.write (input.right);

        // The blend uses the raw input, so a NaN there makes the sum NaN and the output 0, while
        // the line has stored the sanitised sample.
        out.left = sanitiseMicroGrainSample (x.left + (wetL - x.left) * d);
        out.right = sanitiseMicroGrainSample (x.right + (wetR - x.right) * d);
    }
    else
    {
        leftLine.write (input.left);
        rightLine.write (input.right);
    }

    // Advances after the read, so this frame used the phase before the step.
    phase.advance ((double)r * twoPi / sampleRate);

    stepLevel (out);
    return out;
}

void MicroGrainPitchModulator::readPair (const FractionalDelayLine& left, const FractionalDelayLine& right, double delayLeft, double delayRight,
                                         float& outLeft, float& outRight) noexcept
{
#if MARLUME_PITCH_HAS_SSE2
    // readAttachedSample's steps for a full line whose position falls inside the
    // ring, the four-point sum of both lines in the two lanes of a vector.
    const auto size = left.size;
    // Full lines have no unwritten places among the taps, and with a size of at least 4 the four
    // taps are distinct. Otherwise the scalar reads at the end take over.
    if (left.isAttached() && right.isAttached() && right.size == size && left.validCount == size && right.validCount == size
        && left.writePosition == right.writePosition && size >= 4)
    {
        const auto ringSize = static_cast<double> (size);
        const double delays[2]{delayLeft, delayRight};
        const FractionalDelayLine* lines[2]{&left, &right};
        double f[2], x[4][2];
        bool plain = true;
        for (int c = 0; c < 2 && plain; ++c)
        {
            // One wrap is enough for delays up to the ring's size. With size 1448, write position
            // 100 and delay 648.25, the position is -548.25 + 1448 = 899.75: index 899, fraction
            // 0.75, taps 898 to 901.
            auto position = static_cast<double> (left.writePosition) - delays[c];
            if (position < 0.0)
                position += ringSize;
            else if (position >= ringSize)
                position -= ringSize;
            // Written as a negation so that NaN fails too. It also catches a tiny negative
            // position that rounds up to exactly the ring's size when wrapped.
            if (!(position >= 0.0 && position < ringSize))
            {
                plain = false;
                break;
            }

            auto index = static_cast<std::uint64_t> (position);
            f[c] = position - static_cast<double> (index);
            if (index >= size)
                index = 0;
            const std::uint64_t taps[4]{index == 0 ? size - 1 : index - 1, index, index + 1 >= size ? index + 1 - size : index + 1,
                                        index + 2 >= size ? index + 2 - size : index + 2};
            for (int t = 0; t < 4; ++t)
            {
                const auto sample = lines[c]->data[taps[t]];
                // A non-finite tap in either line sends both channels to the scalar read.
                plain = plain && std::isfinite (sample);
                x[t][c] = sample;
            }
        }

        if (plain)
        {
            const auto fv = _mm_loadu_pd (f);
            const auto one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0), six = _mm_set1_pd (6.0);
            const auto fm1 = _mm_sub_pd (fv, one), fm2 = _mm_sub_pd (fv, two), fp1 = _mm_add_pd (fv, one);
            const auto xm1 = _mm_loadu_pd (x[0]), x0 = _mm_loadu_pd (x[1]), x1 = _mm_loadu_pd (x[2]), x2 = _mm_loadu_pd (x[3]);
            const auto negative = _mm_xor_pd (xm1, _mm_set1_pd (-0.0));
            // Cubic Lagrange interpolation through points at -1, 0, 1 and 2. At fraction 0 the
            // result is x0; at 0.5 the weights are -0.0625, 0.5625, 0.5625 and -0.0625, the third
            // positive because c is itself negative there and is subtracted.
            const auto a = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (negative, fv), fm1), fm2), six);
            const auto b = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x0, fp1), fm1), fm2), two);
            const auto c = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x1, fp1), fv), fm2), two);
            const auto d = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x2, fp1), fv), fm1), six);
            alignas (16) double y[2];
            _mm_store_pd (y, _mm_add_pd (_mm_sub_pd (_mm_add_pd (a, b), c), d));
            outLeft = std::isfinite (y[0]) ? static_cast<float> (y[0]) : 0.0f;
            outRight = std::isfinite (y[1]) ? static_cast<float> (y[1]) : 0.0f;
            return;
        }
    }
#endif
    outLeft = left.readAttachedSample (delayLeft);
    outRight = right.readAttachedSample (delayRight);
}

void MicroGrainPitchModulator::processBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    if (!prepared)
        return;

    // The depth ramp at rest on 0 gives d = 0 for every frame (its next
    // value is its target), so each frame takes processSample's pass branch.
    if (depth.isSmoothing() || depth.getTargetValue() != 0.0f)
    {
        // The choice holds for the whole block: if the depth reaches 0 midway, processSample's own
        // branch handles the remaining frames.
        for (std::size_t i = 0; i < count; ++i)
            frames[i] = processSample (frames[i]);
        return;
    }

    if (vexRuns)
        passBlockVex (frames, count);
    else
        passBlockBaseline (frames, count);
}

void MicroGrainPitchModulator::setVexRunsForTesting (bool enabled) noexcept
{
    // The processor test stays in force, since AVX instructions would fault on a processor without
    // them.
    vexRuns = enabled && juce::SystemStats::hasAVX();
}

void MicroGrainPitchModulator::passBlockBaseline (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    passBlock (frames, count);
}

void MicroGrainPitchModulator::passBlockVex (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    // passBlock is forced inline, so its body is compiled for this function's AVX target.
    passBlock (frames, count);
}

inline void MicroGrainPitchModulator::passBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    // The frames pass sanitised into the lines.
    sanitiseFrames (frames, count);
    // Both lines take the same number of samples, which keeps their write positions equal as
    // readPair's vector path requires.
    writeChannel<&MicroGrainStereoFrame::left> (leftLine, frames, count);
    writeChannel<&MicroGrainStereoFrame::right> (rightLine, frames, count);

    if (rate.isSmoothing())
    {
        followLevel (frames, count);
        drift.stepRepeatedly (driftInterval(), count);
        // Takes one ramp value per frame, so the rate ends where as many processSample calls would
        // leave it.
        for (std::size_t k = 0; k < count; ++k)
            phase.advance ((double)rate.getNextValue() * twoPi / sampleRate);
        return;
    }

    // At a resting rate the level, the drift and the sweep's phase are three
    // recursions that never read one another: one loop steps all three, so
    // that their chains overlap instead of running one after the other.
    const auto increment = (double)rate.getTargetValue() * twoPi / sampleRate;
    const auto interval = driftInterval();
    auto followed = level;
    auto wander = drift;
    auto sweep = phase;
    std::size_t i = 0;
#if MARLUME_PITCH_HAS_SSE2
    const auto* samples = reinterpret_cast<const float*> (frames);
    for (; i + 2 <= count; i += 2)
    {
        const auto terms = levelTerms (samples + 2 * i);
        // The terms are computed in pairs, but the recursion takes them in frame order, lane 0
        // first. From level 0, two frames of (1, 1) give 0.0015 and then 0.9985 * 0.0015 + 0.0015
        // = 0.00299775.
        followed = 0.9985 * followed + _mm_cvtsd_f64 (terms);
        wander.step (interval);
        sweep.advance (increment);
        followed = 0.9985 * followed + _mm_cvtsd_f64 (_mm_unpackhi_pd (terms, terms));
        wander.step (interval);
        sweep.advance (increment);
    }
#endif
    for (; i < count; ++i)
    {
        followed = nextLevel (followed, frames[i]);
        wander.step (interval);
        sweep.advance (increment);
    }
    // The loops stepped local copies; each must be stored back, or its state would restart from
    // the old value in the next block.
    level = followed;
    drift = wander;
    phase = sweep;
}

void MicroGrainPitchModulator::followLevel (const MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    auto followed = level;
    std::size_t i = 0;
#if MARLUME_PITCH_HAS_SSE2
    const auto* samples = reinterpret_cast<const float*> (frames);
    for (; i + 2 <= count; i += 2)
    {
        // Each level step needs the one before, so the vector supplies just the energy terms and
        // the two steps stay scalar.
        const auto terms = levelTerms (samples + 2 * i);
        followed = 0.9985 * followed + _mm_cvtsd_f64 (terms);
        followed = 0.9985 * followed + _mm_cvtsd_f64 (_mm_unpackhi_pd (terms, terms));
    }
#endif
    for (; i < count; ++i)
        followed = nextLevel (followed, frames[i]);
    level = followed;
}
} // namespace marlume::fx
