#pragma once

#include <cstdint>

namespace marlume::fx
{
/** An effect's latency and its promises about it. The engine accepts a chain
    only when every effect declares a fixed, compensable latency of 0 to
    16,384 samples. */
struct RackLatencyContract
{
    static constexpr std::int32_t maximumLatencySamples = 16384;

    std::int32_t latencySamples = 0;
    bool declaresLatency = true;
    bool latencyIsFixed = true;
    bool compensable = true;

    bool isAcceptable() const noexcept
    {
        return declaresLatency && latencyIsFixed && compensable
            && latencySamples >= 0 && latencySamples <= maximumLatencySamples;
    }
};
} // namespace marlume::fx
