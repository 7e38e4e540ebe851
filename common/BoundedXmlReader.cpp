#include "common/BoundedXmlReader.h"

#include <cstring>
#include <string_view>

namespace marlume::product
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356; // "VC2!"

size_t skipPast (std::string_view text, size_t from, std::string_view terminator)
{
    const auto found = text.find (terminator, from);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}
} // namespace

bool BoundedXmlReader::nestingIsWithinLimit (const char* data, size_t length)
{
    const std::string_view text (data, length);
    int depth = 0;
    size_t i = 0;

    while (i < text.size())
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (text.compare (i, 4, "<!--") == 0)            { i = skipPast (text, i + 4, "-->"); continue; }
        if (text.compare (i, 9, "<![CDATA[") == 0)       { i = skipPast (text, i + 9, "]]>"); continue; }
        if (text.compare (i, 2, "<?") == 0)              { i = skipPast (text, i + 2, "?>"); continue; }
        if (text.compare (i, 2, "<!") == 0)              { i = skipPast (text, i + 2, ">"); continue; }

        if (text.compare (i, 2, "</") == 0)
        {
            depth = juce::jmax (0, depth - 1);
            i = skipPast (text, i + 2, ">");
            continue;
        }

        // An opening tag: walk to its end, skipping quoted attribute values.
        ++i;
        bool selfClosing = false;
        while (i < text.size() && text[i] != '>')
        {
            if (text[i] == '"' || text[i] == '\'')
            {
                const auto quote = text[i];
                const auto close = text.find (quote, i + 1);
                i = close == std::string_view::npos ? text.size() : close + 1;
                continue;
            }

            selfClosing = text[i] == '/';
            ++i;
        }
        ++i;

        if (! selfClosing && ++depth > maximumDepth)
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> BoundedXmlReader::readBinaryXml (const void* data, size_t size)
{
    if (data == nullptr || size < 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    const auto declaredLength = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto available = size - 8;
    // JUCE's own reader takes the shorter of the declared length and the bytes
    // present; here a block shorter than it says is truncated and refused
    // (JUCE's parser accepts a root missing its final '>').
    if (declaredLength == 0 || declaredLength > maximumTextBytes || declaredLength > available)
        return {};

    auto textLength = declaredLength;
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes + 8, 0, textLength)))
        textLength = (size_t) (zero - (bytes + 8));

    return parseText (bytes + 8, textLength);
}

std::unique_ptr<juce::XmlElement> BoundedXmlReader::parseText (const char* text, size_t length)
{
    if (text == nullptr)
        return {};

    if (length >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
    {
        text += 3;
        length -= 3;
    }

    if (length == 0 || length > maximumTextBytes
        || ! juce::CharPointer_UTF8::isValidString (text, (int) length)
        || ! nestingIsWithinLimit (text, length))
        return {};

    // A document ends with a tag's '>': JUCE's parser takes a root cut off
    // inside its opening tag ("<MARLUME", "<MARLUME a=\"1\"") as a whole
    // element, so a file cut short would read as a valid, emptier one.
    auto end = length;
    while (end > 0 && (text[end - 1] == '\0' || juce::CharacterFunctions::isWhitespace (text[end - 1])))
        --end;
    if (end == 0 || text[end - 1] != '>')
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
}
} // namespace marlume::product
