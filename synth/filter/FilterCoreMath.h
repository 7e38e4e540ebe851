#pragma once

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>

/*
    Small scalar rules shared by the voice filter cores. The min, max and clamp
    here compare exactly as the SSE instructions of the batch kernels do
    (FilterLanes.h), so a scalar call and a batch lane give identical bits.
*/
namespace marlume::synth::filtercore
{
inline constexpr double pi = 3.141592653589793;
inline constexpr double twoPi = 6.283185307179586;

/** A rate that is not a positive finite number is taken as 44,100 Hz. */
inline double sanitiseSampleRate (double sampleRate) noexcept
{
    return (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : 44100.0;
}

/** The state slot of a channel argument: 0 for the left (or any channel
    below 1), 1 for the right. */
inline std::size_t channelIndex (int channel) noexcept
{
    return channel > 0 ? 1 : 0;
}

/** Bit-for-bit equality of two channels' state (so +0 and -0 differ). */
template <typename State>
inline bool sameStateBits (const State& a, const State& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (State)) == 0;
}

/** As _mm_max_ps: a > b ? a : b. */
inline float laneMax (float a, float b) noexcept
{
    return a > b ? a : b;
}

/** As _mm_min_ps: a < b ? a : b. */
inline float laneMin (float a, float b) noexcept
{
    return a < b ? a : b;
}

inline float laneClamp (float x, float low, float high) noexcept
{
    return laneMin (laneMax (x, low), high);
}

inline bool isFinite (float x) noexcept
{
    return std::abs (x) < INFINITY;
}

/** State flush: non-finite or below tiny in magnitude gives 0, else x within ±limit. */
inline float flush (float x, float limit, float tiny = 1.0e-20f) noexcept
{
    const auto magnitude = std::abs (x);
    if (!(magnitude >= tiny && magnitude < INFINITY))
        return 0.0f;
    return laneClamp (x, -limit, limit);
}

/** Output clamp: non-finite gives 0, else x within ±limit (tiny values kept). */
inline float outputClamp (float x, float limit) noexcept
{
    return isFinite (x) ? laneClamp (x, -limit, limit) : 0.0f;
}

/** Resonance in [0, 1]; NaN gives 0. */
inline float clampUnit (float value) noexcept
{
    return std::isnan (value) ? 0.0f : laneClamp (value, 0.0f, 1.0f);
}

/** One 32-bit xorshift step (13, 17, 5). */
inline std::uint32_t xorshift (std::uint32_t state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/** The dither of the clean self-oscillating cores: at most about 1e-7. */
inline float ditherNoise (std::uint32_t& state) noexcept
{
    state = xorshift (state);
    return static_cast<float> (static_cast<std::int32_t> (state)) * 4.656613e-10f * 1.0e-7f;
}

/** Cutoff of the ladder and state-variable cores: 8 Hz up to ceiling × rate;
    NaN gives 8 Hz. */
inline float clampCutoff (float cutoffHz, double sampleRate, double ceiling) noexcept
{
    if (std::isnan (cutoffHz) || cutoffHz < 8.0f)
        return 8.0f;
    return std::min (static_cast<float> (ceiling * sampleRate), cutoffHz);
}

/** The resonance bend of the 18 and 36 dB low-passes (clean and analog):
    1.2·r² up to 1, then softly towards 1.05, reached at r = 1. */
inline float shapedLadderResonance (float resonance) noexcept
{
    const auto r = clampUnit (resonance);
    auto h = 1.2f * r * r;
    if (h > 1.0f)
        h = 1.0f + (std::tanh ((h - 1.0f) / 0.05f) * 0.05f) / std::tanh (4.000001f);
    return h;
}
/** The one-pole gains of an N-stage TPT ladder from tan(pi·cutoff/rate):
    G = t / (t + 1), 1 − G and G^N (multiplied up stage by stage). */
struct LadderGains
{
    float g;
    float oneMinusG;
    float gPowerN;
};

template <int N>
inline LadderGains ladderGains (float t) noexcept
{
    const auto G = t / (t + 1.0f);
    auto power = G;
    for (int n = 1; n < N; ++n)
        power = power * G;
    return {G, 1.0f - G, power};
}

/** The analog cores' rational tanh approximation, on a clamped to ±3.5. */
inline float rationalTanh (float a) noexcept
{
    a = laneClamp (a, -3.5f, 3.5f);
    const auto q = a * a;
    return ((q + 105.0f) * q + 945.0f) * a / ((q * 15.0f + 420.0f) * q + 945.0f);
}

/** The comb saturator's tanh: an odd rational function, degree 13 over 12,
    of x clamped to ±7.9053111 (where it reaches 1 to float precision), and x
    itself below 4e-4 in magnitude. Against tanh in double precision its
    absolute (and relative) error is at most 4.1e-7 over every finite float
    (checked float by float on |x| <= 10; the clamp holds beyond), beside
    tanhf's 1.1e-7: about -128 dB, on the loop signal of a comb whose
    feedback stays below 1.06. A NaN gives -1 (callers pass finite values).
    filterlanes::saturatorTanh performs the same operations lane by lane. */
inline constexpr float saturatorTanhClamp = 7.90531110763549805f;
inline constexpr float saturatorTanhLinearBelow = 0.0004f;
inline constexpr float saturatorTanhNumerator[7]{-2.76076847742355e-16f, 2.00018790482477e-13f, -8.60467152213735e-11f,
                                                 5.12229709037114e-08f, 1.48572235717979e-05f, 6.37261928875436e-04f,
                                                 4.89352455891786e-03f};
inline constexpr float saturatorTanhDenominator[4]{1.19825839466702e-06f, 1.18534705686654e-04f, 2.26843463243900e-03f,
                                                   4.89352518554385e-03f};

inline float saturatorTanh (float x) noexcept
{
    const auto xc = laneClamp (x, -saturatorTanhClamp, saturatorTanhClamp);
    const auto x2 = xc * xc;
    auto p = saturatorTanhNumerator[0];
    for (int i = 1; i < 7; ++i)
        p = p * x2 + saturatorTanhNumerator[i];
    p = p * xc;
    auto q = saturatorTanhDenominator[0];
    for (int i = 1; i < 4; ++i)
        q = q * x2 + saturatorTanhDenominator[i];
    const auto r = p / q;
    return std::abs (x) < saturatorTanhLinearBelow ? x : r;
}

/** Analog input guard: magnitudes of 1e6 or more, and non-finite values, give 0. */
inline float analogInputGuard (float x) noexcept
{
    return std::abs (x) < 1.0e6f ? x : 0.0f;
}

/** The analog cores' noise floor: one xorshift step per call, at most ±amplitude. */
inline float analogNoise (std::uint32_t& state, float amplitude) noexcept
{
    state = xorshift (state);
    return amplitude * 4.656613e-10f * static_cast<float> (static_cast<std::int32_t> (state));
}
} // namespace marlume::synth::filtercore
