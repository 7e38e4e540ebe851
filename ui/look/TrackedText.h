#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::ui
{
/** Width of the text laid out on one line in the font (bounding box of the
    glyph arrangement), rounded up to a whole number. */
int measureTextWidth (const juce::Font& font, const juce::String& text);

/** Letter-spaced text in the current font: every code point is drawn on its
    own in (round(x), y, w + 2, height), centred left, and x advances by its
    width w (at least 1) plus the tracking. */
void drawTrackedText (juce::Graphics& g, const juce::String& text, float x, int y, int height, float tracking);
} // namespace marlume::ui
