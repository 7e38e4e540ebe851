/*
 * Encodes short Ogg files in memory, passes them to the decoder, and checks the length, rate,
 * padding and gain of the sample that comes back. One stereo tone, encoded on first use, is the
 * good input for several tests, and those that cut or alter it work on their own copy. Expected
 * peaks follow from the amplitudes put in, with a tolerance for what encoding changes. The later
 * tests supply empty, foreign, overlong, shortened and altered bytes and bound what may come back.
 */
#include "synth/EmbeddedSampleDecoder.h"

#include "tests/synth/OggTestFiles.h"

#include <gtest/gtest.h>

#include <random>

namespace marlume::synth::test
{
namespace
{
// The stream points into bytes, which must therefore outlive the decode; a temporary argument
// does, as it lives until the caller's full expression ends.
EmbeddedSample decodeBytes (const juce::MemoryBlock& bytes, float trimDb = 4.5f)
{
    // A view, not a copy: JUCE copies an empty block through memcpy (nullptr, ..., 0).
    return EmbeddedSampleDecoder::decode (std::make_unique<juce::MemoryInputStream> (bytes.getData(), bytes.getSize(), false), trimDb);
}

// An empty sample gives 0 without calling frames(), so tests may ask for the peak of a failed
// decode.
float peakOf (const EmbeddedSample& s, int channel)
{
    float peak = 0.0f;
    for (int i = 0; i < s.length; ++i)
        peak = std::max (peak, std::abs (s.frames (channel)[i]));
    return peak;
}

// The buffer holds padding, then length frames, then padding again, so the tail starts at length +
// padding. An empty buffer has nothing to index: check length first where decoding may fail.
bool paddingIsSilent (const EmbeddedSample& s)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < EmbeddedSampleDecoder::padding; ++i)
            if (s.buffer.getSample (c, i) != 0.0f || s.buffer.getSample (c, s.length + EmbeddedSampleDecoder::padding + i) != 0.0f)
                return false;
    return true;
}

// The left channel peaks at 0.5 and the right at 0.25, so a test can tell one common gain from a
// gain per channel.
const juce::MemoryBlock& stereoFile()
{
    static const auto file = encodeOgg (makeAudio (2, 9600, [] (int c, int i)
                                                   { return (c == 0 ? 0.5f : 0.25f) * (float)std::sin (0.05 * i); }),
                                        48000.0);
    return file;
}

TEST (EmbeddedSampleDecoder, LoadsPaddedAndMatchedToTheLargerChannelPeak)
{
    const auto s = decodeBytes (stereoFile());
    ASSERT_EQ (s.length, 9600);
    EXPECT_EQ (s.sampleRate, 48000.0);
    EXPECT_EQ (s.buffer.getNumChannels(), 2);
    EXPECT_EQ (s.buffer.getNumSamples(), 9600 + 2 * EmbeddedSampleDecoder::padding);
    EXPECT_TRUE (paddingIsSilent (s));

    // One gain for both channels, from the larger peak: 0.85 × 10^(4.5 / 20).
    EXPECT_NEAR (peakOf (s, 0), 1.4268, 1.0e-3);
    // Separate gains would bring this ratio to 1.
    EXPECT_NEAR (peakOf (s, 1) / peakOf (s, 0), 0.5, 0.01);

    const auto six = decodeBytes (stereoFile(), 6.0f);
    // 0.85 × 10^(6 / 20) = 1.6960.
    EXPECT_NEAR (peakOf (six, 0), 1.6960, 1.0e-3);
}

TEST (EmbeddedSampleDecoder, QuietFilesGainAtMostThirtyTwoAndSilentOnesNone)
{
    // Reaching the usual 1.4268 from 0.01 would take a gain of about 143; the limit of 32 stops at
    // 0.32.
    const auto quiet = decodeBytes (encodeOgg (sine (2, 4800, 0.01, 0.01f), 48000.0));
    ASSERT_GT (quiet.length, 0);
    EXPECT_NEAR (peakOf (quiet, 0), 0.32f, 0.02f);

    const auto silent = decodeBytes (encodeOgg (makeAudio (2, 4800, [] (int, int)
                                                           { return 0.0f; }),
                                                48000.0));
    // Silence is a valid sample and keeps its length, unlike a failed decode, which has length 0.
    ASSERT_EQ (silent.length, 4800);
    EXPECT_EQ (peakOf (silent, 0), 0.0f);
    EXPECT_EQ (peakOf (silent, 1), 0.0f);
}

TEST (EmbeddedSampleDecoder, MonoFilesPlayInBothChannels)
{
    const auto s = decodeBytes (encodeOgg (sine (1, 4800, 440.0 / 44100.0, 0.7f), 44100.0));
    ASSERT_EQ (s.length, 4800);
    EXPECT_EQ (s.sampleRate, 44100.0);
    // The source peaks at 0.7, so a peak above 1 shows that mono files are gained too.
    EXPECT_GT (peakOf (s, 0), 1.0f);

    for (int i = 0; i < s.length; ++i)
        ASSERT_EQ (s.frames (0)[i], s.frames (1)[i]) << i;
}

TEST (EmbeddedSampleDecoder, BadInputLeavesTheSampleEmpty)
{
    const auto& good = stereoFile();
    juce::MemoryBlock headersOnly (good.getData(), 4000);
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random (5);
    juce::MemoryBlock garbage (20000);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char)random();

    // The text counts 15 characters, leaving out the terminator. The overlong stream must be
    // refused whole, not shortened to the maximum.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } cases[]{
        {"empty", {}},
        {"text", juce::MemoryBlock ("not an ogg file", 15)},
        {"random bytes", garbage},
        {"longer than ten minutes", longSilentOgg (EmbeddedSampleDecoder::maximumLength + 4096)},
    };

    for (const auto& c : cases)
    {
        const auto s = decodeBytes (c.bytes);
        EXPECT_EQ (s.length, 0) << c.name;
        EXPECT_EQ (s.buffer.getNumSamples(), 0) << c.name;
    }

    EXPECT_EQ (EmbeddedSampleDecoder::decode (nullptr, 4.5f).length, 0);

    // The same kind of stream, short enough, loads: it was the length.
    const auto shorter = decodeBytes (longSilentOgg (200'000));
    EXPECT_NEAR (shorter.length, 200'000, 2048);

    // Headers without audio: nothing or only silence.
    const auto headers = decodeBytes (headersOnly);
    // peakOf is 0 for an empty sample as well, so this one check accepts both outcomes.
    EXPECT_EQ (peakOf (headers, 0), 0.0f);
}

TEST (EmbeddedSampleDecoder, TruncatedFilesYieldAtMostWhatDecodes)
{
    const auto& good = stereoFile();

    for (const auto fraction : {0.3, 0.6, 0.9})
    {
        const juce::MemoryBlock cut (good.getData(), (size_t)((double)good.getSize() * fraction));
        const auto s = decodeBytes (cut);
        EXPECT_LE (s.length, 9600) << fraction;

        for (int i = 0; i < s.length; ++i)
        {
            // The gain aims at a peak of 1.4268, so 1.7 leaves room for a cut file to decode a
            // little differently.
            ASSERT_TRUE (std::isfinite (s.frames (0)[i]) && std::abs (s.frames (0)[i]) <= 1.7f) << fraction;
        }

        EXPECT_TRUE (s.length == 0 || paddingIsSilent (s)) << fraction;
    }
}

TEST (EmbeddedSampleDecoder, CorruptedFilesNeverReadOutOfBounds)
{
    // Under AddressSanitizer this is the fuzz run; elsewhere it checks that
    // whatever decodes stays finite.
    const auto& good = stereoFile();
    // The generator runs on from round to round, so repeating a failing round means running those
    // before it too.
    std::mt19937 random (11);

    for (int round = 0; round < 150; ++round)
    {
        auto bytes = good;
        // Between 1 and 24 writes; two may hit the same byte, and one may write the value already
        // there.
        const auto flips = 1 + (int)(random() % 24);
        for (int f = 0; f < flips; ++f)
            bytes[random() % bytes.getSize()] = (char)random();

        // Every fifth round also shortens the file, possibly to nothing.
        if (round % 5 == 0)
            bytes.setSize (random() % bytes.getSize());

        const auto s = decodeBytes (bytes);
        ASSERT_LE (s.length, EmbeddedSampleDecoder::maximumLength);

        for (int c = 0; c < 2 && s.length > 0; ++c)
        {
            for (int i = 0; i < s.length; ++i)
            {
                ASSERT_TRUE (std::isfinite (s.frames (c)[i])) << round;
            }
        }
    }
}
} // namespace
} // namespace marlume::synth::test
