#pragma once

#include "synth/VoiceSignalPath.h"

#include <array>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

namespace marlume::synth
{
/**
    VoiceSignalPath::route in SSE lanes: the bus sums, the drive and the
    noise and sub shares of the four buses computed two buses (four floats)
    at a time, lane for lane with the same float operations in the same order,
    so every bit, signed zeros and NaNs included, is route's.

    Lanes: (filter 1 left, right, unfiltered left, right) and (carved left,
    right, filter 2 left, right) — the layout of VoiceSignalPath::Buses.
    Buses that route leaves at 0 (carved and filter 2 without the filter 2
    inputs, filter 2 in series) are 0 here too, whatever the sources hold.

    The voice calls it once per sample. Threads: any; no allocation.
*/
struct VoiceSourceBuses
{
    [[gnu::always_inline]] static inline VoiceSignalPath::Buses route (const VoiceSignalPath::Inputs& in) noexcept
    {
        const auto [gSub, gV1, gV2, gNoise] = in.filter1Gains;
        const auto [hSub, hV1, hV2, hNoise] = in.filter2Inputs ? in.filter2Gains : std::array<float, 4>{};

        const auto v1 = _mm_setr_ps (in.vco1.left, in.vco1.right, in.vco1.left, in.vco1.right);
        const auto v2 = _mm_setr_ps (in.vco2.left, in.vco2.right, in.vco2.left, in.vco2.right);
        const auto noise = _mm_setr_ps (in.noise.left, in.noise.right, in.noise.left, in.noise.right);
        const auto sub = _mm_set1_ps (in.sub);
        const auto g = _mm_set1_ps (in.driveGain);
        const auto o = _mm_set1_ps (in.outputGain);

        // Filter 1 and the unfiltered rest: gV v1 + gV2 v2, then (1 - g) for the rest.
        const auto rest1 = 1.0f - gV1;
        const auto rest2 = 1.0f - gV2;
        const auto ab = _mm_add_ps (_mm_mul_ps (_mm_setr_ps (gV1, gV1, rest1, rest1), v1),
                                    _mm_mul_ps (_mm_setr_ps (gV2, gV2, rest2, rest2), v2));
        auto fu = drive (ab, g, o);
        const auto restNoise = 1.0f - gNoise;
        const auto restSub = 1.0f - gSub;
        fu = _mm_add_ps (_mm_add_ps (fu, _mm_mul_ps (_mm_setr_ps (gNoise, gNoise, restNoise, restNoise), noise)),
                         _mm_mul_ps (_mm_setr_ps (gSub, gSub, restSub, restSub), sub));

        VoiceSignalPath::Buses out;
        if (in.filter2Inputs)
        {
            // The carved share and, in parallel, filter 2's own input.
            const auto c1 = hV1 * rest1;
            const auto c2 = hV2 * rest2;
            const auto keep = in.parallel ? _mm_castsi128_ps (_mm_set1_epi32 (-1)) : _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));
            const auto cd = _mm_add_ps (_mm_mul_ps (_mm_setr_ps (c1, c1, hV1, hV1), v1), _mm_mul_ps (_mm_setr_ps (c2, c2, hV2, hV2), v2));
            const auto noiseShare = hNoise * restNoise;
            const auto subShare = hSub * restSub;
            auto ep = _mm_and_ps (drive (_mm_and_ps (cd, keep), g, o), keep);
            ep = _mm_add_ps (_mm_add_ps (ep, _mm_mul_ps (_mm_setr_ps (noiseShare, noiseShare, hNoise, hNoise), noise)),
                             _mm_mul_ps (_mm_setr_ps (subShare, subShare, hSub, hSub), sub));
            ep = _mm_and_ps (ep, keep);

            // The rest gives up the carved share; filter 1's lanes keep theirs.
            const auto carved = _mm_movelh_ps (ep, ep);
            const auto restLanes = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1));
            fu = VoiceSignalPath::select (restLanes, _mm_sub_ps (fu, carved), fu);
            std::memcpy (static_cast<char*> (static_cast<void*> (&out)) + offsetof (VoiceSignalPath::Buses, carved), &ep, sizeof (ep));
        }
        // Else route takes a carved share of +0 off the rest: x - (+0) is x.

        std::memcpy (static_cast<void*> (&out), &fu, sizeof (fu));
        return out;
    }

private:
    static_assert (sizeof (VoiceSignalPath::Buses) == 8 * sizeof (float) && offsetof (VoiceSignalPath::Buses, carved) == 4 * sizeof (float));

    /** drive (Stereo) on two pairs: each right side equal to its left takes the left's result. */
    [[gnu::always_inline]] static inline __m128 drive (__m128 x, __m128 g, __m128 o) noexcept
    {
        const auto y = _mm_mul_ps (VoiceSignalPath::driveFit (_mm_mul_ps (x, g)), o);
        const auto leftOfPair = _mm_shuffle_ps (x, x, _MM_SHUFFLE (2, 2, 0, 0));
        const auto leftResult = _mm_shuffle_ps (y, y, _MM_SHUFFLE (2, 2, 0, 0));
        return VoiceSignalPath::select (_mm_cmpeq_ps (x, leftOfPair), leftResult, y);
    }
};
} // namespace marlume::synth
