/*
 * Translates modulation depths and parameter values into display text, and typed text back into
 * amounts or normalised values. For a depth, readoutState picks the parameter that currently
 * counts, context adds the target and units, endpoint computes the modulated value, and
 * displayChange measures its distance from the base in displayed units. Typed depths are parsed
 * into those same units, then amountFromText searches for the amount whose displayChange matches.
 * Parameter state is read anew on each call, so a sync switch changes both the wording and the
 * meaning of a typed number.
 */
#include "ui/modulation/ModulationDepthFormatter.h"

#include "modulation/ModulationMatrix.h"

#include <charconv>
#include <cmath>

namespace marlume::ui
{
namespace
{
using modulation::ModulationMatrix;
using modulation::TargetID;

constexpr int lastTarget = modulation::numTargets - 1;

// Tells endpoint which parameters take whole steps, so that the shown result is rounded to a value
// they can hold.
bool isDiscrete (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr
        || dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr
        || dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}

float clampToRange (const juce::RangedAudioParameter& parameter, float value)
{
    const auto& range = parameter.getNormalisableRange();
    // jlimit would let NaN through because its comparisons all fail, so any non-finite value,
    // positive infinity included, becomes the range start.
    return juce::jlimit (range.start, range.end, std::isfinite (value) ? value : range.start);
}

double position (const juce::RangedAudioParameter& parameter, float value)
{
    return (double) parameter.getNormalisableRange().convertTo0to1 (clampToRange (parameter, value));
}

bool containsNonZeroDigit (const juce::String& text)
{
    // Separates a true negative such as "-0.5" from a signed zero such as "-0.00".
    return text.containsAnyOf ("123456789");
}

bool atLimit (const juce::RangedAudioParameter& parameter, int target, float value)
{
    const auto& range = parameter.getNormalisableRange();
    if (value <= range.start || value >= range.end)
        return true;
    // A target can have its own knob range besides the parameter's range, and reaching an end of
    // either counts as a limit.
    if (const auto* knob = ModulationMatrix::getTargetKnobRange (TargetID (target)))
        return value <= knob->start || value >= knob->end;
    return false;
}
} // namespace

//==============================================================================
ModulationDepthFormatter::ReadoutState ModulationDepthFormatter::readoutState (int target) const
{
    ReadoutState readout;
    // Every index outside the table has no parameter, negative ones included.
    if (target < 0 || target > lastTarget)
        return readout;

    // A flag whose parameter doesn't exist counts as off.
    const auto flagOn = [this] (const juce::String& id) {
        const auto* value = state.getRawParameterValue (id);
        return value != nullptr && value->load() >= 0.5f;
    };

    juce::String id (modulation::getEngineParameterId (TargetID (target)));
    const auto lfo = (target - 48) / 7;
    // The matching targets are 48, 55, 62 and 69. For 62, (62 - 48) / 7 is 2 with no remainder,
    // giving the prefix "lfo3".
    if (target >= 48 && target <= 69 && (target - 48) % 7 == 0)
    {
        const auto prefix = "lfo" + juce::String (lfo + 1);
        if (flagOn (prefix + "_sync"))
        {
            id = prefix + "_sync_rate";
            readout.lfoSynced = true;
        }
    }
    else if (target == 90 || target == 1718)
    {
        // This runs the opposite way to the LFO case: the id from the engine stays when sync is
        // on, and free running switches to the "_hz" parameter.
        const juce::String arp (target == 90 ? "nuvra_arp_rate" : "classic_arp_rate");
        if (flagOn (arp + "_sync"))
            readout.arpSynced = true;
        else
            id = arp + "_hz";
    }

    auto* parameter = state.getParameter (id);
    const auto* raw = state.getRawParameterValue (id);
    // Returning a fresh result also drops a sync flag set above, so callers can take a null
    // parameter as the one sign of failure.
    if (parameter == nullptr || raw == nullptr)
        return {};

    readout.parameter = parameter;
    readout.value = clampToRange (*parameter, raw->load());
    return readout;
}

ModulationDepthFormatter::Context ModulationDepthFormatter::context (int target) const
{
    const auto readout = readoutState (target);
    if (readout.parameter == nullptr)
        return {};

    Context ctx;
    ctx.target = ModulationMatrix::findTarget (TargetID (target));
    ctx.parameter = readout.parameter;
    ctx.value = readout.value;
    ctx.arpSynced = readout.arpSynced;
    ctx.lfoSynced = readout.lfoSynced;
    ctx.units = unitsFor (*readout.parameter);
    // The target's unit is a fallback for parameters that reveal none themselves.
    // parameterValueText has no target and so does without it.
    if (ctx.units.kind == Units::plain && ctx.units.suffix.isEmpty() && ctx.target != nullptr)
        ctx.units.suffix = ctx.target->unit;
    return ctx;
}

//==============================================================================
ModulationDepthFormatter::Units ModulationDepthFormatter::unitsFor (const juce::RangedAudioParameter& parameter)
{
    // The first match wins, so the order matters: a "_pan" id is treated as pan whatever its label
    // says, and the range-based guesses apply only to parameters without a label.
    const auto id = parameter.getParameterID();
    const auto label = parameter.getLabel();
    const auto& range = parameter.getNormalisableRange();
    const auto* floatParameter = dynamic_cast<const juce::AudioParameterFloat*> (&parameter);

    if (id.contains ("_pan"))
        return { Units::pan, {}, 100.0, false };
    if (label.equalsIgnoreCase ("Hz"))
        return { Units::hertz, "Hz", 1.0, false };
    if (label == "s")
        return { Units::seconds, "s", 1.0, false };
    if (label == "ms")
        return { Units::milliseconds, "ms", 1.0, false };
    if (label == "cent" || label == "cents" || label == "ct")
        return { Units::plain, "ct", 1.0, false };
    // With a skewed 0 to 1 range the percentage follows the knob position rather than the stored
    // value, which is what the last field selects.
    if (id == "master_volume")
        return { Units::percent, "%", 100.0, range.start == 0.0f && range.end == 1.0f && range.skew != 1.0f };
    // The range tells fractions from ready percentages: 0 to 1 is scaled by 100, while 0 to 100 is
    // shown as it is.
    if (label == "%")
        return { Units::percent, "%", range.start >= -1.0f && range.end <= 2.0f ? 100.0 : 1.0, false };
    if (label.isNotEmpty())
        return { Units::plain, label, 1.0, false };
    if (floatParameter != nullptr && range.start >= 0.0f && range.end <= 2.0f)
        return { Units::percent, "%", 100.0, false };
    // These ids become percentages even when their range fails the test above, for instance by
    // starting below zero.
    if (floatParameter != nullptr && id.contains ("_distortion_") && (id.endsWith ("_bias") || id.endsWith ("_tone")))
        return { Units::percent, "%", 100.0, false };
    return {};
}

double ModulationDepthFormatter::coordinate (const juce::RangedAudioParameter& parameter, const Units& units, float value)
{
    // A plain 0.25 with scale 100 gives 25. With normalised set, the knob position is scaled
    // instead, so equal steps in value need not give equal steps on display.
    return units.scale * (units.normalised ? position (parameter, value) : (double) value);
}

juce::String ModulationDepthFormatter::number (double value, int decimals, bool isSigned)
{
    // Rounded half away from zero at the shown precision; a value that
    // rounds to zero is zero, so "-0" never shows.
    const auto factor = std::pow (10.0, decimals);
    auto rounded = std::round (value * factor) / factor;
    // Infinity and NaN also end up as zero, so the text is always a readable number.
    if (rounded == 0.0 || ! std::isfinite (rounded))
        rounded = 0.0;

    auto text = juce::String (rounded, decimals);
    // The check for a point protects whole numbers: trimming zeros from "100" would leave "1".
    // With a point, "2.50" becomes "2.5" and "3.00" becomes "3".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // The sign is decided after rounding, so 0.001 at two decimals shows "0" and not "+0".
    if (isSigned && rounded > 0.0)
        text = "+" + text;
    return text;
}

juce::String ModulationDepthFormatter::format (const Units& units, double value, bool isSigned)
{
    if (units.kind == Units::pan)
    {
        // Anything below 0.05 would round to zero at one decimal, so it reads as centre instead of
        // "L 0" or "R 0". The side letter carries the sign, and isSigned has no effect here.
        if (std::abs (value) < 0.05)
            return "C";
        return (value < 0.0 ? "L " : "R ") + number (std::abs (value), 1, false);
    }

    auto suffix = units.suffix;
    // The magnitude is tested so that negative changes switch unit too: -1500 becomes "-1.5 kHz",
    // and 0.25 seconds becomes "250 ms".
    if (units.kind == Units::hertz && std::abs (value) >= 1000.0)
    {
        value /= 1000.0;
        suffix = "kHz";
    }
    else if (units.kind == Units::seconds && std::abs (value) < 1.0)
    {
        value *= 1000.0;
        suffix = "ms";
    }

    const auto oneDecimal = units.kind == Units::percent || suffix == "deg" || suffix == "ct" || suffix == "dB";
    auto text = number (value, oneDecimal ? 1 : 2, isSigned);
    if (suffix.isNotEmpty())
        text << (suffix == "%" ? "" : " ") << suffix;
    return text;
}

//==============================================================================
float ModulationDepthFormatter::endpoint (const Context& ctx, bool bipolar, float amount, float source)
{
    // Without a target there is nothing to scale the amount by, so the base value comes back and
    // the shown change is zero.
    if (ctx.parameter == nullptr || ctx.target == nullptr)
        return ctx.value;

    const auto& range = ctx.parameter->getNormalisableRange();
    const auto scaled = ModulationMatrix::scaleAssignmentAmount (std::isfinite (amount) ? amount : 0.0f, *ctx.target, bipolar);
    const auto mod = source * scaled;

    // A synced arpeggiator value is an index, so the modulation is added in index steps without
    // applyTargetModulation. From 4, a modulation of 1.5 gives 5.5 and then 6, and 2.5 gives 6.5
    // and also 6, provided the range allows it.
    if (ctx.arpSynced)
        return juce::jlimit (range.start, range.end, std::nearbyint (ctx.value + mod)); // ties to even

    const TargetID target ((std::int32_t) ctx.target->id);
    auto e = ModulationMatrix::applyTargetModulation (target, ctx.value, mod, range.start, range.end);
    if (isDiscrete (*ctx.parameter))
        e = std::round (e);
    if (ctx.target->id == 96)
    {
        // The engine derives the arpeggiator's root from this target in the
        // same two steps; the shown change follows it.
        e = std::round (ModulationMatrix::applyTargetModulation (target, e, mod, range.start, range.end));
    }
    return e;
}

double ModulationDepthFormatter::displayChange (const Context& ctx, bool bipolar, float amount)
{
    // Both ends are converted before subtracting, because with normalised units the change depends
    // on where the base sits. The context must have a parameter, which callers check first.
    return coordinate (*ctx.parameter, ctx.units, endpoint (ctx, bipolar, amount, 1.0f))
         - coordinate (*ctx.parameter, ctx.units, ctx.value);
}

juce::String ModulationDepthFormatter::depthText (int target, bool bipolar, float amount) const
{
    const auto ctx = context (target);
    if (ctx.parameter == nullptr)
        return "--";
    // This text is not a number, so amountFromText refuses edits in the same state.
    if (ctx.lfoSynced)
        return "Inactive (sync)";
    return format (ctx.units, displayChange (ctx, bipolar, amount), true);
}

juce::String ModulationDepthFormatter::endpointLine (const Context& ctx, const char* name, bool bipolar, float amount,
                                                     float source) const
{
    // The value, the change and the limit mark all come from this one result, so they can't
    // disagree. Parameter and target must both be present, as depthTooltip ensures.
    const auto e = endpoint (ctx, bipolar, amount, source);
    const auto change = coordinate (*ctx.parameter, ctx.units, e) - coordinate (*ctx.parameter, ctx.units, ctx.value);
    auto line = juce::String ("\n") + name + ": " + parameterValueText (ctx.parameter->getParameterID(), e) + " (change "
              + format (ctx.units, change, true) + ")";
    if (atLimit (*ctx.parameter, (int) ctx.target->id, e))
        line << " [at limit]";
    return line;
}

juce::String ModulationDepthFormatter::depthTooltip (int target, bool bipolar, float amount) const
{
    const auto ctx = context (target);
    if (ctx.parameter == nullptr || ctx.target == nullptr)
        return "Target unavailable";

    const juce::String label (ctx.target->label);
    // This is the id of the parameter chosen by readoutState, so the base and endpoint lines show
    // the synced or free-running rate, whichever applies.
    const auto id = ctx.parameter->getParameterID();
    if (ctx.lfoSynced)
        return label + "\nInactive (sync)\nSynced rate: " + parameterValueText (id, ctx.value)
             + "\nThe DSP ignores free-rate modulation while tempo sync is enabled.";

    auto text = label + "\nDepth at source +1: " + format (ctx.units, displayChange (ctx, bipolar, amount), true);
    text << "\nBase (unmodulated): " << parameterValueText (id, ctx.value);
    // A unipolar source rests at zero, where the result is the base already printed, so one
    // endpoint line is enough.
    if (bipolar)
        text << endpointLine (ctx, "Source -1", bipolar, amount, -1.0f);
    text << endpointLine (ctx, "Source +1", bipolar, amount, 1.0f);
    text << (bipolar ? "\nBipolar: both endpoints shown; depth is the +1 wing." : "\nUnipolar: source 0 is the base.");
    text << "\nThis route alone; endpoints clamp to the knob limits.";
    if (target == 90 || target == 1718)
        text << (ctx.arpSynced ? "\nSync: signed division-index steps, not a duration delta."
                               : "\nFree: frequency delta from the active Hz parameter.");
    if (target == 96)
        text << "\nManual-root projection; non-manual modes may use a fixed or held note instead.";
    return text;
}

juce::String ModulationDepthFormatter::parameterValueText (const juce::String& parameterId, float value) const
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr || ! std::isfinite (value))
        return "--";

    value = clampToRange (*parameter, value);
    const auto units = unitsFor (*parameter);
    if (units.kind != Units::plain || units.suffix.isNotEmpty())
    {
        // Semitones, cents and decibels are offsets, so a positive value gets a plus sign, as in
        // "+3 dB".
        const auto isSigned = units.suffix == "st" || units.suffix == "ct" || units.suffix == "dB";
        return format (units, coordinate (*parameter, units, value), isSigned);
    }

    // Without known units the parameter formats itself. Its text may contain a signed zero, so
    // "-0.0" is cut to "0.0".
    auto text = parameter->getText (parameter->convertTo0to1 (value), 128);
    if (text.startsWithChar ('-') && ! containsNonZeroDigit (text.substring (1)))
        text = text.substring (1);
    return text;
}

//==============================================================================
bool ModulationDepthFormatter::parseDelta (const Units& units, const juce::String& text, double& out)
{
    // On failure the function returns false and leaves out untouched. On success out is in the
    // displayed coordinate of units, before division by the scale.
    auto rest = text.trim();
    double sign = 0.0; // 0: no pan side given

    if (units.kind == Units::pan)
    {
        if (rest.equalsIgnoreCase ("C"))
        {
            out = 0.0;
            return true;
        }
        const auto first = juce::CharacterFunctions::toUpperCase (rest[0]);
        if (first == 'L' || first == 'R')
        {
            // The letter replaces the sign: "L 25" gives -25. A negative number after a letter,
            // such as "L -25", is refused further down.
            sign = first == 'L' ? -1.0 : 1.0;
            rest = rest.substring (1).trimStart();
        }
    }

    // A number at the start, read with the point as decimal separator whatever
    // the process locale (from_chars takes no leading "+").
    const auto utf8 = rest.toStdString();
    const auto* begin = utf8.data();
    const auto* end = utf8.data() + utf8.size();
    const auto* start = begin;
    if (start != end && *start == '+')
        ++start;
    // Once a plus has been skipped, from_chars would still accept a minus, so "+-5" has to be
    // refused here.
    if (start != end && start != begin && (*start == '-' || *start == '+'))
        return false;

    double value = 0.0;
    const auto [next, error] = std::from_chars (start, end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan" as numbers, hence the finite test.
    if (error != std::errc() || ! std::isfinite (value))
        return false;

    const auto unit = juce::String (juce::CharPointer_UTF8 (next), juce::CharPointer_UTF8 (end)).trim().toLowerCase();

    if (sign != 0.0)
    {
        if (value < 0.0)
            return false;
        value *= sign;
    }

    // A bare number is in the base unit, not the one on show: where the box reads "1.5 kHz",
    // typing 2 means 2 Hz.
    if (unit.isEmpty() || unit == units.suffix.toLowerCase())
    {
        out = value;
        return true;
    }
    // These undo the unit switches made by format, so "1.5 kHz" gives 1500 and "250 ms" on a
    // seconds parameter gives 0.25.
    if (units.kind == Units::hertz && unit == "khz")
        out = value * 1000.0;
    else if (units.kind == Units::seconds && unit == "ms")
        out = value / 1000.0;
    else if (units.kind == Units::milliseconds && unit == "s")
        out = value * 1000.0;
    else if (units.kind == Units::pan && unit == "%")
        out = value;
    else if (units.suffix == "ct" && (unit == "cent" || unit == "cents"))
        out = value;
    else
        return false;
    return true;
}

float ModulationDepthFormatter::amountFromText (int target, bool bipolar, const juce::String& text, float current) const
{
    if (! std::isfinite (current))
        current = 0.0f;
    const auto ctx = context (target);
    if (ctx.parameter == nullptr || ctx.lfoSynced)
        return current;

    // Confirming the box as shown changes nothing.
    const auto trimmed = text.trim();
    // The shown text is rounded, so parsing it again would shift the amount slightly each time the
    // box is confirmed.
    if (trimmed.equalsIgnoreCase (depthText (target, bipolar, current)))
        return current;

    double delta = 0.0;
    if (! parseDelta (ctx.units, trimmed, delta))
        return current;
    if (delta == 0.0)
        return 0.0f;

    const auto sign = delta > 0.0 ? 1.0f : -1.0f;
    const auto wanted = std::abs (delta);
    const auto changeAt = [&] (float amount) { return std::abs (displayChange (ctx, bipolar, amount)); };
    // More than the full amount can deliver is answered with the full amount, which also
    // guarantees that the search below has an upper end reaching the wanted change.
    if (wanted > changeAt (sign))
        return sign;

    // Bisection relies on the change not shrinking as the amount grows. Throughout, hi reaches the
    // wanted change, while lo falls short of it or is still zero. Forty halvings shrink the gap to
    // 2 to the power of -40, about 1e-12.
    double lo = 0.0, hi = 1.0;
    for (int step = 0; step < 40; ++step)
    {
        const auto mid = (lo + hi) * 0.5;
        if (wanted > changeAt (sign * (float) mid))
            lo = mid;
        else
            hi = mid;
    }
    // Stepped parameters jump between lo and hi, so the nearer side wins. If 2.4 is wanted and the
    // sides give 2 and 3, the errors are 0.4 and 0.6 and lo is taken; a tie goes to hi.
    const auto loError = std::abs (changeAt (sign * (float) lo) - wanted);
    const auto hiError = std::abs (changeAt (sign * (float) hi) - wanted);
    return sign * (float) (loError < hiError ? lo : hi);
}

float ModulationDepthFormatter::parameterNormalizedValueFromText (const juce::String& parameterId, const juce::String& text,
                                                                   float current) const
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr)
        return current;

    const auto trimmed = text.trim();
    // Current is a normalised value, so it is turned into a real one for comparison. Unchanged
    // text returns it exactly, without rounding loss.
    const auto shown = parameterValueText (parameterId, parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, current)));
    if (trimmed.equalsIgnoreCase (shown))
        return current;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        // Choices are matched by name, ignoring case, and an unknown name keeps the current value.
        const auto index = choice->choices.indexOf (trimmed, true);
        return index < 0 ? current : parameter->convertTo0to1 ((float) index);
    }

    const auto units = unitsFor (*parameter);
    double number = 0.0;
    if (! parseDelta (units, trimmed, number))
        return current;
    const auto value = number / units.scale;
    // Here the typed percentage is already a knob position, so "50%" gives 0.5 without passing
    // through the skewed range.
    if (units.normalised)
        return (float) juce::jlimit (0.0, 1.0, value);
    const auto& range = parameter->getNormalisableRange();
    // Clamping comes before the conversion. On a 0 to 2 range shown in percent, "250%" becomes
    // 2.5, is held at 2 and returns 1.
    return parameter->convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, value));
}
} // namespace marlume::ui
