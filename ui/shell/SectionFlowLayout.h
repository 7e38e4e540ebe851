#pragma once

#include "ui/shell/Section.h"

namespace marlume::ui::SectionFlowLayout
{
/** Height a control takes in the flow, by its type: 116 for knobs, macros
    and anything unknown (and none), 70 choices, 58 toggles, 122 analysers,
    292 envelope tabs, 442 LFO tabs, 626 the matrix. */
int getControlHeight (const juce::Component* component);

/** Analysers, the envelope and LFO tabs and the matrix span the section's width. */
bool shouldSpanSectionWidth (const juce::Component* component);

/**
    Places the titles and controls of the sections whose page is `shared` or
    `currentPage`, in columns of at most 136 (up to 8 across), and returns
    the height used. Integer arithmetic truncating towards zero.
*/
int layoutContent (const std::vector<Section>& sections, int currentPage, int width);
} // namespace marlume::ui::SectionFlowLayout
