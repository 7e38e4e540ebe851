/*
 * Registers the host parameters for voices, pitch, the XY pad, output, master tuning, macros and
 * glide, one group to a function. The functions share no state: each adds to the layout it is
 * handed, so the caller decides which groups exist and in what order they are added. Only the
 * output group consults the layout's rules; the others add the same parameters for every layout.
 */
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterIds.h"

namespace marlume::parameters::building
{
void addVoiceAndPitchParameters (Layout& layout)
{
    addChoice (layout, "voice_mode", "Voice Mode", { "Poly", "Mono", "Legato" }, 0);
    addChoice (layout, "note_priority", "Note Priority", { "Latest", "Lowest", "Highest" }, 0);
    addInt (layout, "polyphony", "Polyphony", 1, 32, 16);
    addInt (layout, "unison_voices", "Unison Voices", 1, 4, 1);
    addFloat (layout, "unison_detune", "Unison Detune", 0.0f, 50.0f, 0.0f, 0.01f, "cent", 0.0f);
    addFloat (layout, "glide_time", "Glide Time", 0.0f, 2000.0f, 0.0f, 0.01f, "ms", 250.0f);
    // The down range is a positive number as well, 0 to 48, so direction lies in which parameter
    // is read and not in a sign.
    addInt (layout, "pitch_bend_range", "Pitch Bend Up", 0, 48, 2);
    addInt (layout, "pitch_bend_down_range", "Pitch Bend Down", 0, 48, 2);
    addBool (layout, "mpe_enabled", "MPE Enable", true);
}

void addXyPadParameters (Layout& layout)
{
    addFloat (layout, "xy_pad_x", "XY Pad X", 0.0f, 1.0f, 0.5f, 0.0001f, "", 0.0f);
    addFloat (layout, "xy_pad_y", "XY Pad Y", 0.0f, 1.0f, 0.5f, 0.0001f, "", 0.0f);
}

void addOutputAndMasterTuningParameters (Layout& layout)
{
    // Both branches use the id "master_volume", so a layout holds one or the other. The same plain
    // value differs between them: 1.0 is the middle of the first range and the top of the second.
    if (layout.getRules().linearOutputVolume)
        addFloat (layout, "master_volume", "Output Volume", 0.0f, 2.0f, 1.0f, 0.0001f, "", 0.0f);
    else
        addFloat (layout, "master_volume", "Master Volume", 0.0f, 1.0f, 0.764549f, 0.0001f, "", 0.764549f);

    // "Output Gain" and "Limiter On" keep their host places and stored values
    // for older sessions and automation; no stage reads them (there is no
    // output limiter: levels are the sounds' own).
    addFloat (layout, "output_gain", "Output Gain", -24.0f, 12.0f, -6.0f, 0.01f, "dB", 0.0f);
    addFloat (layout, "stereo_width", "Stereo Width", 0.0f, 2.0f, 1.0f, 0.0001f, "", 0.0f);
    addBool (layout, "limiter_on", "Limiter On", true);
    addBool (layout, "mono_bass", "Mono Bass", false);
    addSemitoneFloat (layout, "master_coarse", "Master Coarse");
    addFloat (layout, "master_fine", "Master Fine", -100.0f, 100.0f, 0.0f, 0.01f, "cent", 0.0f);
}

void addMacroParameters (Layout& layout)
{
    // Ids count from 0 and shown names from 1: index 0 is "Macro 1".
    for (int i = 0; i < ids::numMacros; ++i)
        addFloat (layout, ids::macro[(size_t) i], "Macro " + juce::String (i + 1), 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
}

void addGlideLegatoParameter (Layout& layout)
{
    addBool (layout, "glide_legato", "Glide Fingered", false);
}
} // namespace marlume::parameters::building
