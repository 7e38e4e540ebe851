#pragma once

#include "fx/effects/flexible_distortion/DistortionFastMath.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace marlume::fx
{
/**
    The diode limiter's backward-Euler step as a table, so that the audio
    thread reads the capacitor voltage instead of solving for it.

    The step's equation (see DistortionCircuitModel) gathers into
        G (w) = w · (1 + T · a) + T · k · (expm1 (w / nF) − expm1 (−w / nR)) = s,
        s = v + T · a · u,
    with T the sample period, a = 1 / RC, k = Is / C, nF and nR the diodes'
    thermal voltages, v the previous capacitor voltage and u the input. G
    rises strictly, so the new voltage is a function of s alone: W (s), the
    inverse of G, for one rate and one pair of diodes.

    W is tabulated over |s| from 2^-16 to 2^10 on segments 1/16 of an octave
    wide (found from the float's bits: exponent and top four mantissa bits),
    each a cubic in its own position 0..1 made from the exact values and
    slopes (1 / G') at its ends; below 2^-16 W is s / G' (0). |s| beyond
    2^10 (far beyond anything the limiter meets: |u| ≤ 160 V, |v| ≤ 3.5 V)
    is read at 2^10, a non-finite s gives 0. The knots are solved in double
    precision with the library functions to 1e-13 V.

    Diode mode has one row (both ideality factors 1). Asymmetric mode's
    factors follow the bias, (1 − 0.18 · B, 1.82 + 0.22 · B): it has 65 rows
    for B = −1 … 1, each half-wave held over its diode's thermal voltage
    (which takes out most of the bias's bend), read with a straight line
    between the two nearest rows and scaled back.

    Error against the exact inverse (checked by the tests): within 1e-6 V in
    Diode mode and 5e-6 V in Asymmetric mode at any bias, where the
    capacitor swings up to about ±1 V (the solve's own float rounding is
    6e-8 V there). It replaces at most four Newton steps from the previous
    voltage: where those have converged (the input moved by less than about
    a volt in a sample) the two agree to that error; where they have not,
    the table gives the converged voltage the steps were heading for.

    One table per rate (880 KB) shared by every instance at that rate
    through DistortionDiodeLimiterTableCache: built on the message thread,
    read-only afterwards, so the audio thread reads it without a lock.
*/
class DistortionDiodeLimiterTable
{
public:
    static constexpr int segmentsPerOctave = 16;
    static constexpr int lowestOctave = -16;
    static constexpr int octaves = 26;
    static constexpr int segmentsPerSign = segmentsPerOctave * octaves;
    static constexpr int asymmetricRows = 65;

    /** The table for a rate (as the circuit model clamps it: 44.1..768 kHz). */
    explicit DistortionDiodeLimiterTable (double sampleRate);

    double getSampleRate() const noexcept { return sampleRate; }

    /** The capacitor voltage for s = v + T · a · u, Diode mode. */
    __attribute__ ((always_inline)) float symmetricVoltage (float s) const noexcept { return read (rowData (0), s, positionOf (s)); }

    /** symmetricVoltage with s's place in its segment already found (positions). */
    __attribute__ ((always_inline)) float symmetricVoltage (float s, float position) const noexcept { return read (rowData (0), s, position); }

    /** Each lane's place in its segment (0..1), what the reads take: found
        from the floats' bits without leaving the vector registers, so that
        on a chain of steps it runs beside the segment's address rather than
        after it. The same value as the scalar reads' own. */
    __attribute__ ((always_inline)) static distortion::Float4 positions (distortion::Float4 s) noexcept
    {
        using distortion::Float4;
        using distortion::Int4;
        const auto magnitude = (Int4)s & 0x7fffffff;
        const auto clamped = magnitude > (std::int32_t)largestRead ? Int4{} + (std::int32_t)largestRead : magnitude;
        // 1 + m · 2^-23 for the segment's nineteen low bits m, exactly; less 1, times 16: m · 2^-19.
        return ((Float4)((clamped & 0x7ffff) | 0x3f800000) - 1.0f) * 16.0f;
    }

    /** A bound on the magnitude of every Diode-mode read of a finite s
        (infinite if a coefficient is not finite): a cubic's value on its
        segment is at most the sum of its coefficients' magnitudes, and its
        float rounding adds a few parts in 10^7 to that. */
    float getSymmetricBound() const noexcept { return symmetricBound; }

    /** symmetricVoltage of lanes 0 and 1 of s (the two channels' steps) at
        once, with t = positions (s): each bit for bit the scalar read. The
        segments are found in the vector registers and the two cubics run
        side by side; a lane below the table (|s| < 2^-16) or not a number
        takes the scalar reads. Lanes 2 and 3 of the result are finite
        filler (the first segment's coefficients). */
    __attribute__ ((always_inline)) distortion::Float4 symmetricVoltagePair (distortion::Float4 s, distortion::Float4 t) const noexcept
    {
        using distortion::Float4;
        using distortion::Int4;
        const auto bits = (Int4)s;
        const auto magnitude = bits & 0x7fffffff;
        const auto index = ((magnitude > (std::int32_t)largestRead ? Int4{} + (std::int32_t)largestRead : magnitude) >> 19) - (127 + lowestOctave) * segmentsPerOctave;
        const auto outside = index | (magnitude > 0x7f800000); // a negative index or NaN sets the sign bit
        if ((__builtin_ia32_movmskps ((Float4)outside) & 3) != 0) [[unlikely]]
            return Float4{symmetricVoltage (s[0], t[0]), symmetricVoltage (s[1], t[1]), 0.0f, 0.0f};
        // Past the row's two slopes; both offsets are whole and non-negative here.
        const auto offsets = (index << 2) + ((bits >> 31) & (segmentsPerSign * 4));
        const auto* segments = rowData (0) + 4;
        const auto left = distortion::lanes::load (segments + (std::uint32_t)offsets[0]), right = distortion::lanes::load (segments + (std::uint32_t)offsets[1]);
        const auto low = __builtin_shuffle (left, right, Int4{0, 4, 1, 5});  // c0 of each, c1 of each
        const auto high = __builtin_shuffle (left, right, Int4{2, 6, 3, 7}); // c2 of each, c3 of each
        const auto position = __builtin_shuffle (t, Int4{0, 1, 0, 1});
        const auto first = low + __builtin_shuffle (low, Int4{2, 3, 2, 3}) * position;
        const auto second = high + __builtin_shuffle (high, Int4{2, 3, 2, 3}) * position;
        return first + (position * position) * second;
    }

    /** What Asymmetric mode reads at one bias: its two rows, the weight
        between them and the two half-waves' thermal voltages. */
    struct AsymmetricRows
    {
        const float* low;
        const float* high;
        float weight, negativeThermal, positiveThermal;
    };

    /** The rows for a bias (clamped to ±1, non-finite → 0). */
    __attribute__ ((always_inline)) AsymmetricRows asymmetricRowsFor (float bias) const noexcept
    {
        bias = bias == bias ? (bias > -1.0f ? (bias < 1.0f ? bias : 1.0f) : -1.0f) : 0.0f;
        const auto position = (bias + 1.0f) * (0.5f * (float)(asymmetricRows - 1));
        auto row = (int)position;
        row = row < asymmetricRows - 1 ? row : asymmetricRows - 2;
        return {rowData (1 + row), rowData (2 + row), position - (float)row, 0.049f * (1.82f + 0.22f * bias), 0.049f * (1.0f - 0.18f * bias)};
    }

    /** The capacitor voltage for s, Asymmetric mode on the rows of a bias. */
    __attribute__ ((always_inline)) static float asymmetricVoltage (float s, const AsymmetricRows& rows) noexcept
    {
        return asymmetricVoltage (s, positionOf (s), rows);
    }

    /** asymmetricVoltage with s's place in its segment already found (positions). */
    __attribute__ ((always_inline)) static float asymmetricVoltage (float s, float position, const AsymmetricRows& rows) noexcept
    {
        float low, high;
        readBoth (rows.low, rows.high, s, position, low, high);
        return (low + (high - low) * rows.weight) * (s < 0.0f ? rows.negativeThermal : rows.positiveThermal);
    }

    /** The capacitor voltage for s, Asymmetric mode at a bias (clamped to ±1, non-finite → 0). */
    __attribute__ ((always_inline)) float asymmetricVoltage (float s, float bias) const noexcept
    {
        return asymmetricVoltage (s, asymmetricRowsFor (bias));
    }

    /** The exact W (s) in double precision for a rate's period and the two
        diodes' thermal voltages: what the knots hold. */
    static double solve (double s, double period, double forwardVolts, double reverseVolts) noexcept;

    /** The ideality factors (forward, reverse) of Asymmetric mode at a bias. */
    static void asymmetricFactors (double bias, double& forward, double& reverse) noexcept;

private:
    /** Per row: the slopes at 0 (positive, negative side), then per sign (positive, negative) per segment four cubic coefficients. */
    static constexpr int rowStride = 4 + 2 * segmentsPerSign * 4;

    const float* rowData (int row) const noexcept { return coefficients.data() + (std::size_t)row * rowStride; }

    static constexpr std::uint32_t largestRead = 0x447fffffu; // the float below 2^10

    /** s's place in its segment, 0..1 (|s| held at largestRead). */
    __attribute__ ((always_inline)) static float positionOf (float s) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &s, sizeof (bits));
        auto magnitude = bits & 0x7fffffffu;
        magnitude = magnitude > largestRead ? largestRead : magnitude;
        return (float)(magnitude & 0x7ffffu) * (1.0f / 524288.0f);
    }

    /** W (s) on a row, with t = positionOf (s). */
    __attribute__ ((always_inline)) static float read (const float* row, float s, float t) noexcept
    {
        float w;
        readRows<1> ({row}, s, t, &w);
        return w;
    }

    /** read on two rows at once (Asymmetric mode's pair): the segment found once. */
    __attribute__ ((always_inline)) static void readBoth (const float* first, const float* second, float s, float t, float& a, float& b) noexcept
    {
        float w[2];
        readRows<2> ({first, second}, s, t, w);
        a = w[0];
        b = w[1];
    }

    /** W (s) on each of count rows, with t = positionOf (s). */
    template <int count>
    __attribute__ ((always_inline)) static void readRows (const float* const (&rows)[count], float s, float t, float* w) noexcept
    {
        constexpr std::uint32_t largest = largestRead;
        std::uint32_t bits;
        std::memcpy (&bits, &s, sizeof (bits));
        auto magnitude = bits & 0x7fffffffu;
        if (magnitude > largest)
        {
            if (magnitude > 0x7f800000u) // NaN
            {
                for (int r = 0; r < count; ++r)
                    w[r] = 0.0f;
                return;
            }
            magnitude = largest;
        }
        const auto index = (int)(magnitude >> 19) - (127 + lowestOctave) * segmentsPerOctave;
        if (index < 0)
        {
            for (int r = 0; r < count; ++r)
                w[r] = s * rows[r][bits >> 31];
            return;
        }
        // The negative side's segments follow the positive side's: its offset
        // from the sign bit by a mask (no multiply on the capacitor's chain).
        const auto sideOffset = (std::uint32_t)((std::int32_t)bits >> 31) & (std::uint32_t)(segmentsPerSign * 4);
        const auto offset = 4 + sideOffset + (std::uint32_t)index * 4u;
        for (int r = 0; r < count; ++r)
        {
            const auto* c = rows[r] + offset;
            // c0 + c1 t + t² (c2 + c3 t): two short chains instead of one long one.
            w[r] = (c[0] + c[1] * t) + (t * t) * (c[2] + c[3] * t);
        }
    }

    double sampleRate = 44100.0;
    std::vector<float> coefficients;
    float symmetricBound = 0.0f;
};
} // namespace marlume::fx
