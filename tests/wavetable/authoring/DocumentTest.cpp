/*
 * Pins down what makes a document valid and how it is saved: the rules themselves, creation from
 * raw frames, the accepted form of stored integers, a round trip through XML, and the refusal of
 * damaged state. Most cases sit in tables whose rows make a small change to valid input and name
 * the expected message. Messages are compared word for word, so the order of the checks matters
 * wherever an input breaks more than one rule. Refused calls must also leave the output document
 * as it was, down to the bits of its samples.
 */
#include "wavetable/authoring/Document.h"
#include "wavetable/authoring/DocumentRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace marlume::wavetable::authoring
{
namespace
{
// validate() gives this one message for a bad id, name, source kind or source label, while
// fromFrames() answers with nameOrLabel for the arguments it checks.
constexpr const char* identityOrName = "Invalid user wavetable identity or name.";
constexpr const char* cycleSize = "Cycle size must be a power of two from 64 to 2048 samples.";
constexpr const char* wholeFrames = "Provide 1-256 complete cycles; partial frames are not accepted.";
constexpr const char* sampleRange = "Cycle samples must be finite and within -1 to +1.";
constexpr const char* nameOrLabel = "Use a name of 1-64 characters and a source label up to 128 characters.";
constexpr const char* header = "Invalid user wavetable state header.";
constexpr const char* payload = "Invalid user wavetable sample payload.";

juce::String repeated (const char* text, int count)
{
    return juce::String::repeatedString (text, count);
}

// A sine in steps of 0.37 radians, which does not fall into step with the frame size, so frames
// differ from one another. The factor 0.999 keeps rounding from pushing a value beyond full scale.
std::vector<float> ramp (int count)
{
    std::vector<float> samples ((std::size_t)count);

    for (int i = 0; i < count; ++i)
        samples[(std::size_t)i] = std::sin ((float)i * 0.37f) * 0.999f;

    return samples;
}

// The default size gives 768 samples, or 3072 bytes once stored.
Document sampleDocument (int frameSize = 256, int frames = 3)
{
    Document document;
    EXPECT_TRUE (Document::fromFrames ("Glass", frameSize, ramp (frameSize * frames), SourceKind::wavImport, "glass.wav", document)
                     .wasOk());
    return document;
}

void expectBitIdentical (const Document& a, const Document& b)
{
    EXPECT_EQ (a.id, b.id);
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.sourceLabel, b.sourceLabel);
    EXPECT_EQ (a.sourceKind, b.sourceKind);
    EXPECT_EQ (a.frameSize, b.frameSize);
    // This has to stop the comparison on a mismatch, or memcmp could read past the end of the
    // shorter array.
    ASSERT_EQ (a.samples.size(), b.samples.size());
    // Comparing bytes is stricter than comparing floats, which would take -0 and +0 as equal.
    EXPECT_EQ (std::memcmp (a.samples.data(), b.samples.data(), a.samples.size() * sizeof (float)), 0);
}
} // namespace

TEST (UserWavetableDocument, DefaultIsAValidSilentFrameWithAFreshIdentity)
{
    const Document a, b;
    EXPECT_TRUE (a.validate().wasOk());
    EXPECT_EQ (a.name, "Untitled");
    EXPECT_TRUE (a.sourceLabel.isEmpty());
    EXPECT_EQ (a.sourceKind, SourceKind::newTable);
    EXPECT_EQ (a.frameSize, 2048);
    EXPECT_EQ (a.samples, std::vector<float> (2048, 0.0f));
    // Each default document gets an id of its own, so two of them are never interchangeable as a
    // reference value; the other tests copy a document before a call for that reason.
    EXPECT_NE (a.id, b.id);
    EXPECT_TRUE (detail::userID (a.id));
}

TEST (UserWavetableDocument, RulesGiveTheirMessages)
{
    // The right prefix and length, yet refused: the id made only of zeros is reserved as invalid,
    // while 31 zeros and a 1 pass.
    const auto zeros = "user:" + repeated ("0", 32);
    // Sixteen digits twice give the 32 an id needs; substring (1) below drops the first to make
    // 31, or makes room for another character.
    const auto digits = repeated ("0123456789abcdef", 2);

    struct Case
    {
        const char* what;
        std::function<void (Document&)> change;
        const char* message; // nullptr: valid
    };

    // Length counts characters, not bytes: 64 accented letters take 128 bytes in UTF-8 and still
    // pass. The DEL literal is split in two because a following d would be read as part of the hex
    // escape. 1.0000001f becomes the first float above 1, so the upper limit is tested at its
    // tightest. A name may carry spaces around it but not consist of them, whereas a label may be
    // blank.
    const Case cases[]{
        {"kind 4", [] (Document& d)
         { d.sourceKind = SourceKind::reserved4; },
         nullptr},
        {"kind 5", [] (Document& d)
         { d.sourceKind = (SourceKind)5; },
         identityOrName},
        {"kind -1", [] (Document& d)
         { d.sourceKind = (SourceKind)-1; },
         identityOrName},
        {"zero id", [&] (Document& d)
         { d.id = zeros; },
         identityOrName},
        {"upper-case digit", [&] (Document& d)
         { d.id = "user:A" + digits.substring (1); },
         identityOrName},
        {"31 digits", [&] (Document& d)
         { d.id = "user:" + digits.substring (1); },
         identityOrName},
        {"other prefix", [&] (Document& d)
         { d.id = "uSer:" + digits; },
         identityOrName},
        {"lowest id", [&] (Document& d)
         { d.id = "user:" + repeated ("0", 31) + "1"; },
         nullptr},
        {"blank name", [] (Document& d)
         { d.name = "   "; },
         identityOrName},
        {"empty name", [] (Document& d)
         { d.name = {}; },
         identityOrName},
        {"untrimmed name", [] (Document& d)
         { d.name = " Pad "; },
         nullptr},
        {"64 letters", [] (Document& d)
         { d.name = repeated ("a", 64); },
         nullptr},
        {"65 characters", [] (Document& d)
         { d.name = repeated ("a", 64) + " "; },
         identityOrName},
        {"64 accented letters", [] (Document& d)
         { d.name = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 64); },
         nullptr},
        {"tab in name", [] (Document& d)
         { d.name = "Pa\td"; },
         identityOrName},
        {"DEL in name", [] (Document& d)
         { d.name = "Pa\x7f"
                    "d"; },
         identityOrName},
        {"label of 128", [] (Document& d)
         { d.sourceLabel = repeated ("x", 128); },
         nullptr},
        {"label of 129", [] (Document& d)
         { d.sourceLabel = repeated ("x", 129); },
         identityOrName},
        {"blank label", [] (Document& d)
         { d.sourceLabel = "  "; },
         nullptr},
        {"newline in label", [] (Document& d)
         { d.sourceLabel = "a\nb"; },
         identityOrName},
        {"frame size 96", [] (Document& d)
         { d.frameSize = 96; d.samples.resize (3000); },
         cycleSize},
        {"frame size 4096", [] (Document& d)
         { d.frameSize = 4096; d.samples.resize (4096); },
         cycleSize},
        {"frame size 32", [] (Document& d)
         { d.frameSize = 32; d.samples.resize (32); },
         cycleSize},
        {"two frames", [] (Document& d)
         { d.samples.resize (4096); },
         nullptr},
        {"partial frame", [] (Document& d)
         { d.samples.resize (3000); },
         wholeFrames},
        {"no samples", [] (Document& d)
         { d.samples.clear(); },
         wholeFrames},
        {"256 frames", [] (Document& d)
         { d.frameSize = 64; d.samples.resize (256 * 64); },
         nullptr},
        {"257 frames", [] (Document& d)
         { d.frameSize = 64; d.samples.resize (257 * 64); },
         wholeFrames},
        {"exactly -1 and +1", [] (Document& d)
         { d.samples[0] = -1.0f; d.samples[1] = 1.0f; },
         nullptr},
        {"1.0000001", [] (Document& d)
         { d.samples[5] = 1.0000001f; },
         sampleRange},
        {"infinity", [] (Document& d)
         { d.samples[7] = -std::numeric_limits<float>::infinity(); },
         sampleRange},
        {"NaN", [] (Document& d)
         { d.samples[2047] = std::numeric_limits<float>::quiet_NaN(); },
         sampleRange},
    };

    for (const auto& c : cases)
    {
        // Each row starts from a fresh valid document, so changes do not add up.
        Document document;
        c.change (document);
        const auto result = document.validate();
        // A successful Result carries an empty error message, so valid rows compare against an
        // empty string.
        EXPECT_EQ (result.getErrorMessage(), c.message != nullptr ? juce::String (c.message) : juce::String()) << c.what;
    }
}

TEST (UserWavetableDocument, FromFramesTrimsTheNameAndChecksItsArguments)
{
    Document out;
    // The name is trimmed, but the label keeps its spaces as given.
    ASSERT_TRUE (Document::fromFrames ("  Pad  ", 2048, std::vector<float> (4096, 0.5f), SourceKind::copiedTable, " label ", out).wasOk());
    EXPECT_EQ (out.name, "Pad");
    EXPECT_EQ (out.sourceLabel, " label ");
    EXPECT_EQ (out.getFrameCount(), 2);
    EXPECT_EQ (out.sourceKind, SourceKind::copiedTable);
    EXPECT_TRUE (out.validate().wasOk());

    // From here on out holds a good document, and each refused row has to leave it alone, id
    // included.
    const auto untouched = out;
    const std::vector<float> frame (64, 0.0f);

    struct Case
    {
        juce::String name;
        int frameSize;
        std::vector<float> samples;
        // A plain int, so that a row can hold 5, which is outside the accepted kinds.
        int kind;
        juce::String label;
        const char* message;
    };

    // The first row would fit after trimming, so it shows that the length is counted with the
    // spaces still there. 3000 samples are not a whole number of cycles for 96 or for 2048; the
    // row with 96 still gets the cycle size message, because that check comes first.
    const Case cases[]{
        {repeated ("a", 64) + " ", 64, frame, 0, {}, nameOrLabel},
        {"    ", 64, frame, 0, {}, nameOrLabel},
        {"a\tb", 64, frame, 0, {}, nameOrLabel},
        {"Pad", 64, frame, 0, repeated ("x", 129), nameOrLabel},
        {"Pad", 64, frame, 5, {}, nameOrLabel},
        {"Pad", 96, std::vector<float> (3000), 0, {}, cycleSize},
        {"Pad", 2048, std::vector<float> (3000), 0, {}, wholeFrames},
        {"Pad", 2048, std::vector<float> (2048, 1.5f), 0, {}, sampleRange},
    };

    for (const auto& c : cases)
    {
        const auto result = Document::fromFrames (c.name, c.frameSize, c.samples, (SourceKind)c.kind, c.label, out);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        expectBitIdentical (out, untouched);
    }

    Document a, b;
    // Equal arguments must still give different ids, since an id belongs to a document and not to
    // its content.
    ASSERT_TRUE (Document::fromFrames ("Pad", 64, frame, SourceKind::newTable, {}, a).wasOk());
    ASSERT_TRUE (Document::fromFrames ("Pad", 64, frame, SourceKind::newTable, {}, b).wasOk());
    EXPECT_NE (a.id, b.id);
}

TEST (UserWavetableDocument, IntegerRuleAcceptsOnlyCanonicalIntegers)
{
    // Text is accepted only if it is exactly how the integer would be printed, without plus sign,
    // leading zero, space or fraction. It is also limited to ten characters, which refuses
    // -2147483648 although it fits 32 bits, while 2147483648 has ten and is one too large. Of the
    // numeric types only a plain int passes: a double, a 64-bit integer or a bool is refused even
    // when its value would fit.
    const std::pair<juce::var, bool> cases[]{
        {juce::var (2048), true},
        {juce::var (-7), true},
        {juce::var ("2048"), true},
        {juce::var ("-2147483648"), false}, // 11 characters
        {juce::var ("2147483647"), true},
        {juce::var ("2147483648"), false},
        {juce::var ("02048"), false},
        {juce::var ("+2048"), false},
        {juce::var ("2048.0"), false},
        {juce::var (" 2048"), false},
        {juce::var ("-0"), false},
        {juce::var (""), false},
        {juce::var (2048.0), false},
        {juce::var ((juce::int64)2048), false},
        {juce::var (true), false},
        {juce::var(), false},
        {juce::var (juce::MemoryBlock (4)), false},
    };

    for (const auto& [value, accepted] : cases)
    {
        // No row contains 12345, so finding it afterwards proves that a refused value did not
        // write to the output.
        std::int32_t out = 12345;
        EXPECT_EQ (detail::integer (value, out), accepted) << value.toString();
        EXPECT_EQ (out, accepted ? value.toString().getIntValue() : 12345);
    }
}

TEST (UserWavetableDocument, StateRoundTripsThroughXmlBitForBit)
{
    // The largest frame count, at the smallest cycle size.
    auto document = sampleDocument (64, 256);
    document.sourceKind = SourceKind::reserved3;
    // Reading state back must not trim the name: spaces around it are valid in a document and have
    // to survive.
    document.name = " Spaced ";
    // Negative zero and the smallest denormal are values that a detour through decimal text or
    // flushing to zero would lose.
    document.samples[3] = -0.0f;
    document.samples[4] = std::numeric_limits<float>::denorm_min();
    document.samples[5] = -1.0f;

    const auto state = document.toState();
    ASSERT_EQ (state.getNumProperties(), 9);
    const char* order[]{"version", "id", "name", "sourceKind", "sourceLabel", "frameSize", "frameCount", "encoding", "samples"};
    // The order is fixed as well as the set of names, so a saved document always has the same
    // layout.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (state.getPropertyName (i).toString(), order[i]);
    EXPECT_EQ (state.getProperty ("frameCount"), juce::var (256));
    EXPECT_EQ (state.getProperty ("encoding"), juce::var ("f32le"));

    // Sample 5 begins at byte 20. The bits of -1.0f are 0xbf800000, so the lowest byte comes
    // first, and bf and 80 are found at bytes 23 and 22.
    const auto* bytes = static_cast<const std::uint8_t*> (state.getProperty ("samples").getBinaryData()->getData());
    EXPECT_EQ (bytes[4 * 5 + 3], 0xbf); // -1.0f little-endian: 00 00 80 bf
    EXPECT_EQ (bytes[4 * 5 + 2], 0x80);

    // Going through text matters here: state straight from toState() holds real integers and would
    // not exercise the textual form of the integer rule.
    const auto reread = juce::ValueTree::fromXml (state.toXmlString());
    ASSERT_TRUE (reread.getProperty ("frameSize").isString()); // the XML form brings integers back as text
    Document restored;
    ASSERT_TRUE (Document::fromState (reread, restored).wasOk());
    expectBitIdentical (restored, document);
    EXPECT_TRUE (restored == document);
}

TEST (UserWavetableDocument, DamagedNodesGiveTheHeaderOrPayloadMessage)
{
    const auto document = sampleDocument();
    const auto valid = document.toState();

    struct Case
    {
        const char* what;
        // The node is passed by reference so that a row can replace it completely, as the one with
        // another type does.
        std::function<void (juce::ValueTree&)> damage;
        const char* message;
    };

    // Header rows fail before the samples are looked at. Claiming 2 frames leaves a valid header,
    // but 2 * 256 * 4 = 2048 bytes no longer match the 3072 stored, which makes it a payload
    // error. The NaN row keeps the size and overwrites bytes 8 to 11, which is sample 2, with the
    // little-endian form of 0x7fc00000, so only the sample check can catch it. Rows that alter
    // samples edit a copied block and set it again.
    const Case cases[]{
        {"tenth property", [] (juce::ValueTree& t)
         { t.setProperty ("extra", 1, nullptr); },
         header},
        {"missing property", [] (juce::ValueTree& t)
         { t.removeProperty ("sourceLabel", nullptr); },
         header},
        {"a child", [] (juce::ValueTree& t)
         { t.appendChild (juce::ValueTree ("x"), nullptr); },
         header},
        {"other type", [] (juce::ValueTree& t)
         { juce::ValueTree other ("user_wavetables"); other.copyPropertiesFrom (t, nullptr); t = other; },
         header},
        {"frame size 02048", [] (juce::ValueTree& t)
         { t.setProperty ("frameSize", "0256", nullptr); },
         header},
        {"frame size as double", [] (juce::ValueTree& t)
         { t.setProperty ("frameSize", 256.0, nullptr); },
         header},
        {"frame size 96", [] (juce::ValueTree& t)
         { t.setProperty ("frameSize", 96, nullptr); },
         header},
        {"frame count 0", [] (juce::ValueTree& t)
         { t.setProperty ("frameCount", 0, nullptr); },
         header},
        {"frame count 257", [] (juce::ValueTree& t)
         { t.setProperty ("frameCount", "257", nullptr); },
         header},
        {"version 2", [] (juce::ValueTree& t)
         { t.setProperty ("version", 2, nullptr); },
         header},
        {"kind 5", [] (juce::ValueTree& t)
         { t.setProperty ("sourceKind", 5, nullptr); },
         header},
        {"encoding f32be", [] (juce::ValueTree& t)
         { t.setProperty ("encoding", "f32be", nullptr); },
         header},
        {"id as number", [] (juce::ValueTree& t)
         { t.setProperty ("id", 5, nullptr); },
         header},
        {"upper-case id", [] (juce::ValueTree& t)
         { t.setProperty ("id", t["id"].toString().toUpperCase().replace ("USER:", "user:"), nullptr); },
         header},
        {"blank name", [] (juce::ValueTree& t)
         { t.setProperty ("name", " ", nullptr); },
         header},
        {"label as number", [] (juce::ValueTree& t)
         { t.setProperty ("sourceLabel", 3, nullptr); },
         header},
        {"one byte short", [] (juce::ValueTree& t)
         { auto block = *t["samples"].getBinaryData(); block.setSize (block.getSize() - 1); t.setProperty ("samples", block, nullptr); },
         payload},
        {"one byte long", [] (juce::ValueTree& t)
         { auto block = *t["samples"].getBinaryData(); block.append ("x", 1); t.setProperty ("samples", block, nullptr); },
         payload},
        {"samples as text", [] (juce::ValueTree& t)
         { t.setProperty ("samples", "AAAA", nullptr); },
         payload},
        {"frame count says 2", [] (juce::ValueTree& t)
         { t.setProperty ("frameCount", 2, nullptr); },
         payload},
        {"stored NaN", [] (juce::ValueTree& t)
         { auto block = *t["samples"].getBinaryData(); const std::uint8_t nan[] { 0, 0, 0xc0, 0x7f }; block.copyFrom (nan, 8, 4); t.setProperty ("samples", block, nullptr); },
         sampleRange},
    };

    for (const auto& c : cases)
    {
        // Copies of a ValueTree share one node, so a real copy is needed here, or the damage of
        // each row would carry over into the next.
        auto tree = valid.createCopy();
        c.damage (tree);
        Document out;
        // Taken from out itself, since another default document would have a different id and
        // could not serve as the reference.
        const auto before = out;
        EXPECT_EQ (Document::fromState (tree, out).getErrorMessage(), c.message) << c.what;
        expectBitIdentical (out, before);
    }
}
} // namespace marlume::wavetable::authoring
