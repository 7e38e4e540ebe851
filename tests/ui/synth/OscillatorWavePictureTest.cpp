/*
 * Draws a small waveform into an image and watches the version number of the frame's cached paths
 * to tell a reused curve from a rebuilt one. The picture must also cope with having no frame.
 */
#include "ui/synth/OscillatorWavePicture.h"
#include "ui/wavetable/OscillatorWaveDisplayFrame.h"
#include "ui/wavetable/WaveDisplaySource.h"

#include <gtest/gtest.h>

namespace
{
using marlume::ui::OscillatorWavePicture;
}

TEST (OscillatorWavePicture, ReusesItsPathWhileTheWaveStays)
{
    struct Ramp final : marlume::ui::WaveDisplaySource
    {
        // Scaling the ramp by the position makes each position a different curve, so a stale path
        // would be wrong.
        float tableSample (int, float position, double phase) const override { return (float) (phase * 2.0 - 1.0) * position; }
        float discreteSample (int, int, double) const override { return 0.0f; }
    } source;

    marlume::ui::OscillatorWaveDisplayFrame frame (source);
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    const juce::Rectangle<float> area (5.0f, 5.0f, 50.0f, 50.0f);

    OscillatorWavePicture::drawMiniWaveform (g, area, 0.5f, 0, 0, juce::Colours::white, 1.0f, false, &frame, nullptr, nullptr);
    const auto version = frame.getPathsVersion();
    EXPECT_EQ (frame.getPathBounds(), area);
    // Only the flag after the line width differs from the first call, and it must not cost a
    // rebuild.
    OscillatorWavePicture::drawMiniWaveform (g, area, 0.5f, 0, 0, juce::Colours::white, 1.0f, true, &frame, nullptr, nullptr);
    EXPECT_EQ (frame.getPathsVersion(), version);

    OscillatorWavePicture::drawMiniWaveform (g, area, 0.9f, 0, 0, juce::Colours::white, 1.0f, false, &frame, nullptr, nullptr);
    EXPECT_NE (frame.getPathsVersion(), version) << "a moved wave rebuilds its curve";

    // Without an oscillator cache nothing is drawn.
    juce::Image blank (juce::Image::ARGB, 60, 60, true);
    juce::Graphics gb (blank);
    // The probed pixel is the centre of the area, and the image started out transparent.
    OscillatorWavePicture::drawMiniWaveform (gb, area, 0.5f, 0, 0, juce::Colours::white, 1.0f, false, nullptr, nullptr, nullptr);
    EXPECT_EQ (blank.getPixelAt (30, 30).getAlpha(), 0);
}
