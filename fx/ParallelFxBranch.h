#pragma once

#include <cstdint>

namespace marlume::fx
{
/** The parallel lane an effect runs in while parallel routing is on. Stored
    per slot as "parallelBranch" (1 means B, anything else A). Operations that
    take a branch reject every value above 1. */
enum class ParallelFxBranch : std::uint8_t
{
    A = 0,
    B = 1
};

/** True for A and B; false for any other value that was cast in. */
constexpr bool isValidBranch (ParallelFxBranch branch) noexcept
{
    return static_cast<std::uint8_t> (branch) <= 1;
}
} // namespace marlume::fx
