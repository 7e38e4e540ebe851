/*
 * Takes a rack engine through a layout sync, which builds effects by way of the factory, and then
 * through audio blocks run from a copy of the published snapshot. A test lists its slots for
 * makeLayout, hands the result to sync and calls block as often as it needs; processorAt reaches
 * an effect to inspect. The global liveEffects starts each test at zero and must be back there
 * once the engine is gone.
 */
#pragma once

// The rack engine's test fixture: effects from tests/support/TestRackEffects.h
// behind a factory that counts the instances alive, layouts from a short
// list of slots, and blocks run the way the DSP engine runs them.

#include "fx/FxRackEngine.h"
#include "fx/RackEffectProcessor.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace marlume::test::rack
{
using marlume::fx::FxRackEngine;
using marlume::fx::FxRackLayout;
using marlume::fx::ParallelFxBranch;
using marlume::fx::RackEffectProcessor;
using marlume::fx::RackProcessorCreationContext;

inline int liveEffects = 0;

/** A test effect that counts the instances alive. */
template <typename Base>
class Counted final : public Base
{
public:
    template <typename... Args>
    explicit Counted (Args&&... args)
        : Base (std::forward<Args> (args)...)
    {
        // The base is built first, so an effect whose constructor throws is never counted and
        // needs no matching decrement.
        ++liveEffects;
    }
    ~Counted() override { --liveEffects; }
};

/** Records the block contexts it is given. */
class ContextRecorder : public marlume::test::PassThroughEffect
{
public:
    using PassThroughEffect::PassThroughEffect;
    void setBlockContext (const marlume::fx::RackBlockContext& context) noexcept override
    {
        PassThroughEffect::setBlockContext (context);
        // Recording stops once the reserved room is full, so push_back never allocates in this
        // noexcept call; later contexts are dropped. A block without events gets offset -1, which
        // tells it from an event at sample 0.
        if (contexts.size() < contexts.capacity())
            contexts.push_back ({context.host.numSamples, context.host.rackSamplePosition, context.host.transportStarted,
                                 context.eventCount > 0 ? context.events[0].sampleOffset : -1});
    }

    struct Seen
    {
        int numSamples;
        std::int64_t position;
        bool transportStarted;
        int firstEventOffset;
    };
    std::vector<Seen> contexts = []
    { std::vector<Seen> v; v.reserve (64); return v; }();
};

/** Declares a latency it cannot keep. */
class BrokenContractEffect : public marlume::test::PassThroughEffect
{
public:
    using PassThroughEffect::PassThroughEffect;
    marlume::fx::RackLatencyContract getLatencyContract() const noexcept override { return {0, true, false, true}; }
};

// Builds the effect a type string names, taking digits at its end as the parameter: "gain5" passes
// 5 / 10 = 0.5 and "latency64" passes 64. Without digits the value is 0. An unknown type returns
// null.
inline std::unique_ptr<RackEffectProcessor> makeEffect (const juce::String& type, const RackProcessorCreationContext& context)
{
    using namespace marlume::test;
    if (type == "pass")
        return std::make_unique<Counted<PassThroughEffect>> (context);
    if (type == "recorder")
        return std::make_unique<Counted<ContextRecorder>> (context);
    if (type.startsWith ("gain"))
        return std::make_unique<Counted<GainEffect>> (type.getTrailingIntValue() / 10.0f, context);
    if (type.startsWith ("latency"))
        return std::make_unique<Counted<FixedLatencyEffect>> (type.getTrailingIntValue(), context);
    if (type == "ringer")
        return std::make_unique<Counted<TailRingerEffect>> (100000, 1.0f, context);
    if (type == "broken")
        return std::make_unique<Counted<BrokenContractEffect>> (context);
    return nullptr;
}

struct Slot
{
    int id;
    const char* type;
    std::int64_t generation = 1;
    bool bypass = false;
    ParallelFxBranch branch = ParallelFxBranch::A;
};

// Slots are filled in list order, and the list must fit the layout's slot array. The uuid carries
// the generation but the seed doesn't: slot 3 at generation 2 gets "uuid-3-2" and seed 3 * 7 = 21.
inline FxRackLayout makeLayout (std::initializer_list<Slot> slots, bool rackBypass = false, bool parallel = false)
{
    FxRackLayout layout;
    for (const auto& slot : slots)
    {
        auto& s = layout.slots[layout.count++];
        s.slotId = slot.id;
        s.generation = slot.generation;
        s.instanceUuid = "uuid-" + juce::String (slot.id) + "-" + juce::String (slot.generation);
        s.type = slot.type;
        s.bypass = slot.bypass;
        s.branch = slot.branch;
        s.seed = slot.id * 7;
    }
    layout.rackBypass = rackBypass;
    layout.parallel.enabled = parallel;
    return layout;
}

class Rack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        liveEffects = 0;
        rack = std::make_unique<FxRackEngine>();
        rack->setProcessSpec ({48000.0, blockSize, 2});
    }

    void TearDown() override
    {
        // The engine has to go before the count is read, since until then it may still hold
        // effects.
        rack.reset();
        EXPECT_EQ (liveEffects, 0) << "the rack leaked or double-freed an effect";
    }

    bool sync (const FxRackLayout& layout)
    {
        // The count restarts at each sync, so failOnCall = 2 makes the second creation of a sync
        // return null while the others are built. It stays set for later syncs; the default -1
        // never matches.
        factoryCalls = 0;
        return rack->synchronise (layout, [this] (const juce::String& type, const RackProcessorCreationContext& context)
                                  {
                                      ++factoryCalls;
                                      if (failOnCall == factoryCalls)
                                          return std::unique_ptr<RackEffectProcessor>();
                                      return makeEffect (type, context); });
    }

    /** One block of the given input through the rack, as the DSP engine runs it. */
    juce::AudioBuffer<float> block (const std::function<float (std::int64_t)>& input, int length = blockSize,
                                    const marlume::fx::RackMidiEventBlock* midi = nullptr,
                                    const marlume::fx::RackHostContext* context = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, length);
        for (int i = 0; i < length; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, input (samplesIn + i));
        // The position runs on across blocks, so the input function sees one unbroken signal:
        // after a block of 64 the next starts at 64.
        samplesIn += length;

        rack->copyPublishedSnapshot (copy);
        rack->processInternal (buffer, &blocks, context, midi, &copy);
        return buffer;
    }

    juce::AudioBuffer<float> silentBlock (int length = blockSize)
    {
        return block ([] (std::int64_t)
                      { return 0.0f; },
                      length);
    }

    RackEffectProcessor* processorAt (int index)
    {
        // The index counts chain entries, not slot ids, and must be in range. The caller doesn't
        // own the pointer.
        return rack->getPublishedSnapshot().chain.entries[(size_t)index].processor;
    }

    static constexpr int blockSize = 64;
    std::unique_ptr<FxRackEngine> rack;
    FxRackEngine::ProcessingSnapshot copy;
    FxRackEngine::ParameterBlocks blocks{};
    std::int64_t samplesIn = 0;
    int factoryCalls = 0;
    int failOnCall = -1;
};
} // namespace marlume::test::rack
