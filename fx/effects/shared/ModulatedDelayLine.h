#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    A mono circular delay line read at fractional delays with four-point,
    third-order Lagrange interpolation; the line under both reverbs' tanks,
    pre-delays and feedback paths.

    Written once per frame (the sample goes to writeIndex, which then
    advances), so the most recent sample sits at writeIndex - 1 and a delay of
    d samples reads position writeIndex - d.

    Two reads:
    - readSample clamps the delay to [2, N - 6] and reads silence for a
      non-finite delay or a line too short to interpolate: safe for any input.
    - readPreparedSampleImpl skips the clamp (the caller guarantees
      0 <= delay < N) and can reuse the interpolation weights of the previous
      read when the fractional offset repeats exactly, which it does for lines
      read at fixed delays.
    A third, readWholeSample, is a plain load for a whole-sample delay: the
    Lagrange weights at fraction 0 are exactly (0, 1, 0, 0), so it returns
    what the interpolating reads return there, without the arithmetic.

    The reads run many times per frame in the reverbs' networks, so they are
    defined here, where the callers' loops can inline them.

    Threads: prepare on the message thread (it allocates); reset, write and
    read on the audio thread, allocation-free.
*/
class ModulatedDelayLine
{
public:
    /** The weights of the last read at one fraction; lastFraction starts at -1
        so that the first read computes. */
    struct InterpolationCache
    {
        float lastFraction = -1.0f;
        std::array<float, 4> weights{};
    };

    /** Message thread. Sizes the line for maximumDelaySeconds at sampleRate
        (at least 1): n = ceil (rate * seconds), N = 16 when n <= 10, else n + 6. */
    void prepare (double sampleRate, double maximumDelaySeconds);

    /** Audio thread, constant time. Write position 0; every read then sees
        silence where nothing has been written since, as if the samples were
        0 (the storage itself is not touched). */
    void reset() noexcept;

    /** Audio thread. Stores x and advances the write position. */
    void writeSample (float x) noexcept
    {
        buffer[(size_t)writeIndex] = x;
        if (++writeIndex >= size)
        {
            writeIndex = 0;
            wroteAround = true;
        }
    }

    /** Audio thread. The clamped read: 0 for a non-finite delay or a line
        shorter than 7 samples; otherwise the delay is held to [2, N - 6]. */
    float readSample (float delaySamples) const noexcept
    {
        if (!std::isfinite (delaySamples) || size < 7)
            return 0.0f;

        const auto d = delaySamples < 2.0f ? 2.0f : std::min (delaySamples, (float)(size - 6));
        return interpolate (wrapped ((float)writeIndex - d), nullptr);
    }

    /** Audio thread. The unclamped read for 0 <= delaySamples < N, with an
        optional weight cache (may be null). */
    float readPreparedSampleImpl (float delaySamples, InterpolationCache* cache) const noexcept
    {
        return interpolate (wrapped ((float)writeIndex - delaySamples), cache);
    }

    /** Audio thread. The sample written `delaySamples` frames ago, for
        1 <= delaySamples <= N (unchecked). */
    float readWholeSample (int delaySamples) const noexcept
    {
        auto i = writeIndex - delaySamples;
        if (i < 0)
        {
            if (!wroteAround)
                return 0.0f;
            i += size;
        }
        return buffer[(size_t)i];
    }

    /** The store, for owners that read many whole-sample taps of lines
        sharing one length and write position; a sample is valid when
        isWrittenAround(), or its index is below getWriteIndex(). */
    const float* getData() const noexcept { return buffer.data(); }
    bool isWrittenAround() const noexcept { return wroteAround; }

    int getSize() const noexcept { return size; }
    int getWriteIndex() const noexcept { return writeIndex; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The four Lagrange weights for x[i-1], x[i], x[i+1], x[i+2] at fraction f. */
    static std::array<float, 4> weightsFor (float f) noexcept
    {
        const auto fp1 = f + 1.0f, fm1 = f - 1.0f, fm2 = f - 2.0f;
        return {-(f * fm1 * fm2) / 6.0f, (fp1 * fm1 * fm2) / 2.0f, -(fp1 * f * fm2) / 2.0f, (fp1 * f * fm1) / 6.0f};
    }

    /** Audio thread. readPreparedSampleImpl (without a weight cache) of four
        lines at once, lane k reading lines[k] at lane k's delay (each
        0 <= delay < its N): the same operations lane for lane, so the same
        results; for networks that read many lines every frame. */
    static __m128 readPreparedFour (const ModulatedDelayLine* const* lines, __m128 delays) noexcept
    {
        const auto sizes = _mm_setr_ps ((float)lines[0]->size, (float)lines[1]->size, (float)lines[2]->size, (float)lines[3]->size);
        const auto writePositions = _mm_setr_ps ((float)lines[0]->writeIndex, (float)lines[1]->writeIndex, (float)lines[2]->writeIndex, (float)lines[3]->writeIndex);

        // wrapped(): below 0 add N, and a sum that rounds up to N reads 0.
        auto p = _mm_sub_ps (writePositions, delays);
        const auto negative = _mm_cmplt_ps (p, _mm_setzero_ps());
        p = _mm_add_ps (p, _mm_and_ps (negative, sizes));
        p = _mm_andnot_ps (_mm_and_ps (negative, _mm_cmpge_ps (p, sizes)), p);

        // interpolate(): the index below p (p < N, so no hold at N − 1 is needed) and the weights.
        const auto whole = _mm_cvttps_epi32 (p);
        const auto f = _mm_sub_ps (p, _mm_cvtepi32_ps (whole));
        const auto fp1 = _mm_add_ps (f, _mm_set1_ps (1.0f));
        const auto fm1 = _mm_sub_ps (f, _mm_set1_ps (1.0f));
        const auto fm2 = _mm_sub_ps (f, _mm_set1_ps (2.0f));
        const auto negate = _mm_set1_ps (-0.0f);
        const auto six = _mm_set1_ps (6.0f), half = _mm_set1_ps (0.5f);
        // Halving is exact, so × 0.5 gives what ÷ 2 gives.
        const auto w0 = _mm_div_ps (_mm_xor_ps (_mm_mul_ps (_mm_mul_ps (f, fm1), fm2), negate), six);
        const auto w1 = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (fp1, fm1), fm2), half);
        const auto w2 = _mm_mul_ps (_mm_xor_ps (_mm_mul_ps (_mm_mul_ps (fp1, f), fm2), negate), half);
        const auto w3 = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (fp1, f), fm1), six);

        alignas (16) std::int32_t index[4];
        _mm_store_si128 ((__m128i*)index, whole);

        // Usually every lane's four taps lie side by side inside a line that
        // has been written all the way round: four loads and a transpose.
        auto interior = true;
        for (std::size_t k = 0; k < 4; ++k)
            interior = interior && lines[k]->wroteAround && index[k] >= 1 && index[k] + 2 < lines[k]->size;

        __m128 x0, x1, x2, x3;
        if (interior)
        {
            x0 = _mm_loadu_ps (lines[0]->buffer.data() + index[0] - 1);
            x1 = _mm_loadu_ps (lines[1]->buffer.data() + index[1] - 1);
            x2 = _mm_loadu_ps (lines[2]->buffer.data() + index[2] - 1);
            x3 = _mm_loadu_ps (lines[3]->buffer.data() + index[3] - 1);
            _MM_TRANSPOSE4_PS (x0, x1, x2, x3);
        }
        else
        {
            alignas (16) float x[4][4];
            for (std::size_t k = 0; k < 4; ++k)
            {
                const auto& line = *lines[k];
                const auto size = line.size;
                // Held inside the line even for a delay outside the stated range.
                const auto i = std::min (std::max (index[k], 0), size - 1);
                const auto* data = line.buffer.data();
                const int taps[4]{i == 0 ? size - 1 : i - 1, i, i + 1 >= size ? 0 : i + 1, i + 2 >= size ? i + 2 - size : i + 2};
                const auto valid = line.wroteAround ? size : line.writeIndex;
                for (std::size_t t = 0; t < 4; ++t)
                    x[t][k] = taps[t] < valid ? data[taps[t]] : 0.0f;
            }
            x0 = _mm_load_ps (x[0]);
            x1 = _mm_load_ps (x[1]);
            x2 = _mm_load_ps (x[2]);
            x3 = _mm_load_ps (x[3]);
        }
        auto y = _mm_add_ps (_mm_mul_ps (x0, w0), _mm_mul_ps (x1, w1));
        y = _mm_add_ps (y, _mm_mul_ps (x2, w2));
        return _mm_add_ps (y, _mm_mul_ps (x3, w3));
    }

private:
    /** A read position brought into [0, N). */
    float wrapped (float p) const noexcept
    {
        if (p < 0.0f)
        {
            p += (float)size;
            if (p >= (float)size)
                p = 0.0f;
        }
        return p;
    }

    float interpolate (float position, InterpolationCache* cache) const noexcept
    {
        auto i = (int)position;
        if (i >= size)
            i = size - 1;
        const auto f = position - (float)i;

        const auto previous = i == 0 ? size - 1 : i - 1;
        const auto next = i + 1 >= size ? 0 : i + 1;
        auto afterNext = i + 2;
        if (afterNext >= size)
            afterNext -= size;

        const auto* x = buffer.data();

        // At fraction 0 the weights are exactly (−0, 1, +0, −0): with finite
        // neighbours the sum is the sample at i itself, unless that is a zero,
        // whose sign the full sum decides (a settled whole-sample delay).
        if (f == 0.0f && wroteAround && x[i] != 0.0f && std::isfinite (x[previous] + x[next] + x[afterNext]))
            return x[i];

        std::array<float, 4> computed;
        const std::array<float, 4>* weights = &computed;
        if (cache != nullptr)
        {
            if (cache->lastFraction != f)
            {
                cache->weights = weightsFor (f);
                cache->lastFraction = f;
            }
            weights = &cache->weights;
        }
        else
        {
            computed = weightsFor (f);
        }

        const auto& w = *weights;
        if (!wroteAround)
        {
            const auto tap = [x, this] (int index) { return index < writeIndex ? x[index] : 0.0f; };
            return tap (previous) * w[0] + tap (i) * w[1] + tap (next) * w[2] + tap (afterNext) * w[3];
        }
        return x[previous] * w[0] + x[i] * w[1] + x[next] * w[2] + x[afterNext] * w[3];
    }

    std::vector<float> buffer;
    double sampleRate = 1.0;
    int writeIndex = 0;
    int size = 0;
    /** Written all the way round since the last reset: every sample is valid.
        Until then only the indices below writeIndex are. */
    bool wroteAround = true;
};
} // namespace marlume::fx
