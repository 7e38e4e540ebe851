#include "synth/voice/VoiceWavePositionRuns.h"

#include "synth/ModulatedVoiceParameters.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include <emmintrin.h>

namespace marlume::synth
{
unsigned VoiceWavePositionRuns::startRun (const VoiceModulationStage& modulation, int index) noexcept
{
    rendered = 0;
    next = filled = 0;
    const int n = std::min (modulation.routeRunStartedLength(), runChunk);
    if (n <= 0)
        return 0;

    for (std::size_t k = 0; k < 2; ++k)
    {
        const auto vco = 1u << k;
        if ((eligible & vco) == 0)
            continue;

        // Every routed value of the VCO must come with the run.
        const float* positionValues = nullptr;
        const float* panValues = nullptr;
        if ((positionRoutes & vco) != 0
            && (positionValues = modulation.routeRunSlotValues (modulation::voiceSlotForTarget (static_cast<std::uint32_t> (11 + k)))) == nullptr)
            continue;
        if ((panRoutes & vco) != 0
            && (panValues = modulation.routeRunSlotValues (modulation::voiceSlotForTarget (static_cast<std::uint32_t> (105 + k)))) == nullptr)
            continue;

        // The positions and pans the voice's application would hand over, sample by sample.
        if (positionValues != nullptr)
        {
            const auto base = bases[k]->wavePosition;
            for (int s = 0; s < n; ++s)
                positions[(std::size_t) s] = ModulatedVoiceParameters::clampedSum (base, positionValues[s], 0.0f, 1.0f);
        }
        if (panValues != nullptr)
        {
            routePans (static_cast<int> (k), panValues, n, index);
            for (int s = 0; s < n; ++s)
                pans[(std::size_t) s] = std::clamp (pans[(std::size_t) s], -1.0f, 1.0f);
        }

        // Voices panned alike by a shared source find their gains in the shared entries.
        const auto shared = panValues != nullptr && sharedPanGains != nullptr ? sharedPanGains->stretch (static_cast<int> (k), index)
                                                                             : SharedPanGainCache::Stretch{};
        vcos[k]->renderRouteRun (positionValues != nullptr ? positions.data() : nullptr, panValues != nullptr ? pans.data() : nullptr,
                                 samples[k].data(), n, shared);
        rendered |= vco;
        sampleCount += static_cast<std::uint64_t> (n);
    }

    if (rendered != 0)
        filled = n;
    return rendered;
}

void VoiceWavePositionRuns::routePans (int vco, const float* values, int n, int index) noexcept
{
    const auto base = bases[(std::size_t) vco]->pan;
    const auto shared = sharedPanGains != nullptr ? sharedPanGains->routeStretch (vco, index) : SharedPanGainCache::RouteStretch{};
    const auto usable = std::min (n, shared.count) & ~3;

    // The leading fours whose base and values the entries hold take their
    // pans (values compared as ==: a NaN never matches, and −0 and +0 are
    // both no modulation); the rest are worked out and left there.
    const auto baseBits = _mm_set1_epi32 (std::bit_cast<std::int32_t> (base));
    int s = 0;
    for (; s + 4 <= usable; s += 4)
    {
        const auto sameBase = _mm_movemask_epi8 (_mm_cmpeq_epi32 (baseBits, _mm_loadu_si128 ((const __m128i*) (shared.baseBits + s))));
        const auto sameValues = _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (values + s), _mm_loadu_ps (shared.values + s)));
        if (sameBase != 0xffff || sameValues != 0xf)
            break;
        _mm_storeu_ps (pans.data() + s, _mm_loadu_ps (shared.pans + s));
    }
    if (s == n)
        return;

    ModulatedVoiceParameters::knobSums (105 + vco, base, values + s, pans.data() + s, n - s, -1.0f, 1.0f);
    for (int w = s; w < usable; ++w)
    {
        shared.baseBits[w] = std::bit_cast<std::uint32_t> (base);
        shared.values[w] = values[w];
        shared.pans[w] = pans[(std::size_t) w];
    }
}
} // namespace marlume::synth
