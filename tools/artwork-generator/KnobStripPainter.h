#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/**
    Draws the knob and fader film strips of the editor: one column of frames,
    frame 0 at the top, each frame a knob whose pointer stands at the angle of
    resources::FilmstripGeometry (215 to 505 degrees, clockwise from twelve
    o'clock).

    Only the pointer (and the parts of the cap that carry it) turns: the body,
    its lighting and its shadow stay put from frame to frame, as light falls on
    a real knob from one side whatever its position. Bodies keep to about 0.46
    of the frame so that the modulation rings the editor draws around a knob
    stay clear of them.

    The software renderer with fixed colours and geometry: the same pixels on
    every build.
*/
class KnobStripPainter
{
public:
    enum class Style
    {
        synth,     // charcoal cap on the grey panels of the synthesiser page
        output,    // the large master level knob with its printed scale
        wave,      // a round display in a bezel, with an orange position dot
        arp,       // light cap on a graphite skirt, orange pointer
        fxBrown,   // brown bakelite, cream pointer
        fxBlack,   // gloss black, white pointer
        fxWhite,   // ivory, black pointer
    };

    /** frameCount square frames of frameSize pixels. */
    static juce::Image squareStrip (Style style, int frameSize, int frameCount);

    /** frameCount frames in an image of width x height pixels, whose frames
        need not be whole pixels high: frame f lies in the rows that
        resources::FilmstripGeometry::fractionalFrameRows cuts it from. */
    static juce::Image fractionalStrip (Style style, int width, int height, int frameCount);

    /** The level fader: frameCount frames of width x frameHeight, frame 0 the
        minimum (the cap at the bottom of its travel). */
    static juce::Image faderStrip (int width, int frameHeight, int frameCount);

    /** One knob into area (a square) at angle radians. */
    static void paintKnob (juce::Graphics& g, Style style, juce::Rectangle<float> area, float angle);

    /** One fader frame into area, the cap at proportion 0..1 of its travel. */
    static void paintFader (juce::Graphics& g, juce::Rectangle<float> area, float proportion);

    /** The cap's centre in a fader frame of height h, proportion 0..1: the
        same line on which the editor draws the fader's modulation bars. */
    static float faderCapCentreY (float frameHeight, float proportion) noexcept;
};
} // namespace marlume::tools
