#include "ui/fx/IconButton.h"

#include <gtest/gtest.h>

namespace
{
using marlume::ui::IconButton;

juce::Point<float> startOf (const juce::Path& path)
{
    juce::Path::Iterator it (path);
    it.next();
    return { it.x1, it.y1 };
}
} // namespace

// Each glyph around the integer centre of the button: chevrons six wide and
// ten high pointing left or right, a cross eight by eight, a chevron down
// ten wide and five high.
TEST (IconButton, GlyphsSitAroundTheCentre)
{
    const juce::Rectangle<int> bounds (0, 0, 15, 15); // centre (7, 7)
    const struct
    {
        int kind;
        juce::Rectangle<float> extent;
        juce::Point<float> start;
    } cases[] = {
        { IconButton::chevronLeft, { 4.0f, 2.0f, 6.0f, 10.0f }, { 10.0f, 2.0f } },
        { IconButton::chevronRight, { 4.0f, 2.0f, 6.0f, 10.0f }, { 4.0f, 2.0f } },
        { IconButton::cross, { 3.0f, 3.0f, 8.0f, 8.0f }, { 3.0f, 3.0f } },
        { IconButton::chevronDown, { 2.0f, 4.5f, 10.0f, 5.0f }, { 2.0f, 4.5f } },
    };
    for (const auto& c : cases)
    {
        const auto glyph = IconButton::glyphFor (c.kind, bounds);
        EXPECT_EQ (glyph.getBounds(), c.extent) << c.kind;
        EXPECT_EQ (startOf (glyph), c.start) << c.kind;
    }
}

// The ink fades with the state: disabled, resting, hovered, pressed.
TEST (IconButton, InkFollowsTheButtonState)
{
    juce::ScopedJuceInitialiser_GUI gui;
    IconButton button ("Remove effect", IconButton::cross);
    button.setSize (14, 14);
    const auto inkAt = [&] (juce::Button::ButtonState state, bool enabled) {
        button.setEnabled (enabled);
        button.setState (state);
        return (int) button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f).getPixelAt (7, 7).getAlpha();
    };
    const auto disabled = inkAt (juce::Button::buttonNormal, false);
    const auto resting = inkAt (juce::Button::buttonNormal, true);
    const auto hovered = inkAt (juce::Button::buttonOver, true);
    const auto pressed = inkAt (juce::Button::buttonDown, true);
    EXPECT_GT (disabled, 0);
    EXPECT_LT (disabled, resting);
    EXPECT_LT (resting, hovered);
    EXPECT_LT (hovered, pressed);
    EXPECT_NEAR ((float) resting / (float) pressed, 0.62f, 0.05f);
}
