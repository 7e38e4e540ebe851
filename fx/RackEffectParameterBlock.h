#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** One slot's parameters for one block, in the effect's own bank order (host
    value plus modulation, as the DSP engine prepares them). `count` is the
    number of leading entries the writer filled; an effect reads index i only
    when count > i. Index 144 carries the slot's output gain in dB. */
struct RackEffectParameterBlock
{
    static constexpr int capacity = 192;
    static constexpr int outputGainIndex = 144;

    std::array<float, capacity> values {};
    std::int32_t count = 0;

    /** The slot output gain in dB: index 144 when the block holds it, else 0. */
    float getOutputGainDb() const noexcept { return count > outputGainIndex ? values[(size_t) outputGainIndex] : 0.0f; }
};
} // namespace marlume::fx
