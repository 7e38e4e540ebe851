/*
 * Builds the rack's chain of effects on the message thread and plays it on the audio thread,
 * handing it over through atomics. synchronise writes a candidate into the snapshot half not in
 * use and publishes it as a word, the serial times two plus the half; processInternal adopts that
 * word, plays the chain in series or on two parallel lanes, and acknowledges it. Until then no
 * further publication is accepted. Effects dropped from a chain may ring out as fading tails, and
 * their lanes are released when the tail ends. setProcessSpec and reset withdraw the chain, so
 * synchronise must succeed again before effects run.
 */
#include "fx/FxRackEngine.h"

#include "fx/RackEffectProcessor.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr std::int64_t maximumLatency = FxChainSnapshot::maximumTotalLatencySamples;

bool isUsableLayoutEntry (const FxSlotSnapshot& slot) noexcept
{
    // The slot id must be 1 to 16 because synchronise uses the id minus 1 as an array index, and
    // only after this test has passed.
    return slot.type.isNotEmpty() && slot.type != "none" && slot.slotId >= 1 && slot.slotId <= 16 && slot.generation >= 1 && slot.instanceUuid.isNotEmpty() && isValidBranch (slot.branch);
}

/** A view of numSamples samples of two channels of source, from startSample. */
void referTo (juce::AudioBuffer<float>& view, juce::AudioBuffer<float>& source, int startSample, int numSamples) noexcept
{
    float* channels[2] = {source.getWritePointer (0, startSample), source.getWritePointer (1, startSample)};
    view.setDataToReferTo (channels, 2, numSamples);
}
} // namespace

FxRackEngine::FxRackEngine()
{
    branches[0].prepare (0, 48000.0);
    branches[1].prepare (0, 48000.0);
}

FxRackEngine::~FxRackEngine()
{
    for (auto& slot : slots)
        for (auto& lane : slot.lanes)
            lane.clear();
}

// The context points at members of this engine, so whatever keeps those pointers must not outlive
// it. Slot ids 1 to 16 become indices 0 to 15.
RackProcessorCreationContext FxRackEngine::makeCreationContext (const FxSlotIdentity& identity, std::uint64_t seed) noexcept
{
    RackProcessorCreationContext context;
    context.identity = identity;
    context.slotIndex = identity.slotId - 1;
    context.seed = seed;
    context.filterTelemetry = &filterTelemetry;
    context.ottMeters = &ottMeters;
    context.telemetryEnabled = &uiTelemetryEnabled;
    return context;
}

//==============================================================================
void FxRackEngine::setProcessSpec (RackProcessSpec newSpec)
{
    // Withdraws the chain first. Setting the acknowledgement equal to the published word lets the
    // next synchronise through, although the audio thread may never have adopted that word. The
    // active chain is overwritten here without a lock, so no block may be in process meanwhile.
    hasPublished.store (false, std::memory_order_release);
    acknowledgedWord.store (publishedWord.load (std::memory_order_acquire), std::memory_order_release);
    clearRetiringTails();
    *active = {};
    activeWord = noWord;
    midiRing.clear();
    updateDroppedMidiCount();
    runningSamplePosition = 0;

    spec = newSpec;
    prepared = spec.numChannels == 2 && spec.maximumBlockSize >= 1 && spec.sampleRate > 0.0;

    globalBypass.prepare (spec.maximumBlockSize, spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0);
    needsReprepare = true;

    if (prepared)
    {
        tailScratch.setSize (2, spec.maximumBlockSize);
        tailScratch.clear();
    }
    else
    {
        tailScratch.setSize (0, 0);
    }

    for (auto& branch : branches)
        branch.prepare (prepared ? spec.maximumBlockSize : 0, prepared ? spec.sampleRate : 48000.0);
}

void FxRackEngine::reset() noexcept
{
    // As in setProcessSpec the chain is withdrawn, but the processors are only reset, not marked
    // for another prepare. The loop covers the processors of both lanes of a slot, including those
    // that are retiring.
    hasPublished.store (false, std::memory_order_release);
    acknowledgedWord.store (publishedWord.load (std::memory_order_acquire), std::memory_order_release);

    for (auto& slot : slots)
        for (auto& lane : slot.lanes)
            if (lane.processor != nullptr)
                lane.processor->reset();

    *active = {};
    activeWord = noWord;
    clearRetiringTails();
    hostContext = {};
    midiRing.clear();
    updateDroppedMidiCount();
    runningSamplePosition = 0;
    globalBypass.restart (false);

    for (auto& branch : branches)
    {
        branch.restartDelay();
        branch.forgetGains();
    }
}

//==============================================================================
bool FxRackEngine::synchronise (const FxRackLayout& layout, const ProcessorFactory& factory)
{
    if (!prepared || factory == nullptr || layout.count > FxRackLayout::maxSlots)
        return false;

    // The whole layout is checked before anything is built, so a bad entry or a slot id used twice
    // leaves the rack as it was.
    std::array<bool, 16> slotTaken{};
    for (int i = 0; i < layout.count; ++i)
    {
        const auto& slot = layout.slots[(size_t)i];
        if (!isUsableLayoutEntry (slot) || slotTaken[(size_t)(slot.slotId - 1)])
            return false;
        slotTaken[(size_t)(slot.slotId - 1)] = true;
    }

    collectRetiredProcessors();

    const auto word = publishedWord.load (std::memory_order_acquire);
    // Until the audio thread has acknowledged the latest word, it may still be reading the half
    // this call would overwrite. The caller has to try again later.
    if (word != acknowledgedWord.load (std::memory_order_acquire))
        return false;

    // The flag is cleared only when synchronise succeeds, so a rollback leaves the preparation to
    // be done again.
    if (needsReprepare)
    {
        for (auto& slot : slots)
            for (auto& lane : slot.lanes)
                if (lane.processor != nullptr)
                {
                    lane.processor->prepare (spec);
                    lane.processor->resetRackOutputGain (spec.sampleRate);
                }
    }

    // Word 7 is serial 3 in half 1, so the next publication is serial 4 in half 0, stored as word
    // 8.
    const auto newHalf = 1 - (int)(word % 2);
    const auto newSerial = word / 2 + 1;
    auto& candidate = (*halves)[(size_t)newHalf];
    const auto& current = (*halves)[(size_t)(word % 2)];

    candidate = {};
    candidate.serial = newSerial;
    candidate.rackBypass = layout.rackBypass;
    candidate.parallel = layout.parallel.sanitised();

    // Lanes filled by this call, so that a rollback empties those and leaves the lanes of the
    // running chain alone.
    std::array<CellReference, 16> cells{};
    std::uint8_t cellCount = 0;

    for (int i = 0; i < layout.count; ++i)
    {
        const auto& slot = layout.slots[(size_t)i];
        const auto slotIndex = (std::uint8_t) (slot.slotId - 1);
        auto& rackSlot = slots[slotIndex];
        auto laneIndex = rackSlot.findMatchingLane (slot);

        if (laneIndex < 0)
        {
            // A changed effect goes into the slot's free lane while the old one still plays. If
            // both lanes are taken, the call fails until a retired processor has been collected.
            if (rackSlot.lanes[0].processor == nullptr)
                laneIndex = 0;
            else if (rackSlot.lanes[1].processor == nullptr)
                laneIndex = 1;
            else
                return rollbackPublication (candidate, cells, cellCount);

            auto processor = factory (slot.type, makeCreationContext (slot.getIdentity(), (std::uint64_t)slot.seed));
            if (processor == nullptr)
                return rollbackPublication (candidate, cells, cellCount);

            processor->prepare (spec);
            processor->resetRackOutputGain (spec.sampleRate);

            auto& lane = rackSlot.lanes[(size_t)laneIndex];
            lane.processor = std::move (processor);
            lane.identity = slot.getIdentity();
            lane.effectType = slot.type;
            lane.seed = (std::uint64_t)slot.seed;
            lane.retireSerial = 0;
            lane.released.store (true, std::memory_order_release);
            cells[cellCount++] = {slotIndex, (std::uint8_t)laneIndex};
        }

        if (candidate.count >= FxChainSnapshot::capacity)
            return rollbackPublication (candidate, cells, cellCount);

        auto* processor = rackSlot.lanes[(size_t)laneIndex].processor.get();
        auto& entry = candidate.entries[candidate.count++];
        entry.processor = processor;
        entry.generation = slot.generation;
        entry.slotIndex = slotIndex;
        entry.lane = (std::uint8_t)laneIndex;
        entry.parameterBankKind = (std::uint8_t)std::clamp (processor->getParameterBankKind(), 0, 255);
        entry.bypassed = slot.bypass;
        entry.branch = static_cast<std::uint8_t> (slot.branch);
    }

    if (!candidate.finaliseSerialLatency())
        return rollbackPublication (candidate, cells, cellCount);

    const auto wasPublished = hasPublished.load (std::memory_order_acquire);
    // Latency is compared as well, because the same processors can report a new one.
    const auto unchanged = candidate.hasSameChainAs (current) && candidate.serialLatencySamples == current.serialLatencySamples && (!candidate.parallel.enabled || candidate.branchLatencySamples == current.branchLatencySamples);

    // Right after a prepare or reset the audio thread has adopted nothing,
    // and the acknowledgement was set for it: even an unchanged chain goes
    // out under a new serial then, so that the next publication can only
    // follow a real adoption.
    if (unchanged && wasPublished)
    {
        // The published word stays as it is, so the audio thread keeps its chain and the
        // acknowledgement remains valid.
        candidate = {};
        needsReprepare = false;
        hasPublished.store (true, std::memory_order_release);
        return true;
    }

    // Finds lanes of the current chain that the candidate no longer uses. Their processors stay in
    // place until the audio thread has moved on.
    for (int i = 0; i < current.count; ++i)
    {
        const auto& entry = current.entries[(size_t)i];
        const auto kept = std::any_of (candidate.entries.begin(), candidate.entries.begin() + candidate.count,
                                       [&] (const FxChainEntry& e)
                                       { return e.slotIndex == entry.slotIndex && e.lane == entry.lane; });
        if (kept || entry.slotIndex > 15 || entry.lane > 1)
            continue;

        auto& lane = slots[entry.slotIndex].lanes[entry.lane];
        if (lane.processor == nullptr || lane.retireSerial != 0)
            continue;

        // The acknowledgement of this serial shows that the audio thread has left the older chain.
        lane.retireSerial = newSerial;
        // Nothing the audio thread holds refers to a lane dropped from a
        // chain it never adopted.
        lane.released.store (!wasPublished, std::memory_order_release);
    }

    needsReprepare = false;
    publishedLatencySamples.store (candidate.getReportedLatencySamples(), std::memory_order_relaxed);
    // The release store makes the filled half and the lanes visible to a thread that acquires the
    // word. hasPublished comes last, so whoever sees it become true also finds this word.
    publishedWord.store (newSerial * 2 + (std::uint64_t)newHalf, std::memory_order_release);
    hasPublished.store (true, std::memory_order_release);
    return true;
}

bool FxRackEngine::rollbackPublication (FxChainSnapshot& candidate, const std::array<CellReference, 16>& cells,
                                        std::uint8_t count) noexcept
{
    for (int i = 0; i < count && i < 16; ++i)
    {
        auto& lane = slots[cells[(size_t)i].slotIndex].lanes[cells[(size_t)i].lane];
        if (lane.retireSerial == 0)
            lane.clear();
    }

    candidate = {};
    return false;
}

void FxRackEngine::collectRetiredProcessors() noexcept
{
    const auto acknowledgedSerial = acknowledgedWord.load (std::memory_order_acquire) / 2;
    for (auto& slot : slots)
        slot.collectRetired (acknowledgedSerial);
}

FxRackEngine::ProcessingSnapshot FxRackEngine::getPublishedSnapshot() const noexcept
{
    const auto word = publishedWord.load (std::memory_order_acquire);
    return {(*halves)[(size_t)(word % 2)], word};
}

void FxRackEngine::copyPublishedSnapshot (ProcessingSnapshot& destination) const noexcept
{
    // While nothing is published the message thread may be preparing the
    // lanes' effects again: hand out no pointers to them.
    if (!hasPublished.load (std::memory_order_acquire))
    {
        destination.chain = {};
        destination.word = noWord;
        return;
    }

    const auto word = publishedWord.load (std::memory_order_acquire);
    destination.chain = (*halves)[(size_t)(word % 2)];
    destination.word = word;
}

//==============================================================================
void FxRackEngine::clearRetiringTails() noexcept
{
    endBusyRetiringTails();

    // Goes further than endBusyRetiringTails: it also releases retired lanes that have no tail
    // playing, such as those dropped by a chain not yet adopted.
    for (auto& slot : slots)
        for (auto& lane : slot.lanes)
            if (lane.retireSerial != 0)
                lane.released.store (true, std::memory_order_release);
}

void FxRackEngine::releaseLane (std::uint8_t slotIndex, std::uint8_t lane) noexcept
{
    if (slotIndex <= 15 && lane <= 1)
        slots[slotIndex].lanes[lane].released.store (true, std::memory_order_release);
}

void FxRackEngine::endRetiringTail (RetiringTailEntry& tail) noexcept
{
    if (tail.processor == nullptr)
        return;

    // The lane is released before the entry is cleared, because clearing wipes its indices. An
    // empty entry is skipped above so that the count does not go down twice.
    releaseLane (tail.slotIndex, tail.lane);
    tail = {};
    --retiringTailCount;
}

void FxRackEngine::endBusyRetiringTails() noexcept
{
    for (auto& tail : retiringTails)
        endRetiringTail (tail);
    retiringTailCount = 0;
}

void FxRackEngine::updateDroppedMidiCount() noexcept
{
    droppedMidiEvents.store (midiRing.getDroppedEvents(), std::memory_order_relaxed);
}

//==============================================================================
void FxRackEngine::passThrough (int numSamples) noexcept
{
    // No chain is active on this path, so a pending reset has nothing to act on. The position
    // still advances, which keeps the rack's time moving with the blocks.
    resetRequested.store (false, std::memory_order_relaxed);
    midiRing.clear();
    updateDroppedMidiCount();
    runningSamplePosition += numSamples;
}

void FxRackEngine::processInternal (juce::AudioBuffer<float>& buffer,
                                    const ParameterBlocks* blocks,
                                    const RackHostContext* context,
                                    const RackMidiEventBlock* midi,
                                    const ProcessingSnapshot* snapshot) noexcept
{
    const auto length = buffer.getNumSamples();

    if (!hasPublished.load (std::memory_order_acquire))
    {
        passThrough (length);
        return;
    }

    const auto current = publishedWord.load (std::memory_order_acquire);
    // A caller's copy counts only if its word and chain agree: word 7 needs chain serial 3.
    // Otherwise the published word is used.
    const auto snapshotUsable = snapshot != nullptr && snapshot->word != noWord && snapshot->word / 2 == snapshot->chain.serial;
    const auto word = snapshotUsable ? snapshot->word : current;

    // With nothing adopted, only the chain published now may be: an older
    // copy may name effects a publication since has let go of.
    if (activeWord == noWord && (word != current || (snapshot != nullptr && !snapshotUsable)))
    {
        passThrough (length);
        return;
    }

    // Adoption and resets can both clear the queued MIDI, so they come before this block's events
    // are queued.
    if (word != activeWord)
        adopt (snapshotUsable ? snapshot->chain : (*halves)[(size_t)(word % 2)], word);

    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        serveResetRequest();

    if (context != nullptr)
        hostContext = *context;
    hostContext.numSamples = length;
    hostContext.rackSamplePosition = runningSamplePosition;

    if (midi != nullptr)
    {
        midiRing.queue (*midi, hostContext, runningSamplePosition, length);
        updateDroppedMidiCount();
    }

    if (length > 0 && buffer.getNumChannels() >= 2)
    {
        if (active->parallel.enabled)
            processParallel (buffer, blocks);
        else
            processSerial (buffer, blocks);
    }

    // Acknowledged only after the block, when the half has been copied and dropped lanes have been
    // released or kept as tails. If this was an older copy's word, it still differs from the
    // published one and synchronise keeps refusing.
    acknowledgedWord.store (word, std::memory_order_release);
}

void FxRackEngine::adopt (const FxChainSnapshot& next, std::uint64_t word) noexcept
{
    auto& previous = *active;

    // From series to series, queued MIDI is dropped with every adoption, even one that changes
    // only a bypass.
    if (!previous.parallel.enabled && !next.parallel.enabled)
    {
        captureRetiringTails (previous, next);
        previous = next;
        activeWord = word;
        midiRing.clear();
        return;
    }

    // A lane whose effects, order and latencies are unchanged keeps its delay running. If both do,
    // as when only the blend or a bypass changes, the queued MIDI survives too.
    auto routingChanged = previous.parallel.enabled != next.parallel.enabled;
    for (int lane = 0; lane < 2; ++lane)
    {
        if (next.hasSameBranchRoutingAs (previous, static_cast<ParallelFxBranch> (lane)))
            continue;

        branches[(size_t)lane].restartDelay();
        // Coming from parallel the gains are kept, since captureRetiringTails reads them next to
        // fade the dropped effects from the level they had.
        if (!previous.parallel.enabled)
            branches[(size_t)lane].forgetGains();
        routingChanged = true;
    }

    // The name previous refers to the active chain itself, so its dropped effects must be captured
    // before it is overwritten.
    captureRetiringTails (previous, next);
    previous = next;
    activeWord = word;
    if (routingChanged)
        midiRing.clear();
}

void FxRackEngine::serveResetRequest() noexcept
{
    globalBypass.restart (active->rackBypass);

    for (int i = 0; i < active->count && i < FxChainSnapshot::capacity; ++i)
        if (auto* processor = active->entries[(size_t)i].processor)
        {
            processor->reset();
            processor->resetRackOutputGain (spec.sampleRate);
        }

    // Only the busy tails: lanes the message thread is retiring right now are
    // released when their chain is adopted.
    endBusyRetiringTails();
    midiRing.clear();
    updateDroppedMidiCount();

    for (auto& branch : branches)
    {
        branch.restartDelay();
        branch.forgetGains();
    }
}

void FxRackEngine::applyParameters (const FxChainEntry& entry, const ParameterBlocks& blocks) noexcept
{
    if (entry.slotIndex > 15)
        return;

    const auto& parameters = blocks[entry.slotIndex];

    // A settled bypass whose block was not read keeps what it has.
    if (parameters.count == 0 && holdsSettledBypass (entry))
        return;

    entry.processor->setRackParameterState (parameters);
    // A rack bypass counts here only once its fade is complete; until then the effects are still
    // heard.
    entry.processor->setRackOutputGain (parameters.getOutputGainDb(), entry.bypassed || (active->rackBypass && globalBypass.isFullyBypassed()));
}

void FxRackEngine::fillBlockContext (RackBlockContext& context, std::int64_t latencyAhead, std::int64_t windowStart,
                                     int windowLength) noexcept
{
    context.host = hostContext;
    context.latencyOffsetSamples = (std::int32_t)latencyAhead;
    context.chainSerial = active->serial;
    // latencyAhead is the delay of the effects before this one, so its events can be timed to the
    // audio that reaches it.
    midiRing.deliver (context, latencyAhead, windowStart, windowLength);
}

void FxRackEngine::processSerial (juce::AudioBuffer<float>& buffer, const ParameterBlocks* blocks) noexcept
{
    const auto length = buffer.getNumSamples();
    auto& contexts = blockContexts;
    std::int64_t latencyAhead = 0, mostDelayed = 0;

    for (int i = 0; i < active->count && i < FxChainSnapshot::capacity; ++i)
    {
        const auto& entry = active->entries[(size_t)i];
        if (entry.processor == nullptr)
            continue;

        if (blocks != nullptr)
            applyParameters (entry, *blocks);

        fillBlockContext (contexts[(size_t)i], latencyAhead, runningSamplePosition, length);
        mostDelayed = std::max (mostDelayed, latencyAhead);
        // Effects with latencies 64 and 32 get offsets 0 and 64. The last one's own latency is
        // added after mostDelayed is taken, so that ends at 64, not 96.
        latencyAhead = std::clamp<std::int64_t> (latencyAhead + entry.processor->getLatencyContract().latencySamples, 0, maximumLatency);
    }

    // Must see the buffer before the effects change it in place. The chain's latency is passed
    // along so that the dry signal can be lined up with the wet one.
    const auto wetChanged = globalBypass.capture (buffer, active->serialLatencySamples, active->rackBypass);
    // While a bypass is still fading, the effects must go on producing the wet side of the
    // crossfade.
    const auto rackBypassed = active->rackBypass && globalBypass.isFullyBypassed();

    for (int i = 0; i < active->count && i < FxChainSnapshot::capacity; ++i)
    {
        const auto& entry = active->entries[(size_t)i];
        if (entry.processor == nullptr)
            continue;

        entry.processor->setBlockContext (contexts[(size_t)i]);
        if (rackBypassed || entry.bypassed)
            entry.processor->processBypassedInRack (buffer);
        else
            entry.processor->processInRack (buffer, contexts[(size_t)i].eventCount != 0);
        entry.processor->applyRackOutputGain (buffer);
    }

    // The tails join the wet signal before the crossfade, so a rack bypass fades them as well.
    processRetiringTails (buffer);

    if (wetChanged)
        globalBypass.crossfade (buffer);

    midiRing.dropBefore (runningSamplePosition + length, mostDelayed);
    runningSamplePosition += length;
}

std::array<float, 2> FxRackEngine::laneGains (const ParallelFxSettings& settings, int lane) noexcept
{
    // With blend 0.25, levelA 1 and panA 0.5, lane A weighs 0.75 and gets 0.375 left and 0.75
    // right. Panning lowers the far side and leaves the near one.
    const auto weight = lane == 0 ? (1.0f - settings.blend) * settings.levelA : settings.blend * settings.levelB;
    const auto pan = lane == 0 ? settings.panA : settings.panB;
    return {weight * (1.0f - std::max (pan, 0.0f)), weight * (1.0f + std::min (pan, 0.0f))};
}

void FxRackEngine::processParallel (juce::AudioBuffer<float>& buffer, const ParameterBlocks* blocks) noexcept
{
    if (buffer.getNumChannels() < 2 || !branches[0].hasSamples() || !branches[1].hasSamples())
        return;

    const auto length = buffer.getNumSamples();
    std::array<std::int64_t, FxChainSnapshot::capacity> offsets{};
    std::array<std::int64_t, 2> laneSums{};
    std::int64_t mostDelayed = 0;

    for (int i = 0; i < active->count && i < FxChainSnapshot::capacity; ++i)
    {
        const auto& entry = active->entries[(size_t)i];
        if (entry.processor == nullptr || entry.branch > 1)
            continue;

        if (blocks != nullptr)
            applyParameters (entry, *blocks);

        offsets[(size_t)i] = laneSums[entry.branch];
        mostDelayed = std::max (mostDelayed, offsets[(size_t)i]);
        laneSums[entry.branch] = std::clamp<std::int64_t> (laneSums[entry.branch] + entry.processor->getLatencyContract().latencySamples,
                                                           0, maximumLatency);
    }

    // The faster lane is delayed to meet the slower: with 150 and 30 samples, lane A waits 0 and
    // lane B 120.
    const auto alignment = std::max (active->branchLatencySamples[0], active->branchLatencySamples[1]);
    for (int lane = 0; lane < 2; ++lane)
        branches[(size_t)lane].setOutputGains (laneGains (active->parallel, lane));

    const auto saved = hostContext;
    // A block longer than the lane buffers is cut up: 1200 samples with room for 512 run as 512,
    // 512 and 176. The lower bound of 1 keeps the loop moving.
    const auto chunkLimit = std::max (1, branches[0].getWork().getNumSamples());
    auto& contexts = blockContexts;

    for (int start = 0; start < length; start += chunkLimit)
    {
        const auto n = std::min (chunkLimit, length - start);
        // Starts from the saved context in each chunk, so the offsets below do not add up. At 120
        // beats per minute and 48 kHz, a chunk starting at 512 lies about 0.0213 beats later.
        hostContext = saved;
        hostContext.numSamples = n;
        hostContext.rackSamplePosition = runningSamplePosition + start;
        hostContext.hostTimeInSamples += start;
        hostContext.ppqPosition += start * saved.beatsPerSample;
        // These flags mark one moment; repeated in later chunks, a single start or jump would look
        // like several.
        if (start > 0)
            hostContext.transportStarted = hostContext.transportStopped = hostContext.loopWrapped = hostContext.positionJumped = false;

        referTo (chunkView, buffer, start, n);
        const auto wetChanged = globalBypass.capture (chunkView, alignment, active->rackBypass);
        const auto rackBypassed = active->rackBypass && globalBypass.isFullyBypassed();

        for (auto& branch : branches)
            for (int channel = 0; channel < 2; ++channel)
                branch.getWork().copyFrom (channel, 0, chunkView, channel, 0, n);

        for (int i = 0; i < active->count && i < FxChainSnapshot::capacity; ++i)
        {
            const auto& entry = active->entries[(size_t)i];
            if (entry.processor == nullptr || entry.branch > 1)
                continue;

            fillBlockContext (contexts[(size_t)i], offsets[(size_t)i], runningSamplePosition + start, n);
            entry.processor->setBlockContext (contexts[(size_t)i]);
            referTo (laneView, branches[entry.branch].getWork(), 0, n);
            if (rackBypassed || entry.bypassed)
                entry.processor->processBypassedInRack (laneView);
            else
                entry.processor->processInRack (laneView, contexts[(size_t)i].eventCount != 0);
            entry.processor->applyRackOutputGain (laneView);
        }

        branches[0].mix (chunkView, alignment - active->branchLatencySamples[0], true);
        branches[1].mix (chunkView, alignment - active->branchLatencySamples[1], false);

        processRetiringTails (chunkView);
        if (wetChanged)
            globalBypass.crossfade (chunkView);
    }

    hostContext = saved;
    runningSamplePosition += length;
    midiRing.dropBefore (runningSamplePosition, mostDelayed);
}

//==============================================================================
void FxRackEngine::captureRetiringTails (const FxChainSnapshot& previous, const FxChainSnapshot& next) noexcept
{
    for (int i = 0; i < previous.count && i < FxChainSnapshot::capacity; ++i)
    {
        const auto& entry = previous.entries[(size_t)i];
        // Slot and lane identify an effect here, so one that only moved within the chain or to the
        // other branch is kept.
        const auto kept = std::any_of (next.entries.begin(), next.entries.begin() + std::min<int> (next.count, FxChainSnapshot::capacity),
                                       [&] (const FxChainEntry& e)
                                       { return e.slotIndex == entry.slotIndex && e.lane == entry.lane; });
        if (kept)
            continue;

        // An effect leaving a parallel lane fades from the gains the lane has now, or from those
        // its settings give if it has none to report. In series the gains stay 1.
        std::array<float, 2> gains{1.0f, 1.0f};
        if (previous.parallel.enabled && entry.branch <= 1 && !branches[entry.branch].getCurrentGains (gains))
            gains = laneGains (previous.parallel, entry.branch);

        beginRetiringTail (entry, gains);
    }
}

void FxRackEngine::beginRetiringTail (const FxChainEntry& entry, const std::array<float, 2>& gains) noexcept
{
    if (entry.processor == nullptr || entry.slotIndex > 15 || entry.lane > 1 || entry.branch > 1)
        return;

    // With nothing left to sound, the lane goes back to the message thread at once.
    if (!(entry.processor->hasTail() && entry.processor->isTailActive()))
    {
        releaseLane (entry.slotIndex, entry.lane);
        return;
    }

    RetiringTailEntry* chosen = nullptr;
    for (auto& tail : retiringTails)
        if (tail.processor == nullptr)
        {
            chosen = &tail;
            break;
        }

    // With all places taken, the tail closest to the end of its fade gives way, because its ramp
    // has fallen furthest.
    if (chosen == nullptr)
    {
        for (auto& tail : retiringTails)
            if (chosen == nullptr || tail.remainingSamples < chosen->remainingSamples)
                chosen = &tail;
        endRetiringTail (*chosen);
    }

    // At least one sample, as the ramp divides by this total.
    const auto total = std::max<std::int64_t> (1, (std::int64_t)std::ceil (tailFadeSeconds * spec.sampleRate));
    chosen->processor = entry.processor;
    chosen->slotIndex = entry.slotIndex;
    chosen->lane = entry.lane;
    chosen->gains = gains;
    chosen->remainingSamples = total;
    chosen->totalSamples = total;
    ++retiringTailCount;
}

void FxRackEngine::processRetiringTails (juce::AudioBuffer<float>& buffer) noexcept
{
    if (retiringTailCount == 0 || tailScratch.getNumChannels() < 2 || tailScratch.getNumSamples() <= 0 || buffer.getNumChannels() < 2)
        return;

    const auto length = buffer.getNumSamples();
    // Borrows the context of the last possible chain entry. The chain has finished with it by now
    // and fills it afresh before its next use.
    auto& context = blockContexts[15];

    for (auto& tail : retiringTails)
    {
        if (tail.processor == nullptr)
            continue;

        for (int position = 0; tail.remainingSamples > 0 && position < length;)
        {
            const auto chunk = (int)std::min<std::int64_t> ({(std::int64_t) (length - position),
                                                             (std::int64_t)tailScratch.getNumSamples(), tail.remainingSamples});
            // A retired effect gets silence as input, so only what it still holds is heard.
            tailScratch.clear (0, chunk);
            referTo (tailView, tailScratch, 0, chunk);

            context.host = hostContext;
            context.host.numSamples = chunk;
            context.eventCount = 0;
            context.droppedEventCount = 0;
            context.latencyOffsetSamples = 0;
            context.chainSerial = active->serial;
            tail.processor->setBlockContext (context);
            tail.processor->processTail (tailView);
            tail.processor->applyRackOutputGain (tailView);

            const auto total = (float)tail.totalSamples;
            // The fade is linear over the total: with 1000 samples and chunks of 250, the first
            // ramps from 1 to 0.75 and the next from 0.75 to 0.5.
            const auto from = (float)tail.remainingSamples / total;
            const auto to = (float)(tail.remainingSamples - chunk) / total;
            for (int channel = 0; channel < 2; ++channel)
                buffer.addFromWithRamp (channel, position, tailView.getReadPointer (channel), chunk,
                                        tail.gains[(size_t)channel] * from, tail.gains[(size_t)channel] * to);

            tail.remainingSamples -= chunk;
            position += chunk;
        }

        // A tail ends when its fade runs out or its effect no longer reports an active tail,
        // whichever comes first; this is checked once per buffer, after the last chunk.
        if (!(tail.remainingSamples > 0 && tail.processor->isTailActive()))
            endRetiringTail (tail);
    }
}
} // namespace marlume::fx
