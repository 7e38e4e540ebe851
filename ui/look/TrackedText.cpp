/*
 * Measures text by laying out its glyphs, and uses that measure to place characters one by one
 * with extra spacing.
 */
#include "ui/look/TrackedText.h"

#include <cmath>

namespace marlume::ui
{
int measureTextWidth (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    const auto bounds = glyphs.getBoundingBox (0, -1, true);
    // The right edge counts from the origin at 0, so a gap before the first glyph is included;
    // 10.2 becomes 11.
    return juce::jmax (0, (int) std::ceil (bounds.getRight()));
}

void drawTrackedText (juce::Graphics& g, const juce::String& text, float x, int y, int height, float tracking)
{
    const auto font = g.getCurrentFont();

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const juce::String character = juce::String::charToString (p.getAndAdvance());
        const auto width = juce::jmax (1, measureTextWidth (font, character));
        g.drawText (character, juce::Rectangle<int> (juce::roundToInt (x), y, width + 2, height),
                    juce::Justification::centredLeft, false);
        // x stays fractional and only the drawn position is rounded, so rounding errors do not add
        // up along the text.
        x += (float) width + tracking;
    }
}
} // namespace marlume::ui
