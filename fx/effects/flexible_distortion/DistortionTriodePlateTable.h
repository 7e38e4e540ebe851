#pragma once

#include "fx/effects/flexible_distortion/DistortionFastMath.h"

#include <xmmintrin.h>

#include <array>
#include <cstddef>

namespace marlume::fx
{
/**
    The triode's plate solution as a table, so that the audio thread reads
    the plate voltage instead of solving for it.

    On the 100 kΩ load line from 250 V, the plate-to-cathode voltage u solves
    u + R · Ip (u, Vgk) = 250 V − Vk. It is smooth in the grid-to-cathode
    voltage Vgk up to the point where the current law's exponent reaches its
    clamp (about 2.4 V, depending on the cathode); from there on the plate
    no longer moves. The cathode voltage Vk stays within 0..3.7 V (the
    follower's target is the plate current, at most 2.45 mA, times 1500 Ω).

    So the table runs over Vgk from −12 V to that saturation point (its own
    for each cathode row, the grid coordinate scaled to it, so the bend is
    always on the last knot and beyond it the value is flat) and over Vk
    from 0 to 4 V: 256 cubic Hermite segments along the grid (values and
    slopes of the exact solution) on 17 cathode rows 0.25 V apart, joined by
    straight lines; between rows the grid scale (intervals per volt) is
    interpolated. The knots are solved in double precision with the
    library functions, to 1e-10 V.

    Error against the converged solve of the model's own (fast-math) current
    law: within 2e-4 V of plate voltage over the whole domain (1.1e-4 V
    against the double-precision solve), that is 3e-6 of the stage's output
    (the plate swing / 72 V); checked by the tests.

    One immutable table shared by every instance (70 KB): built on the first
    call to get (the circuit model's prepare makes that call on the message
    thread), read-only afterwards, so any thread may read it without a lock.
*/
class DistortionTriodePlateTable
{
public:
    static constexpr float lowestGridToCathode = -12.0f;
    static constexpr float highestCathode = 4.0f;
    static constexpr int gridIntervals = 256;
    static constexpr int cathodeIntervals = 16;

    /** The shared table, built on the first call (17 × 257 double-precision solves: 0.12 s on a loaded machine). */
    static const DistortionTriodePlateTable& get() noexcept;

    /** The plate voltage for a grid-to-cathode and a cathode voltage (each
        clamped to the table's range, NaN to its low end). */
    float plateVoltage (float gridToCathode, float cathode) const noexcept
    {
        cathode = cathode > 0.0f ? (cathode < highestCathode ? cathode : highestCathode) : 0.0f;
        const auto y = cathode * cathodeScale;
        auto k = (int)y;
        k = k < cathodeIntervals ? k : cathodeIntervals - 1;
        const auto w = y - (float)k;

        // The row's grid scale (intervals per volt) interpolated: a multiply on
        // the cathode's chain from one sample to the next instead of a division.
        const auto scale = gridScales[(std::size_t)k] + (gridScales[(std::size_t)k + 1] - gridScales[(std::size_t)k]) * w;
        auto x = (gridToCathode - lowestGridToCathode) * scale;
        x = x > 0.0f ? (x < (float)gridIntervals ? x : (float)gridIntervals) : 0.0f;
        auto i = (int)x;
        i = i < gridIntervals ? i : gridIntervals - 1;
        const auto t = x - (float)i;

        const auto* lower = &segments[(std::size_t)(k * gridIntervals + i) * 4];
        const auto* upper = lower + gridIntervals * 4;
        // c0 + c1 t + t² (c2 + c3 t): two short chains instead of one long one
        // (the read is on the cathode's chain from one sample to the next).
        const auto t2 = t * t;
        const auto a = (lower[0] + lower[1] * t) + t2 * (lower[2] + lower[3] * t);
        const auto b = (upper[0] + upper[1] * t) + t2 * (upper[2] + upper[3] * t);
        return a + (b - a) * w + cathode;
    }

    /** What plateVoltagePair reads from the table for two points (lanes 0
        and 1): per lane the cathode row and its grid scales, the grid cell
        and its two segments' coefficients (vector j holding coefficient j of
        the first point's lower and upper row, then the second point's). A
        row or cell of −1 matches no point. */
    struct Fetched
    {
        distortion::Int4 row{-1, -1, -1, -1}, cell{-1, -1, -1, -1};
        distortion::Float4 rowPosition{}, cellPosition{}, scaleLow{}, scaleStep{};
        distortion::Float4 c0{}, c1{}, c2{}, c3{};
    };

    /** The reads for two points (lanes 0 and 1; lanes 2 and 3 are not read). */
    __attribute__ ((always_inline)) Fetched fetch (distortion::Float4 gridToCathode, distortion::Float4 cathode) const noexcept
    {
        using namespace distortion;
        Fetched f;
        const auto y = cathodeRow (cathode, f.row);
        f.rowPosition = lanes::toFloat (f.row);
        const auto k0 = (std::size_t)f.row[0], k1 = (std::size_t)f.row[1];
        f.scaleLow = Float4{gridScales[k0], gridScales[k1], 0.0f, 0.0f};
        const Float4 scaleHigh{gridScales[k0 + 1], gridScales[k1 + 1], 0.0f, 0.0f};
        f.scaleStep = scaleHigh - f.scaleLow;
        const auto x = gridPosition (gridToCathode, f.scaleLow + f.scaleStep * (y - f.rowPosition), f.cell);
        (void)x;
        f.cellPosition = lanes::toFloat (f.cell);

        const auto* first = &segments[(std::size_t)(f.row[0] * gridIntervals + f.cell[0]) * 4];
        const auto* second = &segments[(std::size_t)(f.row[1] * gridIntervals + f.cell[1]) * 4];
        // Rows: first point's lower and upper segment, second point's; after
        // the transpose, vector j holds every row's coefficient j.
        __m128 c0 = _mm_load_ps (first), c1 = _mm_load_ps (first + gridIntervals * 4);
        __m128 c2 = _mm_load_ps (second), c3 = _mm_load_ps (second + gridIntervals * 4);
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
        f.c0 = (Float4)c0;
        f.c1 = (Float4)c1;
        f.c2 = (Float4)c2;
        f.c3 = (Float4)c3;
        return f;
    }

    /** plateVoltage for two points at once, in lanes 0 and 1 (lanes 2 and 3
        are not read): the same operations on each lane, so each is bit for
        bit the scalar call. Both segments of a point come in one load each
        and are turned into coefficient vectors, so both rows of both points
        are evaluated in one polynomial. */
    __attribute__ ((always_inline)) distortion::Float4 plateVoltagePair (distortion::Float4 gridToCathode, distortion::Float4 cathode) const noexcept
    {
        return evaluate (gridToCathode, cathode, fetch (gridToCathode, cathode));
    }

    /** A cathode row's segments (the next row's follow gridIntervals · 4 floats on), and its grid scale. */
    const float* rowSegments (int row) const noexcept { return &segments[(std::size_t)(row * gridIntervals) * 4]; }
    float gridScale (int row) const noexcept { return gridScales[(std::size_t)row]; }

    /** The exact plate-to-cathode voltage (double precision, library
        functions): what the table's knots hold. */
    static double solvePlateToCathode (double gridToCathode, double cathode) noexcept;

    /** The grid-to-cathode voltage beyond which the plate no longer moves, for a cathode voltage. */
    static double saturationGridToCathode (double cathode) noexcept;

private:
    DistortionTriodePlateTable() noexcept;

    /** The cathode's position along the rows (the cathode clamped to the
        table) and its row. */
    __attribute__ ((always_inline)) static distortion::Float4 cathodeRow (distortion::Float4& cathode, distortion::Int4& row) noexcept
    {
        using namespace distortion;
        const auto zero = lanes::splat<Float4> (0.0f);
        cathode = lanes::select (cathode > 0.0f, lanes::select (cathode < highestCathode, cathode, lanes::splat<Float4> (highestCathode)), zero);
        const auto y = cathode * cathodeScale;
        row = lanes::truncate (y);
        row = row < cathodeIntervals ? row : Int4{} + (cathodeIntervals - 1);
        return y;
    }

    /** The grid-to-cathode voltage's position along a row of that scale (clamped to it), and its cell. */
    __attribute__ ((always_inline)) static distortion::Float4 gridPosition (distortion::Float4 gridToCathode, distortion::Float4 scale, distortion::Int4& cell) noexcept
    {
        using namespace distortion;
        const auto zero = lanes::splat<Float4> (0.0f);
        auto x = (gridToCathode - lowestGridToCathode) * scale;
        x = lanes::select (x > 0.0f, lanes::select (x < (float)gridIntervals, x, lanes::splat<Float4> ((float)gridIntervals)), zero);
        cell = lanes::truncate (x);
        cell = cell < gridIntervals ? cell : Int4{} + (gridIntervals - 1);
        return x;
    }

    /** The plate voltage of two points from the reads for their row and cell. */
    __attribute__ ((always_inline)) static distortion::Float4 evaluate (distortion::Float4 gridToCathode, distortion::Float4 cathode, const Fetched& f) noexcept
    {
        using namespace distortion;
        Int4 row, cell;
        const auto w = cathodeRow (cathode, row) - f.rowPosition;
        const auto t = gridPosition (gridToCathode, f.scaleLow + f.scaleStep * w, cell) - f.cellPosition;
        const auto tt = __builtin_shuffle (t, Int4{0, 0, 1, 1});
        const auto t2 = tt * tt;
        const auto rows = (f.c0 + f.c1 * tt) + t2 * (f.c2 + f.c3 * tt);
        const auto a = __builtin_shuffle (rows, Int4{0, 2, 0, 2});
        const auto b = __builtin_shuffle (rows, Int4{1, 3, 1, 3});
        return a + (b - a) * w + cathode;
    }

    static constexpr float cathodeScale = (float)cathodeIntervals / highestCathode;

    /** Per cathode row, per grid interval: the cubic's four coefficients in t (0..1). */
    alignas (64) std::array<float, (std::size_t)(cathodeIntervals + 1) * gridIntervals * 4> segments{};
    /** Per cathode row: grid intervals per volt, up to the row's saturation point. */
    std::array<float, (std::size_t)cathodeIntervals + 1> gridScales{};
};
} // namespace marlume::fx
