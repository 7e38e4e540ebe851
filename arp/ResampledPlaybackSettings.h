#pragma once

#include <cstdint>

namespace marlume::arp
{
/** How the generative arpeggiator plays its pattern back against the held
    keys: like a resampled sample, a lane above the original key plays the
    pattern faster (timing) and shorter (gate). */
struct ResampledPlaybackSettings
{
    std::uint8_t rootKeyMode = 0;  // original key: 0 fixed C4, 1 manual, 2 first held, 3 lowest held
    std::uint8_t patternStart = 2; // 0 note on, 1 bar sync, 2 free run
    std::int32_t manualRoot = 60;  // MIDI note 0..127, used by root key mode 1
    float timingAmount = 1.0f;     // time warp 0..1: 1 moves at the pitch ratio, 0 at the original speed
    bool resampledTiming = true;
    bool resampledGate = true;
    bool rateSync = false; // true: steps of the pattern's rate, false: rateHz steps per second
    float rateHz = 7.5f;   // free rate, 0.25..32 Hz

    friend bool operator== (const ResampledPlaybackSettings&, const ResampledPlaybackSettings&) = default;
};
} // namespace marlume::arp
