// Random damage to valid inputs of the state parsers: the plug-in state
// container with its binary XML, the micro-grain hold chunk, the user
// wavetable nodes and WAV files imported as user wavetables. Under
// AddressSanitizer every mutation must be refused or read cleanly, never
// read out of bounds or allocate without limit.

#include "fx/MicroGrainHoldStateChunk.h"
#include "common/BoundedXmlReader.h"
#include "plugin/ProjectStateContainer.h"
#include "tests/wavetable/authoring/WavTestFiles.h"
#include "wavetable/authoring/UserBank.h"
#include "wavetable/authoring/WavImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
// Returns a copy with one kind of damage, so the caller's valid input serves every round. The
// source must not be empty, because positions are drawn modulo its size.
juce::MemoryBlock mutated (const juce::MemoryBlock& source, std::mt19937& random)
{
    auto bytes = source;
    auto* data = static_cast<std::uint8_t*> (bytes.getData());

    switch (random() % 4)
    {
        case 0: // flip a few bytes
            // The bound is drawn again on each pass, but stays between 1 and 4, so one to four
            // flips are made. The XOR value is never 0, so each flip changes its byte.
            for (int i = 0; i < 1 + (int) (random() % 4); ++i)
                data[random() % bytes.getSize()] ^= (std::uint8_t) (1 + random() % 255);
            break;
        case 1: // cut the tail
            // The new size is at most one byte short of the old one and may be 0, so the parsers
            // also meet empty input.
            bytes.setSize (random() % bytes.getSize());
            break;
        case 2: // overwrite a 32-bit field with an extreme value
        {
            // 0x7fffffff and 0x80000000 lie on either side of the signed 32-bit limit, and 17 is
            // one more than the chunk count the container test allows.
            const std::uint32_t extremes[] { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 17u, 8388609u };
            const auto value = extremes[random() % std::size (extremes)];
            // The offset is rounded down to a multiple of 4 and the write stays inside the block:
            // with 10 bytes the draw is 0 to 6, giving offset 0 or 4. Blocks under 4 bytes are
            // left as they are.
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

// Builds the undamaged input from the inside out: an XML tree, its text behind a binary header,
// then the container holding that and two extra chunks.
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
    // The header is written by hand as two little-endian 32-bit fields, whatever the host's byte
    // order. The length leaves out the terminating zero, although the zero is appended with the
    // text.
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
    // A fixed seed repeats the same sequence of draws, so a failing round can be reached again.
    std::mt19937 random (99);

    for (int i = 0; i < 20000; ++i)
    {
        const auto input = mutated (valid, random);
        juce::MemoryBlock xml;
        std::vector<juce::MemoryBlock> chunks;
        const auto isContainer = marlume::presets::ProjectStateContainer::read (input.getData(), (int) input.getSize(), xml, chunks);
        // Checked for refused input too: a damaged count must not leave an oversized list behind.
        ASSERT_LE (chunks.size(), 16u);

        // When the container is refused, the raw damaged bytes go to the XML reader instead, so it
        // runs in every round. Null from it counts as a refusal and passes.
        const auto& source = isContainer ? xml : input;
        auto parsed = marlume::product::BoundedXmlReader::readBinaryXml (source.getData(), source.getSize());
        if (parsed != nullptr)
            ASSERT_FALSE (parsed->getTagName().isEmpty());
    }
}

TEST (StateParsersFuzz, DamagedHoldChunksAreRefusedOrReadWithinBounds)
{
    // The fields agree with each other: 512 samples a side, frames 1000 to 1512, and a constant
    // level of 0.25 whose peak and RMS are both 0.25. Any mismatch seen later therefore comes from
    // the damage.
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
    // Stops the test here if no chunk was made, since the loop needs a filled one to damage.
    ASSERT_TRUE (marlume::fx::MicroGrainHoldStateChunk::serialise (identity, audio, chunk));

    std::mt19937 random (5);
    for (int i = 0; i < 20000; ++i)
    {
        const auto input = mutated (chunk, random);
        // Fresh outputs each round keep the result of an earlier read from satisfying the check
        // below.
        marlume::fx::FxSlotIdentity readIdentity;
        marlume::fx::HoldAudioSnapshot readAudio;
        if (marlume::fx::MicroGrainHoldStateChunk::deserialise (input, readIdentity, readAudio))
            ASSERT_EQ (readAudio.left.size(), readAudio.right.size());
    }
}

namespace
{
using marlume::wavetable::authoring::Document;
using marlume::wavetable::authoring::UserBank;

// Makes three tables of growing size: cycles of 64, 128 and 256 samples with 1, 2 and 3 frames, so
// 64, 256 and 768 samples in all. The samples come from the caller's generator and so shift its
// later draws.
juce::ValueTree validUserBank (std::mt19937& random)
{
    juce::ValueTree bank ("user_wavetables");
    bank.setProperty ("version", 1, nullptr);

    for (int t = 0; t < 3; ++t)
    {
        const int frameSize = 64 << t;
        std::vector<float> samples ((std::size_t) frameSize * (std::size_t) (t + 1));
        // A draw of 0 gives -1 and a draw of 2000 gives +1, so both ends of the permitted range
        // can occur.
        for (auto& sample : samples)
            sample = (float) (random() % 2001) / 1000.0f - 1.0f;

        Document document;
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a tree.
        EXPECT_TRUE (Document::fromFrames ("Table " + juce::String (t), frameSize, samples,
                                           (marlume::wavetable::authoring::SourceKind) t, "source", document)
                         .wasOk());
        bank.appendChild (document.toState(), nullptr);
    }

    return bank;
}

// Mixes types as well as values, because a property may come back as a number, text, binary data
// or nothing. Some texts look almost right, such as a number with a leading zero.
juce::var randomValue (std::mt19937& random)
{
    switch (random() % 9)
    {
        case 0: return (int) random();
        case 1: return juce::String ((int) (random() % 5000) - 100);
        case 2: return "0" + juce::String ((int) (random() % 3000));
        case 3: return (double) (random() % 3000);
        case 4: return (juce::int64) random();
        case 5: return juce::var();
        case 6: return juce::String::repeatedString ("x", (int) (random() % 200));
        case 7: return "user:" + juce::String::toHexString ((juce::int64) random()).paddedLeft ('0', 32);
        default:
        {
            // The size runs from 0 to 2999 bytes, so an empty block is possible.
            juce::MemoryBlock block (random() % 3000);
            for (size_t i = 0; i < block.getSize(); ++i)
                block[i] = (char) random();
            return block;
        }
    }
}

/** One structural or byte-level change somewhere in the bank's tree. */
void damage (juce::ValueTree& bank, std::mt19937& random)
{
    // A ValueTree is a handle to shared data, so changes made through node alter the caller's bank
    // in place. While the bank has children, three draws in four pick one of them and the rest
    // pick the bank itself.
    juce::ValueTree node = bank;
    if (bank.getNumChildren() > 0 && random() % 4 != 0)
        node = bank.getChild ((int) (random() % (unsigned) bank.getNumChildren()));

    const int properties = node.getNumProperties();
    // Each call draws anew, so two calls in one statement may name different properties. A node
    // without properties gets the name x, which avoids a modulo by zero.
    const auto someProperty = [&] { return properties > 0 ? node.getPropertyName ((int) (random() % (unsigned) properties)) : juce::Identifier ("x"); };

    switch (random() % 7)
    {
        case 0: node.setProperty (someProperty(), randomValue (random), nullptr); break;
        case 1: node.removeProperty (someProperty(), nullptr); break;
        case 2: node.setProperty ("extra" + juce::String ((int) (random() % 3)), randomValue (random), nullptr); break;
        // The copy is needed because a node can have only one parent. On the bank this repeats its
        // first table, or adds an empty one.
        case 3: node.appendChild (node.getNumChildren() > 0 && random() % 2 ? node.getChild (0).createCopy() : juce::ValueTree ("user_wavetable"), nullptr); break;
        case 4: // flip bytes of a payload, or cut it
        {
            // The pointer is null when the property is absent or no longer binary, for instance on
            // the bank itself, and this case then changes nothing.
            if (auto* payload = node.getProperty ("samples").getBinaryData())
            {
                // Edits a copy, since the pointer leads to the value that setProperty replaces.
                // The size checks guard the modulo against an empty block.
                auto block = *payload;
                if (random() % 2 == 0 && block.getSize() > 0)
                    block.setSize (random() % block.getSize());
                else
                    for (int i = 0; i < 4 && block.getSize() > 0; ++i)
                        block[random() % block.getSize()] ^= (char) (1 + random() % 255);
                node.setProperty ("samples", block, nullptr);
            }
            break;
        }
        case 5: if (node.getNumChildren() > 0) node.removeChild (0, nullptr); break;
        default: node.setProperty (someProperty(), node.getProperty (someProperty()), nullptr); break; // move a value to another name
    }
}

// A failing ASSERT leaves only this helper: the test is marked as failed, but its loop goes on.
void expectSaneBank (const UserBank& bank)
{
    ASSERT_LE (bank.documents.size(), (std::size_t) UserBank::maxDocuments);
    std::size_t total = 0;
    for (const auto& document : bank.documents)
    {
        ASSERT_TRUE (document.validate().wasOk());
        // The sample limit applies to the whole bank, so the tables are added up before the check.
        total += document.samples.size();
    }
    ASSERT_LE (total, UserBank::maxTotalSamples);
}
} // namespace

TEST (StateParsersFuzz, DamagedUserWavetableNodesAreRefusedOrReadValid)
{
    // A refusal must carry one of these texts exactly, so rewording an error in the parsers means
    // changing this list as well.
    const juce::StringArray messages { "Invalid user wavetable identity or name.",
                                       "Cycle size must be a power of two from 64 to 2048 samples.",
                                       "Provide 1-256 complete cycles; partial frames are not accepted.",
                                       "Cycle samples must be finite and within -1 to +1.",
                                       "Invalid user wavetable state header.",
                                       "Invalid user wavetable sample payload.",
                                       "Invalid user wavetable bank.",
                                       "User table already exists; save as a new table.",
                                       "User bank exceeds 8 tables or 16 MiB of cycle samples." };
    std::mt19937 random (14);
    const auto valid = validUserBank (random);
    int banksRead = 0, banksRefused = 0;

    for (int i = 0; i < 6000; ++i)
    {
        // A deep copy is required, because damage writes through the shared handle and would
        // otherwise wear down the valid bank round by round.
        auto tree = valid.createCopy();
        for (int changes = 1 + (int) (random() % 3); changes > 0; --changes)
            damage (tree, random);

        // Also through the XML the state travels in, with its text damaged.
        if (random() % 3 == 0)
        {
            auto xml = tree.toXmlString();
            for (int k = 0; k < 3; ++k)
            {
                // Replaces one character with a printable one from 32 to 126, which keeps the
                // length and mostly tests the XML parser and the attribute texts.
                const int at = (int) (random() % (unsigned) xml.length());
                xml = xml.substring (0, at) + juce::String::charToString ((juce::juce_wchar) (32 + random() % 95)) + xml.substring (at + 1);
            }
            // Text that no longer parses yields an invalid tree. That is passed on too, and the
            // loop over its children then does nothing.
            tree = juce::ValueTree::fromXml (xml);
        }

        UserBank bank;
        const auto result = UserBank::fromState (tree, bank);
        if (result.wasOk())
        {
            expectSaneBank (bank);
            ++banksRead;
        }
        else
        {
            ASSERT_TRUE (messages.contains (result.getErrorMessage())) << result.getErrorMessage();
            ++banksRefused;
        }

        // Reads each table on its own as well, so the table reader is tested even when the bank
        // was refused as a whole.
        for (const auto& child : tree)
        {
            Document document;
            const auto read = Document::fromState (child, document);
            if (read.wasOk())
                ASSERT_TRUE (document.validate().wasOk());
            else
                ASSERT_TRUE (messages.contains (read.getErrorMessage())) << read.getErrorMessage();
        }
    }

    // The damage must leave some banks readable, or the run proves little.
    EXPECT_GT (banksRead, 100);
    // The opposite guard: a reader that accepted nearly everything would fail here.
    EXPECT_GT (banksRefused, 1000);
}

namespace
{
namespace wav = marlume::wavetable::authoring::test;

std::vector<wav::Bytes> validWavFiles()
{
    // At 48000 Hz a 750 Hz sine repeats every 64 samples, the cycle size the test asks for, so
    // 4096 samples hold 64 whole cycles. The 375 Hz one repeats every 128.
    const auto left = wav::sineSamples (750.0, 48000.0, 4096, 0.6);
    const auto right = wav::sineSamples (375.0, 48000.0, 4096, -0.3);
    // Both chunks are sized for exactly one entry: 36 header bytes and a 24-byte loop make 60, and
    // a 4-byte count and a 24-byte cue point make 28. Damage to a count then claims more entries
    // than there are bytes.
    wav::Bytes smpl (60, 0);
    smpl[28] = 1; // one loop
    wav::Bytes cue (28, 0);
    cue[0] = 1; // one cue point
    wav::Bytes bext (602, 'b');

    // Extra chunks stand before the format, between format and data, and after the data, so damage
    // also reaches the walk from chunk to chunk. The three-byte chunk brings in the odd size that
    // RIFF pads to an even one.
    return {
        wav::monoFile (left),
        wav::riffFile ({ wav::Chunk { "odd ", wav::Bytes (3, 1) }, wav::formatChunk (3, 2, 44100, 32), wav::dataChunk ({ left, right }, 0),
                         wav::Chunk { "LIST", wav::Bytes (26, 'a') } }),
        wav::riffFile ({ wav::extensibleChunk (2, 96000, 24, 20, 1), wav::Chunk { "smpl", smpl }, wav::dataChunk ({ left, right }, 24) }),
        wav::riffFile ({ wav::formatChunk (1, 1, 22050, 8), wav::Chunk { "cue ", cue }, wav::Chunk { "bext", bext }, wav::dataChunk ({ left }, 8) }),
    };
}
} // namespace

TEST (StateParsersFuzz, DamagedWavFilesAreRefusedOrImportedValid)
{
    using namespace marlume::wavetable::authoring;

    // Only the start of a message is compared, so its details may vary, but an error with a new
    // opening must be added here.
    const juce::StringArray prefixes { "Choose", "Invalid", "Truncated", "Use ", "Multiple", "Missing", "WAV ", "This mono",
                                       "Could not", "Auto needs", "No pitched", "No stable", "Pitch is not", "Provide", "Cycle" };
    const auto files = validWavFiles();
    std::mt19937 random (21);
    int imported = 0, refused = 0;

    for (int i = 0; i < 3000; ++i)
    {
        // The file changes every round and the mode every four, so 24 rounds pair each of the four
        // files with each of the six modes: round 21 takes file 1 in mode 5. The 3000 rounds cover
        // each pair 125 times.
        const auto& valid = files[(std::size_t) i % files.size()];
        const juce::MemoryBlock source (valid.data(), valid.size());
        const auto input = mutated (source, random);

        // Exact cycles half the time, Raw a third, Auto (the slow one) a sixth.
        const int mode = (i / 4) % 6;
        ImportOptions options;
        options.cycleSize = mode < 3 ? 64 : 0;
        options.detectPitch = mode == 5;
        options.channel = (int) (random() % 3);

        Document document;
        // Kept to prove that a refused import leaves the caller's document untouched, which the
        // comparison in the refusal branch checks.
        const auto before = document;
        PitchImportReport report;
        const auto result = importWav (input.getData(), input.getSize(), options, "Fuzz", document, &report);

        if (result.wasOk())
        {
            ASSERT_TRUE (document.validate().wasOk());
            ++imported;
        }
        else
        {
            const auto message = result.getErrorMessage();
            ASSERT_TRUE (std::any_of (prefixes.begin(), prefixes.end(), [&] (const juce::String& p) { return message.startsWith (p); })) << message;
            ASSERT_TRUE (document == before);
            ++refused;
        }
    }

    // Both outcomes need a minimum, so that neither branch above goes almost untested.
    EXPECT_GT (imported, 100);
    EXPECT_GT (refused, 1000);
}
