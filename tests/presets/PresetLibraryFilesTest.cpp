// The readers of the library's own files from outside: "pack.json" and the
// two list files ("Categories.xml", "Favorites.xml"). Also built under
// AddressSanitizer with the parser suite, so every refusal and every random
// mutation must end cleanly.

#include "common/BoundedXmlReader.h"
#include "presets/PresetListFile.h"
#include "presets/PresetPackDescription.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <random>

using marlume::presets::PresetListFile;
using marlume::presets::PresetPackDescription;

namespace
{
// The length travels with the pointer, so a NUL inside the text is part of the input and not its
// end.
PresetPackDescription describe (const std::string& text)
{
    return PresetPackDescription::parse (text.data(), text.size());
}

// Writes all openers before all closers, so depth 3 gives "[[[]]]".
std::string nested (int depth, const std::string& open = "[", const std::string& close = "]")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST (PresetPackDescription, KeysAreReadWithJuceConversions)
{
    // An empty optional means that the key was not taken, which differs from an empty name or
    // order 0. Numbers and strings convert into each other (12 becomes "12", "42" becomes 42), 3.7
    // loses its fraction, and finite values beyond int clamp to INT_MAX or INT_MIN. The
    // overflowing 1e999 gives 0 instead of a clamp. An array at the root yields nothing, even
    // though its element has a name.
    const struct
    {
        const char* what;
        std::string text;
        std::optional<juce::String> name, artist;
        std::optional<int> order;
    } cases[] {
        { "all keys", R"({ "name": " Bright Keys ", "artist": "\tStudio ", "order": 3, "other": [1] })", "Bright Keys", "Studio", 3 },
        { "no keys", "{}", std::nullopt, std::nullopt, std::nullopt },
        { "other types", R"({ "name": 12, "order": "42" })", "12", std::nullopt, 42 },
        { "fraction", R"({ "order": 3.7 })", std::nullopt, std::nullopt, 3 },
        { "huge", R"({ "order": 1e300 })", std::nullopt, std::nullopt, INT_MAX },
        { "huge negative", R"({ "order": -1e300 })", std::nullopt, std::nullopt, INT_MIN },
        { "wide integer", R"({ "order": 99999999999 })", std::nullopt, std::nullopt, INT_MAX },
        { "infinite", R"({ "order": 1e999 })", std::nullopt, std::nullopt, 0 },
        { "array", R"([{ "name": "x" }])", std::nullopt, std::nullopt, std::nullopt },
        { "damaged", R"({ "name": "x")", std::nullopt, std::nullopt, std::nullopt },
        { "empty", "", std::nullopt, std::nullopt, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto described = describe (c.text);
        EXPECT_EQ (described.name, c.name) << c.what;
        EXPECT_EQ (described.artist, c.artist) << c.what;
        EXPECT_EQ (described.order, c.order) << c.what;
    }
}

TEST (PresetPackDescription, OversizedDeepOrMalformedTextIsRefusedBeforeParsing)
{
    // Returns valid JSON of exactly size characters. The opening takes 23 and the closing quote,
    // space and brace take 3, so size 100 gets 74 fill characters. A size below 26 would wrap the
    // unsigned subtraction.
    const auto padded = [] (size_t size)
    {
        std::string text = R"({ "name": "Pad", "x": ")";
        text += std::string (size - text.size() - 3, 'x');
        return text + "\" }";
    };

    const std::string valid = R"({ "name": "ok" })";
    // The name stands first in each text, so a missing name shows that the whole text was refused
    // and not just its tail. The outer object is a level of its own: maximumNesting - 1 arrays
    // inside it reach the limit exactly, and one more goes past it. Closers counted inside a
    // string would cancel out real openers that follow.
    const struct { const char* what; std::string text; bool read; } cases[] {
        { "at the size limit", padded (PresetPackDescription::maximumBytes), true },
        { "over the size limit", padded (PresetPackDescription::maximumBytes + 1), false },
        { "nested to the limit", R"({ "name": "ok", "x": )" + nested (PresetPackDescription::maximumNesting - 1) + "}", true },
        { "nested past the limit", R"({ "name": "ok", "x": )" + nested (PresetPackDescription::maximumNesting) + "}", false },
        { "deep objects", R"({ "name": "ok", "x": )" + nested (5000, R"({"a":)", "}") + "}", false },
        { "brackets in strings do not count", R"({ "name": "ok", "x": ")" + nested (100) + R"(" })", true },
        { "escaped quotes keep the string open", R"({ "name": "ok", "x": "\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[" })", true },
        { "closers in strings cannot hide depth", R"({ "name": "ok", "a": "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "b": )" + nested (40) + "}", false },
        { "single-quoted closers too", R"({ "name": "ok", "a": ']]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]', "b": )" + nested (40) + "}", false },
        { "invalid UTF-8", R"({ "name": "ok", "x": ")" + std::string ("\xc3\x28\xff") + "\" }", false },
        { "truncated UTF-8 at the end", valid + "\xe2\x82", false },
        { "NUL inside", std::string (R"({ "name": "ok", "x": "a)") + '\0' + R"(" })", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (c.text).name.has_value(), c.read) << c.what;

    // A null pointer is refused even when the length claims 10 bytes.
    EXPECT_EQ (PresetPackDescription::parse (nullptr, 10).name, std::nullopt);
}

TEST (PresetListFile, EntriesRoundTripAndForeignRootsAreRefused)
{
    for (const auto* list : { &PresetListFile::categories, &PresetListFile::packFavorites })
    {
        // Empty, padded and repeated entries must survive in their order; none may be trimmed,
        // dropped or merged.
        const juce::StringArray entries { "Bass", "", " spaced ", "Bass" };
        const auto element = list->create (entries);
        EXPECT_EQ (element->getIntAttribute ("format"), list == &PresetListFile::categories ? 2 : 1);

        // Going through text brings the escaping of the XML writer and parser into the round trip.
        const auto reparsed = juce::parseXML (element->toString());
        ASSERT_NE (reparsed, nullptr);
        EXPECT_EQ (list->read (*reparsed), std::optional<juce::StringArray> (entries));

        reparsed->createNewChildElement ("OTHER")->setAttribute (list->entryAttribute, "ignored");
        reparsed->createNewChildElement (list->entryTag); // no attribute: an empty entry
        // The 4 entries plus the one without an attribute give 5; the OTHER child is skipped
        // although it carries the right attribute.
        EXPECT_EQ (list->read (*reparsed)->size(), entries.size() + 1);

        EXPECT_FALSE (list->read (juce::XmlElement ("MARLUME_SOMETHING_ELSE")).has_value());
    }
}

TEST (PresetLibraryFilesFuzz, MutatedAndHostileFilesEndCleanly)
{
    std::mt19937 random (20261101);
    const std::string pack = R"({ "name": "Pack", "artist": "Someone", "order": 2, "extra": [1, {"a": "b"}, 'c'] })";
    const auto list = PresetListFile::packFavorites.create ({ "0123456789abcdef0123456789abcdef", "bundled:Keys:path:/x/y" })->toString().toStdString();

    // Takes the text by value, so each round damages a fresh copy and mutations never pile up.
    const auto mutate = [&] (std::string text)
    {
        // Stays below the size of a non-empty text, which keeps the index in case 1 valid.
        const auto position = text.empty() ? 0 : random() % text.size();
        switch (random() % 5)
        {
            case 0: text.resize (position); break;
            case 1: if (! text.empty()) text[position] = (char) (random() % 256); break;
            case 2: text.insert (position, std::string (random() % 200, "[{<\"'\\"[random() % 6])); break;
            case 3: text.erase (position, random() % 16); break;
            default: text.insert (position, nested ((int) (random() % 80), "<a>", "</a>")); break;
        }
        return text;
    };

    for (int i = 0; i < 3000; ++i)
    {
        const auto packText = mutate (pack);
        [[maybe_unused]] const auto described = describe (packText);

        const auto listText = mutate (list);
        // Null means that the text was refused. Both lists read the same document, so a reader
        // also meets the other list's root.
        if (const auto xml = marlume::product::BoundedXmlReader::parseText (listText.data(), listText.size()))
        {
            [[maybe_unused]] const auto categories = PresetListFile::categories.read (*xml);
            [[maybe_unused]] const auto favourites = PresetListFile::packFavorites.read (*xml);
        }
    }

    // At 100000 levels, a parser that recursed without a limit could run out of stack, so the
    // depth must be refused early.
    const auto deepList = nested (100000, "<PRESET>", "</PRESET>");
    EXPECT_EQ (marlume::product::BoundedXmlReader::parseText (deepList.data(), deepList.size()), nullptr);
    EXPECT_FALSE (describe (nested (100000)).name.has_value());
}
} // namespace
