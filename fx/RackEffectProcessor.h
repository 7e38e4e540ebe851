#pragma once

#include "fx/RackEffectParameterBlock.h"
#include "fx/RackHostContext.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::fx
{
/**
    The base of every effect that runs in a rack slot.

    prepare and release: message thread, before the effect is published to the
    audio thread or after it has been retired. process and reset: audio thread
    only; no allocation, no lock.
*/
class RackEffectProcessor
{
public:
    virtual ~RackEffectProcessor() = default;

    virtual void prepare (double sampleRate, int maximumBlockSize, int numChannels) = 0;
    virtual void reset() noexcept = 0;
    virtual void process (juce::AudioBuffer<float>& buffer,
                          const RackEffectParameterBlock& parameters,
                          const RackHostContext& context) noexcept = 0;

    /** Bank kind of the effect's parameter block: shimmer reverb 1 ... cassette 11. */
    virtual int getParameterBankKind() const noexcept = 0;

    /** Whether the effect follows the synth's held-note pitch. */
    virtual bool requiresGlobalPitchTracking() const noexcept { return false; }

    virtual int getLatencySamples() const noexcept { return 0; }
};
} // namespace marlume::fx
