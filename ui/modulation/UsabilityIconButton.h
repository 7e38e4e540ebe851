#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlume::ui
{
/** The line icons of the popup editors' command buttons (24 x 24 view box). */
enum class UsabilityIcon
{
    close = 0,   // a cross
    open,        // an arrow pointing up and right
    remove,      // a waste bin (delete)
    back,        // an arrow pointing left
    search,      // a magnifier
    sliders,     // three horizontal sliders
    connection,  // two rounded squares joined by an elbow
    power,       // a power symbol
    undo,        // a curved arrow to the left
    redo,        // a curved arrow to the right
    add,         // a plus
    copy,        // two overlapping rounded squares
    swap         // two opposed arrows with elbows
};

/**
    An icon-only command button of the popup editors: a soft hover fill and
    the icon in a 15 x 15 box. Each icon is parsed once for all buttons;
    painting draws the parsed drawable. Message thread.
*/
class UsabilityIconButton final : public juce::Button
{
public:
    static constexpr int iconCount = 13;

    UsabilityIconButton (const juce::String& tooltip, UsabilityIcon icon);

    /** The icon's drawing (null for a value outside the thirteen). */
    const juce::Drawable* getIcon() const noexcept { return drawable.get(); }

    /** The SVG path data of an icon, empty for a value outside the thirteen. */
    static juce::String iconPathData (int icon);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // A popup-menu click (the right button) neither presses nor clicks it.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    std::shared_ptr<const juce::Drawable> drawable;
};
} // namespace marlume::ui
