#pragma once

#include "resources/CompactImage.h"
#include "ui/look/MarlumeLookAndFeel.h"

#include <array>

namespace marlume::ui
{
/**
    The look of every rotary knob. A knob is drawn as a frame of one of the
    embedded film strips, as a wave knob (strip plus live mini display, or the
    picture of an embedded sample), as a glowing value readout with a position
    dot (the synthesiser page's pitch and noise knobs), as the cassette's hub
    or, without any style flag, as a plain vector knob.

    Which of these a knob gets is read from flags in its slider's property
    set at every paint, in one fixed order (see drawRotarySlider); a flag
    whose strip failed to decode falls through to the next match, so a
    damaged strip degrades to a plainer knob instead of a blank one. The look
    itself keeps no per-knob state and knows no wavetables: an oscillator
    knob's picture is the WaveKnobPicture its slider carries, and the
    picture's caches live in the slider's properties too.

    One process-wide instance (getMarlumeRotaryLookAndFeel), shared by every
    editor of the process. A strip is decoded when a knob first draws from
    it, once; the palette strips stay one index byte per pixel and only the
    frame drawn is expanded. Message thread only.
*/
class MarlumeRotaryLookAndFeel final : public MarlumeLookAndFeel
{
public:
    /** The strips, in the order the look holds them. */
    enum Strip
    {
        knob24,
        knob36,
        knob50,
        topSection,
        knob42,
        outputLevel,
        wave,
        arp40,
        arp60,
        arp64,
        fxBrown40,
        fxBlack40,
        fxBlack50,
        fxBrown50,
        fxWhite40,
        fxWhite50,
        stripCount
    };

    /** What drawRotarySlider draws for a slider, in its order of precedence. */
    enum class Drawing
    {
        squareStrip,
        waveKnob,
        noiseReadout,
        pitchReadout,
        waveOverlay,
        fractionalStrip,
        cassetteHub,
        fallback
    };

    struct Choice
    {
        Drawing drawing = Drawing::fallback;
        Strip strip = stripCount;
        int frameSize = 0;   // S, the square frame's side in image pixels
        int frameCount = 291;
    };

    /** omittedStrips: one bit per Strip that is never loaded; its slot
        stays an empty image (the process-wide look takes them from
        RotaryStripSelection). */
    explicit MarlumeRotaryLookAndFeel (std::uint32_t omittedStrips = 0);
    ~MarlumeRotaryLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

    /** Draws the frame of pos (0..1) of a 291-frame strip whose frames need
        not be whole pixels high. */
    void drawNuvraArpFilmstripFrame (juce::Graphics&, const resources::CompactImage&, int x, int y, int width, int height,
                                     float sliderPos);
    void drawCassetteHubKnob (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                              float rotaryEndAngle);

    /** The LFO picture: shape `waveform` (limited to 0..6) or the custom curve
        (at least two values), clipped to the ellipse of the area. */
    void drawMiniLfoWaveform (juce::Graphics&, juce::Rectangle<float> area, int waveform, juce::Colour colour, float thickness,
                              const juce::Array<juce::var>* customCurve, bool compact);

    /** The drawing a slider gets with the strips as they are. */
    Choice chooseDrawing (const juce::Slider&) const;

    /** The readout text of a pitch or noise knob's value; finite for any input. */
    static juce::String readoutText (const juce::String& parameterId, double value, bool pitchReadout);

    /** The LFO picture's 96 points (x in 0..1 of the box, y the plotted value). */
    static std::array<juce::Point<float>, 96> lfoWavePoints (int waveform, const juce::Array<juce::var>* customCurve);

    /** The box the LFO picture is plotted in: a fixed 48 x 35.2 box centred
        in the area when compact, else the area less 13 % and 18 % insets. */
    static juce::Rectangle<float> lfoPlotBox (juce::Rectangle<float> area, bool compact) noexcept;

    /** The picture that sample index n shows (1..6; min (n, 6)). */
    static int samplePictureNumber (int sampleSourceIndex) noexcept;

    /** A strip as it is kept (decoded on first use). */
    const resources::CompactImage& getStrip (Strip strip) const noexcept
    {
        return strips[(size_t) juce::jlimit (0, (int) stripCount - 1, (int) strip)];
    }
    /** Starts decoding a strip that will surely be drawn soon on a worker
        thread (CompactImage::decodeInBackground); nothing once decoded. */
    void decodeStripInBackground (Strip strip);
    /** Replaces one strip: tests inject a null or damaged image here. */
    void setStripForTesting (Strip strip, juce::Image image);

private:
    void drawStripRows (juce::Graphics&, const resources::CompactImage&, int x, int y, int width, int height, int sourceWidth,
                        int firstRow, int rowCount);
    void drawSquareStrip (juce::Graphics&, const resources::CompactImage&, int frameSize, int frameCount, int x, int y, int width,
                          int height, float sliderPos);
    void drawTopSectionWaveKnob (juce::Graphics&, int x, int y, int width, int height, float sliderPos, juce::Slider&);
    void drawValueReadout (juce::Graphics&, int x, int y, int width, int height, juce::Slider&, bool pitchReadout);
    void drawWaveOverlay (juce::Graphics&, int x, int y, int width, int height, float sliderPos, juce::Slider&);
    void drawFallbackKnob (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&);
    void drawOscillatorPicture (juce::Graphics&, juce::Rectangle<float> area, juce::Slider&, juce::Colour colour,
                                float thickness, bool glow);

    std::array<resources::CompactImage, stripCount> strips;
};

/** The process-wide knob look, created on first use. */
MarlumeRotaryLookAndFeel& getMarlumeRotaryLookAndFeel();
} // namespace marlume::ui
