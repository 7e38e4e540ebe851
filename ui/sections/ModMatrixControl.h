#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/** The modulation matrix page. Message thread. */
class ModMatrixControl final : public PendingComponent
{
public:
    ModMatrixControl (juce::AudioProcessorValueTreeState& state, ControlHost&)
        : PendingComponent ("ModMatrixControl"), parameterState (state) {}

    /** Re-reads the rows of "mod_assignments". */
    void refreshRows() { ++rowRefreshCount; }
    int getRowRefreshCount() const noexcept { return rowRefreshCount; }

private:
    juce::AudioProcessorValueTreeState& parameterState;
    int rowRefreshCount = 0;
};
} // namespace marlume::ui
