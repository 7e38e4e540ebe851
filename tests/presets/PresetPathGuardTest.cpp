/*
 * Feeds tables of texts to the preset path guard and compares its verdicts with the flag beside
 * each text, first for names and categories, then for preset ids.
 */
#include "presets/PresetPathGuard.h"

#include <gtest/gtest.h>

namespace path_guard = marlume::presets::path_guard;

TEST (PresetPathGuard, NamesAndCategoriesStayInsideTheirFolder)
{
    // One table serves both checks. Dots inside or after a word pass, as in "Version 1.2", while "
    // . " and "  ~root" show that leading spaces do not hide a dot or a tilde.
    const struct { juce::String text; bool safe; } cases[] {
        { "Warm Pad", true },
        { "Dreamy...", true },
        { "Version 1.2", true },
        { "../Escape", false },
        { "..", false },
        { " . ", false },
        { "a/b", false },
        { "a\\b", false },
        { "~root", false },
        { "  ~root", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (path_guard::checkName (c.text).wasOk(), c.safe) << c.text;
        EXPECT_EQ (path_guard::checkCategory (c.text).wasOk(), c.safe) << c.text;
    }

    EXPECT_TRUE (path_guard::checkName ("../x").getErrorMessage().contains ("inside the preset folder"));
}

TEST (PresetPathGuard, IdsMayNotClimbOrBeRelative)
{
    // A slash is fine after "path:" but not in a bare id such as "abc/def". The bundled form needs
    // a second colon, and neither its folder nor its inner id may climb.
    const struct { juce::String id; bool safe; } cases[] {
        { "0123456789abcdef0123456789abcdef", true },
        { "path:/home/u/.config/Presets/User/Bass/Lead.marlumepreset", true },
        { "bundled:Factory:0123456789abcdef0123456789abcdef", true },
        { "bundled:Factory:path:/opt/Factory/Lead.marlumepreset", true },
        { "path:/home/u/Presets/User/../../.ssh/id.marlumepreset", false },
        { "path:relative/Lead.marlumepreset", false },
        { "path:~/Lead.marlumepreset", false },
        { "bundled:../x:abc", false },
        { "bundled:Factory:path:/opt/Factory/../../etc/x", false },
        { "bundled:nocolon", false },
        { "abc/def", false },
        { "~abc", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (path_guard::checkId (c.id).wasOk(), c.safe) << c.id;
}
