#pragma once

#include "wavetable/authoring/Document.h"

namespace marlume::wavetable
{
class WavetableBank;
}

namespace marlume::wavetable::authoring
{
/**
    An editable copy of a built-in table: the 256 frames of its top level
    (2048 samples each, the level a 0 Hz note reads), as a new Document named
    "User Wavetable" of source kind 2 and source label
    "MARLUME wavetable copy". The wavetable editor starts from it when an
    oscillator plays a built-in table. Message thread.
*/
namespace built_in_table_copy
{
/** tableIndex is limited to 0 .. 24. On failure out is unchanged. */
juce::Result create (const WavetableBank& bank, int tableIndex, Document& out);
} // namespace built_in_table_copy
} // namespace marlume::wavetable::authoring
