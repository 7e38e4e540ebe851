// Renders the six one-shots of the sample layer and encodes them as Ogg
// Vorbis: marlume_sample_generator <output folder>. A file is rewritten only
// when its bytes change, so the pack is rebuilt only when a sample does.

#include "tools/sample-generator/NuvraArpDesigns.h"
#include "tools/sample-generator/OggVorbisWriter.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace
{
namespace fs = std::filesystem;
using marlume::tools::NuvraArpDesigns;
using marlume::tools::OggVorbisWriter;

bool writeIfChanged (const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    {
        std::ifstream in (path, std::ios::binary);
        if (in)
        {
            const std::vector<std::uint8_t> existing ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            if (existing == bytes)
                return true;
        }
    }

    const auto temporary = fs::path (path).concat (".tmp");
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize)bytes.size());
        if (!out)
            return false;
    }

    std::error_code error;
    fs::rename (temporary, path, error);
    return !error;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: marlume_sample_generator <output folder>\n";
        return 2;
    }

    const fs::path folder (argv[1]);
    std::error_code error;
    fs::create_directories (folder, error);

    for (int n = 1; n <= NuvraArpDesigns::numSamples; ++n)
    {
        const auto rendered = NuvraArpDesigns::render (n);

        OggVorbisWriter::Settings settings;
        settings.sampleRate = NuvraArpDesigns::sampleRate;
        settings.quality = 0.6f;
        settings.streamSerial = 0x4E560000 + n; // fixed: the bytes must not change between builds
        settings.title = "NUVRA ARP " + std::to_string (n);

        const auto bytes = OggVorbisWriter::encode (rendered.left, rendered.right, settings);
        const auto path = folder / ("nuvra_arp_" + std::to_string (n) + ".ogg");

        if (bytes.empty() || !writeIfChanged (path, bytes))
        {
            std::cerr << "marlume_sample_generator: could not write " << path << "\n";
            return 1;
        }
    }

    return 0;
}
