/*
 * Checks the bank of user tables: appending up to its limits, storing and restoring it, and
 * refusing malformed state. Documents are made with a constant level, since the bank tests turn on
 * sizes, ids and validity. State trees are assembled by hand and then altered, one defect per
 * case, before UserBank::fromState reads them; ids show which bank the caller ends up with.
 */
#include "wavetable/authoring/UserBank.h"

#include <gtest/gtest.h>

namespace marlume::wavetable::authoring
{
namespace
{
constexpr const char* bankMessage = "Invalid user wavetable bank.";
constexpr const char* exists = "User table already exists; save as a new table.";
constexpr const char* exceeds = "User bank exceeds 8 tables or 16 MiB of cycle samples.";

// Every call yields a document with an id of its own, which the tests need because a bank refuses
// an id it already holds.
Document makeDocument (int frameSize, int frames, float level = 0.25f)
{
    Document document;
    EXPECT_TRUE (Document::fromFrames ("Table", frameSize, std::vector<float> ((std::size_t) (frameSize * frames), level),
                                       SourceKind::newTable, {}, document)
                     .wasOk());
    return document;
}

// Built without a UserBank, so it can also describe banks that append would refuse, such as the
// same document twice.
juce::ValueTree bankState (const std::vector<Document>& documents)
{
    juce::ValueTree tree ("user_wavetables");
    tree.setProperty ("version", 1, nullptr);

    for (const auto& document : documents)
        tree.appendChild (document.toState(), nullptr);

    return tree;
}

std::vector<juce::String> ids (const UserBank& bank)
{
    std::vector<juce::String> result;
    for (const auto& document : bank.documents)
        result.push_back (document.id);
    return result;
}
} // namespace

TEST (UserWavetableBank, EightFullTablesFillItExactly)
{
    UserBank bank;

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (bank.append (makeDocument (2048, 256)).wasOk()) << i;

    std::size_t total = 0;
    for (const auto& document : bank.documents)
        total += document.samples.size();
    // 8 * 256 * 2048 = 4,194,304 samples, which at 4 bytes each is 16 MiB, so both limits are
    // reached together.
    EXPECT_EQ (total, UserBank::maxTotalSamples);

    EXPECT_EQ (bank.append (makeDocument (64, 1)).getErrorMessage(), exceeds);
    EXPECT_EQ (bank.append (bank.documents[3]).getErrorMessage(), exists); // even though the bank is full
    EXPECT_EQ (bank.documents.size(), 8u);

    // And the same bank comes back from its stored state.
    UserBank restored;
    ASSERT_TRUE (UserBank::fromState (bankState (bank.documents), restored).wasOk());
    EXPECT_EQ (ids (restored), ids (bank));
}

TEST (UserWavetableBank, AppendValidatesFirst)
{
    auto invalid = makeDocument (64, 1);
    // Changed after fromFrames has accepted the document, so append has to validate again to
    // notice it.
    invalid.samples[0] = 2.0f;
    UserBank bank;
    EXPECT_EQ (bank.append (invalid).getErrorMessage(), "Cycle samples must be finite and within -1 to +1.");
    EXPECT_TRUE (bank.documents.empty());
}

TEST (UserWavetableBank, FromStateRefusesMalformedBanksAndKeepsTheOldOne)
{
    UserBank kept;
    ASSERT_TRUE (kept.append (makeDocument (64, 2)).wasOk());
    const auto keptIds = ids (kept);

    const auto a = makeDocument (64, 1);
    const auto b = makeDocument (128, 2);

    // The bank starts with a table in it, so the ids below show that loading replaces the contents
    // instead of adding to them.
    UserBank out = kept;
    ASSERT_TRUE (UserBank::fromState (bankState ({a, b}), out).wasOk());
    EXPECT_EQ (ids (out), (std::vector<juce::String>{a.id, b.id}));

    out = kept;
    // A default ValueTree is not an error: it loads as an empty bank.
    ASSERT_TRUE (UserBank::fromState (juce::ValueTree(), out).wasOk());
    EXPECT_TRUE (out.documents.empty());

    // Nine tiny tables break the limit on count while staying far below the one on samples.
    auto nine = bankState ({});
    for (int i = 0; i < 9; ++i)
        nine.appendChild (makeDocument (64, 1).toState(), nullptr);

    auto secondProperty = bankState ({a});
    secondProperty.setProperty ("name", "x", nullptr);
    auto version2 = bankState ({a});
    version2.setProperty ("version", "2", nullptr);
    // The text "01" would convert to the number 1, yet it is refused.
    auto versionText = bankState ({a});
    versionText.setProperty ("version", "01", nullptr);
    auto otherType = juce::ValueTree ("user_wavetable");
    otherType.setProperty ("version", 1, nullptr);
    auto repeatedId = bankState ({a, a});
    auto badChild = bankState ({a, b});
    // getChild returns a handle to the same node, so this alters the tree itself. The first table
    // is sound and the second fails, so the caller's bank must not change until all children have
    // been read.
    badChild.getChild (1).setProperty ("encoding", "f32be", nullptr);

    const std::pair<juce::ValueTree, const char*> cases[]{
        {nine, bankMessage},
        {secondProperty, bankMessage},
        {version2, bankMessage},
        {versionText, bankMessage},
        {otherType, bankMessage},
        {repeatedId, exists},
        {badChild, "Invalid user wavetable state header."},
    };

    for (const auto& [tree, message] : cases)
    {
        // Restores the starting bank, so one case cannot hide what another did to it.
        out = kept;
        EXPECT_EQ (UserBank::fromState (tree, out).getErrorMessage(), message);
        EXPECT_EQ (ids (out), keptIds);
    }
}
} // namespace marlume::wavetable::authoring
