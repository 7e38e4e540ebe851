#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/**
    A JUCE button that never clicks on a popup-menu press. JUCE buttons fire
    on the release of any mouse button, and a right-drag inside the button
    arms them as well; here the whole press of the right button (down, drag
    and release) goes to `onPopupMenuClick` and never reaches the button, so
    a menu opens and nothing is written. Ctrl is the command key on Linux and
    Windows, never a menu click (isPopupMenu). Message thread.
*/
template <typename ButtonBase>
class PopupMenuClickButton : public ButtonBase
{
public:
    using ButtonBase::ButtonBase;

    /** Called on the press of a popup-menu click (right button). */
    std::function<void (const juce::MouseEvent&)> onPopupMenuClick;

    void mouseDown (const juce::MouseEvent& event) override
    {
        menuPress = event.mods.isPopupMenu();
        if (menuPress)
        {
            if (onPopupMenuClick)
                onPopupMenuClick (event);
            return;
        }
        ButtonBase::mouseDown (event);
    }

    void mouseDrag (const juce::MouseEvent& event) override
    {
        if (! menuPress)
            ButtonBase::mouseDrag (event);
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        if (std::exchange (menuPress, false))
            return;
        ButtonBase::mouseUp (event);
    }

private:
    bool menuPress = false;
};
} // namespace marlume::ui
