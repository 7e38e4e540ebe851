/*
 * Hands the popup's two fonts to ExpansionLookAndFeel and draws text fields as a rounded fill with
 * a rounded outline on top. Both use a 3 px radius so their corners match, and both take their
 * colours from the editor's own colour ids.
 */
#include "ui/presets/PresetLibraryLookAndFeel.h"

#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
PresetLibraryLookAndFeel::PresetLibraryLookAndFeel()
    : ExpansionLookAndFeel (MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.0f),
                            MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 12.0f))
{
}

void PresetLibraryLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f);
}

void PresetLibraryLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Passing false ignores focus held by a child component.
    const auto focused = editor.hasKeyboardFocus (false);
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 3.0f, 1.0f);
}
} // namespace marlume::ui
