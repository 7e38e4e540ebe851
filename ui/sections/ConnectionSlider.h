#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    The linear slider of the connection lists (the rows' depths and the
    macro value): horizontal, never moved by the mouse wheel and never
    dragged by a popup-menu press (the right button), so a stray right-click
    writes nothing. A plain juce::Slider otherwise. Message thread.
*/
class ConnectionSlider final : public juce::Slider
{
public:
    ConnectionSlider()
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
