#pragma once

#include "fx/effects/micro_grain/ReactiveSampleVoiceCore.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** A glitch block: a piece of the history through a one-pole low-pass
    (darkening) or a 72 % high-pass / 28 % low-pass blend (thinning), the
    mode and corner taken from the event's filter or, without one, its tone.
    Audio thread, except `prepare`; lock- and allocation-free. */
class GlitchBlockVoice : public ReactiveSampleVoiceCore
{
public:
    void prepare (double rate) noexcept;
    bool start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;
    SampleVoiceRenderFrame finishCoreRender (const SampleVoicePreparedFrame& prepared, std::array<float, 2> input) noexcept;

    template <std::size_t Width>
    static void finishCoreRenderBatch (const std::array<GlitchBlockVoice*, Width>& voices, const std::array<SampleVoicePreparedFrame, Width>& prepared,
                                       const std::array<std::array<float, 2>, Width>& inputs, std::array<SampleVoiceRenderFrame, Width>& rendered,
                                       std::size_t count, bool vectorised) noexcept
    {
        (void)vectorised;
        for (std::size_t i = 0; i < count && i < Width; ++i)
            rendered[i] = voices[i]->finishCoreRender (prepared[i], inputs[i]);
    }

    std::uint8_t filterMode = 0;
    std::array<float, 2> filterState{};
    float filterCoefficient = 1.0f;
    float filterAmount = 0.0f;
    float filterCutoffHz = 12000.0f; ///< the corner the coefficient was made for
};
} // namespace marlume::fx
