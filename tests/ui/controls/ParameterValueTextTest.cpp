/*
 * Checks the text written for a parameter value: unit, number of decimals, sign and decimal point.
 * The table goes through format, which picks a rule by parameter id and reads the value from a
 * slider. The later tests call the number helpers directly with values a slider would rarely hold,
 * and repeat some of them under a different global locale. A common rule is that a value rounding
 * to zero carries no sign.
 */
#include "ui/controls/ParameterValueText.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>

using marlume::ui::ParameterValueText;

namespace
{
// One table row: the id selects the writing rule, and the range is needed because the slider
// limits the value to it.
struct Case
{
    const char* id;
    double minimum, maximum, value;
    const char* expected;
};

juce::String textOf (const Case& c)
{
    juce::Slider slider;
    slider.setName (c.id);
    // The range has to come before setValue, which would otherwise clamp to the slider's default
    // range of 0 to 10. The interval of 0 leaves values such as 7.25 unsnapped.
    slider.setRange (c.minimum, c.maximum, 0.0);
    slider.setNumDecimalPlacesToDisplay (2);
    slider.setValue (c.value, juce::dontSendNotification);
    return ParameterValueText::format (c.id, slider);
}
} // namespace

TEST (ParameterValueText, EveryRowWritesItsUnitPrecisionAndSign)
{
    // Times below one second are written in ms, so 0.0049 gives "4.9 ms". Frequencies and times
    // lose decimals as they grow: 9.50 Hz, 55.5 Hz, 440 Hz, and then 2.50 kHz and 12.0 kHz. The
    // double nearest 55.55 lies just below it, hence 55.5. Fractions such as stereo_width are
    // multiplied by 100 for the percent sign, while nuvra_arp_density already runs to 100 and is
    // not. The distortion bias has a blank before its percent sign; the mix has none.
    const Case cases[] = {
        { "osc1_coarse", -48, 48, 7.0, "+7 st" },
        { "osc1_coarse", -48, 48, 7.25, "+7.25 st" },
        { "osc1_coarse", -48, 48, -0.001, "0 st" },
        { "master_coarse", -48, 48, -12.004, "-12 st" },
        { "osc2_fine", -100, 100, 6.6, "+7 ct" },
        { "master_fine", -100, 100, 12.5, "+12.5 ct" },
        { "master_fine", -100, 100, -3.0, "-3 ct" },
        { "glide_time", 0, 5000, 99.5, "99.5 ms" },
        { "glide_time", 0, 5000, 250.0, "250 ms" },
        { "fx_slot_03_delay_free_time_left", 0, 4000, 1250.0, "1250 ms" },
        { "pitch_bend_range", 0, 48, 12.0, "12 st" },
        { "lfo2_rate", 0.01, 50, 9.5, "9.50 Hz" },
        { "filter_cutoff", 20, 20000, 12000.0, "12.0 kHz" },
        { "filter_cutoff", 20, 20000, 2500.0, "2.50 kHz" },
        { "fx_slot_01_delay_low_cut", 5, 2000, 440.0, "440 Hz" },
        { "fx_slot_01_delay_low_cut", 5, 2000, 55.55, "55.5 Hz" },
        { "lfo1_phase", 0, 360, 90.0, "90 deg" },
        { "osc1_pan", -1, 1, -0.004, "C" },
        { "osc1_pan", -1, 1, -0.5, "L 50" },
        { "osc1_pan", -1, 1, 1.0, "R 100" },
        { "env1_attack", 0, 20, 0.0049, "4.9 ms" },
        { "env1_attack", 0, 20, 0.5, "500 ms" },
        { "env2_release", 0, 20, 1.234, "1.23 s" },
        { "env2_release", 0, 20, 12.34, "12.3 s" },
        { "lfo1_delay", 0, 10, 2.0, "2.00 s" },
        { "fx_slot_02_distortion_pre_cutoff", 20, 20000, 800.0, "800 Hz" },
        { "fx_slot_02_distortion_bias", -1, 1, -0.25, "-25.0 %" },
        { "fx_slot_02_distortion_mix", 0, 1, 0.5, "50.0%" },
        { "fx_slot_02_distortion_post_q", 0.1, 20, 12.0, "12.0" },
        { "fx_slot_02_distortion_pre_q", 0.1, 20, 0.707, "0.71" },
        { "fx_slot_04_cassette_drive", 0, 1, 0.25, "25.0%" },
        { "filter_drive", 0, 24, 6.0, "+6.0 dB" },
        { "output_gain", -24, 24, -1.5, "-1.5 dB" },
        { "fx_slot_05_output_gain", -24, 24, -0.01, "0.0 dB" },
        { "polyphony", 1, 32, 8.0, "8" },
        { "nuvra_arp_density", 0, 100, 42.0, "42%" },
        { "classic_arp_octave", 1, 4, 2.0, "2 oct" },
        { "classic_arp_swing", 0, 100, 50.0, "50%" },
        { "nuvra_arp_manual_root", 0, 11, 3.0, "3" },
        { "stereo_width", 0, 1, 0.333, "33.3%" },
        { "stereo_width", 0, 1, -0.00004, "0.0%" },
        { "unknown_control", -50, 50, -0.00001, "0.00" },
        { "unknown_control", -50, 50, 12.5, "12.50" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textOf (c), c.expected) << c.id << " at " << c.value;
}

TEST (ParameterValueText, NoLoneMinusAndNoRunawayDigits)
{
    // Each value is negative but rounds to zero at the precision shown. For the bias, -0.00049 is
    // -0.049 percent, which one decimal turns into 0.0. Plain formatting could leave "-0.0", and
    // negative zero itself keeps its sign bit.
    for (const auto value : { -0.0, -0.0000001, -0.0004, -0.00049 })
        for (const auto* id : { "osc1_coarse", "master_fine", "filter_drive", "fx_slot_01_distortion_bias", "osc1_pan", "unknown" })
        {
            // The expected text stays empty because textOf does not read it.
            const auto text = textOf ({ id, -10, 10, value, "" });
            EXPECT_FALSE (text.startsWith ("-")) << id << " " << text;
        }

    // Whole numbers are never written through the double constructor.
    EXPECT_EQ (ParameterValueText::fixed (250.0, 0), "250");
    EXPECT_EQ (ParameterValueText::formatSigned (3.0, 0, "st"), "+3 st");
    // The sign is decided after rounding: -0.004 becomes 0.00 at two decimals, and zero gets
    // neither plus nor minus.
    EXPECT_EQ (ParameterValueText::formatSigned (-0.004, 2, "st"), "0.00 st");
    // NaN and infinity are written as zero in the smallest unit, so no "nan" or "inf" reaches the
    // display.
    EXPECT_EQ (ParameterValueText::formatSeconds (std::numeric_limits<double>::quiet_NaN()), "0.0 ms");
    EXPECT_EQ (ParameterValueText::formatFrequency (std::numeric_limits<double>::infinity()), "0.00 Hz");
    // Written in full, this number would have 301 digits.
    EXPECT_EQ (ParameterValueText::fixed (1.0e300, 0).length() < 20, true);
}

TEST (ParameterValueText, MasterVolumeShowsItsTravelThroughTheMidMapping)
{
    juce::Slider slider;
    slider.setRange (0.0, 2.0);
    // Needs the range set above, from which the skew is worked out. It places 0.5 at half travel;
    // on a linear 0 to 2 slider the same value would sit at 25 percent.
    slider.setSkewFactorFromMidPoint (0.5);
    slider.setValue (0.5, juce::dontSendNotification);
    EXPECT_EQ (ParameterValueText::format ("master_volume", slider), "50.0%");
}

TEST (ParameterValueText, AHostLocaleDoesNotChangeTheDecimalPoint)
{
    // A numeric locale whose decimal separator is a comma, as some hosts set
    // for the whole process.
    struct CommaDecimal final : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    // The locale takes ownership of the facet and deletes it with its last reference. The previous
    // global locale is kept because the change affects the whole process.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal()));
    const auto fixed = ParameterValueText::fixed (1.5, 2);
    const auto frequency = ParameterValueText::formatFrequency (1250.0);
    const auto seconds = ParameterValueText::formatSeconds (2.5);
    // Restored before the first expectation, so that failure messages and later tests run under
    // the original locale. The texts above were made while the comma was in force.
    std::locale::global (previous);

    EXPECT_EQ (fixed, "1.50");
    EXPECT_EQ (frequency, "1.25 kHz");
    EXPECT_FALSE (seconds.containsChar (',')) << seconds;
}
