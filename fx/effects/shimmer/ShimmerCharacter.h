#pragma once

#include <cstdint>

namespace marlume::fx
{
/** The shimmer reverb's character choice (host choices "Modern" and "Vintage"). */
enum class ShimmerCharacter : std::int32_t
{
    Modern = 0,
    Vintage = 1
};

/** 1 is Vintage; any other value counts as Modern. */
inline ShimmerCharacter shimmerCharacterFrom (int value) noexcept
{
    return value == 1 ? ShimmerCharacter::Vintage : ShimmerCharacter::Modern;
}
} // namespace marlume::fx
