/*
 * Adds the parameters of the two oscillators, in groups that a caller can place separately in the
 * creation order. Where both oscillators need the same set, a loop over a small table of prefixes
 * and defaults creates it, finishing the first oscillator before the second. The other groups are
 * written out because their order, names or defaults do not fit that loop, or because a parameter
 * exists once only.
 */
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterRanges.h"
#include "wavetable/WavetableMetadata.h"

namespace marlume::parameters::building
{
namespace
{
    struct OscillatorDefaults
    {
        // The id prefix ends in an underscore and the name prefix has no trailing space, so id
        // suffixes start with a letter and name suffixes with a space: "osc1_" + "level", "VCO I"
        // + " Level".
        const char* idPrefix;
        const char* namePrefix;
        float wavePosition;
        float level;
    };

    // The first oscillator starts at full level and the second at 0, so the second stays silent
    // until its level is raised.
    constexpr OscillatorDefaults oscillators[] = { { "osc1_", "VCO I", 0.5909f, 1.0f }, { "osc2_", "VCO II", 0.0f, 0.0f } };

    // The builders copy the id text, so a temporary id string is enough.
    juce::String idOf (const OscillatorDefaults& osc, const char* suffix)
    {
        // The conversion to juce::String is required, as two plain character pointers cannot be
        // added.
        return juce::String (osc.idPrefix) + suffix;
    }

    juce::String nameOf (const OscillatorDefaults& osc, const char* suffix)
    {
        return juce::String (osc.namePrefix) + suffix;
    }

    juce::StringArray makeWavetableChoices()
    {
        juce::StringArray names;

        // The choice index is the position in the metadata, so the order of that table is part of
        // saved states. The length is passed along with the pointer, so the name need not end in a
        // null character.
        for (const auto& table : wavetable::metadata)
            names.add (juce::String (table.displayName.data(), table.displayName.size()));

        return names;
    }
} // namespace

void addOscillatorParameters (Layout& layout)
{
    for (const auto& osc : oscillators)
    {
        addFloat (layout, idOf (osc, "wave_position").toRawUTF8(), nameOf (osc, " Wave Position"), 0.0f, 1.0f, osc.wavePosition, 0.0001f, "", 0.0f);
        // The default index 2 is the text "0". The octave shift is the index minus 2, from -2 at
        // index 0 to +2 at index 4.
        addChoice (layout, idOf (osc, "octave").toRawUTF8(), nameOf (osc, " Octave"), { "-2", "-1", "0", "+1", "+2" }, 2);
        addInt (layout, idOf (osc, "semitone").toRawUTF8(), nameOf (osc, " Semitone"), -12, 12, 0);
        // One hundred cents make a semitone, so fine tuning reaches exactly one semitone either
        // way.
        addFloat (layout, idOf (osc, "fine").toRawUTF8(), nameOf (osc, " Fine Tune"), -100.0f, 100.0f, 0.0f, 0.01f, "cent", 0.0f);
        addFloat (layout, idOf (osc, "level").toRawUTF8(), nameOf (osc, " Level"), 0.0f, 1.0f, osc.level, 0.0001f, "", 0.0f);
        addFloat (layout, idOf (osc, "phase").toRawUTF8(), nameOf (osc, " Phase"), 0.0f, 360.0f, 0.0f, 0.01f, "deg", 0.0f);
        addBool (layout, idOf (osc, "random_phase").toRawUTF8(), nameOf (osc, " Random Phase"), true);
        addFloat (layout, idOf (osc, "drift").toRawUTF8(), nameOf (osc, " Drift Amount"), 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    }
}

void addOscillatorCoarseParameters (Layout& layout)
{
    addSemitoneFloat (layout, "osc1_coarse", "VCO I Coarse");
    addSemitoneFloat (layout, "osc2_coarse", "VCO II Coarse");
}

void addOscillatorUnisonParameters (Layout& layout)
{
    for (const auto& osc : oscillators)
    {
        // This is a voice count and not an index; it starts at 1, so zero voices cannot be
        // selected.
        addInt (layout, idOf (osc, "unison_voices").toRawUTF8(), nameOf (osc, " Unison Voices"), 1, 8, 1);
        addFloat (layout, idOf (osc, "unison_detune").toRawUTF8(), nameOf (osc, " Unison Detune"), 0.0f, 50.0f, 12.0f, 0.01f, "cent", 0.0f);
        addFloat (layout, idOf (osc, "unison_spread").toRawUTF8(), nameOf (osc, " Unison Spread"), 0.0f, 1.0f, 0.75f, 0.0001f, "", 0.0f);
        addFloat (layout, idOf (osc, "unison_blend").toRawUTF8(), nameOf (osc, " Unison Blend"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
    }
}

void addOscillatorWavetableAndPanParameters (Layout& layout)
{
    const auto wavetables = makeWavetableChoices();
    // Both wavetables come before both pans. Folding these calls into the per-oscillator loop
    // would create wavetable, pan, wavetable, pan and so change the order. The defaults are the
    // first and second table, so the metadata needs at least two entries.
    addChoice (layout, "osc1_wavetable", "VCO I Wavetable", wavetables, 0);
    addChoice (layout, "osc2_wavetable", "VCO II Wavetable", wavetables, 1);
    addFloat (layout, "osc1_pan", "VCO I Pan", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "osc2_pan", "VCO II Pan", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
}

void addOscillatorDiscreteSourceParameters (Layout& layout)
{
    const juce::StringArray sources { "Continuous Morph", "DDS CORE", "DDS ALT A", "DDS ALT B", "921 VCO", "3340 POLY" };
    // Both oscillators default to index 0, "Continuous Morph".
    addChoice (layout, "osc1_discrete_source", "VCO I Discrete Source", sources, 0);
    addChoice (layout, "osc2_discrete_source", "VCO II Discrete Source", sources, 0);
}

void addOscillatorPhaseSyncParameter (Layout& layout)
{
    // One switch serves both oscillators, hence the id without a number.
    addBool (layout, "osc_phase_sync", "Osc Phase Sync", false);
}

void addOscillatorSampleSourceAndPhaseModulationParameters (Layout& layout)
{
    // Index 0 is the wavetable, and from there on the index equals the number in the label: index
    // 3 is "NUVRA ARP 3".
    const juce::StringArray sources { "Wavetable",     "NUVRA ARP 1", "NUVRA ARP 2", "NUVRA ARP 3",
                                      "NUVRA ARP 4",   "NUVRA ARP 5", "NUVRA ARP 6" };
    // These names say "OSC 1" and not "VCO I", so nameOf cannot produce them.
    addChoice (layout, "osc1_sample_source", "OSC 1 Sample Source", sources, 0);
    addChoice (layout, "osc2_sample_source", "OSC 2 Sample Source", sources, 0);

    // Exists for oscillator 1 only. The value is a percentage from 0 to 100 on a linear range, as
    // no skew is given. JUCE also passes a maximum text length to the formatter, which is ignored
    // here.
    addFloatWithAttributes (layout, "osc1_pm_amount", "OSC 1 PM Amount", juce::NormalisableRange<float> (0.0f, 100.0f, 0.01f), 0.0f,
                            juce::AudioParameterFloatAttributes()
                                .withLabel ("%")
                                .withStringFromValueFunction ([] (float value, int) { return percentText (value); }));
}
} // namespace marlume::parameters::building
