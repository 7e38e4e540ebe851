/*
 * Keeps a 128-value map and a list of editable points in step. load derives points from a map by
 * fitting a bend to a span and splitting it where the fit is too poor; the edits go the other way,
 * changing points and rendering the touched segments back into the map through renderSegment. Both
 * directions share shape, so a fitted bend and a rendered one mean the same curve. The stored form
 * carries a hash of the map, and restoreHandles takes the points back only while the map still
 * matches.
 */
#include "modulation/ResponseCurveModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::modulation
{
namespace
{
const juce::Identifier versionKey ("version");
const juce::Identifier mapHashKey ("mapHash");
const juce::Identifier pointType ("point");
const juce::Identifier indexKey ("index");
const juce::Identifier valueKey ("value");
const juce::Identifier bendKey ("bend");

// Bend 0 gives exponent 1, bend 1 gives 16 and bend -1 gives 1/16. A non-finite bend counts as a
// straight line.
float exponentFor (float bend) noexcept
{
    if (! std::isfinite (bend))
        return 1.0f;
    if (bend < -1.0f)
        return 1.0f / 16.0f;
    return std::exp2 (4.0f * std::min (bend, 1.0f));
}
} // namespace

float ResponseCurveModel::shape (float x, float bend) noexcept
{
    // Written as a negation so that a NaN position gives 0 as well.
    if (! (x > 0.0f))
        return 0.0f;
    if (x >= 1.0f)
        return 1.0f;
    return std::pow (x, exponentFor (bend));
}

void ResponseCurveModel::load (const Map& newMap)
{
    map = newMap;
    points.clear();
    // appendSpan writes the bend into points.back(), so the point at index 0 has to exist first.
    points.push_back ({ 0, map[0], 0.0f });
    appendSpan (0, lastIndex);
}

// Solves tx^p = tv at the middle sample, so p = log(tv) / log(tx) and bend = log2(p) / 4. For span
// 0..2 with values 0, 0.0625, 1: tx is 0.5, p is 4 and the bend is 0.5. Spans without an inner
// sample give 0.
float ResponseCurveModel::fitBend (int a, int b) const noexcept
{
    if (a < 0 || b > lastIndex || b - a < 2)
        return 0.0f;

    const auto range = map[(size_t) b] - map[(size_t) a];
    // A flat span has no rise to divide by; the negated form also catches a NaN range.
    if (! (std::abs (range) >= 1.0e-7f))
        return 0.0f;

    const auto m = (a + b) / 2;
    const auto tv = (map[(size_t) m] - map[(size_t) a]) / range;
    const auto tx = (float) (m - a) / (float) (b - a);
    // The limits keep both logarithms finite and below 0, so their ratio is positive and log2 is
    // defined. The literals are log(1e-6) and log(0.001).
    const auto lv = tv < 1.0e-6f ? -13.815511f : std::log (std::min (tv, 0.999999f));
    const auto lx = tx < 0.001f ? -6.9077554f : std::log (std::min (tx, 0.999f));
    const auto bend = 0.25f * std::log2 (lv / lx);
    return std::isfinite (bend) ? std::clamp (bend, -1.0f, 1.0f) : 0.0f;
}

// Fits one curve to a..b and, when a sample lies too far off, splits at the worst one: the left
// part recurses, the right part continues in the loop. The split is strictly inside the span, so
// the parts shrink and neighbouring indices end it at the latest.
void ResponseCurveModel::appendSpan (int a, int b)
{
    for (;;)
    {
        const auto bend = fitBend (a, b);

        if (b - a > 1)
        {
            const auto va = map[(size_t) a];
            const auto range = map[(size_t) b] - va;
            auto largest = -1.0f;
            auto worst = -1;

            for (int k = a + 1; k < b; ++k)
            {
                const auto t = shape ((float) (k - a) / (float) (b - a), bend);
                const auto error = std::abs (map[(size_t) k] - (va + t * range));
                if (error > largest)
                {
                    largest = error;
                    worst = k;
                }
            }

            if (largest > fitTolerance && worst > a && worst < b)
            {
                // The recursion ends by appending the point at worst, so points.back() is again
                // the point at the new a.
                appendSpan (a, worst);
                a = worst;
                continue;
            }
        }

        // The bend belongs to the segment's first point, which is still the last in the list.
        points.back().bend = bend;
        points.push_back ({ b, map[(size_t) b], 0.0f });
        return;
    }
}

void ResponseCurveModel::renderSegment (int point)
{
    if (point < 0 || point + 1 >= (int) points.size())
        return;

    const auto& from = points[(size_t) point];
    const auto& to = points[(size_t) point + 1];
    const auto span = to.index - from.index;

    // The end samples are copied without going through the curve, so map and points agree exactly,
    // as restoreHandles demands.
    map[(size_t) from.index] = from.value;
    for (int k = 1; k < span; ++k)
    {
        const auto t = shape ((float) k / (float) span, from.bend);
        map[(size_t) (from.index + k)] = std::clamp (from.value + t * (to.value - from.value), 0.0f, 1.0f);
    }
    map[(size_t) to.index] = to.value;
}

void ResponseCurveModel::move (int point, int index, float value)
{
    if (point < 0 || point >= (int) points.size())
        return;

    const auto last = (int) points.size() - 1;
    if (point == 0)
        index = 0;
    else if (point == last)
        index = lastIndex;
    else
    {
        const auto previous = points[(size_t) point - 1].index;
        const auto next = points[(size_t) point + 1].index;
        // With neighbours at 10 and 20 the index ends up in 11..19, which keeps the indices
        // strictly increasing.
        index = index <= previous ? previous + 1 : std::min (index, next - 1);
    }

    auto& moved = points[(size_t) point];
    // A non-finite value leaves the height as it was, while the index may still change.
    value = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : moved.value;

    if (index == moved.index && value == moved.value)
        return;

    moved.index = index;
    moved.value = value;

    // Together the two segments cover everything between the neighbours, so the sample at the
    // point's old index is overwritten too.
    if (point > 0)
        renderSegment (point - 1);
    if (point < last)
        renderSegment (point);
}

int ResponseCurveModel::insert (int index, float value)
{
    index = std::clamp (index, 0, lastIndex);
    if (const auto existing = findPoint (index); existing >= 0)
        return existing;

    for (size_t i = 0; i + 1 < points.size(); ++i)
    {
        auto& from = points[i];
        const auto& to = points[i + 1];
        if (from.index <= index && index <= to.index)
        {
            // Both bends are fitted while the map still holds the old curve, and before
            // points.insert, which may reallocate and leave from and to dangling.
            const auto bendAfter = fitBend (index, to.index);
            from.bend = fitBend (from.index, index);
            const auto position = (int) i + 1;
            points.insert (points.begin() + position, { index, map[(size_t) index], bendAfter });
            // Renders both halves with the new bends; if the value equals the existing sample,
            // move returns early and the map stays as it is.
            move (position, index, value);
            return position;
        }
    }

    return -1;
}

bool ResponseCurveModel::remove (int point)
{
    if (point <= 0 || point >= (int) points.size() - 1)
        return false;

    points.erase (points.begin() + point);
    // The joined segment takes the bend that point - 1 already has; nothing is fitted again.
    renderSegment (point - 1);
    return true;
}

void ResponseCurveModel::setBend (int point, float bend)
{
    if (point < 0 || point + 1 >= (int) points.size())
        return;

    points[(size_t) point].bend = std::isfinite (bend) ? std::clamp (bend, -1.0f, 1.0f) : 0.0f;
    renderSegment (point);
}

int ResponseCurveModel::findPoint (int index) const noexcept
{
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].index == index)
            return (int) i;
    return -1;
}

// Converts the bend to the curve's height at mid-segment as a fraction of the rise, 0.5^p, shifts
// it by the drag and solves back for the bend. With bend 0, va 0, vb 1 and a drag of 50 on a
// height of 200, the middle goes from 0.5 to 0.25, p becomes 2 and the bend 0.25. On a falling
// segment vb - va is negative, which flips the shift.
float ResponseCurveModel::bendAfterHandleDrag (float bend, float va, float vb, float dy, float plotHeight) noexcept
{
    const auto middle = bend < -1.0f ? 0.957603276f : std::exp2 (-exponentFor (bend));
    const auto m = middle - dy / ((vb - va) * plotHeight);
    // A zero rise or plot height ends here and keeps the old bend.
    if (! std::isfinite (m))
        return bend;

    const auto moved = m < 1.0e-6f ? 1.0792458f : 0.25f * std::log2 (std::log (std::min (m, 0.999999f)) / -0.6931472f);
    return std::isfinite (moved) ? std::clamp (moved, -1.0f, 1.0f) : bend;
}

//==============================================================================
std::uint64_t ResponseCurveModel::hashMap (const Map& values) noexcept
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto value : values)
    {
        // Hashing bits rather than values means 0.0 and -0.0 give different hashes although they
        // compare equal.
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        for (int byte = 0; byte < 4; ++byte)
        {
            // Shifting takes the lowest byte first whatever the machine's byte order.
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

juce::String ResponseCurveModel::hashText (const Map& values)
{
    return juce::String::toHexString ((juce::int64) hashMap (values));
}

juce::ValueTree ResponseCurveModel::toState (const char* childType) const
{
    juce::ValueTree curve (childType);
    curve.setProperty (versionKey, 1, nullptr);
    curve.setProperty (mapHashKey, hashText (map), nullptr);

    for (const auto& point : points)
    {
        juce::ValueTree child (pointType);
        child.setProperty (indexKey, point.index, nullptr);
        child.setProperty (valueKey, (double) point.value, nullptr);
        child.setProperty (bendKey, (double) point.bend, nullptr);
        curve.appendChild (child, nullptr);
    }

    return curve;
}

// Writes out only on success. Numeric properties take the same route through text as strings do.
bool ResponseCurveModel::readNumber (const juce::ValueTree& tree, const juce::Identifier& key, double& out)
{
    const auto* property = tree.getPropertyPointer (key);
    if (property == nullptr || property->isBool()
        || ! (property->isInt() || property->isInt64() || property->isDouble() || property->isString()))
        return false;

    const auto text = property->toString().trim();
    // Requiring a digit turns away words such as "nan" or "inf".
    if (text.isEmpty() || ! text.containsAnyOf ("0123456789"))
        return false;

    auto cursor = text.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (cursor);
    // The cursor must have reached the end, so "12x" is refused.
    if (! cursor.isEmpty() || ! std::isfinite (value))
        return false;

    out = value;
    return true;
}

bool ResponseCurveModel::restoreHandles (const juce::ValueTree& curve)
{
    double version = 0.0;
    if (! curve.isValid() || ! readNumber (curve, versionKey, version) || version != 1.0)
        return false;

    const auto* storedHash = curve.getPropertyPointer (mapHashKey);
    // A map changed since saving has another hash, and its old points would no longer describe it.
    if (storedHash == nullptr || storedHash->toString() != hashText (map))
        return false;

    const auto count = curve.getNumChildren();
    if (count < 2 || count > mapSize)
        return false;

    // Collected aside so that a failed check leaves points as they were.
    std::vector<Point> read;
    read.reserve ((size_t) count);

    for (const auto& child : curve)
    {
        double index = 0.0, value = 0.0, bend = 0.0;
        if (! child.hasType (pointType) || ! readNumber (child, indexKey, index) || ! readNumber (child, valueKey, value)
            || ! readNumber (child, bendKey, bend))
            return false;

        // Range and wholeness are checked before the cast to int, so at is a valid map position.
        if (index < 0.0 || index > (double) lastIndex || index != std::floor (index) || value < 0.0 || value > 1.0
            || std::abs (bend) > 1.0)
            return false;

        const auto at = (int) index;
        const auto single = (float) value;
        const auto singleBend = (float) bend;
        // Strictly rising indices rule out duplicates. The exact comparison works because toState
        // stores the float widened to double.
        if ((! read.empty() && at <= read.back().index) || ! std::isfinite (single) || single != map[(size_t) at]
            || ! std::isfinite (singleBend))
            return false;

        read.push_back ({ at, single, singleBend });
    }

    if (read.front().index != 0 || read.back().index != lastIndex)
        return false;

    points = std::move (read);
    return true;
}
} // namespace marlume::modulation
