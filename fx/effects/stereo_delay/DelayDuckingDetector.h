#pragma once

#include "fx/effects/stereo_delay/StereoDelayConfig.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
/** Lowers the delay's wet signal while the input is loud: a peak-ish follower
    (5 ms attack, 250 ms release) of the input's RMS pair level takes the wet
    down by up to 30 dB × amount at full scale. Audio thread. */
struct DelayDuckingDetector
{
    double sampleRate = 44100.0;
    float amount = 0.0f;
    float envelope = 0.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;

    void prepare (double rate) noexcept
    {
        sampleRate = StereoDelayConfig::clampSampleRate (rate);
        attackCoefficient = (float)std::exp (-1.0 / (0.005 * sampleRate));
        releaseCoefficient = (float)std::exp (-1.0 / (0.25 * sampleRate));
        envelope = 0.0f;
    }

    /** The linear wet gain for this input pair. */
    float processGain (float left, float right) noexcept
    {
        if (amount <= 0.0f)
            return 1.0f;

        left = std::isfinite (left) ? left : 0.0f;
        right = std::isfinite (right) ? right : 0.0f;
        const auto e = std::min (1.0f, std::sqrt (0.5f * (left * left + right * right)));
        const auto c = e > envelope ? attackCoefficient : releaseCoefficient;
        envelope = c * envelope + (1.0f - c) * e;
        return std::exp (-0.11512925f * 30.0f * amount * envelope); // 10^(-dB / 20)
    }
};
} // namespace marlume::fx
