/*
 * Adds the distortion, filter, OTT and cassette parameters of every effect slot to the layout, and
 * the newer filter model choice. Each function walks the slots, takes the slot's row of ids and
 * gives each position in that row a name, range and default. The position is the only link between
 * an id and its meaning, so the rows in ids::fxRack and the calls here must keep the same order.
 * Names come from the slot number, the effect and the part, which keeps equal parts of different
 * slots apart.
 */
#include "parameters/FxSlotNames.h"
#include "parameters/OttParameterSpec.h"
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterIds.h"

namespace marlume::parameters::building
{
void addFlexibleDistortionSlotParameters (Layout& layout)
{
    // The default and the stored value are indices into this list, so a new mode belongs at the
    // end if existing indices are to keep their meaning.
    const juce::StringArray modes { "Soft Clip", "Hard Clip", "Tube", "Diode", "Fold", "Rectify", "Asymmetric", "Bit Crush", "Downsample" };
    // Shared by the pre and post filters, which differ in their defaults: pre starts at index 0,
    // "Off", and post at index 1, "LP".
    const juce::StringArray filterTypes { "Off", "LP", "HP", "BP", "Notch" };

    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::flexibleDistortion[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Distortion", part); };

        addChoice (layout, id[0], name ("Mode"), modes, 0);
        addFloat (layout, id[1], name ("Drive"), 0.0f, 1.0f, 0.35f, 0.0001f, "", 0.0f);
        addFloat (layout, id[2], name ("Bias"), -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[3], name ("Tone"), -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[4], name ("Dynamics"), 0.0f, 1.0f, 0.35f, 0.0001f, "", 0.0f);
        addFloat (layout, id[5], name ("Mix"), 0.0f, 1.0f, 0.45f, 0.0001f, "", 0.0f);
        addChoice (layout, id[6], name ("Pre Type"), filterTypes, 0);
        // The last argument is the value at the middle of the knob, so half the travel covers 20
        // Hz to 1 kHz and the other half 1 kHz to 20 kHz.
        addFloat (layout, id[7], name ("Pre Cutoff"), 20.0f, 20000.0f, 12000.0f, 0.01f, "Hz", 1000.0f);
        // 0.707 is about 1 / sqrt(2), the Q of a second-order Butterworth filter, which has no
        // resonant peak.
        addFloat (layout, id[8], name ("Pre Q"), 0.35f, 18.0f, 0.707f, 0.0001f, "", 1.0f);
        addChoice (layout, id[9], name ("Post Type"), filterTypes, 1);
        addFloat (layout, id[10], name ("Post Cutoff"), 20.0f, 20000.0f, 16000.0f, 0.01f, "Hz", 1000.0f);
        addFloat (layout, id[11], name ("Post Q"), 0.35f, 18.0f, 0.707f, 0.0001f, "", 1.0f);
        addBool (layout, id[12], name ("Bypass"), false);
    }
}

void addMultimodeFilterSlotParameters (Layout& layout)
{
    // FilterExpansionState::fxLegacyToVisible has one entry for each of these nine texts in this
    // order, so a change here needs the same change there.
    const juce::StringArray modes { "LP 12", "LP 24", "HP 12", "HP 24", "BP", "Notch", "Peak", "Comb", "Formant" };

    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::multimodeFilter[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Filter", part); };

        // Default 1 is "LP 24", which fxLegacyToVisible turns into visible kind 2, the kind that
        // index 3 of the filter model list names too.
        addChoice (layout, id[0], name ("Mode"), modes, 1);
        // Centre at the geometric mean of 20 Hz and 20 kHz.
        addFloat (layout, id[1], name ("Cutoff"), 20.0f, 20000.0f, 8000.0f, 0.01f, "Hz", 632.4555f);
        addFloat (layout, id[2], name ("Resonance"), 0.0f, 1.0f, 0.18f, 0.0001f, "", 0.0f);
        addFloat (layout, id[3], name ("Drive"), 0.0f, 1.0f, 0.05f, 0.0001f, "", 0.0f);
        addFloat (layout, id[4], name ("Key Track"), 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[5], name ("Mix"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        // A float and not a choice, so values between whole numbers, such as 1.5, can be set.
        addFloat (layout, id[6], name ("Vowel"), 0.0f, 4.0f, 0.0f, 0.0001f, "", 0.0f);
        addBool (layout, id[7], name ("Bypass"), false);
    }
}

void addOttSlotParameters (Layout& layout)
{
    using Spec = fxRack::OttParameterSpec;
    // Twelve common parameters come first, then four for each band, then the bypass. Three bands
    // fill 12 to 23, so the bypass has index 24; a fourth band would start at 24 and collide with
    // it.
    constexpr size_t firstBandParameter = 12;
    constexpr size_t parametersPerBand = 4;

    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::ott[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "OTT", part); };

        addFloat (layout, id[0], name ("Depth"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[1], name ("Time"), 0.0f, 2.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[2], name ("In Gain"), -24.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
        addFloat (layout, id[3], name ("Out Gain"), -24.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
        addFloat (layout, id[4], name ("Upward"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[5], name ("Downward"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[6], name ("Low Gain"), -24.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
        addFloat (layout, id[7], name ("Mid Gain"), -24.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
        addFloat (layout, id[8], name ("High Gain"), -24.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
        // The two crossover ranges overlap between 700 Hz and 1 kHz, so the parameters alone do
        // not keep the low one below the high one: 1000 and 700 can be set together.
        addFloat (layout, id[9], name ("Low Crossover"), 80.0f, 1000.0f, 120.0f, 0.01f, "Hz", 250.0f);
        addFloat (layout, id[10], name ("High Crossover"), 700.0f, 12000.0f, 2500.0f, 0.1f, "Hz", 2500.0f);
        addFloat (layout, id[11], name ("Mix"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);

        for (size_t band = 0; band < Spec::bandNames.size(); ++band)
        {
            // Points at the band's first id, so bandId[0] to bandId[3] are its own four: band 1
            // starts at 12 + 1 * 4 = 16 and ends at 19.
            const auto* bandId = &id[firstBandParameter + band * parametersPerBand];
            auto bandName = [slot, band] (const char* part)
            {
                // The joined string is a temporary that lives until this return expression ends.
                // Keeping the raw pointer in a variable of its own would leave it dangling.
                return slotEffectName (slot, "OTT", (juce::String (Spec::bandNames[band]) + " " + part).toRawUTF8());
            };

            // The threshold defaults differ by band and come from OttParameterSpec; they have to
            // lie within -80..0 dB.
            addFloat (layout, bandId[0], bandName ("Below Threshold"), -80.0f, 0.0f, Spec::defaultBelowThresholdDb[band], 0.01f, "dB", 0.0f);
            addFloat (layout, bandId[1], bandName ("Above Threshold"), -80.0f, 0.0f, Spec::defaultAboveThresholdDb[band], 0.01f, "dB", 0.0f);
            addFloat (layout, bandId[2], bandName ("Up Strength"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
            addFloat (layout, bandId[3], bandName ("Down Strength"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        }

        addBool (layout, id[24], name ("Bypass"), false);
    }
}

void addCassetteSlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::cassette[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Cassette", part); };

        addFloat (layout, id[0], name ("Drive"), 0.0f, 1.0f, 0.3f, 0.0001f, "", 0.0f);
        // The default lies on the step grid: from -1 to -0.4393 is 5607 steps of 0.0001. A coarser
        // step would move it.
        addFloat (layout, id[1], name ("Bias"), -1.0f, 1.0f, -0.4393f, 0.0001f, "", 0.0f);
        addFloat (layout, id[2], name ("Wow"), 0.0f, 1.0f, 0.35f, 0.0001f, "", 0.0f);
        addFloat (layout, id[3], name ("Flutter"), 0.0f, 1.0f, 0.4f, 0.0001f, "", 0.0f);
        addFloat (layout, id[4], name ("Age"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[5], name ("Noise"), 0.0f, 1.0f, 0.09f, 0.0001f, "", 0.0f);
        addFloat (layout, id[6], name ("High Loss"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[7], name ("Mix"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addBool (layout, id[8], name ("Bypass"), false);
    }
}

void addFilterModelSlotParameters (Layout& layout)
{
    // Entry 0 defers to the slot's "filter_mode" through FilterExpansionState::fxLegacyToVisible.
    const juce::StringArray models { "Legacy", "LP 12", "LP 18", "LP 24", "LP 36", "HP 12", "HP 24", "BP", "Notch", "Peak", "Comb", "Formant" };

    // With default 0 a slot follows its older mode choice. Any other index n means visible kind n
    // - 1, so 2 is kind 1, "LP 18", which the older list cannot express. resolveFxFilterKind stops
    // at 11, the last entry here, so a longer list needs a higher limit there.
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
        addChoice (layout, ids::fxRack::multimodeFilterModel[(size_t) slot][0], slotName (slot, " Filter Model"), models, 0);
}
} // namespace marlume::parameters::building
