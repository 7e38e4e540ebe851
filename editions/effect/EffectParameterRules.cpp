/*
 * Decides from parameter ids and source numbers what the effect edition keeps of the synthesiser.
 * A route is tested at both ends: its source against two number ranges, and its target by looking
 * up the parameter id in the target table and putting that id through the same rule as the host
 * parameters.
 */
#include "editions/effect/EffectParameterRules.h"

#include "modulation/ModulationTargets.h"

namespace marlume::product
{
bool isEffectOutputOrMacroParameter (const juce::String& id)
{
    if (id == "master_volume" || id == "stereo_width" || id == "mono_bass")
        return true;

    // Whole characters, not bytes: "macro" and one digit from 1 to 8.
    return id.length() == 6 && id.startsWith ("macro") && id[5] >= '1' && id[5] <= '8';
}

bool supportsParameter (const juce::String& id)
{
    if (isEffectOutputOrMacroParameter (id) || id.startsWith ("fx_slot_"))
        return true;

    if (id == "xy_pad_x" || id == "xy_pad_y")
        return true;

    if (!id.startsWith ("lfo"))
        return false;

    // "lfo1_rate" passes here, while "lfo1_mode" does not.
    return !id.endsWith ("_mode") && !id.endsWith ("_lr_phase");
}

bool isKeyTrackParameter (const juce::String& id)
{
    return id.endsWith ("_filter_key_track");
}

bool offersEffectSource (modulation::SourceID source)
{
    const auto s = source.value;
    return (s >= 4 && s <= 15) || (s >= 22 && s <= 29);
}

bool offersEffectTarget (modulation::TargetID target)
{
    // An invalid target has to be turned away before its index reads the table.
    if (!target.isValid())
        return false;
    const juce::String id (modulation::getTargetTable()[target.index()].parameterId);
    return supportsParameter (id) && !isKeyTrackParameter (id);
}

bool admitsEffectRoute (modulation::SourceID source, modulation::TargetID target)
{
    return offersEffectSource (source) && offersEffectTarget (target);
}
} // namespace marlume::product
