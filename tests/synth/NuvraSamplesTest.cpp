/*
 * Tests a set of one-shot samples in two forms: the Ogg files decoded directly, and the same files
 * loaded through the sample bank. The fixture extracts the files from the built bundle's asset
 * pack, decodes each into left and right vectors, and constructs the bank from the extracted
 * folder. Two tests judge the decoded audio (format, levels, pitch), and the last compares the
 * bank's frames and playback cursor with it. Samples are numbered from 1, so sample n sits at
 * index n - 1 of the decoded array.
 */
#include "synth/EmbeddedSampleBank.h"

#include "resources/PackIdentity.h"
#include "resources/VirtualFolder.h"
#include "tests/synth/SignalMeasures.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace marlume::synth::test
{
namespace
{
using Bank = EmbeddedSampleBank;

struct Decoded
{
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<float> left, right;
};

/**
    The six factory one-shots as the built bundle's pack serves them: each
    file decoded as it is, and a bank loaded from them (copied out of the pack
    into a scratch folder once for the process).
*/
class NuvraSamples : public ::testing::Test
{
public:
    // Fills the static members that the tests then only read. A failing ASSERT returns at once, so
    // the bank is created only after every file has been extracted and decoded.
    static void SetUpTestSuite()
    {
        const auto resources = juce::File (MARLUME_TEST_VST3_BUNDLE).getChildFile ("Contents/Resources");
        resources::VirtualFolder pack (resources.getChildFile ("Marlume.assets.content"), [&]
                                       { return std::make_unique<resources::ProtectedResources> (
                                             resources.getChildFile ("Marlume.assets"),
                                             resources::PackIdentity{resources::identity::key, resources::identity::expectedDigest, resources::identity::product}); });

        // The random name keeps test processes that run at the same time out of each other's
        // folders.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("marlume-nuvra-" + juce::Uuid().toString(), {});
        ASSERT_TRUE (folder.createDirectory());
        juce::OggVorbisAudioFormat format;

        for (int n = 1; n <= Bank::numSamples; ++n)
        {
            auto stream = pack.open (pack.root().getChildFile ("NuvraSamples").getChildFile (Bank::fileNameFor (n)));
            ASSERT_NE (stream, nullptr) << n;
            juce::MemoryBlock bytes;
            stream->readIntoMemoryBlock (bytes);
            ASSERT_TRUE (folder.getChildFile (Bank::fileNameFor (n)).replaceWithData (bytes.getData(), bytes.getSize()));

            // The memory stream keeps its own copy of the bytes, and the reader takes over the
            // stream. The last flag deletes the stream if no reader can be made.
            const std::unique_ptr<juce::AudioFormatReader> reader (
                format.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
            ASSERT_NE (reader, nullptr) << n;

            auto& d = decoded[(size_t)n - 1];
            // Taken from the reader, because the buffer below has two channels whatever the file
            // has and would hide a mono file.
            d.channels = (int)reader->numChannels;
            d.sampleRate = reader->sampleRate;
            juce::AudioBuffer<float> audio (2, (int)reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
            d.left.assign (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
            d.right.assign (audio.getReadPointer (1), audio.getReadPointer (1) + audio.getNumSamples());
        }

        bank = std::make_unique<Bank> (folder);
    }

    static void TearDownTestSuite()
    {
        // The bank goes first, then the folder it was loaded from.
        bank.reset();
        folder.deleteRecursively();
    }

    static inline juce::File folder;
    static inline std::array<Decoded, Bank::numSamples> decoded;
    static inline std::unique_ptr<Bank> bank;
};

std::vector<float> mid (const Decoded& d)
{
    // Both channels were copied from one buffer, so they have the same length.
    std::vector<float> m (d.left.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5f * (d.left[i] + d.right[i]);
    return m;
}

TEST_F (NuvraSamples, AreStereoOneShotsOfUnderTwoSecondsAtFortyEightKilohertz)
{
    for (int n = 1; n <= Bank::numSamples; ++n)
    {
        const auto& d = decoded[(size_t)n - 1];
        EXPECT_EQ (d.channels, 2) << n;
        EXPECT_EQ (d.sampleRate, 48000.0) << n;
        EXPECT_GE (d.left.size(), 0.3 * 48000.0) << n;
        EXPECT_LE (d.left.size(), 2.0 * 48000.0) << n;
        EXPECT_NE (d.left, d.right) << "a stereo image, sample " << n;

        // A clean attack from silence, a decay to exact silence, no DC, a
        // peak near −1 dBFS.
        // (The encoder's noise puts a few thousandths before the strike.)
        float onset = 0.0f;
        for (size_t i = 0; i < 8; ++i)
            onset = std::max ({onset, std::abs (d.left[i]), std::abs (d.right[i])});
        EXPECT_LT (onset, 0.06f) << n;

        // The last 1000 frames, about 21 ms, must be exactly zero, so that playback can stop at
        // the end without a click.
        for (size_t i = d.left.size() - 1000; i < d.left.size(); ++i)
            ASSERT_TRUE (d.left[i] == 0.0f && d.right[i] == 0.0f) << n << " frame " << i;

        float peak = 0.0f;
        double sum[2]{};
        for (size_t i = 0; i < d.left.size(); ++i)
        {
            peak = std::max ({peak, std::abs (d.left[i]), std::abs (d.right[i])});
            sum[0] += d.left[i];
            sum[1] += d.right[i];
        }

        // With the tolerance, the peak may lie between -1.5 and -0.5 dBFS, that is 0.841 to 0.944.
        EXPECT_NEAR (20.0 * std::log10 (peak), -1.0, 0.5) << n;
        EXPECT_LT (std::abs (sum[0]) / (double)d.left.size(), 1.0e-4) << n;
        EXPECT_LT (std::abs (sum[1]) / (double)d.left.size(), 1.0e-4) << n;
    }
}

TEST_F (NuvraSamples, FundamentalIsMiddleC)
{
    for (int n = 1; n <= Bank::numSamples; ++n)
    {
        const auto x = mid (decoded[(size_t)n - 1]);
        const auto length = (size_t)19200; // 0.4 s after the first 5 ms
        const auto atCents = [&] (double cents)
        { return toneAmplitude (x, Bank::middleCHz * std::pow (2.0, cents / 1200.0) / 48000.0, 240, length); };

        // Probes 40 cents to each side in quarter-cent steps and keeps the strongest. Near 261.6
        // Hz the allowed 3 cents are about 0.45 Hz.
        double best = 0.0, bestCents = 0.0;
        for (double cents = -40.0; cents <= 40.0; cents += 0.25)
            if (const auto a = atCents (cents); a > best)
            {
                best = a;
                bestCents = cents;
            }

        EXPECT_NEAR (bestCents, 0.0, 3.0) << n;

        // Nothing strong below it: it is the fundamental, not an overtone.
        double below = 0.0;
        // The search ends at 230 Hz because a 0.4 s Hann window spreads a tone about 5 Hz to each
        // side; going close to middle C would measure the fundamental itself.
        for (double hz = 40.0; hz < 230.0; hz += 2.0)
            below = std::max (below, toneAmplitude (x, hz / 48000.0, 240, length));
        EXPECT_LT (20.0 * std::log10 (below / best), -30.0) << n;
    }
}

TEST_F (NuvraSamples, LoadIntoTheBankLoudnessMatched)
{
    for (int n = 1; n <= Bank::numSamples; ++n)
    {
        const auto& s = bank->getSample (n);
        ASSERT_EQ (s.length, (int)decoded[(size_t)n - 1].left.size()) << n;

        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < s.length; ++i)
                peak = std::max (peak, std::abs (s.frames (c)[i]));

        // Both peaks exceed 1 although the decoded files peak near 0.89, so the bank's frames are
        // already scaled. Sample 6 has its own expected level.
        EXPECT_NEAR (peak, n == 6 ? 1.6960f : 1.4268f, 1.0e-3f) << n;

        // Middle C on a 48 kHz host plays it at its own speed.
        Bank::Cursor cursor;
        // One read for each frame, at a step of one frame. Whole numbers add up exactly in a
        // double, so the cursor can be compared with the length without a tolerance.
        float energy = 0.0f;
        for (int i = 0; i < s.length; ++i)
            energy += std::abs (bank->readAndAdvance (n, cursor, Bank::middleCHz / 48000.0, true).left);

        EXPECT_EQ (cursor.position, (double)s.length) << n;
        EXPECT_GT (energy, 0.0f) << n;
    }
}
} // namespace
} // namespace marlume::synth::test
