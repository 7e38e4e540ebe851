#pragma once

#include "modulation/AssignmentSnapshot.h"
#include "modulation/ModulationTypes.h"

#include <array>
#include <cstdint>

namespace marlume::dsp
{
/**
    The engine's block-level modulation: one value per modulation target for
    the routes whose targets are not per-voice values.

    Most routes act per voice inside the synth. The rest are evaluated here
    once per block, in two scopes of the block's snapshot:
      - scope 0 (arpeggiators, glide time, unison voice counts), before the
        synth control block is finished, with the synth's source values in
        which the macros and the XY pad are this block's parameter values;
      - scope 1 (master volume, stereo width, FX slots), after the synth has
        rendered, with the synth's post-render source values in which only the
        macros are replaced (the XY pad keeps the synth's value).

    Every entry of the target array is 0 unless one of the two scopes wrote it
    in this block. Before scope 0 the targets of the previous block's snapshot
    and of this block's snapshot are zeroed, and this block's are recorded in
    touchedTargets for the next block, so a target whose route disappears
    returns to 0 at once. This is done in every block, not only when the
    snapshot changes: it needs no change detection at all (in particular no
    comparison of snapshot addresses, which a freed snapshot's successor can
    reuse) and costs one pass over the snapshot's own targets, never the whole
    array.

    Source values are made safe before evaluation: non-finite synth values
    become 0; the block's macros and XY pad are clamped to 0..1 (a NaN gives 0).

    Threads: evaluateBlockGlobal, evaluateBlockEffects and the getters run on
    the audio thread; they allocate nothing and take no lock. The snapshot
    must stay alive (under the caller's read guard) for the whole block, and
    both scopes of a block must be given the same snapshot. reset belongs to
    the engine's reset (message thread, audio stopped).
*/
class BlockModulation
{
public:
    using MacroValues = std::array<float, modulation::numMacroSources>;

    static constexpr std::size_t touchedTargetCapacity = 1728;

    BlockModulation() noexcept;

    /** Zeroes every target value and forgets the touched targets. */
    void reset() noexcept;

    /** Scope 0. Call after the synth has been given the block's snapshot
        (setModulationAssignments) and the macro and XY pad parameters have
        been read. A null snapshot counts as one without routes. */
    void evaluateBlockGlobal (const modulation::AssignmentSnapshot* snapshot,
                              const modulation::SourceValueArray& synthSources,
                              const MacroValues& macros,
                              float xyPadX,
                              float xyPadY) noexcept;

    /** Scope 1, after the synth has rendered the block. */
    void evaluateBlockEffects (const modulation::AssignmentSnapshot* snapshot,
                               const modulation::SourceValueArray& synthSources,
                               const MacroValues& macros) noexcept;

    /** The block's value of every target, indexed by TargetID. */
    const modulation::TargetValueArray& getTargetValues() const noexcept { return targetValues; }

    /** 0 for an id above 1725. */
    float getTargetValue (modulation::TargetID target) const noexcept;

    /** How many targets the last scope-0 call recorded (the snapshot's full plan). */
    std::size_t getTouchedTargetCount() const noexcept { return (std::size_t) touchedTargetCount; }

private:
    void clearAndRecordTouchedTargets (const modulation::AssignmentSnapshot* snapshot) noexcept;

    modulation::TargetValueArray targetValues {};
    std::array<std::uint16_t, touchedTargetCapacity> touchedTargets {};
    std::uint64_t touchedTargetCount = 0;
};
} // namespace marlume::dsp
