/*
 * Draws a rotary slider as its rounded value in text alone, ignoring the slider position and both
 * angles.
 */
#include "ui/sections/VoiceCountLookAndFeel.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
VoiceCountLookAndFeel::~VoiceCountLookAndFeel() = default;

void VoiceCountLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                                              juce::Slider& slider)
{
    // Read on each draw, so a changed property shows at the next repaint; a slider without it gets
    // the 18 px form.
    const auto compact = (bool) slider.getProperties().getWithDefault ("synthCompactVoiceCount", false);
    g.setColour (textColour);
    g.setFont (MarlumeFonts::interSemiBold (compact ? 12.5f : 18.0f));
    g.drawText (juce::String (juce::roundToInt (slider.getValue())), x, y, width, height,
                compact ? juce::Justification::centred : juce::Justification::centredLeft, true);
}
} // namespace marlume::ui
