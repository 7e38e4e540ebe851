#pragma once

#include "ui/look/EditorPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The small controls of the popup editors: switch toggles, numeric text
    fields and thin linear sliders. The palette and property ids live with
    the editor's palette (ui/look/EditorPalette.h); these are the functions
    that place and draw with them. Message thread.
*/
namespace marlume::ui::controlPolish
{
/** Track, fill, thumb and zero mark of a thin linear slider, in the slider's
    coordinates. An empty fill or zero mark is not drawn. */
struct LinearGeometry
{
    juce::Rectangle<float> track, fill, thumb, zeroMark;
};

/** Gives the button room for its switch: it may overhang r by 7 px on the
    left and is at least 22 px wide. */
void setToggleBounds (juce::ToggleButton&, juce::Rectangle<int> r);
/** The 21 x 11 switch of a toggle button, left of its label. */
void drawToggle (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down);
/** Where a toggle button's text goes, right of its switch. */
juce::Rectangle<int> toggleLabelBounds (const juce::ToggleButton&);

/** True for an editor marked as a numeric field, or for the editor of a
    label marked so. */
bool isNumericEditor (const juce::TextEditor&);
/** True for a label marked as a numeric field. */
bool isNumericLabel (const juce::Label&);

/** The geometry of a horizontal or vertical thin slider drawn in
    (x, y, width, height) with its thumb at sliderPos. A bipolar range fills
    from its zero and shows a zero mark; any other from its start. */
LinearGeometry linearGeometry (juce::Slider&, int x, int y, int width, int height, float sliderPos);
void drawLinear (juce::Graphics&, const LinearGeometry&, bool enabled, bool hoverOrDrag, bool focused);

/** Marks the text box of a slider as a numeric field and gives it, and the
    editor it opens, the field's font, border and colours. */
void styleSliderTextBox (juce::Label&, const juce::Font&);
/** The same for a free-standing text editor. */
void styleNumericEditor (juce::TextEditor&, const juce::Font&);
} // namespace marlume::ui::controlPolish
