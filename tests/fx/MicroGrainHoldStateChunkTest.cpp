#include "fx/MicroGrainHoldStateChunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using marlume::fx::FxSlotIdentity;
using marlume::fx::HoldAudioSnapshot;
using marlume::fx::MicroGrainHoldStateChunk;

namespace
{
const FxSlotIdentity identity{3, 42, "0123456789abcdef0123456789abcdef"};

// Byte offsets of the fields in a chunk written for `identity` (32-byte id).
constexpr size_t slotOffset = 8, generationOffset = 12, idOffset = 20, rateOffset = 53, kindOffset = 61,
                 frameCountOffset = 89, fadeOffset = 93, peakOffset = 97, samplesOffset = 105;

HoldAudioSnapshot makeAudio (std::uint32_t frames, double rate = 48000.0)
{
    HoldAudioSnapshot audio;
    audio.sampleRate = rate;
    audio.sourceKind = 1;
    audio.startFrame = 1000;
    audio.endFrame = 1000 + frames;
    audio.sliceId = 0xFEDCBA9876543210ull; // above the int64 range: stored as its bit pattern
    audio.seed = 0x0123456789ABCDEFull;
    audio.captureSerial = 7;
    audio.frameCount = frames;
    audio.edgeFadeFrames = 96;
    audio.ready = true;
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        audio.left.push_back (std::sin (0.01f * (float)i));
        audio.right.push_back (-0.5f * std::cos (0.02f * (float)i));
    }
    audio.peak = 1.0f;
    audio.rms = 0.6f;
    return audio;
}

juce::MemoryBlock validChunk (std::uint32_t frames = 64)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (MicroGrainHoldStateChunk::serialise (identity, makeAudio (frames), block));
    return block;
}

template <typename Value>
void poke (juce::MemoryBlock& block, size_t offset, Value value)
{
    static_assert (std::endian::native == std::endian::little);
    std::memcpy (static_cast<char*> (block.getData()) + offset, &value, sizeof (Value));
}
} // namespace

TEST (MicroGrainHoldStateChunk, RoundTripKeepsIdentityCountersAndEverySample)
{
    const auto audio = makeAudio (1000);
    juce::MemoryBlock block;
    ASSERT_TRUE (MicroGrainHoldStateChunk::serialise (identity, audio, block));

    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    EXPECT_EQ (block.getSize(), samplesOffset + 1000 * 8);
    EXPECT_EQ (std::vector<std::uint8_t> (bytes, bytes + 8), (std::vector<std::uint8_t>{0x43, 0x48, 0x47, 0x4D, 1, 0, 0, 0}));
    EXPECT_EQ (bytes[idOffset + 32], 0);

    FxSlotIdentity readIdentity{9, 9, "stale"};
    HoldAudioSnapshot read = makeAudio (3);
    ASSERT_TRUE (MicroGrainHoldStateChunk::deserialise (block, readIdentity, read));

    EXPECT_EQ (readIdentity, identity);
    EXPECT_TRUE (read.isValid());
    EXPECT_EQ (read.sampleRate, audio.sampleRate);
    EXPECT_EQ (read.sourceKind, audio.sourceKind);
    EXPECT_EQ (read.startFrame, 0u);
    EXPECT_EQ (read.endFrame, 1000u);
    EXPECT_EQ (read.sliceId, audio.sliceId);
    EXPECT_EQ (read.seed, audio.seed);
    EXPECT_EQ (read.captureSerial, audio.captureSerial);
    EXPECT_EQ (read.contentHash, 0u);
    EXPECT_EQ (read.frameCount, audio.frameCount);
    EXPECT_EQ (read.edgeFadeFrames, audio.edgeFadeFrames);
    EXPECT_EQ (read.peak, audio.peak);
    EXPECT_EQ (read.rms, audio.rms);
    EXPECT_EQ (read.left, audio.left);
    EXPECT_EQ (read.right, audio.right);
}

TEST (MicroGrainHoldStateChunk, SerialiseRefusesWhatCouldNotBeReadBackAndLeavesTheBlock)
{
    struct Case
    {
        const char* name;
        FxSlotIdentity identity;
        std::function<void (HoldAudioSnapshot&)> spoil;
    };

    const auto none = [] (HoldAudioSnapshot&) {};
    const std::vector<Case> cases{
        {"slot 0", {0, 42, identity.instanceUuid}, none},
        {"slot 17", {17, 42, identity.instanceUuid}, none},
        {"generation 0", {3, 0, identity.instanceUuid}, none},
        {"empty id", {3, 42, ""}, none},
        {"overlong id", {3, 42, juce::String::repeatedString ("a", 256)}, none},
        {"not ready", identity, [] (HoldAudioSnapshot& a)
         { a.ready = false; }},
        {"short channel", identity, [] (HoldAudioSnapshot& a)
         { a.right.pop_back(); }},
        {"rate 22050", identity, [] (HoldAudioSnapshot& a)
         { a.sampleRate = 22050.0; }},
        {"NaN sample", identity, [] (HoldAudioSnapshot& a)
         { a.left[5] = std::numeric_limits<float>::quiet_NaN(); }},
        {"infinite rms", identity, [] (HoldAudioSnapshot& a)
         { a.rms = std::numeric_limits<float>::infinity(); }},
    };

    for (const auto& c : cases)
    {
        auto audio = makeAudio (32);
        c.spoil (audio);
        juce::MemoryBlock block ("keep", 4);
        EXPECT_FALSE (MicroGrainHoldStateChunk::serialise (c.identity, audio, block)) << c.name;
        EXPECT_EQ (block, juce::MemoryBlock ("keep", 4)) << c.name;
    }

    juce::MemoryBlock block;
    EXPECT_FALSE (MicroGrainHoldStateChunk::serialise (identity, makeAudio (MicroGrainHoldStateChunk::maximumFrameCount + 1), block));
}

TEST (MicroGrainHoldStateChunk, DeserialiseRefusesMalformedChunksWhole)
{
    using Spoil = std::function<void (juce::MemoryBlock&)>;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto frames = 64u;
    const auto fullSize = samplesOffset + frames * 8;

    const std::vector<std::pair<const char*, Spoil>> cases{
        {"empty", [] (juce::MemoryBlock& b)
         { b.reset(); }},
        {"magic only", [] (juce::MemoryBlock& b)
         { b.setSize (4); }},
        {"cut inside the id", [] (juce::MemoryBlock& b)
         { b.setSize (idOffset + 10); }},
        {"cut in the header", [] (juce::MemoryBlock& b)
         { b.setSize (frameCountOffset + 2); }},
        {"cut in the samples", [=] (juce::MemoryBlock& b)
         { b.setSize (fullSize - 1); }},
        {"trailing byte", [=] (juce::MemoryBlock& b)
         { b.setSize (fullSize + 1, true); }},
        {"wrong magic", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, 0, 0x4D524C48); }},
        {"version 2", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, 4, 2); }},
        {"slot 0", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, slotOffset, 0); }},
        {"slot 17", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, slotOffset, 17); }},
        {"generation 0", [] (juce::MemoryBlock& b)
         { poke<std::int64_t> (b, generationOffset, 0); }},
        {"negative generation", [] (juce::MemoryBlock& b)
         { poke<std::int64_t> (b, generationOffset, -5); }},
        {"empty id", [] (juce::MemoryBlock& b)
         { poke<std::uint8_t> (b, idOffset, 0); }},
        {"id not UTF-8", [] (juce::MemoryBlock& b)
         { poke<std::uint8_t> (b, idOffset + 3, 0xFF); }},
        {"id without terminator", [] (juce::MemoryBlock& b)
         {
             b.setSize (idOffset);
             b.append (juce::String::repeatedString ("a", 300).toRawUTF8(), 300);
         }},
        {"NaN rate", [] (juce::MemoryBlock& b)
         { poke<double> (b, rateOffset, std::numeric_limits<double>::quiet_NaN()); }},
        {"rate 44099", [] (juce::MemoryBlock& b)
         { poke<double> (b, rateOffset, 44099.0); }},
        {"rate 192001", [] (juce::MemoryBlock& b)
         { poke<double> (b, rateOffset, 192001.0); }},
        {"no frames", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, frameCountOffset, 0); }},
        {"negative frames", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, frameCountOffset, -64); }},
        {"768,001 frames", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, frameCountOffset, 768001); }},
        {"more frames than body", [=] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, frameCountOffset, (std::int32_t)frames + 1); }},
        {"fewer frames than body", [=] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, frameCountOffset, (std::int32_t)frames - 1); }},
        {"huge frame count", [] (juce::MemoryBlock& b)
         { poke<std::int32_t> (b, frameCountOffset, std::numeric_limits<std::int32_t>::max()); }},
        {"NaN peak", [=] (juce::MemoryBlock& b)
         { poke<float> (b, peakOffset, nan); }},
        {"NaN left sample", [=] (juce::MemoryBlock& b)
         { poke<float> (b, samplesOffset + 4 * 10, nan); }},
        {"infinite last right sample", [=] (juce::MemoryBlock& b)
         { poke<float> (b, fullSize - 4, -std::numeric_limits<float>::infinity()); }},
        {"over 8 MiB", [] (juce::MemoryBlock& b)
         { b.setSize (MicroGrainHoldStateChunk::maximumChunkBytes + 1, true); }},
    };

    for (const auto& [name, spoil] : cases)
    {
        auto block = validChunk (frames);
        spoil (block);

        FxSlotIdentity readIdentity{9, 9, "stale"};
        HoldAudioSnapshot read = makeAudio (3);
        EXPECT_FALSE (MicroGrainHoldStateChunk::deserialise (block, readIdentity, read)) << name;
        EXPECT_EQ (readIdentity, FxSlotIdentity{}) << name;
        EXPECT_FALSE (read.ready) << name;
        EXPECT_TRUE (read.left.empty() && read.right.empty()) << name;
    }
}

TEST (MicroGrainHoldStateChunk, DeserialiseTightensOutOfRangeKindAndFade)
{
    auto block = validChunk();
    poke<std::int32_t> (block, kindOffset, 9);
    poke<std::int32_t> (block, fadeOffset, -12);

    FxSlotIdentity readIdentity;
    HoldAudioSnapshot read;
    ASSERT_TRUE (MicroGrainHoldStateChunk::deserialise (block, readIdentity, read));
    EXPECT_EQ (read.sourceKind, 3);
    EXPECT_EQ (read.edgeFadeFrames, 0u);
}

TEST (MicroGrainHoldStateChunk, LargestChunkFitsTheStateLimit)
{
    const auto block = validChunk (MicroGrainHoldStateChunk::maximumFrameCount);
    EXPECT_LE (block.getSize(), MicroGrainHoldStateChunk::maximumChunkBytes);

    FxSlotIdentity readIdentity;
    HoldAudioSnapshot read;
    EXPECT_TRUE (MicroGrainHoldStateChunk::deserialise (block, readIdentity, read));
    EXPECT_EQ (read.frameCount, MicroGrainHoldStateChunk::maximumFrameCount);
}
