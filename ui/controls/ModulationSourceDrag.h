#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    How a modulation source travels by drag and drop, and how it looks on
    pills, arcs and handles: the drag text "marlume_source:" with the source
    index (the older "marlume_env:" with an envelope number is still read),
    the source's short name and colour, and the ghost image. Message thread.
*/
struct ModulationSourceDrag
{
    /** Offset of the drag ghost from the mouse, for every source handle. */
    static constexpr juce::Point<int> ghostOffset { 30, -22 };

    static juce::String makeDescription (int source);

    /** A source index 0..29, or -1 for any other description. */
    static int parseDescription (const juce::var& description);

    /** What a drop target accepts: the source a drag text names exactly
        (digits only, an index 0..29 or an envelope 0..3), else -1. A text
        from another application that names no source ("marlume_source:999",
        "marlume_source:x") is refused rather than read as the nearest one. */
    static int parseDroppedSource (const juce::var& description);

    /** The pill text: "E1", "L2", "M5", "VEL" …; "?" outside 0..29. */
    static juce::String getShortName (int source);

    static juce::Colour getSourceColour (int source);

    /** The source's label in capitals on a pill in its colour, at twice
        the resolution it shows at. */
    static juce::ScaledImage makeDragImage (int source);

    /** A source handle's drag: starts one drag of the source, with its text,
        pill image and ghost offset, once the press has moved `threshold`
        pixels. Nothing for a popup-menu press, when this press already
        started one (`started`, which the handle clears on release), or for
        a handle outside a drag container. */
    static void dragFromHandle (juce::Component& handle, int source, const juce::MouseEvent& event, int threshold, bool& started);

    /** A source tab (the envelope and LFO tabs): a light plate with the
        label in the source's colour while selected or pressed, a dark plate
        under the pointer, the label in grey otherwise. */
    static void paintSourceTab (juce::Graphics& g, const juce::Button& tab, int source, bool highlighted, bool down);
};
} // namespace marlume::ui
