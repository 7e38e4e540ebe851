#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace marlume::parameters::filter_expansion
{
/**
    The newer filter-model choices ("filter_model", "fx_slot_NN_filter_model") start with
    "Legacy", which defers to the older type choice ("filter_type", "fx_slot_NN_filter_mode").
    These tables turn an older type index into the visible filter kind of the same name, and
    the two resolve functions apply the whole rule. Pure; any thread.
*/
struct FilterExpansionState
{
    /** Voice filter: "LP 12", "LP 24", "HP", "BP", "Notch" -> visible kinds
        "LP 12", "LP 18", "LP 24", "LP 36", "HP", "BP", "Notch", "Comb", "Formant". */
    static constexpr std::array<std::int32_t, 5> synthLegacyToVisible { 0, 2, 4, 5, 6 };

    /** Filter effect: the nine "filter_mode" texts -> visible kinds "LP 12", "LP 18", "LP 24",
        "LP 36", "HP 12", "HP 24", "BP", "Notch", "Peak", "Comb", "Formant". */
    static constexpr std::array<std::int32_t, 9> fxLegacyToVisible { 0, 2, 4, 5, 6, 7, 8, 9, 10 };

    /** Visible voice-filter kind 0..8 from the "filter_model" and "filter_type" choice indices. */
    static constexpr std::int32_t resolveSynthFilterKind (int modelIndex, int legacyTypeIndex) noexcept
    {
        if (modelIndex >= 1)
            return std::min (modelIndex, 9) - 1;

        return synthLegacyToVisible[(std::size_t) std::clamp (legacyTypeIndex, 0, 4)];
    }

    /** Visible filter-effect kind 0..10 from a slot's "filter_model" and "filter_mode" choice indices. */
    static constexpr std::int32_t resolveFxFilterKind (int modelIndex, int legacyModeIndex) noexcept
    {
        if (modelIndex >= 1)
            return std::min (modelIndex, 11) - 1;

        return fxLegacyToVisible[(std::size_t) std::clamp (legacyModeIndex, 0, 8)];
    }
};
} // namespace marlume::parameters::filter_expansion
