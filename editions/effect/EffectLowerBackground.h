#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::product
{
/**
    The effect edition's lower area (design y 375 to 695) composed once into
    one picture at twice the design resolution, so that a paint draws one
    image instead of fifteen clipped sockets: the synth background's fill
    colour, the knob sockets of the macros, the LFO page, the output volume
    and the stereo width, and the LFO wave knob's round socket.

    Message thread (or any one thread at a time); allocates the image.
*/
struct EffectLowerBackground
{
    static constexpr int width = 2320;
    static constexpr int height = 640;

    /** The fill colour of every page: the synth background's pixel
        (680, 870); opaque black when the picture is missing or too small. */
    static juce::Colour fillColour (const juce::Image& synthBackground);

    /** The composed picture, RGB, 2320 x 640; an invalid image when the synth
        background is missing (nothing to take the sockets from). */
    static juce::Image build (const juce::Image& synthBackground);
};
} // namespace marlume::product
