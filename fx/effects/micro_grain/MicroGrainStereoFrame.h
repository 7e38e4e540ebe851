#pragma once

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
/** One stereo sample as the micro-grain effect passes it between stages. */
struct MicroGrainStereoFrame
{
    float left = 0.0f;
    float right = 0.0f;
};

/** The bound every micro-grain stage clamps its output to. */
inline constexpr float microGrainSampleLimit = 16.0f;

/** A non-finite sample becomes 0; the rest is clamped to +-16. */
inline float sanitiseMicroGrainSample (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -microGrainSampleLimit, microGrainSampleLimit) : 0.0f;
}

inline MicroGrainStereoFrame sanitiseMicroGrainFrame (MicroGrainStereoFrame x) noexcept
{
    return {sanitiseMicroGrainSample (x.left), sanitiseMicroGrainSample (x.right)};
}
} // namespace marlume::fx
