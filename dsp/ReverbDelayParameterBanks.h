#pragma once

#include "dsp/RackSlotBankWriter.h"

namespace marlume::dsp::rack_banks
{
/** The reverb and delay banks of a slot's parameter block, with their
    character choices: shimmer reverb 0-9 and 56, algorithmic reverb 10-20 and
    55, stereo delay 21-40 and 54 (38-40 the free times' modulation as offsets
    in ms), ping-pong delay 86-99 (99 the time's modulation as an offset in ms).
    Audio thread; see RackSlotBankWriter. */
void writeShimmerReverb (RackSlotBankWriter& writer) noexcept;
void writeAlgorithmicReverb (RackSlotBankWriter& writer) noexcept;
void writeStereoDelay (RackSlotBankWriter& writer) noexcept;
void writePingPongDelay (RackSlotBankWriter& writer) noexcept;
} // namespace marlume::dsp::rack_banks
