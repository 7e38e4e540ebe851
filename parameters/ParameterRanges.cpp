/*
 * Supplies the curves, snapping and text conversions that parameters use to move between a 0 to 1
 * knob position, a real value and a string. Each custom range bundles three functions: position to
 * value, value to position, and snapping. The first two must remain exact inverses, or a control
 * would jump when its value is read back. Logarithms are taken once, when a range is built, and
 * captured by the lambdas. NaN is caught before any clamping, because std::clamp would pass it
 * through.
 */
#include "parameters/ParameterRanges.h"

#include "parameters/FilterCutoffMapping.h"

#include <algorithm>
#include <cmath>

namespace marlume::parameters
{
namespace
{
    // Knob positions of the envelope-time knots: the same first-knot share as the cutoff curve.
    constexpr double firstKnotPosition = 11.0 / 58.0;
    // The factors 2.0 and 0.5 in the upper segment of the envelope curve are derived from this
    // midpoint, so they have to change along with it.
    constexpr double middleKnotPosition = 0.5;

    double clampUnit (double x) noexcept
    {
        return std::isnan (x) ? 0.0 : std::clamp (x, 0.0, 1.0);
    }

    // Clamps in double and narrows afterwards. Both ends are exact floats, so the narrowing cannot
    // round the result past them.
    float clampToRange (float start, float end, double value) noexcept
    {
        return (float) std::clamp (value, (double) start, (double) end);
    }

    /** Rounds to a multiple of step (halves away from zero), then clamps; NaN reads as start. */
    float snapToStep (float start, float end, float value, double step) noexcept
    {
        if (std::isnan (value))
            return start;

        auto v = (double) value;

        // Multiples are counted from zero, not from the start of the range. With start 12 and step
        // 10, 13 rounds to 10 and is then clamped to 12, while 16 becomes 20. A step of zero or
        // less leaves the value unrounded.
        if (step > 0.0 && std::isfinite (v))
            v = std::round (v / step) * step;

        return clampToRange (start, end, v);
    }

    /** Rounds to 1 / stepsPerUnit as round (v * stepsPerUnit) / stepsPerUnit, then clamps; NaN reads as start. */
    float snapToResolution (float start, float end, float value, double stepsPerUnit) noexcept
    {
        if (std::isnan (value))
            return start;

        auto v = (double) value;

        // Dividing by a whole number of steps lands on the double nearest the decimal, which
        // multiplying by an inexact 0.01 might miss. At 100 steps per unit, 440.126 becomes 44013
        // / 100 = 440.13.
        if (std::isfinite (v))
            v = std::round (v * stepsPerUnit) / stepsPerUnit;

        return clampToRange (start, end, v);
    }
} // namespace

juce::NormalisableRange<float> makeEnvelopeTimeRange (float firstKnot, float middleKnot, float maximum)
{
    // Checked in debug builds only, so callers must keep this order themselves: equal knots would
    // make the inverse divide by zero.
    jassert (0.0f < firstKnot && firstKnot < middleKnot && middleKnot < maximum);

    const auto a = (double) firstKnot;
    const auto lnA = std::log (a);
    const auto lnB = std::log ((double) middleKnot);
    const auto lnM = std::log ((double) maximum);

    auto fromNormalised = [a, lnA, lnB, lnM] (float, float, float normalised)
    {
        const auto x = clampUnit (normalised);

        // The first segment is linear because a logarithmic one could never reach 0 s. At its end
        // it yields exactly the first knot, where the next segment begins, so the curve has no
        // jump.
        if (x <= firstKnotPosition)
            return (float) ((x / firstKnotPosition) * a);

        if (x <= middleKnotPosition)
        {
            const auto t = clampUnit ((x - firstKnotPosition) / (middleKnotPosition - firstKnotPosition));
            return (float) std::exp (lnA + (lnB - lnA) * t);
        }

        // With a middle knot of 1 s and a maximum of 10 s, position 0.75 gives t = 0.5 and about
        // 3.16 s; the inverse takes 3.16 s back to 0.75.
        const auto t = clampUnit ((x - middleKnotPosition) * 2.0);
        return (float) std::exp (lnB + (lnM - lnB) * t);
    };

    auto toNormalised = [a, lnA, lnB, lnM, middle = (double) middleKnot, m = (double) maximum] (float, float, float value)
    {
        const auto v = std::isnan (value) ? 0.0 : std::clamp ((double) value, 0.0, m);

        // Zero and other small values leave here, so the logarithms below see only values above
        // the first knot.
        if (v <= a)
            return (float) (a > 0.0 ? (v / a) * firstKnotPosition : 0.0);

        if (v <= middle)
        {
            const auto t = clampUnit ((std::log (v) - lnA) / (lnB - lnA));
            return (float) (firstKnotPosition + t * (middleKnotPosition - firstKnotPosition));
        }

        const auto t = clampUnit ((std::log (v) - lnB) / (lnM - lnB));
        return (float) (middleKnotPosition + t * 0.5);
    };

    auto snap = [] (float start, float end, float value) { return snapToResolution (start, end, value, 100000.0); }; // 10 us

    return { 0.0f, maximum, std::move (fromNormalised), std::move (toNormalised), std::move (snap) };
}

juce::NormalisableRange<float> makeFilterCutoffRange()
{
    // The ends are read from the curve's own table, so range and mapping cannot drift apart.
    return { filterCutoffMapping::frequenciesHz.front(),
             filterCutoffMapping::frequenciesHz.back(),
             [] (float, float, float normalised) { return filterCutoffMapping::valueFromPosition (normalised); },
             [] (float, float, float hz) { return filterCutoffMapping::positionFromValue (hz); },
             [] (float start, float end, float hz) { return snapToResolution (start, end, hz, 100.0); } }; // 0.01 Hz
}

juce::NormalisableRange<float> makeLogRange (float minimum, float maximum, float step)
{
    jassert (0.0f < minimum && minimum < maximum);

    const auto lnLo = std::log ((double) minimum);
    const auto lnHi = std::log ((double) maximum);

    return { minimum,
             maximum,
             [lnLo, lnHi] (float, float, float normalised) { return (float) std::exp (lnLo + (lnHi - lnLo) * clampUnit (normalised)); },
             [lnLo, lnHi] (float start, float end, float value)
             {
                 // Clamping to the positive start keeps zero and negative input away from the
                 // logarithm. For 20 to 20000, the value 632.46 maps to about 0.5.
                 const auto v = std::isnan (value) ? (double) start : std::clamp ((double) value, (double) start, (double) end);
                 return (float) clampUnit ((std::log (v) - lnLo) / (lnHi - lnLo));
             },
             [step] (float start, float end, float value) { return snapToStep (start, end, value, (double) step); } };
}

juce::NormalisableRange<float> makeSkewedRange (float minimum, float maximum, float interval, float centre)
{
    juce::NormalisableRange<float> range (minimum, maximum, interval);

    // The centre must lie strictly inside, since the skew is computed from the logarithm of its
    // relative position, which is 0 at the minimum. Callers pass such a centre to get a linear
    // range.
    if (minimum < centre && centre < maximum)
        range.setSkewForCentre (centre);

    return range;
}

juce::String semitoneText (float value)
{
    const auto rounded = std::round (value);

    // Whole numbers print without decimals; a value such as 12.004 is meant to read "12".
    if (std::abs (value - rounded) < 0.005f)
        return juce::String (juce::roundToInt (rounded));

    return juce::String (value, 2);
}

juce::String percentText (float value)
{
    // The value is expected in percent already: 50 prints "50.0%", and 0.5 prints "0.5%".
    return juce::String (value, 1) + "%";
}

std::function<float (const juce::String&)> makeClampedValueFromText (juce::NormalisableRange<float> range, float fallback)
{
    // Only the two ends are captured, so the result is not snapped. Text without a number reads as
    // 0 and is clamped like any other value. The fallback is returned as given and must therefore
    // lie inside the range.
    return [start = range.start, end = range.end, fallback] (const juce::String& text)
    {
        const auto value = text.getFloatValue();

        if (std::isnan (value))
            return fallback;

        return std::clamp (value, start, end);
    };
}
} // namespace marlume::parameters
