#pragma once

#include "fx/effects/micro_grain/ReactiveSampleVoiceCore.h"
#include "fx/effects/micro_grain/StateVariableStep.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** One tap of the multi-tap warp: a piece of the history through a limited
    state-variable low-pass or band-pass with a wet share.
    Audio thread, except `prepare`; lock- and allocation-free. */
class MultiTapVoice : public ReactiveSampleVoiceCore
{
public:
    void prepare (double rate) noexcept;
    bool start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;
    SampleVoiceRenderFrame finishCoreRender (const SampleVoicePreparedFrame& prepared, std::array<float, 2> input) noexcept;

    template <std::size_t Width>
    static void finishCoreRenderBatch (const std::array<MultiTapVoice*, Width>& voices, const std::array<SampleVoicePreparedFrame, Width>& prepared,
                                       const std::array<std::array<float, 2>, Width>& inputs, std::array<SampleVoiceRenderFrame, Width>& rendered,
                                       std::size_t count, bool vectorised) noexcept
    {
        (void)vectorised;
        for (std::size_t i = 0; i < count && i < Width; ++i)
            rendered[i] = voices[i]->finishCoreRender (prepared[i], inputs[i]);
    }

    std::array<float, 2> filterStateLeft{};
    std::array<float, 2> filterStateRight{};
    std::uint8_t filterMode = 0;
    float filterAmount = 0.0f;
    float filterA1 = 0.0f, filterA2 = 0.0f, filterA3 = 0.0f;
};
} // namespace marlume::fx
