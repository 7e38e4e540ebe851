#pragma once

namespace marlume::fx
{
/** One stereo sample pair as the micro-grain readers pass it around. */
struct StereoFrame
{
    float left = 0.0f;
    float right = 0.0f;
};
} // namespace marlume::fx
