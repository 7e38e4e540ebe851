#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/**
    The noise and filter type choices as a flat word over an underline. The
    boxes are narrow (43 px on the synth page), so the look draws the text
    itself, scaled down to fit the box instead of ending in an ellipsis; the
    box's own label stays transparent. Message thread.
*/
class NoiseTypeLookAndFeel final : public MarlumeLookAndFeel
{
public:
    NoiseTypeLookAndFeel();
    ~NoiseTypeLookAndFeel() override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox& box) override;

    /** The font the word is drawn in for a box width: Inter SemiBold 11.5,
        its height scaled down so that the text fits width - 2. */
    static juce::Font fittedFont (const juce::String& text, int width);
};
} // namespace marlume::ui
