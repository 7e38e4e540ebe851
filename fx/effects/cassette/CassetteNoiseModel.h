#pragma once

#include "fx/effects/cassette/CassetteProfile.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Tape hiss (noise above hissSplitHz) with a little rumble (noise below
    rumbleLowpassHz), partly common to both channels and partly independent.
    The level is set per control tick from the "noise" control (squared) and
    the age model's noise wander. At level 0 render draws no random numbers,
    so silence leaves the streams where they were.

    Audio thread after prepare; no allocation; never reset (the hiss runs on).
*/
class CassetteNoiseModel
{
public:
    /** Coefficients and levels at the host rate; the three streams from the
        instance's noise seed; level 0. */
    void prepare (const CassetteProfile& profile, double sampleRate, std::uint32_t seed) noexcept;

    /** Smoothed noise control and the age model's noise wander in dB. */
    void updateLevel (float noise, float noiseDb) noexcept;

    /** One stereo noise sample. */
    void render (float& left, float& right) noexcept;

    /** render n times, adding the noise to the two channels: the three
        streams side by side in one register, the same samples. */
    void addBlock (float* left, float* right, int n) noexcept;

    float getLevel() const noexcept { return level; }
    float getBaseLevel() const noexcept { return baseLevel; }
    std::uint32_t getCommonState() const noexcept { return commonState; }
    std::uint32_t getLeftState() const noexcept { return channelState[0]; }
    std::uint32_t getRightState() const noexcept { return channelState[1]; }

private:
    CassetteProfile profile{};
    std::uint32_t commonState = 0x9e3779b9u;
    std::uint32_t channelState[2]{0x9e3779b9u, 0x9e3779b9u};
    float hissCoefficient = 0.0f;
    float rumbleCoefficient = 0.0f;
    float hissState[2]{};
    float rumbleState[2]{};
    float baseLevel = 0.0f;
    float rumbleMix = 0.0f;
    float level = 0.0f;
};
} // namespace marlume::fx
