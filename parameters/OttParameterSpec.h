#pragma once

#include <array>

namespace marlume::parameters::fxRack
{
/** Per-band defaults of the OTT compressor's slot parameters, indexed 0 "Low", 1 "Mid", 2 "High". */
struct OttParameterSpec
{
    static constexpr std::array<const char*, 3> bandNames { "Low", "Mid", "High" };
    static constexpr std::array<float, 3> defaultBelowThresholdDb { -40.8f, -41.8f, -40.8f };
    static constexpr std::array<float, 3> defaultAboveThresholdDb { -33.8f, -30.2f, -35.5f };
};
} // namespace marlume::parameters::fxRack
