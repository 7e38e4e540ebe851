#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/** The grip of an effect card: a left-button drag of 4 px or more starts one
    drag of the card's slot text on the enclosing drag container. */
class FxSlotDragHandle final : public juce::Component, public juce::SettableTooltipClient
{
public:
    FxSlotDragHandle();

    std::function<juce::String()> getDragDescription;
    bool hasStartedDrag() const noexcept { return dragStarted; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    bool dragStarted = false;
};
} // namespace marlume::ui
