#pragma once

#include "wavetable/authoring/Document.h"

#include <vector>

namespace marlume::wavetable::authoring
{
/**
    The user wavetables kept in the plug-in state, in bank order. A bank read
    by fromState or grown by append holds at most 8 valid Documents with
    pairwise different ids and at most 4,194,304 samples in all (16 MiB of
    32-bit samples: exactly 8 tables of 256 frames of 2048 samples).

    Stored state: a "user_wavetables" node whose only property is "version" 1
    and whose children are 0 to 8 "user_wavetable" nodes (Document). A plain
    value; message thread.
*/
class UserBank
{
public:
    static constexpr int maxDocuments = 8;
    static constexpr std::size_t maxTotalSamples = 4194304;

    /** Reads a "user_wavetables" node; an absent (invalid) node gives an
        empty bank. On failure out keeps its content. */
    static juce::Result fromState (const juce::ValueTree& tree, UserBank& out);

    /** Adds a copy of a valid document at the end when the id is new and the
        limits allow it. */
    juce::Result append (const Document& document);

    std::vector<Document> documents;
};
} // namespace marlume::wavetable::authoring
