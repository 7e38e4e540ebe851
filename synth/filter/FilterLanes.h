#pragma once

#include "synth/filter/FilterCoreMath.h"

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

/*
    Four-voice batch kernels: how they are built.

    The synth renders its voices in groups of four and may filter the four
    voices' samples of one filter slot together, one voice per lane of an SSE
    register. A batch lane must give exactly the bits that the core's own
    processSample gives for that voice, because the synth picks between the
    batch and the per-voice path sample by sample and the two must be
    indistinguishable. Three rules make that hold:

    - Every lane performs the scalar operations in the scalar order. SSE2
      arithmetic (add, sub, mul, div, sqrt) rounds exactly as the scalar SSE
      instructions that x86-64 uses for float, and the build forbids FMA
      contraction and fast-math, so equal operations give equal bits. Division
      is a true division: no approximate reciprocal or square root anywhere.
    - min, max and clamp follow the SSE comparison rules; the scalar paths use
      laneMin, laneMax and laneClamp (FilterCoreMath.h), which compare the same
      way. Masks replace branches: a lane that takes a step (noise, flush) gets
      the stepped value through a blend, the others keep their own bits
      unchanged (adding 0 would turn -0 into +0).
    - What has no vector form (the delay-line reads, recovery) is done lane
      by lane with the scalar code, between vector sections.

    Per-voice fields are gathered into registers at the start of a call and
    scattered back at its end; the kernels run on the audio thread, allocate
    nothing and take no lock. Only baseline x86-64 (SSE2) instructions are used.
*/
namespace marlume::synth::filterlanes
{
using Lanes = __m128;
using LaneMask = __m128;
using LaneBits = __m128i;

inline Lanes splat (float value) noexcept
{
    return _mm_set1_ps (value);
}

inline Lanes load (const std::array<float, 4>& values) noexcept
{
    return _mm_loadu_ps (values.data());
}

inline std::array<float, 4> store (Lanes lanes) noexcept
{
    std::array<float, 4> values;
    _mm_storeu_ps (values.data(), lanes);
    return values;
}

/** A channel pair in lanes 0 and 1, lanes 2 and 3 zero: one 64-bit load. */
inline Lanes loadPair (const std::array<float, 2>& values) noexcept
{
    double bits;
    std::memcpy (&bits, values.data(), sizeof bits);
    return _mm_castpd_ps (_mm_set_sd (bits));
}

/** Lanes 0 and 1 into a channel pair: one 64-bit store. */
inline void storePair (Lanes lanes, std::array<float, 2>& values) noexcept
{
    const auto bits = _mm_cvtsd_f64 (_mm_castps_pd (lanes));
    std::memcpy (values.data(), &bits, sizeof bits);
}

/** Lanes i = get (i), for a per-lane field of four objects. */
template <typename Getter>
inline Lanes gather (const Getter& get) noexcept
{
    return _mm_setr_ps (get (0), get (1), get (2), get (3));
}

/** A per-voice channel pair of four objects in two registers: lane i of
    left holds object i's channel 0, lane i of right its channel 1. */
struct LanePair
{
    Lanes left, right;
};

/** LanePair from get (i), a channel pair (std::array<float, 2>) of object
    i: one 64-bit load per object and four shuffles (moves only). */
template <typename Getter>
inline LanePair gatherPairs (const Getter& get) noexcept
{
    const auto ab = _mm_unpacklo_ps (loadPair (get (0)), loadPair (get (1))); // l0 l1 r0 r1
    const auto cd = _mm_unpacklo_ps (loadPair (get (2)), loadPair (get (3))); // l2 l3 r2 r3
    return {_mm_movelh_ps (ab, cd), _mm_movehl_ps (cd, ab)};
}

/** The way back: get (i) = {left[i], right[i]}. */
template <typename Getter>
inline void scatterPairs (const LanePair& pair, const Getter& get) noexcept
{
    const auto low = _mm_unpacklo_ps (pair.left, pair.right);  // l0 r0 l1 r1
    const auto high = _mm_unpackhi_ps (pair.left, pair.right); // l2 r2 l3 r3
    _mm_storel_pi (reinterpret_cast<__m64*> (get (0).data()), low);
    _mm_storeh_pi (reinterpret_cast<__m64*> (get (1).data()), low);
    _mm_storel_pi (reinterpret_cast<__m64*> (get (2).data()), high);
    _mm_storeh_pi (reinterpret_cast<__m64*> (get (3).data()), high);
}

inline Lanes select (LaneMask mask, Lanes whenSet, Lanes otherwise) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, whenSet), _mm_andnot_ps (mask, otherwise));
}

inline Lanes absolute (Lanes x) noexcept
{
    return _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
}

/** All bits set in the lanes whose value is finite (NaN compares false). */
inline LaneMask finiteMask (Lanes x) noexcept
{
    return _mm_cmplt_ps (absolute (x), splat (INFINITY));
}

inline Lanes clamp (Lanes x, float low, float high) noexcept
{
    return _mm_min_ps (_mm_max_ps (x, splat (low)), splat (high));
}

/** The lanes of filtercore::flush: non-finite or below tiny → 0, else clamped. */
inline Lanes flush (Lanes x, float limit, float tiny = 1.0e-20f) noexcept
{
    const auto magnitude = absolute (x);
    const auto keep = _mm_and_ps (_mm_cmpge_ps (magnitude, splat (tiny)), _mm_cmplt_ps (magnitude, splat (INFINITY)));
    return _mm_and_ps (keep, clamp (x, -limit, limit));
}

/** The lanes of filtercore::outputClamp. */
inline Lanes outputClamp (Lanes x, float limit) noexcept
{
    return _mm_and_ps (finiteMask (x), clamp (x, -limit, limit));
}

inline bool anySet (LaneMask mask) noexcept
{
    return _mm_movemask_ps (mask) != 0;
}

inline int maskBits (LaneMask mask) noexcept
{
    return _mm_movemask_ps (mask);
}

/** filtercore::saturatorTanh lane by lane, in its order of operations. */
inline Lanes saturatorTanh (Lanes x) noexcept
{
    using namespace filtercore;
    const auto xc = clamp (x, -saturatorTanhClamp, saturatorTanhClamp);
    const auto x2 = _mm_mul_ps (xc, xc);
    auto p = splat (saturatorTanhNumerator[0]);
    for (int i = 1; i < 7; ++i)
        p = _mm_add_ps (_mm_mul_ps (p, x2), splat (saturatorTanhNumerator[i]));
    p = _mm_mul_ps (p, xc);
    auto q = splat (saturatorTanhDenominator[0]);
    for (int i = 1; i < 4; ++i)
        q = _mm_add_ps (_mm_mul_ps (q, x2), splat (saturatorTanhDenominator[i]));
    return select (_mm_cmplt_ps (absolute (x), splat (saturatorTanhLinearBelow)), x, _mm_div_ps (p, q));
}

/** One xorshift step (13, 17, 5) in every lane. */
inline LaneBits xorshift (LaneBits state) noexcept
{
    state = _mm_xor_si128 (state, _mm_slli_epi32 (state, 13));
    state = _mm_xor_si128 (state, _mm_srli_epi32 (state, 17));
    state = _mm_xor_si128 (state, _mm_slli_epi32 (state, 5));
    return state;
}

/** Adds the clean cores' dither to x in the lanes of mask and steps only
    those lanes' noise states; other lanes keep x and their state. */
inline Lanes addDitherWhere (LaneMask mask, Lanes x, LaneBits& state) noexcept
{
    const auto stepped = xorshift (state);
    const auto noise = _mm_mul_ps (_mm_mul_ps (_mm_cvtepi32_ps (stepped), splat (4.656613e-10f)), splat (1.0e-7f));
    const auto maskBitsInt = _mm_castps_si128 (mask);
    state = _mm_or_si128 (_mm_and_si128 (maskBitsInt, stepped), _mm_andnot_si128 (maskBitsInt, state));
    return select (mask, _mm_add_ps (x, noise), x);
}

template <typename Getter>
inline LaneBits gatherBits (const Getter& get) noexcept
{
    return _mm_setr_epi32 (static_cast<int> (get (0)), static_cast<int> (get (1)),
                           static_cast<int> (get (2)), static_cast<int> (get (3)));
}

inline std::array<std::uint32_t, 4> storeBits (LaneBits bits) noexcept
{
    std::array<std::uint32_t, 4> values;
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (values.data()), bits);
    return values;
}
} // namespace marlume::synth::filterlanes
