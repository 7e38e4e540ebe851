#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One slot's parameters for one block. `count` is the number of leading
    entries the writer filled; an effect reads index i only when count > i. */
struct RackEffectParameterBlock
{
    static constexpr int capacity = 192;

    std::array<float, capacity> values {};
    std::int32_t count = 0;
};
} // namespace marlume::fx
