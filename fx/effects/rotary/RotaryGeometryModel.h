#pragma once

#include "fx/effects/rotary/RotaryProfile.h"

#include <array>

namespace marlume::fx
{
/**
    Where a rotating source sits relative to the two microphones: from the
    rotor angle, each microphone's Doppler delay (from the distance), gain
    (beam, distance loss and a twice-per-turn ripple) and facing (the cosine
    between the source's direction and the line to the microphone).

    Threads: the audio thread (every control tick); no state beyond the
    microphone positions.
*/
class RotaryGeometryModel
{
public:
    struct MicTargets
    {
        float delayMs = 3.0f;
        float gain = 1.0f;
    };

    struct RotorTargets
    {
        MicTargets mic0;
        float facing0 = 0.0f;
        MicTargets mic1;
        float facing1 = 0.0f;
    };

    void setProfile (const RotaryProfile& p) noexcept;

    /** Places the microphones for a width of 0 (coincident) to 1 (opposite sides). */
    void setWidth (float width) noexcept;

    RotorTargets evaluateWithMinimumGain (const RotaryRotorProfile& row, double angle, float minimumGain) const noexcept;

private:
    /** cos and sin of a rotor's ripple phase (the profile's two, taken at setProfile). */
    struct RipplePhase
    {
        float phase = 0.0f;
        double cosine = 1.0, sine = 0.0;
    };
    static RipplePhase rippleCacheFor (float phase) noexcept;

    RotaryProfile profile;
    std::array<RipplePhase, 2> rippleCache{rippleCacheFor (RotaryProfile{}.horn.ripplePhase), rippleCacheFor (RotaryProfile{}.drum.ripplePhase)};
    std::array<float, 4> micPositions{0.65f, 0.0f, 0.65f, 0.0f}; // mic 0 x, y; mic 1 x, y
};
} // namespace marlume::fx
