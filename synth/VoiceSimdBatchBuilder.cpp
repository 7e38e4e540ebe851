/*
 * Scans the activity row once and records each sounding voice twice, as a bit in a 32-voice mask
 * word and as an index in a dense list. The add lambda writes both, which keeps them in agreement.
 * Each word is checked in groups of four, then singly for what remains, and counters note how much
 * work each way did.
 */
#include "synth/VoiceSimdBatchBuilder.h"

#include "synth/VoiceStateSoA.h"

#include <algorithm>
#include <emmintrin.h>

namespace marlume::synth
{
VoiceSimdBatch VoiceSimdBatchBuilder::build (const VoiceStateSoA& state, int n) noexcept
{
    VoiceSimdBatch batch;
    const auto voiceCount = static_cast<std::uint64_t> (std::clamp (n, 0, static_cast<int> (VoiceStateSoA::maxVoices)));
    batch.voiceCount = voiceCount;
    // Rounds up, so 33 voices take 2 words.
    batch.wordCount = (voiceCount + 31) / 32;

    const auto add = [&batch] (std::uint64_t voice, std::uint32_t& mask) noexcept
    {
        batch.order[(std::size_t)batch.activeCount++] = static_cast<std::uint8_t> (voice);
        mask |= 1u << (voice % 32);
    };

    for (std::uint64_t w = 0; w < batch.wordCount; ++w)
    {
        const auto left = voiceCount - 32 * w;
        const auto m = std::min<std::uint64_t> (left, 32);
        std::uint32_t mask = 0;
        std::uint64_t j = 0;

        if (left >= 4)
            for (; j + 4 <= m; j += 4)
            {
                const auto first = 32 * w + j;
                // Not equal is true for a NaN too: a NaN activity sounds.
                const auto v = _mm_loadu_ps (state.activities.data() + first);
                // Bit k of the result is lane k, so walking k upwards keeps the order list
                // ascending.
                const auto sounding = _mm_movemask_ps (_mm_cmpneq_ps (v, _mm_setzero_ps()));
                ++batch.vectorChecks;
                if (sounding != 0)
                    for (std::uint64_t k = 0; k < 4; ++k)
                        if ((sounding & (1 << k)) != 0)
                            add (first + k, mask);
            }

        // With 35 voices, the second word has 3 left and is checked entirely here.
        for (; j < m; ++j)
        {
            ++batch.scalarChecks;
            if (state.activities[(std::size_t) (32 * w + j)] != 0.0f)
                add (32 * w + j, mask);
        }

        batch.activeMask[(std::size_t)w] = mask;
        if (mask == 0)
            ++batch.emptyWords;
    }
    return batch;
}
} // namespace marlume::synth
