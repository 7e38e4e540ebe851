/*
 * Paints a macro's number and name in a fixed layout and dresses the label's own text editor to
 * match it. The number keeps the left 12 px to itself, and the painted name and the editor both
 * begin to its right, so the number stays visible during an edit. The editor exists only while a
 * name is being edited, so editorShown styles each new one and resized places it again if the
 * label changes size meanwhile.
 */
#include "ui/controls/EditableMacroName.h"

namespace marlume::ui
{
namespace
{
const juce::Colour nameInk (0xFF242526);
const juce::Colour editBackground (0xFFD8D8D5);
const juce::Colour editAccent (0xFFBB783F);
} // namespace

EditableMacroName::EditableMacroName (int number, juce::Font font) : macroNumber (number)
{
    setName ("macro_name_" + juce::String (number));
    setFont (font);
    setBorderSize ({});
    setJustificationType (juce::Justification::centredLeft);
    // A single click does nothing and a double-click opens the editor; the last false makes a loss
    // of focus commit the text instead of discarding it.
    setEditable (false, true, false);
    setMinimumHorizontalScale (1.0f);
    setColour (juce::Label::textColourId, nameInk);
    setColour (juce::Label::textWhenEditingColourId, nameInk);
    setColour (juce::Label::backgroundWhenEditingColourId, editBackground);
    setTooltip ("Double-click to name Macro " + juce::String (number));
}

EditableMacroName::~EditableMacroName()
{
    // The editor belongs to the Label base, which is destroyed after this class's members, yet it
    // draws with editLook. Closing it here, with its text discarded, keeps it from outliving that
    // look.
    hideEditor (true);
}

void EditableMacroName::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFFCACACA));
    g.setFont (getFont());
    g.setColour (juce::Colour (0xFF5D6060));
    g.drawText (juce::String (macroNumber), 3, 1, 8, 14, juce::Justification::centredLeft, false);
    if (isBeingEdited())
        return;
    g.setColour (findColour (juce::Label::textColourId));
    // The text starts at 14, which is the editor's left edge of 12 plus its indent of 2, so the
    // name does not shift sideways when an edit begins. At a width of 100 it spans 14 to 97; a
    // longer name ends in an ellipsis.
    g.drawText (getText(), 14, 1, getWidth() - 17, 14, juce::Justification::centredLeft, true);
}

void EditableMacroName::resized()
{
    juce::Label::resized();
    // The base call stretches an open editor over the whole label, so the narrower bounds must be
    // set after it.
    if (auto* editor = getCurrentTextEditor())
        editor->setBounds (12, 0, getWidth() - 12, getHeight());
}

void EditableMacroName::editorShown (juce::TextEditor* editor)
{
    // The editor keeps only a pointer to this look and does not own it.
    editor->setLookAndFeel (&editLook);
    editor->setFont (getFont());
    editor->setBorder ({});
    editor->setIndents (2, 2);
    editor->setJustification (juce::Justification::centredLeft);
    editor->setInputRestrictions (maximumLength);
    editor->setColour (juce::TextEditor::textColourId, nameInk);
    editor->setColour (juce::TextEditor::highlightColourId, editAccent.withAlpha (0.2f));
    editor->setColour (juce::TextEditor::highlightedTextColourId, nameInk);
    editor->setColour (juce::CaretComponent::caretColourId, editAccent);
    editor->setBounds (12, 0, getWidth() - 12, getHeight());
    // With the whole name selected, the first typed character replaces it.
    editor->selectAll();
}

void EditableMacroName::EditLook::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor&)
{
    g.fillAll (editBackground);
}

void EditableMacroName::EditLook::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (editAccent);
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f), 1.0f);
}
} // namespace marlume::ui
