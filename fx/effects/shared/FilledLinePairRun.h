#pragma once

#include "common/FractionalDelayLine.h"

#include <emmintrin.h>

#include <cfloat>
#include <cstdint>

namespace marlume::fx
{
/**
    FractionalDelayLine::readFilledPair over a run of samples of two full
    lines, worked out ahead of the run: locate finds every read's taps and
    fraction from the delays and the heads the lines will have, and read
    then gives readFilledPair's value for a sample, lane 0 line a and lane 1
    line b, bit for bit (the same taps, the same Lagrange sum in double).
    writeRun stores a run of samples as write() stores them one by one.

    A user that reads a run before it writes it (or writes it before it
    reads it) states the delays that keep its reads clear of the run's
    writes; locate refuses a run outside them, or any read outside its
    ring, and the user then goes sample by sample.

    Threads: the audio thread; nothing allocates.
*/
class FilledLinePairRun
{
public:
    static constexpr int maximumLength = 64;

    /** The reads of n samples (at most maximumLength) of two lines that
        readsFilled: sample i of line x reads at delay delaysX[i] from
        head writePosition + i + headOffset (taken round the ring), as
        findFilledTaps places it. False where a delay lies outside
        [shortest, size − clearance] of its line or a position outside
        its ring. */
    bool locate (const FractionalDelayLine& a, const double* delaysA, const FractionalDelayLine& b, const double* delaysB, int n, int headOffset,
                 double shortest, int clearance) noexcept
    {
        if (!fitsIndices (a) || !fitsIndices (b) || n > maximumLength || n < 1 || headOffset < 0 || headOffset > 1)
            return false;
        lineA = &a;
        lineB = &b;
        Heads ha (a, headOffset, shortest, clearance), hb (b, headOffset, shortest, clearance);
        auto fits = _mm_castsi128_pd (_mm_set1_epi32 (-1));
        for (int i = 0; i < n; i += 2)
        {
            // Two samples at a time; a last odd sample repeats its delay one
            // sample on, which lies inside the ring whenever the real one does.
            const auto next = i + 1 < n ? i + 1 : i;
            __m128d fa, fb;
            fits = _mm_and_pd (fits, ha.locateTwo (_mm_setr_pd (delaysA[i], delaysA[next]), indicesA + i, fa));
            fits = _mm_and_pd (fits, hb.locateTwo (_mm_setr_pd (delaysB[i], delaysB[next]), indicesB + i, fb));
            _mm_store_pd (fractions + 2 * i, _mm_unpacklo_pd (fa, fb));
            _mm_store_pd (fractions + 2 * i + 2, _mm_unpackhi_pd (fa, fb));
        }
        return _mm_movemask_pd (fits) == 3;
    }

    /** Sample i's reads, a's in lane 0 and b's in lane 1 (lanes 2 and 3
        zero): readFilledPair of the located delays, on the lines as they
        stand. */
    __m128 read (int i) const noexcept
    {
        const auto ta = taps (*lineA, indicesA[i]), tb = taps (*lineB, indicesB[i]);
        const auto low = _mm_unpacklo_ps (ta, tb), high = _mm_unpackhi_ps (ta, tb);
        const auto xm1 = _mm_cvtps_pd (low), x0 = _mm_cvtps_pd (_mm_movehl_ps (low, low));
        const auto x1 = _mm_cvtps_pd (high), x2 = _mm_cvtps_pd (_mm_movehl_ps (high, high));

        // FractionalDelayLine::lagrangePair's operations, in its order.
        const auto f = _mm_load_pd (fractions + 2 * i), one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0);
        const auto sixth = _mm_set1_pd (1.0 / 6.0), half = _mm_set1_pd (0.5);
        const auto fp1 = _mm_add_pd (f, one), fm1 = _mm_sub_pd (f, one), fm2 = _mm_sub_pd (f, two);
        const auto t0 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_xor_pd (xm1, _mm_set1_pd (-0.0)), f), fm1), fm2), sixth);
        const auto t1 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x0, fp1), fm1), fm2), half);
        const auto t2 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x1, fp1), f), fm2), half);
        const auto t3 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x2, fp1), f), fm1), sixth);
        return _mm_cvtpd_ps (_mm_add_pd (_mm_sub_pd (_mm_add_pd (t0, t1), t2), t3));
    }

    /** write() of n samples (at most the ring's size) in turn: a
        non-finite sample stored as 0. True when one was non-finite. */
    static bool writeRun (FractionalDelayLine& line, const float* samples, int n) noexcept
    {
        if (!line.isAttached() || n < 1)
            return false;
        const auto size = static_cast<std::int64_t> (line.size);
        auto position = static_cast<std::int64_t> (line.writePosition);
        auto nonFinite = 0;
        for (int done = 0; done < n;)
        {
            const auto count = static_cast<int> (std::min<std::int64_t> (n - done, size - position));
            nonFinite |= storeFinite (line.data + position, samples + done, count);
            done += count;
            position += count;
            if (position >= size)
                position = 0;
        }
        line.writePosition = static_cast<std::uint64_t> (position);
        line.validCount = std::min (line.validCount + static_cast<std::uint64_t> (n), line.size);
        return nonFinite != 0;
    }

private:
    /** The int indices this class keeps reach every sample of the ring. */
    static bool fitsIndices (const FractionalDelayLine& line) noexcept
    {
        return line.readsFilled() && line.size < ((std::uint64_t)1 << 30);
    }

    /** One line's heads, two samples at a time, and its delay bounds. */
    struct Heads
    {
        __m128d heads, size, zero = _mm_setzero_pd(), two = _mm_set1_pd (2.0), shortest, longest;

        Heads (const FractionalDelayLine& line, int headOffset, double shortestDelay, int clearance) noexcept
        {
            const auto n = static_cast<std::int64_t> (line.size);
            auto first = static_cast<std::int64_t> (line.writePosition) + headOffset;
            first = first >= n ? first - n : first;
            const auto second = first + 1 >= n ? first + 1 - n : first + 1;
            heads = _mm_setr_pd (static_cast<double> (first), static_cast<double> (second));
            size = _mm_set1_pd (static_cast<double> (n));
            shortest = _mm_set1_pd (shortestDelay);
            longest = _mm_set1_pd (static_cast<double> (n - clearance));
        }

        /** findFilledTaps' position for two delays: the indices stored, the
            fractions returned, the lanes that fit set. */
        __m128d locateTwo (__m128d delay, int* indices, __m128d& fraction) noexcept
        {
            auto position = _mm_sub_pd (heads, delay);
            position = _mm_add_pd (position, _mm_and_pd (_mm_cmplt_pd (position, zero), size));
            const auto fits = _mm_and_pd (_mm_and_pd (_mm_cmpge_pd (delay, shortest), _mm_cmple_pd (delay, longest)),
                                          _mm_and_pd (_mm_cmpge_pd (position, zero), _mm_cmplt_pd (position, size)));
            const auto whole = _mm_cvttpd_epi32 (_mm_and_pd (fits, position));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (indices), whole);
            fraction = _mm_sub_pd (position, _mm_cvtepi32_pd (whole));
            heads = _mm_add_pd (heads, two);
            heads = _mm_sub_pd (heads, _mm_and_pd (_mm_cmpge_pd (heads, size), size));
            return fits;
        }
    };

    /** x[i − 1], x[i], x[i + 1], x[i + 2] around index i, round the ring. */
    static __m128 taps (const FractionalDelayLine& line, int index) noexcept
    {
        const auto* data = line.data;
        const auto n = static_cast<int> (line.size);
        if (static_cast<unsigned> (index - 1) < static_cast<unsigned> (n - 3)) [[likely]]
            return _mm_loadu_ps (data + index - 1);
        return _mm_setr_ps (data[index == 0 ? n - 1 : index - 1], data[index], data[index + 1 >= n ? index + 1 - n : index + 1],
                            data[index + 2 >= n ? index + 2 - n : index + 2]);
    }

    /** count samples stored with a non-finite one as 0; non-zero when one was. */
    static int storeFinite (float* destination, const float* source, int count) noexcept
    {
        const auto largest = _mm_set1_ps (FLT_MAX), signBit = _mm_set1_ps (-0.0f);
        auto nonFinite = 0;
        auto k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const auto x = _mm_loadu_ps (source + k);
            const auto finite = _mm_cmple_ps (_mm_andnot_ps (signBit, x), largest);
            nonFinite |= _mm_movemask_ps (finite) ^ 15;
            _mm_storeu_ps (destination + k, _mm_and_ps (finite, x));
        }
        for (; k < count; ++k)
        {
            const auto finite = std::isfinite (source[k]);
            nonFinite |= finite ? 0 : 1;
            destination[k] = finite ? source[k] : 0.0f;
        }
        return nonFinite;
    }

    const FractionalDelayLine* lineA = nullptr;
    const FractionalDelayLine* lineB = nullptr;
    alignas (16) int indicesA[maximumLength + 2];
    alignas (16) int indicesB[maximumLength + 2];
    alignas (16) double fractions[2 * maximumLength + 4];
};
} // namespace marlume::fx
