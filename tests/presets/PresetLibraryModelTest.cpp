/*
 * Checks the in-memory model of a preset browser with presets built in code, so no file is
 * touched. replaceLibrary takes presets and packs, folds categories into tags, counts, and prunes
 * the scope and filter tags that no longer apply. The tests then set scope, tags and favourites as
 * plain fields and call rebuildFilter, which fills filteredIndices, the list that arrow steps move
 * through. Selection and save planning work on the library by id, name and selectedIndex.
 * adjacentPreset is static and gets its presets as an argument, with a model only as an optional
 * filter.
 */
#include "presets/PresetLibraryModel.h"

#include <gtest/gtest.h>

namespace marlume::presets
{
namespace
{
// The pack id alone decides whether this is a pack preset; an empty one makes a user preset. The
// pack name is derived from it, so "fx" gives "Pack fx".
PresetInfo preset (const juce::String& id, const juce::String& name, const juce::String& packId = {},
                   juce::StringArray tags = {}, bool favorite = false, const juce::String& category = {})
{
    PresetInfo info;
    info.id = id;
    info.name = name;
    info.packId = packId;
    info.packName = packId.isEmpty() ? juce::String() : "Pack " + packId;
    info.isPackPreset = packId.isNotEmpty();
    info.tags = std::move (tags);
    info.favorite = favorite;
    info.category = category;
    return info;
}

PresetPackInfo pack (const juce::String& id, const juce::String& name)
{
    PresetPackInfo info;
    info.id = id;
    info.name = name;
    return info;
}

/** A small library: three user presets, two packs. */
PresetLibraryModel makeLibrary()
{
    PresetLibraryModel model;
    auto warmPack = preset ("b1", "Glass Keys", "warm", { "Keys" });
    warmPack.packName = "Warmth Collection";
    // These positions, 0 to 4, are the values that filteredIndices holds. Preset "b2" keeps the
    // derived pack name "Pack fx" while its pack is called "Motion Fx", so the two sources of a
    // pack name can be told apart.
    model.replaceLibrary ({ preset ("u1", "Deep Bass", {}, { "Dark" }, true, "Bass"),
                            preset ("u2", "Warm Pad", {}, {}, false, "uncategorized"),
                            preset ("u3", "Lead", {}, { "warm", "Bright" }, true),
                            warmPack,
                            preset ("b2", "Sweep", "fx", { "FX", "Dark" }, true) },
                          { pack ("warm", "Warmth Collection"), pack ("fx", "Motion Fx") });
    return model;
}

// Follows the order of filteredIndices, so a comparison checks the order of the list as well as
// its content.
juce::StringArray namesOf (const PresetLibraryModel& model)
{
    juce::StringArray names;
    for (auto index : model.filteredIndices)
        names.add (model.presets[(size_t) index].name);
    return names;
}
} // namespace

TEST (PresetLibraryModel, VocabularyAndCategoryFolding)
{
    auto model = makeLibrary();
    ASSERT_EQ (model.tagGroups.size(), 2u);
    EXPECT_EQ (model.tagGroups[0].title, "SOUND TYPE");
    EXPECT_EQ (model.tagGroups[0].tags.size(), 19);
    EXPECT_EQ (model.tagGroups[1].title, "CHARACTER");
    // The flat list runs from 0 to 46, so "Futuristic" below is its last tag.
    EXPECT_EQ (model.allTags.size(), 47);
    EXPECT_EQ (model.allTags[9], "SEQ");
    EXPECT_EQ (model.allTags[46], "Futuristic");

    // A category counts as a tag, "Uncategorized" in any case never does.
    EXPECT_EQ (model.presets[0].tags.joinIntoString ("|"), "Dark|Bass");
    EXPECT_TRUE (model.presets[1].tags.isEmpty());
    EXPECT_EQ (model.userPresetCount, 3);
    // Favourites count across user and pack presets: "u1", "u3" and "b2".
    EXPECT_EQ (model.favoriteCount, 3);

    // The picked tags take the vocabulary's spelling and order; others drop.
    EXPECT_EQ (model.vocabularyTagsOf ({ "lo-fi", "odd", "bass" }).joinIntoString ("|"), "Bass|Lo-Fi");
}

TEST (PresetLibraryModel, FilterTable)
{
    // An empty scope lists everything, "USER" the user presets, and any other value is a pack id.
    // The expected names are joined with "|" in list order.
    struct Case
    {
        const char* search;
        const char* scope;
        juce::StringArray tags;
        bool favorites;
        const char* names;
        const char* header;
        const char* count;
    };
    // All conditions must hold together, and a search of spaces alone filters nothing. "pad glass"
    // finds nothing because no single preset contains that run of characters. The header "MOTION
    // FX" comes from the pack list, since the preset itself says "Pack fx".
    const Case cases[] = {
        // "warm" finds a tag in another case, a name and a whole pack by its name.
        { "warm", "", {}, false, "Warm Pad|Lead|Glass Keys", "ALL PRESETS", "3 PRESETS" },
        { "   ", "", {}, false, "Deep Bass|Warm Pad|Lead|Glass Keys|Sweep", "ALL PRESETS", "5 PRESETS" },
        // A search is a plain substring, spaces included (name + two spaces for a user preset).
        { "Bass  Dark", "", {}, false, "Deep Bass", "ALL PRESETS", "1 PRESET" },
        { "pad glass", "", {}, false, "", "ALL PRESETS", "0 PRESETS" },
        { "", "USER", {}, false, "Deep Bass|Warm Pad|Lead", "MY PRESETS", "3 PRESETS" },
        { "", "USER", {}, true, "Deep Bass|Lead", "MY PRESETS  \xc2\xb7  FAVORITES", "2 PRESETS" },
        { "", "fx", {}, false, "Sweep", "MOTION FX", "1 PRESET" },
        { "", "", {}, true, "Deep Bass|Lead|Sweep", "ALL PRESETS  \xc2\xb7  FAVORITES", "3 PRESETS" },
        // Tags are AND-ed and compared ignoring case; a folded category counts.
        { "", "", { "dark", "BASS" }, false, "Deep Bass", "ALL PRESETS", "1 PRESET" },
        { "", "", { "Dark" }, false, "Deep Bass|Sweep", "ALL PRESETS", "2 PRESETS" },
    };
    for (const auto& c : cases)
    {
        // A fresh model for each case keeps scope, tags and favourites from leaking into the next
        // one.
        auto model = makeLibrary();
        model.scope = c.scope;
        model.filterTags = c.tags;
        model.favoritesOnly = c.favorites;
        // Must follow the three assignments, because setting the fields does not refresh the
        // filtered list.
        model.rebuildFilter (c.search);
        SCOPED_TRACE (juce::String (c.search) + " / " + c.scope);
        EXPECT_EQ (namesOf (model).joinIntoString ("|"), juce::String (c.names));
        // The header separator is a two-byte UTF-8 character, so the expected text has to be
        // decoded as UTF-8.
        EXPECT_EQ (model.headerText(), juce::String::fromUTF8 (c.header));
        EXPECT_EQ (model.countText(), juce::String (c.count));
    }
}

TEST (PresetLibraryModel, RefreshPrunesScopeAndFilterTags)
{
    auto model = makeLibrary();
    model.scope = "fx";
    // Tags are checked against the vocabulary and not against the presets: "Lo-Fi" stays although
    // no preset carries it, and "dark" matches in another case.
    model.filterTags = { "dark", "NotATag", "Lo-Fi" };
    model.favoritesOnly = true;
    // The model's own presets are passed back in, so replaceLibrary must not clear its list before
    // it has taken over the argument.
    model.replaceLibrary (model.presets, { pack ("warm", "Warmth Collection") }); // the "fx" pack vanished
    EXPECT_EQ (model.scope, "");
    EXPECT_EQ (model.filterTags.joinIntoString ("|"), "dark|Lo-Fi"); // kept as written
    EXPECT_TRUE (model.favoritesOnly);

    model.scope = "USER";
    model.replaceLibrary (model.presets, model.packs);
    EXPECT_EQ (model.scope, "USER");
    model.scope = "warm";
    model.replaceLibrary (model.presets, model.packs);
    EXPECT_EQ (model.scope, "warm");
    model.scope = "WARM"; // pack ids compare case-sensitively
    model.replaceLibrary (model.presets, model.packs);
    EXPECT_EQ (model.scope, "");

    // favoritesOnly is still set from above, which is why the header of an empty library ends in
    // FAVORITES.
    model.replaceLibrary ({}, {});
    model.rebuildFilter ({});
    EXPECT_EQ (model.countText(), "0 PRESETS");
    EXPECT_EQ (model.headerText(), "ALL PRESETS  \xc2\xb7  FAVORITES");
    EXPECT_EQ (model.userPresetCount + model.favoriteCount, 0);
}

TEST (PresetLibraryModel, SelectionAfterRefresh)
{
    PresetLibraryModel model;
    // All three share one name, so only the id or the category can tell them apart.
    model.replaceLibrary ({ preset ("a", "Pad", {}, {}, false, "Keys"), preset ("b", "Pad", {}, {}, false, "Uncategorized"),
                            preset ("c", "Pad", "p") },
                          { pack ("p", "P") });
    // The id decides: the result is 2 although the first "Pad" is at 0.
    EXPECT_EQ (model.findPresetToSelect ("c", "Pad", {}), 2);
    // A non-matching id tries no name.
    EXPECT_EQ (model.findPresetToSelect ("zzz", "Pad", {}), -1);
    EXPECT_EQ (model.findPresetToSelect ({}, "Pad", {}), 0);
    // A category narrows the search by name and ignores case, while the name itself, as the next
    // line shows, must match exactly.
    EXPECT_EQ (model.findPresetToSelect ({}, "Pad", "uncategorized"), 1);
    EXPECT_EQ (model.findPresetToSelect ({}, "pad", {}), -1);
    EXPECT_EQ (model.findPresetToSelect ({}, {}, {}), -1);
}

TEST (PresetLibraryModel, SavePlanKindsAndQuestions)
{
    PresetLibraryModel model;
    auto broken = preset ("x", "Broken");
    broken.readable = false;
    // Selected indices in the cases refer to this order: 0 "Pad", 1 "my pad", 2 the unreadable
    // one, 3 the pack preset.
    model.replaceLibrary ({ preset ("pad", "Pad"), preset ("mp", "my pad"), broken, preset ("pk", "Factory Pad", "p") },
                          { pack ("p", "P") });

    // The kinds, compared as plain numbers, are 0 for a new preset, 1 for overwriting the selected
    // one, 2 for a clash with another preset and 3 for a rename. replaceId names the selected user
    // preset and stays empty without one.
    struct Case
    {
        int selected;
        const char* name;
        int kind;
        const char* replaceId;
        const char* question;
    };
    // A clash outranks a rename: with "Pad" selected, "MY PAD" gives kind 2 and not 3, yet
    // replaceId still says "pad".
    const Case cases[] = {
        { -1, "New One", 0, "", "" },
        { -1, "My Pad", 2, "", "A preset named \"my pad\" already exists. Overwrite it?" },
        { 0, "Pad", 1, "pad", "Overwrite \"Pad\" with the current sound?" },
        // Another case is a rename: the selected preset is no conflict with itself.
        { 0, "pad", 3, "pad", "Rename \"Pad\" to \"pad\", or keep it and save a new preset?" },
        { 0, "Bass Pad", 3, "pad", "Rename \"Pad\" to \"Bass Pad\", or keep it and save a new preset?" },
        { 0, "MY PAD", 2, "pad", "A preset named \"my pad\" already exists. Overwrite it?" },
        // An unreadable preset is never a conflict.
        { -1, "broken", 0, "", "" },
        // A pack preset is never renamed or overwritten.
        { 3, "Factory Pad", 0, "", "" },
        { 3, "Pad", 2, "", "A preset named \"Pad\" already exists. Overwrite it?" },
    };
    for (const auto& c : cases)
    {
        model.selectedIndex = c.selected;
        const auto save = model.planSave (c.name);
        SCOPED_TRACE (c.name);
        EXPECT_EQ (save.kind, c.kind);
        EXPECT_EQ (save.replaceId, juce::String (c.replaceId));
        // The question quotes the stored spelling of the clashing preset, so typing "MY PAD" asks
        // about "my pad". A new preset asks nothing.
        EXPECT_EQ (PresetLibraryModel::questionFor (save, model.conflictNameOf (save)), juce::String (c.question));
    }
}

TEST (PresetLibraryModel, ArrowKeysClampThePosition)
{
    PresetLibraryModel model;
    std::vector<PresetInfo> library;
    for (int i = 0; i < 7; ++i)
        library.push_back (preset ("p" + juce::String (i), "P" + juce::String (i)));
    model.replaceLibrary (library, {});
    model.rebuildFilter ({});

    struct Case
    {
        int selected, step, target;
    };
    // With all 7 presets listed, position and preset index agree. Steps stop at the ends and do
    // not wrap: 4 + 3 = 7 becomes 6, and 1 - 3 = -2 becomes 0.
    const Case cases[] = {
        { 0, -3, 0 }, { 1, -3, 0 }, { 2, -3, 0 }, { 3, -3, 0 }, { 4, 3, 6 }, { 6, 1, 6 }, { 2, 1, 3 }, { 5, -1, 4 },
        { -1, 3, 0 }, // nothing selected: the first listed
    };
    for (const auto& c : cases)
    {
        model.selectedIndex = c.selected;
        EXPECT_EQ (model.arrowTarget (c.step), c.target) << c.selected << " " << c.step;
    }

    // A selection filtered out of view goes to the first listed preset.
    model.selectedIndex = 0;
    model.rebuildFilter ("P5");
    // The result is a position in the filtered list and not a preset index: "P5" is preset 5 but
    // stands at position 0.
    EXPECT_EQ (model.arrowTarget (1), 0);
    model.rebuildFilter ("nothing");
    // An empty list has no target, so callers must expect -1.
    EXPECT_EQ (model.arrowTarget (1), -1);
}

TEST (PresetLibraryModel, AdjacentPresetOrderAndWrap)
{
    auto unreadable = preset ("bad", "Pad 5");
    unreadable.readable = false;
    // Deliberately unsorted, so a step that followed the order of the vector would fail.
    const std::vector<PresetInfo> library { preset ("p10", "Pad 10"), preset ("pk", "Pad 2", "pack"), preset ("p2", "Pad 2"),
                                            unreadable, preset ("a", "Alpha") };
    std::vector<const PresetInfo*> scratch;
    // A null model means no filter, and "-" stands for a null result. The scratch vector is shared
    // by all calls, so leftovers from one call must not affect the next.
    auto step = [&] (const juce::String& id, const juce::String& name, int direction)
    {
        const auto* target = PresetLibraryModel::adjacentPreset (library, nullptr, {}, id, name, direction, scratch);
        return target == nullptr ? juce::String ("-") : target->id;
    };

    struct Case
    {
        const char* id;
        const char* name;
        int step;
        const char* target;
    };
    // The readable presets form the ring "a", "p2", "pk", "p10". One step on from "p10" would be
    // position 4, which wraps to 0 and gives "a".
    const Case cases[] = {
        { "a", "", 1, "p2" },      // "Pad 2" after "Alpha", the user one first
        { "p2", "", 1, "pk" },     // equal names: user, then pack
        { "pk", "", 1, "p10" },    // "Pad 2" before "Pad 10"; "Pad 5" is unreadable and skipped
        { "p10", "", 1, "a" },     // wraps forward
        { "a", "", -1, "p10" },    // wraps back
        { "p10", "", 0, "a" },     // step 0 goes forward
        { "gone", "Pad 2", 1, "a" }, // an id that is not found tries no name: first
        { "gone", "", -1, "p10" }, // not found, backwards: last
        { "", "Pad 10", 1, "a" },  // no id: by name
        { "bad", "", 1, "a" },     // an unreadable current preset is not listed
    };
    for (const auto& c : cases)
        EXPECT_EQ (step (c.id, c.name, c.step), juce::String (c.target)) << c.id << " " << c.step;

    // The rail's filters restrict stepping; nothing left means no step.
    PresetLibraryModel rail;
    // The model holds no presets of its own; the filter applies to the library argument. "USER"
    // drops "pk", so the step from "p2" lands on "p10".
    PresetRailFilter userOnly { "USER", {}, false };
    const auto* target = PresetLibraryModel::adjacentPreset (library, &rail, userOnly, "p2", {}, 1, scratch);
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->id, "p10");
    PresetRailFilter favourites { {}, {}, true };
    EXPECT_EQ (PresetLibraryModel::adjacentPreset (library, &rail, favourites, "p2", {}, 1, scratch), nullptr);
}

TEST (PresetLibraryModel, EffectEditionOptions)
{
    PresetLibraryModel::Options options;
    options.tagGroups = {};
    options.foldCategories = false;
    options.searchNamesOnly = true;
    options.scopeMeansAnyPack = true;
    // Keeps "FACTORY" from being pruned in replaceLibrary, although no pack has that id.
    options.extraScopes = { "FACTORY" };
    PresetLibraryModel model (options);
    model.scope = "FACTORY";
    model.filterTags = { "Dark" };
    // The tag filter is emptied here because without tag groups there is no vocabulary for "Dark"
    // to belong to.
    model.replaceLibrary (makeLibrary().presets, makeLibrary().packs);
    EXPECT_EQ (model.scope, "FACTORY");
    EXPECT_TRUE (model.filterTags.isEmpty());
    model.rebuildFilter ({});
    // With scopeMeansAnyPack the scope lists presets from both packs, whatever their ids.
    EXPECT_EQ (namesOf (model).joinIntoString ("|"), "Glass Keys|Sweep");
    model.scope = {};
    model.rebuildFilter ("warm");
    // Only names are searched, so the tag "warm" of "Lead" and the pack name of "Glass Keys" no
    // longer match.
    EXPECT_EQ (namesOf (model).joinIntoString ("|"), "Warm Pad");
}
} // namespace marlume::presets
