#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlume::tools
{
/** Encodes stereo float audio as an Ogg Vorbis file in memory with libvorbisenc
    and libogg. The encoder holds no randomness: the same audio, quality,
    serial and title give the same bytes on every run. */
class OggVorbisWriter
{
public:
    struct Settings
    {
        int sampleRate = 48000;
        float quality = 0.6f; // libvorbis VBR quality, -0.1..1
        int streamSerial = 0;
        std::string title;
    };

    /** Empty when the encoder refuses the settings. */
    static std::vector<std::uint8_t> encode (const std::vector<float>& left, const std::vector<float>& right,
                                             const Settings& settings);
};
} // namespace marlume::tools
