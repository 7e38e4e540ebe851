#pragma once

// Rack effects for tests only: a pass-through, a fixed gain, a fixed-latency
// delay and a tail ringer, each counting the calls the rack makes, plus
// helpers to build creation contexts and descriptors around them. The
// product's registry never holds them.

#include "fx/FxDescriptor.h"
#include "fx/RackEffectEditor.h"
#include "fx/RackEffectProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace marlume::test
{
inline fx::RackProcessorCreationContext makeRackCreationContext (int slotId, std::int64_t generation = 1,
                                                                 const char* uuid = "00112233445566778899aabbccddeeff")
{
    fx::RackProcessorCreationContext context;
    context.identity = { slotId, generation, uuid };
    context.slotIndex = slotId - 1;
    return context;
}

/** Passes audio through and counts what the rack calls. */
class PassThroughEffect : public fx::RackEffectProcessor
{
public:
    explicit PassThroughEffect (const fx::RackProcessorCreationContext& context = makeRackCreationContext (1), int bankKind = 0)
        : RackEffectProcessor (context), kind (bankKind) {}

    void prepare (const fx::RackProcessSpec& spec) override { preparedSpec = spec; ++prepareCalls; }
    void reset() noexcept override { ++resetCalls; }
    void process (juce::AudioBuffer<float>&) noexcept override { ++processCalls; }
    void processBypassed (juce::AudioBuffer<float>&) noexcept override { ++bypassedCalls; }
    void setParameterState (const fx::RackEffectParameterBlock& block) noexcept override { lastParameterCount = block.count; }
    void setHostContext (const fx::RackHostContext& host) noexcept override { lastHost = host; ++hostContextCalls; }

    int getParameterBankKind() const noexcept override { return kind; }
    bool hasTail() const noexcept override { return false; }
    bool isTailActive() const noexcept override { return false; }
    double getEstimatedTailSeconds() const noexcept override { return 0.0; }
    int getLatencySamples() const noexcept override { return 0; }

    fx::RackProcessSpec preparedSpec {};
    fx::RackHostContext lastHost {};
    int lastParameterCount = -1;
    int prepareCalls = 0, resetCalls = 0, processCalls = 0, bypassedCalls = 0, hostContextCalls = 0;

private:
    int kind;
};

/** Multiplies by a fixed gain while processing; passes through bypassed. */
class GainEffect : public PassThroughEffect
{
public:
    GainEffect (float gainToApply, const fx::RackProcessorCreationContext& context = makeRackCreationContext (1), int bankKind = 0)
        : PassThroughEffect (context, bankKind), gain (gainToApply) {}

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        PassThroughEffect::process (buffer);
        buffer.applyGain (gain);
    }

private:
    float gain;
};

/** Delays both channels by a fixed number of samples and says so. */
class FixedLatencyEffect : public PassThroughEffect
{
public:
    FixedLatencyEffect (int latency, const fx::RackProcessorCreationContext& context = makeRackCreationContext (1))
        : PassThroughEffect (context), latencySamples (latency) {}

    void prepare (const fx::RackProcessSpec& spec) override
    {
        PassThroughEffect::prepare (spec);
        history.setSize (2, latencySamples + 1);
        history.clear();
        writeIndex = 0;
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        PassThroughEffect::process (buffer);
        const auto length = history.getNumSamples();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int channel = 0; channel < juce::jmin (2, buffer.getNumChannels()); ++channel)
            {
                history.setSample (channel, writeIndex, buffer.getSample (channel, i));
                buffer.setSample (channel, i, history.getSample (channel, (writeIndex + 1) % length));
            }
            writeIndex = (writeIndex + 1) % length;
        }
    }

    /** Forgets its history, as a real effect does. */
    void reset() noexcept override
    {
        PassThroughEffect::reset();
        history.clear();
        writeIndex = 0;
    }

    int getLatencySamples() const noexcept override { return latencySamples; }

private:
    int latencySamples;
    juce::AudioBuffer<float> history;
    int writeIndex = 0;
};

/** Rings out a constant level for a number of samples after it is removed;
    its bypassed path passes audio through. */
class TailRingerEffect : public PassThroughEffect
{
public:
    TailRingerEffect (int tailSamples, float tailLevel, const fx::RackProcessorCreationContext& context = makeRackCreationContext (1))
        : PassThroughEffect (context), remaining (tailSamples), level (tailLevel) {}

    void processTail (juce::AudioBuffer<float>& buffer) noexcept override
    {
        ++tailCalls;
        for (int i = 0; i < buffer.getNumSamples() && remaining > 0; ++i, --remaining)
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, i, level);
    }

    bool hasTail() const noexcept override { return true; }
    bool isTailActive() const noexcept override { return remaining > 0; }
    double getEstimatedTailSeconds() const noexcept override { return 1.0; }

    int tailCalls = 0;

private:
    int remaining;
    float level;
};

/** A descriptor with the given id and category whose factories make
    pass-through effects and bare editors. */
inline fx::FxDescriptor makeTestDescriptor (const char* id, fx::FxCategory category = fx::FxCategory::Reverb)
{
    fx::FxDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = id;
    descriptor.category = category;
    descriptor.browserVisible = true;
    descriptor.createProcessor = [] (const fx::RackProcessorCreationContext& context) -> std::unique_ptr<fx::RackEffectProcessor>
    { return std::make_unique<PassThroughEffect> (context); };
    descriptor.createEditor = [] (const fx::RackEditorCreationContext& context)
    { return std::make_unique<fx::RackEffectEditor> (context); };
    return descriptor;
}
} // namespace marlume::test
