/*
 * Converts between the Time knob's 0 to 1 value and its text, in both directions. format and parse
 * each ask isSyncMode first, then use either the subdivision table or the exponential millisecond
 * curve. attach hands both to a knob with a reader for the current mode, so no mode is stored
 * here.
 */
#include "ui/fx/MicroGrainTimeText.h"

#include "fx/effects/micro_grain/MicroGrainMusicalClock.h"
#include "ui/controls/KnobControl.h"
#include "common/FixedDecimalText.h"

#include <charconv>
#include <cmath>

namespace marlume::ui
{
namespace
{
bool isSyncMode (float timeModeRaw) noexcept
{
    // The finite test comes first because lround has no defined result for NaN; a NaN mode counts
    // as free.
    return std::isfinite (timeModeRaw) && std::lround (timeModeRaw) == 0;
}

double clampedValue (double value) noexcept
{
    // NaN would pass through jlimit, so it becomes the middle of the knob, about 283 ms.
    return std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : 0.5;
}

constexpr auto numRows = (int) fx::microGrainSubdivisions.size();

/** A number at the start of the text, read as the C locale does whatever the
    process's locale: optional sign, digits, one decimal point, an exponent.
    `rest` receives what follows. */
bool readLeadingNumber (const juce::String& text, double& number, juce::String& rest)
{
    const auto utf8 = text.toStdString();
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;

    double parsed = 0.0;
    const auto [next, error] = std::from_chars (begin, end, parsed, std::chars_format::general);
    // from_chars reads "inf" and "nan" without an error, hence the extra finite test.
    if (error != std::errc() || ! std::isfinite (parsed))
        return false;

    number = parsed;
    rest = juce::String::fromUTF8 (next, (int) (end - next));
    return true;
}
} // namespace

double MicroGrainTimeText::milliseconds (double value) noexcept
{
    // 200 is longestMs / shortestMs: 0 gives 20 ms and 1 gives 4000 ms.
    return shortestMs * std::pow (200.0, clampedValue (value));
}

juce::String MicroGrainTimeText::format (double value, float timeModeRaw)
{
    const auto v = clampedValue (value);
    if (isSyncMode (timeModeRaw))
    {
        // Rounds to the nearest row; with 17 rows, 0.5 gives row 8.
        const auto row = juce::jlimit (0, numRows - 1, (int) std::lround (v * (numRows - 1)));
        return fx::microGrainSubdivisions[(size_t) row].label;
    }

    const auto t = milliseconds (v);
    if (t < 100.0)
        return common::fixedDecimalText (t, 1) + " ms";
    if (t < 1000.0)
        return juce::String (std::lround (t)) + " ms";
    return common::fixedDecimalText (t / 1000.0, t < 2000.0 ? 2 : 1) + " s";
}

bool MicroGrainTimeText::parse (const juce::String& text, double currentValue, float timeModeRaw, double& result)
{
    if (isSyncMode (timeModeRaw))
    {
        const auto typed = text.trim();
        for (int row = 0; row < numRows; ++row)
            if (typed.equalsIgnoreCase (fx::microGrainSubdivisions[(size_t) row].label))
            {
                result = (double) row / (double) (numRows - 1);
                return true;
            }
        return false;
    }

    double number = 0.0;
    juce::String rest;
    if (! readLeadingNumber (text, number, rest))
        return false;

    const auto unit = rest.trim().toLowerCase();
    // A bare "2" means 2000 ms while the knob stands at 1.5 s, but 2 ms while it stands at 283 ms.
    if (unit == "s" || (unit.isEmpty() && milliseconds (currentValue) >= 1000.0))
        number *= 1000.0;
    else if (unit != "ms" && unit.isNotEmpty())
        return false;

    // Inverse of milliseconds. Anything under 20 gives 0, which also keeps zero and negative
    // numbers away from the logarithm; anything over 4000 gives 1.
    result = number < shortestMs ? 0.0 : std::log (std::min (number, longestMs) / shortestMs) / std::log (200.0);
    return true;
}

void MicroGrainTimeText::attach (KnobControl& knob, const std::atomic<float>* timeMode)
{
    // A missing mode reads as 1, free mode. The pointer is captured, so the atomic must outlive
    // the knob's callbacks.
    const auto mode = [timeMode] { return timeMode != nullptr ? timeMode->load (std::memory_order_relaxed) : 1.0f; };
    knob.setValueFormatter ([mode] (double value) { return format (value, mode()); });
    knob.getSlider().numericValueParser = [mode] (const juce::String& text, double current, double& result) {
        return parse (text, current, mode(), result);
    };
}
} // namespace marlume::ui
