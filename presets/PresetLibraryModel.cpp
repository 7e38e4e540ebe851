/*
 * Holds a library snapshot and derives from it what the popup shows: filtered positions, texts,
 * stepping targets and the confirmation a save needs. replaceLibrary comes first and resets what
 * depended on the old presets; rebuildFilter must follow, since filteredIndices stays empty until
 * then. filteredIndices and selectedIndex are indices into presets, and searchTexts runs parallel
 * to it, so a change to that vector makes them stale.
 */
#include "presets/PresetLibraryModel.h"

#include <algorithm>

namespace marlume::presets
{
std::vector<TagGroup> PresetLibraryModel::standardTagGroups()
{
    return { { "SOUND TYPE",
               { "Bass", "Lead", "Pad", "Keys", "Pluck", "Bell", "Mallet", "Chord", "Arp", "SEQ", "Drone", "Texture", "FX",
                 "Vocal", "Brass", "Strings", "Drums", "Perc", "Impact" } },
             { "CHARACTER",
               { "Cinematic", "Dark", "Warm", "Bright", "Soft", "Aggressive", "Dreamy", "Ethereal", "Vintage", "Modern",
                 "Airy", "Glassy", "Metallic", "Organic", "Gritty", "Clean", "Dirty", "Smooth", "Punchy", "Lush", "Wide",
                 "Deep", "Evolving", "Pulsing", "Rhythmic", "Ambient", "Lo-Fi", "Futuristic" } } };
}

void PresetLibraryModel::replaceLibrary (std::vector<PresetInfo> library, std::vector<PresetPackInfo> packList)
{
    presets = std::move (library);
    packs = std::move (packList);

    // Folding comes before the search texts are built, so that a folded category can also be found
    // by a search. A category already present as a tag in another case is not added again.
    if (options.foldCategories)
        for (auto& preset : presets)
            if (preset.category.isNotEmpty() && ! preset.category.equalsIgnoreCase ("Uncategorized")
                && ! preset.tags.contains (preset.category, true))
                preset.tags.add (preset.category);

    searchTexts.clear();
    searchTexts.reserve (presets.size());
    for (const auto& preset : presets)
        searchTexts.push_back (searchTextOf (preset));

    tagGroups = options.tagGroups;
    allTags.clear();
    for (const auto& group : tagGroups)
        allTags.addArray (group.tags);

    userPresetCount = 0;
    favoriteCount = 0;
    for (const auto& preset : presets)
    {
        userPresetCount += preset.packId.isEmpty() ? 1 : 0;
        favoriteCount += preset.favorite ? 1 : 0;
    }

    // A filter tag outside the vocabulary is dropped; left in place, it would go on narrowing the
    // list although the vocabulary no longer offers it.
    juce::StringArray kept;
    for (const auto& tag : filterTags)
        if (allTags.contains (tag, true))
            kept.add (tag);
    filterTags = kept;

    if (scope.isNotEmpty() && scope != userScope && ! options.extraScopes.contains (scope)
        && std::none_of (packs.begin(), packs.end(), [this] (const PresetPackInfo& pack) { return pack.id == scope; }))
        scope = {};

    // Old indices could point at other presets in the new library.
    selectedIndex = -1;
    filteredIndices.clear();
}

int PresetLibraryModel::findPresetToSelect (const juce::String& id, const juce::String& name, const juce::String& category) const
{
    // The first match in library order wins. A given id that matches nothing ends in -1, even if
    // the name would have matched.
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        if (id.isNotEmpty())
        {
            if (preset.id == id)
                return (int) i;
        }
        else if (name.isNotEmpty() && preset.name == name
                 && (category.isEmpty() || preset.category.equalsIgnoreCase (category)))
        {
            return (int) i;
        }
    }
    return -1;
}

juce::String PresetLibraryModel::searchTextOf (const PresetInfo& preset) const
{
    if (options.searchNamesOnly)
        return preset.name.toLowerCase();
    return (preset.name + " " + preset.packName + " " + preset.tags.joinIntoString (" ")).toLowerCase();
}

bool PresetLibraryModel::passesSearch (const PresetInfo& preset, const juce::String& query) const
{
    if (query.isEmpty())
        return true;
    if (preset.name.containsIgnoreCase (query))
        return true;
    if (options.searchNamesOnly)
        return false;

    // The haystack is name + " " + pack name + " " + tags joined by spaces;
    // a query without spaces can only match inside one of the parts.
    if (! query.containsChar (' '))
    {
        if (preset.packName.containsIgnoreCase (query))
            return true;
        for (const auto& tag : preset.tags)
            if (tag.containsIgnoreCase (query))
                return true;
        return false;
    }
    // A query with a space can span two parts: name "Glow" and pack "Night" match "glow night"
    // only in the joined text.
    return (preset.name + " " + preset.packName + " " + preset.tags.joinIntoString (" ")).containsIgnoreCase (query);
}

bool PresetLibraryModel::passesRail (const PresetInfo& preset, const PresetRailFilter& rail) const
{
    if (rail.scope.isNotEmpty())
    {
        if (rail.scope == userScope)
        {
            if (preset.packId.isNotEmpty())
                return false;
        }
        else if (options.scopeMeansAnyPack ? preset.packId.isEmpty() : preset.packId != rail.scope)
        {
            return false;
        }
    }

    // The tags are combined with AND, so each further tag can only shorten the list; with no tags
    // this test passes.
    for (const auto& tag : rail.filterTags)
        if (! preset.tags.contains (tag, true))
            return false;

    return ! rail.favoritesOnly || preset.favorite;
}

void PresetLibraryModel::rebuildFilter (const juce::String& searchText)
{
    const auto query = searchText.trim();
    const auto needle = query.toLowerCase();
    const auto rail = railFilter();
    // Only the sizes are compared, so edited names or tags have to come in through replaceLibrary
    // to be searched correctly. When the sizes differ, passesSearch reads the presets directly.
    const auto cached = searchTexts.size() == presets.size();
    filteredIndices.clear();
    filteredIndices.reserve (presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto found = needle.isEmpty() || (cached ? searchTexts[i].contains (needle) : passesSearch (presets[i], query));
        if (found && passesRail (presets[i], rail))
            filteredIndices.push_back ((int) i);
    }
}

juce::String PresetLibraryModel::headerText() const
{
    // This title also stays for a scope that matches no pack id, such as one kept through
    // extraScopes.
    juce::String text ("ALL PRESETS");
    if (scope == userScope)
        text = "MY PRESETS";
    else if (scope.isNotEmpty())
        for (const auto& pack : packs)
            if (pack.id == scope)
            {
                text = pack.name.toUpperCase();
                break;
            }
    if (favoritesOnly)
        text << "  " << juce::String::charToString (0x00b7) << "  FAVORITES";
    return text;
}

juce::String PresetLibraryModel::countText() const
{
    const auto count = filteredIndices.size();
    return juce::String ((juce::int64) count) + (count == 1 ? " PRESET" : " PRESETS");
}

juce::StringArray PresetLibraryModel::vocabularyTagsOf (const juce::StringArray& tags) const
{
    juce::StringArray picked;
    for (const auto& tag : allTags)
        if (tags.contains (tag, true))
            picked.add (tag);
    return picked;
}

void PresetLibraryModel::toggleTag (juce::StringArray& tags, const juce::String& tag)
{
    const auto index = tags.indexOf (tag, true);
    if (index >= 0)
        tags.remove (index);
    else
        tags.add (tag);
}

// Works out both facts first, the selected user preset and another readable user preset of the
// same name, then picks the kind in order of precedence. With "Pad" selected, typing "Pad" gives
// 1, the name of another user preset gives 2, and an unused name gives 3. A selected pack preset
// is never a target to replace, so without a conflict it gives 0.
PendingSave PresetLibraryModel::planSave (const juce::String& name) const
{
    PendingSave save;
    save.name = name;
    if (const auto* selected = selectedPreset(); selected != nullptr && ! selected->isPackPreset)
    {
        save.replaceId = selected->id;
        save.previousName = selected->name;
    }

    const PresetInfo* conflict = nullptr;
    // The selected preset is not its own conflict. With "Warm Pad" selected, typing "warm pad"
    // finds no conflict here and, as the next test is case-sensitive, becomes a rename (kind 3).
    for (const auto& preset : presets)
        if (preset.packId.isEmpty() && preset.readable && preset.name.equalsIgnoreCase (name) && preset.id != save.replaceId)
        {
            conflict = &preset;
            break;
        }

    if (save.replaceId.isNotEmpty() && name == save.previousName)
        save.kind = 1;
    else if (conflict != nullptr)
    {
        save.kind = 2;
        save.conflictId = conflict->id;
    }
    else if (save.replaceId.isNotEmpty())
        save.kind = 3;
    return save;
}

juce::String PresetLibraryModel::conflictNameOf (const PendingSave& save) const
{
    // The conflict was found ignoring case, so the question shows the stored spelling; the typed
    // name serves when the id is not found.
    for (const auto& preset : presets)
        if (preset.id == save.conflictId)
            return preset.name;
    return save.name;
}

juce::String PresetLibraryModel::questionFor (const PendingSave& save, const juce::String& conflictName)
{
    switch (save.kind)
    {
        case 1: return "Overwrite " + save.previousName.quoted() + " with the current sound?";
        case 2: return "A preset named " + conflictName.quoted() + " already exists. Overwrite it?";
        case 3: return "Rename " + save.previousName.quoted() + " to " + save.name.quoted() + ", or keep it and save a new preset?";
        default: return {};
    }
}

int PresetLibraryModel::arrowTarget (int step) const
{
    const auto count = (int) filteredIndices.size();
    if (count == 0)
        return -1;
    const auto found = std::find (filteredIndices.begin(), filteredIndices.end(), selectedIndex);
    if (found == filteredIndices.end())
        return 0;
    const auto position = (int) std::distance (filteredIndices.begin(), found);
    // The result is a position in filteredIndices, not an index into presets. With 5 entries and
    // position 3, a step of +3 gives 6, clamped to 4.
    return juce::jlimit (0, count - 1, position + step);
}

bool PresetLibraryModel::comesBefore (const PresetInfo& a, const PresetInfo& b)
{
    const auto byName = a.name.compareNatural (b.name, true);
    if (byName != 0)
        return byName < 0;
    // An empty pack id sorts first, which puts user presets ahead of pack presets with an equal
    // name.
    return a.packId.compareNatural (b.packId, true) < 0;
}

const PresetInfo* PresetLibraryModel::adjacentPreset (const std::vector<PresetInfo>& library,
                                                      const PresetLibraryModel* railModel, const PresetRailFilter& rail,
                                                      const juce::String& currentId, const juce::String& currentName,
                                                      int step, std::vector<const PresetInfo*>& list)
{
    // The list is cleared here, so a caller can reuse its storage between calls. It and the
    // returned pointer refer into library and are valid only while that vector is unchanged.
    list.clear();
    for (const auto& preset : library)
        if (preset.readable && (railModel == nullptr || railModel->passesRail (preset, rail)))
            list.push_back (&preset);

    std::sort (list.begin(), list.end(), [] (const PresetInfo* a, const PresetInfo* b) { return comesBefore (*a, *b); });
    if (list.empty())
        return nullptr;

    const auto count = (int) list.size();
    // The name is consulted only when no id is given; among equal names the first in sorted order
    // counts as current.
    const auto found = std::find_if (list.begin(), list.end(), [&] (const PresetInfo* preset)
                                     { return currentId.isNotEmpty() ? preset->id == currentId : preset->name == currentName; });
    const auto forward = step >= 0;
    if (found == list.end())
        return forward ? list.front() : list.back();
    const auto position = (int) std::distance (list.begin(), found);
    // Only the sign of step matters, so the move is one place. Adding count keeps the remainder
    // from going negative: with 4 entries, back from 0 gives (0 - 1 + 4) % 4 = 3, and forward from
    // 3 gives 8 % 4 = 0.
    return list[(size_t) ((position + (forward ? 1 : -1) + count) % count)];
}
} // namespace marlume::presets
