/*
 * Turns a slider's value into caption text by matching the parameter id against an ordered list of
 * rules. The entry point, format, cleans the value, lets textOfRows pick the first matching rule,
 * and strips a minus sign left on a zero. The rules share a few number formatters, which handle
 * non-finite input and rounding to zero themselves because they can also be called directly. No
 * state is kept between calls.
 */
#include "ui/controls/ParameterValueText.h"
#include "common/FixedDecimalText.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
// Halves to even: the nearest integer of the captions.
double nearest (double value)
{
    // Follows the current rounding mode, which by default sends halves to the even neighbour: 2.5
    // gives 2 and 3.5 gives 4.
    return std::nearbyint (value);
}

bool showsAsZero (double value, int decimals)
{
    // Tests the rounded value, not the exact one: -0.04 with 1 decimal becomes -0.4, rounds to -0
    // and counts as zero.
    return std::round (value * std::pow (10.0, decimals)) == 0.0;
}

bool isWhole (double value)
{
    return value == std::round (value);
}

juce::String integer (double value)
{
    // The limit keeps the cast inside the int64 range, and 9.0e15 is just below 2^53, so whole
    // doubles up to it are exact.
    return juce::String ((juce::int64) juce::jlimit (-9.0e15, 9.0e15, nearest (value)));
}

bool containsAny (const juce::String& id, std::initializer_list<const char*> parts)
{
    for (const auto* part : parts)
        if (id.contains (part))
            return true;
    return false;
}

bool isOneOf (const juce::String& id, std::initializer_list<const char*> ids)
{
    for (const auto* candidate : ids)
        if (id == candidate)
            return true;
    return false;
}

bool endsWithAny (const juce::String& id, std::initializer_list<const char*> endings)
{
    for (const auto* ending : endings)
        if (id.endsWith (ending))
            return true;
    return false;
}

juce::String percent (double fraction)
{
    return ParameterValueText::fixed (fraction * 100.0, 1) + "%";
}

// The first matching rule wins, so narrow ids must stay above broad ones. The distortion and
// cassette drives, for example, are percentages and have to be caught before the general "_drive"
// rule, which writes dB.
juce::String textOfRows (const juce::String& id, juce::Slider& slider, double v)
{
    using Text = ParameterValueText;

    if (id.contains ("waveform"))
        return slider.getTextFromValue (v);

    // A value within 0.005 of a whole semitone drops its decimals: 7.004 reads "+7 st", while 7.25
    // reads "+7.25 st".
    if (isOneOf (id, { "master_coarse", "osc1_coarse", "osc2_coarse" }))
        return Text::formatSigned (v, std::abs (v - std::round (v)) <= 0.005 ? 0 : 2, "st");

    if (isOneOf (id, { "osc1_fine", "osc2_fine" }))
        return Text::formatSigned (v, 0, "ct");

    if (isOneOf (id, { "master_fine", "unison_detune", "osc1_unison_detune", "osc2_unison_detune" }))
        return Text::formatSigned (v, isWhole (v) ? 0 : 1, "ct");

    // The two exclusions are needed because ids with "sync_division" or "_time_mode" can also
    // contain the time fragments and would otherwise be shown in ms.
    if (isOneOf (id, { "glide_time", "fx_delay_time" })
        || (id.contains ("_delay_free_time_") && ! id.contains ("sync_division"))
        || (id.contains ("_ping_pong_time") && ! id.contains ("_time_mode"))
        || id.contains ("_reverb_pre_delay"))
        return (v < 100.0 ? Text::fixed (v, 1) : integer (v)) + " ms";

    if (isOneOf (id, { "pitch_bend_range", "pitch_bend_down_range" }))
        return integer (v) + " st";

    if ((id.startsWith ("lfo") && id.contains ("_rate"))
        || isOneOf (id, { "noise_tone", "filter_cutoff", "filter2_cutoff", "fx_saturation_tone", "fx_delay_tone",
                          "fx_reverb_tone", "fx_chorus_rate" })
        || containsAny (id, { "_delay_low_cut", "_delay_high_cut" }))
        return Text::formatFrequency (v);

    if (id.contains ("_phase"))
        return Text::fixed (v, isWhole (v) ? 0 : 1) + " deg";

    if (id.contains ("_pan"))
    {
        if (std::abs (v) < 0.005)
            return "C";
        // The letter carries the direction, so the number is written without a sign: -0.25 reads
        // "L 25".
        return (v < 0.0 ? "L " : "R ") + integer (std::abs (v) * 100.0);
    }

    if ((id.startsWith ("env") && containsAny (id, { "_attack", "_hold", "_decay", "_release" }))
        || (id.startsWith ("lfo") && containsAny (id, { "_fade", "_delay" }))
        || id == "fx_reverb_decay" || containsAny (id, { "_reverb_decay", "_shimmer_decay" }))
        return Text::formatSeconds (v);

    // A distortion id with none of these endings leaves the block and is tried against the rules
    // below, so an "_output_gain" ending still gets dB.
    if (id.contains ("_distortion_"))
    {
        if (endsWithAny (id, { "_pre_cutoff", "_post_cutoff" }))
            return Text::formatFrequency (v);
        // These two can go below zero, hence the sign: -0.125 reads "-12.5 %", with the space that
        // formatSigned puts before the unit.
        if (endsWithAny (id, { "_bias", "_tone" }))
            return Text::formatSigned (v * 100.0, 1, "%");
        if (endsWithAny (id, { "_drive", "_dynamics", "_mix" }))
            return percent (v);
        if (endsWithAny (id, { "_pre_q", "_post_q" }))
            return Text::fixed (v, v < 10.0 ? 2 : 1);
    }

    if (id.contains ("_cassette_drive"))
        return percent (v);

    if (id.contains ("_drive") || id == "output_gain" || id.endsWith ("_output_gain"))
        return Text::formatSigned (v, 1, "dB");

    if (isOneOf (id, { "polyphony", "unison_voices", "osc1_unison_voices", "osc2_unison_voices", "nuvra_arp_manual_root" }))
        return integer (v);

    if (isOneOf (id, { "nuvra_arp_density", "nuvra_arp_gate", "nuvra_arp_scatter", "nuvra_arp_velocity", "nuvra_arp_time_warp",
                       "classic_arp_length", "classic_arp_swing", "classic_arp_humanity", "classic_arp_life",
                       "classic_arp_key_velocity", "classic_arp_groove" }))
        return integer (v) + "%";

    if (isOneOf (id, { "nuvra_arp_octave_range", "classic_arp_octave" }))
        return integer (v) + " oct";

    // Shows the knob's travel instead of its value. The call is virtual, so a slider with a mid
    // mapping is measured along its own curve.
    if (id == "master_volume")
        return percent (slider.valueToProportionOfLength (v));

    // Any other range that lies within 0 to 2 is treated as a fraction, so 1.234 reads "123.4%". A
    // new parameter with such a range needs its own rule above if it is not a percentage.
    if (slider.getMinimum() >= 0.0 && slider.getMaximum() <= 2.0)
        return percent (v);

    const auto own = slider.getTextFromValue (v);
    return own.isNotEmpty() ? own : Text::fixed (v, 2);
}
} // namespace

juce::String ParameterValueText::fixed (double value, int decimals)
{
    if (! std::isfinite (value))
        value = 0.0;
    if (decimals <= 0)
        return integer (value);
    // Assigning a positive zero removes the sign, so -0.04 with 1 decimal is not written as a
    // negative zero.
    if (showsAsZero (value, decimals))
        value = 0.0;
    return common::fixedDecimalText (value, decimals);
}

juce::String ParameterValueText::formatSigned (double value, int decimals, const juce::String& unit)
{
    // The zero test never gets a negative count of decimals, which would scale the value down and
    // hide real numbers: with -1, a 4 would count as zero.
    if (! std::isfinite (value) || showsAsZero (value, juce::jmax (0, decimals)))
        value = 0.0;
    return juce::String (value > 0.0000001 ? "+" : "") + fixed (value, decimals) + " " + unit;
}

juce::String ParameterValueText::formatFrequency (double hz)
{
    if (! std::isfinite (hz))
        hz = 0.0;
    // The number of decimals shrinks as the value grows, which keeps captions short: 1234 reads
    // "1.23 kHz" and 12345 reads "12.3 kHz".
    if (hz >= 1000.0)
        return fixed (hz / 1000.0, hz >= 10000.0 ? 1 : 2) + " kHz";
    if (hz < 10.0)
        return fixed (hz, 2) + " Hz";
    if (hz < 100.0)
        return fixed (hz, 1) + " Hz";
    return integer (hz) + " Hz";
}

juce::String ParameterValueText::formatSeconds (double seconds)
{
    if (! std::isfinite (seconds))
        seconds = 0.0;
    // The unit is chosen before rounding: 0.0042 reads "4.2 ms" and 0.256 reads "256 ms".
    if (seconds < 1.0)
    {
        const auto ms = seconds * 1000.0;
        return (ms < 10.0 ? fixed (ms, 1) : integer (ms)) + " ms";
    }
    return fixed (seconds, seconds < 10.0 ? 2 : 1) + " s";
}

juce::String ParameterValueText::format (const juce::String& parameterId, juce::Slider& slider)
{
    auto v = slider.getValue();
    if (! std::isfinite (v))
        v = 0.0;
    // Removes tiny residues before a rule is picked, testing at least 4 decimals even if the
    // slider displays fewer: -0.00003 becomes 0.
    if (showsAsZero (v, juce::jmax (slider.getNumDecimalPlacesToDisplay(), 4)))
        v = 0.0;

    auto text = textOfRows (parameterId, slider, v);
    // Catches negative zeros in text the slider itself produced, which bypasses the formatters: a
    // minus with no digit from 1 to 9 after it is dropped.
    if (text.startsWith ("-") && ! text.substring (1).containsAnyOf ("123456789"))
        text = text.substring (1);
    return text;
}
} // namespace marlume::ui
