#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace marlume::presets::authoring
{
/** An edit prepared by the authoring editor: the captured state (`baseline`)
    and a deep copy of it with the proposed changes (`proposed`). The processor
    applies it only after proving that `proposed` differs from `baseline`
    exactly where the proposal says (validateProposalPatch), so nothing in it
    is trusted. A plain value, copied freely; message thread.

    kind 1 is a preset variation; any other value is a macro endpoint capture
    of macro `macroNumber` (1 to 8). A producer that failed sets `result` and leaves
    both trees invalid. */
struct Proposal
{
    static constexpr int variationKind = 1;
    static constexpr int macroCaptureKind = 0;

    juce::ValueTree baseline;
    juce::ValueTree proposed;
    juce::String undoName;
    juce::StringArray parameterIds;
    juce::Result result = juce::Result::ok();
    int kind = macroCaptureKind;
    int macroNumber = 0;
};
} // namespace marlume::presets::authoring
