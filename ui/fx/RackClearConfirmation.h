#pragma once

#include "ui/fx/RackActionButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/** "Clear all effects?": a 378 x 174 panel centred over the whole editor,
    on a dimmed backdrop that takes every click. "Clear All" hides it and
    calls onConfirm; "Cancel" and Escape only hide it. Message thread. */
class RackClearConfirmation final : public juce::Component
{
public:
    static constexpr int panelWidth = 378;
    static constexpr int panelHeight = 174;

    RackClearConfirmation();

    std::function<void()> onConfirm;

    juce::Rectangle<int> getPanelBounds() const;
    RackActionButton& getCancelButton() noexcept { return cancelButton; }
    RackActionButton& getConfirmButton() noexcept { return confirmButton; }

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    RackActionButton cancelButton { "Cancel", RackActionButton::none, true, false };
    RackActionButton confirmButton { "Clear All", RackActionButton::none, true, true };
};
} // namespace marlume::ui
