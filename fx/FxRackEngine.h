#pragma once

#include "common/TripleBuffer.h"
#include "fx/FxChainSnapshot.h"
#include "fx/FxRackLayout.h"
#include "fx/MultimodeFilterTelemetryBank.h"
#include "fx/OttMeterBank.h"
#include "fx/RackBlockContext.h"
#include "fx/RackEffectParameterBlock.h"
#include "fx/RackHostContext.h"
#include "fx/RackMidiEventBlock.h"
#include "fx/RackProcessSpec.h"
#include "fx/RackProcessorCreationContext.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace marlume::fx
{
class RackEffectProcessor;

/**
    Runs the effect chain after the synth.

    The chain hand-over. The message thread builds a chain (an FxChainSnapshot:
    the effects in processing order, as raw pointers, with their slots and
    banks) whenever the rack's arrangement changes, numbers it with the next
    publication sequence and hands it over through a triple buffer: it fills a
    slot the audio thread cannot be reading and swaps it in with one atomic
    exchange. Once per block the audio thread takes the newest chain into its
    own copy (acquireProcessingSnapshot) and runs that copy for the whole block,
    so the pitch-tracking scan, the parameter blocks and the processing all see
    one chain, however many chains are published meanwhile, and no copy is ever
    torn. After taking a chain the audio thread stores its sequence in
    `consumedSequence`: effects of older chains that the newest consumed chain
    no longer holds are no longer run, which is what lets the message thread
    free them (collectRetiredProcessors). The message thread keeps its own copy
    of the chain it published last for its own readers (hold audio,
    diagnostics), so it never reads the audio thread's copy.

    Effects are created, prepared and freed on the message thread only. Per
    block, each effect of the chain gets its slot's parameter block and
    output gain, its block context, process (processBypassed while it or the
    rack is bypassed) and the output gain, in chain order.

    The engine owns the telemetry banks the multimode filter and the OTT
    write (reached through each processor's creation context) and the UI
    telemetry switch that gates them.

    Threads: setProcessSpec and reset on the message thread with the audio
    thread stopped; synchronise, collectRetiredProcessors and
    getPublishedSnapshot on the message thread (serialised by the processor's
    state lock); acquireProcessingSnapshot and processInternal on the audio
    thread; the atomics (latency, consumed sequence, dropped MIDI, switches)
    from any thread.
*/
class FxRackEngine
{
public:
    /** Creates the processor of an effect type for a slot; null when it cannot. */
    using ProcessorFactory = std::function<std::unique_ptr<RackEffectProcessor> (const juce::String& effectType,
                                                                                  const RackProcessorCreationContext& context)>;

    /** A chain and the publication sequence it was published under (0: the
        empty chain the rack starts with). */
    struct ProcessingSnapshot
    {
        FxChainSnapshot chain;
        std::uint64_t sequence = 0;
    };

    using ParameterBlocks = std::array<RackEffectParameterBlock, 16>;

    FxRackEngine();
    ~FxRackEngine();

    void setProcessSpec (RackProcessSpec spec);

    /** Message thread. Builds and publishes the chain for the layout, creating
        effects through the factory. True when the rack is prepared and the
        published chain changed. */
    bool synchronise (const FxRackLayout& layout, const ProcessorFactory& factory);

    /** Message thread, audio stopped: resets the effects of the published
        chain and of the chain the audio thread ran last, and the host context. */
    void reset() noexcept;

    /** Frees, on the message thread, effects the audio thread no longer runs. */
    void collectRetiredProcessors();

    /** Audio thread, once per block before anything reads the chain: takes the
        newest published chain, if any, and returns the chain to run in this
        block. The reference stays valid and unchanged until the next call. */
    const ProcessingSnapshot& acquireProcessingSnapshot() noexcept;

    /** Message thread: the chain published last. */
    ProcessingSnapshot getPublishedSnapshot() const noexcept { return published; }

    /** Audio thread. Serves a pending reset request, then runs the snapshot's
        chain in place over the buffer. */
    void processInternal (juce::AudioBuffer<float>& buffer,
                          const ParameterBlocks& blocks,
                          const RackHostContext& context,
                          const RackMidiEventBlock& midiEvents,
                          const ProcessingSnapshot& snapshot) noexcept;

    int getPublishedLatencySamples() const noexcept { return publishedLatencySamples.load (std::memory_order_relaxed); }
    bool isPrepared() const noexcept { return prepared; }

    /** The sequence of the newest chain the audio thread has taken. */
    std::uint64_t getConsumedSequence() const noexcept { return consumedSequence.load (std::memory_order_acquire); }

    /** MIDI events the rack's event blocks could not carry, in total. */
    std::uint64_t getDroppedMidiEventCount() const noexcept { return droppedMidiEvents.load (std::memory_order_relaxed); }

    void setUiTelemetryEnabled (bool enabled) noexcept { uiTelemetryEnabled.store (enabled, std::memory_order_relaxed); }
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }

    /** The banks effects publish to; readers on the message thread. */
    const MultimodeFilterTelemetryBank& getFilterTelemetry() const noexcept { return filterTelemetry; }
    const OttMeterBank& getOttMeters() const noexcept { return ottMeters; }

    /** The context a processor for this slot is created with: its identity,
        seed, the banks and the telemetry switch. */
    RackProcessorCreationContext makeCreationContext (const FxSlotIdentity& identity, std::uint64_t seed) noexcept;

private:
    bool sameArrangement (const FxRackLayout& layout) const;
    void resetEffects (const FxChainSnapshot& chain) noexcept;
    void resetHostContext() noexcept;

    // Message thread.
    ProcessingSnapshot published {};
    FxRackLayout lastLayout {};
    bool hasSynchronised = false;
    RackProcessSpec processSpec {};
    bool prepared = false;

    dsp::TripleBuffer<ProcessingSnapshot> chainExchange;

    // Audio thread (and the message thread while the audio thread is stopped).
    ProcessingSnapshot running {};
    RackHostContext hostContext {};
    std::unique_ptr<RackBlockContext> blockContext = std::make_unique<RackBlockContext>();

    std::atomic<std::uint64_t> consumedSequence { 0 };
    std::atomic<std::uint64_t> droppedMidiEvents { 0 };
    std::atomic<int> publishedLatencySamples { 0 };
    std::atomic<bool> resetRequested { false };
    std::atomic<bool> uiTelemetryEnabled { false };
    MultimodeFilterTelemetryBank filterTelemetry;
    OttMeterBank ottMeters;
};
} // namespace marlume::fx
