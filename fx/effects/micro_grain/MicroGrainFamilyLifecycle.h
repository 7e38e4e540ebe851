#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** Which engine families render: the selected one, any with gain in the
    running crossfade, and any whose voices are still sounding (they keep
    advancing, weighted by their gain, even at 0). */
struct MicroGrainFamilyLifecycle
{
    std::array<std::uint64_t, 4> lastRenderedTime{};
    std::uint8_t selectedFamily = 0;

    std::array<bool, 4> makeRenderPlan (const std::array<float, 4>& gains, const std::array<bool, 4>& active) const noexcept
    {
        std::array<bool, 4> plan{};
        for (std::size_t k = 0; k < plan.size(); ++k)
            plan[k] = k == selectedFamily || gains[k] > 0.0f || active[k];
        return plan;
    }
};
} // namespace marlume::fx
