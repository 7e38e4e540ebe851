/*
 * Draws a menu button whose current choice can sit between two arrow children, and turns arrow
 * clicks and the left and right keys into calls of one step callback with -1 or +1. The callback
 * is also the switch for the whole step mode: while it is empty, the full text is fitted into the
 * bounds. Once enableSteps has stored it, setButtonText works out a compact text and a vertical
 * offset, and paintButton only applies them.
 */
#include "ui/fx/FxChoiceButton.h"

#include <array>
#include <utility>

namespace marlume::ui
{
namespace
{
    constexpr std::array<std::pair<const char*, const char*>, 17> shortNames { {
        { "Layer Weave", "Weave" },
        { "Slice Chain", "Chain" },
        { "Rate Glide", "Glide" },
        { "Cloud Veil", "Cloud" },
        { "Depth Stream", "Stream" },
        { "Onset Cascade", "Cascade" },
        { "Block Shift", "Shift" },
        { "Signal Break", "Break" },
        { "Step Slice", "Slice" },
        { "Tap Grid", "Grid" },
        { "Time Bend", "Bend" },
        { "Bright Room", "Bright" },
        { "Dark Medium", "Dark" },
        { "Large Hall", "Hall" },
        { "Asymmetric", "Asym" },
        { "Bit Crush", "Crush" },
        { "Downsample", "Decim." },
    } };
} // namespace

juce::String compactFxChoiceName (const juce::String& name, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, name, 0.0f, 0.0f);
    if (glyphs.getBoundingBox (0, -1, true).getWidth() <= (float) FxChoiceButton::textBoxWidth)
        return name;
    for (const auto& [full, shortForm] : shortNames)
        if (name == full)
            return shortForm;
    return name;
}

//==============================================================================
FxChoiceButton::StepButton::StepButton (bool isNext, juce::Colour arrowColour)
    : PopupMenuClickButton<juce::Button> (isNext ? "Next option" : "Previous option"), next (isNext), colour (arrowColour)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
}

void FxChoiceButton::StepButton::setArrowCentre (float x)
{
    centre = x;
    repaint();
}

void FxChoiceButton::StepButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The sign of d turns the arrow: +3 puts the tip at cx + 3, pointing right, and -3 puts it at
    // cx - 3, pointing left.
    const auto d = next ? 3.0f : -3.0f;
    const auto cy = (float) getHeight() * 0.5f + 0.5f, cx = centre;
    juce::Path arrow;
    arrow.addTriangle (cx - d, cy - 4.0f, cx - d, cy + 4.0f, cx + d, cy);
    g.setColour (colour.withAlpha (down ? 0.65f : highlighted ? 1.0f : 0.8f));
    g.fillPath (arrow);
}

//==============================================================================
FxChoiceButton::FxChoiceButton (const juce::String& name, juce::Colour accentColour, juce::Font textFont)
    : PopupMenuClickButton<juce::Button> (name), accent (accentColour), font (std::move (textFont)),
      previousButton (false, accentColour), nextButton (true, accentColour)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
    addChildComponent (previousButton);
    addChildComponent (nextButton);
    previousButton.onClick = [this] {
        if (stepCallback)
            stepCallback (-1);
    };
    nextButton.onClick = [this] {
        if (stepCallback)
            stepCallback (1);
    };
}

void FxChoiceButton::enableSteps (const juce::String& name, std::function<void (int)> onStep)
{
    // Stored first, because hasSteps tests this callback and both setButtonText and painting
    // choose their path by it.
    stepCallback = std::move (onStep);
    previousButton.setName (name + "_previous");
    nextButton.setName (name + "_next");
    previousButton.setTooltip ("Previous option");
    nextButton.setTooltip ("Next option");
    previousButton.setVisible (true);
    nextButton.setVisible (true);
    setWantsKeyboardFocus (true);
    resized();
    // Sets the present text again, as it was stored without compaction or offset while steps were
    // off.
    setButtonText (getButtonText());
}

void FxChoiceButton::setButtonText (const juce::String& text)
{
    // The base method is not virtual, so a call through a juce::Button reference would skip the
    // compact text and its offset.
    juce::Button::setButtonText (text);
    compactText = hasSteps() ? compactFxChoiceName (text, font) : text;
    textOffset = 0.0f;
    if (hasSteps() && compactText.isNotEmpty())
        textOffset = inkCentringOffset (compactText, font);
    repaint();
}

float FxChoiceButton::inkCentringOffset (const juce::String& text, const juce::Font& textFont)
{
    // The 48 by 14 px text box at four times its size, which is 192 by 56 pixels, so the mean row
    // comes out finer than a whole pixel.
    juce::Image ink (juce::Image::ARGB, 192, 56, true);
    {
        // The inner scope ends the drawing context before the pixels are read.
        juce::Graphics g (ink);
        g.addTransform (juce::AffineTransform::scale (4.0f));
        g.setColour (juce::Colours::white);
        g.setFont (textFont);
        g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, (float) textBoxWidth, 14.0f), juce::Justification::centred, false);
    }
    const juce::Image::BitmapData pixels (ink, juce::Image::BitmapData::readOnly);
    double alphaSum = 0.0, weighted = 0.0;
    for (int y = 0; y < pixels.height; ++y)
    {
        const auto* line = pixels.getLinePointer (y);
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto a = line[x * pixels.pixelStride + juce::PixelARGB::indexA] / 255.0;
            alphaSum += a;
            weighted += a * (y + 0.5);
        }
    }
    // The alpha-weighted mean row is in enlarged pixels, and 0.25 brings it back to box pixels. A
    // mean row of 26 is 6.5 px, so the offset is +1 and moves the text down.
    return alphaSum > 0.0 ? (float) (7.5 - 0.25 * (weighted / alphaSum)) : 0.0f;
}

void FxChoiceButton::resized()
{
    // The arrows take what the text box leaves free on either side. For a width of 100, c is 50:
    // the previous button spans 0 to 26 and the next one 74 to 100, with the arrows centred at 21
    // and 79, each 5 px outside the box. Below a width of 48 both buttons shrink to nothing.
    const auto c = getWidth() / 2;
    previousButton.setBounds (0, 0, juce::jmax (0, c - 24), getHeight());
    nextButton.setBounds (c + 24, 0, juce::jmax (0, getWidth() - c - 24), getHeight());
    previousButton.setArrowCentre ((float) (c - 29));
    nextButton.setArrowCentre (5.0f);
}

bool FxChoiceButton::keyPressed (const juce::KeyPress& key)
{
    if (hasSteps() && (key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey))
    {
        stepCallback (key == juce::KeyPress::leftKey ? -1 : 1);
        return true;
    }
    return juce::Button::keyPressed (key);
}

void FxChoiceButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour ((highlighted ? accent.brighter (0.08f) : accent).withMultipliedAlpha (down ? 0.72f : 1.0f));
    g.setFont (font);
    if (hasSteps())
    {
        const auto x = (float) getLocalBounds().getX() + (float) (getWidth() / 2) - 24.0f;
        // The text is laid out in the same box as in inkCentringOffset, so the measured offset
        // fits what is drawn here.
        g.addTransform (juce::AffineTransform::translation (x, (float) (getHeight() - 14) * 0.5f + textOffset));
        g.drawText (compactText, juce::Rectangle<float> (0.0f, 0.0f, (float) textBoxWidth, 14.0f), juce::Justification::centred, false);
        return;
    }
    g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred, 1, 0.72f);
}
} // namespace marlume::ui
