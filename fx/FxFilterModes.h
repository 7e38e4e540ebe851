#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The multimode filter effect's mode value (0 to 10) of each visible filter kind, in the
    order the product shows them: "LP 12", "LP 18", "LP 24", "LP 36", "HP 12", "HP 24",
    "BP", "Notch", "Peak", "Comb", "Formant". The mode values keep the older effect's
    numbering, which is why the two kinds added later (LP 18, LP 36) map to 9 and 10.
*/
inline constexpr std::array<std::uint8_t, 11> fxFilterModesInProductOrder { 0, 9, 1, 10, 2, 3, 4, 5, 6, 7, 8 };
} // namespace marlume::fx
