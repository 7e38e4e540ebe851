/*
 * Checks that BoundedXmlReader accepts the binary XML blocks JUCE produces and returns null for
 * input that is too deep, cut short or malformed. The helpers wrap a text in the binary header, so
 * a test can damage the length or the text separately. The nesting scan and the plain text parser
 * are also called on their own, without that header.
 */
#include "common/BoundedXmlReader.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

using marlume::product::BoundedXmlReader;

namespace
{
// The layout is a 4-byte magic number and a 4-byte text length, both little-endian, then the text
// and a terminating zero that the length leaves out. Taking raw bytes lets a test pass invalid
// UTF-8 without a trip through juce::String.
juce::MemoryBlock binaryXmlOfBytes (const std::string& bytes)
{
    juce::MemoryBlock block;
    const juce::uint32 magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) bytes.size());
    block.append (&magic, 4);
    block.append (&length, 4);
    block.append (bytes.c_str(), bytes.size() + 1);
    return block;
}

juce::MemoryBlock binaryXmlOf (const juce::String& text)
{
    return binaryXmlOfBytes (text.toStdString());
}

juce::String nested (int depth)
{
    std::string text;
    // The quoted angle brackets are bait: a scan that counted them as tags would see two openings
    // per level and reject text that is exactly at the limit.
    for (int i = 0; i < depth; ++i) text += "<a x=\"<b>\">";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return juce::String (text);
}
} // namespace

TEST (BoundedXmlReader, ReadsWhatJuceWrites)
{
    juce::XmlElement element ("MARLUME");
    element.setAttribute ("state_schema_version", 59);
    element.createNewChildElement ("PARAM")->setAttribute ("id", "voice_mode");

    // The same bytes juce::AudioProcessor::copyXmlToBinary writes.
    const auto block = binaryXmlOf (element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

    auto xml = BoundedXmlReader::readBinaryXml (block.getData(), block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->isEquivalentTo (&element, false));
}

TEST (BoundedXmlReader, RefusesDeepOrBrokenInput)
{
    EXPECT_NE (BoundedXmlReader::readBinaryXml (binaryXmlOf (nested (BoundedXmlReader::maximumDepth)).getData(),
                                                binaryXmlOf (nested (BoundedXmlReader::maximumDepth)).getSize()), nullptr);

    const auto deep = binaryXmlOf (nested (100000));
    EXPECT_EQ (BoundedXmlReader::readBinaryXml (deep.getData(), deep.getSize()), nullptr);

    // Comments, CDATA and self-closing elements do not count as depth.
    std::string flat;
    // The scan is called directly because this text has no single root element to parse.
    for (int i = 0; i < 1000; ++i) flat += "<!-- <x> --><![CDATA[<y>]]><z a='>'/>";
    EXPECT_TRUE (BoundedXmlReader::nestingIsWithinLimit (flat.data(), flat.size()));

    auto lying = binaryXmlOf ("<MARLUME/>");
    const juce::uint32 huge = 0x7fffffff;
    lying.copyFrom (&huge, 4, 4);
    EXPECT_EQ (BoundedXmlReader::readBinaryXml (lying.getData(), lying.getSize()), nullptr);

    // A block cut short, even by its final '>', is truncated input.
    auto whole = binaryXmlOf ("<MARLUME a=\"1\"><PARAM/></MARLUME>");
    EXPECT_NE (BoundedXmlReader::readBinaryXml (whole.getData(), whole.getSize()), nullptr);
    // Two bytes less removes the terminating zero and the final '>', while the header still gives
    // the full length.
    EXPECT_EQ (BoundedXmlReader::readBinaryXml (whole.getData(), whole.getSize() - 2), nullptr);

    // Invalid UTF-8 makes JUCE's parser read past the end of the text.
    auto invalid = binaryXmlOfBytes ("<MARLUME><PARAM/></PARAM\xff\xff\xff\xffMARLUME>");
    EXPECT_EQ (BoundedXmlReader::readBinaryXml (invalid.getData(), invalid.getSize()), nullptr);

    const char garbage[] = "not binary xml at all";
    EXPECT_EQ (BoundedXmlReader::readBinaryXml (garbage, sizeof (garbage)), nullptr);
    EXPECT_EQ (BoundedXmlReader::readBinaryXml (nullptr, 100), nullptr);
}

TEST (BoundedXmlReader, RefusesATextCutShort)
{
    const auto parse = [] (const std::string& text) { return BoundedXmlReader::parseText (text.data(), text.size()); };
    EXPECT_NE (parse ("<MARLUME a=\"1\"><PARAM/></MARLUME>"), nullptr);
    EXPECT_NE (parse ("<?xml version=\"1.0\"?>\n<MARLUME/>\n\n"), nullptr);
    // The explicit length of 11 takes in the zero after the ten characters; without it the string
    // would end before that zero.
    EXPECT_NE (parse (std::string ("<MARLUME/>\0", 11)), nullptr);

    // Cut inside the root's opening tag: JUCE's parser alone reads these as
    // a whole element.
    for (const auto* cut : { "<MARLUME", "<MARLUME a=\"1\"", "<MARLUME a=\"1\" ", "<MARLUME a=\"1\"><PARAM", "" })
        EXPECT_EQ (parse (cut), nullptr) << '"' << cut << '"';
}
