#pragma once

#include "arp/SourcePatternSettings.h"
#include "arp/SourcePatternSnapshot.h"

namespace marlume::arp
{
/**
    The rhythm of a source pattern: steps, which of them sound, start times,
    lengths and accented velocities; every octave offset 0.

    The density's hits are spread as evenly as the steps allow (a Euclidean
    distribution) and rotated by the seed. Velocities accent the structure:
    1.0 on a bar line, and a small seeded variation around a level that is
    highest on beats, lower on half beats and lowest elsewhere.

    A pure static function: any thread, no allocation.
*/
class RhythmPatternGenerator
{
public:
    static SourcePatternSnapshot generate (const SourcePatternSettings& settings) noexcept;
};
} // namespace marlume::arp
