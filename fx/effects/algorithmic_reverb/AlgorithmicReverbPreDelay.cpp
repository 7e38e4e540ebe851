#include "fx/effects/algorithmic_reverb/AlgorithmicReverbPreDelay.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float clampMilliseconds (float ms) noexcept
{
    return std::isfinite (ms) ? std::clamp (ms, 0.0f, 250.0f) : 0.0f;
}

/** settledRun's groups of four as groups of eight: frame j of each channel
    reads reads[c][j] and writes its input, made finite, to writes[c][j],
    a group's reads loaded before its writes; up to `groups` groups, ending
    before a group with a zero read. Returns the groups done. */
__attribute__ ((target ("avx"))) int settledGroupsEight (const float* const* reads, float* const* writes, float* const* data, int groups) noexcept
{
    const auto zero = _mm256_setzero_ps();
    // The pointers in locals, which the stores below cannot touch, so they stay in registers.
    const float* const from[2]{reads[0], reads[1]};
    float* const to[2]{writes[0], writes[1]};
    float* const frames[2]{data[0], data[1]};
    auto g = 0;
    for (; g < groups; ++g)
    {
        const auto frame = 8 * g;
        const __m256 read[2]{_mm256_loadu_ps (from[0] + frame), _mm256_loadu_ps (from[1] + frame)};
        if (_mm256_movemask_ps (_mm256_or_ps (_mm256_cmp_ps (read[0], zero, _CMP_EQ_OQ), _mm256_cmp_ps (read[1], zero, _CMP_EQ_OQ))) != 0)
            break;
        for (std::size_t c = 0; c < 2; ++c)
        {
            // Not finite → 0 (x − x is 0 only for finite x).
            auto in = _mm256_loadu_ps (frames[c] + frame);
            in = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (in, in), zero, _CMP_EQ_OQ), in);
            _mm256_storeu_ps (frames[c] + frame, read[c]);
            _mm256_storeu_ps (to[c] + frame, in);
        }
    }
    _mm256_zeroupper();
    return g;
}

/** interpolatedRun's groups of four as groups of eight: frame j of each
    channel reads the interpolating taps x[j … j + 3] of its store from
    `reads` with the one set of weights (summed from the left, as the read
    sums them) and writes its input, made finite, to writes[c][j], a group's
    reads loaded before its writes. Returns the groups done. */
__attribute__ ((target ("avx"))) int interpolatedGroupsEight (const float* const* reads, float* const* writes, float* const* data, const std::array<float, 4>& weights,
                                                             int groups) noexcept
{
    const auto w0 = _mm256_set1_ps (weights[0]), w1 = _mm256_set1_ps (weights[1]), w2 = _mm256_set1_ps (weights[2]), w3 = _mm256_set1_ps (weights[3]);
    const auto zero = _mm256_setzero_ps();
    auto g = 0;
    for (; g < groups; ++g)
    {
        const auto frame = 8 * g;
        __m256 read[2];
        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto* x = reads[c] + frame;
            auto y = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (x), w0), _mm256_mul_ps (_mm256_loadu_ps (x + 1), w1));
            y = _mm256_add_ps (y, _mm256_mul_ps (_mm256_loadu_ps (x + 2), w2));
            read[c] = _mm256_add_ps (y, _mm256_mul_ps (_mm256_loadu_ps (x + 3), w3));
        }
        for (std::size_t c = 0; c < 2; ++c)
        {
            // Not finite → 0 (x − x is 0 only for finite x).
            auto in = _mm256_loadu_ps (data[c] + frame);
            in = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (in, in), zero, _CMP_EQ_OQ), in);
            _mm256_storeu_ps (data[c] + frame, read[c]);
            _mm256_storeu_ps (writes[c] + frame, in);
        }
    }
    _mm256_zeroupper();
    return g;
}
} // namespace

void AlgorithmicReverbPreDelay::prepare (double rate, float milliseconds)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    for (auto& line : lines)
        line.prepare (sampleRate, maximumSeconds);
    delayMilliseconds = clampMilliseconds (milliseconds);
    glide.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.03));
    fade.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.05));
    useEightFrames = juce::SystemStats::hasAVX();
    prepared = true;
    reset();
}

void AlgorithmicReverbPreDelay::reset() noexcept
{
    for (auto& line : lines)
        line.reset();
    const auto d = samplesFor (delayMilliseconds);
    glide.setCurrentAndTargetValue (d);
    fadeFromSamples = fadeToSamples = pendingSamples = d;
    fade.setCurrentAndTargetValue (1.0f);
    fading = pending = false;
}

float AlgorithmicReverbPreDelay::samplesFor (float milliseconds) const noexcept
{
    return (float)((double)milliseconds * 0.001 * sampleRate);
}

void AlgorithmicReverbPreDelay::setDelayMilliseconds (float milliseconds) noexcept
{
    delayMilliseconds = clampMilliseconds (milliseconds);
    if (!prepared)
        return;

    const auto d = samplesFor (delayMilliseconds);
    if (fading)
    {
        pendingSamples = d;
        pending = true;
        return;
    }
    moveTo (d, glide.getCurrentValue());
}

void AlgorithmicReverbPreDelay::moveTo (float d, float from) noexcept
{
    if (std::abs (d - from) <= (float)(0.005 * sampleRate))
    {
        glide.setTargetValue (d);
        return;
    }

    fadeFromSamples = from;
    fadeToSamples = d;
    fade.setCurrentAndTargetValue (0.0f);
    fade.setTargetValue (1.0f);
    fading = true;
}

float AlgorithmicReverbPreDelay::tap (const ModulatedDelayLine& line, float x, float t) noexcept
{
    if (t <= 0.0f)
        return x;
    const auto y = line.readSample (std::max (t, 2.0f));
    if (t < 2.0f)
        return x + (y - x) * std::clamp (t / 2.0f, 0.0f, 1.0f);
    return y;
}

bool AlgorithmicReverbPreDelay::writtenAt (const ModulatedDelayLine& line, int delay) noexcept
{
    return line.isWrittenAround() || line.getWriteIndex() >= delay;
}

float AlgorithmicReverbPreDelay::settledTap (const ModulatedDelayLine& line, float x, float t) noexcept
{
    // A whole delay inside the line whose sample has been written (all the
    // way round, or since the line was cleared): the read's weights are
    // (−0, 1, +0, −0) and the stored neighbours finite (or, not yet
    // written, read as 0), so a sample that is not zero comes back as it
    // is; a zero takes the full read, whose signs decide the zero's.
    const auto size = line.getSize();
    if (t >= 2.0f && t <= (float)(size - 6))
    {
        const auto whole = (int)t;
        if ((float)whole == t && writtenAt (line, whole))
        {
            auto index = line.getWriteIndex() - whole;
            if (index < 0)
                index += size;
            const auto y = line.getData()[index];
            if (y != 0.0f)
                return y;
        }
    }
    return tap (line, x, t);
}

int AlgorithmicReverbPreDelay::settledRun (float* const* data, int numFrames, int delay) noexcept
{
    // The groups of frames before either line's read or write position
    // reaches the end of its ring (both lines are written together, so they
    // share their positions), each group's reads loaded before its writes,
    // which a later group may read: the order of the frames.
    const auto size = lines[0].getSize();
    const auto w = lines[0].getWriteIndex();
    if (lines[1].getWriteIndex() != w || lines[1].getSize() != size || lines[1].isWrittenAround() != lines[0].isWrittenAround())
        return 0;
    auto at = w - delay;
    if (at < 0)
        at += size;
    const float* const stores[2]{lines[0].getData(), lines[1].getData()};
    float* const writes[2]{lines[0].getWritableData(), lines[1].getWritableData()};

    // Eight frames a group first (for a delay of at least eight, so that no
    // read of a group is among its writes), then four for what is left.
    auto done = 0;
    if (useEightFrames && delay >= 8)
    {
        const float* const reads[2]{stores[0] + at, stores[1] + at};
        float* const written[2]{writes[0] + w, writes[1] + w};
        done = 8 * settledGroupsEight (reads, written, data, std::min ({numFrames / 8, (size - w) / 8, (size - at) / 8}));
    }
    const auto groups = done / 4 + std::min ({(numFrames - done) / 4, (size - w - done) / 4, (size - at - done) / 4});
    const auto zero = _mm_setzero_ps();
    auto g = done / 4;
    for (; g < groups; ++g)
    {
        const auto frame = 4 * g;
        const __m128 reads[2]{_mm_loadu_ps (stores[0] + at + frame), _mm_loadu_ps (stores[1] + at + frame)};
        if (_mm_movemask_ps (_mm_or_ps (_mm_cmpeq_ps (reads[0], zero), _mm_cmpeq_ps (reads[1], zero))) != 0)
            break;
        for (std::size_t c = 0; c < 2; ++c)
        {
            // Not finite → 0 (x − x is 0 only for finite x).
            auto in = _mm_loadu_ps (data[c] + frame);
            in = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (in, in), zero), in);
            _mm_storeu_ps (data[c] + frame, reads[c]);
            _mm_storeu_ps (writes[c] + w + frame, in);
        }
    }
    if (g > 0)
    {
        auto end = w + 4 * g;
        auto around = lines[0].isWrittenAround();
        if (end >= size)
        {
            end = 0;
            around = true;
        }
        for (auto& line : lines)
            line.setWriteState (end, around);
    }
    return 4 * g;
}

int AlgorithmicReverbPreDelay::glideRun (float* const* data, int numFrames) noexcept
{
    const auto size = lines[0].getSize();
    if (fading || lines[1].getSize() != size || lines[1].getWriteIndex() != lines[0].getWriteIndex() || lines[1].isWrittenAround() != lines[0].isWrittenAround())
        return 0;
    const float* const stores[2]{lines[0].getData(), lines[1].getData()};
    float* const writes[2]{lines[0].getWritableData(), lines[1].getWritableData()};
    auto w = lines[0].getWriteIndex();
    auto full = lines[0].isWrittenAround();

    auto j = 0;
    for (; j < numFrames && glide.isSmoothing(); ++j)
    {
        float x[2], y[2];
        for (std::size_t c = 0; c < 2; ++c)
            x[c] = std::isfinite (data[c][j]) ? data[c][j] : 0.0f;
        const auto t = glide.getNextValue();
        auto done = false;

        // unwrittenReadFrames: a read wholly in what the filling lines have
        // not written since they were cleared gives +0.
        if (!full && t >= 2.0f && t <= (float)(size - 6))
        {
            const auto index = FractionalDelayLine::floatPosition (w, size, t).index;
            if (index - 1 >= w && size - 2 - index > 0)
            {
                y[0] = y[1] = 0.0f;
                done = true;
            }
        }

        // settledTap's plain load of a whole delay's sample that is not zero.
        bool loaded[2]{false, false};
        if (!done && t >= 2.0f && t <= (float)(size - 6))
        {
            const auto whole = (int)t;
            if ((float)whole == t && (full || w >= whole))
            {
                const auto index = w - whole < 0 ? w - whole + size : w - whole;
                for (std::size_t c = 0; c < 2; ++c)
                    if (stores[c][index] != 0.0f)
                    {
                        y[c] = stores[c][index];
                        loaded[c] = true;
                    }
                done = loaded[0] && loaded[1];
            }
        }

        if (!done)
        {
            // tap: the input itself at no delay; otherwise readSample at
            // max (t, 2) (the line's float read at the position and weights
            // of that delay), blended with the input below two samples.
            float read[2]{0.0f, 0.0f};
            const auto r = std::max (t, 2.0f);
            if (t > 0.0f && std::isfinite (r) && size >= 7)
            {
                const auto position = FractionalDelayLine::floatPosition (w, size, r < 2.0f ? 2.0f : std::min (r, (float)(size - 6)));
                const auto i = position.index;
                const auto f = position.fraction;
                const auto previous = i == 0 ? size - 1 : i - 1;
                const auto next = i + 1 >= size ? 0 : i + 1;
                const auto afterNext = i + 2 >= size ? i + 2 - size : i + 2;
                const auto weights = FractionalDelayLine::lagrangeWeights (f);
                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto* v = stores[c];
                    if (f == 0.0f && full && v[i] != 0.0f && std::isfinite (v[previous] + v[next] + v[afterNext]))
                        read[c] = v[i];
                    else if (!full)
                    {
                        const auto tapAt = [v, w] (int index) { return index < w ? v[index] : 0.0f; };
                        read[c] = tapAt (previous) * weights[0] + tapAt (i) * weights[1] + tapAt (next) * weights[2] + tapAt (afterNext) * weights[3];
                    }
                    else
                        read[c] = v[previous] * weights[0] + v[i] * weights[1] + v[next] * weights[2] + v[afterNext] * weights[3];
                }
            }
            for (std::size_t c = 0; c < 2; ++c)
                if (!loaded[c])
                    y[c] = t <= 0.0f ? x[c] : (t < 2.0f ? x[c] + (read[c] - x[c]) * std::clamp (t / 2.0f, 0.0f, 1.0f) : read[c]);
        }

        for (std::size_t c = 0; c < 2; ++c)
        {
            data[c][j] = y[c];
            writes[c][w] = x[c];
        }
        if (++w >= size)
        {
            w = 0;
            full = true;
        }
    }
    for (auto& line : lines)
        line.setWriteState (w, full);
    return j;
}

int AlgorithmicReverbPreDelay::unwrittenReadFrames (float delay) const noexcept
{
    // Both lines are written together, so they share their positions. tap
    // reads readSample (delay) for a delay of 2 … N − 6, unclamped.
    const auto size = lines[0].getSize();
    const auto w = lines[0].getWriteIndex();
    if (lines[0].isWrittenAround() || lines[1].isWrittenAround() || lines[1].getWriteIndex() != w || lines[1].getSize() != size
        || !(delay >= 2.0f && delay <= (float)(size - 6)))
        return 0;

    // The read's samples are index − 1 … index + 2. When index − 1 is at or
    // past the write position, the position lies behind the start of the
    // store (wrapped round to its end), and each frame on moves it and the
    // write position on by one together, until index + 2 reaches the end.
    const auto index = FractionalDelayLine::floatPosition (w, size, delay).index;
    return index - 1 < w ? 0 : size - 2 - index;
}

void AlgorithmicReverbPreDelay::silentRun (float* const* data, int numFrames) noexcept
{
    const auto w = lines[0].getWriteIndex();
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto* store = lines[c].getWritableData() + w;
        for (int j = 0; j < numFrames; ++j)
        {
            const auto x = data[c][j];
            store[j] = std::isfinite (x) ? x : 0.0f;
            data[c][j] = 0.0f;
        }
    }
    for (auto& line : lines)
        line.setWriteState (w + numFrames, false);
}

int AlgorithmicReverbPreDelay::interpolatedRun (float* const* data, int numFrames, float delay, const std::array<float, 4>& weights) noexcept
{
    // Both lines are written together, so they share their positions. Frame
    // j of the run reads index − 1 … index + 2 with index = w + j − whole − 1
    // (the delay has a fraction): all before the frame's own write (whole >= 6),
    // and before the run's writes of its group.
    const auto size = lines[0].getSize();
    const auto w = lines[0].getWriteIndex();
    const auto full = lines[0].isWrittenAround();
    if (lines[1].getWriteIndex() != w || lines[1].getSize() != size || lines[1].isWrittenAround() != full)
        return 0;
    auto first = w - (int)delay - 2;
    if (first < 0)
    {
        // Behind the start of the store: old contents the read takes as 0
        // until the line has been written all the way round.
        if (!full)
            return 0;
        first += size;
    }
    const float* const stores[2]{lines[0].getData() + first, lines[1].getData() + first};
    float* const writes[2]{lines[0].getWritableData() + w, lines[1].getWritableData() + w};

    // Eight frames a group first where the delay's whole part is at least
    // nine (frame 7's last tap, 8 − whole after the group's first write,
    // then lies before it), then four for what is left.
    auto done = 0;
    if (useEightFrames && delay >= 9.0f)
        done = 8 * interpolatedGroupsEight (stores, writes, data, weights, std::min ({numFrames / 8, (size - w) / 8, (size - 3 - first) / 8}));
    const auto groups = done / 4 + std::min ({(numFrames - done) / 4, (size - w - done) / 4, (size - 3 - first - done) / 4});
    const auto w0 = _mm_set1_ps (weights[0]), w1 = _mm_set1_ps (weights[1]), w2 = _mm_set1_ps (weights[2]), w3 = _mm_set1_ps (weights[3]);
    const auto zero = _mm_setzero_ps();
    for (int g = done / 4; g < groups; ++g)
    {
        const auto frame = 4 * g;
        __m128 reads[2];
        for (std::size_t c = 0; c < 2; ++c)
        {
            // x[i − 1] w0 + x[i] w1 + x[i + 1] w2 + x[i + 2] w3, summed from the left.
            const auto* x = stores[c] + frame;
            auto y = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (x), w0), _mm_mul_ps (_mm_loadu_ps (x + 1), w1));
            y = _mm_add_ps (y, _mm_mul_ps (_mm_loadu_ps (x + 2), w2));
            reads[c] = _mm_add_ps (y, _mm_mul_ps (_mm_loadu_ps (x + 3), w3));
        }
        for (std::size_t c = 0; c < 2; ++c)
        {
            // Not finite → 0 (x − x is 0 only for finite x).
            auto in = _mm_loadu_ps (data[c] + frame);
            in = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (in, in), zero), in);
            _mm_storeu_ps (data[c] + frame, reads[c]);
            _mm_storeu_ps (writes[c] + frame, in);
        }
    }
    if (groups > 0)
    {
        auto end = w + 4 * groups;
        auto around = full;
        if (end >= size)
        {
            end = 0;
            around = true;
        }
        for (auto& line : lines)
            line.setWriteState (end, around);
    }
    return 4 * std::max (groups, 0);
}

void AlgorithmicReverbPreDelay::process (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;

    float* data[2]{left, right};

    // A settled whole delay of at least four frames, both lines' samples at
    // that delay written (writtenAt): settledTap's plain loads, four frames
    // per load (none of them reads a sample written among the four). A
    // group with a zero read goes frame by frame, where settledTap takes the
    // full read for it.
    const auto size = lines[0].getSize();
    const auto settledWhole = !fading && !glide.isSmoothing() && glide.getTargetValue() >= 4.0f && glide.getTargetValue() <= (float)(size - 6)
                              && (float)(int)glide.getTargetValue() == glide.getTargetValue() && lines[1].getSize() == size;
    const auto delay = settledWhole ? (int)glide.getTargetValue() : 0;

    // A settled delay of at least six frames with a fraction: tap's
    // interpolating read, four frames per group (interpolatedRun), frame by
    // frame where a group would wrap round a ring.
    const auto target = glide.getTargetValue();
    const auto settledFraction = !fading && !glide.isSmoothing() && target >= 6.0f && target <= (float)(size - 6) && (float)(int)target != target;
    const auto weights = FractionalDelayLine::lagrangeWeights (settledFraction ? FractionalDelayLine::floatPosition (0, size, target).fraction : 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        if (settledWhole || settledFraction)
        {
            // While the lines fill, the reads that lie wholly before what
            // has been written give +0: a run of them at once.
            if (const auto run = std::min (numSamples - i, unwrittenReadFrames (target)); run > 0)
            {
                float* const from[2]{left + i, right + i};
                silentRun (from, run);
                i += run - 1;
                continue;
            }
        }
        if (settledFraction && i + 4 <= numSamples)
        {
            float* const from[2]{left + i, right + i};
            if (const auto run = interpolatedRun (from, numSamples - i, target, weights); run > 0)
            {
                i += run - 1;
                continue;
            }
        }
        if (settledWhole && i + 4 <= numSamples && writtenAt (lines[0], delay) && writtenAt (lines[1], delay))
        {
            float* const from[2]{left + i, right + i};
            if (const auto run = settledRun (from, numSamples - i, delay); run > 0)
            {
                i += run - 1;
                continue;
            }
            __m128 reads[2];
            for (std::size_t c = 0; c < 2; ++c)
            {
                auto at = lines[c].getWriteIndex() - delay;
                if (at < 0)
                    at += size;
                const auto* store = lines[c].getData();
                if (at + 3 < size)
                {
                    reads[c] = _mm_loadu_ps (store + at);
                }
                else
                {
                    alignas (16) float y[4];
                    for (int j = 0; j < 4; ++j)
                        y[j] = store[at + j < size ? at + j : at + j - size];
                    reads[c] = _mm_load_ps (y);
                }
            }
            const auto zero = _mm_setzero_ps();
            if (_mm_movemask_ps (_mm_or_ps (_mm_cmpeq_ps (reads[0], zero), _mm_cmpeq_ps (reads[1], zero))) == 0)
            {
                for (std::size_t c = 0; c < 2; ++c)
                {
                    // Not finite → 0 (x − x is 0 only for finite x).
                    auto in = _mm_loadu_ps (data[c] + i);
                    in = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (in, in), zero), in);
                    _mm_storeu_ps (data[c] + i, reads[c]);
                    if (lines[c].getWriteIndex() + 4 <= size)
                    {
                        lines[c].writeFourSamples (in);
                        continue;
                    }
                    alignas (16) float x[4];
                    _mm_store_ps (x, in);
                    for (int j = 0; j < 4; ++j)
                        lines[c].writeSample (x[j]);
                }
                i += 3;
                continue;
            }
        }

        if (!fading && glide.isSmoothing())
        {
            float* const from[2]{left + i, right + i};
            if (const auto run = glideRun (from, numSamples - i); run > 0)
            {
                i += run - 1;
                continue;
            }
        }

        float x[2];
        for (std::size_t c = 0; c < 2; ++c)
            x[c] = std::isfinite (data[c][i]) ? data[c][i] : 0.0f;

        if (fading)
        {
            const auto v = std::clamp (fade.getNextValue(), 0.0f, 1.0f);
            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto from = tap (lines[c], x[c], fadeFromSamples);
                data[c][i] = from + (tap (lines[c], x[c], fadeToSamples) - from) * v;
            }

            if (!fade.isSmoothing())
            {
                fading = false;
                glide.setCurrentAndTargetValue (fadeToSamples);
                if (pending)
                {
                    pending = false;
                    moveTo (pendingSamples, fadeToSamples);
                }
            }
        }
        else
        {
            const auto d = glide.getNextValue();
            const auto unwritten = unwrittenReadFrames (d) > 0;
            for (std::size_t c = 0; c < 2; ++c)
                data[c][i] = unwritten ? 0.0f : settledTap (lines[c], x[c], d);
        }

        for (std::size_t c = 0; c < 2; ++c)
            lines[c].writeSample (x[c]);
    }
}
} // namespace marlume::fx
