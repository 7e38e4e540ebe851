/*
 * Draws a text tab with a thin underline and passes its index to a callback when clicked. The
 * click handler leaves the toggle state alone; paintButton reads it to choose between the bright
 * and the muted colours, so the tab looks selected once its owner has set that state.
 */
#include "ui/sections/FilterTabButton.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

namespace marlume::ui
{
FilterTabButton::FilterTabButton (std::function<void (int)> selectTab, int tabIndex, const juce::String& text)
    : PopupMenuClickButton<juce::Button> (text), select (std::move (selectTab)), index (tabIndex)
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
    const auto w = juce::jmax (getWidth() - 2, 0), h = getHeight();
    const auto font = MarlumeFonts::interSemiBold (12.5f);
    const auto text = getButtonText();

    g.setColour (on ? textColour.withAlpha (highlighted || down ? 0.98f : 0.92f)
                    : mutedTextColour.withAlpha (highlighted ? 0.72f : 0.46f));
    g.setFont (font);
    g.drawFittedText (text, 1, 0, w, h, juce::Justification::centred, 1, 0.78f);

    g.setColour (on ? textColour.withAlpha (0.5f) : mutedTextColour.withAlpha (highlighted ? 0.3f : 0.18f));
    // The underline follows the text width, from 8 px up to w - 2. Example: a button 50 wide has w
    // 48, and text 14 wide is underlined from x 1 + 24 - 7 = 18.
    const auto m = juce::jmax (juce::jmin (measureTextWidth (font, text), w - 2), 8);
    g.fillRect (1 + w / 2 - m / 2, h - 1, m, 1);
}
} // namespace marlume::ui
