/*
 * Checks how macro names are cleaned, stored and undone. A cleaned name is cut to 24 characters
 * and trimmed again, a blank name removes its property instead of storing empty text, and the
 * refused indices -1 and 8 store nothing and read as empty.
 */
#include "presets/MacroNames.h"

#include <gtest/gtest.h>

namespace macro_names = marlume::presets::macro_names;

TEST (MacroNames, SanitiseCleansBreaksTrimsAndCuts)
{
    // A control character turns into one space and runs are not merged, so "\r\n" leaves two
    // spaces.
    const struct { juce::String input, expected; } cases[] {
        { "  Big\tBass\n", "Big Bass" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTUVWX" },
        { "   ", "" },
        { "Line\r\nBreak", "Line  Break" },
        { "12345678901234567890123 5", "12345678901234567890123" }, // no trailing space after the cut
    };

    for (const auto& c : cases)
        EXPECT_EQ (macro_names::sanitise (c.input), c.expected) << c.input;
}

TEST (MacroNames, SetStoresThroughUndoAndReportsOnlyChanges)
{
    juce::ValueTree state ("MARLUME");
    juce::UndoManager undo;

    EXPECT_EQ (macro_names::get (state, 2), "");
    undo.beginNewTransaction();
    EXPECT_TRUE (macro_names::set (state, 2, " Wobble ", undo));
    EXPECT_EQ (macro_names::get (state, 2), "Wobble");
    // The property number is one above the index: 2 is stored as "name3".
    EXPECT_EQ (state.getChildWithName (macro_names::treeType).getProperty ("name3").toString(), "Wobble");
    EXPECT_FALSE (macro_names::set (state, 2, "Wobble\n", undo));

    undo.beginNewTransaction();
    EXPECT_TRUE (macro_names::set (state, 2, "   ", undo));
    const auto names = state.getChildWithName (macro_names::treeType);
    ASSERT_TRUE (names.isValid());
    EXPECT_FALSE (names.hasProperty ("name3"));

    // The first undo brings the name back, the second also removes the child tree that the first
    // set created.
    undo.undo();
    EXPECT_EQ (macro_names::get (state, 2), "Wobble");
    undo.undo();
    EXPECT_FALSE (state.getChildWithName (macro_names::treeType).isValid());

    for (const auto index : { -1, 8 })
    {
        EXPECT_FALSE (macro_names::set (state, index, "X", undo));
        EXPECT_EQ (macro_names::get (state, index), "");
    }
}
