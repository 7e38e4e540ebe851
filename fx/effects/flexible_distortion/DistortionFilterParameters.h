#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marlume::fx
{
/** Responses of the distortion's pre- and post-filter, in the order of the
    host's type choices ("Off", "LP", "HP", "BP", "Notch"). */
enum class DistortionFilterType : std::uint8_t
{
    off = 0,
    lowPass = 1,
    highPass = 2,
    bandPass = 3,
    notch = 4
};

inline constexpr int numDistortionFilterTypes = 5;

struct DistortionFilterParameters
{
    std::uint8_t type = 0; ///< a DistortionFilterType; 5 or more is off
    float cutoffHz = 12000.0f;
    float q = 0.707f;

    /** Type 5+ → off; cutoff non-finite → 12 kHz, then 20 Hz..min(0.45 · rate,
        20 kHz); q non-finite → 0.707, then 0.35..18. */
    static DistortionFilterParameters sanitised (DistortionFilterParameters p, double sampleRate) noexcept
    {
        if (p.type >= numDistortionFilterTypes)
            p.type = 0;
        const auto maxHz = (float)std::min (0.45 * sampleRate, 20000.0);
        p.cutoffHz = std::clamp (std::isfinite (p.cutoffHz) ? p.cutoffHz : 12000.0f, 20.0f, std::max (20.0f, maxHz));
        p.q = std::clamp (std::isfinite (p.q) ? p.q : 0.707f, 0.35f, 18.0f);
        return p;
    }
};
} // namespace marlume::fx
