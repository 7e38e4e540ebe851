#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/** The FX browser's logo tiles: 324 x 124 (twice the 162 x 62 row), the
    effect's display name over a dark panel with an accent bar in the
    colour of its kind. */
class FxTilePainter
{
public:
    static constexpr int width = 324;
    static constexpr int height = 124;

    FxTilePainter (juce::Typeface::Ptr semibold, juce::Typeface::Ptr medium);

    juce::Image tile (const juce::String& displayName, const juce::String& kind, juce::Colour accent) const;

private:
    juce::Typeface::Ptr semibold, medium;
};
} // namespace marlume::tools
