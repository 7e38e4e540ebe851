// Random damage to valid inputs of the state parsers: the plug-in state
// container with its binary XML, and the micro-grain hold chunk. Under
// AddressSanitizer every mutation must be refused or read cleanly, never
// read out of bounds or allocate without limit.

#include "fx/MicroGrainHoldStateChunk.h"
#include "common/BoundedXmlReader.h"
#include "plugin/ProjectStateContainer.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
juce::MemoryBlock mutated (const juce::MemoryBlock& source, std::mt19937& random)
{
    auto bytes = source;
    auto* data = static_cast<std::uint8_t*> (bytes.getData());

    switch (random() % 4)
    {
        case 0: // flip a few bytes
            for (int i = 0; i < 1 + (int) (random() % 4); ++i)
                data[random() % bytes.getSize()] ^= (std::uint8_t) (1 + random() % 255);
            break;
        case 1: // cut the tail
            bytes.setSize (random() % bytes.getSize());
            break;
        case 2: // overwrite a 32-bit field with an extreme value
        {
            const std::uint32_t extremes[] { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 17u, 8388609u };
            const auto value = extremes[random() % std::size (extremes)];
            if (bytes.getSize() >= 4)
                bytes.copyFrom (&value, (int) ((random() % (bytes.getSize() - 3)) & ~3u), 4);
            break;
        }
        default: // append garbage
        {
            const auto extra = 1 + random() % 64;
            for (size_t i = 0; i < extra; ++i)
            {
                const auto byte = (std::uint8_t) random();
                bytes.append (&byte, 1);
            }
            break;
        }
    }
    return bytes;
}

juce::MemoryBlock validState()
{
    juce::XmlElement root ("MARLUME");
    root.setAttribute ("state_schema_version", 59);
    for (int i = 0; i < 40; ++i)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", "p" + juce::String (i));
        param->setAttribute ("value", i * 0.25);
    }
    root.createNewChildElement ("mod_assignments")->createNewChildElement ("mod_assignment")->setAttribute ("amount", 0.5);

    const auto text = root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    juce::MemoryBlock xml;
    const auto magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8());
    xml.append (&magic, 4);
    xml.append (&length, 4);
    xml.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

    juce::MemoryBlock chunk (300);
    chunk.fillWith (0x33);
    juce::MemoryBlock container;
    marlume::presets::ProjectStateContainer::write (xml, { chunk, chunk }, container);
    return container;
}
} // namespace

TEST (StateParsersFuzz, DamagedContainersAreRefusedOrReadWithinBounds)
{
    const auto valid = validState();
    std::mt19937 random (99);

    for (int i = 0; i < 20000; ++i)
    {
        const auto input = mutated (valid, random);
        juce::MemoryBlock xml;
        std::vector<juce::MemoryBlock> chunks;
        const auto isContainer = marlume::presets::ProjectStateContainer::read (input.getData(), (int) input.getSize(), xml, chunks);
        ASSERT_LE (chunks.size(), 16u);

        const auto& source = isContainer ? xml : input;
        auto parsed = marlume::product::BoundedXmlReader::readBinaryXml (source.getData(), source.getSize());
        if (parsed != nullptr)
            ASSERT_FALSE (parsed->getTagName().isEmpty());
    }
}

TEST (StateParsersFuzz, DamagedHoldChunksAreRefusedOrReadWithinBounds)
{
    marlume::fx::HoldAudioSnapshot audio;
    audio.sampleRate = 48000.0;
    audio.left.assign (512, 0.25f);
    audio.right.assign (512, -0.25f);
    audio.frameCount = 512;
    audio.startFrame = 1000;
    audio.endFrame = 1512;
    audio.sourceKind = 0;
    audio.peak = 0.25f;
    audio.rms = 0.25f;
    audio.ready = true;

    marlume::fx::FxSlotIdentity identity { 3, 7, "0123456789abcdef0123456789abcdef" };
    juce::MemoryBlock chunk;
    ASSERT_TRUE (marlume::fx::MicroGrainHoldStateChunk::serialise (identity, audio, chunk));

    std::mt19937 random (5);
    for (int i = 0; i < 20000; ++i)
    {
        const auto input = mutated (chunk, random);
        marlume::fx::FxSlotIdentity readIdentity;
        marlume::fx::HoldAudioSnapshot readAudio;
        if (marlume::fx::MicroGrainHoldStateChunk::deserialise (input, readIdentity, readAudio))
            ASSERT_EQ (readAudio.left.size(), readAudio.right.size());
    }
}
