#pragma once

#include <cstdint>

namespace marlume::arp
{
/** How the generative arpeggiator plays its pattern back against the held keys. */
struct ResampledPlaybackSettings
{
    std::uint8_t rootKeyMode = 0;   // 0 fixed C4, 1 manual, 2 first held, 3 lowest held
    std::uint8_t patternStart = 2;  // 0 note on, 1 bar sync, 2 free run
    std::int32_t manualRoot = 60;   // MIDI note 0..127, used by root key mode 1
    float timingAmount = 1.0f;      // 0..1: how far the resampled timing is applied
    bool resampledTiming = true;
    bool resampledGate = true;
    bool rateSync = false;          // true: the pattern's rate index, false: rateHz
    float rateHz = 7.5f;            // free rate, 0.25..32 Hz

    friend bool operator== (const ResampledPlaybackSettings&, const ResampledPlaybackSettings&) = default;
};
} // namespace marlume::arp
