#pragma once

#include <cstdint>

namespace marlume::fx
{
/**
    The pitch of the sounding notes, as effects that track the keyboard read
    it: note is the smoothed weighted pitch (MIDI note scale), latestNote the
    pitch of the most recently started sounding voice, weight the total weight
    of the voices counted, valid when a usable weighted note exists (weight at
    least 1e-4; otherwise note and latestNote hold the last smoothed pitch).
*/
struct GlobalPitchTrackingState
{
    float note = 60.0f;
    float latestNote = 60.0f;
    float weight = 0.0f;
    std::int32_t voiceCount = 0;
    bool valid = false;
};
} // namespace marlume::fx
