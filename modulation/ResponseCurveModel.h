#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::modulation
{
/**
    An editable description of a 128-value response map (the Key Map and
    Velocity Map performance sources): points joined by power-curve segments,
    each shaped by the bend of its first point.

    Between points A (index a, value va, bend b) and B (index c, value vc) the
    map holds va + t · (vc − va) with t = ((k − a) / (c − a))^p and
    p = 2^(4 · bend): bend 0 is a straight line, a positive bend starts flat
    and rises late, a negative one rises early. `load` fits points to any map
    (templates, stored maps and outside edits all arrive as maps); point edits
    re-render only the segments they touch.

    After `load` there are at least two points, the first at index 0 and the
    last at 127, indices strictly increasing; every edit keeps that. Plain
    value type; message thread.
*/
class ResponseCurveModel
{
public:
    static constexpr int mapSize = 128;
    static constexpr int lastIndex = mapSize - 1;
    /** Largest distance between a sample and the fitted curve. */
    static constexpr float fitTolerance = 2.0e-6f;

    using Map = std::array<float, mapSize>;

    struct Point
    {
        int index = 0;
        float value = 0.0f;
        float bend = 0.0f;

        bool operator== (const Point&) const noexcept = default;
    };

    Map map {};
    std::vector<Point> points;

    /** Same map values and same points (floats compared with ==). */
    bool operator== (const ResponseCurveModel&) const noexcept = default;

    /** Takes the map and fits points to it. */
    void load (const Map& newMap);

    /** Fits points for the span a..b of the map and appends them; the point
        at a must be the last one already. Used by `load`. */
    void appendSpan (int a, int b);

    /** Moves one point (the first stays at 0, the last at 127, an inner
        point stops one index short of its neighbours; the value is clamped
        to 0..1) and re-renders its two segments. Nothing happens for an
        invalid position or when nothing moves. */
    void move (int point, int index, float value);

    /** Adds a point at index with the given value; answers its position,
        the position of a point already at that index (nothing changes), or
        −1 when no segment spans the index. */
    int insert (int index, float value);

    /** Removes an inner point and re-renders the segment that now joins its
        neighbours; false for the first, the last or an invalid position. */
    bool remove (int point);

    /** Sets the bend of the segment starting at `point` and re-renders it. */
    void setBend (int point, float bend);

    /** Re-renders the segment starting at `point` from its two points. */
    void renderSegment (int point);

    /** Position of the point at index, or −1. */
    int findPoint (int index) const noexcept;

    /** The bend whose curve passes through the span's midpoint sample. */
    float fitBend (int a, int b) const noexcept;

    /** The new bend of segment A after its handle was dragged dy pixels
        down on a plot h pixels high: the handle follows the pointer. The
        caller skips flat segments (|vb − va| < 1e-6). */
    static float bendAfterHandleDrag (float bend, float va, float vb, float dy, float plotHeight) noexcept;

    //==============================================================================
    // Stored form: a "key_curve" or "velocity_curve" child of
    // "performance_curve_ui", valid only for the map it was made for.

    /** The curve child of the given type: "version" 1, "mapHash", then one
        "point" (index, value, bend) per point. No undo manager. */
    juce::ValueTree toState (const char* childType) const;

    /** Replaces the points from a stored curve child when every check
        passes (version, map hash, 2..128 ordered points from 0 to 127 whose
        values equal the map exactly); otherwise changes nothing. */
    bool restoreHandles (const juce::ValueTree& curve);

    /** Reads an int, 64-bit int, double or numeric text property: trimmed,
        at least one digit, wholly consumed, finite. */
    static bool readNumber (const juce::ValueTree& tree, const juce::Identifier& key, double& out);

    /** 64-bit FNV-1a over the map's 512 bytes (singles, little-endian). */
    static std::uint64_t hashMap (const Map& map) noexcept;
    /** The hash as stored: lowercase hexadecimal, no leading zeros. */
    static juce::String hashText (const Map& map);

    /** The power-curve fraction of segment position x (0..1) for a bend. */
    static float shape (float x, float bend) noexcept;
};
} // namespace marlume::modulation
