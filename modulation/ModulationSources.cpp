/*
 * Holds the constant table of modulation sources and hands out either the whole table or one row.
 * A lookup indexes the array directly with the source id, and a compile-time check keeps that
 * valid by comparing each row's id with its position. The returned pointers refer to static
 * storage, so callers do not own them.
 */
#include "modulation/ModulationSources.h"

namespace marlume::modulation
{
namespace
{
// Position matters: a row inserted in the middle needs all later ids raised by one, or the
// assertion below fails. The last column is 1 for the four LFO rows and 0 for the others.
constexpr std::array<SourceDescriptor, numSources> sourceTable { {
    { 0, "env1", "ENV 1", true, true, 0 },
    { 1, "env2", "ENV 2", true, false, 0 },
    { 2, "env3", "ENV 3", true, false, 0 },
    { 3, "env4", "ENV 4", true, false, 0 },
    { 4, "lfo1", "LFO 1", true, false, 1 },
    { 5, "lfo2", "LFO 2", true, false, 1 },
    { 6, "lfo3", "LFO 3", true, false, 1 },
    { 7, "lfo4", "LFO 4", true, false, 1 },
    { 8, "macro1", "Macro 1", false, false, 0 },
    { 9, "macro2", "Macro 2", false, false, 0 },
    { 10, "macro3", "Macro 3", false, false, 0 },
    { 11, "macro4", "Macro 4", false, false, 0 },
    { 12, "macro5", "Macro 5", false, false, 0 },
    { 13, "macro6", "Macro 6", false, false, 0 },
    { 14, "macro7", "Macro 7", false, false, 0 },
    { 15, "macro8", "Macro 8", false, false, 0 },
    { 16, "velocity", "Velocity", true, false, 0 },
    { 17, "key_tracking", "Key Track", true, false, 0 },
    { 18, "mod_wheel", "Mod Wheel", false, false, 0 },
    { 19, "aftertouch", "Aftertouch", true, false, 0 },
    { 20, "mpe_y", "MPE Y", true, false, 0 },
    { 21, "mpe_z", "MPE Z", true, false, 0 },
    { 22, "xy_pad_x", "XY Pad X", false, false, 0 },
    { 23, "xy_pad_y", "XY Pad Y", false, false, 0 },
    { 24, "note_random", "Note Random", true, false, 0 },
    { 25, "note_alternate", "Note Alternate", true, false, 0 },
    { 26, "note_counter", "Note Counter", true, false, 0 },
    { 27, "audio_follower", "Audio Follower", false, false, 0 },
    { 28, "key_mapped", "Key Map", true, false, 0 },
    { 29, "velocity_mapped", "Velocity Map", true, false, 0 },
} };

constexpr bool idsEqualRowIndices()
{
    for (std::size_t i = 0; i < sourceTable.size(); ++i)
        if (sourceTable[i].id != i)
            return false;
    return true;
}

static_assert (idsEqualRowIndices());
} // namespace

const SourceDescriptor* getSourceTable() noexcept
{
    return sourceTable.data();
}

const SourceDescriptor* findSourceDescriptor (SourceID source) noexcept
{
    // The validity test must stay first, since || then skips the array access for an invalid id.
    if (! source.isValid() || sourceTable[source.index()].id != source.index())
        return nullptr;

    return &sourceTable[source.index()];
}

} // namespace marlume::modulation
