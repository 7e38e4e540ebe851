/*
 * Shows a vertical slider as one complete picture taken from a strip of frames stacked top to
 * bottom. The constructor decodes the strip once. Each paint turns the slider's value into a
 * proportion of its travel, frameFor turns that into a frame index, and the index times the frame
 * height gives the source row to copy from.
 */
#include "ui/look/MarlumeVerticalFaderLookAndFeel.h"

#include "resources/BandedPngDecoder.h"
#include "resources/FilmstripGeometry.h"

#include <BinaryData.h>

#include <cmath>

namespace marlume::ui
{
MarlumeVerticalFaderLookAndFeel::MarlumeVerticalFaderLookAndFeel()
    : strip (resources::BandedPngDecoder::embedded (BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_png,
                                                    BinaryData::Assets_UI_SYNTH_28x82_levelfader_61frame_x2_pngSize))
{
}

MarlumeVerticalFaderLookAndFeel::~MarlumeVerticalFaderLookAndFeel() = default;

MarlumeVerticalFaderLookAndFeel& getMarlumeVerticalFaderLookAndFeel()
{
    static MarlumeVerticalFaderLookAndFeel look;
    return look;
}

int MarlumeVerticalFaderLookAndFeel::frameFor (double proportion) noexcept
{
    // NaN < 0.0 is false, so the comparison alone would let NaN through; infinity also ends at
    // frame 0, not at the top frame.
    if (! std::isfinite (proportion) || proportion < 0.0)
        return 0;
    return resources::FilmstripGeometry::faderFrameIndex (juce::jmin (proportion, 1.0));
}

void MarlumeVerticalFaderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                                        juce::Slider& slider)
{
    if (style != juce::Slider::LinearVertical)
        return;

    if (! strip.isValid())
    {
        MarlumeLookAndFeel::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto value = slider.getValue();
    const auto frame = frameFor (std::isfinite (value) ? slider.valueToProportionOfLength (value) : 0.0);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The frame fills the whole component, so the layout rectangle and sliderPos play no part.
    // Frame 2, for example, copies source rows 328 to 491.
    g.drawImage (strip, 0, 0, slider.getWidth(), slider.getHeight(), 0, frame * frameHeight, frameWidth, frameHeight, false);
}
} // namespace marlume::ui
