/*
 * Draws the on and off pictures of two card controls, a chorus mode button and a grain style
 * switch, in code from rounded shapes and gradients. items pairs each picture's name with a
 * function that paints it, so nothing is drawn until a caller runs that function. The chorus
 * pictures need the typeface held by the painter, while the grain pictures use no text and no
 * object state.
 */
#include "tools/artwork-generator/FxCardControlPainter.h"

namespace marlume::tools
{
FxCardControlPainter::FxCardControlPainter (juce::Typeface::Ptr semiboldFace)
    : semibold (std::move (semiboldFace))
{
}

juce::Image FxCardControlPainter::chorusModeButton (int mode, bool on) const
{
    constexpr int width = 124, height = 146;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);
    const auto lit = juce::Colour (0xffffb347);

    // A raised cap on a recessed well; pressed in while lit.
    const auto well = bounds.reduced (6.0f);
    g.setColour (juce::Colour (0xff141515));
    g.fillRoundedRectangle (well, 14.0f);
    // The lit cap is smaller and moved down so that it seems to sink: its top drops from y = 13 to
    // y = 17 while its bottom stays at 133.
    const auto cap = well.reduced (on ? 9.0f : 7.0f).translated (0.0f, on ? 2.0f : 0.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (on ? 0xff4a4c4b : 0xff5a5d5b), 0.0f, cap.getY(),
                                             juce::Colour (on ? 0xff2c2e2d : 0xff363938), 0.0f, cap.getBottom(), false));
    g.fillRoundedRectangle (cap, 11.0f);
    g.setColour (juce::Colours::white.withAlpha (on ? 0.06f : 0.14f));
    // The outline is centred on its path, so insetting by half its thickness of 2 keeps it within
    // the cap.
    g.drawRoundedRectangle (cap.reduced (1.0f), 11.0f, 2.0f);

    // The lamp above the numeral.
    const auto lamp = juce::Rectangle<float> (0.0f, 0.0f, 26.0f, 10.0f).withCentre ({ cap.getCentreX(), cap.getY() + 24.0f });
    if (on)
    {
        // The glow goes down before the lamp, which then covers its middle and stays sharp.
        g.setColour (lit.withAlpha (0.25f));
        g.fillRoundedRectangle (lamp.expanded (8.0f, 6.0f), 9.0f);
    }
    g.setColour (on ? lit : juce::Colour (0xff2a1d10));
    g.fillRoundedRectangle (lamp, 5.0f);

    g.setColour (on ? juce::Colour (0xfff3ead8) : juce::Colour (0xffb9b6ad));
    g.setFont (juce::Font (semibold).withHeight (44.0f));
    g.drawText (mode == 1 ? "I" : "II", cap.withTrimmedTop (40.0f).toNearestInt(), juce::Justification::centred, false);
    return image;
}

juce::Image FxCardControlPainter::microGrainStyle (bool on)
{
    const auto size = on ? 64 : 32;
    // The lit picture has twice the pixels of the unlit one. Sizes are given in units of a
    // 32-pixel picture, so both keep the same proportions: the 3-unit margin is 6 pixels when lit
    // and 3 when not.
    const auto unit = (float) size / 32.0f;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto square = juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size).reduced (3.0f * unit);

    if (on)
    {
        g.setColour (juce::Colour (0xffa16a44).withAlpha (0.35f));
        // The halo reaches 2 units into the 3-unit margin, so it is not cut off at the picture's
        // edge.
        g.fillRoundedRectangle (square.expanded (2.0f * unit), 6.0f * unit);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd99a62), 0.0f, square.getY(), juce::Colour (0xffa16a44), 0.0f,
                                                 square.getBottom(), false));
        g.fillRoundedRectangle (square, 5.0f * unit);
        g.setColour (juce::Colour (0xfff6e3c8).withAlpha (0.9f));
        g.fillEllipse (square.withSizeKeepingCentre (7.0f * unit, 7.0f * unit));
    }
    else
    {
        g.setColour (juce::Colour (0xff2b2725));
        g.fillRoundedRectangle (square, 5.0f * unit);
        g.setColour (juce::Colour (0xff8c7a6b).withAlpha (0.6f));
        g.drawRoundedRectangle (square.reduced (0.5f * unit), 5.0f * unit, 1.0f * unit);
        g.setColour (juce::Colour (0xff8c7a6b).withAlpha (0.45f));
        g.drawEllipse (square.withSizeKeepingCentre (6.0f * unit, 6.0f * unit), 1.0f * unit);
    }
    return image;
}

// The chorus entries capture this, so the painter must outlive the returned list for as long as
// those functions may be called. The grain entries capture nothing.
std::vector<FxCardControlPainter::Item> FxCardControlPainter::items() const
{
    return {
        { "fxBbdChorusModeIOffPng", [this] { return chorusModeButton (1, false); } },
        { "fxBbdChorusModeIOnPng", [this] { return chorusModeButton (1, true); } },
        { "fxBbdChorusModeIIOffPng", [this] { return chorusModeButton (2, false); } },
        { "fxBbdChorusModeIIOnPng", [this] { return chorusModeButton (2, true); } },
        { "fxMicroGrainStyleOffPng", [] { return microGrainStyle (false); } },
        { "fxMicroGrainStyleOnPng", [] { return microGrainStyle (true); } },
    };
}
} // namespace marlume::tools
