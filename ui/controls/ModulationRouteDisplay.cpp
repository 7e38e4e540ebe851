/*
 * Works out where a modulation route puts a knob, and lays out the source pills under it. The
 * constructor drops options the target cannot use and compiles the expression only if something is
 * left that shapes the value. makeVisualState sends offsets through the matrix and the slider's
 * own mapping, then lets a compiled expression replace the live position. BadgePillRow measures
 * short names with one font for both preferredWidth and compute, so their padding and size limits
 * must change together.
 */
#include "ui/controls/ModulationRouteDisplay.h"

#include "modulation/ModulationMatrix.h"
#include "ui/look/TrackedText.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/MarlumeFonts.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
using modulation::ModulationMatrix;

bool isCoarsePitchTarget (int target)
{
    return target == 1 || target == 5 || target == 8;
}

bool keepsPitchQuantise (int target)
{
    for (const auto candidate : { 1, 2, 4, 5, 6, 8, 9, 236 })
        if (target == candidate)
            return true;
    return false;
}

float proportionOf (juce::Slider& slider, double value)
{
    // jlimit lets NaN through because its comparisons are all false, so both the input and the
    // converted proportion need a finite check before the clamp.
    if (! std::isfinite (value))
        return 0.0f;
    const auto p = slider.valueToProportionOfLength (value);
    return std::isfinite (p) ? juce::jlimit (0.0f, 1.0f, (float) p) : 0.0f;
}

// Maps a 0..1 source onto -1..1 and holds it at the ends: 0.25 gives -0.5, 0.5 gives 0, anything
// above 1 gives 1.
float bipolarSweep (float sourceValue)
{
    return sourceValue < 0.0f ? -1.0f : 2.0f * juce::jmin (sourceValue, 1.0f) - 1.0f;
}
} // namespace

ModulationRouteDisplay::ModulationRouteDisplay (modulation::RouteExpression expression, modulation::TargetID target)
{
    expression.sanitise (modulation::numSources);
    // -1 stands for no via source, so a refused one can leave the route with nothing to compile.
    if (expression.viaSource >= 0
        && ! ModulationMatrix::isAssignable (modulation::SourceID (expression.viaSource), target))
        expression.viaSource = -1;
    if (! isCoarsePitchTarget (target.value))
        expression.semitoneStep = false;
    if (! keepsPitchQuantise (target.value))
        expression.pitchQuantize = false;
    // Kept outside the compiled expression, since this flag alone does not cause a compile: a
    // route can step in semitones while compiled is null.
    semitoneStep = expression.semitoneStep;

    if (expression.viaSource >= 0 || expression.remapEnabled || expression.pitchQuantize)
        compiled = std::make_shared<const modulation::CompiledRouteExpression> (
            expression, ModulationMatrix::getTargetUnitsPerSemitone (target));
}

float ModulationRouteDisplay::sanitiseSourceValue (float value) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}

float ModulationRouteDisplay::evaluate (float sourceValue, float viaValue, float scaledAmount, bool bipolar) const noexcept
{
    if (compiled != nullptr)
        return compiled->evaluate (sourceValue, viaValue, scaledAmount, bipolar);
    // The plain route, with sourceValue used as given and not clamped. An amount of 0.4 and a
    // source of 0.75 give 0.3 unipolar and 0.4 * 0.5 = 0.2 bipolar.
    return scaledAmount * (bipolar ? 2.0f * sourceValue - 1.0f : sourceValue);
}

ModulationVisualState ModulationRouteDisplay::makeVisualState (juce::Slider& slider, modulation::TargetID target, float amount,
                                                               int polarity, float sourceValue, bool highlighted,
                                                               const ModulationRouteDisplay* display, float viaValue)
{
    ModulationVisualState state;
    state.highlighted = highlighted;
    const auto value = slider.getValue();
    const auto minimum = (float) slider.getMinimum(), maximum = (float) slider.getMaximum();

    // If the slider's mapping gives no finite proportion, the position falls back to a linear one,
    // and to 0 for an empty range.
    auto base = slider.valueToProportionOfLength (value);
    if (! std::isfinite (base))
        base = minimum < maximum ? (value - minimum) / (maximum - minimum) : 0.0;
    state.base = std::isfinite (base) ? juce::jlimit (0.0f, 1.0f, (float) base) : 0.0f;
    if (! std::isfinite (amount))
        amount = 0.0f;
    if (! std::isfinite (sourceValue))
        sourceValue = 0.0f;

    const auto* descriptor = ModulationMatrix::findTarget (target);
    // For a target the matrix does not know, the reach shrinks to the knob's own position, so
    // amount and source have no effect.
    if (descriptor == nullptr)
    {
        state.rangeStart = state.rangeEnd = state.live = state.base;
        state.bipolar = polarity > 0;
        return state;
    }

    const auto bipolar = polarity > 0;
    const auto scaled = ModulationMatrix::scaleAssignmentAmount (amount, *descriptor, bipolar);
    // Takes an offset in target units from the slider's current value and returns a proportion of
    // travel. The slider's mapping may be skewed, so equal offsets up and down need not cover
    // equal travel.
    const auto modulated = [&] (float offset) {
        return proportionOf (slider, ModulationMatrix::applyTargetModulation (target, (float) value, offset, minimum, maximum));
    };

    if (target.value == 100 && bipolar)
    {
        // Both ends are mapped separately, then sorted because a negative amount swaps them.
        const auto low = modulated (-scaled), high = modulated (scaled);
        state.rangeStart = juce::jmin (low, high);
        state.rangeEnd = juce::jmax (low, high);
        state.live = modulated (bipolarSweep (sourceValue) * scaled);
        state.bipolar = true;
    }
    else if (! bipolar)
    {
        // The reach starts at the knob and is not sorted, so start and end also carry the
        // direction of the route.
        state.rangeStart = state.base;
        state.rangeEnd = modulated (scaled);
        state.live = modulated (juce::jlimit (0.0f, 1.0f, sourceValue) * scaled);
    }
    else
    {
        // Here the amount is a share of the travel, centred on the knob. Base 0.5 and amount 0.5
        // reach from 0.25 to 0.75, and a source of 0.75 puts live at 0.5 + 0.25 * 0.5 = 0.625. A
        // negative amount mirrors live but leaves the reach as it is.
        const auto a = juce::jlimit (-1.0f, 1.0f, amount);
        const auto half = std::abs (a) * 0.5f;
        state.rangeStart = state.base - half;
        state.rangeEnd = state.base + half;
        const auto s = bipolarSweep (sourceValue);
        state.live = state.base + half * (a >= 0.0f ? s : -s);
        state.bipolar = true;
    }

    // Only the live position follows the expression; the reach stays that of the plain route.
    if (display != nullptr && display->compiled != nullptr)
        state.live = modulated (display->compiled->evaluate (sourceValue, viaValue, scaled, bipolar));
    return state;
}

juce::Font BadgePillRow::font (bool compact)
{
    return MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), compact ? 9.0f : 10.5f);
}

int BadgePillRow::preferredWidth (const std::vector<int>& sourceIds, bool compact)
{
    if (sourceIds.empty())
        return 0;
    const auto pillFont = font (compact);
    const auto pad = compact ? 0.0f : 4.0f;
    // Pills after the fourth add no width. Two roomy pills with text 20 wide want 32 each plus one
    // pixel between them, 65 in all.
    const auto count = juce::jmin ((int) sourceIds.size(), 4);
    float total = 0.0f;
    for (int i = 0; i < count; ++i)
        total += juce::jlimit (18.0f + pad, 34.0f,
                               measureTextWidth (pillFont, ModulationSourceDrag::getShortName (sourceIds[(size_t) i])) + 8.0f + pad);
    return juce::roundToInt (total) + (count - 1);
}

// Returns one rectangle per source id in the order given, so callers can match pills to sources by
// index.
std::vector<juce::Rectangle<int>> BadgePillRow::compute (juce::Rectangle<int> slider, int width, int height,
                                                         const std::vector<int>& sourceIds, bool compact, bool allowTwoRows)
{
    std::vector<juce::Rectangle<int>> pills;
    const auto n = (int) sourceIds.size();
    if (n == 0)
        return pills;

    const auto pillFont = font (compact);
    const auto pad = compact ? 0 : 4;
    std::vector<int> widths, textWidths;
    int total = 0;
    for (const auto source : sourceIds)
    {
        const auto textWidth = juce::roundToInt (measureTextWidth (pillFont, ModulationSourceDrag::getShortName (source)));
        const auto pillWidth = juce::jlimit (18 + pad, 34, textWidth + 8 + pad);
        widths.push_back (pillWidth);
        textWidths.push_back (textWidth);
        total += pillWidth;
    }

    // Leaves 2 pixels free on each side. The gap is 3 if the row fits that way, otherwise 1.
    const auto available = juce::jmax (width, 24) - 4;
    auto gap = total + 3 * (n - 1) <= available ? 3 : 1;
    if (total + gap * (n - 1) > available)
    {
        // Shrinks all pills by one factor, but never below the text plus 6. Three pills of 34 with
        // text 22 in a width of 84 scale to 26, are held at 28, and so still need 86 of the 80
        // available.
        const auto k = (float) juce::jmax (available - (n - 1) * gap, 1) / (float) total;
        for (size_t i = 0; i < widths.size(); ++i)
            widths[i] = juce::jmax (juce::roundToInt ((float) widths[i] * k), textWidths[i] + 6);
    }

    int rowTop = 0;
    if (compact)
        rowTop = juce::jmax (height - 13, 0);
    else if (height < slider.getBottom() + 8)
        rowTop = juce::jmax (slider.getY(), 19) - 19;
    else
        rowTop = slider.getBottom() - 6;

    int widthsAndGaps = gap * (n - 1);
    for (const auto w : widths)
        widthsAndGaps += w;

    const auto placeRow = [&] (size_t first, size_t last, int top, int rowHeight) {
        const auto k = (int) (last - first);
        int span = gap * (k - 1);
        for (auto i = first; i < last; ++i)
            span += widths[i];
        auto pitch = 0.0f;
        const auto overlapping = span > available && k > 1;
        if (overlapping)
        {
            // Spaces the left edges evenly so that the last pill ends at the margin. In the
            // example above the pitch is (80 - 28) / 2 = 26, with pills at 2, 28 and 54 and the
            // last one ending at 82.
            pitch = (float) (available - widths[last - 1]) / (float) (k - 1);
            span = widths[last - 1] + juce::roundToInt ((float) (k - 1) * pitch);
        }
        auto x = (float) (slider.getCentreX() - span / 2);
        const auto maxX = width - span < 5 ? 2 : width - span - 2;
        x = juce::jlimit (2.0f, (float) juce::jmax (2, maxX), x);
        for (auto i = first; i < last; ++i)
        {
            const auto left = juce::roundToInt (x);
            pills.emplace_back (left, top, juce::jmin (widths[i], width - left - 2), rowHeight);
            x += overlapping ? pitch : (float) (widths[i] + gap);
        }
    };

    // Two rows need at least 12 pixels for the second. Its top is pulled up to height - 13 if
    // necessary, and an odd count puts the extra pill in the first row.
    if (allowTwoRows && ! compact && n >= 3 && widthsAndGaps > available && height - 14 - rowTop >= 12)
    {
        const auto firstRow = (size_t) ((n + 1) / 2);
        placeRow (0, firstRow, rowTop, 13);
        placeRow (firstRow, (size_t) n, juce::jmin (rowTop + 14, height - 13), 13);
    }
    else
    {
        placeRow (0, (size_t) n, rowTop, compact ? 12 : 14);
    }
    return pills;
}
} // namespace marlume::ui
