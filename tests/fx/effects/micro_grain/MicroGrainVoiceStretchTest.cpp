#include "tests/fx/effects/micro_grain/MicroGrainProcessorRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace marlume
{
namespace
{
using S = fx::MicroGrainParameterStore;

struct StretchCase
{
    const char* name;
    double rate;
    std::initializer_list<std::pair<int, float>> settings;
    bool notes = false;       ///< note-ons at changing offsets
    bool hostileInput = false; ///< NaN, infinities and denormals now and then
    int switchAlgorithmTo = -1; ///< half way through (a crossfade when the family changes)
    bool holdHalfWay = false;
    std::initializer_list<std::pair<int, float>> halfWay = {}; ///< settings changed half way through
};

/** The whole input in blocks of changing sizes (1 up to 4,096), with notes
    where the case asks; `stretch` is the longest voice stretch. */
juce::AudioBuffer<float> render (const StretchCase& c, std::size_t stretch, int seconds)
{
    test::MicroGrainRig rig (c.rate, 4096, 0x5EEDu);
    rig.processor->setLongestVoiceStretchForTesting (stretch);
    rig.parameters = test::microGrainBlock (c.settings);

    auto audio = test::drumLoop (c.rate, (int)(seconds * c.rate));
    if (c.hostileInput)
    {
        const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1.0e-40f, 3.0e30f};
        for (int i = 0; i < audio.getNumSamples(); i += 1013)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, specials[(std::size_t)(i / 1013 + ch) % std::size (specials)]);
    }

    const int sizes[]{512, 1, 4096, 77, 3, 256, 1000, 64, 2, 300};
    std::size_t next = 0;
    int blocks = 0;
    for (int start = 0; start < audio.getNumSamples(); ++blocks)
    {
        const auto n = std::min (sizes[next++ % std::size (sizes)], audio.getNumSamples() - start);
        if (start >= audio.getNumSamples() / 2)
        {
            if (c.switchAlgorithmTo >= 0)
                rig.parameters.values[(std::size_t)S::algorithmIndex] = (float)c.switchAlgorithmTo;
            if (c.holdHalfWay)
                rig.parameters.values[(std::size_t)S::holdIndex] = 1.0f;
            for (const auto& [index, value] : c.halfWay)
                rig.parameters.values[(std::size_t)index] = value;
        }
        if (c.notes && blocks % 3 == 0)
            rig.block (audio, start, n, {{(blocks * 7) % n, 60}, {n - 1, 64}});
        else
            rig.block (audio, start, n);
        start += n;
    }
    return audio;
}

// The voices rendering a stretch at a time, and the post chain running over
// it a stage at a time, give the samples of rendering each sample right after
// its triggers and passing it through the post chain, bit for bit: every
// algorithm, dense clouds whose grains steal slots, MIDI notes landing inside
// stretches, a family crossfade, the hold store, the space's modes and amount
// moving (tanks crossfading, ringing out, sleeping), the pitch modulator
// entering and leaving depth 0, filter sweeps, hostile input, 44.1 to 192 kHz
// (and the rates outside, which pass through), blocks of 1 to 4,096 samples.
TEST (MicroGrainVoiceStretch, StretchesGiveTheSamplesOfSampleBySampleRendering)
{
    const StretchCase cases[]{
        {"layer weave", 48000.0, {{S::algorithmIndex, 0.0f}, {S::mixIndex, 1.0f}}},
        {"slice chain B, busy", 44100.0, {{S::algorithmIndex, 1.0f}, {S::variationIndex, 1.0f}, {S::activityIndex, 1.0f}, {S::timeIndex, 0.1f}}},
        {"rate glide C", 48000.0, {{S::algorithmIndex, 2.0f}, {S::variationIndex, 2.0f}, {S::repeatsIndex, 1.0f}}},
        {"cloud veil B, full", 48000.0, {{S::algorithmIndex, 3.0f}, {S::variationIndex, 1.0f}, {S::activityIndex, 1.0f}, {S::timeIndex, 0.0f}, {S::modDepthIndex, 1.0f}}, false, true},
        {"depth stream D", 192000.0, {{S::algorithmIndex, 4.0f}, {S::variationIndex, 3.0f}, {S::activityIndex, 0.9f}}},
        {"onset cascade", 48000.0, {{S::algorithmIndex, 5.0f}, {S::shapeIndex, 1.0f}}},
        {"block shift", 48000.0, {{S::algorithmIndex, 6.0f}}},
        {"signal break B", 44100.0, {{S::algorithmIndex, 7.0f}, {S::variationIndex, 1.0f}}},
        {"step slice", 48000.0, {{S::algorithmIndex, 8.0f}, {S::activityIndex, 1.0f}}},
        {"tap grid C, busy", 48000.0, {{S::algorithmIndex, 9.0f}, {S::variationIndex, 2.0f}, {S::activityIndex, 1.0f}, {S::repeatsIndex, 1.0f}}},
        {"time bend", 96000.0, {{S::algorithmIndex, 10.0f}, {S::timeModeIndex, 1.0f}, {S::timeIndex, 0.2f}}},
        {"MIDI only, layer weave", 48000.0, {{S::algorithmIndex, 0.0f}, {S::triggerSourceIndex, 1.0f}, {S::activityIndex, 1.0f}}, true},
        {"MIDI and audio, cloud veil", 48000.0, {{S::algorithmIndex, 3.0f}, {S::activityIndex, 1.0f}}, true, true},
        {"cloud veil into tap grid", 48000.0, {{S::algorithmIndex, 3.0f}, {S::activityIndex, 1.0f}}, true, false, 9},
        {"layer weave into cloud veil", 44100.0, {{S::algorithmIndex, 0.0f}}, false, false, 4},
        {"block shift into layer weave", 48000.0, {{S::algorithmIndex, 6.0f}, {S::activityIndex, 1.0f}}, false, false, 0},
        {"tap grid into signal break", 48000.0, {{S::algorithmIndex, 9.0f}}, true, false, 7},
        {"slice chain holding", 48000.0, {{S::algorithmIndex, 1.0f}, {S::activityIndex, 1.0f}}, true, false, -1, true},
        {"layer weave, space and filter moving", 48000.0, {{S::algorithmIndex, 0.0f}, {S::spaceIndex, 1.0f}, {S::spaceModeIndex, 2.0f}, {S::filterCutoffIndex, 400.0f}, {S::filterResonanceIndex, 6.0f}}, true, true, -1, false,
         {{S::spaceModeIndex, 3.0f}, {S::spaceIndex, 0.0f}, {S::modDepthIndex, 0.7f}, {S::filterCutoffIndex, 22000.0f}, {S::mixIndex, 1.0f}}},
        {"cloud veil, depth leaving 0", 44100.0, {{S::algorithmIndex, 3.0f}, {S::modDepthIndex, 0.8f}, {S::modRateIndex, 6.0f}, {S::spaceModeIndex, 1.0f}}, false, false, -1, false,
         {{S::modDepthIndex, 0.0f}, {S::spaceModeIndex, 0.0f}, {S::spaceIndex, 0.6f}}},
        {"22.05 kHz", 22050.0, {{S::algorithmIndex, 3.0f}}},
        {"384 kHz", 384000.0, {{S::algorithmIndex, 0.0f}}},
    };

    for (const auto& c : cases)
    {
        const auto reference = render (c, 1, 2);
        const auto stretched = render (c, fx::MicroGrainRackProcessor::longestVoiceStretch, 2);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (reference.getReadPointer (ch), stretched.getReadPointer (ch), sizeof (float) * (std::size_t)reference.getNumSamples()), 0)
                << c.name << ", channel " << ch;
        EXPECT_GT (test::energy (stretched, stretched.getNumSamples() / 2), 0.0) << c.name;
    }
}

// Past eight seconds every write replaces the oldest frame: voices still
// render ahead, and what they read is what a sample-by-sample render reads.
TEST (MicroGrainVoiceStretch, AFullHistoryGivesTheSameSamples)
{
    const StretchCase c{"layer weave over a full history", 44100.0, {{S::algorithmIndex, 0.0f}, {S::activityIndex, 1.0f}, {S::timeIndex, 1.0f}}, true};
    const auto reference = render (c, 1, 10);
    const auto stretched = render (c, fx::MicroGrainRackProcessor::longestVoiceStretch, 10);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (reference.getReadPointer (ch), stretched.getReadPointer (ch), sizeof (float) * (std::size_t)reference.getNumSamples()), 0) << ch;
}
} // namespace

namespace
{
std::uint64_t digestOf (const juce::AudioBuffer<float>& audio)
{
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a over the samples' bits
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            const auto v = audio.getSample (ch, i);
            std::memcpy (&bits, &v, sizeof bits);
            hash = (hash ^ bits) * 0x100000001b3ull;
        }
    return hash;
}
} // namespace

// What the onset analysis, the activity gate and the triggers make of a drum
// loop, pinned as the samples' digests: the detectors' arithmetic and the
// sample each verdict lands on stay as they are however the work is arranged
// (audio onsets with and without notes, the 176.4 kHz+ decimated analysis,
// hostile input, MIDI only, rates outside the analysis range).
TEST (MicroGrainVoiceStretch, TriggeredRendersKeepTheirKnownSamples)
{
    const StretchCase cases[]{
        {"layer weave, notes, hostile", 48000.0, {}, true, true},
        {"slice chain B, busy", 44100.0, {{S::algorithmIndex, 1.0f}, {S::variationIndex, 1.0f}, {S::activityIndex, 1.0f}, {S::timeIndex, 0.1f}}},
        {"cloud veil, notes", 48000.0, {{S::algorithmIndex, 3.0f}}, true},
        {"depth stream D", 192000.0, {{S::algorithmIndex, 4.0f}, {S::variationIndex, 3.0f}, {S::activityIndex, 0.9f}}},
        {"MIDI only", 48000.0, {{S::triggerSourceIndex, 1.0f}, {S::activityIndex, 1.0f}}, true},
        {"22.05 kHz", 22050.0, {}},
    };
    const std::uint64_t digests[]{0x978715e1416db64aull, 0x528a150ae59ee893ull, 0x4e7117dd9e297158ull, 0x98750af27aa3c82full, 0x2642bd7c896fd746ull, 0xae9c3a3a93eaa9cfull};
    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        const auto audio = render (cases[i], fx::MicroGrainRackProcessor::longestVoiceStretch, 3);
        EXPECT_EQ (digestOf (audio), digests[i]) << cases[i].name << ": 0x" << std::hex << digestOf (audio);
    }
}
} // namespace marlume
