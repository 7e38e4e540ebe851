// marlume_artwork_generator ARTWORK_FOLDER PICTURE_FOLDER SEMIBOLD_FONT MEDIUM_FONT
//
// Draws the editor's artwork at twice the design size: the knob and fader
// film strips, the three backgrounds and the effect cards' art into ARTWORK_FOLDER, which the build
// embeds as BinaryData under the names the editor uses (a file name without
// an extension becomes the symbol as it stands, so the camel-case names carry
// none; the knob strips are palette PNGs, see IndexedPngWriter), and the six sample pictures nuvra_arp_1..6.png into PICTURE_FOLDER,
// which goes into the resource pack. The two fonts are the embedded IBM Plex
// Sans faces the header's names are set in. A file whose bytes would not
// change is left alone, so an unchanged drawing rebuilds nothing.
//
// What the synthesiser's editor draws in its first frame is stored for a
// quick start (see BandedPngWriter): the SYNTH background and the level
// faders' strip in bands that decode in parallel, and the wave knob's strip once more beside its
// 113-pixel original, already resampled to the 72-pixel frames the knob
// draws, exactly as the editor would resample it.

#include "resources/CompactImage.h"
#include "resources/FilmstripGeometry.h"
#include "tools/artwork-generator/BackgroundPainter.h"
#include "tools/artwork-generator/BandedPngWriter.h"
#include "tools/artwork-generator/BrandLogoPainter.h"
#include "tools/artwork-generator/FxCardArtPainter.h"
#include "tools/artwork-generator/FxCardControlPainter.h"
#include "tools/artwork-generator/FxTilePainter.h"
#include "tools/artwork-generator/IndexedPngWriter.h"
#include "tools/artwork-generator/KnobStripPainter.h"
#include "tools/artwork-generator/SamplePicturePainter.h"
#include "tools/sample-generator/NuvraArpDesigns.h"

#include <functional>
#include <iostream>

namespace
{
using marlume::tools::KnobStripPainter;
using Style = KnobStripPainter::Style;

bool writeIfChanged (const juce::MemoryBlock& encoded, const juce::File& file)
{
    if (encoded.isEmpty())
        return false;

    juce::MemoryBlock existing;
    if (file.existsAsFile() && file.loadFileAsData (existing) && existing == encoded)
        return true;

    return file.replaceWithData (encoded.getData(), encoded.getSize());
}

/** RGBA for the backgrounds and pictures, a palette for the film strips. */
bool writePng (const juce::Image& image, const juce::File& file, bool indexed = false)
{
    if (! image.isValid())
        return false;

    if (indexed)
        return writeIfChanged (marlume::tools::IndexedPngWriter::encode (image), file);

    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, encoded) && writeIfChanged (encoded.getMemoryBlock(), file);
}

juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() == 0)
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

juce::File argumentFile (const char* argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argument));
}
} // namespace

// Four bands of the 1484-row background and of the 10004-row fader strip:
// one decoder each.
constexpr int synthBackgroundBandRows = 371, faderBandRows = 2501;

// The wave strip as the editor resamples it from its embedded palette PNG
// (decoded the editor's way), stored with its colours premultiplied so that
// every pixel comes back as computed; in four bands.
static juce::MemoryBlock resampledWaveStrip()
{
    using marlume::resources::FilmstripGeometry;
    constexpr int frame = 72;
    const auto encoded = marlume::tools::IndexedPngWriter::encode (
        KnobStripPainter::fractionalStrip (Style::wave, 113, 32768, FilmstripGeometry::rotaryFrameCount));
    const marlume::resources::CompactImage source (encoded.getData(), (int) encoded.getSize());
    const auto decoded = source.toImage();

    if (! decoded.isValid())
        return {};

    const auto resampled = decoded.rescaled (frame, frame * FilmstripGeometry::rotaryFrameCount, juce::Graphics::highResamplingQuality);
    return marlume::tools::BandedPngWriter::encode (resampled, frame * FilmstripGeometry::rotaryFrameCount / 4, true);
}

// The macro's drag handle, a 6 x 10 dot drawn at twice its size: lit (filled
// in the macro colour) while the macro has destinations, a faint ring without.
static juce::Image macroHandle (bool lit)
{
    juce::Image image (juce::Image::ARGB, 12, 20, true);
    juce::Graphics g (image);
    const auto area = image.getBounds().toFloat();
    if (lit)
    {
        g.setColour (juce::Colour (0xFFA92F21).withAlpha (0.92f));
        g.fillEllipse (area.reduced (3.0f));
        g.setColour (juce::Colours::white.withAlpha (0.22f));
        g.fillEllipse (area.reduced (5.0f, 7.0f).translated (-1.0f, -2.0f));
    }
    else
    {
        g.setColour (juce::Colour (0xFF596064).withAlpha (0.28f));
        g.drawEllipse (area.reduced (5.0f), 1.8f);
    }
    return image;
}

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: marlume_artwork_generator ARTWORK_FOLDER PICTURE_FOLDER SEMIBOLD_FONT MEDIUM_FONT\n";
        return 2;
    }

    const auto artworkFolder = argumentFile (argv[1]);
    const auto pictureFolder = argumentFile (argv[2]);
    const auto semibold = loadTypeface (argumentFile (argv[3]));
    const auto medium = loadTypeface (argumentFile (argv[4]));

    if (semibold == nullptr || medium == nullptr)
    {
        std::cerr << "marlume_artwork_generator: cannot load the fonts\n";
        return 1;
    }

    if (! artworkFolder.createDirectory() || ! pictureFolder.createDirectory())
    {
        std::cerr << "marlume_artwork_generator: cannot create the output folders\n";
        return 1;
    }

    const marlume::tools::BackgroundPainter backgrounds (semibold, medium);
    const marlume::tools::FxTilePainter tiles (semibold, medium);
    const auto space = juce::Colour (0xff5f8fb0), drive = juce::Colour (0xffc16f35), motion = juce::Colour (0xff7fa35a),
               tone = juce::Colour (0xffb59a3e);

    const struct
    {
        const char* name;
        std::function<juce::Image()> draw;
    } artwork[] = {
        { "Assets_UI_SYNTH_24x24_knob_291frame.png", [] { return KnobStripPainter::squareStrip (Style::synth, 48, 291); } },
        { "Assets_UI_SYNTH_36x36_knob_291frame.png", [] { return KnobStripPainter::squareStrip (Style::synth, 72, 291); } },
        { "Assets_UI_SYNTH_50x50_knob_291frame.png", [] { return KnobStripPainter::squareStrip (Style::synth, 100, 291); } },
        { "synth_Top_section_knob_291frames_X2.png", [] { return KnobStripPainter::squareStrip (Style::synth, 60, 291); } },
        { "synth42Knob291FramesPng", [] { return KnobStripPainter::squareStrip (Style::synth, 84, 291); } },
        { "osc_level_knob_62frames_X2.png", [] { return KnobStripPainter::faderStrip (36, 164, 62); } },
        { "Output_Level_knob_73frames_X2.png", [] { return KnobStripPainter::squareStrip (Style::output, 152, 73); } },
        { "synthWaveKnob291FramesPng", [] { return KnobStripPainter::fractionalStrip (Style::wave, 113, 32768, 291); } },
        { "nuvraArpKnob40x40Png", [] { return KnobStripPainter::squareStrip (Style::arp, 80, 291); } },
        { "nuvraArpKnob60x60Png", [] { return KnobStripPainter::fractionalStrip (Style::arp, 113, 32768, 291); } },
        { "nuvraArpKnob64x64Png", [] { return KnobStripPainter::fractionalStrip (Style::arp, 113, 32768, 291); } },
        { "fxBrown40KnobPng", [] { return KnobStripPainter::squareStrip (Style::fxBrown, 80, 291); } },
        { "fxBlack40KnobPng", [] { return KnobStripPainter::squareStrip (Style::fxBlack, 80, 291); } },
        { "fxBlack50KnobPng", [] { return KnobStripPainter::squareStrip (Style::fxBlack, 100, 291); } },
        { "fxBrown50KnobPng", [] { return KnobStripPainter::squareStrip (Style::fxBrown, 100, 291); } },
        { "fxWhite40KnobPng", [] { return KnobStripPainter::squareStrip (Style::fxWhite, 80, 291); } },
        { "fxWhite50KnobPng", [] { return KnobStripPainter::squareStrip (Style::fxWhite, 100, 291); } },
        { "nuvraArpBackgroundPng", [&] { return backgrounds.arpBand(); } },
        { "fxBackgroundPng", [&] { return backgrounds.fxBand(); } },
        { "marlume_macro_enable_6x10_x2.png", [] { return macroHandle (true); } },
        { "marlume_macro_disable_6x10_x2.png", [] { return macroHandle (false); } },
        { "fxMicroGrainItemPng", [&] { return tiles.tile ("Micro Grain", "Granular", motion); } },
        { "fxShimmerReverbItemPng", [&] { return tiles.tile ("Shimmer Reverb", "Space", space); } },
        { "fxOttItemPng", [&] { return tiles.tile ("OTT", "Dynamics", drive); } },
        { "fxBbdChorusItemPng", [&] { return tiles.tile ("BBD Chorus", "Modulation", motion); } },
        { "fxMultimodeFilterItemPng", [&] { return tiles.tile ("Multimode Filter", "Filter", tone); } },
        { "fxReverbItemPng", [&] { return tiles.tile ("Reverb", "Space", space); } },
        { "fxDelayItemPng", [&] { return tiles.tile ("Stereo Delay", "Delay", space); } },
        { "fxPingPongDelayItemPng", [&] { return tiles.tile ("Ping Pong Delay", "Delay", space); } },
        { "fxFlexibleDistortionItemPng", [&] { return tiles.tile ("Flexible Distortion", "Saturation", drive); } },
        { "fxRotaryItemPng", [&] { return tiles.tile ("Rotary", "Modulation", motion); } },
        { "fxCassetteItemPng", [&] { return tiles.tile ("Cassette", "Tape", tone); } },
    };

    // The effect edition's brand images, embedded apart (MarlumeFxBrandArtwork)
    // so that only the effect edition carries them.
    const marlume::tools::BrandLogoPainter brand (semibold, medium);
    if (! writePng (brand.effectLogo(), artworkFolder.getChildFile ("MARLUME_FX_logo.png"))
        || ! writePng (brand.makerLogo(), artworkFolder.getChildFile ("brasswillow_logo.png")))
    {
        std::cerr << "marlume_artwork_generator: cannot write the effect edition's brand images\n";
        return 1;
    }

    // The effect cards' art, 22 pictures drawn from the cards' geometry.
    const marlume::tools::FxCardArtPainter cardArt (semibold, medium);
    for (const auto& card : marlume::ui::fx_card_geometry::cards)
    {
        if (! writePng (cardArt.background (card), artworkFolder.getChildFile (card.backgroundName))
            || ! writePng (cardArt.overlay (card), artworkFolder.getChildFile (card.overlayName)))
        {
            std::cerr << "marlume_artwork_generator: cannot write the art of " << card.title << "\n";
            return 1;
        }
    }

    for (const auto& item : artwork)
    {
        const auto isStrip = juce::String (item.name).containsIgnoreCase ("knob");
        if (! writePng (item.draw(), artworkFolder.getChildFile (item.name), isStrip))
        {
            std::cerr << "marlume_artwork_generator: cannot write " << item.name << "\n";
            return 1;
        }
    }

    // The SYNTH background twice: banded for the editor's first frame, and as
    // a plain PNG under its published name.
    const auto synthBackground = backgrounds.synthBackground();
    if (! writePng (synthBackground, artworkFolder.getChildFile ("Synth_part_Background.png"))
        || ! writeIfChanged (marlume::tools::BandedPngWriter::encode (synthBackground, synthBackgroundBandRows, false),
                             artworkFolder.getChildFile ("synthPartBackgroundPng"))
        || ! writeIfChanged (resampledWaveStrip(), artworkFolder.getChildFile ("synthWaveKnob72Png"))
        || ! writeIfChanged (marlume::tools::BandedPngWriter::encode (KnobStripPainter::faderStrip (56, 164, 61), faderBandRows, false),
                             artworkFolder.getChildFile ("Assets_UI_SYNTH_28x82_levelfader_61frame_x2.png")))
    {
        std::cerr << "marlume_artwork_generator: cannot write the synthesiser's first-frame artwork\n";
        return 1;
    }

    const marlume::tools::FxCardControlPainter cardControls (semibold);
    for (const auto& item : cardControls.items())
    {
        if (! writePng (item.draw(), artworkFolder.getChildFile (item.name)))
        {
            std::cerr << "marlume_artwork_generator: cannot write " << item.name << "\n";
            return 1;
        }
    }

    using marlume::tools::NuvraArpDesigns;

    for (int n = 1; n <= NuvraArpDesigns::numSamples; ++n)
    {
        const auto rendered = NuvraArpDesigns::render (n);
        const auto name = "nuvra_arp_" + juce::String (n) + ".png";

        if (! writePng (marlume::tools::SamplePicturePainter::picture (rendered.left, rendered.right, 152,
                                                                                NuvraArpDesigns::sampleRate, NuvraArpDesigns::middleCHz), pictureFolder.getChildFile (name)))
        {
            std::cerr << "marlume_artwork_generator: cannot write " << name << "\n";
            return 1;
        }
    }

    return 0;
}
