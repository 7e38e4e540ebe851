#pragma once

#include <algorithm>
#include <array>

namespace marlume::modulation
{

/** Optional loop of one envelope over its attack (0), hold (1) and decay (2)
    stages. Stored in the state tree under "envelope_loops" and handed to the
    audio thread inside ExpansionControlState.

    direction: 1 back and forth, anything else forward.
    repeats:   0 loops until note off, otherwise the number of jumps back.
*/
struct EnvelopeLoopSettings
{
    bool enabled = false;
    int start = 0;
    int end = 2;
    int direction = 0;
    int repeats = 0;

    static constexpr int maxRepeats = 64;

    /** The settings with start and end forced into 0..2 (end >= start),
        direction into 0 or 1 and repeats into 0..64. Any thread.
    */
    EnvelopeLoopSettings sanitised() const noexcept
    {
        EnvelopeLoopSettings s;
        s.enabled = enabled;
        s.start = std::clamp (start, 0, 2);
        s.end = std::clamp (end, s.start, 2);
        s.direction = direction == 1 ? 1 : 0;
        s.repeats = std::clamp (repeats, 0, maxRepeats);
        return s;
    }

    bool operator== (const EnvelopeLoopSettings&) const noexcept = default;
};

using EnvelopeLoopSettingsSet = std::array<EnvelopeLoopSettings, 4>;

} // namespace marlume::modulation
