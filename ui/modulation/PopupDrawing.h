#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The free drawing helpers every popup editor shares. Message thread. */
namespace marlume::ui
{
/** The frame of a popup panel: fill, outline, title at 14 px, an optional
    subtitle at the right and the line under the 45 px title strip. */
void drawUsabilityPanel (juce::Graphics&, juce::Rectangle<int> area, juce::Font bodyFont, juce::Font strongFont,
                         const juce::String& title, const juce::String& subtitle);

/** The series (one line through two nodes) or parallel (two branches, one
    node each) routing glyph, stroked 1 px, in area. */
void drawRoutingIcon (juce::Graphics&, juce::Rectangle<float> area, bool series, juce::Colour lineColour, juce::Colour nodeFill);

/** A 10 x 10 pencil outline whose top-left corner is origin, stroked 1 px. */
void drawEditPencil (juce::Graphics&, juce::Point<float> origin, juce::Colour);
} // namespace marlume::ui
