#pragma once

#include <cstdint>

namespace marlume::fx
{
/** What the rack is prepared for. The rack runs only when numChannels is 2. */
struct RackProcessSpec
{
    double sampleRate = 44100.0;          ///< Hz
    std::int32_t maximumBlockSize = 0;    ///< the largest block the host will deliver
    std::int32_t numChannels = 2;
};
} // namespace marlume::fx
