/*
 * Declares the parameters of both voice filters and the routing between them. The first filter is
 * spread over several functions because its parts are created at different steps, while the second
 * filter and the routing come from one. Two local helpers give both filters the same cutoff curve
 * and the same four input switches, so a change to a helper affects both.
 */
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterRanges.h"

namespace marlume::parameters::building
{
namespace
{
    // The default of 20000 Hz is the top of the range. No text reader is supplied, so
    // addFloatWithAttributes adds the clamped one and a typed "25000" gives 20000.
    void addCutoff (Layout& layout, const char* id, const char* name)
    {
        addFloatWithAttributes (layout, id, name, makeFilterCutoffRange(), 20000.0f, juce::AudioParameterFloatAttributes().withLabel ("Hz"));
    }

    void addInputSwitches (Layout& layout, const char* idPrefix, const juce::String& namePrefix)
    {
        const juce::String prefix (idPrefix);
        // The joined String is a temporary that lives until the end of the statement, so its raw
        // pointer is valid for the addBool call but must not be kept in a variable. The id prefix
        // brings its own underscore, while the name prefix needs none: "filter2_input_" gives
        // "filter2_input_sub", shown as "Filter 2 Input SUB".
        addBool (layout, (prefix + "sub").toRawUTF8(), namePrefix + " SUB", true);
        addBool (layout, (prefix + "vco1").toRawUTF8(), namePrefix + " OSC 1", true);
        addBool (layout, (prefix + "vco2").toRawUTF8(), namePrefix + " OSC 2", true);
        addBool (layout, (prefix + "noise").toRawUTF8(), namePrefix + " Noise", true);
    }
} // namespace

void addFilterOneParameters (Layout& layout)
{
    // Index 1 selects "LP 24". This list is numbered differently from "filter_model", where "LP
    // 24" is entry 3, so indices cannot be copied from one to the other.
    addChoice (layout, "filter_type", "Filter Type", { "LP 12", "LP 24", "HP", "BP", "Notch" }, 1);
    addCutoff (layout, "filter_cutoff", "Filter Cutoff");
    addFloat (layout, "filter_resonance", "Filter Resonance", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "filter_drive", "Filter Drive", 0.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
    addFloat (layout, "filter_key_tracking", "Filter Key Tracking", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "filter_output", "Filter Output", 0.0f, 1.0f, 0.85f, 0.0001f, "", 0.0f);
}

void addFilterOneInputParameters (Layout& layout)
{
    addInputSwitches (layout, "filter_input_", "Filter Input");
}

void addFilterModelParameter (Layout& layout)
{
    // Entry 0 defers to "filter_type" through FilterExpansionState::synthLegacyToVisible.
    addChoice (layout, "filter_model", "Filter Model",
               { "Legacy", "LP 12", "LP 18", "LP 24", "LP 36", "HP", "BP", "Notch", "Comb", "Formant" }, 0);
}

// A float, not a choice, so positions between whole numbers are possible, in steps of 0.0001.
void addFilterVowelParameter (Layout& layout)
{
    addFloat (layout, "filter_vowel", "Filter Vowel", 0.0f, 4.0f, 0.0f, 0.0001f, "", 0.0f);
}

void addFilterAnalogParameter (Layout& layout)
{
    addBool (layout, "filter_analog", "Filter Analog", false);
}

void addFilterTwoAndRoutingParameters (Layout& layout)
{
    // Starts at "OFF". Entries 1 to 9 match those of "filter_model" index for index; only entry 0
    // differs in meaning.
    addChoice (layout, "filter2_type", "Filter 2 Type",
               { "OFF", "LP 12", "LP 18", "LP 24", "LP 36", "HP", "BP", "Notch", "Comb", "Formant" }, 0);
    addCutoff (layout, "filter2_cutoff", "Filter 2 Cutoff");
    addFloat (layout, "filter2_resonance", "Filter 2 Resonance", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "filter2_drive", "Filter 2 Drive", 0.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
    addFloat (layout, "filter2_key_tracking", "Filter 2 Key Tracking", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "filter2_vowel", "Filter 2 Vowel", 0.0f, 4.0f, 0.0f, 0.0001f, "", 0.0f);
    addInputSwitches (layout, "filter2_input_", "Filter 2 Input");
    addChoice (layout, "filter_routing", "Filter Routing", { "SER", "PAR" }, 0);
    // Each filter has its own mix, and both start at the maximum of 1.
    addFloat (layout, "filter_mix", "Filter Mix", 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "filter2_mix", "Filter 2 Mix", 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
}
} // namespace marlume::parameters::building
