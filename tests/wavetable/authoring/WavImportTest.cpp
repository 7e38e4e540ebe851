/*
 * Checks importWav, which turns WAV bytes or a WAV file into a wavetable Document, against files
 * built in memory. The option helpers choose between an exact cycle size, raw slices and pitch
 * detection, and import passes bytes and options on under a default name. Failing cases compare
 * the whole message and check that the document keeps its old contents. Passing cases check what
 * the document then holds, such as its frame count, samples or name.
 */
#include "wavetable/authoring/WavImport.h"

#include "WavTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace marlume::wavetable::authoring
{
namespace
{
using namespace test;

// DC removal and normalising are off so that samples come back as they were written and can be
// compared directly. Channel 0 mixes both channels, 1 takes the left and 2 the right; 3 is
// rejected.
ImportOptions exact (int cycleSize, int channel = 0)
{
    ImportOptions options;
    options.cycleSize = cycleSize;
    options.channel = channel;
    options.removeDc = false;
    options.normalise = false;
    return options;
}

// A cycle size of 0 names no exact size, so detectPitch decides: false here cuts raw slices, true
// in autoPitch looks for a note.
ImportOptions raw()
{
    auto options = exact (0);
    options.detectPitch = false;
    return options;
}

// The pitch is sought in the chosen channel only: a file with a silent left channel fails with
// channel 1 but works with channel 0, the mix.
ImportOptions autoPitch (int channel = 0)
{
    auto options = exact (0, channel);
    options.detectPitch = true;
    return options;
}

// The default name comes back as the document's source label, which DecodesEveryAcceptedLayout
// relies on. The report is optional and may be null.
juce::Result import (const Bytes& bytes, const ImportOptions& options, Document& document, PitchImportReport* report = nullptr,
                     const juce::String& name = "Imported")
{
    return importWav (bytes.data(), bytes.size(), options, name, document, report);
}

std::vector<float> constant (int count, float value)
{
    return std::vector<float> ((std::size_t)count, value);
}

// 750 Hz at 48000 Hz is 64 samples a cycle, so 256 frames hold four exact cycles of size 64.
Chunk monoData16 (int frames)
{
    return dataChunk ({sineSamples (750.0, 48000.0, frames)}, 16);
}
} // namespace

// The rows run from the options through container, chunks and format to the decoded audio. The
// full text is compared, so a reworded message must be changed here too.
TEST (UserWavetableWavImport, EachMessageInCheckOrder)
{
    const auto fmt16 = formatChunk (1, 1, 48000, 16);
    // The file has 556 bytes: 12 of RIFF header, 24 of format chunk and 520 of data chunk. Its
    // RIFF size is 548, or 0x224, so the low byte at index 4 can lose 1 or gain 4 below without a
    // carry.
    const auto good = riffFile ({fmt16, monoData16 (256)});
    auto riffShort = good;
    riffShort[4] -= 1;

    auto wrongMagic = good;
    wrongMagic[8] = 'X';

    // Four stray bytes are an id with no size after it. The RIFF size grows by the same 4, so the
    // container check passes and the walk over the chunks has to notice.
    auto headerCut = good;
    headerCut.insert (headerCut.end(), {'J', 'U', 'N', 'K'});
    headerCut[4] += 4;

    // The LIST size field starts 24 bytes before the end: its own 4 bytes and the 20 of the body.
    // The RIFF size stays true, so only the chunk's own length is wrong.
    auto bodyCut = riffFile ({fmt16, monoData16 (256), Chunk{"LIST", Bytes (20)}});
    bodyCut[bodyCut.size() - 24] = 21; // LIST says 22 bytes with its pad, 20 follow

    auto wrappingSize = riffFile ({fmt16, monoData16 (256), Chunk{"LIST", Bytes (20)}});
    for (int i = 0; i < 4; ++i)
        wrappingSize[wrappingSize.size() - 24 + (std::size_t)i] = 0xFF; // 0xFFFFFFFF + 8 wraps in 32 bits

    // riffFile writes the length of the body it is given, so a shortened body still makes a
    // consistent file. 14 bytes lose the bits field, and 38 lose the last two of the extensible
    // chunk's 40.
    auto shortFormat = fmt16;
    shortFormat.body.resize (14);
    auto tooShortExtensible = extensibleChunk (1, 48000, 24, 24, 1);
    tooShortExtensible.body.resize (38);

    const auto silentLeft = riffFile ({formatChunk (3, 2, 48000, 32), dataChunk ({constant (48000, 0.0f), sineSamples (440.0, 48000.0, 48000)}, 0)});
    // 17.0 can only be stored as float. The row that uses this file selects the left channel, so
    // the level check has to cover both. 4096 frames are 64 cycles of 64, which keeps the cycle
    // check satisfied.
    auto loudRight = sineSamples (440.0, 48000.0, 4096);
    loudRight[100] = 17.0f;
    const auto excessive = riffFile ({formatChunk (3, 2, 48000, 32), dataChunk ({sineSamples (440.0, 48000.0, 4096), loudRight}, 0)});

    struct Case
    {
        const char* what;
        Bytes bytes;
        ImportOptions options;
        const char* message;
    };

    // Several rows sit right on a limit. 43 bytes are one too few, while 44 with empty data pass
    // the size check and fail later. 257 * 64 = 16448 frames are one cycle over 256. 258 samples
    // read as three channels are 516 bytes or 86 whole frames, so only the channel count is at
    // fault. 129 data bytes end in half a 16-bit frame.
    const Case cases[]{
        {"cycle 96", good, exact (96), "Choose Auto or a WAV cycle size of 64-2048 samples (power of two)."},
        {"cycle 4096", good, exact (4096), "Choose Auto or a WAV cycle size of 64-2048 samples (power of two)."},
        {"channel 3", good, exact (64, 3), "Invalid WAV channel selection."},
        {"43 bytes", Bytes (good.begin(), good.begin() + 43), exact (64), "WAV must be a nonempty RIFF file no larger than 16 MiB."},
        {"RIFF size one short", riffShort, exact (64), "Invalid or truncated RIFF/WAVE container."},
        {"not WAVE", wrongMagic, exact (64), "Invalid or truncated RIFF/WAVE container."},
        {"chunk header cut", headerCut, exact (64), "Truncated WAV chunk header."},
        {"chunk body cut", bodyCut, exact (64), "Truncated WAV chunk."},
        {"chunk size 0xFFFFFFFF", wrappingSize, exact (64), "Truncated WAV chunk."},
        {"format of 14 bytes", riffFile ({shortFormat, monoData16 (256)}), exact (64), "Invalid WAV format chunk."},
        {"two formats", riffFile ({fmt16, fmt16, monoData16 (256)}), exact (64), "Invalid WAV format chunk."},
        {"extensible of 38 bytes", riffFile ({tooShortExtensible, monoData16 (256)}), exact (64), "Invalid or unsupported extensible WAV format."},
        {"extension size 20", riffFile ({extensibleChunk (1, 48000, 16, 16, 1, 20), monoData16 (256)}), exact (64), "Invalid or unsupported extensible WAV format."},
        {"valid bits above bits", riffFile ({extensibleChunk (1, 48000, 16, 17, 1), monoData16 (256)}), exact (64), "Invalid or unsupported extensible WAV format."},
        {"foreign GUID", riffFile ({extensibleChunk (1, 48000, 16, 16, 1, 22, false), monoData16 (256)}), exact (64), "Invalid or unsupported extensible WAV format."},
        {"float of 24 valid bits", riffFile ({extensibleChunk (1, 48000, 32, 24, 3), monoData16 (128)}), exact (64), "Use 32 valid bits for floating-point WAV."},
        {"20-bit PCM", riffFile ({formatChunk (1, 1, 48000, 20, 3), monoData16 (256)}), exact (64), "Use mono/stereo PCM (8/16/24/32-bit) or 32-bit float WAV."},
        {"3 channels", riffFile ({formatChunk (1, 3, 48000, 16), monoData16 (258)}), exact (64), "Use mono/stereo PCM (8/16/24/32-bit) or 32-bit float WAV."},
        {"64-bit float", riffFile ({formatChunk (3, 1, 48000, 64), monoData16 (256)}), exact (64), "Use mono/stereo PCM (8/16/24/32-bit) or 32-bit float WAV."},
        {"rate 0", riffFile ({formatChunk (1, 1, 0, 16), monoData16 (256)}), exact (64), "Use mono/stereo PCM (8/16/24/32-bit) or 32-bit float WAV."},
        {"block align 4 for mono 16-bit", riffFile ({formatChunk (1, 1, 48000, 16, 4), monoData16 (256)}), exact (64), "Use mono/stereo PCM (8/16/24/32-bit) or 32-bit float WAV."},
        {"A-law", riffFile ({formatChunk (6, 1, 48000, 8), monoData16 (256)}), exact (64), "Use mono/stereo PCM (8/16/24/32-bit) or 32-bit float WAV."},
        {"two data chunks", riffFile ({fmt16, monoData16 (128), monoData16 (128)}), exact (64), "Multiple WAV data chunks are unsupported."},
        {"44 bytes, empty data", riffFile ({fmt16, Chunk{"data", {}}}), exact (64), "Missing or incomplete WAV audio data."},
        {"no format", riffFile ({monoData16 (256)}), exact (64), "Missing or incomplete WAV audio data."},
        {"no data", riffFile ({fmt16, Chunk{"LIST", Bytes (30)}}), exact (64), "Missing or incomplete WAV audio data."},
        {"partial frame", riffFile ({fmt16, Chunk{"data", Bytes (129)}}), exact (64), "Missing or incomplete WAV audio data."},
        {"3000 at 2048", riffFile ({fmt16, monoData16 (3000)}), exact (2048), "WAV is not 1-256 exact cycles at this size. Use Auto for a recorded note, or Raw for fixed-size slices."},
        {"257 cycles", riffFile ({fmt16, monoData16 (257 * 64)}), exact (64), "WAV is not 1-256 exact cycles at this size. Use Auto for a recorded note, or Raw for fixed-size slices."},
        {"mono right", good, exact (64, 2), "This mono WAV has no right channel."},
        {"data before format", riffFile ({monoData16 (256), fmt16}), exact (64), "WAV decoder could not read the declared cycles."},
        {"17.0 on the unused channel", excessive, exact (64, 1), "WAV contains non-finite or excessive sample levels."},
        {"silent left channel", silentLeft, autoPitch (1), "No pitched audio found. The selected WAV channel is silent or DC only."},
    };

    for (const auto& c : cases)
    {
        Document document;
        const auto before = document;
        // These values differ from the zeros a successful exact import writes, so a report that
        // was cleared before the failure would show.
        PitchImportReport report{1.0, 2.0, 3};
        EXPECT_EQ (import (c.bytes, c.options, document, &report).getErrorMessage(), c.message) << c.what;
        EXPECT_TRUE (document == before) << c.what;
        EXPECT_EQ (report.frequencyHz, 1.0) << c.what;
        EXPECT_EQ (report.frameCount, 3) << c.what;
    }

    // A null pointer and a bad name need calls of their own, outside the table. 16777217 is one
    // byte over 16 MiB. The blank name goes with a valid file, so that nothing else can cause the
    // error.
    Document document;
    EXPECT_EQ (importWav (nullptr, 100, exact (64), "x", document, nullptr).getErrorMessage(), "WAV must be a nonempty RIFF file no larger than 16 MiB.");
    const Bytes oversized (16777217, 0);
    EXPECT_EQ (importWav (oversized.data(), oversized.size(), exact (64), "x", document, nullptr).getErrorMessage(), "WAV must be a nonempty RIFF file no larger than 16 MiB.");
    EXPECT_EQ (import (good, exact (64), document, nullptr, "   ").getErrorMessage(), "Use a name of 1-64 characters and a source label up to 128 characters.");
}

// Writes the same two signals in each layout and reads them back through each channel choice, so a
// wrong scale, sign or byte order shows up as a sample difference.
TEST (UserWavetableWavImport, DecodesEveryAcceptedLayout)
{
    // The two channels differ in pitch, level and sign, so swapped channels cannot pass. Both fit
    // size 64: 750 Hz gives one period per frame and 1500 Hz gives two.
    const auto left = sineSamples (750.0, 48000.0, 256, 0.75);
    const auto right = sineSamples (1500.0, 48000.0, 256, -0.25);

    struct Case
    {
        const char* what;
        Chunk format;
        int bits;
        bool stereo;
        float tolerance;
    };

    // Each tolerance allows for the rounding of its format: an 8-bit step is 1/127, about 0.0079,
    // against 0.01 allowed, while float must match exactly. The row with 20 valid bits still
    // expects all 24, since dropping the low four could be off by 15/8388607, about 1.8e-6. The
    // 44100 and 96000 rates show that exact slicing ignores the rate.
    const Case cases[]{
        {"8-bit", formatChunk (1, 2, 48000, 8), 8, true, 1.0f / 100.0f},
        {"16-bit", formatChunk (1, 2, 48000, 16), 16, true, 1e-4f},
        {"24-bit", formatChunk (1, 2, 44100, 24), 24, true, 1e-6f},
        {"32-bit", formatChunk (1, 2, 96000, 32), 32, true, 1e-6f},
        {"float", formatChunk (3, 2, 48000, 32), 0, true, 0.0f},
        {"mono 16-bit", formatChunk (1, 1, 48000, 16), 16, false, 1e-4f},
        {"extensible 24 in 20 valid bits", extensibleChunk (2, 48000, 24, 20, 1), 24, true, 1e-6f},
        {"extensible float", extensibleChunk (2, 48000, 32, 32, 3), 0, true, 0.0f},
    };

    for (const auto& c : cases)
    {
        // The leading chunk has three bytes and a pad byte, so the reader must skip an unknown
        // chunk and its padding to find the format.
        const auto bytes = riffFile ({Chunk{"odd ", Bytes (3, 7)}, c.format, c.stereo ? dataChunk ({left, right}, c.bits) : dataChunk ({left}, c.bits)});

        // Mono files stop at channel 1, because asking them for the right channel is an error.
        for (int channel = 0; channel < (c.stereo ? 3 : 2); ++channel)
        {
            Document document;
            ASSERT_TRUE (import (bytes, exact (64, channel), document).wasOk()) << c.what << " " << channel;
            ASSERT_EQ (document.frameSize, 64);
            ASSERT_EQ (document.getFrameCount(), 4);
            EXPECT_EQ (document.sourceKind, SourceKind::wavImport);
            EXPECT_EQ (document.sourceLabel, "Imported");

            for (std::size_t i = 0; i < left.size(); ++i)
            {
                // A mono file counts as the same signal on both sides, so its mix, 0.5 + 0.5 of
                // the left, equals the left.
                const float r = c.stereo ? right[i] : left[i];
                const float expected = channel == 0 ? left[i] * 0.5f + r * 0.5f : channel == 1 ? left[i]
                                                                                               : r;
                ASSERT_NEAR (document.samples[i], expected, c.tolerance) << c.what << " channel " << channel << " sample " << i;
            }
        }
    }
}

TEST (UserWavetableWavImport, ExactRawAndConditioning)
{
    Document document;
    PitchImportReport report{1.0, 1.0, 1};

    // 23.4375 Hz is 48000 / 2048, one cycle per frame, and 256 frames are the most an import
    // accepts. The report starts with ones so that the zeros below prove it was reset.
    ASSERT_TRUE (import (monoFile (sineSamples (23.4375, 48000.0, 2048 * 256)), exact (2048), document, &report).wasOk());
    EXPECT_EQ (document.getFrameCount(), 256);
    EXPECT_EQ (report.frameCount, 0); // no pitch for exact sizes
    EXPECT_EQ (report.frequencyHz, 0.0);

    // Raw: 3000 samples stretched over two frames of 2048.
    std::vector<float> ramp (3000);
    for (int i = 0; i < 3000; ++i)
        ramp[(std::size_t)i] = (float)i / 3000.0f - 0.5f;
    const auto rawBytes = riffFile ({formatChunk (3, 1, 48000, 32), dataChunk ({ramp}, 0)});
    ASSERT_TRUE (import (rawBytes, raw(), document, &report).wasOk());
    ASSERT_EQ (document.getFrameCount(), 2);
    EXPECT_EQ (document.samples.front(), ramp.front());
    EXPECT_EQ (document.samples.back(), ramp.back());
    // The stretch maps the first and last sample onto the first and last output, so one output
    // step is 2999/4095 of an input step. Output 1000 falls at about 732.36, between ramp[732] and
    // ramp[733], and is interpolated linearly.
    const double p = 1000.0 * 2999.0 / 4095.0;
    EXPECT_NEAR (document.samples[1000], ramp[(std::size_t)p] + (p - std::floor (p)) * (ramp[(std::size_t)p + 1] - ramp[(std::size_t)p]), 1e-6);

    // Raw with exactly 4096 samples keeps them.
    const auto whole = sineSamples (100.0, 48000.0, 4096);
    // At this length the step is 4095/4095 = 1, so each position hits a sample and the result must
    // be equal, not just close.
    ASSERT_TRUE (import (riffFile ({formatChunk (3, 1, 48000, 32), dataChunk ({whole}, 0)}), raw(), document, &report).wasOk());
    EXPECT_EQ (document.samples, whole);

    // Conditioning: loud float samples are scaled back within -1 .. +1, or to 0.94.
    auto loud = sineSamples (375.0, 48000.0, 128, 4.0);
    // The sine peaks at 4.0 on sample 32. Even with normalising off it is scaled by a quarter to
    // 1.0, whereas levels within range are left alone.
    ASSERT_TRUE (import (riffFile ({formatChunk (3, 1, 48000, 32), dataChunk ({loud}, 0)}), exact (128), document).wasOk());
    EXPECT_NEAR (*std::max_element (document.samples.begin(), document.samples.end()), 1.0f, 1e-6f);
    // Size 64 cuts the 128-sample cycle into a positive and a negative half. The first holds the
    // peak that must land on 0.94.
    auto normalise = exact (64);
    normalise.normalise = true;
    ASSERT_TRUE (import (riffFile ({formatChunk (3, 1, 48000, 32), dataChunk ({loud}, 0)}), normalise, document).wasOk());
    EXPECT_NEAR (*std::max_element (document.samples.begin(), document.samples.end()), 0.94f, 1e-6f);
}

TEST (UserWavetableWavImport, AutoReportsThePitchAndMixesChannels)
{
    const auto note = sineSamples (440.0, 48000.0, 48000, 0.5);
    // The silent left channel makes the mix differ from the right one. At 440 Hz a cycle is about
    // 109.09 samples, so the pitch cannot be a whole number of samples.
    const auto bytes = riffFile ({formatChunk (3, 2, 48000, 32), dataChunk ({constant (48000, 0.0f), note}, 0)});

    Document document;
    PitchImportReport report;
    ASSERT_TRUE (import (bytes, autoPitch (0), document, &report).wasOk());
    EXPECT_NEAR (report.frequencyHz, 440.0, 0.05);
    EXPECT_EQ (report.frameCount, document.getFrameCount());
    EXPECT_EQ (document.frameSize, 2048);

    // The mix is half the right channel: a sine of amplitude 0.25.
    float peak = 0.0f;
    // Looks at the first frame only. The level can be predicted because autoPitch leaves
    // normalising off.
    for (int n = 0; n < 2048; ++n)
        peak = std::max (peak, std::abs (document.samples[(std::size_t)n]));
    EXPECT_NEAR (peak, 0.25f, 0.005f);
}

TEST (UserWavetableWavImport, FileFormIsBoundedBeforeReading)
{
    // createTempFile only picks an unused path; the folder itself is made on the next line.
    const auto folder = juce::File::createTempFile ("wav-import");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    Document document;
    const auto before = document;
    EXPECT_EQ (importWav (folder.getChildFile ("missing.wav"), exact (64), document, nullptr).getErrorMessage(), "Choose a WAV file no larger than 16 MiB.");

    const auto huge = folder.getChildFile ("huge.wav");
    // resize_file needs an existing file. It sets the length to one byte over the limit without
    // the test having to write 16 MiB.
    huge.create();
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 16777217);
    EXPECT_EQ (importWav (huge, exact (64), document, nullptr).getErrorMessage(), "Choose a WAV file no larger than 16 MiB.");

    // At 44 bytes this passes the size limit, and the error comes from the parser, which shows
    // that the file's bytes reach the same checks as the in-memory form.
    const auto empty = riffFile ({formatChunk (1, 1, 48000, 16), Chunk{"data", {}}});
    ASSERT_EQ (empty.size(), 44u);
    const auto small = folder.getChildFile ("small.wav");
    small.replaceWithData (empty.data(), empty.size());
    EXPECT_EQ (importWav (small, exact (64), document, nullptr).getErrorMessage(), "Missing or incomplete WAV audio data.");
    EXPECT_TRUE (document == before);

    const auto cycles = riffFile ({formatChunk (1, 1, 48000, 16), monoData16 (128)});
    // The name is taken from the file name without its extension and cut from 70 to 64 characters,
    // where a longer name would otherwise break the name rule.
    const auto named = folder.getChildFile (juce::String::repeatedString ("n", 70) + ".wav");
    named.replaceWithData (cycles.data(), cycles.size());
    ASSERT_TRUE (importWav (named, exact (64), document, nullptr).wasOk());
    EXPECT_EQ (document.name, juce::String::repeatedString ("n", 64));
    EXPECT_EQ (document.getFrameCount(), 2);

    folder.deleteRecursively();
}
} // namespace marlume::wavetable::authoring
