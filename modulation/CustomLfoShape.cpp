/*
 * Turns a stored or edited LFO drawing into levels, either for a single phase or as a full table.
 * A tree passes through read, which checks the points before clamping them and gives back either a
 * usable shape or the default one. valueInSegment holds the curve arithmetic; valueAt and render
 * differ only in how they find the segment, and both switch to a default-constructed shape when
 * the check fails. toState writes the fields that read looks for, without checking them.
 */
#include "modulation/CustomLfoShape.h"

#include "modulation/StoredModulationIds.h"
#include "modulation/StoredValueReader.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation
{

namespace
{
    const StoredModulationIds& ids() { return StoredModulationIds::get(); }

    constexpr int storedVersion = 1;
    // Curves smaller than this count as straight and skip the power function.
    constexpr float linearCurveLimit = 0.0001f;

    // A missing or malformed coordinate takes fallback; a stored non-finite
    // value stays non-finite so that the point is refused.
    float readCoordinate (const juce::ValueTree& point, const juce::Identifier& key, float fallback)
    {
        const auto value = StoredValueReader::rawNumber (point, key);
        return value.has_value() ? (float) *value : fallback;
    }

    bool pointsAreValid (const CustomLfoShape& shape) noexcept
    {
        if (shape.pointCount < CustomLfoShape::minPoints || shape.pointCount > CustomLfoShape::maxPoints)
            return false;

        for (int k = 0; k < shape.pointCount; ++k)
        {
            const auto& p = shape.points[(size_t) k];

            if (! std::isfinite (p.x) || p.x < 0.0f || p.x > 1.0f || ! std::isfinite (p.y) || ! std::isfinite (p.curve))
                return false;

            // Demanding a positive gap also refuses duplicate and descending positions.
            if (k > 0 && p.x - shape.points[(size_t) k - 1].x < CustomLfoShape::minPointSpacing)
                return false;
        }

        // The ends are compared exactly, so a last x of 0.9999 is refused.
        return shape.points[0].x == 0.0f && shape.points[(size_t) shape.pointCount - 1].x == 1.0f;
    }
} // namespace

CustomLfoShape::CustomLfoShape() noexcept
{
    // One triangle cycle. It has to pass isValid, because valueAt and render fall back to a
    // default shape and would otherwise call themselves without end.
    points[0] = { 0.0f, 0.0f, 0.0f };
    points[1] = { 0.25f, 1.0f, 0.0f };
    points[2] = { 0.5f, 0.0f, 0.0f };
    points[3] = { 0.75f, -1.0f, 0.0f };
    points[4] = { 1.0f, 0.0f, 0.0f };
}

bool CustomLfoShape::isValid() const noexcept
{
    return pointsAreValid (*this);
}

bool CustomLfoShape::hasSameShapeAs (const CustomLfoShape& other) const noexcept
{
    if (enabled != other.enabled || linked != other.linked || pointCount != other.pointCount)
        return false;

    // pointCount is a public field that may hold anything, so the loop bound is kept inside the
    // array.
    const auto count = std::clamp (pointCount, 0, maxPoints);

    for (int k = 0; k < count; ++k)
        if (! (points[(size_t) k] == other.points[(size_t) k]))
            return false;

    return true;
}

int CustomLfoShape::segmentContaining (double t) const noexcept
{
    const auto lastSegment = std::clamp (pointCount, minPoints, maxPoints) - 2;

    // A phase on a breakpoint belongs to the segment that ends there: with the default points 0.25
    // gives segment 0 and 0.3 gives segment 1.
    for (int i = 0; i < lastSegment; ++i)
        if ((double) points[(size_t) i + 1].x >= t)
            return i;

    return lastSegment;
}

double CustomLfoShape::valueInSegment (int segment, double t) const noexcept
{
    const auto i = (size_t) std::clamp (segment, 0, maxPoints - 2);
    const auto& a = points[i];
    const auto& b = points[i + 1];
    // The floor prevents a division by zero or by a negative width when the points were not
    // checked.
    const auto width = std::max ((double) b.x - (double) a.x, 0.0001);
    auto u = std::clamp ((t - (double) a.x) / width, 0.0, 1.0);

    // std::clamp lets a NaN phase through, so it is turned into the segment start here.
    if (! std::isfinite (u))
        u = 0.0;

    const auto c = (double) std::clamp (a.curve, -1.0f, 1.0f);

    // Curve 0.5 gives exponent 4, so u = 0.5 becomes 0.0625 and stays near the start level; curve
    // -0.5 gives 0.9375.
    if (c >= linearCurveLimit)
        u = std::pow (u, std::exp2 (4.0 * c));
    else if (c <= -linearCurveLimit)
        u = 1.0 - std::pow (1.0 - u, std::exp2 (-4.0 * c));

    const auto ya = (double) std::clamp (a.y, -1.0f, 1.0f);
    const auto yb = (double) std::clamp (b.y, -1.0f, 1.0f);
    return ya + (yb - ya) * u;
}

double CustomLfoShape::valueAt (double t) const noexcept
{
    if (! isValid())
        return CustomLfoShape().valueAt (t);

    return valueInSegment (segmentContaining (t), t);
}

void CustomLfoShape::matchLinkedEnds() noexcept
{
    if (! linked || pointCount < minPoints || pointCount > maxPoints)
        return;

    auto& last = points[(size_t) pointCount - 1];
    last.y = points[0].y;
    last.curve = points[0].curve;
}

void CustomLfoShape::render (std::array<float, CustomLfoTable::numSamples>& samples) const noexcept
{
    if (! isValid())
    {
        CustomLfoShape().render (samples);
        return;
    }

    // The phases rise, so the segment only moves forward: the same segment
    // segmentContaining finds, without searching from 0 for every sample.
    const auto lastSegment = pointCount - 2;
    int segment = 0;

    for (int j = 0; j < CustomLfoTable::numSamples; ++j)
    {
        // Dividing by 1024, not 1025, puts the last sample exactly on phase 1.
        const auto t = (double) j / (double) (CustomLfoTable::numSamples - 1);

        // This has to be a loop, because points may lie 0.0001 apart while samples are about 0.001
        // apart, so one step can pass several points.
        while (segment < lastSegment && t > (double) points[(size_t) segment + 1].x)
            ++segment;

        samples[(size_t) j] = (float) valueInSegment (segment, t);
    }
}

CustomLfoShape CustomLfoShape::read (const juce::ValueTree& state, int index)
{
    const CustomLfoShape defaults;
    const auto lfos = state.getChildWithName (ids().customLfos);

    if (! lfos.isValid() || StoredValueReader::number (lfos, ids().version, 0.0) != (double) storedVersion)
        return defaults;

    juce::ValueTree node;

    for (const auto& child : lfos)
    {
        if (child.hasType (ids().shape) && StoredValueReader::number (child, ids().index, -1.0) == (double) index)
        {
            // The first match wins; if it turns out malformed, later records with the same index
            // are not tried.
            node = child;
            break;
        }
    }

    const auto count = node.getNumChildren();

    if (! node.isValid() || count < minPoints || count > maxPoints)
        return defaults;

    CustomLfoShape shape;
    shape.linked = StoredValueReader::boolean (node, ids().linked, true);
    shape.pointCount = count;
    // Clears the triangle set by the constructor, so slots past count hold zeros.
    shape.points = {};

    for (int k = 0; k < count; ++k)
    {
        const auto child = node.getChild (k);
        auto& p = shape.points[(size_t) k];
        // The fallback -1 lies outside 0..1, so a point without a usable x invalidates the whole
        // shape, while a missing level or curve just becomes 0.
        p.x = readCoordinate (child, ids().x, -1.0f);
        p.y = readCoordinate (child, ids().y, 0.0f);
        p.curve = readCoordinate (child, ids().curve, 0.0f);
    }

    // This check must precede the clamping, which would turn a stored infinity into 1 and hide it.
    // A refused shape comes back disabled, whatever the tree says.
    if (! shape.isValid())
        return defaults;

    for (int k = 0; k < count; ++k)
    {
        auto& p = shape.points[(size_t) k];
        p.y = std::clamp (p.y, -1.0f, 1.0f);
        p.curve = std::clamp (p.curve, -1.0f, 1.0f);
    }

    if (shape.linked)
    {
        auto& last = shape.points[(size_t) count - 1];
        last.y = shape.points[0].y;
        last.curve = shape.points[0].curve;
    }

    shape.enabled = StoredValueReader::boolean (node, ids().enabled, false);
    return shape;
}

juce::ValueTree CustomLfoShape::toState (int index) const
{
    // The record carries no version; read expects that on the parent node.
    juce::ValueTree tree (ids().shape);
    tree.setProperty (ids().index, index, nullptr);
    tree.setProperty (ids().enabled, enabled, nullptr);
    tree.setProperty (ids().linked, linked, nullptr);

    // Only points in use are written, because read takes the number of children as the point
    // count.
    const auto count = std::clamp (pointCount, 0, maxPoints);

    for (int k = 0; k < count; ++k)
    {
        const auto& p = points[(size_t) k];
        juce::ValueTree point (ids().point);
        point.setProperty (ids().x, (double) p.x, nullptr);
        point.setProperty (ids().y, (double) p.y, nullptr);
        point.setProperty (ids().curve, (double) p.curve, nullptr);
        tree.appendChild (point, nullptr);
    }

    return tree;
}

} // namespace marlume::modulation
