#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    The depth slider of a connection row (knob and macro connection lists):
    a linear horizontal slider that the mouse wheel never moves and that a
    popup-menu press (the right button) never drags, so a stray right-click
    on a row writes nothing. A plain juce::Slider otherwise. Message thread.
*/
class ConnectionDepthSlider final : public juce::Slider
{
public:
    ConnectionDepthSlider()
        : juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight)
    {
        setScrollWheelEnabled (false);
    }

    void mouseDown (const juce::MouseEvent& event) override
    {
        menuPress = event.mods.isPopupMenu();
        if (! menuPress)
            juce::Slider::mouseDown (event);
    }

    void mouseDrag (const juce::MouseEvent& event) override
    {
        if (! menuPress)
            juce::Slider::mouseDrag (event);
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        if (! std::exchange (menuPress, false))
            juce::Slider::mouseUp (event);
    }

    void mouseDoubleClick (const juce::MouseEvent& event) override
    {
        if (! event.mods.isPopupMenu())
            juce::Slider::mouseDoubleClick (event);
    }

private:
    bool menuPress = false;
};
} // namespace marlume::ui
