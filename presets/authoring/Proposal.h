#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace marlume::presets::authoring
{
/** An edit prepared by the authoring editor: the captured state (`baseline`)
    and a deep copy of it with the proposed changes (`patched`). The processor
    applies it only after proving that `patched` differs from `baseline`
    exactly where the proposal says (validateProposalPatch), so nothing in it
    is trusted. A plain value, copied freely; message thread.

    kind 1 is a preset variation; any other value is a macro endpoint capture
    of macro `macro` (1 to 8). A producer that failed sets `error` and leaves
    both trees invalid. */
struct Proposal
{
    static constexpr int variationKind = 1;
    static constexpr int macroCaptureKind = 0;

    juce::ValueTree baseline;
    juce::ValueTree patched;
    juce::String undoName;
    juce::StringArray parameterIds;
    juce::Result error = juce::Result::ok();
    int kind = macroCaptureKind;
    int macro = 0;
};
} // namespace marlume::presets::authoring
