/*
 * Composes the effect edition's lower area from pieces of the synthesiser's artwork. The build
 * step fills a fresh image with the sampled background colour, stamps one knob socket at each dial
 * of the layout table, and ends with the wave knob's socket under a round clip. A transform set up
 * at the start lets the drawing use design coordinates.
 */
#include "editions/effect/EffectLowerBackground.h"

#include "editions/effect/EffectLowerAreaLayout.h"

namespace marlume::product
{
namespace
{
juce::Rectangle<float> toRectangle (EffectLowerAreaLayout::Rect r) noexcept
{
    return { r.x, r.y, r.w, r.h };
}

// Where the synth background keeps its socket pictures (pixels of the
// double-resolution artwork).
const juce::Rectangle<int> knobSocketPicture { 900, 984, 100, 100 };
const juce::Rectangle<int> waveSocketPicture { 692, 902, 184, 184 };
} // namespace

juce::Colour EffectLowerBackground::fillColour (const juce::Image& synthBackground)
{
    if (! synthBackground.isValid() || synthBackground.getWidth() <= 680 || synthBackground.getHeight() <= 870)
        return juce::Colours::black;
    return synthBackground.getPixelAt (680, 870).withAlpha (1.0f);
}

juce::Image EffectLowerBackground::build (const juce::Image& synthBackground)
{
    if (! synthBackground.isValid())
        return {};

    using Layout = EffectLowerAreaLayout;
    juce::Image cache (juce::Image::RGB, width, height, false);
    juce::Graphics g (cache);
    g.fillAll (fillColour (synthBackground));
    // The shift comes before the doubling, so design y 375 lands on row 0 and y 695 on row 640.
    g.addTransform (juce::AffineTransform::translation (0.0f, -Layout::lowerBand.y).scaled (2.0f));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto socket = synthBackground.getClippedImage (knobSocketPicture);
    const auto drawSocket = [&] (const Layout::Dial& dial) {
        g.drawImage (socket, toRectangle (dial.socket()), juce::RectanglePlacement::stretchToFit);
    };
    for (int i = 0; i < Layout::numMacros; ++i)
        drawSocket (Layout::macroDial (i));
    for (int i = 0; i < Layout::numLfoPageDials; ++i)
        drawSocket (Layout::lfoPageDial (i));
    drawSocket (Layout::masterVolumeDial);
    drawSocket (Layout::stereoWidthDial);

    const auto wave = Layout::lfoWaveDial;
    const juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    // (100 + 4) / 100 makes a circle 104 wide, while the picture below is drawn about 127.8 wide,
    // so the clip cuts its corners away. It comes last because it would also cut the other
    // sockets.
    clip.addEllipse (toRectangle (wave.scaled ((wave.size + Layout::lfoWaveClipGrowth) / wave.size)));
    g.reduceClipRegion (clip);
    g.drawImage (synthBackground.getClippedImage (waveSocketPicture), toRectangle (wave.scaled (Layout::lfoWaveSocketFactor)),
                 juce::RectanglePlacement::stretchToFit);
    return cache;
}
} // namespace marlume::product
