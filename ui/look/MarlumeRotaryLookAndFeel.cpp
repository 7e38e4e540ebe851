/*
 * Draws rotary knobs for juce::Slider, picking a style from flags in the slider's property set at
 * each paint. drawRotarySlider asks chooseDrawing for a Choice and hands over to one drawing
 * routine; the strip styles turn the slider position into a frame and copy its rows through
 * drawStripRows, while the others build vector paths. The strips array is the state these routines
 * share: the constructor fills it, one slot per Strip value, and painting just reads it. Live
 * waveforms come either from lfoWavePoints or from the WaveKnobPicture found in the slider's
 * properties. Values and positions that are not finite are replaced before they reach an angle, a
 * frame index or a text.
 */
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/RotaryStripSelection.h"
#include "common/FixedDecimalText.h"

#include "resources/BandedPngDecoder.h"
#include "resources/FilmstripGeometry.h"
#include "resources/ResourceImage.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/WaveKnobPicture.h"

#include <BinaryData.h>

#include <cmath>

namespace marlume::ui
{
namespace
{
using Geometry = resources::FilmstripGeometry;

const juce::Colour cream { 0xffcacaca };
const juce::Colour readoutCyan { 0xff7adccd };
const juce::Colour dotOrange { 0xffc16f35 };

// 215 degrees and the 290-degree sweep of every styled knob, in radians.
constexpr float styledStartAngle = 3.752458f;
// Angles run clockwise from straight up, so half way is 3.752458 + 0.5 * 5.0614552 = 6.2832, a
// full turn, and the dot stands at the top.
constexpr float styledSweep = 5.0614552f;

juce::PathStrokeType roundedStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Angle 0 is straight up and a quarter turn is to the right; the cosine is subtracted because y
// grows downwards. This matches the angles JUCE uses for arcs and rotary sliders, so a dot placed
// here lines up with an arc drawn from the same angle.
juce::Point<float> pointAt (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// A property that was never set reads as false, so a slider without style flags matches nothing in
// chooseDrawing.
bool flag (const juce::Slider& slider, const char* name)
{
    return (bool) slider.getProperties().getWithDefault (name, false);
}

// Reads a property as a whole number, truncating towards zero: 2.9 gives 2. A missing property, a
// string or a number that is not finite gives 0.
int intProperty (const juce::Slider& slider, const char* name)
{
    const auto& value = slider.getProperties()[name];
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return 0;
    const auto d = (double) value;
    // The limit comes before the cast because converting a double outside the range of int is
    // undefined.
    return std::isfinite (d) ? (int) juce::jlimit (-1.0e6, 1.0e6, d) : 0;
}

// The test is on the slider's name, not on a property, so renaming an LFO slider changes which
// picture it gets.
bool isLfoWaveKnob (const juce::String& name)
{
    return name.startsWith ("lfo") && name.contains ("waveform");
}

bool isOscillatorWaveKnob (const juce::String& name)
{
    return name == "osc1_wave_position" || name == "osc2_wave_position";
}

// Guards a value before roundToInt, which has no meaningful result for NaN or infinity.
float finiteOr (double value, float fallback)
{
    return std::isfinite (value) ? (float) value : fallback;
}

// Returns a pointer into the slider's own property, or null when it is missing or not an array.
// The slider keeps ownership, so use the pointer within the same paint and do not store it.
juce::Array<juce::var>* customCurveOf (juce::Slider& slider)
{
    auto* value = slider.getProperties().getVarPointer ("customLfoCurve");
    return value != nullptr ? value->getArray() : nullptr;
}

// One of the eight fixed random levels of the sample-and-hold shapes.
float randomLevel (int n)
{
    // The level depends on n alone, so the picture is the same at each repaint. The mask wraps n:
    // level 8 is level 0, which lets the smoothed shape blend from its last step back to its
    // first.
    const auto t = std::sin ((float) ((n & 7) * 31 + 7) * 12.9898f) * 43758.547f;
    // The fractional part lies in 0..1 and is stretched to -1..1; a fraction of 0.75 becomes 0.5.
    return 2.0f * (t - std::floor (t)) - 1.0f;
}
} // namespace

//==============================================================================
MarlumeRotaryLookAndFeel::MarlumeRotaryLookAndFeel (std::uint32_t omittedStrips)
{
    // Nothing is decoded here: a strip decodes when a knob first draws from
    // it, and the palette strips stay palette indices.
    const auto wanted = [omittedStrips] (Strip strip) { return (omittedStrips & (1u << (unsigned) strip)) == 0; };
    // Fills the slot named by the enum value, so the order of the calls below does not matter. An
    // omitted strip leaves its slot as the default empty image.
    const auto embed = [this, &wanted] (Strip strip, const char* data, int size) {
        if (wanted (strip))
            strips[(size_t) strip] = resources::CompactImage (data, size);
    };
    embed (knob24, BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_png, BinaryData::Assets_UI_SYNTH_24x24_knob_291frame_pngSize);
    embed (knob36, BinaryData::Assets_UI_SYNTH_36x36_knob_291frame_png, BinaryData::Assets_UI_SYNTH_36x36_knob_291frame_pngSize);
    embed (knob50, BinaryData::Assets_UI_SYNTH_50x50_knob_291frame_png, BinaryData::Assets_UI_SYNTH_50x50_knob_291frame_pngSize);
    embed (topSection, BinaryData::synth_Top_section_knob_291frames_X2_png, BinaryData::synth_Top_section_knob_291frames_X2_pngSize);
    embed (knob42, BinaryData::synth42Knob291FramesPng, BinaryData::synth42Knob291FramesPngSize);
    embed (outputLevel, BinaryData::Output_Level_knob_73frames_X2_png, BinaryData::Output_Level_knob_73frames_X2_pngSize);
    if (wanted (wave))
    {
        // The wave strip is drawn at 113 pixels like the arp strips; the
        // knob draws it as 72-pixel square frames. The build stores it
        // resampled so already (pixel for pixel what resampling here gives);
        // the 113-pixel strip is resampled here only when that is missing.
        strips[wave] = resources::CompactImage (std::function<juce::Image()> ([] {
            auto resampled = resources::BandedPngDecoder::decode (BinaryData::synthWaveKnob72Png, (size_t) BinaryData::synthWaveKnob72PngSize);
            // The stored strip is accepted just when its size is exactly one column of 72-pixel
            // frames; with 291 frames that is 72 by 20952. Another size would put the frame rows
            // used by drawTopSectionWaveKnob in the wrong place.
            if (resampled.getWidth() == 72 && resampled.getHeight() == 72 * Geometry::rotaryFrameCount)
                return resampled;
            const resources::CompactImage source (BinaryData::synthWaveKnob291FramesPng, BinaryData::synthWaveKnob291FramesPngSize);
            const auto decoded = source.toImage();
            // A source that cannot be decoded gives a null image instead of being rescaled.
            return decoded.isValid() ? decoded.rescaled (72, 72 * Geometry::rotaryFrameCount, juce::Graphics::highResamplingQuality)
                                     : juce::Image();
        }));
    }
    embed (arp40, BinaryData::nuvraArpKnob40x40Png, BinaryData::nuvraArpKnob40x40PngSize);
    embed (arp60, BinaryData::nuvraArpKnob60x60Png, BinaryData::nuvraArpKnob60x60PngSize);
    embed (arp64, BinaryData::nuvraArpKnob64x64Png, BinaryData::nuvraArpKnob64x64PngSize);
    embed (fxBrown40, BinaryData::fxBrown40KnobPng, BinaryData::fxBrown40KnobPngSize);
    embed (fxBlack40, BinaryData::fxBlack40KnobPng, BinaryData::fxBlack40KnobPngSize);
    embed (fxBlack50, BinaryData::fxBlack50KnobPng, BinaryData::fxBlack50KnobPngSize);
    embed (fxBrown50, BinaryData::fxBrown50KnobPng, BinaryData::fxBrown50KnobPngSize);
    embed (fxWhite40, BinaryData::fxWhite40KnobPng, BinaryData::fxWhite40KnobPngSize);
    embed (fxWhite50, BinaryData::fxWhite50KnobPng, BinaryData::fxWhite50KnobPngSize);
}

MarlumeRotaryLookAndFeel::~MarlumeRotaryLookAndFeel() = default;

MarlumeRotaryLookAndFeel& getMarlumeRotaryLookAndFeel()
{
    // A function-local static is built once, on the first call, so the strip selection is taken at
    // that moment and later calls return the same look with the same omitted strips.
    static MarlumeRotaryLookAndFeel look (RotaryStripSelection::takeForFirstUse());
    return look;
}

void MarlumeRotaryLookAndFeel::decodeStripInBackground (Strip strip)
{
    // stripCount is an enum value too, but not a slot, so it is refused along with values out of
    // range.
    if (strip >= 0 && strip < stripCount)
        strips[(size_t) strip].decodeInBackground();
}

void MarlumeRotaryLookAndFeel::setStripForTesting (Strip strip, juce::Image image)
{
    if (strip >= 0 && strip < stripCount)
        strips[(size_t) strip] = resources::CompactImage (std::move (image));
}

int MarlumeRotaryLookAndFeel::samplePictureNumber (int sampleSourceIndex) noexcept
{
    // Limits the index to the six pictures: 0 gives 1, 4 stays 4 and 9 gives 6.
    return juce::jlimit (1, 6, sampleSourceIndex);
}

//==============================================================================
MarlumeRotaryLookAndFeel::Choice MarlumeRotaryLookAndFeel::chooseDrawing (const juce::Slider& slider) const
{
    // Combining this test with a flag is what lets a knob fall through to a later style when its
    // strip has no image.
    const auto valid = [this] (Strip s) { return strips[(size_t) s].isValid(); };
    // The size is the frame's side in image pixels, not on screen; drawSquareStrip multiplies it
    // by the frame number to find the first row.
    const auto square = [] (Strip s, int size, int frames = Geometry::rotaryFrameCount) {
        return Choice { Drawing::squareStrip, s, size, frames };
    };

    // The first match wins, so the order of these tests matters when a slider carries several
    // flags. For the four sized knobs the frame side is twice the number in the flag: 24 gives 48
    // and 42 gives 84.
    if (flag (slider, "synth24Filmstrip") && valid (knob24))
        return square (knob24, 48);
    if (flag (slider, "synth42Filmstrip") && valid (knob42))
        return square (knob42, 84);
    if (flag (slider, "synth50Filmstrip") && valid (knob50))
        return square (knob50, 100);
    if (flag (slider, "synth36Filmstrip") && valid (knob36))
        return square (knob36, 72);
    if (flag (slider, "topSectionWaveFilmstrip") && valid (wave))
        return { Drawing::waveKnob, wave, 72, Geometry::rotaryFrameCount };
    // The two readouts and the wave overlay are drawn as vectors and need no strip, so the flag
    // alone decides and the tests further down are not reached.
    if (flag (slider, "topSectionNoiseOverlay"))
        return { Drawing::noiseReadout };
    if (flag (slider, "topSectionPitchOverlay"))
        return { Drawing::pitchReadout };
    if (flag (slider, "topSectionWaveOverlay"))
        return { Drawing::waveOverlay };
    if (flag (slider, "topSectionFilmstrip") && valid (topSection))
        return square (topSection, 60);
    // Shares the 42-pixel knob's strip and frame size; replacing that strip changes both styles.
    if (flag (slider, "topSectionFilterFilmstrip") && valid (knob42))
        return square (knob42, 84);
    // This strip has its own frame count, which must travel with the choice: the default count
    // would turn the position into a frame number of a different strip layout.
    if (flag (slider, "topSectionOutputLevel") && valid (outputLevel))
        return square (outputLevel, 152, Geometry::outputLevelFrameCount);

    // These strips carry no frame size in the choice; drawNuvraArpFilmstripFrame works out the
    // rows from the strip's height.
    const std::pair<const char*, Strip> fractional[] {
        { "nuvraArp40Filmstrip", arp40 }, { "nuvraArp60Filmstrip", arp60 }, { "nuvraArp64Filmstrip", arp64 },
    };
    for (const auto& [name, strip] : fractional)
        if (flag (slider, name) && valid (strip))
            return { Drawing::fractionalStrip, strip };

    // Tested before the strip flags below, so a slider with both kinds of flag is drawn as the
    // hub.
    if (flag (slider, "fxCassetteHub40"))
        return { Drawing::cassetteHub };

    const std::pair<const char*, Strip> fx[] {
        { "fxBrown40Filmstrip", fxBrown40 }, { "fxBrown50Filmstrip", fxBrown50 }, { "fxWhite40Filmstrip", fxWhite40 },
        { "fxBlack40Filmstrip", fxBlack40 }, { "fxBlack50Filmstrip", fxBlack50 }, { "fxWhite50Filmstrip", fxWhite50 },
    };
    for (const auto& [name, strip] : fx)
        if (flag (slider, name) && valid (strip))
            return { Drawing::fractionalStrip, strip };

    // The default choice is the fallback drawing with strip set to stripCount, which is one past
    // the last slot and must not be used as an index.
    return {};
}

void MarlumeRotaryLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                 float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // NaN would spread into frame numbers and angles, so the knob is shown at its start position
    // instead. Finite positions are passed on as they are.
    if (! std::isfinite (sliderPos))
        sliderPos = 0.0f;

    // The choice is made afresh at each paint, so changing a flag takes effect with the next
    // repaint. The strip field is read just in the two cases whose choices set a real slot.
    const auto choice = chooseDrawing (slider);
    switch (choice.drawing)
    {
        case Drawing::squareStrip:
            drawSquareStrip (g, strips[(size_t) choice.strip], choice.frameSize, choice.frameCount, x, y, width, height, sliderPos);
            break;
        case Drawing::waveKnob:
            drawTopSectionWaveKnob (g, x, y, width, height, sliderPos, slider);
            break;
        case Drawing::noiseReadout:
            drawValueReadout (g, x, y, width, height, slider, false);
            break;
        case Drawing::pitchReadout:
            drawValueReadout (g, x, y, width, height, slider, true);
            break;
        case Drawing::waveOverlay:
            drawWaveOverlay (g, x, y, width, height, sliderPos, slider);
            break;
        case Drawing::fractionalStrip:
            drawNuvraArpFilmstripFrame (g, strips[(size_t) choice.strip], x, y, width, height, sliderPos);
            break;
        case Drawing::cassetteHub:
            drawCassetteHubKnob (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
            break;
        case Drawing::fallback:
            drawFallbackKnob (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
            break;
    }
}

void MarlumeRotaryLookAndFeel::drawStripRows (juce::Graphics& g, const resources::CompactImage& strip, int x, int y, int width,
                                              int height, int sourceWidth, int firstRow, int rowCount)
{
    // The band alone, drawn as the strip's clipped subimage would be.
    const auto band = strip.rows (firstRow, rowCount);
    // With no image for these rows nothing is drawn, and what was painted before stays visible.
    if (! band.isValid())
        return;
    // The frames are usually not drawn at their image size, so the quality is set for the scaling
    // in the next call.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The source starts at row 0 because the band holds just the requested rows; firstRow has
    // already been applied.
    g.drawImage (band, x, y, width, height, 0, 0, sourceWidth, rowCount, false);
}

void MarlumeRotaryLookAndFeel::drawSquareStrip (juce::Graphics& g, const resources::CompactImage& strip, int frameSize,
                                                int frameCount, int x, int y, int width, int height, float sliderPos)
{
    // The frame number gives the first row: frame 145 of a strip with 72-pixel frames starts at
    // row 10440.
    const auto frame = Geometry::frameIndex (sliderPos, frameCount);
    drawStripRows (g, strip, x, y, width, height, frameSize, frame * frameSize, frameSize);
}

void MarlumeRotaryLookAndFeel::drawNuvraArpFilmstripFrame (juce::Graphics& g, const resources::CompactImage& strip, int x, int y,
                                                           int width, int height, float sliderPos)
{
    // An empty strip has width 0; the minimum of 1 keeps the source rectangle from collapsing.
    const auto w = juce::jmax (strip.getWidth(), 1);
    // The strip's height need not divide evenly into frames, so the row range, and with it the
    // number of rows, is asked for per frame instead of multiplying by a fixed side.
    const auto rows = Geometry::fractionalFrameRows (Geometry::frameIndex (sliderPos, Geometry::rotaryFrameCount), strip.getHeight());
    drawStripRows (g, strip, x, y, width, height, w, rows.getStart(), rows.getLength());
}

//==============================================================================
void MarlumeRotaryLookAndFeel::drawTopSectionWaveKnob (juce::Graphics& g, int x, int y, int w, int h, float sliderPos,
                                                       juce::Slider& slider)
{
    const auto& strip = strips[wave];
    // A missing or non-numeric property reads as 0, which selects the live waveform below; 1 or
    // more selects the sample view.
    const auto n = intProperty (slider, "sampleSourceIndex");

    if (n < 1)
    {
        drawSquareStrip (g, strip, 72, Geometry::rotaryFrameCount, x, y, w, h, sliderPos);
        // The margins are fixed pixels. On a 72-pixel knob the LFO area is 52 by 52, while the
        // oscillator picture takes a 50 by 50 box with 11 pixels on each side.
        if (isLfoWaveKnob (slider.getName()))
            drawMiniLfoWaveform (g, juce::Rectangle<int> (x + 10, y + 10, juce::jmax (w - 20, 0), juce::jmax (h - 20, 0)).toFloat(),
                                 juce::roundToInt (finiteOr (slider.getValue(), 0.0f)), cream, 0.85f, customCurveOf (slider), true);
        else
            drawOscillatorPicture (g, juce::Rectangle<int> (x + 11, y + 11, 50, 50).toFloat(), slider, cream, 0.85f, false);
        return;
    }

    // The sample view: a knob without a pointer, from the upper half of
    // frame 0 and the lower half of frame 145, whose pointers lie in the
    // other halves.
    drawStripRows (g, strip, x, y, w, h / 2, 72, 0, 36);
    {
        // The clip must end with this block, otherwise the picture and the caption drawn
        // afterwards would be cut to the lower half.
        juce::Graphics::ScopedSaveState saved (g);
        // The lower part takes the remainder, so an odd height leaves no gap: 73 splits into 36
        // and 37.
        g.reduceClipRegion (x, y + h / 2, w, h - h / 2);
        // The whole frame is drawn into the whole knob rectangle and the clip hides its upper
        // half, which keeps the scaling the same as for an ordinary frame.
        drawStripRows (g, strip, x, y, w, h, 72, 145 * 72, 72);
    }

    // The layout below is given for a 72-pixel knob and scaled by the width alone: at 144 pixels k
    // is 2 and the picture is 76 pixels wide.
    const auto k = (float) w / 72.0f;
    const auto* source = WaveKnobPicture::findIn (slider.getProperties());
    // A slider without a WaveKnobPicture gets a null image; the knob and its caption are still
    // drawn.
    const auto picture = source != nullptr ? source->getSamplePicture (samplePictureNumber (n)) : juce::Image();
    if (picture.isValid())
        g.drawImage (picture, { (float) x + 17.0f * k, (float) y + 9.0f * k, 38.0f * k, 38.0f * k }, juce::RectanglePlacement::stretchToFit);

    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interBoldTypeface(), 7.5f * k));
    g.setColour (cream);
    g.drawText ("SAMPLE", juce::Rectangle<float> ((float) x + 14.0f * k, (float) y + 49.0f * k, 44.0f * k, 10.0f * k),
                juce::Justification::centred, false);
}

juce::String MarlumeRotaryLookAndFeel::readoutText (const juce::String& id, double v, bool pitchReadout)
{
    if (! std::isfinite (v))
        v = 0.0;
    // The bound of 1e9 is below the largest int, 2147483647, so rounding the value itself to an
    // integer cannot overflow.
    v = juce::jlimit (-1.0e9, 1.0e9, v);
    // Values closer to zero than 0.005 count as exactly zero, so a tiny remainder such as 0.004
    // does not put a plus sign in front of a 0.
    const auto deadBand = std::abs (v) < 0.005 ? 0.0 : v;

    // Limited to 0..1 first, then shown in percent: 0.456 gives 46%.
    if (id == "noise_level")
        return juce::String (juce::roundToInt (juce::jmax (0.0, juce::jmin (v, 1.0)) * 100.0)) + "%";
    if (id == "noise_tone")
    {
        if (v < 1000.0)
            return juce::String (juce::roundToInt (v)) + "Hz";
        const auto u = v / 1000.0;
        // From 10 kHz on the text is rounded to whole kilohertz, below that it has one decimal,
        // and a trailing .0 is dropped: 1500 gives 1.5kHz, 2000 gives 2kHz and 12345 gives 12kHz.
        auto text = v >= 10000.0 ? juce::String (juce::roundToInt (u)) : common::fixedDecimalText (u, 1);
        if (text.endsWith (".0"))
            text = text.dropLastCharacters (2);
        return text + "kHz";
    }
    if (id == "noise_pan")
    {
        // Near the middle the side letter would flicker between L and R, so the text is C. Outside
        // it the amount is a percentage: -0.25 gives L25.
        if (std::abs (v) < 0.005)
            return "C";
        return juce::String (v < 0.0 ? "L" : "R") + juce::String (juce::roundToInt (std::abs (v) * 100.0));
    }
    // Only the plus sign is added by hand; a negative number brings its own minus.
    if (id == "master_coarse")
        return juce::String (deadBand > 0.0 ? "+" : "") + juce::String (juce::roundToInt (deadBand));
    if (id == "master_fine")
        return juce::String (deadBand > 0.0001 ? "+" : "") + juce::String (juce::roundToInt (deadBand));
    if (id == "glide_time")
        return juce::String (juce::roundToInt (deadBand)) + "ms";
    // Ids not handled above get one decimal; the dead band applies to them just in the pitch
    // style.
    return common::fixedDecimalText (pitchReadout ? deadBand : v, 1);
}

void MarlumeRotaryLookAndFeel::drawValueReadout (juce::Graphics& g, int x, int y, int w, int h, juce::Slider& slider, bool pitch)
{
    // The readout takes the value from the slider instead of the position passed to
    // drawRotarySlider; text and dot both derive from it.
    const auto value = slider.getValue();
    const auto text = readoutText (slider.getName(), value, pitch);

    const auto inset = pitch ? 3 : 2;
    const auto box = juce::Rectangle<int> (x + inset, y + inset, juce::jmax (0, w - 2 * inset), juce::jmax (0, h - 2 * inset)).toFloat();
    const auto font = MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), pitch ? 14.0f : 15.0f);

    // The text is turned into a path because the glow is made from an outline. addFittedText keeps
    // it on one line and may squeeze long texts horizontally, down to 0.65 or 0.72 of their width.
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(), juce::Justification::centred, 1,
                          pitch ? 0.65f : 0.72f);
    juce::Path textPath;
    glyphs.createPath (textPath);

    // With no offset the shadow spreads evenly and acts as a glow. It has to be drawn before the
    // fill, or it would tint the letters.
    juce::DropShadow (readoutCyan.withAlpha (0.82f), 3, {}).drawForPath (g, textPath);
    g.setColour (readoutCyan);
    g.fillPath (textPath);

    // valueToProportionOfLength follows the slider's range and skew, so the dot stands where the
    // slider position is. The result is checked again because a finite value can still give a
    // proportion that is not finite.
    auto p = std::isfinite (value) ? slider.valueToProportionOfLength (value) : 0.0;
    p = std::isfinite (p) ? juce::jlimit (0.0, 1.0, p) : 0.0;
    const auto angle = styledStartAngle + (float) p * styledSweep;
    // The dot's radius is fixed in pixels and does not grow with the knob.
    const auto centre = pointAt ({ (float) x + (float) w * 0.5f, (float) y + (float) h * 0.5f }, pitch ? 17.0f : 19.0f, angle);
    juce::Path dot;
    dot.addEllipse (centre.x - 2.0f, centre.y - 2.0f, 4.0f, 4.0f);
    juce::DropShadow (dotOrange.withAlpha (0.82f), 3, {}).drawForPath (g, dot);
    g.setColour (dotOrange);
    g.fillPath (dot);
}

void MarlumeRotaryLookAndFeel::drawWaveOverlay (juce::Graphics& g, int x, int y, int w, int h, float sliderPos, juce::Slider& slider)
{
    drawOscillatorPicture (g, juce::Rectangle<int> (x + 4, y + 4, juce::jmax (w - 8, 0), juce::jmax (h - 8, 0)).toFloat(), slider,
                           juce::Colour (0xff999999), 1.15f, true);

    // Keeps the 3-pixel dot inside the bounds: a 60 by 60 knob gives (60 - 6) / 2 - 2 = 25, so the
    // dot reaches 28 of the 30 pixels to the edge.
    const auto r = ((float) juce::jmin (w, h) - 6.0f) * 0.5f - 2.0f;
    const auto centre = pointAt ({ (float) x + (float) w * 0.5f, (float) y + (float) h * 0.5f }, r, styledStartAngle + sliderPos * styledSweep);
    juce::Path dot;
    dot.addEllipse (centre.x - 3.0f, centre.y - 3.0f, 6.0f, 6.0f);
    juce::DropShadow (dotOrange.withAlpha (0.78f), 3, {}).drawForPath (g, dot);
    g.setColour (dotOrange);
    g.fillPath (dot);
}

void MarlumeRotaryLookAndFeel::drawOscillatorPicture (juce::Graphics& g, juce::Rectangle<float> area, juce::Slider& slider,
                                                      juce::Colour colour, float thickness, bool glow)
{
    // A slider that carries no picture gets no waveform; the rest of its knob is drawn as usual.
    if (auto* picture = WaveKnobPicture::findIn (slider.getProperties()))
        picture->paintWave (g, area, slider, colour, thickness, glow);
}

//==============================================================================
void MarlumeRotaryLookAndFeel::drawCassetteHubKnob (juce::Graphics& g, int x, int y, int w, int h, float pos, float start, float end)
{
    const juce::Colour hubCream { 0xfff5f2b6 };
    const auto s = (float) juce::jmin (w, h);
    const juce::Point<float> c ((float) x + (float) w * 0.5f, (float) y + (float) h * 0.5f);
    // The position is limited here so that neither the value arc nor the main spoke can run past
    // the ends of the track.
    const auto theta = start + juce::jlimit (0.0f, 1.0f, pos) * (end - start);

    juce::Path track;
    track.addCentredArc (c.x, c.y, 0.48f * s, 0.48f * s, 0.0f, start, end, true);
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.strokePath (track, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path value;
    // Drawn over the track with the same radius and start, and slightly wider, so it covers the
    // travelled part. At position 0 it has no length.
    value.addCentredArc (c.x, c.y, 0.48f * s, 0.48f * s, 0.0f, start, theta, true);
    g.setColour (hubCream.withAlpha (0.9f));
    g.strokePath (value, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const auto r1 = 0.4f * s;
    g.setColour (juce::Colour (0xff20100b));
    g.fillEllipse (c.x - r1, c.y - r1, 2.0f * r1, 2.0f * r1);
    g.setColour (hubCream.withAlpha (0.5f));
    g.drawEllipse (c.x - r1, c.y - r1, 2.0f * r1, 2.0f * r1, 1.0f);

    // Each spoke is built pointing straight up around the origin, then rotated and moved to the
    // centre; this order matters, since rotating after the move would swing it around the
    // component's origin.
    const auto spoke = [&] (float height, float angle, juce::Colour colour) {
        juce::Path p;
        // The outer end lies one pixel inside the hub's rim. With s = 40, r1 is 16, so the main
        // spoke runs from y = -15 by 13.76 to y = -1.24, nearly to the centre.
        p.addRoundedRectangle (-0.045f * s, 1.0f - r1, 0.09f * s, height, 0.03f * s);
        g.setColour (colour);
        g.fillPath (p, juce::AffineTransform::rotation (angle).translated (c));
    };
    spoke (0.86f * r1, theta, hubCream);
    // Five short spokes at 60 to 300 degrees from the main one complete an even star of six, which
    // turns as a whole with the value.
    for (int i = 1; i <= 5; ++i)
        spoke (0.38f * r1, theta + juce::degreesToRadians (60.0f * (float) i), hubCream.withAlpha (0.55f));

    g.setColour (juce::Colour (0xffd14336));
    // Drawn last so that it covers the inner end of the main spoke: at s = 40 its radius is 3.
    g.fillEllipse (c.x - 0.075f * s, c.y - 0.075f * s, 0.15f * s, 0.15f * s);
}

void MarlumeRotaryLookAndFeel::drawFallbackKnob (juce::Graphics& g, int x, int y, int w, int h, float sliderPos, float start,
                                                 float end, juce::Slider& slider)
{
    const auto s = (float) juce::jmin (w, h);
    const juce::Point<float> c ((float) x + (float) w * 0.5f, (float) y + (float) h * 0.5f);
    const auto name = slider.getName();
    // The name alone decides here, as this style is reached without a matching flag or without a
    // usable strip.
    const auto waveKnob = isOscillatorWaveKnob (name);
    const auto lfoKnob = isLfoWaveKnob (name);
    const auto displayKnob = waveKnob || lfoKnob;

    // Larger display knobs have their arc drawn a little further in: at s = 100 the radius is 47
    // instead of 49.
    const auto arcRadius = (displayKnob && s >= 82.0f ? 0.47f : 0.49f) * s;
    juce::Path arc;
    arc.addCentredArc (c.x, c.y, arcRadius, arcRadius, 0.0f, start, end, true);
    g.setColour (juce::Colour (0xff62686a).withAlpha (0.68f));
    g.strokePath (arc, roundedStroke (1.0f));

    // The share of s left free on each side of the body. A plain knob with s = 50 has an inset of
    // 5.5 and a body 39 wide; display knobs leave more room because their position dot runs
    // outside the body.
    const auto k = displayKnob ? (s >= 82.0f ? 0.17f : 0.15f) : 0.11f;
    const auto inset = k * s;
    const auto d = juce::jmax (s - 2.0f * inset, 0.0f);
    const juce::Rectangle<float> body (c.x - s * 0.5f + inset, c.y - s * 0.5f + inset, d, d);
    g.setColour (juce::Colour (displayKnob ? 0xff45494c : 0xffc7c9c6));
    g.fillEllipse (body);
    g.setColour (juce::Colour (0xff5e6567).withAlpha (0.96f));
    g.drawEllipse (body, juce::jmax (0.013f * s, 0.8f));

    // The waveform goes on top of the filled body, so it must come after it.
    if (waveKnob)
        drawOscillatorPicture (g, body, slider, juce::Colour (0xff9fbcc3), 1.22f, false);
    else if (lfoKnob)
        drawMiniLfoWaveform (g, body, juce::roundToInt (finiteOr (slider.getValue(), 0.0f)), juce::Colour (0xff9fbcc3), 1.22f,
                             customCurveOf (slider), false);

    const auto theta = start + sliderPos * (end - start);
    const juce::Colour ink { 0xff34393b };
    if (displayKnob)
    {
        // Grows with the knob between 1.5 and 2.35 pixels; s = 100 gives 2.1. The dot's centre at
        // 0.43 s lies outside the body, whose radius is 0.35 s or 0.33 s, so it does not cover the
        // waveform.
        const auto rd = 0.021f * s < 1.5f ? 1.5f : juce::jmin (0.021f * s, 2.35f);
        const auto dot = pointAt (c, 0.43f * s, theta);
        g.setColour (ink.withAlpha (0.96f));
        g.fillEllipse (dot.x - rd, dot.y - rd, 2.0f * rd, 2.0f * rd);
        return;
    }

    const auto width = 0.017f * s < 0.9f ? 0.9f : juce::jmin (0.017f * s, 1.25f);
    // The pointer spans 64 % to 84 % of the body's radius: for a body 39 wide that is from 12.48
    // to 16.38 pixels off the centre.
    const auto from = pointAt (c, 0.64f * d * 0.5f, theta);
    const auto to = pointAt (c, 0.84f * d * 0.5f, theta);
    juce::Path pointer;
    pointer.startNewSubPath (from);
    pointer.lineTo (to);
    g.setColour (ink);
    g.strokePath (pointer, roundedStroke (width));
}

//==============================================================================
std::array<juce::Point<float>, 96> MarlumeRotaryLookAndFeel::lfoWavePoints (int waveform, const juce::Array<juce::var>* curve)
{
    std::array<juce::Point<float>, 96> points {};
    const auto k = juce::jlimit (0, 6, waveform);
    // Interpolation needs two neighbours, so a shorter curve is ignored and the numbered shape is
    // plotted.
    const auto useCurve = curve != nullptr && curve->size() >= 2;
    // Tests the waveform before it is limited, so numbers above 6 are smoothed too. A curve
    // pointer, even to a curve too short to use, turns the smoothing off.
    const auto smooth = curve == nullptr && waveform >= 6;
    // Curve entries come from a property and can hold anything numeric, so each is limited to
    // -1..1 and one that is not finite counts as 0.
    const auto curveValue = [curve] (int i) {
        const auto v = (double) curve->getReference (i);
        return std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, (float) v) : 0.0f;
    };

    float s = 0.0f;
    for (int i = 0; i < 96; ++i)
    {
        const auto u = (float) i / 95.0f;
        // The last point has u = 1 and wraps to phase 0, so a cycle ends on its starting value:
        // the rising ramp reaches about 0.98 at point 94 and drops to -1 at point 95.
        const auto phi = u - std::floor (u);
        float c = 0.0f;
        switch (k)
        {
            case 0: c = std::sin (juce::MathConstants<float>::twoPi * phi); break;
            // Starts at 0, peaks at 1 for phase 0.25, crosses 0 at 0.5, reaches -1 at 0.75 and
            // returns to 0.
            case 1: c = phi < 0.25f ? 4.0f * phi : phi < 0.75f ? 2.0f - 4.0f * phi : 4.0f * phi - 4.0f; break;
            case 2: c = 2.0f * phi - 1.0f; break;
            case 3: c = 1.0f - 2.0f * phi; break;
            case 4: c = phi < 0.5f ? 1.0f : -1.0f; break;
            case 5: c = randomLevel ((int) std::floor (8.0f * phi)); break;
            default:
            {
                const auto n = (int) std::floor (8.0f * phi);
                const auto e = 8.0f * phi - (float) n;
                // Eases from one level to the next with zero slope at both ends; e = 0.5 gives
                // 0.25 * 2 = 0.5, exactly half way. Step 7 eases towards level 8, which wraps to
                // level 0.
                c = randomLevel (n) + (randomLevel (n + 1) - randomLevel (n)) * e * e * (3.0f - 2.0f * e);
                break;
            }
        }

        // A usable curve replaces the value computed from the shape above.
        if (useCurve)
        {
            const auto m = curve->size();
            const auto p = (float) (m - 1) * u;
            // Stopping at m - 2 keeps i0 + 1 inside the array. With 5 entries, point 38 has u =
            // 0.4 and p = 1.6, so it lies 0.6 of the way from entry 1 to entry 2; at u = 1, i0
            // stays 3 and the fraction becomes 1.
            const auto i0 = juce::jmin (m - 2, (int) p);
            c = curveValue (i0) + (p - (float) i0) * (curveValue (i0 + 1) - curveValue (i0));
        }

        // Smoothing mixes 26 % of the new value into the previous result, so points must be
        // computed in order. The first point is taken unmixed, otherwise the line would creep up
        // from 0.
        s = (i == 0 || ! smooth) ? c : 0.74f * s + 0.26f * c;
        points[(size_t) i] = { u, s };
    }
    return points;
}

juce::Rectangle<float> MarlumeRotaryLookAndFeel::lfoPlotBox (juce::Rectangle<float> area, bool compact) noexcept
{
    // The size does not follow the area: one of 52 by 52 puts the box at offsets 2 and 8.4, and a
    // smaller area gets negative offsets, with the excess cut by the ellipse clip in
    // drawMiniLfoWaveform.
    if (compact)
        return { area.getX() + (area.getWidth() - 48.0f) * 0.5f, area.getY() + (area.getHeight() - 35.2f) * 0.5f, 48.0f, 35.2f };
    // The insets apply on both sides, hence the doubled factors: a 100 by 100 area gives a 74 by
    // 64 box at 13, 18.
    return { area.getX() + 0.13f * area.getWidth(), area.getY() + 0.18f * area.getHeight(),
             juce::jmax (area.getWidth() - 0.26f * area.getWidth(), 0.0f), juce::jmax (area.getHeight() - 0.36f * area.getHeight(), 0.0f) };
}

void MarlumeRotaryLookAndFeel::drawMiniLfoWaveform (juce::Graphics& g, juce::Rectangle<float> area, int waveform, juce::Colour colour,
                                                    float thickness, const juce::Array<juce::var>* customCurve, bool compact)
{
    // Restores the caller's clip on return; without it the elliptical clip would also cut what is
    // painted next, such as the fallback knob's dot outside the body.
    juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    clip.addEllipse (area);
    g.reduceClipRegion (clip);

    const auto box = lfoPlotBox (area, compact);
    // The share of the box height used on each side of the middle. Compact uses all of it, 17.6
    // pixels up and down in a 35.2 box; the other layout leaves a margin, 27.52 in a box 64 high.
    const auto amplitude = compact ? 0.5f : 0.43f;

    const auto cy = box.getY() + box.getHeight() * 0.5f;
    const auto points = lfoWavePoints (waveform, customCurve);
    juce::Path path;
    path.preallocateSpace (3 * 96 + 3);
    for (size_t i = 0; i < points.size(); ++i)
    {
        // The value is subtracted because y grows downwards, so positive values appear above the
        // middle line.
        const juce::Point<float> p (box.getX() + points[i].x * box.getWidth(), cy - points[i].y * box.getHeight() * amplitude);
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    g.setColour (colour.withAlpha (0.98f));
    g.strokePath (path, roundedStroke (thickness));
}
} // namespace marlume::ui
