#include "ui/controls/MarlumeTextButton.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
MarlumeTextButton::MarlumeTextButton (const juce::String& text) : juce::TextButton (text), offText (text), onText (text)
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MarlumeTextButton::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu() && onPopupMenuClick)
    {
        onPopupMenuClick (event);
        return;
    }
    juce::TextButton::mouseDown (event);
}

void MarlumeTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto on = getToggleState();
    const auto& text = on ? onText : offText;
    const auto area = getLocalBounds().toFloat();

    if (syncWordTextStyle)
    {
        g.setColour (textColour.withAlpha (on ? 1.0f : highlighted ? 0.75f : 0.55f));
        g.setFont (MarlumeFonts::interRegular (12.5f));
        g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
        if (on)
            g.fillRect (area.getCentreX() - (float) syncUnderlineWidth * 0.5f, area.getCentreY() + 6.0f, (float) syncUnderlineWidth, 1.0f);
        return;
    }

    const auto chip = area.reduced (1.0f);
    g.setColour (on ? darkControlColour : panelColour.brighter (highlighted ? 0.12f : 0.06f));
    g.fillRoundedRectangle (chip, 4.0f);
    g.setColour (panelOutlineColour.withAlpha (down ? 0.9f : 0.6f));
    g.drawRoundedRectangle (chip, 4.0f, 1.0f);
    g.setColour (on ? darkControlTextColour : textColour);
    g.setFont (MarlumeFonts::interRegular (compactTextStyle ? 11.0f : 12.5f));
    g.drawFittedText (text, getLocalBounds().reduced (4, 0), juce::Justification::centred, 2);
}
} // namespace marlume::ui
