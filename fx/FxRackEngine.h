#pragma once

#include "fx/FxChainSnapshot.h"
#include "fx/FxRackLayout.h"
#include "fx/RackEffectParameterBlock.h"
#include "fx/RackHostContext.h"
#include "fx/RackMidiEventBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::fx
{
/**
    Runs the effect chain after the synth.

    The message thread builds chains and publishes them into one of two
    halves; the low bit of `publishedSequence` names the half the audio thread
    runs. Effects are created, prepared and freed on the message thread only.

    setProcessSpec, reset, synchronise, collectRetiredProcessors: message thread
    (setProcessSpec and reset with audio stopped). processInternal: audio thread.
*/
class FxRackEngine
{
public:
    struct ProcessSpec
    {
        int maximumBlockSize = 0;
        int numChannels = 2;
    };

    struct ProcessingSnapshot
    {
        FxChainSnapshot chain;
        std::uint64_t sequence = 0;
    };

    using ParameterBlocks = std::array<RackEffectParameterBlock, 16>;

    void setProcessSpec (ProcessSpec spec, double sampleRate);

    /** Message thread. Builds and publishes the chain for the layout, creating
        effects through the registry's factories. True when the rack is
        prepared and the published chain changed. */
    bool synchronise (const FxRackLayout& layout, const class FxRegistry& registry);
    void reset() noexcept;

    /** Frees, on the message thread, effects the audio thread no longer runs. */
    void collectRetiredProcessors();

    /** Runs the chain in place over the buffer. */
    void processInternal (juce::AudioBuffer<float>& buffer,
                          const ParameterBlocks& blocks,
                          const RackHostContext& context,
                          const RackMidiEventBlock& midiEvents,
                          const ProcessingSnapshot& snapshot) noexcept;

    /** The currently published half; any thread may take a copy. */
    ProcessingSnapshot getProcessingSnapshot() const noexcept;

    int getPublishedLatencySamples() const noexcept { return publishedLatencySamples.load (std::memory_order_relaxed); }
    bool isPrepared() const noexcept { return prepared; }
    std::uint64_t getDroppedMidiEventCount() const noexcept { return droppedMidiEvents; }

    void setUiTelemetryEnabled (bool enabled) noexcept { uiTelemetryEnabled.store (enabled, std::memory_order_relaxed); }
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }

private:
    bool sameArrangement (const FxRackLayout& layout) const;

    std::array<FxChainSnapshot, 2> publishedChains {};
    FxRackLayout lastLayout {};
    bool hasSynchronised = false;
    std::atomic<std::uint64_t> publishedSequence { 0 };
    std::atomic<int> publishedLatencySamples { 0 };
    std::atomic<bool> resetRequested { false };
    std::atomic<bool> uiTelemetryEnabled { false };
    std::uint64_t consumedSequence = 0;
    std::uint64_t droppedMidiEvents = 0;
    RackHostContext hostContext {};
    ProcessSpec processSpec {};
    double sampleRate = 44100.0;
    bool prepared = false;
};
} // namespace marlume::fx
