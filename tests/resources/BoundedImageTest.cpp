/*
 * Checks that boundedImage loads a PNG file within its limits and returns an invalid image for
 * anything else. Test files are built in memory, some with false header claims, and written to a
 * temporary folder by the fixture.
 */
#include "resources/ResourceImage.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock encodePng (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

/** A PNG signature and IHDR claiming the size, followed by padding. */
juce::MemoryBlock headerClaiming (std::uint32_t width, std::uint32_t height, size_t totalSize)
{
    auto block = encodePng (1, 1);
    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    // In a PNG the width starts at byte 16 and the height at byte 20, highest byte first. 100000
    // is written as 00 01 86 A0.
    for (int i = 0; i < 4; ++i)
    {
        bytes[16 + i] = (std::uint8_t) (width >> (24 - 8 * i));
        bytes[20 + i] = (std::uint8_t) (height >> (24 - 8 * i));
    }
    // The larger of the two sizes keeps the encoded picture whole, and the added bytes are zeroed.
    block.setSize (juce::jmax (totalSize, block.getSize()), true);
    return block;
}
} // namespace

class BoundedImage : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::TemporaryFile folder;

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        // TemporaryFile only picks an unused path, so the folder has to be created before a file
        // can go into it.
        folder.getFile().createDirectory();
        auto file = folder.getFile().getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }
};

TEST_F (BoundedImage, ReadsAPackArtworkWithinItsLimits)
{
    const auto image = marlume::resources::boundedImage (write ("artwork.png", encodePng (64, 48)));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 64);
    EXPECT_EQ (image.getHeight(), 48);
    // 2048 is the widest edge accepted; the refusal cases try 2049.
    EXPECT_TRUE (marlume::resources::boundedImage (write ("edge.png", encodePng (2048, 2))).isValid());
}

TEST_F (BoundedImage, RefusesCorruptOversizedAndForeignFiles)
{
    auto truncated = encodePng (64, 48);
    truncated.setSize (truncated.getSize() / 2);
    auto corrupt = encodePng (64, 48);
    // XOR with a nonzero value is certain to change the byte.
    static_cast<char*> (corrupt.getData())[40] ^= 0x5a;
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 8, 8, true), jpeg);

    // The last case is one byte over 8 MiB with a modest claimed size of 16 x 16.
    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "empty", {} },
        { "truncated", truncated },
        { "corrupt", corrupt },
        { "jpeg", jpeg.getMemoryBlock() },
        { "text", juce::MemoryBlock ("not an image at all, just words", 31) },
        { "too wide", encodePng (2049, 1) },
        { "claims 100000 x 100000", headerClaiming (100000, 100000, 4096) },
        { "claims 0 x 10", headerClaiming (0, 10, 4096) },
        { "over 8 MiB", headerClaiming (16, 16, 8 * 1024 * 1024 + 1) },
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE (marlume::resources::boundedImage (write ("artwork.png", bytes)).isValid()) << name;

    EXPECT_FALSE (marlume::resources::boundedImage (folder.getFile().getChildFile ("missing.png")).isValid());
    // A 64 x 48 picture passes with the default limits, but its file is longer than the 64 bytes
    // allowed here.
    EXPECT_FALSE (marlume::resources::boundedImage (write ("small.png", encodePng (64, 48)), { 64, 2048 }).isValid())
        << "the byte limit is the caller's";
}
