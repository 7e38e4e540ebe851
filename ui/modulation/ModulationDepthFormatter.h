#pragma once

#include "modulation/ModulationTargets.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    The depth of a modulation route in its target's own units.

    A route's amount (-1 to 1) says little to a musician; this turns it into
    the change it makes to the target's displayed value when its source is at
    +1 ("+12 st", "-350 Hz", "+25%", "R 40"), explains it with the values at
    both source extremes, formats any parameter value the same way, and reads
    typed depths and typed parameter values back. The scaling and the
    target's modulation law are the modulation matrix's own
    (scaleAssignmentAmount, applyTargetModulation, the registered knob
    ranges): the text shows what the engine does, never a second derivation.

    Every call looks its parameter up afresh by id, so a restored state or a
    missing parameter never leaves a stale pointer; a target outside the
    table, a missing parameter or a non-finite value gives "--" (tooltips
    "Target unavailable"), never "nan". Reads only; message thread.
*/
class ModulationDepthFormatter
{
public:
    /** How a parameter's values are shown. */
    struct Units
    {
        enum Kind
        {
            plain = 0,
            hertz = 1,
            seconds = 2,
            milliseconds = 3,
            percent = 4,
            pan = 5
        };

        int kind = plain;
        juce::String suffix;
        double scale = 1.0;     // display number per parameter unit (or per normalised position)
        bool normalised = false; // shows the knob position (skew included) instead of the value
    };

    /** The parameter a target shows and its current value. */
    struct ReadoutState
    {
        float value = 0.0f; // clamped to the parameter's range
        bool arpSynced = false;
        bool lfoSynced = false;
        juce::RangedAudioParameter* parameter = nullptr; // null: no parameter
    };

    struct Context
    {
        const modulation::TargetDescriptor* target = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
        float value = 0.0f;
        Units units;
        bool arpSynced = false;
        bool lfoSynced = false;
    };

    explicit ModulationDepthFormatter (juce::AudioProcessorValueTreeState& parameterState) : state (parameterState) {}

    /** The signed change of the target's displayed value with the source at +1. */
    juce::String depthText (int target, bool bipolar, float amount) const;
    /** Several lines: the depth, the base value, the endpoints and how to read them. */
    juce::String depthTooltip (int target, bool bipolar, float amount) const;
    ReadoutState readoutState (int target) const;
    Context context (int target) const;
    /** A parameter value in the parameter's units; "--" when missing or not finite. */
    juce::String parameterValueText (const juce::String& parameterId, float value) const;
    /** The amount whose depth text the typed text names; current when unreadable. */
    float amountFromText (int target, bool bipolar, const juce::String& text, float current) const;
    /** A typed parameter value read back into the normalised range; current when unreadable. */
    float parameterNormalizedValueFromText (const juce::String& parameterId, const juce::String& text, float current) const;

    static Units unitsFor (const juce::RangedAudioParameter& parameter);
    /** Reads a number with an optional unit into display units. */
    static bool parseDelta (const Units& units, const juce::String& text, double& out);
    /** The parameter value the route reaches with its source at source (+1 or -1). */
    static float endpoint (const Context& context, bool bipolar, float amount, float source);
    /** The display number of a parameter value. */
    static double coordinate (const juce::RangedAudioParameter& parameter, const Units& units, float value);
    static juce::String format (const Units& units, double number, bool isSigned);
    static juce::String number (double value, int decimals, bool isSigned);

private:
    /** The change of the display number between the base and the endpoint at +1. */
    static double displayChange (const Context& context, bool bipolar, float amount);
    juce::String endpointLine (const Context&, const char* name, bool bipolar, float amount, float source) const;

    juce::AudioProcessorValueTreeState& state;
};
} // namespace marlume::ui
