/*
 * Paints a button as bare text, picking its colour from the state at each paint, so a change of
 * the plain accent field shows only at the next repaint.
 */
#include "ui/look/HeaderTextButton.h"

#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
HeaderTextButton::HeaderTextButton (const juce::String& text) : juce::Button (text)
{
    setButtonText (text);
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Colour HeaderTextButton::colourFor (bool isAccent, bool toggled, bool highlighted, bool down) noexcept
{
    if (isAccent)
        return juce::Colour (down ? 0xffeba872 : highlighted ? 0xffd98a4e : 0xffc16f35);
    // Tested before hover, so pointing at the selected page leaves its colour as it is.
    if (down || toggled)
        return juce::Colour (0xffcacaca);
    return juce::Colour (highlighted ? 0xff969696 : 0xff7f7f7f);
}

void HeaderTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (colourFor (accent, getToggleState(), highlighted, down));
    g.setFont (MarlumeFonts::interSemiBold (15.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}
} // namespace marlume::ui
