#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::ui
{
/** Draws the image over the area, covering it with its aspect ratio kept and
    clipped to a rounded rectangle (corner min(0.12 x width, 4)), fully
    opaque whatever colour the caller set last; nothing for a null image.
    The preset bar, the library's rail and its list share it. */
void drawPresetArtwork (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area);
} // namespace marlume::ui
