#pragma once

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionTriodePlateTable.h"

#include <xmmintrin.h>

namespace marlume::fx
{
/**
    Both channels' triodes over a run of frames with the settled block's
    inputs, in the fewest operations from one frame's cathode to the next.

    The cathode is the triode's only state that feeds itself: each frame's
    plate read depends on it, and the next cathode on that plate. Here the
    two channels run in the lanes of one register, each doubled (left,
    left, right, right), so that the plate table's two rows of a point sit in
    neighbouring lanes and come out of one polynomial without a shuffle in
    front. Everything not on that chain is worked out before it (the grid
    voltages, by the caller, eight frames at a time) or beside it (the next
    frame's table reads, the coupling high-pass).

    The operations on each lane are those of DistortionCircuitModel's
    stepTriodeLanes, so the samples and the states are the same, less what
    cannot happen once both cathodes lie within 0..4 V (which accepts
    checks; a cathode then stays within 0..3.7 V, the plate within 5..250 V):
    the cathode's clamp to the table, the grid voltage's check for a
    non-finite value (grids are finite), the grid position's floor at 0,
    and the cathode target's clamp and its check that the plate is above
    the cathode. The row's grid scale takes the row's step times 4 with the
    cathode's offset from the row over 4, the same product as the step with
    the offset in rows (scaling by 4 is exact), one multiply less on the chain.

    Threads: the caller's; nothing here allocates or fails.
*/
struct DistortionTriodeChain
{
    using Float4 = distortion::Float4;
    using Int4 = distortion::Int4;

    /** A frame's state, each channel in two lanes (left, left, right, right). */
    struct State
    {
        Float4 cathode, plate, rest, couplingInput, couplingOutput;
    };

    /** What the table gives for the row and the cell of both points. A row
        or cell of −1 matches no point. */
    struct Reads
    {
        Int4 row{-1, -1, -1, -1}, cell{-1, -1, -1, -1};
        Float4 rowPosition{}, rowQuarter{}, scaleLow{}, scaleStep4{}, cellPosition{};
        Float4 c0{}, c1{}, c2{}, c3{};
        const float* leftRow = nullptr;
        const float* rightRow = nullptr;
    };

    /** The chain's constants. */
    struct Settings
    {
        const DistortionTriodePlateTable* table;
        float cathodeCoefficient;
        float couplingPole;
    };

    /** Whether both cathodes lie where the chain runs. */
    static bool accepts (float cathodeLeft, float cathodeRight) noexcept
    {
        return cathodeLeft >= 0.0f && cathodeLeft < 4.0f && cathodeRight >= 0.0f && cathodeRight < 4.0f;
    }

    /** One frame: the grid voltages (left, left, right, right) of this frame
        and the next (any finite values; the next frame's table reads are
        fetched with them); returns the coupled output, within ±4, in lanes
        0 (left) and 2 (right). */
    __attribute__ ((always_inline)) static Float4 step (const Settings& settings, State& s, Reads& r, Float4 grid, Float4 nextGrid) noexcept
    {
        using namespace distortion;
        const auto c = s.cathode;
        const auto y = c * 4.0f; // cathodes per row: exact
        const auto v12 = within (grid - c, -12.0f, 4.0f) + 12.0f;
        auto scale = r.scaleLow + r.scaleStep4 * (c - r.rowQuarter);
        auto x = below (v12 * scale, (float)DistortionTriodePlateTable::gridIntervals);
        const auto row = lanes::truncate (y);
        const auto cell = cellOf (x);
        if (__builtin_expect (!lanes::allSet ((row == r.row) & (cell == r.cell)), 0))
        {
            readRows (*settings.table, row, r);
            scale = r.scaleLow + r.scaleStep4 * (c - r.rowQuarter);
            x = below (v12 * scale, (float)DistortionTriodePlateTable::gridIntervals);
            readCells (cellOf (x), r);
        }
        const auto w = y - r.rowPosition;
        const auto t = x - r.cellPosition;
        const auto t2 = t * t;
        const auto rows = (r.c0 + r.c1 * t) + t2 * (r.c2 + r.c3 * t);
        const auto a = __builtin_shuffle (rows, Int4{0, 0, 2, 2});
        const auto b = __builtin_shuffle (rows, Int4{1, 1, 3, 3});
        const auto plate = within (a + (b - a) * w + c, 5.0f, 250.0f);

        // The next frame's reads, at this frame's cathode (and so on this row).
        const auto v12Next = within (nextGrid - c, -12.0f, 4.0f) + 12.0f;
        readCells (cellOf (below (v12Next * scale, (float)DistortionTriodePlateTable::gridIntervals)), r);

        constexpr auto cathodePerPlateVolt = 1500.0f / 100000.0f;
        s.cathode = c + ((250.0f - plate) * cathodePerPlateVolt - c) * settings.cathodeCoefficient;
        s.plate = plate;

        const auto coupled = (s.rest - plate) * (1.0f / 72.0f);
        const auto out = lanes::finiteOrZero (settings.couplingPole * (s.couplingOutput + coupled - s.couplingInput));
        s.couplingInput = coupled;
        s.couplingOutput = out;
        return within (out, -4.0f, 4.0f);
    }

private:
    /** lanes::minimum (x, high) and lanes::clamp, one instruction per
        bound: the minimum and maximum instructions pick the operand those
        pick in every case, a NaN and signed zeros included. */
    __attribute__ ((always_inline)) static Float4 below (Float4 x, float high) noexcept
    {
        return (Float4)_mm_min_ps (_mm_set1_ps (high), (__m128)x);
    }

    __attribute__ ((always_inline)) static Float4 within (Float4 x, float low, float high) noexcept
    {
        return below ((Float4)_mm_max_ps (_mm_set1_ps (low), (__m128)x), high);
    }

    __attribute__ ((always_inline)) static Int4 cellOf (Float4 x) noexcept
    {
        const auto cell = distortion::lanes::truncate (x);
        constexpr auto last = DistortionTriodePlateTable::gridIntervals - 1;
        return cell < last ? cell : Int4{} + last;
    }

    __attribute__ ((always_inline)) static void readRows (const DistortionTriodePlateTable& table, Int4 row, Reads& r) noexcept
    {
        r.row = row;
        r.rowPosition = distortion::lanes::toFloat (row);
        r.rowQuarter = r.rowPosition * 0.25f;
        const auto left = row[0], right = row[2];
        const auto lowLeft = table.gridScale (left), lowRight = table.gridScale (right);
        r.scaleLow = Float4{lowLeft, lowLeft, lowRight, lowRight};
        const auto stepLeft = table.gridScale (left + 1) - lowLeft, stepRight = table.gridScale (right + 1) - lowRight;
        r.scaleStep4 = Float4{stepLeft, stepLeft, stepRight, stepRight} * 4.0f;
        r.leftRow = table.rowSegments (left);
        r.rightRow = table.rowSegments (right);
    }

    /** The two segments (this row's, the next row's) of each point's cell:
        vector j holds coefficient j of the left point's two and the right
        point's two. */
    __attribute__ ((always_inline)) static void readCells (Int4 cell, Reads& r) noexcept
    {
        r.cell = cell;
        r.cellPosition = distortion::lanes::toFloat (cell);
        constexpr auto nextRow = DistortionTriodePlateTable::gridIntervals * 4;
        const auto* left = r.leftRow + cell[0] * 4;
        const auto* right = r.rightRow + cell[2] * 4;
        __m128 c0 = _mm_load_ps (left), c1 = _mm_load_ps (left + nextRow);
        __m128 c2 = _mm_load_ps (right), c3 = _mm_load_ps (right + nextRow);
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
        r.c0 = (Float4)c0;
        r.c1 = (Float4)c1;
        r.c2 = (Float4)c2;
        r.c3 = (Float4)c3;
    }
};
} // namespace marlume::fx
