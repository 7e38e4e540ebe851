#pragma once

#include "ui/modulation/ExpansionLookAndFeel.h"

namespace marlume::ui
{
/**
    The look of the preset library popup: the popup editors' light look with
    Inter Regular 12 for text and Inter Medium 12 for buttons, softer text
    field corners, and the palette the popup, its list and its rail share.
    Message thread.
*/
class PresetLibraryLookAndFeel : public ExpansionLookAndFeel
{
public:
    PresetLibraryLookAndFeel();

    static inline const juce::Colour panel { 0xffd2d2d0 };
    static inline const juce::Colour sidebar { 0xffc9cac7 };
    static inline const juce::Colour list { 0xffd6d6d3 };
    static inline const juce::Colour alternate { 0xffcecfca };
    static inline const juce::Colour footer { 0xffc6c8c2 };
    static inline const juce::Colour selected { 0xffe1d3c5 };
    static inline const juce::Colour border { 0xffb6b8b3 };

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
};
} // namespace marlume::ui
