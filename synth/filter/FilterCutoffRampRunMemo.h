#pragma once

#include "common/UnclearedStorage.h"
#include "synth/filter/FilterCutoffRampRun.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    The engine's recent cutoff ramp plans (FilterCutoffRampRun), by their
    inputs: voices whose filters start a run from the same cutoff control
    with the same targets (a chord whose cutoff routes read a source that is
    the same for every voice) plan it once and the others take it. A slot is
    picked by a hash of the inputs and holds the last plan stored there; a
    plan is only taken when every input holds the same bits, so a filter
    runs the same steps with or without the memo.

    Threads: audio thread only, no lock (the voices of one engine render one
    after another). Made and invalidated with the engine's FilterMathCache.
*/
class FilterCutoffRampRunMemo
{
public:
    // A voice stores some eight plans per 512-sample block before the next
    // voice looks them up: with 64 slots a third of those lookups found
    // their plan evicted by another that hashed to the same slot.
    static constexpr std::size_t numSlots = 256;

    /** A plan of these inputs, or null. */
    const FilterCutoffRampRun* find (const FilterCutoffRampRun::Inputs& inputs) const noexcept
    {
        const auto index = slotFor (inputs);
        if (!stored[index])
            return nullptr;
        const auto& slot = slots[index];
        return slot.active() && FilterCutoffRampRun::sameInputs (slot.getInputs(), inputs) ? &slot : nullptr;
    }

    /** Keeps a plan (in place of the one in its slot). */
    void store (const FilterCutoffRampRun& run) noexcept
    {
        const auto index = slotFor (run.getInputs());
        slots[index] = run;
        stored[index] = true;
    }

    void invalidate() noexcept
    {
        stored.fill (false);
    }

private:
    static std::size_t slotFor (const FilterCutoffRampRun::Inputs& inputs) noexcept;

    // A slot is read only after a plan was stored in it (stored), so the
    // plans are left uncleared: the memo takes pages only for those it keeps.
    common::UnclearedStorage<FilterCutoffRampRun> slots{numSlots};
    std::array<bool, numSlots> stored{};
};
} // namespace marlume::synth
