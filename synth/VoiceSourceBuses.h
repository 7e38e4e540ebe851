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
        // Gains (sub, VCO 1, VCO 2, noise) and their rests 1 - g; a shuffle
        // of the two gives (g, g, 1 - g, 1 - g) for one source.
        const auto gains = _mm_loadu_ps (in.filter1Gains.data());
        const auto rests = _mm_sub_ps (_mm_set1_ps (1.0f), gains);

        const auto v1 = VoiceSignalPath::pairTwice (in.vco1);
        const auto v2 = VoiceSignalPath::pairTwice (in.vco2);
        const auto noise = VoiceSignalPath::pairTwice (in.noise);
        const auto sub = _mm_set1_ps (in.sub);
        const auto g = _mm_set1_ps (in.driveGain);
        const auto o = _mm_set1_ps (in.outputGain);

        // Filter 1 and the unfiltered rest: g1 v1 + g2 v2 driven, then the noise and the sub.
        const auto ab = _mm_add_ps (_mm_mul_ps (_mm_shuffle_ps (gains, rests, _MM_SHUFFLE (1, 1, 1, 1)), v1),
                                    _mm_mul_ps (_mm_shuffle_ps (gains, rests, _MM_SHUFFLE (2, 2, 2, 2)), v2));
        auto fu = _mm_add_ps (_mm_add_ps (drive (ab, g, o), _mm_mul_ps (_mm_shuffle_ps (gains, rests, _MM_SHUFFLE (3, 3, 3, 3)), noise)),
                              _mm_mul_ps (_mm_shuffle_ps (gains, rests, _MM_SHUFFLE (0, 0, 0, 0)), sub));

        VoiceSignalPath::Buses out;
        if (in.filter2Inputs)
        {
            // The carved share h (1 - g) and, in parallel, filter 2's own input h.
            const auto h = _mm_loadu_ps (in.filter2Gains.data());
            const auto shares = _mm_mul_ps (h, rests);
            const auto keep = in.parallel ? _mm_castsi128_ps (_mm_set1_epi32 (-1)) : _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));
            const auto cd = _mm_add_ps (_mm_mul_ps (_mm_shuffle_ps (shares, h, _MM_SHUFFLE (1, 1, 1, 1)), v1),
                                        _mm_mul_ps (_mm_shuffle_ps (shares, h, _MM_SHUFFLE (2, 2, 2, 2)), v2));
            auto ep = _mm_and_ps (drive (_mm_and_ps (cd, keep), g, o), keep);
            ep = _mm_add_ps (_mm_add_ps (ep, _mm_mul_ps (_mm_shuffle_ps (shares, h, _MM_SHUFFLE (3, 3, 3, 3)), noise)),
                             _mm_mul_ps (_mm_shuffle_ps (shares, h, _MM_SHUFFLE (0, 0, 0, 0)), sub));
            ep = _mm_and_ps (ep, keep);

            // The rest gives up the carved share; filter 1's lanes keep theirs.
            const auto restLanes = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1));
            fu = VoiceSignalPath::select (restLanes, _mm_sub_ps (fu, _mm_movelh_ps (ep, ep)), fu);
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
