#pragma once

#include "fx/FxChainSnapshot.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace marlume::dsp
{
/**
    Moves held audio between the effects of a published rack chain and the
    chunks the plug-in state stores beside its tree. The effects that hold
    audio are the chain's `fx::HoldAudioCarrier`s, found in chain order; each
    chunk is an `fx::MicroGrainHoldStateChunk` tagged with the slot identity it
    came from.

    These functions never write into an effect: restores and clears are posted
    to each carrier's mailbox and the effect applies them on the audio thread
    at the start of its next block. A carrier's request still waiting when the
    state is saved again is saved as if it had been applied.

    All three run on the message thread, serialised by the caller (the
    processor's state-work lock), over a copy of the published chain whose
    effects stay alive for the call (effects are freed on the message thread
    only).
*/

/** One chunk per carrier that holds audio, in chain order (at most 16). */
std::vector<juce::MemoryBlock> createMicroGrainHoldStateChunks (const fx::FxChainSnapshot& chain);

/** For each carrier in chain order, the first chunk that parses, carries the
    carrier's slot id, generation and instance id, and whose audio the carrier
    accepts is posted to it as a restore; chunks that fail any of these are
    passed over, later matches are ignored. Returns the number of carriers
    given a restore. Chunks that match no carrier are ignored. */
int restoreMicroGrainHoldStateChunks (const fx::FxChainSnapshot& chain, const std::vector<juce::MemoryBlock>& chunks);

/** The same, and `unclaimed` receives, in their order, the chunks that parse
    and whose slot identity no carrier of the chain has: audio for a chain
    that is not running (yet). Chunks that do not parse, and chunks a carrier
    of their identity refused or had already been given, are left out. */
int restoreMicroGrainHoldStateChunks (const fx::FxChainSnapshot& chain, const std::vector<juce::MemoryBlock>& chunks,
                                      std::vector<juce::MemoryBlock>& unclaimed);

/** Posts a clear to every carrier of the chain: each returns its hold to the
    state its prepare leaves it in and forgets that it came from a state. */
void clearMicroGrainHoldState (const fx::FxChainSnapshot& chain);

/** Frees the requests the chain's carriers have applied. The three operations
    above do this first; a periodic call (the processor's timer) returns the
    memory of a restored hold without waiting for the next save or restore. */
void collectMicroGrainHoldRequests (const fx::FxChainSnapshot& chain);
} // namespace marlume::dsp
