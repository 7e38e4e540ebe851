#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace marlume::ui
{
/** The four LFO pages behind their tabs; a tab change is reported through
    onTabChanged. Message thread. */
class LfoTabsControl final : public PendingComponent
{
public:
    LfoTabsControl (juce::AudioProcessorValueTreeState& state, ControlHost&)
        : PendingComponent ("LfoTabsControl"), parameterState (state) {}

    /** Selects tab 0 to 3 (other values are clamped) and reports it. */
    void selectTab (int tab)
    {
        selectedTab = juce::jlimit (0, 3, tab);
        if (onTabChanged)
            onTabChanged();
    }
    int getSelectedTab() const noexcept { return selectedTab; }
    void refreshCustomMode() {}

    std::function<void()> onTabChanged;

private:
    juce::AudioProcessorValueTreeState& parameterState;
    int selectedTab = 0;
};
} // namespace marlume::ui
