#pragma once

#include <cstddef> // before the framework headers, which use size_t unqualified

// Measuring helpers of the multimode filter tests: impulse responses of
// cores and of the whole filter, their magnitude at any frequency, and
// parameter blocks for the rack processor.

#include "common/GlobalPitchTrackingState.h"
#include "fx/RackEffectParameterBlock.h"
#include "fx/effects/multimode_filter/FxFilterMode.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace marlume::test::mmf
{
constexpr double pi = 3.14159265358979323846;

/** The left channel's response to a unit impulse, n samples long. */
template <typename Core>
std::vector<double> impulseResponse (Core& core, int n, float amplitude = 1.0f)
{
    std::vector<double> h ((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        const auto x = i == 0 ? amplitude : 0.0f;
        h[(size_t)i] = (double)core.processStereo (x, x).first / amplitude;
    }
    return h;
}

/** The hostile frames the lane-versus-scalar tests slip into their input:
    NaN and +infinity every 1,001st frame, a denormal and -1e30 every
    1,733rd; other frames keep the l and r given. */
inline void hostileFrameAt (int position, float& l, float& r)
{
    if (position % 1001 == 5)
        l = std::numeric_limits<float>::quiet_NaN(), r = std::numeric_limits<float>::infinity();
    if (position % 1733 == 9)
        l = 1.0e-40f, r = -1.0e30f;
}

/** |H(f)| of an impulse response (direct DFT at one frequency). */
inline double magnitudeAt (const std::vector<double>& h, double hz, double rate)
{
    // Goertzel's recurrence: one multiply-add per sample.
    const auto w = 2.0 * pi * hz / rate;
    const auto coefficient = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (const auto x : h)
    {
        const auto s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::abs (std::complex<double> (s1 - s2 * std::cos (w), s2 * std::sin (w)));
}

inline double toDb (double x)
{
    return 20.0 * std::log10 (std::max (x, 1.0e-30));
}

inline double dbAt (const std::vector<double>& h, double hz, double rate)
{
    return toDb (magnitudeAt (h, hz, rate));
}

/** The frequency of the largest magnitude in [low, high], to 0.05 % (golden section on a fine grid). */
inline double peakFrequency (const std::vector<double>& h, double low, double high, double rate)
{
    double best = low, bestMagnitude = -1.0;
    const int steps = 200;
    for (int i = 0; i <= steps; ++i)
    {
        const auto f = low * std::pow (high / low, (double)i / steps);
        const auto m = magnitudeAt (h, f, rate);
        if (m > bestMagnitude)
            bestMagnitude = m, best = f;
    }
    auto a = best / std::pow (high / low, 1.0 / steps), b = best * std::pow (high / low, 1.0 / steps);
    for (int i = 0; i < 30; ++i)
    {
        const auto m1 = a + (b - a) * 0.382, m2 = a + (b - a) * 0.618;
        if (magnitudeAt (h, m1, rate) > magnitudeAt (h, m2, rate))
            b = m2;
        else
            a = m1;
    }
    return 0.5 * (a + b);
}

struct Settings
{
    float mode = 1.0f, cutoff = 8000.0f, resonance = 0.18f, drive = 0.05f, keyTrack = 0.0f, mix = 1.0f, vowel = 0.0f;
    bool bypass = false;
    float cutoffOffset = 0.0f;
};

inline fx::RackEffectParameterBlock block (const Settings& s)
{
    fx::RackEffectParameterBlock b;
    const float values[]{s.mode, s.cutoff, s.resonance, s.drive, s.keyTrack, s.mix, s.vowel, s.bypass ? 1.0f : 0.0f, s.cutoffOffset};
    for (int i = 0; i < 9; ++i)
        b.values[(size_t)(77 + i)] = values[i];
    b.count = 145;
    return b;
}

inline float modeValue (fx::FxFilterMode m)
{
    return (float)static_cast<int> (m);
}

inline fx::GlobalPitchTrackingState heldNote (float note, float weight = 1.0f, bool valid = true, float latest = 60.0f)
{
    fx::GlobalPitchTrackingState p;
    p.note = note;
    p.latestNote = latest;
    p.weight = weight;
    p.voiceCount = valid ? 1 : 0;
    p.valid = valid;
    return p;
}
} // namespace marlume::test::mmf
