#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The bend and modulation wheels with their range sliders; the compact
    form hides the two auxiliary children. Message thread. */
class PerformanceStripControl final : public PendingComponent
{
public:
    PerformanceStripControl (MARLUMEAudioProcessor& owner, ControlHost&)
        : PendingComponent ("PerformanceStripControl"), processor (owner)
    {
        addChildComponent (auxiliary[0]);
        addChildComponent (auxiliary[1]);
    }

    bool compact = false;

    void resized() override
    {
        const auto half = getLocalBounds().removeFromBottom (getHeight() / 3);
        auxiliary[0].setBounds (compact ? juce::Rectangle<int>() : half.withWidth (half.getWidth() / 2));
        auxiliary[1].setBounds (compact ? juce::Rectangle<int>() : half.withTrimmedLeft (half.getWidth() / 2));
    }

    juce::Component& getAuxiliary (int index) noexcept { return auxiliary[index == 0 ? 0 : 1]; }

private:
    MARLUMEAudioProcessor& processor;
    juce::Component auxiliary[2];
};
} // namespace marlume::ui
