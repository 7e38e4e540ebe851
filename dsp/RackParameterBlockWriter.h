#pragma once

#include "dsp/ParameterReader.h"
#include "fx/FxChainSnapshot.h"
#include "fx/RackEffectParameterBlock.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/ModulationTypes.h"

#include <array>
#include <cstdint>

/*
    Rack parameter blocks: host parameters plus modulation, per slot, per block.

    Once per audio block, after the scope-1 modulation and just before the rack
    runs, the engine turns the parameters of the 16 effect slots into 16 flat
    blocks of 192 floats (one per slot index). An effect reads plain numbers by
    index and never touches ids, the parameter state or the modulation matrix.

    Data flow: the chain half the rack runs this block says which slots hold an
    effect and which bank each effect asks for (its bank kind, copied from the
    effect into its chain entry when the chain was built). Every other slot
    keeps an all-zero block with count 0. A present slot gets its bank's
    indices (kind 0: every family's) plus its output gain at 144, so its count
    always ends at 145; 145..191 are never written. Within a bank, each value is
    read through the block's ParameterReader (fallback: the layout's default)
    and then, by the row's rule, modulated through applyTargetModulation with
    the summed modulation of the parameter's effect-slot target, or passed on
    plain, as a switch or as a choice index. The delay times and the filter
    cutoff are the exception: they are written plain and their modulation
    travels beside them as an offset (ms, semitones), so the effect can apply
    it after its own smoothing of the plain value.

    Threads: audio thread only, inside the engine's process. The chain half and
    the target values do not change while they are read; parameter values are
    the parameter state's atomics. No lock is taken and, once the reader's cache
    holds every id (after the first blocks that read them), nothing allocates.
    The function keeps no state between calls.
*/
namespace marlume::dsp
{

using RackParameterBlocks = std::array<fx::RackEffectParameterBlock, 16>;

/** Parameter bank kind of a chain entry (an effect's getParameterBankKind). */
enum class ParameterBankKind : std::uint8_t
{
    everyBank = 0,
    shimmerReverb = 1,
    algorithmicReverb = 2,
    stereoDelay = 3,
    pingPongDelay = 4,
    flexibleDistortion = 5,
    microGrain = 6,
    multimodeFilter = 7,
    ottCompressor = 8,
    bbdChorus = 9,
    rotary = 10,
    cassette = 11
};

/** Slot-wide indices of every block. */
namespace rack_block_index
{
    inline constexpr int characterAmount = 57;
    inline constexpr int noisePolicy = 58;
    inline constexpr int outputGain = 144;
    inline constexpr int multimodeFilterKeyTracking = 81;
} // namespace rack_block_index

/** What an edition changes in the blocks. */
struct RackBlockRules
{
    /** The multimode filter's key-tracking amount is always 0 (an edition
        without voices has no pitch for the cutoff to follow). */
    bool multimodeFilterKeyTrackingOff = false;

    /** A slot whose entry is bypassed and whose effect holds a settled bypass
        (fx::holdsSettledBypass) is not read: its block stays all zero with
        count 0, and the rack hands the effect nothing that block. Off for
        comparisons against a rack that reads every slot. */
    bool skipSettledBypassedSlots = true;
};

/** Fills the 16 blocks (cleared first) for the chain entries that hold an
    effect in slot index 0..15, lane and branch 0 or 1; a later entry for the
    same slot replaces the bank kind of an earlier one. A slot whose effect
    sits out a settled bypass is left cleared (see RackBlockRules). Knob ranges come from
    the given registry. Audio thread; no lock; no allocation once the reader's
    cache is warm. */
void fillFxRackParameterStates (const ParameterReader& reader, const modulation::TargetValueArray& targetValues,
                                const fx::FxChainSnapshot& chain, const modulation::KnobRangeRegistry& knobRanges,
                                RackParameterBlocks& blocks) noexcept;

/** The same under an edition's rules. */
void fillFxRackParameterStates (const ParameterReader& reader, const modulation::TargetValueArray& targetValues,
                                const fx::FxChainSnapshot& chain, const modulation::KnobRangeRegistry& knobRanges,
                                RackParameterBlocks& blocks, RackBlockRules rules) noexcept;

/** Message thread, before the audio thread runs: reads every bank of every
    slot once, as effects of every kind would ask, so that the reader's cache
    holds each id the blocks can read. */
void warmFxRackParameterIds (const ParameterReader& reader, const modulation::KnobRangeRegistry& knobRanges) noexcept;

/** The 16 blocks of this block, with the process-wide knob ranges. Audio thread. */
RackParameterBlocks getFxRackParameterStates (const ParameterReader& reader,
                                              const modulation::TargetValueArray& targetValues,
                                              const fx::FxChainSnapshot& chain) noexcept;

} // namespace marlume::dsp
