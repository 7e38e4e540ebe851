#include "ui/sections/FilterTabButton.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
FilterTabButton::FilterTabButton (std::function<void (int)> selectTab, int tabIndex, const juce::String& text)
    : juce::Button (text), select (std::move (selectTab)), index (tabIndex)
{
    setButtonText (text);
    setComponentID ("filter_tab_" + juce::String (tabIndex + 1));
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    onClick = [this] { if (select) select (index); };
}

void FilterTabButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto on = getToggleState();
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (on ? darkControlColour : panelColour.darker (highlighted || down ? 0.08f : 0.0f));
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (on ? darkControlTextColour : mutedTextColour);
    g.setFont (MarlumeFonts::interSemiBold (12.5f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}
} // namespace marlume::ui
