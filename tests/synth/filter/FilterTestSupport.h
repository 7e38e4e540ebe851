/*
 * Shared tools of the filter tests: access to the cores' private state, repeatable random input
 * and measurements on rendered signals. A test drives a core, collects its output in a vector, and
 * reduces that to a level, a magnitude at one frequency or a peak frequency. The peak searches
 * build on the single-frequency magnitudes, scanning coarsely and then narrowing a bracket. State
 * that does not show in the output, such as seeds, dither generators and clamped settings, is read
 * through the access struct. Channel arguments index arrays directly, so they must be valid.
 */
#pragma once

#include "synth/filter/AnalogLadderCore.h"
#include "synth/filter/AnalogSvfCore.h"
#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FourPoleLadder.h"
#include "synth/filter/StateVariableStage.h"
#include "synth/filter/SynthCombFilter.h"
#include "synth/filter/SynthFormantFilter.h"
#include "synth/filter/SynthLowPass18.h"
#include "synth/filter/SynthLowPass36.h"
#include "synth/filter/VariablePoleTptLadder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace marlume::synth
{
/** The cores' test seam: reads and, for fault injection, writes their
    private state. Defined only here. */
struct FilterCoreTestAccess
{
    // Returned by reference. A test that wants a snapshot must store it with plain auto, which
    // copies; a reference would follow the ladder as it runs.
    static const auto& stages (const FourPoleLadder& l) { return l.stage; }
    // Chosen for a non-const ladder, and it allows a test to overwrite the stage values.
    static auto& stages (FourPoleLadder& l) { return l.stage; }
    static float lastOutput (const FourPoleLadder& l, int c) { return l.lastOutput[(std::size_t)c]; }
    static float feedback (const FourPoleLadder& l, int c) { return l.feedback[(std::size_t)c]; }
    static float cutoff (const FourPoleLadder& l, int c) { return l.cutoffHz[(std::size_t)c]; }
    static std::uint32_t noise (const FourPoleLadder& l, int c) { return l.noiseState[(std::size_t)c]; }

    static float bandState (const StateVariableStage& s, int c) { return s.bandState[(std::size_t)c]; }
    static float lowState (const StateVariableStage& s, int c) { return s.lowState[(std::size_t)c]; }
    static float damping (const StateVariableStage& s, int c) { return s.damping[(std::size_t)c]; }
    static float inverseQ (const StateVariableStage& s, int c) { return s.inverseQ[(std::size_t)c]; }
    static float bandGain (const StateVariableStage& s, int c) { return s.bandGain[(std::size_t)c]; }
    static float cutoff (const StateVariableStage& s, int c) { return s.cutoffHz[(std::size_t)c]; }
    static std::uint32_t noise (const StateVariableStage& s, int c) { return s.noiseState[(std::size_t)c]; }
    /** Every coefficient a channel's update derives from its settings. */
    static std::array<float, 6> coefficients (const StateVariableStage& s, int c)
    {
        const auto i = (std::size_t)c;
        // The order is part of the contract for callers that index the array: g comes first and
        // bandGain last.
        return {s.g[i], s.gSquared[i], s.inverseQ[i], s.resonanceBlend[i], s.damping[i], s.bandGain[i]};
    }

    // The pole count N is deduced from the argument, so one accessor serves every ladder order.
    template <int N>
    static const auto& stages (const VariablePoleTptLadder<N>& l) { return l.stage; }
    template <int N>
    static float lastOutput (const VariablePoleTptLadder<N>& l, int c) { return l.lastOutput[(std::size_t)c]; }
    template <int N>
    static float feedback (const VariablePoleTptLadder<N>& l, int c) { return l.feedback[(std::size_t)c]; }
    template <int N>
    static float cutoff (const VariablePoleTptLadder<N>& l, int c) { return l.cutoffHz[(std::size_t)c]; }
    template <int N>
    static bool primed (const VariablePoleTptLadder<N>& l, int c) { return l.primed[(std::size_t)c]; }
    template <int N>
    static std::uint32_t noise (const VariablePoleTptLadder<N>& l, int c) { return l.noiseState[(std::size_t)c]; }
    template <int N>
    static std::array<float, 3> coefficients (const VariablePoleTptLadder<N>& l, int c)
    {
        const auto i = (std::size_t)c;
        // Holds the derived values only; the clamped cutoff and the feedback have accessors of
        // their own.
        return {l.g[i], l.oneMinusG[i], l.gPowerN[i]};
    }

    template <int N>
    static const auto& stages (const analog::AnalogLadderCore<N>& l) { return l.stage; }
    template <int N>
    static float feedback (const analog::AnalogLadderCore<N>& l, int c) { return l.feedback[(std::size_t)c]; }
    template <int N>
    static float cutoff (const analog::AnalogLadderCore<N>& l, int c) { return l.cutoffHz[(std::size_t)c]; }
    template <int N>
    static float g (const analog::AnalogLadderCore<N>& l, int c) { return l.g[(std::size_t)c]; }
    template <int N>
    static float inverseLoopGain (const analog::AnalogLadderCore<N>& l, int c) { return l.inverseLoopGain[(std::size_t)c]; }

    static float bandState (const analog::AnalogSvfCore& s, int c) { return s.bandState[(std::size_t)c]; }
    static float lowState (const analog::AnalogSvfCore& s, int c) { return s.lowState[(std::size_t)c]; }
    static float damping (const analog::AnalogSvfCore& s, int c) { return s.damping[(std::size_t)c]; }
    static float bandGain (const analog::AnalogSvfCore& s, int c) { return s.bandGain[(std::size_t)c]; }
    static float cutoff (const analog::AnalogSvfCore& s, int c) { return s.cutoffHz[(std::size_t)c]; }
    static float g (const analog::AnalogSvfCore& s, int c) { return s.g[(std::size_t)c]; }

    /** The samples each of the comb's lines can read back (those written
        since it was attached or cleared), left line first. */
    static std::vector<float> history (const SynthCombFilter& comb)
    {
        std::vector<float> samples;
        // Age 1 is the newest sample, just behind the write position, so each line is listed from
        // newest to oldest. A line with a validCount of 0 adds nothing.
        for (const auto* line : {&comb.leftLine, &comb.rightLine})
            for (std::uint64_t age = 1; age <= line->validCount; ++age)
                samples.push_back (line->data[(line->writePosition + line->size - age) % line->size]);
        return samples;
    }
    static std::size_t storageSize (const SynthCombFilter& comb) { return comb.bufferSize; }
    // Returns the live line for changing in place. Any channel other than 0 means the right one.
    static fx::FractionalDelayLine& line (SynthCombFilter& comb, int c) { return c == 0 ? comb.leftLine : comb.rightLine; }
    static std::size_t capacity (const SynthCombFilter& comb) { return comb.channelCapacity; }
    static float feedback (const SynthCombFilter& comb, int c) { return comb.feedback[(std::size_t)c]; }
    static float cutoff (const SynthCombFilter& comb, int c) { return comb.cutoffHz[(std::size_t)c]; }
    static std::int32_t primerCountdown (const SynthCombFilter& comb, int c) { return comb.primerCountdown[(std::size_t)c]; }
    static float dcOutput (const SynthCombFilter& comb, int c) { return comb.dcOutput[(std::size_t)c]; }
    // Can only switch the lanes off. Passing true keeps the current setting, so a comb without
    // them is never forced onto them, and one switched off here stays off.
    static void useAvxLanes (SynthCombFilter& comb, bool use) { comb.avxLanes = use && comb.avxLanes; }

    static float radius (const SynthFormantFilter& f, int c, int k) { return f.band[(std::size_t)c][(std::size_t)k].radius; }
    static float frequency (const SynthFormantFilter& f, int c, int k) { return f.band[(std::size_t)c][(std::size_t)k].frequencyHz; }
    static float shiftRatio (const SynthFormantFilter& f, int c) { return f.shiftRatio[(std::size_t)c]; }
    static float cutoff (const SynthFormantFilter& f, int c) { return f.cutoffHz[(std::size_t)c]; }
    static float y1 (const SynthFormantFilter& f, int c, int k) { return f.state[(std::size_t)c].y1[(std::size_t)k]; }
    static float y2 (const SynthFormantFilter& f, int c, int k) { return f.state[(std::size_t)c].y2[(std::size_t)k]; }
    static float energy (const SynthFormantFilter& f, int c, int k) { return f.state[(std::size_t)c].energy[(std::size_t)k]; }
    // Writes straight into the filter's running state, so a test can plant a value such as a NaN
    // that input alone might not produce there.
    static void setY1 (SynthFormantFilter& f, int c, int k, float value) { f.state[(std::size_t)c].y1[(std::size_t)k] = value; }
};
} // namespace marlume::synth

namespace marlume::test::filter
{
/** Seeded uniform values for randomised cases: next (low, high). */
class SeededUniform
{
public:
    // The seed should not be zero, because an xorshift generator maps zero to itself and would
    // return low for ever.
    explicit SeededUniform (std::uint32_t seed)
        : state (seed)
    {
    }

    float operator() (float low, float high)
    {
        // Every call advances the generator by one step, so results depend on the order of calls.
        // Two runs agree only if they draw the same values in the same sequence.
        state = synth::filtercore::xorshift (state);
        // The top 24 bits fit a float exactly, and the factor is 2^-24, which scales them to
        // between 0 and just under 1. A state of 0x80000000 gives 0.5, so next (2, 20000) returns
        // 10001.
        return low + (high - low) * static_cast<float> (state >> 8) * 5.9604645e-8f;
    }

private:
    std::uint32_t state;
};

/** The stereo-step cases' settings and input at step n: a random cutoff
    per channel, one far above the range and one NaN at step 800; random
    inputs, silent from 1,500 (left) and 1,000 (right) on, with a NaN left at
    300 and an infinite right at 301. */
struct StereoStepCase
{
    static float cutoff (SeededUniform& next, int n, int channel)
    {
        // Step 800 draws nothing from the generator. The caller must ask for a cutoff at exactly
        // that step, or the out-of-range and NaN settings are never tried.
        return n == 800 ? (channel == 0 ? 1.0e7f : std::numeric_limits<float>::quiet_NaN()) : next (2.0f, 20000.0f);
    }

    static std::pair<float, float> input (SeededUniform& next, int n)
    {
        // Left is drawn before right, in separate statements, which fixes the order of the draws.
        // Once a side is silent it stops drawing.
        auto left = n < 1500 ? next (-2.0f, 2.0f) : 0.0f;
        auto right = n < 1000 ? next (-12.0f, 12.0f) : 0.0f;
        // The hostile values replace samples already drawn, so they do not shift the random
        // sequence that follows.
        if (n == 300)
            left = std::numeric_limits<float>::quiet_NaN();
        if (n == 301)
            right = std::numeric_limits<float>::infinity();
        return {left, right};
    }
};

inline bool sameBits (float a, float b)
{
    std::uint32_t x, y;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

/** |H(f)| of an impulse response, in double. */
inline double magnitudeAt (const std::vector<float>& h, double frequency, double sampleRate)
{
    // Evaluates one term of the Fourier sum at any frequency, not just at multiples of rate /
    // size. It equals the filter's response only if h has decayed by its end; whatever is cut off
    // is missing from the sum.
    const auto w = 2.0 * M_PI * frequency / sampleRate;
    std::complex<double> sum;
    const std::complex<double> step (std::cos (-w), std::sin (-w));
    std::complex<double> rotor (1.0, 0.0);
    for (std::size_t n = 0; n < h.size(); ++n)
    {
        sum += static_cast<double> (h[n]) * rotor;
        rotor *= step;
        // Repeated multiplication lets rounding move the rotor's length away from 1, so every
        // 1,024 samples it is scaled back. Without this, long signals would be weighted unevenly.
        if ((n & 1023) == 1023)
            rotor /= std::abs (rotor);
    }
    return std::abs (sum);
}

inline double decibels (double ratio)
{
    // For amplitudes, so a ratio of 10 is 20 dB. A ratio of 0 gives minus infinity, which still
    // satisfies an "at most" check such as the notch depth.
    return 20.0 * std::log10 (ratio);
}

/** |X(f)| of a sequence of doubles, by a renormalised rotor. */
inline double spectrumMagnitude (const std::vector<double>& x, double frequency, double sampleRate)
{
    const auto w = 2.0 * M_PI * frequency / sampleRate;
    std::complex<double> sum;
    const std::complex<double> step (std::cos (-w), std::sin (-w));
    std::complex<double> rotor (1.0, 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        // Takes doubles so that windowed samples are not rounded back to float before they are
        // summed.
        sum += x[n] * rotor;
        rotor *= step;
        if ((n & 1023) == 1023)
            rotor /= std::abs (rotor);
    }
    return std::abs (sum);
}

/** The frequency of the strongest spectral peak between low and high (Hz) of
    a Hann-windowed signal: a coarse scan, then a golden-section refinement. */
inline double dominantFrequency (const std::vector<float>& x, double sampleRate, double low, double high)
{
    // The window fades both ends to zero, so cutting a steady tone at arbitrary points does not
    // smear its peak. The signal needs at least two samples, since the window divides by size - 1.
    std::vector<double> windowed (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        windowed[i] = (0.5 - 0.5 * std::cos (2.0 * M_PI * (double)i / (double)(x.size() - 1))) * x[i];

    // A quarter of the bin spacing, fine enough not to step over a peak: 24,000 samples at 48 kHz
    // have 2 Hz bins, so the scan moves by 0.5 Hz.
    const auto step = sampleRate / (double)x.size() * 0.25;
    // Starting at -1 lets the first frequency win even at magnitude 0. Silence therefore yields a
    // frequency near low and no error, so the caller has to check the level separately.
    double best = low, bestMagnitude = -1.0;
    for (auto f = low; f <= high; f += step)
    {
        const auto m = spectrumMagnitude (windowed, f, sampleRate);
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = f;
        }
    }

    // The bracket reaches one step to each side of the best scan point, so the result may lie
    // slightly outside low to high. The refinement assumes a single peak inside it.
    auto a = best - step, b = best + step;
    const auto ratio = 0.6180339887498949;
    // Each round keeps about 0.618 of the bracket; after 40 rounds roughly 4e-9 of its width is
    // left. Both inner points are evaluated afresh, so a round costs two passes over the signal.
    for (int i = 0; i < 40; ++i)
    {
        const auto c = b - ratio * (b - a);
        const auto d = a + ratio * (b - a);
        if (spectrumMagnitude (windowed, c, sampleRate) > spectrumMagnitude (windowed, d, sampleRate))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

/** The frequency of the largest |H(f)| between low and high (Hz) of an
    impulse response: a scan, then a golden-section refinement. */
inline double responsePeak (const std::vector<float>& h, double sampleRate, double low, double high)
{
    // No window is applied here: an impulse response has its energy at the start, which a Hann
    // window would fade out.
    const auto step = sampleRate / (double)h.size() * 0.25;
    double best = low, bestMagnitude = -1.0;
    for (auto f = low; f <= high; f += step)
    {
        const auto m = magnitudeAt (h, f, sampleRate);
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = f;
        }
    }

    // Narrows the bracket in the same way as dominantFrequency, but on the unwindowed response.
    auto a = best - step, b = best + step;
    const auto ratio = 0.6180339887498949;
    for (int i = 0; i < 40; ++i)
    {
        const auto c = b - ratio * (b - a);
        const auto d = a + ratio * (b - a);
        if (magnitudeAt (h, c, sampleRate) > magnitudeAt (h, d, sampleRate))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

inline double rms (const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    // Works on the half-open range from begin to end, which must lie inside x. The sum is kept in
    // double, and an empty range gives 0 because the divisor is at least 1.
    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += (double)x[i] * x[i];
    return std::sqrt (sum / (double)std::max<std::size_t> (1, end - begin));
}

inline float peak (const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    float p = 0.0f;
    // A NaN sample is passed over, because comparing p with it is false. A test that must rule out
    // NaN needs a separate finiteness check.
    for (auto i = begin; i < end; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

inline std::vector<float> tail (const std::vector<float>& x, std::size_t count)
{
    // Asking for more samples than there are returns the whole signal. The braces hold two
    // iterators, so they select the range constructor.
    return {x.end() - (std::ptrdiff_t)std::min (count, x.size()), x.end()};
}

inline double cents (double measured, double expected)
{
    // Positive when the measured pitch is too high; 1010 Hz against 1000 Hz is about 17.2 cents.
    return 1200.0 * std::log2 (measured / expected);
}
} // namespace marlume::test::filter
