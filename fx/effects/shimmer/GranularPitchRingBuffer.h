#pragma once

#include "common/FractionalDelayLine.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace marlume::fx
{
/** The pitch shifter's stereo ring: half a second plus interpolation
    headroom. Read at wrapped fractional positions, with the four-point
    Lagrange interpolation of the delay lines or linearly (for the
    correlation search).

    The two channels are stored frame by frame (left, right), with a copy of
    the last frame before the first and of the first two after the last, so
    the four frames around any read position lie side by side in memory.

    Threads: prepare on the message thread; the rest on the audio thread. */
struct GranularPitchRingBuffer
{
    /** Frame k of the ring at frames[2 (k + 1)] (left) and the next float
        (right); frames[0, 1] repeat frame size - 1, and the two frames after
        frame size - 1 repeat frames 0 and 1. */
    std::vector<float> frames;
    double sampleRate = 48000.0;
    int size = 0;
    int writeIndex = 0;
    /** Written all the way round since the last reset; until then only the
        indices below writeIndex hold signal and the rest reads as silence. */
    bool wrapped = true;

    /** Message thread. N = 64 when ceil (0.5 * rate) < 57, else ceil (0.5 * rate) + 8. */
    void prepare (double sampleRate);

    /** Constant time: write position 0, and the ring reads as silence until
        written again (the storage is not zeroed). */
    void reset() noexcept;

    /** Stores a frame (non-finite -> 0) and advances the write position. */
    void write (float l, float r) noexcept;

    /** write on two rings, a's frame in lanes 0 and 1 of frames and b's in
        lanes 2 and 3: one finiteness check and one set of position steps
        where the rings share their size and write position (as a pitch
        pair's do), otherwise the two writes. The same stores either way. */
    static void writePair (GranularPitchRingBuffer& a, GranularPitchRingBuffer& b, __m128 frames) noexcept;

    /** A read position inside the ring: the frame at or below it and the
        fraction above that frame (0 <= fraction < 1); index -1 reads silence. */
    struct ReadPosition
    {
        int index = -1;
        float fraction = 0.0f;
    };

    /** A float position wrapped into the ring. */
    ReadPosition positionAt (float position) const noexcept;

    /** The position delay frames behind write index p, formed in double:
        the fraction keeps the delay's own precision however far into the
        ring the position lies (a float position would round it to its
        spacing, 1/512 frame past frame 16,384). */
    ReadPosition positionBehind (int p, double delay) const noexcept;

    /** Lagrange read; 0 for an empty ring or a non-finite result. */
    void fractionalReadStereo (float position, float& l, float& r) const noexcept;
    void fractionalReadStereo (ReadPosition position, float& l, float& r) const noexcept;

    /** fractionalReadStereo at two positions, as {left a, right a, left b,
        right b}: the same operations lane for lane, so the same values. */
    __m128 fractionalReadStereoPair (float positionA, float positionB) const noexcept;
    __m128 fractionalReadStereoPair (ReadPosition a, ReadPosition b) const noexcept;

    /** Linear read at a wrapped position. */
    void linearReadStereo (float position, float& l, float& r) const noexcept;

    /** linearReadStereo at two positions, as {left a, right a, left b,
        right b}: the same operations lane for lane, so the same values
        (inline in a ring not yet written round too, where all four frames
        read are written). */
    __m128 linearReadStereoPair (float positionA, float positionB) const noexcept;

    /** linearReadStereo at four positions, lane k's left and right in lane
        k of left and right: the same operations lane for lane, so the same
        values; false (nothing read) where a position is not finite or more
        than a ring away, or reads a frame not yet written. */
    bool linearReadsFour (__m128 positions, __m128& left, __m128& right) const noexcept;
    /** linearReadStereo at eight positions (each lane's steps the same),
        for a processor with AVX, frames not yet written reading as silence
        as in the general read: false, with nothing read, where a position
        is not finite or more than a ring away. */
    __attribute__ ((target ("avx"))) bool linearReadsEight (__m256 positions, __m256& left, __m256& right) const noexcept;

    /** The linear read's fallback: a ring not yet written round, an empty
        ring or a non-finite position. */
    [[gnu::noinline, gnu::cold]] void linearReadStereoGeneral (float position, float& l, float& r) const noexcept;

    float wrap (float position) const noexcept;
    /** A position brought into [0, n) (rounding may leave it just below 0). */
    template <typename Number>
    static Number wrapInto (Number position, Number n) noexcept;

    /** The pair read's fallback: two single reads. */
    [[gnu::noinline, gnu::cold]] __m128 fractionalReadStereoPairGeneral (ReadPosition a, ReadPosition b) const noexcept;

    float leftAt (int index) const noexcept { return frames[(size_t)(2 * index + 2)]; }
    float rightAt (int index) const noexcept { return frames[(size_t)(2 * index + 3)]; }
};

template <typename Number>
Number GranularPitchRingBuffer::wrapInto (Number position, Number n) noexcept
{
    if (position < -n || position >= Number (2) * n)
        position = std::fmod (position, n);
    if (position < Number (0))
        position += n;
    if (position >= n)
        position -= n;
    return position;
}

inline float GranularPitchRingBuffer::wrap (float position) const noexcept
{
    const auto p = wrapInto (position, (float)size);
    return p < 0.0f ? 0.0f : p;
}

inline void GranularPitchRingBuffer::write (float l, float r) noexcept
{
    if (size < 1)
        return;
    l = std::isfinite (l) ? l : 0.0f;
    r = std::isfinite (r) ? r : 0.0f;
    auto* f = frames.data();
    const auto k = writeIndex;
    f[2 * k + 2] = l;
    f[2 * k + 3] = r;
    if (k == size - 1)
    {
        f[0] = l;
        f[1] = r;
    }
    if (k < 2)
    {
        f[2 * (size + k) + 2] = l;
        f[2 * (size + k) + 3] = r;
    }
    if (++writeIndex >= size)
    {
        writeIndex = 0;
        wrapped = true;
    }
}

inline void GranularPitchRingBuffer::linearReadStereo (float position, float& l, float& r) const noexcept
{
    if (size < 1 || !wrapped || !std::isfinite (position)) [[unlikely]]
    {
        linearReadStereoGeneral (position, l, r);
        return;
    }

    const auto p = wrap (position);
    const auto i = std::min ((int)p, size - 1);
    const auto f = _mm_set1_ps (p - (float)i);
    // Frames i and i + 1 side by side (past the last frame, its copy of
    // frame 0): {L R} of each, then i + (j − i) f on both channels.
    const auto taps = _mm_loadu_ps (frames.data() + 2 * i + 2);
    const auto value = _mm_add_ps (taps, _mm_mul_ps (_mm_sub_ps (_mm_movehl_ps (taps, taps), taps), f));
    l = _mm_cvtss_f32 (value);
    r = _mm_cvtss_f32 (_mm_shuffle_ps (value, value, _MM_SHUFFLE (1, 1, 1, 1)));
}

inline __m128 GranularPitchRingBuffer::linearReadStereoPair (float positionA, float positionB) const noexcept
{
    const auto general = [&]
    {
        alignas (16) float values[4];
        linearReadStereoGeneral (positionA, values[0], values[1]);
        linearReadStereoGeneral (positionB, values[2], values[3]);
        return _mm_load_ps (values);
    };
    if (size < 1 || !std::isfinite (positionA) || !std::isfinite (positionB)) [[unlikely]]
        return general();

    const auto pa = wrap (positionA), pb = wrap (positionB);
    const auto ia = std::min ((int)pa, size - 1), ib = std::min ((int)pb, size - 1);
    // A ring not yet written round: inline only where both frames of both
    // reads are written (the search's taps lie far enough behind).
    if (!wrapped && std::max (ia, ib) + 1 >= writeIndex) [[unlikely]]
        return general();
    const auto fa = pa - (float)ia, fb = pb - (float)ib;
    // Frames i and i + 1 of each read: {L R} at i of both, then at i + 1.
    const auto a = _mm_loadu_ps (frames.data() + 2 * ia + 2), b = _mm_loadu_ps (frames.data() + 2 * ib + 2);
    const auto here = _mm_movelh_ps (a, b), next = _mm_movehl_ps (b, a);
    return _mm_add_ps (here, _mm_mul_ps (_mm_sub_ps (next, here), _mm_setr_ps (fa, fa, fb, fb)));
}

inline bool GranularPitchRingBuffer::linearReadsFour (__m128 positions, __m128& left, __m128& right) const noexcept
{
    if (size < 1)
        return false;
    const auto n = _mm_set1_ps ((float)size), zero = _mm_setzero_ps();
    auto p = positions;
    // Finite (x − x is 0) and within a ring either side of [0, n): wrapInto without its remainder.
    const auto near = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (p, p), zero), _mm_and_ps (_mm_cmpge_ps (p, _mm_sub_ps (zero, n)), _mm_cmplt_ps (p, _mm_add_ps (n, n))));
    if (_mm_movemask_ps (near) != 0xf)
        return false;
    const auto below = _mm_cmplt_ps (p, zero);
    p = _mm_or_ps (_mm_and_ps (below, _mm_add_ps (p, n)), _mm_andnot_ps (below, p));
    const auto above = _mm_cmpge_ps (p, n);
    // Now in [0, n) (−0 stays), where wrap's floor at 0 never acts.
    p = _mm_or_ps (_mm_and_ps (above, _mm_sub_ps (p, n)), _mm_andnot_ps (above, p));
    // i = min ((int) p, size − 1)
    auto i = _mm_cvttps_epi32 (p);
    const auto last = _mm_set1_epi32 (size - 1);
    const auto over = _mm_cmpgt_epi32 (i, last);
    i = _mm_or_si128 (_mm_and_si128 (over, last), _mm_andnot_si128 (over, i));
    if (!wrapped && _mm_movemask_epi8 (_mm_cmpgt_epi32 (_mm_add_epi32 (i, _mm_set1_epi32 (1)), _mm_set1_epi32 (writeIndex - 1))) != 0)
        return false;
    const auto f = _mm_sub_ps (p, _mm_cvtepi32_ps (i));

    // Frames i and i + 1 of each lane ({L R L' R'}), transposed to one
    // vector per tap; then i + (j − i) f on both channels.
    alignas (16) std::int32_t index[4];
    _mm_store_si128 ((__m128i*)index, i);
    const auto* data = frames.data() + 2;
    auto l = _mm_loadu_ps (data + 2 * index[0]), r = _mm_loadu_ps (data + 2 * index[1]);
    auto nextLeft = _mm_loadu_ps (data + 2 * index[2]), nextRight = _mm_loadu_ps (data + 2 * index[3]);
    _MM_TRANSPOSE4_PS (l, r, nextLeft, nextRight);
    left = _mm_add_ps (l, _mm_mul_ps (_mm_sub_ps (nextLeft, l), f));
    right = _mm_add_ps (r, _mm_mul_ps (_mm_sub_ps (nextRight, r), f));
    return true;
}

namespace granular_ring_detail
{
/** Frames i and i + 1 of lane k in the low half, of lane k + 4 in the high
    half (offsets: each lane's 2 i, never negative: as unsigned, each load
    takes its offset straight into its address). */
__attribute__ ((target ("avx"), always_inline)) inline __m256 framesOfLanes (const float* data, const std::uint32_t* offsets, int k) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (data + offsets[k])), _mm_loadu_ps (data + offsets[k + 4]), 1);
}
} // namespace granular_ring_detail

inline bool GranularPitchRingBuffer::linearReadsEight (__m256 positions, __m256& left, __m256& right) const noexcept
{
    if (size < 1)
        return false;
    const auto n = _mm256_set1_ps ((float)size), zero = _mm256_setzero_ps();
    auto p = positions;
    // Positions already in [0, n) (the search's taps, but for a candidate
    // across the ring's start) are their own wrap. Otherwise: finite (x − x
    // is 0) and within a ring either side of [0, n), then wrapped once each
    // way, as in linearReadsFour.
    const auto inside = _mm256_movemask_ps (_mm256_and_ps (_mm256_cmp_ps (p, zero, _CMP_GE_OQ), _mm256_cmp_ps (p, n, _CMP_LT_OQ))) == 0xff;
    if (!inside) [[unlikely]]
    {
        const auto near = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (p, p), zero, _CMP_EQ_OQ),
                                          _mm256_and_ps (_mm256_cmp_ps (p, _mm256_sub_ps (zero, n), _CMP_GE_OQ), _mm256_cmp_ps (p, _mm256_add_ps (n, n), _CMP_LT_OQ)));
        if (_mm256_movemask_ps (near) != 0xff)
            return false;
        const auto below = _mm256_cmp_ps (p, zero, _CMP_LT_OQ);
        p = _mm256_or_ps (_mm256_and_ps (below, _mm256_add_ps (p, n)), _mm256_andnot_ps (below, p));
        const auto above = _mm256_cmp_ps (p, n, _CMP_GE_OQ);
        p = _mm256_or_ps (_mm256_and_ps (above, _mm256_sub_ps (p, n)), _mm256_andnot_ps (above, p));
    }

    // i = min ((int) p, size − 1), the integer steps on each half. A
    // position given inside [0, n) truncates to at most n − 1 already.
    auto whole = _mm256_cvttps_epi32 (p);
    auto low = _mm256_castsi256_si128 (whole), high = _mm256_extractf128_si256 (whole, 1);
    if (!inside) [[unlikely]]
    {
        const auto last = _mm_set1_epi32 (size - 1);
        const auto clampIndex = [last] (__m128i i)
        {
            const auto over = _mm_cmpgt_epi32 (i, last);
            return _mm_or_si128 (_mm_and_si128 (over, last), _mm_andnot_si128 (over, i));
        };
        low = clampIndex (low);
        high = clampIndex (high);
        whole = _mm256_insertf128_si256 (_mm256_castsi128_si256 (low), high, 1);
    }
    const auto f = _mm256_sub_ps (p, _mm256_cvtepi32_ps (whole));

    // Frames i and i + 1 of lane k ({L R L' R'}) in the low half of row k
    // and of lane k + 4 in its high half; each half transposed to one
    // vector per tap; then i + (j − i) f on both channels.
    // Every i lies in [0, n) here.
    alignas (16) std::uint32_t offsets[8];
    _mm_store_si128 ((__m128i*)offsets, _mm_add_epi32 (low, low));
    _mm_store_si128 ((__m128i*)(offsets + 4), _mm_add_epi32 (high, high));
    const auto* data = frames.data() + 2;
    const auto r0 = granular_ring_detail::framesOfLanes (data, offsets, 0), r1 = granular_ring_detail::framesOfLanes (data, offsets, 1);
    const auto r2 = granular_ring_detail::framesOfLanes (data, offsets, 2), r3 = granular_ring_detail::framesOfLanes (data, offsets, 3);
    const auto t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
    const auto t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
    auto l = _mm256_shuffle_ps (t0, t1, 0x44), r = _mm256_shuffle_ps (t0, t1, 0xee);
    auto nextLeft = _mm256_shuffle_ps (t2, t3, 0x44), nextRight = _mm256_shuffle_ps (t2, t3, 0xee);
    if (!wrapped)
    {
        // Frames i and j = i + 1 (0 past the last frame; the copy after the
        // last frame holds frame 0) are heard where written, below
        // writeIndex; the others read +0, as in the general read.
        const auto written = _mm_set1_epi32 (writeIndex - 1), last = _mm_set1_epi32 (size - 1), one = _mm_set1_epi32 (1);
        const auto unwritten = [&] (__m128i i) noexcept __attribute__ ((target ("avx"), always_inline))
        {
            const auto j = _mm_andnot_si128 (_mm_cmpeq_epi32 (i, last), _mm_add_epi32 (i, one));
            return std::pair{_mm_castsi128_ps (_mm_cmpgt_epi32 (i, written)), _mm_castsi128_ps (_mm_cmpgt_epi32 (j, written))};
        };
        const auto [lowHere, lowNext] = unwritten (low);
        const auto [highHere, highNext] = unwritten (high);
        const auto here = _mm256_insertf128_ps (_mm256_castps128_ps256 (lowHere), highHere, 1);
        const auto next = _mm256_insertf128_ps (_mm256_castps128_ps256 (lowNext), highNext, 1);
        l = _mm256_andnot_ps (here, l);
        r = _mm256_andnot_ps (here, r);
        nextLeft = _mm256_andnot_ps (next, nextLeft);
        nextRight = _mm256_andnot_ps (next, nextRight);
    }
    left = _mm256_add_ps (l, _mm256_mul_ps (_mm256_sub_ps (nextLeft, l), f));
    right = _mm256_add_ps (r, _mm256_mul_ps (_mm256_sub_ps (nextRight, r), f));
    return true;
}

inline void GranularPitchRingBuffer::writePair (GranularPitchRingBuffer& a, GranularPitchRingBuffer& b, __m128 v) noexcept
{
    const auto n = a.size;
    auto k = a.writeIndex;
    if (n < 1 || b.size != n || b.writeIndex != k)
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v);
        a.write (lanes[0], lanes[1]);
        b.write (lanes[2], lanes[3]);
        return;
    }

    // x − x is 0 only for a finite x.
    v = _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()));
    auto* fa = a.frames.data();
    auto* fb = b.frames.data();
    const auto store = [&] (int at)
    {
        _mm_storel_pi ((__m64*)(fa + at), v);
        _mm_storeh_pi ((__m64*)(fb + at), v);
    };
    store (2 * k + 2);
    if (k == n - 1)
        store (0);
    if (k < 2)
        store (2 * (n + k) + 2);
    if (++k >= n)
    {
        k = 0;
        a.wrapped = b.wrapped = true;
    }
    a.writeIndex = b.writeIndex = k;
}

inline GranularPitchRingBuffer::ReadPosition GranularPitchRingBuffer::positionAt (float position) const noexcept
{
    if (size < 1 || !std::isfinite (position))
        return {};
    const auto p = wrap (position);
    const auto i = std::min ((int)p, size - 1);
    return {i, p - (float)i};
}

inline GranularPitchRingBuffer::ReadPosition GranularPitchRingBuffer::positionBehind (int p, double delay) const noexcept
{
    if (size < 1 || !std::isfinite (delay))
        return {};
    const auto x = wrapInto ((double)p - delay, (double)size);
    auto i = std::clamp ((int)x, 0, size - 1);
    auto f = (float)(x - (double)i);
    if (!(f < 1.0f)) // rounded up to the next frame
    {
        f = 0.0f;
        i = i + 1 >= size ? 0 : i + 1;
    }
    return {i, f < 0.0f ? 0.0f : f};
}

inline __m128 GranularPitchRingBuffer::fractionalReadStereoPair (float positionA, float positionB) const noexcept
{
    return fractionalReadStereoPair (positionAt (positionA), positionAt (positionB));
}

inline __m128 GranularPitchRingBuffer::fractionalReadStereoPair (ReadPosition a, ReadPosition b) const noexcept
{
    if (size < 1 || !wrapped || a.index < 0 || b.index < 0) [[unlikely]]
        return fractionalReadStereoPairGeneral (a, b);

    const auto ia = a.index, ib = b.index;
    const auto fa = a.fraction, fb = b.fraction;

    // Frames i - 1 .. i + 2 start at frames[2 i]: {L R L R} twice per grain,
    // regrouped so that tap t of both grains shares a vector.
    const auto* f = frames.data();
    const auto a01 = _mm_loadu_ps (f + 2 * ia), a23 = _mm_loadu_ps (f + 2 * ia + 4);
    const auto b01 = _mm_loadu_ps (f + 2 * ib), b23 = _mm_loadu_ps (f + 2 * ib + 4);
    const auto x0 = _mm_movelh_ps (a01, b01), x1 = _mm_movehl_ps (b01, a01);
    const auto x2 = _mm_movelh_ps (a23, b23), x3 = _mm_movehl_ps (b23, a23);

    // The Lagrange read of the delay lines, lane for lane.
    const auto y = FractionalDelayLine::lagrangeFour (_mm_setr_ps (fa, fa, fb, fb), x0, x1, x2, x3);
    // x − x is 0 only for a finite x.
    return _mm_and_ps (y, _mm_cmpeq_ps (_mm_sub_ps (y, y), _mm_setzero_ps()));
}
} // namespace marlume::fx
