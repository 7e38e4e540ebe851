#pragma once

#include "modulation/CustomLfoTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

namespace marlume::modulation
{

/** One breakpoint of a custom LFO shape. curve shapes the segment that
    starts at this point: positive bends towards the start level (slow start,
    fast end), negative towards the end level; +-1 gives the exponent 16.
*/
struct CustomLfoPoint
{
    float x = 0.0f;     // phase 0..1
    float y = 0.0f;     // level -1..1
    float curve = 0.0f; // -1..1

    bool operator== (const CustomLfoPoint&) const noexcept = default;
};

/** A user-drawn LFO cycle: 2 to 32 breakpoints stored in the state tree
    under "custom_lfos", rendered into a 1,025-point CustomLfoTable for the
    audio thread (which never reads the shape itself).

    A valid shape starts at x = 0 exactly, ends at x = 1 exactly, has every
    x finite and at least 0.0001 above the previous one, and every y and
    curve finite (they are clamped to -1..1). The reader turns anything else
    into the default shape, so rendering never sees a malformed shape.

    Threads: message thread (the editor and the processor).
*/
struct CustomLfoShape
{
    static constexpr int minPoints = 2;
    static constexpr int maxPoints = 32;
    static constexpr float minPointSpacing = 0.0001f;

    CustomLfoShape() noexcept;

    bool enabled = false; // the LFO plays this shape instead of its waveform
    bool linked = true;   // the last point's level and curve follow the first
    int pointCount = 5;
    std::array<CustomLfoPoint, maxPoints> points {};

    /** True when the shape meets the rules above (y and curve may lie
        outside -1..1; the reader clamps them).
    */
    bool isValid() const noexcept;

    /** Same flags, count and first pointCount points (ordered comparison:
        a NaN is never the same).
    */
    bool hasSameShapeAs (const CustomLfoShape& other) const noexcept;

    /** The segment that holds phase t: the first i (0..pointCount - 2) whose
        end point has x >= t, else the last one. Expects a valid shape.
    */
    int segmentContaining (double t) const noexcept;

    /** The level of segment i at phase t, the one rule every reader uses (the
        table renderer, the editor's graph and plots, the composer): the
        fraction (t - x[i]) / max (x[i+1] - x[i], 0.0001) clamped to 0..1, bent
        by the segment's curve, between the two levels. Expects a valid shape.
    */
    double valueInSegment (int segment, double t) const noexcept;

    /** valueInSegment (segmentContaining (t), t); the default shape's value
        when this shape is invalid.
    */
    double valueAt (double t) const noexcept;

    /** When linked, the last point takes the first point's level and curve,
        as the reader makes it: only a shape so matched reads back equal (the
        last point's curve starts no segment, so it is never heard).
    */
    void matchLinkedEnds() noexcept;

    /** Samples the shape at phases j / 1024, j = 0..1024. An invalid shape
        renders as the default shape, so the table is always finite.
    */
    void render (std::array<float, CustomLfoTable::numSamples>& samples) const noexcept;

    /** The shape of LFO index stored in state; the default shape when it is
        missing, malformed or under a "custom_lfos" of another version.
    */
    static CustomLfoShape read (const juce::ValueTree& state, int index);

    /** A "shape" tree holding this shape as it is, for LFO index (no undo). */
    juce::ValueTree toState (int index) const;
};

} // namespace marlume::modulation
