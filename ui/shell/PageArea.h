#pragma once

#include "ui/look/EditorPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/** The surface under the sections of the current page, between header and
    footer: one panel colour, so the flowing sections read on their own. */
class PageArea final : public juce::Component
{
public:
    PageArea() { setOpaque (true); }

    void paint (juce::Graphics& g) override { g.fillAll (panelColour); }
};
} // namespace marlume::ui
