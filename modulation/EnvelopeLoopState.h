#pragma once

#include "modulation/EnvelopeLoopSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace marlume::modulation
{

/** The four envelope loops in the state tree: child "envelope_loops"
    (version 1) of the state root with one "loop" child per envelope.

    Threads: message thread only.
*/
class EnvelopeLoopState
{
public:
    /** The loop of envelope 0..3; defaults for another index, a missing or
        foreign-version "envelope_loops", or a malformed record.
    */
    static EnvelopeLoopSettings read (const juce::ValueTree& state, int envelopeIndex);

    /** Writes the sanitised settings through undoManager (may be null).
        Returns false, writing nothing, for an index outside 0..3, an invalid
        state tree or an "envelope_loops" child of another version.
    */
    static bool write (juce::ValueTree& state, int envelopeIndex, const EnvelopeLoopSettings& settings,
                       juce::UndoManager* undoManager);

    /** True when write would refuse to touch this state's loops (an
        "envelope_loops" child of another version).
    */
    static bool isWriteRefused (const juce::ValueTree& state);
};

} // namespace marlume::modulation
