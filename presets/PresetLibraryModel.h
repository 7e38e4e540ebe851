#pragma once

#include "presets/PresetInfo.h"

#include <vector>

namespace marlume::presets
{
/** A titled group of the tag vocabulary. */
struct TagGroup
{
    juce::String title;
    juce::StringArray tags;
};

/** The confirmation a save waits for. Kind 0: none; 1: overwrite the
    selected preset; 2: overwrite another user preset of the same name;
    3: rename the selected preset, or save a new one beside it. */
struct PendingSave
{
    int kind = 0;
    juce::String name, replaceId, previousName, conflictId;
};

/** What a library's filter looks at besides the search text: the scope
    (empty = all, "USER" = no pack, otherwise a pack id, or any pack for the
    edition whose scopes name no pack), the tags a preset must all carry and
    the favourites switch. */
struct PresetRailFilter
{
    juce::String scope;
    juce::StringArray filterTags;
    bool favoritesOnly = false;
};

/**
    The preset library as the library popup shows it, free of any component:
    the fetched presets with their categories folded into tags, the fixed tag
    vocabulary, the filter (search, scope, tags, favourites), the header and
    count texts, the selection, the order of previous/next stepping and the
    kind of confirmation a save needs.

    The popup rebuilds it from the processor on every open and after every
    change (replaceLibrary), never incrementally. What differs between the
    editions (the vocabulary, category folding, the search fields, the scope
    rule) is data in Options. Message thread.
*/
class PresetLibraryModel
{
public:
    struct Options
    {
        std::vector<TagGroup> tagGroups = standardTagGroups();
        /** Categories other than "Uncategorized" count as tags. */
        bool foldCategories = true;
        /** The search looks at names only (else name, pack name and tags). */
        bool searchNamesOnly = false;
        /** Any scope other than empty and "USER" means every pack preset
            (else it names one pack). */
        bool scopeMeansAnyPack = false;
        /** Scopes kept by replaceLibrary besides empty, "USER" and the pack ids. */
        juce::StringArray extraScopes;
    };

    static constexpr const char* userScope = "USER";

    PresetLibraryModel() = default;
    explicit PresetLibraryModel (Options optionsToUse) : options (std::move (optionsToUse)) {}

    /** "SOUND TYPE" (19 tags) and "CHARACTER" (28 tags). */
    static std::vector<TagGroup> standardTagGroups();

    /** Takes a fresh library: folds categories, rebuilds the vocabulary and
        the counts, prunes the filter tags and falls back from a scope that
        names no pack. Clears the selection; the caller rebuilds the filter. */
    void replaceLibrary (std::vector<PresetInfo> library, std::vector<PresetPackInfo> packList);

    /** The preset a refresh selects: by id when one is given (names are then
        not consulted), else by name (and category, ignoring case, when given);
        -1 for none. */
    int findPresetToSelect (const juce::String& id, const juce::String& name, const juce::String& category) const;

    /** Recomputes filteredIndices for the search text (trimmed). */
    void rebuildFilter (const juce::String& searchText);

    /** Whether a preset passes the scope, tag and favourites tests. */
    bool passesRail (const PresetInfo& preset, const PresetRailFilter& rail) const;
    bool passesSearch (const PresetInfo& preset, const juce::String& trimmedQuery) const;
    /** The text a search looks in, lower-cased: the name, a space, the pack
        name, a space and the tags joined by spaces (the name only when the
        search looks at names). */
    juce::String searchTextOf (const PresetInfo& preset) const;

    /** "ALL PRESETS", "MY PRESETS" or the scoped pack's name upper-cased,
        followed by "  ·  FAVORITES" when favourites only. */
    juce::String headerText() const;
    /** "0 PRESETS", "1 PRESET", "12 PRESETS". */
    juce::String countText() const;

    /** The vocabulary's spelling of every vocabulary tag the preset carries,
        in vocabulary order. */
    juce::StringArray vocabularyTagsOf (const juce::StringArray& tags) const;
    /** Adds the tag when absent (as written), else removes it ignoring case. */
    static void toggleTag (juce::StringArray& tags, const juce::String& tag);

    /** What SAVE does with the typed text (made safe by the caller): kind 0
        means save a new preset at once. */
    PendingSave planSave (const juce::String& safeName) const;
    /** The question a pending save asks. */
    static juce::String questionFor (const PendingSave& save, const juce::String& conflictName);
    juce::String conflictNameOf (const PendingSave& save) const;

    /** The target position of an arrow key's step (-1/+1/-3/+3) over the
        filtered list: the selection's position moved and clamped, 0 when the
        selection is filtered out; -1 when the list is empty; the same
        position when clamping leaves it in place. */
    int arrowTarget (int step) const;

    /** Adjacent-preset stepping: the readable presets that pass `rail` (when
        given), in natural name order (user presets first among equal names);
        the entry after (step >= 0) or before the current one, wrapping; the
        first or last when the current one is not listed. Null when nothing
        is left. */
    static const PresetInfo* adjacentPreset (const std::vector<PresetInfo>& library, const PresetLibraryModel* railModel,
                                             const PresetRailFilter& rail, const juce::String& currentId,
                                             const juce::String& currentName, int step,
                                             std::vector<const PresetInfo*>& scratch);
    static bool comesBefore (const PresetInfo& a, const PresetInfo& b);

    bool isValidIndex (int index) const noexcept { return index >= 0 && index < (int) presets.size(); }
    const PresetInfo* selectedPreset() const noexcept { return isValidIndex (selectedIndex) ? &presets[(size_t) selectedIndex] : nullptr; }
    PresetRailFilter railFilter() const { return { scope, filterTags, favoritesOnly }; }

    Options options;
    std::vector<PresetInfo> presets;
    std::vector<PresetPackInfo> packs;
    std::vector<TagGroup> tagGroups;
    juce::StringArray allTags;
    juce::StringArray filterTags;
    juce::StringArray presetTags;
    juce::String scope;
    bool favoritesOnly = false;
    std::vector<int> filteredIndices;
    int userPresetCount = 0;
    int favoriteCount = 0;
    int selectedIndex = -1;

private:
    /** searchTextOf every preset, made once per library: a keystroke then
        compares plain lower-case text. */
    std::vector<juce::String> searchTexts;
};
} // namespace marlume::presets
