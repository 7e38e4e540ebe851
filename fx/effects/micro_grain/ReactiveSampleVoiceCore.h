#pragma once

#include "fx/effects/micro_grain/SampleVoiceReader.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The first part of every micro-grain voice kind: the clamped copy of the
    event, the envelope (a quarter-sine attack and a quarter-cosine release,
    both run by recursive rotations) and the reader. `prepareCoreRender` is
    the prepare step the grain, glitch-block and multi-tap voices share; the
    micro-loop voice runs its rate glide first.

    A voice reading the hold store stops at once, without release, when the
    bank it reads is replaced (a new capture) or its history region is
    overwritten: it cannot read audio that is gone.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class ReactiveSampleVoiceCore : public SampleVoiceReader
{
public:
    enum EnvelopeStage : std::uint8_t
    {
        idle = 0,
        attack = 1,
        sustain = 2,
        release = 3,
    };

    /** Message thread: a rate that is not positive and finite becomes 48 kHz. */
    void prepare (double rate) noexcept;

    /** Back to idle, keeping the rate and the prepared flag. */
    void returnToIdle() noexcept;

    bool start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;

    /** Sounding: active with the envelope not idle. */
    bool sounds() const noexcept { return active && envelopeStage != idle; }

    /** The common prepare step of one output sample. */
    SampleVoicePreparedFrame prepareCoreRender (SampleVoiceReadBatchContext& context) noexcept;

    /** The envelope of this sample; moves the stage. Inline for a sustain
        sample that neither starts the release nor ends the envelope (the
        same value and counts the full step gives). */
    float stepEnvelope() noexcept
    {
        if (envelopeStage == sustain && !(releaseSamples != 0 && envelopeElapsed + releaseSamples >= envelopeLength)
            && envelopeElapsed != PerVoiceTransform::countLimit && envelopeElapsed + 1 < envelopeLength)
        {
            envelopeValue = 1.0f;
            ++envelopeElapsed;
            return 1.0f;
        }
        return stepEnvelopeFully();
    }

    /** The envelope step in every stage (the inline shortcut included). */
    float stepEnvelopeFully() noexcept;

    std::uint8_t envelopeStage = idle;
    std::uint32_t envelopeLength = 0;
    std::uint32_t envelopeElapsed = 0;
    std::uint32_t attackSamples = 0;
    std::uint32_t releaseSamples = 0;
    std::uint32_t releaseLength = 0;
    std::uint32_t releaseElapsed = 0;
    float envelopeValue = 0.0f;
    float releaseStartValue = 0.0f;
    std::array<double, 2> attackPhasor{0.0, 1.0}; ///< (sin, cos)
    std::array<double, 2> releasePhasor{0.0, 1.0};
    std::array<double, 2> attackRotation{0.0, 1.0};
    std::array<double, 2> releaseRotation{0.0, 1.0};
    PerVoiceTransform transform;
    std::uint32_t startDelayRemaining = 0;
    std::array<float, 2> lastInputFrame{};
    double sampleRate = 48000.0;
    bool prepared = false;
    bool active = false;

private:
    void clearEnvelope() noexcept;
};
} // namespace marlume::fx
