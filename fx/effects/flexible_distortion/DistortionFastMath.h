#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <immintrin.h> // also declares the AVX builtins for the functions below that are only inlined where AVX is on

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace marlume::fx::distortion
{
/*
    Branch-free float versions of the transcendental functions on the
    distortion's per-sample paths (the shapers, the triode's current law, the
    diode's Newton steps and the dynamics restorer), which glibc computes
    several times slower with full error handling. They inline, so loops over
    them vectorise, and they give the same result in every lane and in scalar
    code. Errors against the C library, over the ranges used here (checked by
    the tests):

    - fastExp:   relative error below 3e-7 for x in [−87, 88] (clamped there)
    - fastExpm1: absolute error below 1e-7 for |x| < 0.35, relative below 1e-6 beyond
    - fastLog:   error below 2e-7 · max (1, |ln x|) for normal positive x
    - fastLog1p: absolute error below 1e-7 for x in [0, 1]
    - fastPow:   relative error below 2e-6 for positive bases and results in float range
    - fastTanh:  absolute error below 3e-7 everywhere (about −130 dB), relative below 1e-6 under 0.35
*/

/** Four floats in one SSE register (GCC's vector extension): the functions
    below take either a float or a Float4 and do the same operations in the
    same order on each, so a lane gives bit for bit what the scalar call gives. */
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = std::int32_t __attribute__ ((vector_size (16)));

/** Eight floats in one AVX register, for the code that runs where the
    processor has AVX (chosen at run time). Every function here that takes
    them is always inlined (MARLUME_DISTORTION_AVX), and only into functions
    compiled for AVX (__attribute__ ((target ("avx")))), so none is ever
    called across the ABI that -Wpsabi warns about: the warning is off for
    this header. */
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = std::int32_t __attribute__ ((vector_size (32)));
#define MARLUME_DISTORTION_AVX __attribute__ ((always_inline)) inline

namespace lanes
{
template <typename T>
__attribute__ ((always_inline)) inline T splat (float v) noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return v;
    else
        return T{} + v;
}

inline float select (bool m, float a, float b) noexcept
{
    return m ? a : b;
}
/** select, minimum and maximum on the lanes of a Float4 or a Float8. */
template <typename V, typename Mask>
    requires (!std::is_same_v<V, float>)
__attribute__ ((always_inline)) inline V select (Mask m, V a, V b) noexcept
{
    return m ? a : b;
}
template <typename V>
    requires (!std::is_same_v<V, float>)
__attribute__ ((always_inline)) inline V minimum (V a, V b) noexcept
{
    return b < a ? b : a;
}
template <typename V>
    requires (!std::is_same_v<V, float>)
__attribute__ ((always_inline)) inline V maximum (V a, V b) noexcept
{
    return a < b ? b : a;
}
/** minimum and maximum on a Float4 or a Float8 in one instruction each: the
    processor's MINPS (x, y) is by definition x < y ? x : y and MAXPS (x, y)
    x > y ? x : y (NaN and equal zeros give y), so these are the selects
    above, lane for lane, NaN and the sign of zero included. */
inline Float4 minimum (Float4 a, Float4 b) noexcept
{
    return __builtin_ia32_minps (b, a);
}
inline Float4 maximum (Float4 a, Float4 b) noexcept
{
    return __builtin_ia32_maxps (b, a);
}
MARLUME_DISTORTION_AVX Float8 minimum (Float8 a, Float8 b) noexcept
{
    return __builtin_ia32_minps256 (b, a);
}
MARLUME_DISTORTION_AVX Float8 maximum (Float8 a, Float8 b) noexcept
{
    return __builtin_ia32_maxps256 (b, a);
}
inline float minimum (float a, float b) noexcept
{
    return b < a ? b : a;
}
inline float maximum (float a, float b) noexcept
{
    return a < b ? b : a;
}
inline std::int32_t truncate (float x) noexcept
{
    return (std::int32_t)x;
}
inline Int4 truncate (Float4 x) noexcept
{
    return __builtin_convertvector(x, Int4);
}
inline float toFloat (std::int32_t x) noexcept
{
    return (float)x;
}
inline Float4 toFloat (Int4 x) noexcept
{
    return __builtin_convertvector(x, Float4);
}
inline float fromBits (std::int32_t b) noexcept
{
    return std::bit_cast<float> (b);
}
inline Float4 fromBits (Int4 b) noexcept
{
    return (Float4)b;
}
inline std::int32_t bitsOf (float x) noexcept
{
    return std::bit_cast<std::int32_t> (x);
}
inline Int4 bitsOf (Float4 x) noexcept
{
    return (Int4)x;
}
MARLUME_DISTORTION_AVX Int8 truncate (Float8 x) noexcept
{
    return __builtin_convertvector(x, Int8);
}
MARLUME_DISTORTION_AVX Float8 toFloat (Int8 x) noexcept
{
    return __builtin_convertvector(x, Float8);
}
MARLUME_DISTORTION_AVX Float8 fromBits (Int8 b) noexcept
{
    return (Float8)b;
}
MARLUME_DISTORTION_AVX Int8 bitsOf (Float8 x) noexcept
{
    return (Int8)x;
}
MARLUME_DISTORTION_AVX Float8 magnitude (Float8 x) noexcept
{
    return fromBits (bitsOf (x) & 0x7fffffff);
}
/** Every lane of a mask is set. */
inline bool allSet (Int4 m) noexcept
{
    return __builtin_ia32_movmskps ((Float4)m) == 0xf;
}
MARLUME_DISTORTION_AVX bool allSet (Int8 m) noexcept
{
    return allSet (__builtin_shufflevector (m, m, 0, 1, 2, 3) & __builtin_shufflevector (m, m, 4, 5, 6, 7));
}

inline float squareRoot (float x) noexcept
{
    return std::sqrt (x);
}
inline Float4 squareRoot (Float4 x) noexcept
{
    return __builtin_ia32_sqrtps (x);
}
MARLUME_DISTORTION_AVX Float8 squareRoot (Float8 x) noexcept
{
    const Float4 low = squareRoot (__builtin_shufflevector (x, x, 0, 1, 2, 3)), high = squareRoot (__builtin_shufflevector (x, x, 4, 5, 6, 7));
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
inline float magnitude (float x) noexcept
{
    return std::abs (x);
}
inline Float4 magnitude (Float4 x) noexcept
{
    return fromBits (bitsOf (x) & 0x7fffffff);
}
template <typename T>
__attribute__ ((always_inline)) inline T clamp (T x, float low, float high) noexcept
{
    return minimum (maximum (x, splat<T> (low)), splat<T> (high));
}

/** Four (or eight) floats from memory of any alignment. */
template <typename V = Float4>
__attribute__ ((always_inline)) inline V load (const float* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <typename V>
__attribute__ ((always_inline)) inline void store (float* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** x where finite, else 0. */
inline Float4 finiteOrZero (Float4 x) noexcept
{
    return select (x - x == 0.0f, x, splat<Float4> (0.0f));
}
MARLUME_DISTORTION_AVX Float8 finiteOrZero (Float8 x) noexcept
{
    return select (x - x == 0.0f, x, splat<Float8> (0.0f));
}
inline float finiteOrZero (float x) noexcept
{
    return x - x == 0.0f ? x : 0.0f;
}

/** 0 for magnitudes below 1e-25, so that decaying states never go denormal. */
template <typename T>
__attribute__ ((always_inline)) inline T flushTiny (T x) noexcept
{
    return select (magnitude (x) < 1.0e-25f, splat<T> (0.0f), x);
}

/** Two channels of four frames as four stereo frames: frame k holds its
    left sample in lanes 0 and 2 and its right sample in lanes 1 and 3 (so a
    recursion run on a frame keeps lanes 2 and 3 a copy of lanes 0 and 1). */
__attribute__ ((always_inline)) inline void toStereoFrames (const float* left, const float* right, Float4 (&frames)[4]) noexcept
{
    const auto l = load (left), r = load (right);
    const auto low = __builtin_shuffle (l, r, Int4{0, 4, 1, 5});
    const auto high = __builtin_shuffle (l, r, Int4{2, 6, 3, 7});
    frames[0] = __builtin_shuffle (low, Int4{0, 1, 0, 1});
    frames[1] = __builtin_shuffle (low, Int4{2, 3, 2, 3});
    frames[2] = __builtin_shuffle (high, Int4{0, 1, 0, 1});
    frames[3] = __builtin_shuffle (high, Int4{2, 3, 2, 3});
}

/** toStereoFrames undone: lanes 0 and 1 of four frames into the two channels. */
__attribute__ ((always_inline)) inline void fromStereoFrames (const Float4 (&frames)[4], float* left, float* right) noexcept
{
    const auto low = __builtin_shuffle (frames[0], frames[1], Int4{0, 1, 4, 5});
    const auto high = __builtin_shuffle (frames[2], frames[3], Int4{0, 1, 4, 5});
    store (left, __builtin_shuffle (low, high, Int4{0, 2, 4, 6}));
    store (right, __builtin_shuffle (low, high, Int4{1, 3, 5, 7}));
}
} // namespace lanes

/** fastExp past its clamp, scaled = x · log2 e and the offset (±0.5) that rounds it to n given. */
template <typename T>
__attribute__ ((always_inline)) inline T fastExpRounded (T x, T scaled, T offset) noexcept
{
    const T n = lanes::toFloat (lanes::truncate (scaled + offset));
    const T r = (x - n * 0.693145752f) - n * 1.42860677e-6f;
    T p = lanes::splat<T> (1.0f / 720.0f);
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    T scale;
    if constexpr (std::is_same_v<T, Float8>)
        // AVX has no eight-lane integer shift: (n + 127) · 2^23 made in
        // floats instead, exactly (a whole multiple of 2^23 below 2^31 in
        // magnitude while |n + 127| < 256, as every caller's range keeps it).
        scale = lanes::fromBits (lanes::truncate (n * 8388608.0f + 1065353216.0f));
    else
        scale = lanes::fromBits (lanes::truncate (n + 127.0f) << 23);
    return p * scale;
}

/** e^x: x = n·ln 2 + r with |r| ≤ ln 2 / 2, a degree-6 polynomial for e^r, 2^n from the exponent bits. */
template <typename T>
__attribute__ ((always_inline)) inline T fastExp (T x) noexcept
{
    x = lanes::clamp (x, -87.0f, 88.0f);
    const T scaled = x * 1.44269504f;
    return fastExpRounded (x, scaled, lanes::select (scaled >= 0.0f, lanes::splat<T> (0.5f), lanes::splat<T> (-0.5f)));
}

/** fastExp for x within [−87, 0], the same value in fewer operations: the
    clamp cannot bind there, and the rounding offset is −0.5 (at ±0, where
    fastExp takes +0.5, both truncate to n = 0). */
template <typename T>
__attribute__ ((always_inline)) inline T fastExpOfNonPositive (T x) noexcept
{
    return fastExpRounded (x, x * 1.44269504f, lanes::splat<T> (-0.5f));
}

/** e^x − 1, with a Taylor polynomial near 0 where the subtraction would cancel. */
inline float fastExpm1 (float x) noexcept
{
    auto p = 1.0f / 5040.0f;
    p = p * x + 1.0f / 720.0f;
    p = p * x + 1.0f / 120.0f;
    p = p * x + 1.0f / 24.0f;
    p = p * x + 1.0f / 6.0f;
    p = p * x + 0.5f;
    p = p * x + 1.0f;
    const auto small = p * x;
    return std::abs (x) < 0.35f ? small : fastExp (x) - 1.0f;
}

/** ln m for m in [√½, √2]: 2 atanh ((m − 1) / (m + 1)) by its series. */
template <typename T>
__attribute__ ((always_inline)) inline T logOfMantissa (T m) noexcept
{
    const T s = (m - 1.0f) / (m + 1.0f);
    const T s2 = s * s;
    T p = lanes::splat<T> (1.0f / 9.0f);
    p = p * s2 + 1.0f / 7.0f;
    p = p * s2 + 1.0f / 5.0f;
    p = p * s2 + 1.0f / 3.0f;
    p = p * s2 + 1.0f;
    return s * 2.0f * p;
}

/** ln x for normal positive x: x = m · 2^e with m in [√½, √2), ln 2 · e + logOfMantissa (m). */
template <typename T>
__attribute__ ((always_inline)) inline T fastLog (T x) noexcept
{
    const auto bits = lanes::bitsOf (x);
    T exponent = lanes::toFloat ((bits >> 23) - 127);
    T m = lanes::fromBits ((bits & 0x007fffff) | 0x3f800000);
    const auto high = m > 1.41421356f;
    m = lanes::select (high, m * 0.5f, m);
    exponent = lanes::select (high, exponent + 1.0f, exponent);
    return exponent * 0.693147181f + logOfMantissa (m);
}

/** ln (1 + x) for x ≥ 0, with the rounding of 1 + x corrected. */
template <typename T>
__attribute__ ((always_inline)) inline T fastLog1p (T x) noexcept
{
    const T u = x + 1.0f;
    const T d = u - 1.0f;
    return lanes::select (d == 0.0f, x, fastLog (u) * (x / d));
}

/** fastLog1p for x within [0, 1], the same value in fewer operations: 1 + x
    lies in [1, 2], so fastLog's exponent is 0 and its mantissa 1 + x itself
    (at 2 the exponent is 1 and the mantissa 1, as the halving of a mantissa
    above √2 gives), and both follow from the one comparison with √2. */
template <typename T>
__attribute__ ((always_inline)) inline T fastLog1pOfUnit (T x) noexcept
{
    const T u = x + 1.0f;
    const T d = u - 1.0f;
    const auto high = u > 1.41421356f;
    const T m = lanes::select (high, u * 0.5f, u);
    const T exponentTerm = lanes::select (high, lanes::splat<T> (0.693147181f), lanes::splat<T> (0.0f));
    return lanes::select (d == 0.0f, x, (exponentTerm + logOfMantissa (m)) * (x / d));
}

/** base^exponent for a positive base. */
template <typename T>
__attribute__ ((always_inline)) inline T fastPow (T base, float exponent) noexcept
{
    return fastExp (fastLog (base) * exponent);
}

/** tanh x: its Taylor polynomial below 0.35 (error under 5e-9 there), else sign (x) · (1 − 2 / (e^{2|x|} + 1)). */
inline float fastTanh (float x) noexcept
{
    const auto a = std::min (std::abs (x), 20.0f);
    const auto large = 1.0f - 2.0f / (fastExp (2.0f * a) + 1.0f);
    const auto a2 = a * a;
    auto p = -1382.0f / 155925.0f;
    p = p * a2 + 62.0f / 2835.0f;
    p = p * a2 - 17.0f / 315.0f;
    p = p * a2 + 2.0f / 15.0f;
    p = p * a2 - 1.0f / 3.0f;
    p = p * a2 + 1.0f;
    const auto small = a * p;
    return std::copysign (a < 0.35f ? small : large, x);
}

/** fastTanh on four or eight lanes, each bit for bit the scalar call. */
template <typename V>
__attribute__ ((always_inline)) inline V fastTanhLanes (V x) noexcept
{
    const auto a = lanes::minimum (lanes::magnitude (x), lanes::splat<V> (20.0f));
    const auto smallLanes = a < 0.35f;
    // Only the branch some lane takes is computed (the other's lanes are not selected).
    V large = a;
    if (!lanes::allSet (smallLanes))
        large = 1.0f - 2.0f / (fastExp (2.0f * a) + 1.0f);
    const auto a2 = a * a;
    auto p = lanes::splat<V> (-1382.0f / 155925.0f);
    p = p * a2 + 62.0f / 2835.0f;
    p = p * a2 - 17.0f / 315.0f;
    p = p * a2 + 2.0f / 15.0f;
    p = p * a2 - 1.0f / 3.0f;
    p = p * a2 + 1.0f;
    const auto small = a * p;
    const auto magnitude = lanes::select (smallLanes, small, large);
    return lanes::fromBits ((lanes::bitsOf (magnitude) & 0x7fffffff) | (lanes::bitsOf (x) & (std::int32_t)0x80000000));
}

inline Float4 fastTanh (Float4 x) noexcept
{
    return fastTanhLanes (x);
}

MARLUME_DISTORTION_AVX Float8 fastTanh (Float8 x) noexcept
{
    return fastTanhLanes (x);
}
} // namespace marlume::fx::distortion

#pragma GCC diagnostic pop
