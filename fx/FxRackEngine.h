#pragma once

#include "common/UnclearedStorage.h"
#include "fx/FxChainSnapshot.h"
#include "fx/FxRackLayout.h"
#include "fx/FxRackSlot.h"
#include "fx/MultimodeFilterTelemetryBank.h"
#include "fx/OttMeterBank.h"
#include "fx/ParallelBranchBuffer.h"
#include "fx/RackBlockContext.h"
#include "fx/RackEffectParameterBlock.h"
#include "fx/RackGlobalBypass.h"
#include "fx/RackHostContext.h"
#include "fx/RackMidiEventBlock.h"
#include "fx/RackMidiRing.h"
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
    Owns every effect instance of the rack and runs them after the synth.

    Hand-over. The message thread turns a rack layout into a chain
    (FxChainSnapshot: the effects in order, as raw pointers into the slots'
    lanes, with routing and latencies) and writes it into the one of two
    `halves` that the published word does not name. It then stores the
    sequence word, serial * 2 + half, with release. The audio thread loads the
    word with acquire, reads the half it names, adopts that chain at the start
    of a block and stores the word it adopted into `acknowledgedWord` at the
    end. The message thread publishes again only once the acknowledgement
    equals the published word, so it never writes a half the audio thread may
    still read, and the audio thread never skips a publication.

    Lifetime. A layout entry whose slot, identity, type and seed match a serving
    lane keeps that lane's processor; anything else is created through the
    factory, prepared and installed into the slot's free lane. A publication
    marks the lanes it drops as retiring. When the audio thread adopts the
    chain it gives each dropped effect with an active tail a 5 ms fade (fed
    with silence) and then releases its lane; the message thread deletes a
    lane's processor once the acknowledgement has reached the publication
    that retired it and the lane is released. A failed synchronisation deletes
    only what it created.

    After setProcessSpec or reset the audio thread holds nothing (`active` is
    empty, no tails) and the acknowledgement equals the published word. The
    first publication after that releases the lanes it drops at once (the
    audio thread never ran them since), and publishes even an unchanged chain
    under a new serial, so that every later publication is preceded by a real
    adoption. While nothing is adopted the audio thread adopts only the word
    published now, and it acknowledges only words it adopted.

    Per block the audio thread serves a reset request, queues MIDI, and runs
    the chain in series or in two latency-aligned parallel lanes, the retiring
    tails, and the whole-rack bypass crossfade.

    Threads: construction, destruction, setProcessSpec and reset on the message
    thread with the audio thread stopped; synchronise, collectRetiredProcessors
    and getPublishedSnapshot on the message thread (serialised by the caller);
    copyPublishedSnapshot and processInternal on the audio thread, which never
    allocates, locks or frees here; the atomics from any thread.
*/
class FxRackEngine
{
public:
    /** Creates the processor of an effect type for a slot; null when it cannot. */
    using ProcessorFactory = std::function<std::unique_ptr<RackEffectProcessor> (const juce::String& effectType,
                                                                                 const RackProcessorCreationContext& context)>;

    static constexpr std::uint64_t noWord = ~std::uint64_t{0};
    static constexpr int maximumRetiringTails = 32;
    static constexpr double tailFadeSeconds = 0.005;

    /** A chain and the sequence word it was copied under (noWord: none). */
    struct ProcessingSnapshot
    {
        FxChainSnapshot chain;
        std::uint64_t word = noWord;
    };

    /** A removed effect fading out; the lane still owns the processor. */
    struct RetiringTailEntry
    {
        RackEffectProcessor* processor = nullptr;
        std::int64_t remainingSamples = 0;
        std::int64_t totalSamples = 1;
        std::uint8_t slotIndex = 0;
        std::uint8_t lane = 0;
        std::array<float, 2> gains{1.0f, 1.0f};
    };

    /** One lane a synchronisation filled. */
    struct CellReference
    {
        std::uint8_t slotIndex = 0;
        std::uint8_t lane = 0;
    };

    using ParameterBlocks = std::array<RackEffectParameterBlock, 16>;
    using ParallelBranchBuffer = fx::ParallelBranchBuffer;

    FxRackEngine();
    ~FxRackEngine();

    FxRackEngine (const FxRackEngine&) = delete;
    FxRackEngine& operator= (const FxRackEngine&) = delete;

    /** Message thread, audio stopped: sizes every buffer for the process spec; the
        next synchronise prepares every effect again. */
    void setProcessSpec (RackProcessSpec spec);

    /** Message thread, audio stopped: every effect's signal state, the tails,
        the MIDI queue and the bypass history start again; nothing is adopted. */
    void reset() noexcept;

    /** Message thread. True when the layout is now published (or already
        was); false when nothing changed and the caller should try again on a
        later tick (unprepared, bad layout, the last publication not yet
        adopted, a slot with no free lane, a factory failure, a refused
        latency). */
    bool synchronise (const FxRackLayout& layout, const ProcessorFactory& factory);

    /** Message thread: frees processors the audio thread has let go of. */
    void collectRetiredProcessors() noexcept;

    /** Audio thread, at the start of a block: copies the published chain and
        its word (an empty chain and noWord while nothing is published). */
    void copyPublishedSnapshot (ProcessingSnapshot& destination) const noexcept;

    /** Message thread: the chain published now. */
    ProcessingSnapshot getPublishedSnapshot() const noexcept;

    /** Audio thread: one block in place. Any pointer may be null; the
        snapshot is the caller's copy from copyPublishedSnapshot, for which it
        built the parameter blocks. */
    void processInternal (juce::AudioBuffer<float>& buffer,
                          const ParameterBlocks* blocks,
                          const RackHostContext* context,
                          const RackMidiEventBlock* midi,
                          const ProcessingSnapshot* snapshot) noexcept;

    int getPublishedLatencySamples() const noexcept { return publishedLatencySamples.load (std::memory_order_relaxed); }
    bool isPrepared() const noexcept { return prepared; }

    /** Message thread: whether a synchronise could publish now (prepared, and
        the audio thread has adopted the last publication). */
    bool canPublish() const noexcept { return prepared && getPublishedWord() == getAcknowledgedWord(); }

    std::uint64_t getPublishedWord() const noexcept { return publishedWord.load (std::memory_order_acquire); }
    std::uint64_t getAcknowledgedWord() const noexcept { return acknowledgedWord.load (std::memory_order_acquire); }

    /** MIDI events the rack's queue could not carry since it was last emptied. */
    std::uint64_t getDroppedMidiEventCount() const noexcept { return droppedMidiEvents.load (std::memory_order_relaxed); }

    /** Audio thread (or audio stopped): how many removed effects are fading out. */
    int getRetiringTailCount() const noexcept { return retiringTailCount; }

    void setUiTelemetryEnabled (bool enabled) noexcept { uiTelemetryEnabled.store (enabled, std::memory_order_relaxed); }
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }

    /** The banks effects publish to; readers on the message thread. */
    const MultimodeFilterTelemetryBank& getFilterTelemetry() const noexcept { return filterTelemetry; }
    const OttMeterBank& getOttMeters() const noexcept { return ottMeters; }

    /** The context a processor for this slot is created with: its identity,
        seed, the banks and the telemetry switch. */
    RackProcessorCreationContext makeCreationContext (const FxSlotIdentity& identity, std::uint64_t seed) noexcept;

private:
    // Message thread.
    bool rollbackPublication (FxChainSnapshot& candidate, const std::array<CellReference, 16>& cells, std::uint8_t count) noexcept;
    void clearRetiringTails() noexcept;

    // Audio thread.
    void passThrough (int numSamples) noexcept;
    void adopt (const FxChainSnapshot& next, std::uint64_t word) noexcept;
    void serveResetRequest() noexcept;
    void processSerial (juce::AudioBuffer<float>& buffer, const ParameterBlocks* blocks) noexcept;
    void processParallel (juce::AudioBuffer<float>& buffer, const ParameterBlocks* blocks) noexcept;
    void applyParameters (const FxChainEntry& entry, const ParameterBlocks& blocks) noexcept;
    void fillBlockContext (RackBlockContext& context, std::int64_t latencyAhead, std::int64_t windowStart, int windowLength) noexcept;
    void captureRetiringTails (const FxChainSnapshot& previous, const FxChainSnapshot& next) noexcept;
    void beginRetiringTail (const FxChainEntry& entry, const std::array<float, 2>& gains) noexcept;
    void processRetiringTails (juce::AudioBuffer<float>& buffer) noexcept;
    void endRetiringTail (RetiringTailEntry& tail) noexcept;
    void endBusyRetiringTails() noexcept;
    void releaseLane (std::uint8_t slotIndex, std::uint8_t lane) noexcept;
    void updateDroppedMidiCount() noexcept;
    static std::array<float, 2> laneGains (const ParallelFxSettings& settings, int lane) noexcept;

    std::atomic<bool> uiTelemetryEnabled{false};
    MultimodeFilterTelemetryBank filterTelemetry;
    OttMeterBank ottMeters;
    std::array<FxRackSlot, 16> slots;

    std::array<RetiringTailEntry, maximumRetiringTails> retiringTails{};
    int retiringTailCount = 0;
    std::unique_ptr<std::array<FxChainSnapshot, 2>> halves = std::make_unique<std::array<FxChainSnapshot, 2>>();
    std::unique_ptr<FxChainSnapshot> active = std::make_unique<FxChainSnapshot>();
    juce::AudioBuffer<float> tailScratch;
    juce::AudioBuffer<float> tailView, chunkView, laneView;
    std::array<ParallelBranchBuffer, 2> branches;
    RackGlobalBypass globalBypass;

    RackProcessSpec spec{};

    RackHostContext hostContext{};
    RackMidiRing midiRing;
    // Each context is filled (header and the events it counts) before an
    // effect sees it, so the 16 contexts' 320 KiB are left uncleared.
    common::UnclearedStorage<RackBlockContext> blockContexts{16};

    std::atomic<std::uint64_t> publishedWord{0};
    std::atomic<std::uint64_t> acknowledgedWord{0};
    std::atomic<std::int32_t> publishedLatencySamples{0};
    std::atomic<bool> resetRequested{false};
    std::atomic<bool> hasPublished{false};
    std::atomic<std::uint64_t> droppedMidiEvents{0};
    std::uint64_t activeWord = noWord;
    std::int64_t runningSamplePosition = 0;
    bool prepared = false;
    bool needsReprepare = true;
};
} // namespace marlume::fx
