/*
 * Draws the small waveform inside an oscillator knob and supplies the sample pictures. paintWave
 * gathers position, indices and display caches from the slider's properties, and drawMiniWaveform
 * brings the chosen cache up to date, takes its clip and curve, and strokes them. The caches own
 * the paths, so the drawing code only borrows them for one call.
 */
#include "ui/synth/OscillatorWavePicture.h"

#include "resources/ResourceImage.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/wavetable/OscillatorWaveDisplayFrame.h"
#include "ui/wavetable/PhaseModulationWaveDisplayFrame.h"
#include "ui/wavetable/UserWaveDisplayFrame.h"
#include "wavetable/WavetableBank.h"

#include <array>
#include <cmath>

namespace marlume::ui
{
namespace
{
// A missing or non-numeric property reads as 0, and so does a value that is not finite. The limit
// keeps the cast within int's range; the cast truncates, so 2.9 becomes 2.
int intProperty (const juce::Slider& slider, const char* name)
{
    const auto& value = slider.getProperties()[name];
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return 0;
    const auto d = (double) value;
    return std::isfinite (d) ? (int) juce::jlimit (-1.0e6, 1.0e6, d) : 0;
}

float finiteOr (double value, float fallback)
{
    return std::isfinite (value) ? (float) value : fallback;
}

// The property is present only while a live position is published, so its absence selects the
// knob's own value.
float displayPosition (juce::Slider& slider)
{
    if (const auto* live = slider.getProperties().getVarPointer (oscillatorWaveDisplayPositionProperty))
        return finiteOr ((double) *live, 0.0f);
    return finiteOr (slider.getValue(), 0.0f);
}

juce::PathStrokeType roundedStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// The six sample pictures, loaded from the pack on the first sample view; a
// missing one stays null and draws nothing.
const std::array<juce::Image, 6>& samplePictures()
{
    // A function-local static, so the lambda runs once, on the first call. Picture 1 lies at index
    // 0.
    static const std::array<juce::Image, 6> pictures = [] {
        std::array<juce::Image, 6> images;
        const auto folder = wavetable::WavetableBank::getShared().getAssetDirectory().getChildFile ("NuvraSamples");
        for (int i = 1; i <= 6; ++i)
            images[(size_t) i - 1] = resources::image (folder.getChildFile ("nuvra_arp_" + juce::String (i) + ".png"));
        return images;
    }();
    return pictures;
}
} // namespace

void OscillatorWavePicture::paintWave (juce::Graphics& g, juce::Rectangle<float> area, juce::Slider& slider, juce::Colour colour,
                                       float thickness, bool glow)
{
    auto& properties = slider.getProperties();
    drawMiniWaveform (g, area, displayPosition (slider), intProperty (slider, "wavetableIndex"),
                      intProperty (slider, "discreteSourceIndex"), colour, thickness, glow,
                      OscillatorWaveDisplayFrame::getOrCreateIn (properties), UserWaveDisplayFrame::getOrCreateIn (properties),
                      PhaseModulationWaveDisplayFrame::get (slider));
}

juce::Image OscillatorWavePicture::getSamplePicture (int sampleSourceIndex) const
{
    // samplePictureNumber has to return 1 to 6 here, because the result less one indexes the array
    // unchecked.
    return samplePictures()[(size_t) MarlumeRotaryLookAndFeel::samplePictureNumber (sampleSourceIndex) - 1];
}

void OscillatorWavePicture::drawMiniWaveform (juce::Graphics& g, juce::Rectangle<float> area, float position, int wavetableIndex,
                                              int discreteSourceIndex, juce::Colour colour, float thickness, bool glow,
                                              OscillatorWaveDisplayFrame* oscillatorFrame, UserWaveDisplayFrame* userFrame,
                                              PhaseModulationWaveDisplayFrame* phaseModulationFrame)
{
    if (oscillatorFrame == nullptr)
        return;
    // Tested before any path work, so a repaint elsewhere does not rebuild this wave.
    if (! g.getClipBounds().intersects (area.getSmallestIntegerContainer()))
        return;

    const juce::Path* clip = nullptr;
    const juce::Path* curve = nullptr;
    if (userFrame != nullptr && userFrame->getTable() != nullptr)
    {
        // The frame gets its own table back with the position being drawn, which lets the curve
        // follow the knob even if no refresh has run since it moved.
        userFrame->update (userFrame->getTable(), position);
        userFrame->preparePaths (area);
        clip = &userFrame->getClipPath();
        curve = &userFrame->getWavePath();
    }
    else
    {
        oscillatorFrame->update (wavetableIndex, position, discreteSourceIndex);
        oscillatorFrame->preparePaths (area);
        clip = &oscillatorFrame->getClipPath();
        curve = &oscillatorFrame->getWavePath();
    }

    // Replaces the curve alone; the clip still comes from the frame chosen above.
    if (phaseModulationFrame != nullptr && phaseModulationFrame->isActive())
    {
        phaseModulationFrame->preparePaths (area);
        curve = &phaseModulationFrame->getWavePath();
    }

    // Restores the caller's clip region on return, after the reduction below.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (*clip);

    if (glow)
    {
        // The shadow is cast by a filled area, so the open curve is first turned into an outline,
        // 0.35 wider than the line. It is painted first and the line lands on top.
        juce::Path outline;
        roundedStroke (thickness + 0.35f).createStrokedPath (outline, *curve);
        juce::DropShadow (colour.withAlpha (0.88f), 5, {}).drawForPath (g, outline);
    }

    g.setColour (colour.withAlpha (0.98f));
    g.strokePath (*curve, roundedStroke (thickness));
}
} // namespace marlume::ui
