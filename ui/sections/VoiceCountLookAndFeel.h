#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/** The voice count as a bare number: no arc or pointer, Inter SemiBold, 12.5
    px centred when the slider's "synthCompactVoiceCount" property is set,
    else 18 px centred left; ends in an ellipsis when it does not fit.
    Message thread. */
class VoiceCountLookAndFeel final : public MarlumeLookAndFeel
{
public:
    ~VoiceCountLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider&) override;
};
} // namespace marlume::ui
