#pragma once

#include "modulation/ModulationTypes.h"

/*
    Which modulation sources and targets an edition's editors offer and accept:
    the matrix rows and filters, the knob's "Add Mod Source" menu, drop
    assignment and the VIA lists all ask one offer. Null rules offer every
    source and every user-assignable target; the four LFO waveform targets
    (80 to 83) are never offered. An offer with a source rule takes source
    indices as they come; without one a source is clamped into the table, as
    the synthesiser edition always has. Any thread; no state.
*/
namespace marlume::modulation
{
struct ModulationOffer
{
    bool (*sourceRule) (SourceID) = nullptr;
    bool (*targetRule) (TargetID) = nullptr;

    /** Whether `source` (any int) is offered. */
    bool offersSource (int source) const noexcept;

    /** Whether `target` (any int) is offered. */
    bool offersTarget (int target) const noexcept;

    /** Whether an out-of-offer source is refused rather than clamped. */
    bool narrowsSources() const noexcept { return sourceRule != nullptr; }

    bool operator== (const ModulationOffer& other) const noexcept
    {
        return sourceRule == other.sourceRule && targetRule == other.targetRule;
    }
    bool operator< (const ModulationOffer& other) const noexcept;
};

/** The LFO waveform targets, never offered in a list. */
bool isLfoWaveformTarget (int target) noexcept;
} // namespace marlume::modulation
