#pragma once

#include "fx/effects/cassette/CassetteDropoutEngine.h"
#include "fx/effects/cassette/CassetteProfile.h"
#include "fx/effects/cassette/CassetteRandomLane.h"

#include <cstdint>

namespace marlume::fx
{
/**
    The slow ills of an old tape: level wander, tone wander (common and per
    channel) and noise-level wander that grow with age, plus the dropouts and
    the treble dulling they bring. tick runs once per control tick; the
    effect applies the per-sample stage with processSample after its tone
    stages and reads toneLoss, shelfLeft, shelfRight and noiseDb for them.
    Audio thread after prepare; no allocation.
*/
class CassetteAgeModel
{
public:
    void prepare (const CassetteProfile& profile, double sampleRate, std::uint32_t seed) noexcept;
    void tick (float age) noexcept;

    /** Dulling blend then the age gain, on one channel (0 left, 1 right). */
    float processSample (int channel, float x) noexcept
    {
        auto& s = dullingState[channel];
        s += dullingCoefficient * (x - s);
        const auto y = dulling == 0.0f ? x : x + dulling * (s - x);
        return y * gain;
    }

    /** processSample over n samples of both channels. */
    void processBlock (float* left, float* right, int n) noexcept
    {
        auto stateL = dullingState[0], stateR = dullingState[1];
        const auto c = dullingCoefficient, d = dulling, g = gain;
        for (int i = 0; i < n; ++i)
        {
            const auto l = left[i], r = right[i];
            stateL += c * (l - stateL);
            stateR += c * (r - stateR);
            left[i] = (d == 0.0f ? l : l + d * (stateL - l)) * g;
            right[i] = (d == 0.0f ? r : r + d * (stateR - r)) * g;
        }
        dullingState[0] = stateL;
        dullingState[1] = stateR;
    }

    const CassetteDropoutEngine& getDropouts() const noexcept { return dropout; }

    float gain = 1.0f;
    float dulling = 0.0f;
    float toneLoss = 0.0f;
    float shelfLeft = 0.0f;
    float shelfRight = 0.0f;
    float noiseDb = 0.0f;

private:
    CassetteProfile profile{};
    CassetteRandomLane levelLane, toneLane, toneLeftLane, toneRightLane, noiseLane;
    CassetteDropoutEngine dropout;
    float dullingCoefficient = 0.0f;
    float dullingState[2]{};
};
} // namespace marlume::fx
