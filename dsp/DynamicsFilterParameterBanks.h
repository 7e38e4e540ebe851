#pragma once

#include "dsp/RackSlotBankWriter.h"

namespace marlume::dsp::rack_banks
{
/** The flexible distortion (41-53), multimode filter (77-85; 77 the filter
    mode, 85 the cutoff's modulation in semitones) and OTT compressor (100-124)
    banks of a slot's parameter block. Audio thread; see RackSlotBankWriter. */
void writeFlexibleDistortion (RackSlotBankWriter& writer) noexcept;
void writeMultimodeFilter (RackSlotBankWriter& writer) noexcept;
void writeOtt (RackSlotBankWriter& writer) noexcept;

/** The filter effect's mode value (an fx::FxFilterMode, 0 to 10) for the
    nearest-integer "filter_model" and "filter_mode" choice indices: a model
    above 0 (capped at 11, "Formant") names the visible kind itself; model 0
    ("Legacy") or below defers to the older mode, clamped to its nine kinds.
    Pure; any thread. */
int resolveFilterEffectMode (int modelIndex, int legacyModeIndex) noexcept;
} // namespace marlume::dsp::rack_banks
