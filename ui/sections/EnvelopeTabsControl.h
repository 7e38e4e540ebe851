#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/** The four envelope pages behind their tabs. Message thread. */
class EnvelopeTabsControl final : public PendingComponent
{
public:
    EnvelopeTabsControl (juce::AudioProcessorValueTreeState& state, ControlHost&)
        : PendingComponent ("EnvelopeTabsControl"), parameterState (state) {}

    /** Selects tab 0 to 3; other values are clamped. */
    void selectTab (int tab) { selectedTab = juce::jlimit (0, 3, tab); }
    int getSelectedTab() const noexcept { return selectedTab; }

private:
    juce::AudioProcessorValueTreeState& parameterState;
    int selectedTab = 0;
};
} // namespace marlume::ui
