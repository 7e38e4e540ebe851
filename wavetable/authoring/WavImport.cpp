/*
 * Takes a WAV file from bytes to a finished Document. The file overload bounds the size, loads the
 * bytes and hands them to the memory overload, which does the rest. There readLayout establishes
 * channels and frame count from the container, JUCE's decoder must confirm both, and the samples
 * are level-checked and reduced to one channel. The options then choose exact cycles, pitch
 * extraction or stretching, and all three paths meet again at conditioning and
 * Document::fromFrames.
 */
#include "wavetable/authoring/WavImport.h"

#include "wavetable/authoring/FrameEditing.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

namespace marlume::wavetable::authoring
{
namespace
{
// This minimum also lets readLayout read the 12-byte RIFF header without a length check of its
// own.
constexpr std::uint64_t minimumFileSize = 44;
constexpr std::uint64_t maximumFileSize = 16777216; // 16 MiB
constexpr int importFrameSize = 2048;
constexpr int maxImportFrames = 256;
// Equals 256 frames of 2048 samples, the most that an exact-cycle import can use.
constexpr std::uint64_t maxExactSamples = 524288;
constexpr float maximumLevel = 16.0f;

constexpr std::uint16_t extensibleTag = 0xFFFE;
constexpr std::uint32_t pcmCode = 1;
constexpr std::uint32_t floatCode = 3;
constexpr std::uint8_t subformatTail[12]{0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Assembles the value byte by byte, low byte first as WAV stores it, so neither the host's byte
// order nor the pointer's alignment matters. u32 does the same.
std::uint16_t u16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

std::uint32_t u32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t)p[0] | ((std::uint32_t)p[1] << 8) | ((std::uint32_t)p[2] << 16) | ((std::uint32_t)p[3] << 24);
}

bool isId (const std::uint8_t* p, const char* id) noexcept
{
    return std::memcmp (p, id, 4) == 0;
}

struct WavLayout
{
    int channels = 0;
    std::uint32_t blockAlign = 0;
    std::uint64_t frames = 0;
};

/** The container walk: everything checked before a decoder sees a byte. */
juce::Result readLayout (const std::uint8_t* bytes, std::uint64_t size, WavLayout& layout)
{
    // The RIFF size field leaves out the first eight bytes, so a 44-byte file must declare 36.
    // Trailing bytes after the container are refused as well.
    if (!isId (bytes, "RIFF") || !isId (bytes + 8, "WAVE") || (std::uint64_t)u32 (bytes + 4) + 8 != size)
        return juce::Result::fail ("Invalid or truncated RIFF/WAVE container.");

    bool haveFormat = false, haveData = false;
    std::uint64_t dataSize = 0;

    for (std::uint64_t offset = 12; offset < size;)
    {
        if (size - offset < 8)
            return juce::Result::fail ("Truncated WAV chunk header.");

        const auto* header = bytes + offset;
        const std::uint64_t chunkSize = u32 (header + 4);
        // Chunks start on even offsets, so an odd chunk is followed by a pad byte: a size of 5
        // occupies 6. The sum is 64-bit and cannot wrap for a declared size near the 32-bit limit.
        const std::uint64_t padded = chunkSize + (chunkSize & 1);

        // Compares against what remains instead of adding to offset. The header check above
        // guarantees at least eight bytes, so the subtraction cannot go below zero.
        if (padded > size - offset - 8)
            return juce::Result::fail ("Truncated WAV chunk.");

        const auto* body = header + 8;

        if (isId (header, "fmt "))
        {
            if (chunkSize < 16 || haveFormat)
                return juce::Result::fail ("Invalid WAV format chunk.");

            const auto tag = u16 (body);
            const auto channels = u16 (body + 2);
            const auto rate = u32 (body + 4);
            const auto blockAlign = u16 (body + 12);
            const auto bits = u16 (body + 14);
            std::uint32_t code = tag;

            if (tag == extensibleTag)
            {
                if (chunkSize < 40)
                    return juce::Result::fail ("Invalid or unsupported extensible WAV format.");

                const auto extensionSize = u16 (body + 16);
                const auto validBits = u16 (body + 18);

                // The extension begins after 18 bytes of the chunk, so its least length of 22
                // matches the 40 bytes required above. The real sample code is in the first four
                // bytes of the subformat, and the other twelve must match subformatTail.
                if (extensionSize < 22 || extensionSize > chunkSize - 18 || validBits < 1 || validBits > bits || std::memcmp (body + 28, subformatTail, sizeof (subformatTail)) != 0)
                    return juce::Result::fail ("Invalid or unsupported extensible WAV format.");

                code = u32 (body + 24);

                if (code == floatCode && validBits != 32)
                    return juce::Result::fail ("Use 32 valid bits for floating-point WAV.");
            }

            const bool pcmBits = bits == 8 || bits == 16 || bits == 24 || bits == 32;
            // The block size must agree with the format exactly: 24-bit stereo needs 3 * 2 = 6
            // bytes. Acceptance therefore also means that blockAlign is not zero.
            const bool accepted = (channels == 1 || channels == 2) && rate != 0 && ((code == pcmCode && pcmBits) || (code == floatCode && bits == 32)) && blockAlign == bits / 8 * channels;

            if (!accepted)
                return juce::Result::fail ("Use mono/stereo PCM (8/16/24/32-bit) or 32-bit float WAV.");

            haveFormat = true;
            layout.channels = channels;
            layout.blockAlign = blockAlign;
        }
        else if (isId (header, "data"))
        {
            if (haveData)
                return juce::Result::fail ("Multiple WAV data chunks are unsupported.");

            haveData = true;
            dataSize = chunkSize;
        }

        // Moves at least eight bytes each time, so the walk ends even with empty chunks. Chunks of
        // other kinds are stepped over without being interpreted.
        offset += 8 + padded;
    }

    // Tested after the walk because the data chunk may come before the format chunk. haveFormat
    // has to come first: it rules out a zero blockAlign in the remainder.
    if (!haveFormat || !haveData || dataSize == 0 || dataSize % layout.blockAlign != 0)
        return juce::Result::fail ("Missing or incomplete WAV audio data.");

    layout.frames = dataSize / layout.blockAlign;
    return juce::Result::ok();
}

/** Raw: the whole file over m whole frames of 2048, m = min (ceil (n / 2048), 256),
    by linear interpolation when n is not already m x 2048. */
std::vector<float> stretchOverFrames (const std::vector<float>& x)
{
    const auto n = x.size();
    // For 5000 samples this is 3 frames, or 6144 output samples. Anything above 524,288 samples is
    // squeezed into 256 frames.
    const auto m = std::min<std::size_t> ((n + importFrameSize - 1) / importFrameSize, maxImportFrames);
    const auto count = m * importFrameSize;

    if (n == count)
        return x;

    std::vector<float> out (count);

    for (std::size_t i = 0; i < count; ++i)
    {
        // Maps the first output sample to the first input sample and the last to the last: with
        // 5000 in and 6144 out, index 6143 lands on 4999. There j + 1 would pass the end, so the
        // next line limits it.
        const double p = std::min ((double)i * (double)(n - 1) / (double)(count - 1), (double)(n - 1));
        const auto j = (std::size_t)std::floor (p);
        out[i] = (float)(x[j] + (p - (double)j) * (x[std::min (j + 1, n - 1)] - x[j]));
    }

    return out;
}
} // namespace

juce::Result importWav (const juce::File& file, const ImportOptions& options, Document& document, PitchImportReport* report)
{
    if (!file.existsAsFile() || (std::uint64_t)file.getSize() < minimumFileSize || (std::uint64_t)file.getSize() > maximumFileSize)
        return juce::Result::fail ("Choose a WAV file no larger than 16 MiB.");

    juce::MemoryBlock bytes;
    juce::FileInputStream stream (file);

    // Asks for one byte more than the limit, so a file that has grown since its size was checked
    // shows up as too large instead of being cut off unnoticed.
    if (!stream.openedOk() || stream.readIntoMemoryBlock (bytes, (ssize_t)maximumFileSize + 1) == 0 || bytes.getSize() > maximumFileSize)
        return juce::Result::fail ("Could not read a bounded WAV file.");

    const auto name = file.getFileNameWithoutExtension().substring (0, Document::maxNameLength);
    return importWav (bytes.getData(), bytes.getSize(), options, name, document, report);
}

juce::Result importWav (const void* data, std::size_t size, const ImportOptions& options, const juce::String& name,
                        Document& document, PitchImportReport* report)
{
    const int cycle = options.cycleSize;

    // Zero passes as the request for Auto or Raw. A power of two shares no bit with the number
    // below it: 128 & 127 is 0, while 96 & 95 is 64 and is refused.
    if (cycle != 0 && (cycle < Document::minFrameSize || cycle > Document::maxFrameSize || (cycle & (cycle - 1)) != 0))
        return juce::Result::fail ("Choose Auto or a WAV cycle size of 64-2048 samples (power of two).");

    if (options.channel < 0 || options.channel > 2)
        return juce::Result::fail ("Invalid WAV channel selection.");

    if (data == nullptr || (std::uint64_t)size < minimumFileSize || (std::uint64_t)size > maximumFileSize)
        return juce::Result::fail ("WAV must be a nonempty RIFF file no larger than 16 MiB.");

    WavLayout layout;

    if (auto result = readLayout (static_cast<const std::uint8_t*> (data), size, layout); result.failed())
        return result;

    const auto n = layout.frames;

    // Decided from the container's frame count, before anything is decoded. At a cycle of 256,
    // 5120 samples make 20 frames, while 5000 leave a remainder of 136 and are refused.
    if (cycle != 0 && (n > maxExactSamples || n % (std::uint64_t)cycle != 0 || n / (std::uint64_t)cycle < 1 || n / (std::uint64_t)cycle > (std::uint64_t)maxImportFrames))
        return juce::Result::fail ("WAV is not 1-256 exact cycles at this size. Use Auto for a recorded note, or Raw for fixed-size slices.");

    if (options.channel == 2 && layout.channels == 1)
        return juce::Result::fail ("This mono WAV has no right channel.");

    // Only now does JUCE's decoder read the bytes, in place.
    juce::WavAudioFormat format;
    // The stream reads the caller's bytes without copying them, so data must outlive the reader.
    // The reader owns the stream, and the true argument has it deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (data, size, false), true));

    if (reader == nullptr || reader->lengthInSamples != (juce::int64)n || (int)reader->numChannels != layout.channels)
        return juce::Result::fail ("WAV decoder could not read the declared cycles.");

    juce::AudioBuffer<float> buffer (layout.channels, (int)n);

    if (!reader->read (&buffer, 0, (int)n, 0, true, true))
        return juce::Result::fail ("Could not decode WAV samples.");

    const float* first = buffer.getReadPointer (0);
    // For a mono file this is channel 0 again, so the equal mix below gives the sample back
    // unchanged.
    const float* last = buffer.getReadPointer (layout.channels - 1);
    std::vector<float> samples ((std::size_t)n);

    for (std::size_t i = 0; i < (std::size_t)n; ++i)
    {
        // The level tests below are written as a negated <= because every comparison with NaN is
        // false; a plain > would let NaN through.
        const float f = first[i], l = last[i];

        // Both channels, whichever is chosen.
        if (!(std::abs (f) <= maximumLevel) || !(std::abs (l) <= maximumLevel))
            return juce::Result::fail ("WAV contains non-finite or excessive sample levels.");

        samples[i] = options.channel == 0 ? f * 0.5f + l * 0.5f : options.channel == 1 ? f
                                                                                       : l;
    }

    // Stays all zero for exact cycles and Raw, so a successful import of those kinds clears the
    // caller's report.
    PitchImportReport found;
    int frameSize = cycle;

    if (cycle == 0 && options.detectPitch)
    {
        std::vector<float> frames;

        if (auto result = pitched_import::extract (samples, reader->sampleRate, frames, found); result.failed())
            return result;

        samples = std::move (frames);
        frameSize = importFrameSize;
    }
    else if (cycle == 0)
    {
        samples = stretchOverFrames (samples);
        frameSize = importFrameSize;
    }

    // Runs over all the frames, whichever path made them. The sample count is a whole multiple of
    // frameSize on each path, so the division is exact.
    detail::condition (samples, frameSize, 0, (int)(samples.size() / (std::size_t)frameSize), options.removeDc, options.normalise);

    if (auto result = Document::fromFrames (name, frameSize, samples, SourceKind::wavImport, name, document); result.failed())
        return result;

    if (report != nullptr)
        *report = found;

    return juce::Result::ok();
}
} // namespace marlume::wavetable::authoring
