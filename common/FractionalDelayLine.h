#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    A circular float delay line with four-point (third-order Lagrange) reads at
    fractional delays: the one line under every tuned, modulated and
    reverberating delay of the product.

    The line owns no memory: its user allocates storage in its own prepare and
    attaches one or more lines to parts of it, so nothing allocates on the audio
    thread. The fields are public because users write samples inline in their
    inner loops; write(), attach() and clear() are the ways they do it.

    A line that has not yet been written all the way round (validCount < size)
    treats the samples it has not written since attach or clear as silence.

    The reads come in two precisions, and each caller states the clamp its
    delay needs before it reads:
    - readAttachedSample works in double and takes any delay: positions beyond the
      ring are brought into it, a NaN delay reads 0, and a non-finite stored
      sample reads 0 and sets nonFiniteSeen. Tuned delays clamp with
      clampDelay (3 .. maximum) first. readFilled is the same read with the
      per-tap tests left out for a full line, multiplying by 1/6 where the
      general read divides by 6 (within double rounding of it).
    - read works in float for 0 <= delay < size, unchecked, with an
      optional cache of the weights for lines read at a repeating fraction;
      it trusts the stored samples (lines written with writeUnchecked by
      networks that keep them finite). Reverb networks clamp to
      2 .. size - 6 or guarantee the range. readFour reads four lines at once
      with the same operations lane for lane, and readWhole loads a
      whole-sample delay, which the float read's weights (0, 1, 0, 0) at
      fraction 0 give exactly.
      The float reads find their position in whole samples and a fraction
      taken from the delay alone (floatPosition, positionFour): the fraction
      keeps every bit the delay carries, however long the ring. Forming
      writePosition - delay in float instead would round the position to
      its own spacing (1/128 sample at 2^17), a delay modulated finer than
      that moving in steps.

    Threads: one owner thread (the audio thread); attach runs in the owner's
    prepare while it is not processing.
*/
struct FractionalDelayLine
{
    /** With a delay of at least this many samples every interpolation tap lies
        strictly before the write position. */
    static constexpr double minimumSafeDelaySamples = 3.0;

    /** The float read's weights of the last read at one fraction; lastFraction
        starts at -1 so that the first read computes. */
    struct InterpolationCache
    {
        float lastFraction = -1.0f;
        std::array<float, 4> weights{};
    };

    float* data = nullptr;           // storage owned by the user; null when detached
    std::uint64_t size = 0;          // samples in the ring
    std::uint64_t writePosition = 0; // where the next sample goes, 0 .. size - 1
    std::uint64_t validCount = 0;    // samples written since attach or clear, at most size
    double maximumDelaySamples = 0.0;
    double delaySamples = minimumSafeDelaySamples; // the user's current delay
    mutable bool nonFiniteSeen = false;

    bool isAttached() const noexcept { return data != nullptr && size != 0; }

    /** Written all the way round since attach or clear: every sample is valid. */
    bool isFull() const noexcept { return validCount == size; }

    /** The signal delaySamples samples back from the write position (1 is
        the newest sample), interpolated in double; any delay (see the class
        comment). */
    float readAttachedSample (double delaySamples) const noexcept;

    /** The same signal read in float, for 0 <= delay < size (see the class
        comment), with an optional weight cache. */
    float read (float delay, InterpolationCache* cache = nullptr) const noexcept
    {
        return interpolateFloat (floatPosition (delay), cache);
    }

    /** A double delay is read with readAttachedSample: it never narrows to
        the float read unnoticed. */
    float read (double, InterpolationCache* = nullptr) const noexcept = delete;

    /** A float read's position: the index of the sample at or below it and
        the fraction above that sample, 0 <= fraction <= 1. */
    struct FloatPosition
    {
        int index;
        float fraction;
    };

    /** The float read's position writePosition - delay, for 0 <= delay < size:
        the delay's whole part (truncation is the floor for delay >= 0) and
        its fractional part are exact in float, so the fraction 1 - part
        rounds once, relative to 1, however far the position lies from 0.
        (A part below 2^-25 rounds the fraction to 1: the read then lands on
        the next sample with weight 1, the value the delay asks for.) The
        index is brought into the ring, and held inside it for a delay
        outside the stated range. */
    FloatPosition floatPosition (float delay) const noexcept
    {
        return floatPosition (static_cast<std::int64_t> (writePosition), static_cast<std::int64_t> (size), delay);
    }

    /** floatPosition of a ring of n samples written up to writePosition, for
        owners of stores that keep the positions themselves. Always inlined:
        a span that asks for it once keeps its registers, where a call would
        make it save them round the call. */
    [[gnu::always_inline]] static FloatPosition floatPosition (std::int64_t writePosition, std::int64_t n, float delay) noexcept
    {
        const auto whole = static_cast<std::int32_t> (delay);
        const auto part = delay - static_cast<float> (whole);
        auto index = writePosition - whole;
        auto fraction = 0.0f;
        if (part > 0.0f)
        {
            --index;
            fraction = 1.0f - part;
        }
        if (index < 0)
            index += n;
        index = std::min (std::max (index, std::int64_t { 0 }), n - 1);
        return {static_cast<int> (index), fraction};
    }

    /** readAttachedSample with the per-tap validity and finiteness tests left out
        where the line cannot need them: written all the way round, and only
        through write(), so every stored sample is finite. Any other case (a
        line still filling, a position outside the ring, a NaN delay) takes
        readAttachedSample itself. The delay is clamped as for readAttachedSample. */
    float readFilled (double delay) const noexcept
    {
        // Signed conversions: a ring is far below 2^63 samples, and the
        // unsigned ones cost a branch each without AVX-512.
        const auto n = static_cast<std::int64_t> (size);
        if (validCount != size || n < 4 || n > ((std::int64_t)1 << 52) || data == nullptr)
            return readFirstFill (delay);

        FilledTaps t;
        if (!findFilledTaps (delay, t))
            return readDoubleCold (delay);

        constexpr auto sixth = 1.0 / 6.0;
        const auto f = t.f;
        const auto y = -t.xm1 * f * (f - 1.0) * (f - 2.0) * sixth + t.x0 * (f + 1.0) * (f - 1.0) * (f - 2.0) * 0.5
                       - t.x1 * (f + 1.0) * f * (f - 2.0) * 0.5 + t.x2 * (f + 1.0) * f * (f - 1.0) * sixth;
        return static_cast<float> (y);
    }

    /** readFilled's four taps around a delay, and the fraction between the
        middle two. */
    struct FilledTaps
    {
        double xm1, x0, x1, x2, f;
    };

    /** readFilled's tap finding, for a line that readsFilled: false where the
        position falls outside the ring (a delay beyond it, or one rounding
        onto its end), which readFilled reads cold. */
    __attribute__ ((always_inline)) bool findFilledTaps (double delay, FilledTaps& t) const noexcept
    {
        const auto n = static_cast<std::int64_t> (size);
        auto position = static_cast<double> (static_cast<std::int64_t> (writePosition)) - delay;
        if (position < 0.0)
            position += static_cast<double> (n);
        if (!(position >= 0.0 && position < static_cast<double> (n)))
            return false;
        const auto index = static_cast<std::int64_t> (position);
        t.f = position - static_cast<double> (index);
        t.xm1 = data[index == 0 ? n - 1 : index - 1];
        t.x0 = data[index];
        t.x1 = data[index + 1 >= n ? index + 1 - n : index + 1];
        t.x2 = data[index + 2 >= n ? index + 2 - n : index + 2];
        return true;
    }

    /** Whether readFilled reads this line in its own arithmetic (written
        all the way round, a ring it can index), rather than through
        readAttachedSample: what readFilledPair asks of both its lines. */
    bool readsFilled() const noexcept
    {
        return validCount == size && size >= 4 && size <= ((std::uint64_t)1 << 52) && data != nullptr;
    }

    /** Whether readFirstFill reads this line in its own arithmetic (still
        filling since attach or clear, a ring it can index): the samples
        before writePosition are the written ones, the others read as 0. */
    bool readsFirstFill() const noexcept
    {
        return data != nullptr && size >= 4 && size <= ((std::uint64_t)1 << 52) && writePosition == validCount && validCount < size;
    }

    /** readFilled of two lines that readsFilled, at once, a's in lane 0 and
        b's in lane 1: the taps found per line, the two Lagrange sums side by
        side in one register of doubles with readFilled's operations, so each
        lane is that line's readFilled bit for bit. A position outside the
        ring (a delay beyond it, or one rounding onto its end) sends both to
        readFilled itself. */
    static __m128 readFilledPair (const FractionalDelayLine& a, double delayA, const FractionalDelayLine& b, double delayB) noexcept
    {
        FilledTaps ta, tb;
        if (!a.findFilledTaps (delayA, ta) || !b.findFilledTaps (delayB, tb)) [[unlikely]]
            return _mm_setr_ps (a.readFilled (delayA), b.readFilled (delayB), 0.0f, 0.0f);

        return lagrangePair (ta, tb);
    }

    /** readFilled's Lagrange sum of two lines' taps side by side in lanes 0
        and 1, each lane that line's readFilled bit for bit; lanes 2 and 3 zero. */
    static __m128 lagrangePair (const FilledTaps& a, const FilledTaps& b) noexcept
    {
        const auto f = _mm_setr_pd (a.f, b.f), one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0);
        const auto sixth = _mm_set1_pd (1.0 / 6.0), half = _mm_set1_pd (0.5);
        const auto fp1 = _mm_add_pd (f, one), fm1 = _mm_sub_pd (f, one), fm2 = _mm_sub_pd (f, two);
        const auto t0 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (-a.xm1, -b.xm1), f), fm1), fm2), sixth);
        const auto t1 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (a.x0, b.x0), fp1), fm1), fm2), half);
        const auto t2 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (a.x1, b.x1), fp1), f), fm2), half);
        const auto t3 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (a.x2, b.x2), fp1), f), fm1), sixth);
        return _mm_cvtpd_ps (_mm_add_pd (_mm_sub_pd (_mm_add_pd (t0, t1), t2), t3));
    }

    /** The sample written `delay` frames ago, for 1 <= delay <= size
        (unchecked); 0 where nothing was written there since attach or clear. */
    float readWhole (int delay) const noexcept
    {
        auto i = static_cast<int> (writePosition) - delay;
        if (i < 0)
        {
            if (!isFull())
                return 0.0f;
            i += static_cast<int> (size);
        }
        return data[(std::size_t)i];
    }

    /** The float read's weights for x[i-1], x[i], x[i+1], x[i+2] at fraction f. */
    static std::array<float, 4> lagrangeWeights (float f) noexcept
    {
        const auto fp1 = f + 1.0f, fm1 = f - 1.0f, fm2 = f - 2.0f;
        return {-(f * fm1 * fm2) / 6.0f, (fp1 * fm1 * fm2) / 2.0f, -(fp1 * f * fm2) / 2.0f, (fp1 * f * fm1) / 6.0f};
    }

    /** floatPosition() lane by lane, for 0 <= delay < size in every lane:
        the index of the read position writePositions - delays in a ring of
        `sizes` samples, and the fraction above it. (Not held inside the
        ring: a caller reading outside the stated range holds the index.) */
    static void positionFour (__m128i writePositions, __m128 delays, __m128i sizes, __m128i& index, __m128& fraction) noexcept
    {
        const auto whole = _mm_cvttps_epi32 (delays);
        const auto part = _mm_sub_ps (delays, _mm_cvtepi32_ps (whole));
        const auto carry = _mm_cmpgt_ps (part, _mm_setzero_ps());
        fraction = _mm_and_ps (carry, _mm_sub_ps (_mm_set1_ps (1.0f), part));
        // The carry mask is -1 where the delay has a fractional part.
        const auto i = _mm_add_epi32 (_mm_sub_epi32 (writePositions, whole), _mm_castps_si128 (carry));
        index = _mm_add_epi32 (i, _mm_and_si128 (_mm_cmplt_epi32 (i, _mm_setzero_si128()), sizes));
    }

    /** Lane k's taps x[index[k] - 1 .. index[k] + 2], side by side in
        data[k]'s store (the caller guarantees 1 <= index and index + 2 < N),
        as four tap vectors: four loads and a transpose. */
    static void loadInteriorTapsFour (const float* const* data, const std::int32_t* index,
                                      __m128& x0, __m128& x1, __m128& x2, __m128& x3) noexcept
    {
        x0 = _mm_loadu_ps (data[0] + index[0] - 1);
        x1 = _mm_loadu_ps (data[1] + index[1] - 1);
        x2 = _mm_loadu_ps (data[2] + index[2] - 1);
        x3 = _mm_loadu_ps (data[3] + index[3] - 1);
        _MM_TRANSPOSE4_PS (x0, x1, x2, x3);
    }

    /** The Lagrange interpolation of four lanes at fraction f from their tap
        vectors: interpolateFloat()'s weights and sum, lane for lane. */
    static __m128 lagrangeFour (__m128 f, __m128 x0, __m128 x1, __m128 x2, __m128 x3) noexcept
    {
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
        auto y = _mm_add_ps (_mm_mul_ps (x0, w0), _mm_mul_ps (x1, w1));
        y = _mm_add_ps (y, _mm_mul_ps (x2, w2));
        return _mm_add_ps (y, _mm_mul_ps (x3, w3));
    }

    /** read (without a weight cache) of four attached lines at once,
        lane k reading lines[k] at lane k's delay (each 0 <= delay < its
        size): the same operations lane for lane, so the same results; for
        networks that read many lines every frame. */
    static __m128 readFour (const FractionalDelayLine* const* lines, __m128 delays) noexcept
    {
        return readFour (lines, delays, [] (const FractionalDelayLine* line) noexcept -> const FractionalDelayLine& { return *line; });
    }

    /** readFour for owners of lines: lineOf (owners[k]) is lane k's line. */
    template <typename Owner, typename LineOf>
    static __m128 readFour (const Owner* const* owners, __m128 delays, LineOf lineOf) noexcept
    {
        const FractionalDelayLine* const lines[4]{&lineOf (owners[0]), &lineOf (owners[1]), &lineOf (owners[2]), &lineOf (owners[3])};
        const auto sizes = _mm_setr_epi32 ((int)lines[0]->size, (int)lines[1]->size, (int)lines[2]->size, (int)lines[3]->size);
        const auto writePositions = _mm_setr_epi32 ((int)lines[0]->writePosition, (int)lines[1]->writePosition,
                                                    (int)lines[2]->writePosition, (int)lines[3]->writePosition);

        __m128i whole;
        __m128 f;
        positionFour (writePositions, delays, sizes, whole, f);

        alignas (16) std::int32_t index[4];
        _mm_store_si128 ((__m128i*)index, whole);

        // Usually every lane's four taps lie side by side inside a line that
        // has been written all the way round: four loads and a transpose.
        auto interior = true;
        for (std::size_t k = 0; k < 4; ++k)
            interior = interior && lines[k]->isFull() && index[k] >= 1 && index[k] + 2 < (int)lines[k]->size;

        __m128 x0, x1, x2, x3;
        if (interior)
        {
            const float* const data[4]{lines[0]->data, lines[1]->data, lines[2]->data, lines[3]->data};
            loadInteriorTapsFour (data, index, x0, x1, x2, x3);
        }
        else
        {
            alignas (16) float x[4][4];
            for (std::size_t k = 0; k < 4; ++k)
            {
                const auto& line = *lines[k];
                const auto n = (int)line.size;
                // Held inside the line even for a delay outside the stated range.
                const auto i = std::min (std::max (index[k], 0), n - 1);
                const auto* samples = line.data;
                const int taps[4]{i == 0 ? n - 1 : i - 1, i, i + 1 >= n ? 0 : i + 1, i + 2 >= n ? i + 2 - n : i + 2};
                const auto valid = line.isFull() ? n : (int)line.writePosition;
                for (std::size_t t = 0; t < 4; ++t)
                    x[t][k] = taps[t] < valid ? samples[taps[t]] : 0.0f;
            }
            x0 = _mm_load_ps (x[0]);
            x1 = _mm_load_ps (x[1]);
            x2 = _mm_load_ps (x[2]);
            x3 = _mm_load_ps (x[3]);
        }
        return lagrangeFour (f, x0, x1, x2, x3);
    }

    /** Stores one sample (a non-finite one as 0) and advances; nothing happens
        on a detached line. */
    void write (float sample) noexcept
    {
        if (!isAttached())
            return;

        writeUnchecked (std::isfinite (sample) ? sample : 0.0f);
    }

    /** Stores one sample as it is and advances, on an attached line: for
        networks that keep their samples finite and read with read. */
    void writeUnchecked (float sample) noexcept
    {
        data[writePosition] = sample;
        if (++writePosition >= size)
            writePosition = 0;
        if (validCount < size) [[unlikely]] // only until the first time round
            ++validCount;
    }

    /** writeUnchecked of four samples, oldest in lane 0, in one store: for
        a line whose write position is at least four before the end of its
        ring (unchecked). */
    void writeFourUnchecked (__m128 samples) noexcept
    {
        _mm_storeu_ps (data + writePosition, samples);
        writePosition += 4;
        if (writePosition >= size)
            writePosition = 0;
        validCount = std::min (validCount + 4, size);
    }

    /** Points the line at storage. The maximum is clamped to 3 .. size - 3 (a
        non-finite maximum becomes size - 3) and the current delay into
        3 .. maximum. Storage of 5 samples or fewer detaches the line. The
        positions restart at 0 with no valid history (the line reads silence),
        so a line re-attached to a shorter ring never writes outside it. */
    void attach (float* storage, std::uint64_t numSamples, double maximumDelay) noexcept;

    /** Forgets the history in constant time: the positions restart at 0 with
        no valid samples, so the line reads silence while the storage keeps
        its old contents unreachable. Safe on the audio thread at any size. */
    void clear() noexcept;

    /** A requested delay as the tuned delays pass it to readAttachedSample:
        3 .. maximumDelaySamples, a non-finite request giving 3. */
    double clampDelay (double requested) const noexcept;

private:
    [[gnu::noinline, gnu::cold]] float readDoubleCold (double delay) const noexcept { return readAttachedSample (delay); }

    /** readAttachedSample of a line that has not yet been written all the
        way round: while a line fills after attach or clear, the valid
        samples are exactly those before writePosition, so each tap's test is
        one comparison. Any other line (or a position outside the ring)
        takes readAttachedSample itself. */
    [[gnu::noinline]] float readFirstFill (double delay) const noexcept;

    /** readAttachedSample's position writePosition - delay, taken once
        round the ring either way: inside it unless the delay lies beyond one
        ring length or is NaN. */
    double positionOnce (double delay) const noexcept
    {
        const auto ringSize = static_cast<double> (size);
        auto position = static_cast<double> (writePosition) - delay;
        if (position < 0.0)
            position += ringSize;
        else if (position >= ringSize)
            position -= ringSize;
        return position;
    }

    /** The indices of x[i - 1] .. x[i + 2] round the ring, for i < size. */
    void tapsAround (std::uint64_t index, std::uint64_t (&taps)[4]) const noexcept
    {
        taps[0] = index == 0 ? size - 1 : index - 1;
        taps[1] = index;
        taps[2] = index + 1 >= size ? index + 1 - size : index + 1;
        taps[3] = index + 2 >= size ? index + 2 - size : index + 2;
    }

    /** readAttachedSample's sum over its taps x[i - 1] .. x[i + 2] at
        fraction f: 0, with nonFiniteSeen set, where a tap is not finite. */
    float interpolateDouble (const float (&x)[4], double f) const noexcept
    {
        for (const auto sample : x)
        {
            if (!std::isfinite (sample))
            {
                nonFiniteSeen = true;
                return 0.0f;
            }
        }

        const double xm1 = x[0], x0 = x[1], x1 = x[2], x2 = x[3];
        const auto y = -xm1 * f * (f - 1.0) * (f - 2.0) / 6.0 + x0 * (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0 - x1 * (f + 1.0) * f * (f - 2.0) / 2.0 + x2 * (f + 1.0) * f * (f - 1.0) / 6.0;

        return std::isfinite (y) ? static_cast<float> (y) : 0.0f;
    }

    float interpolateFloat (FloatPosition position, InterpolationCache* cache) const noexcept
    {
        const auto n = static_cast<int> (size);
        const auto i = position.index;
        const auto f = position.fraction;

        const auto previous = i == 0 ? n - 1 : i - 1;
        const auto next = i + 1 >= n ? 0 : i + 1;
        auto afterNext = i + 2;
        if (afterNext >= n)
            afterNext -= n;

        const auto* x = data;
        const auto full = isFull();

        // At fraction 0 the weights are exactly (−0, 1, +0, −0): with finite
        // neighbours the sum is the sample at i itself, unless that is a zero,
        // whose sign the full sum decides (a settled whole-sample delay).
        if (f == 0.0f && full && x[i] != 0.0f && std::isfinite (x[previous] + x[next] + x[afterNext]))
            return x[i];

        std::array<float, 4> computed;
        const std::array<float, 4>* weights = &computed;
        if (cache != nullptr)
        {
            if (cache->lastFraction != f)
            {
                cache->weights = lagrangeWeights (f);
                cache->lastFraction = f;
            }
            weights = &cache->weights;
        }
        else
        {
            computed = lagrangeWeights (f);
        }

        const auto& w = *weights;
        if (!full)
        {
            const auto written = static_cast<int> (writePosition);
            const auto tap = [x, written] (int index) { return index < written ? x[index] : 0.0f; };
            return tap (previous) * w[0] + tap (i) * w[1] + tap (next) * w[2] + tap (afterNext) * w[3];
        }
        return x[previous] * w[0] + x[i] * w[1] + x[next] * w[2] + x[afterNext] * w[3];
    }
};

inline float FractionalDelayLine::readAttachedSample (double delaySamples) const noexcept
{
    if (!isAttached())
        return 0.0f;

    const auto ringSize = static_cast<double> (size);
    auto position = positionOnce (delaySamples);
    if (!(position >= 0.0 && position < ringSize))
    {
        // Only reached for delays beyond one ring length, or NaN.
        if (!std::isfinite (position))
            return 0.0f;

        position = std::fmod (position, ringSize);
        if (position < 0.0)
            position += ringSize;
        if (!(position < ringSize))
            position = 0.0;
    }

    auto index = static_cast<std::uint64_t> (position);
    const auto fraction = position - static_cast<double> (index);
    if (index >= size)
        index = 0;

    std::uint64_t taps[4];
    tapsAround (index, taps);

    float x[4];
    const auto full = validCount == size;
    for (int t = 0; t < 4; ++t)
    {
        if (full)
        {
            x[t] = data[taps[t]];
            continue;
        }

        const auto age = writePosition >= taps[t] ? writePosition - taps[t] : writePosition + size - taps[t];
        x[t] = (age >= 1 && age <= validCount) ? data[taps[t]] : 0.0f;
    }
    return interpolateDouble (x, fraction);
}
} // namespace marlume::fx
