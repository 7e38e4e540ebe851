#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/** A pitch-bend range dial as text only: the slider's "rangePrefix"
    property followed by the whole value ("+2", "-12"), Inter SemiBold 12.5,
    centred. Message thread. */
class PitchRangeLookAndFeel final : public MarlumeLookAndFeel
{
public:
    ~PitchRangeLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider&) override;

    /** The dial's text: prefix and the rounded value. */
    static juce::String textOf (const juce::Slider& slider);
};
} // namespace marlume::ui
