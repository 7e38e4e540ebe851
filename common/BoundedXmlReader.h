#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace marlume::product
{
/**
    Reads JUCE binary XML (the "VC2!" block that juce::AudioProcessor's
    copyXmlToBinary writes) from bytes a host or a file supplied, refusing what
    the plain reader would choke on or quietly accept: a length beyond the
    bytes given (a truncated block), text
    larger than `maximumTextBytes`, or elements nested deeper than
    `maximumDepth` (JUCE's parser recurses once per level).

    Any thread; no shared state.
*/
struct BoundedXmlReader
{
    static constexpr size_t maximumTextBytes = 64u * 1024u * 1024u;
    static constexpr int maximumDepth = 64;

    static std::unique_ptr<juce::XmlElement> readBinaryXml (const void* data, size_t size);

    /** Parses XML text from outside (a UTF-8 byte range, an optional byte
        order mark first), refusing text over maximumTextBytes, invalid UTF-8
        (JUCE's parser can read past the end of a string that holds it) and
        nesting deeper than maximumDepth. */
    static std::unique_ptr<juce::XmlElement> parseText (const char* text, size_t length);

    /** True when the text's elements nest no deeper than maximumDepth. A
        quick scan that follows tags, comments, processing instructions, CDATA
        and quoted attribute values without building anything. */
    static bool nestingIsWithinLimit (const char* text, size_t length);
};
} // namespace marlume::product
