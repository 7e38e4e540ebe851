/*
 * Checks how stored parameter floats become list indexes, names, neighbouring steps and popup
 * menus for four kinds of choice. A stored value goes through indexOf, which rounds and clamps it,
 * before name looks up the text; step also starts from a clamped value and wraps at both ends.
 * Menus are flattened to lines of text, so that order, headers, ids and the tick are compared
 * together.
 */
#include "ui/fx/MicroGrainChoices.h"

#include <gtest/gtest.h>

using marlume::ui::MicroGrainChoices;
using Kind = MicroGrainChoices::Kind;

namespace
{
/** The menu as lines: "# HEADER", "-" for a separator, "id name" with a
    "*" for the ticked item. */
juce::StringArray lines (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    // The iterator starts before the first item, so next has to succeed before getItem may be
    // called.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // An item that is listed but cannot be chosen gets an extra mark, so the expected lines
        // below also require each choice to be enabled.
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            out.add ("# " + item.text);
        else if (item.isSeparator)
            out.add ("-");
        else
            out.add (juce::String (item.itemID) + " " + item.text + (item.isTicked ? "*" : "") + (item.isEnabled ? "" : " (disabled)"));
    }
    return out;
}
} // namespace

TEST (MicroGrainChoices, StoredValuesAreRoundedAndClampedIntoTheList)
{
    // 12.7 rounds to 13 and is clamped to 10, the last algorithm. NaN has no nearest index and
    // comes out as 0, "Bright Room".
    const struct
    {
        Kind kind;
        float raw;
        const char* name;
    } cases[] {
        { Kind::algorithm, 12.7f, "Time Bend" },   { Kind::algorithm, -1.0f, "Layer Weave" },
        { Kind::algorithm, 2.5f, "Rate Glide" },   { Kind::algorithm, 3.5f, "Depth Stream" }, // ties to even
        { Kind::triggerSource, 1.0f, "MIDI" },     { Kind::triggerSource, 9.0f, "Audio" },
        { Kind::timeMode, 0.0f, "Sync" },          { Kind::timeMode, 1.0f, "Free" },
        { Kind::spaceMode, 3.0f, "Ambient" },      { Kind::spaceMode, std::nanf (""), "Bright Room" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MicroGrainChoices::name (c.kind, MicroGrainChoices::indexOf (c.kind, c.raw)), juce::String (c.name)) << c.raw;
}

TEST (MicroGrainChoices, StepsWrapAround)
{
    // step takes the stored float and returns an index. With eleven algorithms, 10 + 1 wraps to 0
    // and 0 - 1 wraps to 10.
    EXPECT_EQ (MicroGrainChoices::step (Kind::algorithm, 10.0f, 1), 0);
    EXPECT_EQ (MicroGrainChoices::step (Kind::algorithm, 0.0f, -1), 10);
    EXPECT_EQ (MicroGrainChoices::step (Kind::triggerSource, 0.0f, -1), 2) << "previous at Hybrid is Audio";
    EXPECT_EQ (MicroGrainChoices::step (Kind::timeMode, 0.0f, 1), 1);
    EXPECT_EQ (MicroGrainChoices::step (Kind::timeMode, 1.0f, 1), 0);
    EXPECT_EQ (MicroGrainChoices::step (Kind::timeMode, 1.0f, -1), 0);
    EXPECT_EQ (MicroGrainChoices::step (Kind::spaceMode, 40.0f, 1), 0) << "from the clamped last choice";
}

TEST (MicroGrainChoices, MenusListEveryChoiceUnderItsHeaderWithTheCurrentOneTicked)
{
    // The second argument counts from 0 while the item ids count from 1, so index 4 ticks id 5. Id
    // 0 stays free because a JUCE popup menu reports 0 when it is dismissed.
    EXPECT_EQ (lines (MicroGrainChoices::buildMenu (Kind::algorithm, 4)),
               juce::StringArray ({ "# MICRO LOOP", "1 Layer Weave", "2 Slice Chain", "3 Rate Glide", "-",
                                    "# GRANULAR", "4 Cloud Veil", "5 Depth Stream*", "6 Onset Cascade", "-",
                                    "# GLITCH", "7 Block Shift", "8 Signal Break", "9 Step Slice", "-",
                                    "# MULTI DELAY", "10 Tap Grid", "11 Time Bend" }));
    EXPECT_EQ (lines (MicroGrainChoices::buildMenu (Kind::triggerSource, 0)),
               juce::StringArray ({ "# TRIGGER SOURCE", "1 Hybrid*", "2 MIDI", "3 Audio" }));
    EXPECT_EQ (lines (MicroGrainChoices::buildMenu (Kind::timeMode, 1)), juce::StringArray ({ "# TIME MODE", "1 Sync", "2 Free*" }));
    EXPECT_EQ (lines (MicroGrainChoices::buildMenu (Kind::spaceMode, 2)),
               juce::StringArray ({ "# SPACE MODE", "1 Bright Room", "2 Dark Medium", "3 Large Hall*", "4 Ambient" }));
    EXPECT_EQ (MicroGrainChoices::minimumMenuWidth (Kind::algorithm), 188);
    EXPECT_EQ (MicroGrainChoices::minimumMenuWidth (Kind::spaceMode), 124);
}
