/*
 * Draws a slider as nothing but its text, which textOf() builds and drawRotarySlider() centres in
 * the given area.
 */
#include "ui/sections/PitchRangeLookAndFeel.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
PitchRangeLookAndFeel::~PitchRangeLookAndFeel() = default;

juce::String PitchRangeLookAndFeel::textOf (const juce::Slider& slider)
{
    // Without the property the number stands alone. A value of 11.6 with prefix "-" reads "-12".
    return slider.getProperties().getWithDefault ("rangePrefix", juce::String()).toString()
         + juce::String (juce::roundToInt (slider.getValue()));
}

void PitchRangeLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                                              juce::Slider& slider)
{
    g.setColour (textColour);
    g.setFont (MarlumeFonts::interSemiBold (12.5f));
    g.drawText (textOf (slider), x, y, width, height, juce::Justification::centred, false);
}
} // namespace marlume::ui
