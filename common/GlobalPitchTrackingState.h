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
};
} // namespace marlume::fx
