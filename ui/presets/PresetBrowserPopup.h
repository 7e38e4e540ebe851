#pragma once

#include "plugin/PluginProcessor.h"
#include "presets/PresetFolderRepairHost.h"
#include "presets/PresetFolderRepairOffer.h"
#include "presets/PresetLibraryModel.h"
#include "ui/fx/FxScrollBarLookAndFeel.h"
#include "ui/modulation/UsabilityIconButton.h"
#include "ui/presets/PresetLibraryButton.h"
#include "ui/presets/PresetLibraryLookAndFeel.h"

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The preset library popup: dims the whole editor and shows, in a rounded
    panel, a search field, the library rail (scopes, packs, tag filters), the
    filtered presets three to a row and a footer that saves, renames,
    favours and deletes user presets, with one status line for every
    outcome. The effect edition's variant shows four scope buttons (all,
    factory, mine, favourites) above the list instead of the rail and the
    tag fields, searches names only and keeps a preset's own tags on save.

    The model (presets/PresetLibraryModel) is copied from the processor on
    every open and after every change. Saving never overwrites or renames
    without a confirmation; deleting takes two presses. A save refused for
    lack of permission hands over to the folder repair offer, which may
    repeat the save once. Message thread only.
*/
class PresetBrowserPopup final : public juce::Component, public presets::PresetFolderRepairHost
{
public:
    /** What one edition's popup shows: texts, model options and the few
        measures that differ. */
    struct Variant
    {
        juce::String title = "PRESET LIBRARY";
        juce::String searchPlaceholder = "Search presets, tags, artists";
        presets::PresetLibraryModel::Options model;
        int railWidth = 278;
        int footerHeight = 126;
        /** Four scope buttons above the list in place of the rail and the
            tag picker; the panel is centred and at most 840 x 608. */
        bool scopeButtons = false;

        /** The effect edition's library: "FX PRESETS", scopes (all, any
            pack, user, favourites), names-only search, no tag vocabulary, so
            a re-saved preset keeps all its own tags. */
        static Variant effectEdition();
    };

    struct PackTileData
    {
        juce::String id, name;
        juce::Image artwork;
        int presetCount = 0;
    };

    class LibraryRail;
    class TagPicker;
    class TagSummary;

    /** Three presets to a row; a click loads, the star zone favours. */
    class PresetListModel final : public juce::ListBoxModel
    {
    public:
        explicit PresetListModel (PresetBrowserPopup& owner) : popup (&owner) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

        /** The cell under x of a row w wide: its column and whether x lies in
            its star zone. */
        static std::pair<int, bool> cellAt (int x, int width);

    private:
        /** The index into presets of a cell, -1 for an empty one. */
        int presetAt (int row, int column) const;
        PresetBrowserPopup* popup;
    };

    using LoadedCallback = std::function<void (const juce::String& name, const juce::String& id)>;

    PresetBrowserPopup (MARLUMEAudioProcessor& processor, LoadedCallback onPresetLoaded, std::function<void()> onClose);
    PresetBrowserPopup (MARLUMEAudioProcessor& processor, LoadedCallback onPresetLoaded, std::function<void()> onClose,
                        Variant variant);
    ~PresetBrowserPopup() override;

    // Model (library, filter, selection).
    void open (const juce::String& id, const juce::String& name);
    void refresh (const juce::String& selectId, const juce::String& selectName, const juce::String& selectCategory);
    void rebuildFilter();
    void selectPresetIndex (int index);
    void beginNewPreset();
    void loadSelectedPreset();

    /** Scope buttons: sets the scope and the favourites switch, rebuilds the
        filter and takes the keyboard focus. */
    void chooseScope (const juce::String& scope, bool favoritesOnly);
    /** The effect edition's navigation scope: tags are ignored (it has no
        vocabulary); empty and "USER" are kept, anything else means every
        pack preset. */
    void setNavigationScopeForTesting (const juce::StringArray& tags, const juce::String& scope, bool favoritesOnly);

    // Save, delete, favourite.
    void savePreset();
    void armPendingSave (presets::PendingSave save, const juce::String& question, const juce::String& confirmText);
    void commitPendingSave (bool primary);
    void cancelPendingSave();
    void clearPendingSave();
    void deleteSelectedPreset();
    void toggleFavorite();
    void layoutFooterActions();

    enum class StatusKind { error, success, question };
    void report (const juce::String& text, StatusKind kind);
    void clearStatus();

    static void configureButton (juce::TextButton&, const juce::String& text);
    static void configureEditor (juce::TextEditor&, const juce::String& placeholder);
    static void configureLabel (juce::Label&, const juce::String& text);

    // PresetFolderRepairHost
    juce::File getUserPresetDirectory() const override;
    juce::ValueTree copyPluginState() const override;
    void askToRepairPresetFolder (const juce::String& message, std::function<void (int)> answer) override;
    void setStatusLine (const juce::String& text, juce::Colour colour) override;
    void setInputEnabled (bool enabled) override;
    bool isShowingOnScreen() const override;
    void performSave (const juce::String& name, const juce::String& replaceId, const juce::String& successMessage,
                      bool offerRepair) override;
    std::unique_ptr<presets::PresetFolderRepairTask>& repairTask() override { return runningRepair; }

    /** Whether a refused save's message is a permission error, which the
        folder repair may cure ("Permission denied", "Operation not
        permitted", in any case). */
    static bool offersRepair (const juce::String& message);
    void offerPresetFolderRepair (const juce::String& name, const juce::String& replaceId, const juce::String& successMessage);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;

    MARLUMEAudioProcessor& processor;
    const Variant variant;
    LoadedCallback onPresetLoaded;
    std::function<void()> onClose;
    /** Shows the repair question; the editor gives the product's box. With
        none set the question counts as cancelled. */
    std::function<void (juce::Component*, const juce::String&, std::function<void (int)>)> askRepairQuestion;
    presets::PresetFolderRepairSetup repairSetup;

    presets::PresetLibraryModel model;
    std::vector<PackTileData> packTiles;
    presets::PendingSave pendingSave;
    juce::String pendingDeleteId;
    juce::Rectangle<int> panelBounds, footerActionBounds;

    PresetLibraryLookAndFeel lookAndFeel;
    FxScrollBarLookAndFeel listScrollBarLookAndFeel;
    PresetListModel listModel { *this };

    juce::Label titleLabel;
    PresetLibraryButton closeButton;
    juce::TextEditor searchEditor;
    UsabilityIconButton searchIcon { "Search presets", UsabilityIcon::search };
    UsabilityIconButton clearSearchButton { "Clear preset search", UsabilityIcon::close };
    std::unique_ptr<LibraryRail> rail;
    juce::ListBox presetList;
    juce::Label headerLabel, countLabel, nameLabel, tagsLabel;
    juce::TextEditor nameEditor;
    std::unique_ptr<TagPicker> tagPicker;
    std::unique_ptr<TagSummary> tagSummary;
    PresetLibraryButton newButton, saveButton, favoriteButton, deleteButton, confirmButton, alternativeButton, cancelButton;
    juce::Label statusLabel;
    PresetLibraryButton allPresetsButton, factoryButton, myPresetsButton, favoritesButton;

    static constexpr const char* factoryScope = "FACTORY";

    /** Lets tests without a desktop window count the popup as on screen. */
    bool showingForTesting = false;

private:
    void layoutWithRail();
    void layoutWithScopes();
    void updateScopeButtons();

    std::unique_ptr<presets::PresetFolderRepairTask> runningRepair;
};

/**
    The left column: All presets, My presets, Favorites, one row per pack
    and, below, the tag groups as chips that filter the list; the tag area
    scrolls, the rows above it do not.
*/
class PresetBrowserPopup::LibraryRail final : public juce::Component, private juce::ScrollBar::Listener
{
public:
    struct ChipRect
    {
        juce::Rectangle<int> bounds;
        juce::String tag;
    };
    struct SectionLabel
    {
        int y = 0;
        juce::String title;
    };

    explicit LibraryRail (PresetBrowserPopup& owner);
    ~LibraryRail() override;

    void contentChanged();
    void layoutContent();

    void paint (juce::Graphics&) override;
    void resized() override { contentChanged(); }
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    PresetBrowserPopup& popup;
    juce::Rectangle<int> allPresetsRow, myPresetsRow, favoritesRow;
    std::vector<juce::Rectangle<int>> packRows;
    std::vector<ChipRect> chips;
    std::vector<SectionLabel> sectionLabels;
    int packsLabelY = 137;
    juce::Rectangle<int> tagAreaBounds;
    int scrollOffset = 0, contentHeight = 0;
    int hoveredEntry = -1, hoveredPack = -1, hoveredTag = -1;
    FxScrollBarLookAndFeel scrollLook;
    juce::ScrollBar scrollBar { true };

private:
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    int clampOffset (int offset) const;
    int chipAt (juce::Point<int>) const;
    void paintRow (juce::Graphics&, juce::Rectangle<int>, const juce::String& label, int count, bool active, bool hovered,
                   const juce::Image& artwork) const;
};

/** The scrolling box of every vocabulary tag above the footer's TAGS field;
    a click picks or unpicks a tag of the preset to be saved. */
class PresetBrowserPopup::TagPicker final : public juce::Component, private juce::ScrollBar::Listener
{
public:
    explicit TagPicker (PresetBrowserPopup& owner);
    ~TagPicker() override;

    void contentChanged();
    void layoutChips();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    PresetBrowserPopup& popup;
    FxScrollBarLookAndFeel scrollLook;
    juce::ScrollBar scrollBar { true };
    std::vector<juce::Rectangle<int>> chips;
    int hoveredChip = -1, scrollOffset = 0, contentHeight = 0;

private:
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void updateScrollBar();
    juce::Rectangle<int> hitArea() const;
    int chipAt (juce::Point<int>) const;
};

/** The picked tags of the preset to be saved as small chips and a "+" box
    that opens the picker. */
class PresetBrowserPopup::TagSummary final : public juce::Component
{
public:
    explicit TagSummary (PresetBrowserPopup& owner);
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    PresetBrowserPopup& popup;
};
} // namespace marlume::ui
