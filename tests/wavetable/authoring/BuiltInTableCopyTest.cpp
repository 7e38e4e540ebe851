/*
 * Checks that a built-in table can be copied into an editable document, comparing the copy with
 * the samples the bank itself hands out for reading. One test walks through the built-in tables of
 * the shared bank and then tries indices beyond both ends. The other builds a bank on a pack that
 * does not exist and expects the copy to be refused with the output untouched.
 */
#include "wavetable/authoring/BuiltInTableCopy.h"

#include "wavetable/WavetableTestSupport.h"

#include <gtest/gtest.h>

namespace marlume::wavetable::authoring
{
// The editor starts from an editable copy of an oscillator's built-in table:
// the 256 frames of its richest level, as a new Document of kind 2. Every
// built-in table must make a valid one holding exactly those frames.
TEST (UserWavetableBuiltInCopy, EveryBuiltInTableCopiesItsTopLevelIntoANewDocument)
{
    const auto& bank = test::fullBank();
    ASSERT_TRUE (bank.isReady()) << bank.getLoadError();

    juce::StringArray ids;

    for (int id = 0; id < numBuiltInWavetables; ++id)
    {
        Document copy;
        const auto result = built_in_table_copy::create (bank, id, copy);
        ASSERT_TRUE (result.wasOk()) << id << ": " << result.getErrorMessage();
        EXPECT_TRUE (copy.validate().wasOk()) << id;
        EXPECT_EQ (copy.name, "User Wavetable");
        EXPECT_EQ (copy.frameSize, 2048);
        EXPECT_EQ (copy.getFrameCount(), 256);
        EXPECT_EQ (copy.sourceKind, SourceKind::copiedTable);
        EXPECT_EQ (copy.sourceLabel, "MARLUME wavetable copy");
        EXPECT_FALSE (ids.contains (copy.id)) << id;
        ids.add (copy.id);

        // The view has its own stride between frames while the copy packs them 2048 samples apart,
        // so each side is indexed with its own step.
        const auto view = bank.getMipReadView (id, 0.0, 48000.0);
        // Both ends, their neighbours and the middle are enough to expose a wrong frame step or
        // offset without comparing all 524288 samples of each table.
        for (const int frame : {0, 1, 128, 255})
            for (const int n : {0, 1, 1023, 2047})
                ASSERT_EQ (copy.samples[(size_t)(frame * 2048 + n)], view.samples[(std::ptrdiff_t)frame * view.stride + n])
                    << id << " frame " << frame << " sample " << n;
    }

    // Indices outside the bank are limited to its first and last table.
    Document below, first;
    ASSERT_TRUE (built_in_table_copy::create (bank, -3, below).wasOk());
    ASSERT_TRUE (built_in_table_copy::create (bank, 0, first).wasOk());
    // Only the samples are compared, because each copy receives an id of its own and the whole
    // documents would differ.
    EXPECT_EQ (below.samples, first.samples);
    Document above, last;
    ASSERT_TRUE (built_in_table_copy::create (bank, 99, above).wasOk());
    ASSERT_TRUE (built_in_table_copy::create (bank, numBuiltInWavetables - 1, last).wasOk());
    EXPECT_EQ (above.samples, last.samples);
}

TEST (UserWavetableBuiltInCopy, ABankThatDidNotLoadGivesNoCopy)
{
    // Declared before the bank, so the redirected home is in place while loading fails and
    // outlives the bank.
    const test::ScopedTemporaryHome home;
    // The path is only named, and the folder is never created, so there is no pack to open.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("marlume-no-pack-" + juce::Uuid().toString(), {});
    const auto pack = folder.getChildFile ("Marlume.assets");
    resources::VirtualFolder virtualFolder (folder.getChildFile ("Marlume.assets.content"), [pack]
                                            { return std::make_unique<resources::ProtectedResources> (pack, test::bundleIdentity()); });
    const WavetableBank bank (virtualFolder);
    ASSERT_FALSE (bank.isReady());

    Document out;
    // Copied from out because another default Document would carry a different id.
    const auto before = out;
    EXPECT_EQ (built_in_table_copy::create (bank, 0, out).getErrorMessage(), "Built-in wavetable bank is not ready.");
    EXPECT_TRUE (out == before);
}
} // namespace marlume::wavetable::authoring
