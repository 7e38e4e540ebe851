#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlume::ui
{
/**
    The small button that opens or toggles a popup editor: an icon, or an
    icon with a caption and an optional menu chevron. The loop icon shows its
    toggle state by the icon's opacity instead of a background. Owners set
    the public fields directly and repaint. Message thread.
*/
class ExpansionToolButton final : public juce::Button
{
public:
    enum Icon
    {
        sliders = 0,
        loop = 1,
        shuffle = 2,
        close = 3,
        routing = 4,
        pencil = 5
    };

    /** A light button sits on a dark background: a light icon on a dark hover. */
    ExpansionToolButton (const juce::String& tooltip, Icon icon, bool light);

    Icon getIcon() const noexcept { return icon; }
    bool isLight() const noexcept { return light; }
    /** The parsed icon (null for the routing and pencil icons, which are drawn). */
    const juce::Drawable* getDrawable() const noexcept { return drawable.get(); }

    /** The SVG path data of icons 0 to 3, empty for the others. */
    static juce::String iconPathData (Icon);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // A popup-menu click (the right button) neither presses nor clicks it.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool parallel = false;
    juce::String caption;
    juce::Font captionFont { 12.5f };
    bool showsMenuArrow = false;

private:
    std::unique_ptr<juce::Drawable> drawable;
    Icon icon;
    bool light;
};
} // namespace marlume::ui
