#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::ui
{
/**
    Where the FX page puts its parts, in page coordinates of the design
    space. The synthesiser edition has a one-column browser and a wide rack;
    the effect edition a two-column browser and a rack narrowed to fit. The
    routing editor button's two places (serial, parallel), the rack buttons
    (right aligned from their preferred widths) and the mix-only routing
    panel's place (editor design coordinates) are part of the record too.
*/
struct FxRackPageLayout
{
    juce::Rectangle<int> browser, browserBackdrop;
    int browserColumns = 1;
    juce::Rectangle<int> rack, rackBackdrop, summary;
    juce::Rectangle<int> title;
    int rackButtonsRight = 1150;
    juce::Rectangle<int> routingButton, laneA, laneB, blendSlider;
    int routingEditorSerialX = 342;
    juce::Rectangle<int> mixPanel;
    /** The multimode filter cards without Key Track, on three-well art. */
    bool threeKnobFilter = false;

    juce::Rectangle<int> mixButton() const { return { blendSlider.getRight() + 5, 1, 28, 24 }; }
    juce::Rectangle<int> routingEditorButton (bool parallel) const
    {
        return { parallel ? mixButton().getRight() + 20 : routingEditorSerialX, 1, 98, 24 };
    }

    static const FxRackPageLayout& synthEdition()
    {
        static const FxRackPageLayout layout { { 10, 26, 176, 260 }, { 10, 26, 166, 260 }, 1,
                                               { 192, 26, 958, 270 }, { 192, 26, 958, 260 }, { 192, 297, 958, 13 },
                                               { 10, 7, 150, 18 }, 1150,
                                               { 201, 1, 137, 24 }, { 352, 2, 49, 22 }, { 405, 2, 49, 22 }, { 489, 1, 180, 24 },
                                               342, { 475, 98, 422, 211 } };
        return layout;
    }

    static const FxRackPageLayout& effectEdition()
    {
        static const FxRackPageLayout layout { { 10, 26, 340, 260 }, { 10, 26, 330, 260 }, 2,
                                               { 356, 26, 794, 270 }, { 356, 26, 794, 260 }, { 356, 297, 794, 13 },
                                               { 10, 7, 150, 18 }, 1150,
                                               { 365, 1, 137, 24 }, { 516, 2, 49, 22 }, { 569, 2, 49, 22 }, { 653, 1, 130, 24 },
                                               342 + 164, { 639, 98, 422, 211 }, true };
        return layout;
    }
};
} // namespace marlume::ui
