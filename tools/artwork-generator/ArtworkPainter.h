#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/**
    Draws the built-in artwork: the synthesiser page background, the knob and
    fader film strips and the factory packs' pictures. Everything is
    vector-drawn with JUCE's software renderer from fixed colours and
    geometry, so every build produces the same pixels. Sizes are in image
    pixels (the editor's at twice the design size).
*/
class ArtworkPainter
{
public:
    /** Rotary travel of every knob: 270 degrees, clockwise from 7:30 to 4:30. */
    static constexpr float startAngle = -0.75f * juce::MathConstants<float>::pi;
    static constexpr float endAngle = 0.75f * juce::MathConstants<float>::pi;

    /** The dark instrument panel behind the synthesiser page. */
    static juce::Image background (int width, int height);

    /** A vertical film strip of frameCount square knob frames whose pointer
        turns evenly from startAngle (first frame) to endAngle (last frame). */
    static juce::Image knobStrip (int frameSize, int frameCount, bool large);

    /** A vertical film strip of frameCount fader frames of width × frameHeight
        whose cap rises evenly from the bottom (first frame) to the top. */
    static juce::Image faderStrip (int width, int frameHeight, int frameCount);

    /** A square picture of a factory preset pack, size × size pixels: a dark
        field in `secondary` under a family of traces in `accent`. `motif`
        picks the family: 1 layered waves, 2 orbiting loops, 3 rings
        spreading from a point (other values cycle through the three). */
    static juce::Image packArtwork (int size, juce::Colour accent, juce::Colour secondary, int motif);

    /** The pointer angle of frame index of frameCount, in radians. */
    static float angleOfFrame (int index, int frameCount) noexcept;

    static void paintKnob (juce::Graphics& g, juce::Rectangle<float> area, float angle, bool large);
    static void paintFader (juce::Graphics& g, juce::Rectangle<float> area, float proportion);
};
} // namespace marlume::tools
