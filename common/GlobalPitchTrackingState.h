#pragma once

namespace marlume::fx
{
/** The pitch of the held notes, as effects that track the keyboard read it. */
struct GlobalPitchTrackingState
{
    float lowestPitch = 60.0f;
    float highestPitch = 60.0f;
    float glideProgress = 0.0f;
    bool active = false;

    float note = 60.0f;       ///< weighted pitch of the held notes, as a MIDI note number
    float latestNote = 60.0f; ///< pitch of the most recently started voice
    float weight = 0.0f;      ///< total weight of the tracked voices
    int voiceCount = 0;
    bool valid = false; ///< a usable weighted note exists (weight at least 1e-4)
};
} // namespace marlume::fx
