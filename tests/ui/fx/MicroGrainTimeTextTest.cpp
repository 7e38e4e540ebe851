/*
 * Tests the text of a time knob in both directions: format turns a knob value and a mode into
 * text, and parse turns typed text back into a knob value. In sync mode the value picks a row of
 * note lengths; in free mode it runs along a logarithmic range of 20 ms to 4 s. Parsing also needs
 * the current value, since that decides the unit of a bare number. Neither direction may depend on
 * the global locale.
 */
#include "ui/fx/MicroGrainTimeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>

using marlume::ui::MicroGrainTimeText;

namespace
{
constexpr float syncMode = 0.0f, freeMode = 1.0f;

/** The knob value of a free time in milliseconds. */
double valueOfMs (double ms)
{
    // Inverse of ms = 20 * 200^value: 20 ms gives 0 and 4000 ms gives 1, while the middle, 0.5, is
    // about 283 ms.
    return std::log (ms / 20.0) / std::log (200.0);
}

/** A numeric locale whose decimal separator is a comma, as many hosts run in. */
struct CommaDecimal final : std::numpunct<char>
{
    // Grouping is not overridden, so the decimal comma is the difference that matters for numbers
    // as short as 1.5.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
};
} // namespace

TEST (MicroGrainTimeText, ShowsTheSubdivisionOrTheFreeTime)
{
    // Precision drops as times grow: 99.0 ms keeps a decimal and 283 ms none, 1.50 s has two and
    // 2.5 s one. Sync rows lie 1/16 apart, so 0.625 is row 10, "1/4".
    const struct
    {
        double value;
        float mode;
        const char* text;
    } cases[] {
        { 0.0, freeMode, "20.0 ms" },
        { 0.5, freeMode, "283 ms" },
        { 1.0, freeMode, "4.0 s" },
        { valueOfMs (1500.0), freeMode, "1.50 s" },
        { valueOfMs (2500.0), freeMode, "2.5 s" },
        { valueOfMs (99.0), freeMode, "99.0 ms" },
        { 7.0, freeMode, "4.0 s" },  // clamped
        { -3.0, freeMode, "20.0 ms" },
        { std::numeric_limits<double>::quiet_NaN(), freeMode, "283 ms" }, // not finite: the middle
        { 0.0, syncMode, "1/64" },
        { 0.625, syncMode, "1/4" },
        { 1.0 / 32.0, syncMode, "1/64T" }, // row 0.5 rounds away from zero
        { 1.0, syncMode, "2/1" },
        { 0.625, 0.4f, "1/4" },         // the mode is rounded: 0.4 is syncMode
        { 0.625, 2.0f, "548 ms" },     // any mode but 0 is free
    };
    for (const auto& c : cases)
        EXPECT_EQ (MicroGrainTimeText::format (c.value, c.mode), juce::String (c.text)) << c.value << " in mode " << c.mode;
}

TEST (MicroGrainTimeText, ReadsTypedTimesAndRefusesTheRest)
{
    // A number without a unit takes the unit now on display. At 1500 ms the knob shows seconds, so
    // "1.5" means 1.5 s; at 0.5 it shows 283 ms, so the same text means 1.5 ms and is raised to 20
    // ms, value 0.
    const auto showsSeconds = valueOfMs (1500.0), showsMilliseconds = 0.5;
    const struct
    {
        const char* text;
        double current;
        float mode;
        bool accepted;
        double result;
    } cases[] {
        { "1.5", showsSeconds, freeMode, true, valueOfMs (1500.0) },
        { "1.5", showsMilliseconds, freeMode, true, 0.0 }, // 1.5 ms: the floor
        { "5 ms", showsSeconds, freeMode, true, 0.0 },
        { "10 s", showsMilliseconds, freeMode, true, 1.0 }, // the ceiling
        { "250ms", showsSeconds, freeMode, true, valueOfMs (250.0) },
        { " +2 S ", showsMilliseconds, freeMode, true, valueOfMs (2000.0) },
        { "2e2", showsMilliseconds, freeMode, true, valueOfMs (200.0) },
        { "2 min", showsSeconds, freeMode, false, -1.0 },
        { "1,5", showsSeconds, freeMode, false, -1.0 },
        { "fast", showsSeconds, freeMode, false, -1.0 },
        { "nan", showsSeconds, freeMode, false, -1.0 },
        { "inf s", showsSeconds, freeMode, false, -1.0 },
        { "", showsSeconds, freeMode, false, -1.0 },
        { "1/4d", 0.0, syncMode, true, 0.75 },
        { "1/64", 0.0, syncMode, true, 0.0 },
        { "1/64T", 0.0, syncMode, true, 0.0625 },
        { "2/1", 0.0, syncMode, true, 1.0 },
        { "1/3", 0.0, syncMode, false, -1.0 },
        { "250 ms", 0.0, syncMode, false, -1.0 },
    };
    for (const auto& c : cases)
    {
        // -1 lies outside the knob's 0 to 1 range, so a refused text that still wrote a result
        // would be noticed.
        double result = -1.0;
        EXPECT_EQ (MicroGrainTimeText::parse (c.text, c.current, c.mode, result), c.accepted) << '"' << c.text << '"';
        EXPECT_NEAR (result, c.result, 1.0e-9) << '"' << c.text << "\" (a refusal leaves the value alone)";
    }
}

TEST (MicroGrainTimeText, AHostLocaleDoesNotChangeTheDecimalPoint)
{
    // The new locale takes ownership of the facet and deletes it. The global locale is shared by
    // the whole process, so the previous one is kept for restoring.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal()));
    double result = -1.0;
    const auto accepted = MicroGrainTimeText::parse ("1.5", valueOfMs (1500.0), freeMode, result);
    const auto text = MicroGrainTimeText::format (valueOfMs (1500.0), freeMode);
    // Both results are captured before this point and checked after it, so a failing check cannot
    // leave the comma locale in place for later tests.
    std::locale::global (previous);

    EXPECT_TRUE (accepted);
    EXPECT_NEAR (result, valueOfMs (1500.0), 1.0e-9);
    EXPECT_EQ (text, "1.50 s");
}
