#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlume::ui
{
/**
    A text command of the FX page with an optional line icon: flat (the
    rack's "Bypass All" and "Clear All": orange while down, hovered or on,
    35 % while disabled) or filled (the clear confirmation's buttons, dark
    red when destructive). Message thread.
*/
class RackActionButton final : public juce::Button
{
public:
    enum Icon
    {
        none = 0,
        power = 1,
        trash = 2
    };

    RackActionButton (const juce::String& text, Icon icon, bool filled, bool destructive);

    /** The text's width in its font, rounded up, plus 27 with an icon, 12 without. */
    int getPreferredWidth() const;
    juce::Font getTextFont() const;
    bool hasIcon() const noexcept { return icon != nullptr; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // A popup-menu click (the right button) neither presses nor clicks it.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::Colour iconColour { 0xff242625 };
    const bool filled, destructive;
};
} // namespace marlume::ui
