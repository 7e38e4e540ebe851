/*
 * Adds three groups of parameters with fixed ids, ranges and defaults, one per statement, so the
 * order of the statements is the order of creation. The effects go through the ordinary builders,
 * the envelopes through the legacy ones, and the matrix rows through the meta ones. A matrix row
 * combines ids from the id tables, labels from LegacyMatrixVocabulary and a default target from
 * the array below.
 */
#include "parameters/LegacyMatrixVocabulary.h"
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterIds.h"

#include <array>

/*
    Parameters that the engine no longer reads but that keep their host places and stored values:
    the old global effects section (still automatable), the fixed amplifier, filter and pitch
    envelopes, and the sixteen rows of the fixed modulation matrix (the last two meta and not
    automatable). The state migration reads them to bring older states up to date.
*/
namespace marlume::parameters::building
{
namespace
{
    // Default target of each legacy matrix row, by target id: master coarse and fine, the two
    // oscillators' coarse and fine, cutoff, resonance, wave positions, levels, balance, mixer
    // drive, noise level and filter drive.
    constexpr std::array<int, ids::numLegacyMatrixRows> defaultRowTargets { 1, 2, 5, 6, 8, 9, 23, 24, 11, 12, 13, 14, 17, 18, 20, 25 };
} // namespace

void addLegacyGlobalEffectParameters (Layout& layout)
{
    // The ids in this group are plain literals. The value tree state stores each value under its
    // id, so a changed spelling would cut the parameter off from values already saved, while the
    // display name next to it plays no part in that lookup.
    addBool (layout, "fx_saturation_on", "Saturation On", false);
    addFloat (layout, "fx_saturation_drive", "Saturation Drive", 0.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
    addFloat (layout, "fx_saturation_tone", "Saturation Tone", 20.0f, 20000.0f, 8000.0f, 0.01f, "Hz", 1000.0f);
    addFloat (layout, "fx_saturation_mix", "Saturation Mix", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);

    addBool (layout, "fx_chorus_on", "Chorus On", false);
    addFloat (layout, "fx_chorus_rate", "Chorus Rate", 0.01f, 10.0f, 0.25f, 0.001f, "Hz", 1.0f);
    addFloat (layout, "fx_chorus_depth", "Chorus Depth", 0.0f, 1.0f, 0.25f, 0.0001f, "", 0.0f);
    addFloat (layout, "fx_chorus_mix", "Chorus Mix", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);

    addBool (layout, "fx_delay_on", "Delay On", false);
    addFloat (layout, "fx_delay_time", "Delay Time", 1.0f, 2000.0f, 350.0f, 0.01f, "ms", 250.0f);
    addBool (layout, "fx_delay_sync", "Delay Sync", false);
    // Feedback ends at 0.95, below unity, unlike the 0 to 1 amounts around it.
    addFloat (layout, "fx_delay_feedback", "Delay Feedback", 0.0f, 0.95f, 0.25f, 0.0001f, "", 0.0f);
    addFloat (layout, "fx_delay_tone", "Delay Tone", 20.0f, 20000.0f, 6000.0f, 0.01f, "Hz", 1000.0f);
    addFloat (layout, "fx_delay_mix", "Delay Mix", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);

    addBool (layout, "fx_reverb_on", "Reverb On", false);
    addFloat (layout, "fx_reverb_size", "Reverb Size", 0.0f, 1.0f, 0.35f, 0.0001f, "", 0.0f);
    addFloat (layout, "fx_reverb_decay", "Reverb Decay", 0.1f, 20.0f, 2.0f, 0.001f, "s", 3.0f);
    addFloat (layout, "fx_reverb_tone", "Reverb Tone", 20.0f, 20000.0f, 7000.0f, 0.01f, "Hz", 1000.0f);
    addFloat (layout, "fx_reverb_mix", "Reverb Mix", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
}

void addLegacyEnvelopeParameters (Layout& layout)
{
    // Shared by the filter and pitch envelopes; the amplifier envelope has no polarity. Saved
    // values are indices, so "Up" has to stay at 0 and "Down" at 1.
    const juce::StringArray polarities { "Up", "Down" };

    addLegacyFloat (layout, "amp_attack", "Amp Attack", 0.0f, 10.0f, 0.005f, 0.0001f, "s", 0.25f);
    addLegacyFloat (layout, "amp_decay", "Amp Decay", 0.0f, 10.0f, 0.2f, 0.0001f, "s", 0.5f);
    addLegacyFloat (layout, "amp_sustain", "Amp Sustain", 0.0f, 1.0f, 0.8f, 0.0001f, "", 0.0f);
    // Release starts at 0.001 s in all three envelopes, whereas attack and decay may reach 0.
    addLegacyFloat (layout, "amp_release", "Amp Release", 0.001f, 20.0f, 0.2f, 0.0001f, "s", 1.0f);
    addLegacyFloat (layout, "amp_velocity", "Amp Velocity", 0.0f, 1.0f, 0.5f, 0.0001f, "", 0.0f);

    addLegacyFloat (layout, "filter_env_amount", "Filter Env Amount", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addLegacyFloat (layout, "filter_env_attack", "Filter Env Attack", 0.0f, 10.0f, 0.01f, 0.0001f, "s", 0.25f);
    addLegacyFloat (layout, "filter_env_decay", "Filter Env Decay", 0.0f, 10.0f, 0.25f, 0.0001f, "s", 0.5f);
    addLegacyFloat (layout, "filter_env_sustain", "Filter Env Sustain", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addLegacyFloat (layout, "filter_env_release", "Filter Env Release", 0.001f, 20.0f, 0.2f, 0.0001f, "s", 1.0f);
    addLegacyChoice (layout, "filter_env_polarity", "Filter Env Polarity", polarities, 0);

    // The amount is signed and measured in semitones, up to two octaves either way. The filter
    // envelope's amount is signed as well but has no unit and runs from -1 to 1.
    addLegacyFloat (layout, "pitch_env_amount", "Pitch Env Amount", -24.0f, 24.0f, 0.0f, 0.01f, "st", 0.0f);
    addLegacyFloat (layout, "pitch_env_attack", "Pitch Env Attack", 0.0f, 10.0f, 0.0f, 0.0001f, "s", 0.25f);
    addLegacyFloat (layout, "pitch_env_decay", "Pitch Env Decay", 0.0f, 10.0f, 0.15f, 0.0001f, "s", 0.5f);
    addLegacyFloat (layout, "pitch_env_sustain", "Pitch Env Sustain", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addLegacyFloat (layout, "pitch_env_release", "Pitch Env Release", 0.001f, 20.0f, 0.05f, 0.0001f, "s", 1.0f);
    // Default index 2 is "Both".
    addLegacyChoice (layout, "pitch_env_target", "Pitch Env Target", { "VCO I", "VCO II", "Both" }, 2);
    addLegacyChoice (layout, "pitch_env_polarity", "Pitch Env Polarity", polarities, 0);
}

void addLegacyMatrixParameters (Layout& layout)
{
    // Both lists are built once ahead of the loop, since each row takes the same texts and the
    // target list alone has 535 entries.
    const auto sources = LegacyMatrixVocabulary::sourceLabels();
    const auto targets = LegacyMatrixVocabulary::targetLabels();

    for (int row = 0; row < ids::numLegacyMatrixRows; ++row)
    {
        const auto index = (size_t) row;
        const auto name = "Matrix " + juce::String (row + 1);
        // Rows take successive sources: row 0 gets source 0, row 15 gets source 15. The remainder
        // would wrap back to source 0 only from row 24 on.
        const auto defaultSource = row % LegacyMatrixVocabulary::numSources;
        // A default has to be a valid index into the target list. The largest entry of the array
        // is 25, well under 535, so the fallback to target 0 applies only if an entry beyond the
        // list is put there.
        const auto defaultTarget = defaultRowTargets[index] < LegacyMatrixVocabulary::numTargets ? defaultRowTargets[index] : 0;

        addMetaChoice (layout, ids::matrix::enabled[index], name + " Enabled", { "Off", "On" }, 0);
        addMetaChoice (layout, ids::matrix::source[index], name + " Source", sources, defaultSource);
        // The default polarity follows the row's default source, so the two agree in a fresh
        // state: index 1, "Bipolar", for a bipolar source and index 0 otherwise. It is worked out
        // once here and does not follow later source changes.
        addMetaChoice (layout, ids::matrix::polarity[index], name + " Polarity", { "Unipolar", "Bipolar" },
                       LegacyMatrixVocabulary::isBipolarSource (defaultSource) ? 1 : 0);
        addMetaChoice (layout, ids::matrix::target[index], name + " Target", targets, defaultTarget);
        // The depth is a float and so cannot use addMetaChoice; the meta and non-automatable flags
        // are spelled out instead. Its default of 0 lies in the middle of the signed range.
        addFloatWithAttributes (layout, ids::matrix::amount[index], name + " Depth", juce::NormalisableRange<float> (-1.0f, 1.0f, 0.0001f), 0.0f,
                                juce::AudioParameterFloatAttributes().withMeta (true).withAutomatable (false));
    }
}
} // namespace marlume::parameters::building
