#pragma once

#include <juce_core/juce_core.h>

namespace marlume::parameters::building
{
/** "FX Slot <n> <effect word> <part>" for slot index 0..15 (shown as 1..16). */
inline juce::String slotEffectName (int slotIndex, const char* effectWord, const char* part)
{
    return "FX Slot " + juce::String (slotIndex + 1) + " " + effectWord + " " + part;
}

/** "FX Slot <n>" followed by a suffix that starts with a space, for slot index 0..15. */
inline juce::String slotName (int slotIndex, const char* suffix)
{
    return "FX Slot " + juce::String (slotIndex + 1) + suffix;
}
} // namespace marlume::parameters::building
