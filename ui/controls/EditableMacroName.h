#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace marlume::ui
{
/**
    The editable name of a macro: its number and name on a grey strip, edited
    in place after a double-click (at most 24 characters); losing focus ends
    the edit and keeps the text. Message thread.
*/
class EditableMacroName final : public juce::Label
{
public:
    EditableMacroName (int macroNumber, juce::Font font);
    ~EditableMacroName() override;

    static constexpr int maximumLength = 24;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void editorShown (juce::TextEditor* editor) override;

    struct EditLook final : public juce::LookAndFeel_V4
    {
        void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
        void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    };

    const int macroNumber;
    EditLook editLook;
};
} // namespace marlume::ui
