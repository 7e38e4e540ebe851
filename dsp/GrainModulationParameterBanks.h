#pragma once

#include "dsp/RackSlotBankWriter.h"

namespace marlume::dsp::rack_banks
{
/** The micro-grain (59-76), BBD chorus (125-129), rotary (130-134) and
    cassette (135-143) banks of a slot's parameter block. Audio thread; see
    RackSlotBankWriter. */
void writeMicroGrain (RackSlotBankWriter& writer) noexcept;
void writeBbdChorus (RackSlotBankWriter& writer) noexcept;
void writeRotary (RackSlotBankWriter& writer) noexcept;
void writeCassette (RackSlotBankWriter& writer) noexcept;
} // namespace marlume::dsp::rack_banks
