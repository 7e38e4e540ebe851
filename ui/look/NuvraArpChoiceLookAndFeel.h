#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/**
    The arpeggiators' choices (pattern length and start, original key mode
    and the classic arpeggiator's lists): left-aligned text over a rule that
    spans the box, with a small chevron at its right end. The rule turns
    orange while the list is open. Message thread.
*/
class NuvraArpChoiceLookAndFeel final : public MarlumeLookAndFeel
{
public:
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox& box) override;

    /** The parameters whose boxes take this look. */
    static bool isArpChoice (const juce::String& parameterId);
};
} // namespace marlume::ui
