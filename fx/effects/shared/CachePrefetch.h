#pragma once

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** Asks for the cache line holding base[offset] ahead of its use. Only a
    hint: the address may lie outside the store (past either end of a ring),
    it is never read, and the values computed do not change. */
inline void prefetchAhead (const float* base, std::ptrdiff_t offset) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t> (base) + (std::uintptr_t)(offset * (std::ptrdiff_t)sizeof (float));
    _mm_prefetch (reinterpret_cast<const char*> (address), _MM_HINT_T0);
}
} // namespace marlume::fx
