#pragma once

#include "fx/effects/micro_grain/ReactiveSampleVoiceCore.h"
#include "fx/effects/micro_grain/StateVariableStep.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    One grain of the granular cloud: a piece of the history (or the hold
    store) shaped by a grain window (Hann, sine, Blackman or tapered) and an
    optional state-variable low-pass or band-pass with a wet share. The
    Hann, sine and Blackman windows come from two rotating phasors, set
    directly only when the grain index jumps.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class GrainVoice : public ReactiveSampleVoiceCore
{
public:
    void prepare (double rate) noexcept;
    void returnToIdle() noexcept;

    bool start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;

    /** The window value of the sample being finished; advances the phasors. */
    float windowValue() noexcept;

    SampleVoiceRenderFrame finishCoreRender (const SampleVoicePreparedFrame& prepared, std::array<float, 2> input) noexcept;

    template <std::size_t Width>
    static void finishPreparedRenderBatch (const std::array<GrainVoice*, Width>& voices, const std::array<SampleVoicePreparedFrame, Width>& prepared,
                                           std::array<SampleVoiceRenderFrame, Width>& rendered, std::size_t count, bool vectorised) noexcept
    {
        (void)vectorised; // the scalar form serves every run
        for (std::size_t i = 0; i < count && i < Width; ++i)
            rendered[i] = voices[i]->finishCoreRender (prepared[i], prepared[i].input());
    }

    std::uint32_t grainLengthSamples = 0;
    std::uint8_t windowShape = 0;
    std::uint8_t filterMode = 0;
    std::array<float, 2> filterStateLeft{};
    std::array<float, 2> filterStateRight{};
    float filterResonance = 0.0f;
    float filterAmount = 0.0f;
    float filterA1 = 0.0f, filterA2 = 0.0f, filterA3 = 0.0f;
    std::uint32_t windowIndex = 0;
    std::array<double, 2> fullCyclePhasor{1.0, 0.0}; ///< (cos, sin)
    std::array<double, 2> fullCycleRotation{1.0, 0.0};
    std::array<double, 2> halfCyclePhasor{1.0, 0.0};
    std::array<double, 2> halfCycleRotation{1.0, 0.0};

private:
    void clearKind() noexcept;
};
} // namespace marlume::fx
