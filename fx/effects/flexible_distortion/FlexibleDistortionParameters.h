#pragma once

#include "fx/effects/flexible_distortion/DistortionFilterParameters.h"
#include "fx/effects/flexible_distortion/DistortionMode.h"

#include <cstdint>

namespace marlume::fx
{
/** Everything the flexible distortion engine takes from its host, with its defaults. */
struct FlexibleDistortionParameters
{
    DistortionMode mode = DistortionMode::softClip;
    float drive = 0.35f;    ///< 0..1
    float bias = 0.0f;      ///< −1..1
    float tone = 0.0f;      ///< −1..1
    float dynamics = 0.35f; ///< 0..1
    float mix = 0.45f;      ///< 0..1
    DistortionFilterParameters preFilter{0, 12000.0f, 0.707f};
    DistortionFilterParameters postFilter{1, 16000.0f, 0.707f};
    bool bypass = false;
    float characterAmount = 1.0f; ///< 0..1
    std::int32_t noiseMode = 0;   ///< 0..2
};
} // namespace marlume::fx
