#pragma once

#include <array>
#include <cstdint>

namespace marlume::parameters::automation
{
/** One row of the frozen identity table. */
struct FrozenParameterIdentity
{
    const char* id;           // zero-terminated ASCII
    std::uint64_t length;     // bytes of id without the terminator
    std::int32_t versionHint; // the row's 1-based position
};

inline constexpr std::size_t numFrozenParameterIdentities = 1477;

/**
    The ids of the main run in host order. The order is part of the host interface:
    row k (from 1) gives its id the version hint k, and hosts identify automation by it.
    Never reorder, remove or insert rows; new parameters get one of the fixed hints
    outside this table instead.
*/
extern const std::array<FrozenParameterIdentity, numFrozenParameterIdentities> frozenParameterIdentities;

/** The hint of an id listed in the table, or 0 when it is not listed. Linear scan, construction time only. */
std::int32_t findFrozenVersionHint (const char* id, std::uint64_t length) noexcept;
} // namespace marlume::parameters::automation
