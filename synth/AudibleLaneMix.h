#pragma once

#include "synth/VcoUnisonMix.h"

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
/** The audible lanes' (left, right) gains: one SSE lane per channel sums
    them in lane order, as the scalar mix does. The same list is also kept
    as a lane run takes it (lane numbers, left gains, right gains), so that
    a run of short stretches hands it over without copying it each time.

    refresh takes them again only when the unison mix's weights, gains or
    lane count differ, bit for bit, from those of the last take: the list is
    a function of those alone, and a run of short stretches under a moving
    pitch keeps them for many stretches. */
struct AudibleLaneMix
{
    alignas (16) float gains[VcoUnisonMix::maxLanes][4];
    std::array<std::size_t, VcoUnisonMix::maxLanes> lanes{};
    std::size_t count = 0;
    std::array<std::int32_t, VcoUnisonMix::maxLanes> runLanes{};
    std::array<float, VcoUnisonMix::maxLanes> runGainsLeft{}, runGainsRight{};

    void take (const VcoUnisonMix& mix, int laneCount) noexcept
    {
        count = 0;
        for (std::size_t k = 0; k < (std::size_t)laneCount; ++k)
            if (mix.weights()[k] > VcoUnisonMix::audibleWeight)
            {
                gains[count][0] = mix.gainsLeft()[k];
                gains[count][1] = mix.gainsRight()[k];
                gains[count][2] = gains[count][3] = 0.0f;
                runLanes[count] = (std::int32_t)k;
                runGainsLeft[count] = gains[count][0];
                runGainsRight[count] = gains[count][1];
                lanes[count++] = k;
            }
    }

    /** take, unless the mix holds what the last take or refresh took. */
    void refresh (const VcoUnisonMix& mix, int laneCount) noexcept
    {
        if (laneCount == takenLaneCount && sameBits (mix.weights(), takenWeights) && sameBits (mix.gainsLeft(), takenLeft)
            && sameBits (mix.gainsRight(), takenRight))
            return;

        take (mix, laneCount);
        takenLaneCount = laneCount;
        takenWeights = mix.weights();
        takenLeft = mix.gainsLeft();
        takenRight = mix.gainsRight();
    }

    /** The (left, right) sums of the lane values, before the pan. */
    std::array<float, 2> sum (const float* values) const noexcept
    {
        auto mix = _mm_setzero_ps();
        for (std::size_t j = 0; j < count; ++j)
            mix = _mm_add_ps (mix, _mm_mul_ps (_mm_load_ps (gains[j]), _mm_set1_ps (values[lanes[j]])));
        alignas (16) float sums[4];
        _mm_store_ps (sums, mix);
        return {sums[0], sums[1]};
    }

private:
    using Lanes = std::array<float, VcoUnisonMix::maxLanes>;
    static_assert (VcoUnisonMix::maxLanes == 8);

    static bool sameBits (const Lanes& a, const Lanes& b) noexcept
    {
        const auto load = [] (const float* p) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)); };
        const auto differ = _mm_or_si128 (_mm_xor_si128 (load (a.data()), load (b.data())), _mm_xor_si128 (load (a.data() + 4), load (b.data() + 4)));
        return _mm_movemask_epi8 (_mm_cmpeq_epi32 (differ, _mm_setzero_si128())) == 0xFFFF;
    }

    Lanes takenWeights{}, takenLeft{}, takenRight{};
    int takenLaneCount = -1; // nothing taken yet
};
} // namespace marlume::synth
