/*
 * Adds two groups of per-slot effect parameters, walking the slots in ascending order. Every id
 * comes from entry 0 of its slot's row, and the Layout that receives the parameters decides which
 * run each one joins.
 */
#include "parameters/FxSlotNames.h"
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterIds.h"

namespace marlume::parameters::building
{
void addCharacterAmountAndNoisePolicySlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto index = (size_t) slot;
        addFloat (layout, ids::fxRack::fxCharacterAmount[index][0], slotName (slot, " Character Amount"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addChoice (layout, ids::fxRack::fxNoisePolicy[index][0], slotName (slot, " Noise Policy"), { "Off", "Dynamic", "On" }, 0);
    }
}

void addOutputGainSlotParameters (Layout& layout)
{
    // The name is put together here because slotName would give "FX Slot 1"; slot 0 has to read
    // "FX 1 Output".
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
        addFloat (layout, ids::fxRack::outputGain[(size_t) slot][0], "FX " + juce::String (slot + 1) + " Output",
                  -24.0f, 24.0f, 0.0f, 0.1f, "dB", 0.0f);
}
} // namespace marlume::parameters::building
