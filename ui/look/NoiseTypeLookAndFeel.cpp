/*
 * Paints a combo box as a centred word with a line beneath it that is as wide as the word. The
 * box's own label covers the whole box but is made transparent, so the visible word comes from
 * drawComboBox. That method takes its font from fittedFont and works out the same usable width
 * again to limit the underline.
 */
#include "ui/look/NoiseTypeLookAndFeel.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

namespace marlume::ui
{
NoiseTypeLookAndFeel::NoiseTypeLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffe8e9e6));
}

NoiseTypeLookAndFeel::~NoiseTypeLookAndFeel() = default;

juce::Font NoiseTypeLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return MarlumeFonts::interSemiBold (11.5f);
}

void NoiseTypeLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (box.getLocalBounds());
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centred);
    // An opaque colour here would print the word a second time, over the one drawComboBox paints.
    label.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);
    label.setInterceptsMouseClicks (false, false);
}

juce::Font NoiseTypeLookAndFeel::fittedFont (const juce::String& text, int width)
{
    auto font = MarlumeFonts::interSemiBold (11.5f);
    const auto available = juce::jmax (width, 3) - 2;
    const auto textWidth = measureTextWidth (font, text);
    // A word measuring 60 in a 43 px box has 41 available and gets a height of 11.5 x 41 / 60,
    // about 7.86. The divisor is above zero because available is at least 1.
    if (textWidth > available)
        font = MarlumeFonts::interSemiBold (11.5f * (float) available / (float) textWidth);
    return font;
}

void NoiseTypeLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                         juce::ComboBox& box)
{
    const auto active = isButtonDown || box.isPopupActive();
    const auto hovered = box.isMouseOver (true);
    const auto text = box.getText();
    const auto available = juce::jmax (width, 3) - 2;
    const auto font = fittedFont (text, width);
    // Widths are rounded up, so even the scaled font can measure slightly over the limit; the cap
    // keeps the underline inside it.
    const auto textWidth = juce::jmin (measureTextWidth (font, text), available);

    g.setFont (font);
    g.setColour (juce::Colour (0xff151517).withAlpha (active ? 1.0f : hovered ? 0.92f : 0.82f));
    g.drawText (text, 1, active ? 1 : 0, available, height - 2, juce::Justification::centred, false);

    if (active)
        g.setColour (juce::Colour (0xffc16f35).withAlpha (0.96f));
    else
        g.setColour (juce::Colour (0xff151517).withAlpha (hovered ? 0.82f : 0.62f));
    g.fillRect ((float) (width - textWidth) * 0.5f, (float) (height - 1), (float) textWidth, active ? 1.5f : 1.0f);
}
} // namespace marlume::ui
