#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/**
    The look of the oscillator level faders: frames of the embedded 61-frame
    fader strip (56 x 164 pixels each, frame 0 the minimum), drawn at half
    size into the 28 x 82 fader. Should the strip fail to decode, the fader
    is drawn as the base look's vertical slider rather than vanishing, so the
    level stays visible and usable. Horizontal sliders given this look draw
    nothing. One process-wide instance; message thread only.
*/
class MarlumeVerticalFaderLookAndFeel final : public MarlumeLookAndFeel
{
public:
    static constexpr int frameWidth = 56, frameHeight = 164;

    MarlumeVerticalFaderLookAndFeel();
    ~MarlumeVerticalFaderLookAndFeel() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

    /** The frame shown for a proportion of the fader's travel (0 below the
        range or not finite, else the nearest of 0..60). */
    static int frameFor (double proportion) noexcept;

    const juce::Image& getStrip() const noexcept { return strip; }
    void setStripForTesting (juce::Image image) { strip = std::move (image); }

private:
    juce::Image strip;
};

/** The process-wide fader look, created on first use. */
MarlumeVerticalFaderLookAndFeel& getMarlumeVerticalFaderLookAndFeel();
} // namespace marlume::ui
