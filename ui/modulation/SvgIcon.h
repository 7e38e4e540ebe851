#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlume::ui
{
/** Parses one stroked line icon: a 24 x 24 SVG of the path data, no fill,
    round caps and joins. Null for empty path data. */
std::unique_ptr<juce::Drawable> parseLineIcon (const juce::String& pathData, const juce::String& strokeColour, float strokeWidth);

/** Draws a 24 x 24 icon scaled into box (kept square, centred). */
void drawLineIcon (juce::Graphics&, const juce::Drawable&, juce::Rectangle<float> box, float opacity);
} // namespace marlume::ui
