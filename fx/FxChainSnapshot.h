#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
class RackEffectProcessor;

/** One effect in the published chain. */
struct FxChainEntry
{
    RackEffectProcessor* processor = nullptr;
    std::int64_t generation = 0;
    std::uint8_t slotIndex = 0;
    std::uint8_t lane = 0;
    std::uint8_t parameterBankKind = 0;
    std::uint8_t branch = 0;
    bool bypassed = false;
};

/** One published chain of the rack: the effects in processing order. A plain
    value, copied whole from the message thread to the audio thread. */
struct FxChainSnapshot
{
    static constexpr int capacity = 16;

    std::array<FxChainEntry, capacity> entries {};
    std::uint8_t entryCount = 0;
};
} // namespace marlume::fx
