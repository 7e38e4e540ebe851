// marlume_artwork_generator OUTPUT_FOLDER
//
// Writes the editor's four built-in PNGs, at twice the design size, into the
// given folder; the build embeds them as BinaryData. A file whose bytes would
// not change is left alone, so an unchanged drawing rebuilds nothing.

#include "tools/artwork-generator/ArtworkPainter.h"

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;

    if (! png.writeImageToStream (image, encoded))
        return false;

    juce::MemoryBlock existing;
    if (file.existsAsFile() && file.loadFileAsData (existing) && existing == encoded.getMemoryBlock())
        return true;

    return file.replaceWithData (encoded.getData(), encoded.getDataSize());
}
} // namespace

int main (int argc, char** argv)
{
    using marlume::tools::ArtworkPainter;

    if (argc != 2)
    {
        std::cerr << "usage: marlume_artwork_generator OUTPUT_FOLDER\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));

    if (! folder.createDirectory())
    {
        std::cerr << "marlume_artwork_generator: cannot create the output folder\n";
        return 1;
    }

    const struct
    {
        const char* name;
        juce::Image image;
    } artwork[] = {
        { "Synth_part_Background.png", ArtworkPainter::background (2320, 1484) },
        { "synth_Top_section_knob_291frames_X2.png", ArtworkPainter::knobStrip (60, 291, false) },
        { "osc_level_knob_62frames_X2.png", ArtworkPainter::faderStrip (36, 164, 62) },
        { "Output_Level_knob_73frames_X2.png", ArtworkPainter::knobStrip (152, 73, true) },
    };

    for (const auto& item : artwork)
    {
        if (! writePng (item.image, folder.getChildFile (item.name)))
        {
            std::cerr << "marlume_artwork_generator: cannot write " << item.name << "\n";
            return 1;
        }
    }

    return 0;
}
