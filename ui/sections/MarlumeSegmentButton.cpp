/*
 * Draws one segment of a switch as a flat, filled text button whose colours follow the toggle
 * state, hover and press, or paints nothing at all while compact, when it still takes the clicks.
 */
#include "ui/sections/MarlumeSegmentButton.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
MarlumeSegmentButton::MarlumeSegmentButton (const juce::String& text)
{
    setButtonText (text);
    setName (text);
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MarlumeSegmentButton::setCompact (bool shouldBeCompact)
{
    if (compact == shouldBeCompact)
        return;
    compact = shouldBeCompact;
    repaint();
}

void MarlumeSegmentButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (compact)
        return;
    const auto on = getToggleState();
    // A segment that is on keeps its fill under the mouse; hover and press tint just one that is
    // off.
    g.setColour (juce::Colour (on ? 0xff4b4f51 : highlighted || down ? 0xffadb0ae : 0xffb9bbb9));
    g.fillRect (getLocalBounds());
    g.setColour (on ? juce::Colour (0xffcacaca) : textColour);
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 12.5f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}
} // namespace marlume::ui
