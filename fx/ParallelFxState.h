#pragma once

#include "fx/ParallelFxSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace marlume::fx
{
/** Reads and writes the parallel routing stored as the "parallel_fx" child of
    the rack tree "fx_rack". Values are sanitised on both sides, so neither
    the tree nor a reader ever sees an out-of-range or non-finite value.
    Message thread only. */
class ParallelFxState
{
public:
    /** The settings of the rack's first "parallel_fx" child; the defaults when
        there is none or the rack itself is invalid. Any stored "version" reads
        the same. */
    static ParallelFxSettings read (juce::ValueTree rack);

    /** Stores the sanitised settings, creating the child (through the undo
        manager, which may be null) when it is missing. Rewriting the values
        already stored records no undo step. Does nothing for an invalid rack. */
    static void write (juce::ValueTree rack, ParallelFxSettings settings, juce::UndoManager* undoManager);

    ParallelFxState() = delete;
};
} // namespace marlume::fx
