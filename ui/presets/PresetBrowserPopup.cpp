/*
 * Runs the preset library popup: it builds the controls, keeps them in line with the library model
 * and sends load, save, delete and favourite requests to the processor's preset operations. After
 * a successful save, delete or favourite change, refresh reloads the library, rebuilds the filter
 * and selects a preset again or starts a blank one. Questions are asked in the footer: pendingSave
 * and pendingDeleteId hold what awaits an answer, and layoutFooterActions picks the buttons and
 * their widths from them. Both therefore have to be up to date before the footer is laid out. Two
 * layouts exist, one with a side rail and one with a row of scope buttons, chosen by the variant.
 */
#include "ui/presets/PresetBrowserPopup.h"

#include "presets/PresetFolderRepairTask.h"
#include "presets/PresetManager.h"
#include "resources/ResourceImage.h"
#include "resources/ResourceLookups.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
namespace
{
const juce::Colour errorColour { 0xff8b3828 };
const juce::Colour successColour { 0xff43553d };
const juce::Colour questionColour { 0xff69431f };

juce::Font interRegular (float height) { return MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), height); }
juce::Font interMedium (float height) { return MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), height); }
juce::Font interSemiBold (float height) { return MarlumeFonts::makeFont (MarlumeFonts::interSemiBoldTypeface(), height); }
} // namespace

//==============================================================================
PresetBrowserPopup::Variant PresetBrowserPopup::Variant::effectEdition()
{
    Variant fx;
    fx.title = "FX PRESETS";
    fx.searchPlaceholder = "Search presets";
    fx.model.tagGroups = {};
    fx.model.foldCategories = false;
    fx.model.searchNamesOnly = true;
    fx.model.scopeMeansAnyPack = true;
    fx.model.extraScopes = { factoryScope };
    fx.railWidth = 0;
    fx.footerHeight = 112;
    fx.scopeButtons = true;
    return fx;
}

PresetBrowserPopup::PresetBrowserPopup (MARLUMEAudioProcessor& owner, LoadedCallback loaded, std::function<void()> closed)
    : PresetBrowserPopup (owner, std::move (loaded), std::move (closed), Variant())
{
}

PresetBrowserPopup::PresetBrowserPopup (MARLUMEAudioProcessor& owner, LoadedCallback loaded, std::function<void()> closed,
                                        Variant variantToUse)
    : processor (owner), variant (std::move (variantToUse)), onPresetLoaded (std::move (loaded)), onClose (std::move (closed)),
      askRepairQuestion(), model (variant.model)
{
    setName ("Preset library");
    setWantsKeyboardFocus (true);
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText (variant.title, juce::dontSendNotification);
    titleLabel.setFont (interSemiBold (13.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xff292b29));
    titleLabel.setBorderSize ({});
    addAndMakeVisible (titleLabel);

    configureButton (closeButton, {});
    closeButton.setName ("Close preset library");
    closeButton.setIcon (UsabilityIcon::close);
    // Hides the popup before telling the owner, so the owner's callback finds it already closed.
    // The callback may be empty, hence the test.
    closeButton.onClick = [this]
    {
        setVisible (false);
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    configureEditor (searchEditor, variant.searchPlaceholder);
    searchEditor.setName (variant.searchPlaceholder);
    searchEditor.setBorder ({ 0, 0, 0, 28 });
    // Makes room for the magnifier on the left, as the border above does for the clear button on
    // the right. It has to come after configureEditor, which sets an indent of 10.
    searchEditor.setIndents (34, 0);
    // Clicks inside an editor go to the editor and not to the popup. Listening here lets mouseDown
    // see them too and close an open tag picker. The destructor removes the listener again.
    searchEditor.addMouseListener (this, false);
    searchEditor.onTextChange = [this]
    {
        clearSearchButton.setVisible (searchEditor.getText().isNotEmpty());
        rebuildFilter();
    };
    addAndMakeVisible (searchEditor);

    searchIcon.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (searchIcon);
    // The text is cleared without a change message, so onTextChange does not run and its two steps
    // are repeated here by hand.
    clearSearchButton.onClick = [this]
    {
        searchEditor.setText ({}, false);
        clearSearchButton.setVisible (false);
        rebuildFilter();
        searchEditor.grabKeyboardFocus();
    };
    addChildComponent (clearSearchButton);

    // The effect edition browses by four fixed scopes; the rail, the header
    // and the tag fields exist but are never shown.
    const auto withRail = ! variant.scopeButtons;
    if (variant.scopeButtons)
    {
        // Holds one row of the table below. An empty scope with favourites off stands for all
        // presets, and the favourites button uses an empty scope too but turns the flag on.
        struct ScopeButton
        {
            PresetLibraryButton& button;
            const char *text, *name, *scope;
            bool favourites;
        };
        for (const auto& entry : { ScopeButton { allPresetsButton, "ALL PRESETS", "FX all presets", "", false },
                                   ScopeButton { factoryButton, "FACTORY", "FX factory presets", factoryScope, false },
                                   ScopeButton { myPresetsButton, "MY PRESETS", "FX user presets",
                                                 presets::PresetLibraryModel::userScope, false },
                                   ScopeButton { favoritesButton, "FAVORITES", "FX favorite presets", "", true } })
        {
            configureButton (entry.button, entry.text);
            entry.button.setName (entry.name);
            entry.button.filled = true;
            // The table is gone once the loop ends, so the click handler captures its own copies
            // of scope and flag rather than the entry.
            const juce::String scope (entry.scope);
            const auto favourites = entry.favourites;
            entry.button.onClick = [this, scope, favourites] { chooseScope (scope, favourites); };
            addAndMakeVisible (entry.button);
        }
        favoritesButton.showsStar = true;
    }

    // Created in both editions, because refresh and the layout methods use the rail without a null
    // check. The tag picker and tag summary follow the same rule.
    rail = std::make_unique<LibraryRail> (*this);
    if (withRail)
        addAndMakeVisible (*rail);

    presetList.setModel (&listModel);
    presetList.setName ("Preset list");
    presetList.getProperties().set ("presetColumns", 3);
    presetList.setRowHeight (38);
    presetList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    presetList.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    presetList.setOutlineThickness (0);
    // Keeps focus away from the list so that the arrow keys reach keyPressed, which moves through
    // the three columns; a list box on its own only knows rows.
    presetList.setWantsKeyboardFocus (false);
    presetList.getVerticalScrollBar().setLookAndFeel (&listScrollBarLookAndFeel);
    presetList.getViewport()->setScrollBarThickness (6);
    addAndMakeVisible (presetList);

    headerLabel.setText ("ALL PRESETS", juce::dontSendNotification);
    headerLabel.setFont (interSemiBold (11.0f));
    headerLabel.setBorderSize ({});
    headerLabel.setColour (juce::Label::textColourId, juce::Colour (0xff2f3132));
    if (withRail)
        addAndMakeVisible (headerLabel);

    countLabel.setJustificationType (juce::Justification::centredRight);
    countLabel.setFont (interRegular (10.5f));
    countLabel.setColour (juce::Label::textColourId, juce::Colour (0xff525b4a));
    countLabel.setBorderSize ({});
    addAndMakeVisible (countLabel);

    configureLabel (nameLabel, "NAME");
    addAndMakeVisible (nameLabel);
    configureLabel (tagsLabel, "TAGS");
    if (withRail)
        addAndMakeVisible (tagsLabel);

    configureEditor (nameEditor, "Preset name");
    nameEditor.setName ("Preset name entry");
    nameEditor.addMouseListener (this, false);
    // Return confirms an open question and otherwise starts a save, so pressing it twice saves
    // over an existing preset: once to ask, once to agree.
    nameEditor.onReturnKey = [this]
    {
        if (pendingSave.kind != 0)
            commitPendingSave (true);
        else
            savePreset();
    };
    nameEditor.onEscapeKey = [this]
    {
        if (pendingSave.kind != 0)
            cancelPendingSave();
    };
    // A question applies to the name it was asked for, so typing drops it. Code that fills this
    // field passes false to setText, which keeps such changes from arriving here.
    nameEditor.onTextChange = [this]
    {
        if (pendingSave.kind != 0)
            cancelPendingSave();
    };
    addAndMakeVisible (nameEditor);

    tagPicker = std::make_unique<TagPicker> (*this);
    addChildComponent (*tagPicker);
    tagSummary = std::make_unique<TagSummary> (*this);
    if (withRail)
        addAndMakeVisible (*tagSummary);

    // Styles one footer button. The starting visibility only matters until the footer has a size;
    // from then on layoutFooterActions decides which buttons show.
    auto setUp = [this] (PresetLibraryButton& button, const char* text, const char* name, bool visible)
    {
        configureButton (button, text);
        button.setName (name);
        button.filled = true;
        if (visible)
            addAndMakeVisible (button);
        else
            addChildComponent (button);
    };
    setUp (newButton, "NEW", "Library new", true);
    newButton.setIcon (UsabilityIcon::add);
    newButton.onClick = [this] { beginNewPreset(); };
    setUp (saveButton, "SAVE", "Library save", true);
    saveButton.setSaveIcon();
    saveButton.accent = true;
    saveButton.onClick = [this] { savePreset(); };
    setUp (favoriteButton, "FAVORITE", "Library favorite", true);
    favoriteButton.showsStar = true;
    // The button flips its own state before onClick runs, so toggleFavorite reads the new, wanted
    // state and not the old one.
    favoriteButton.setClickingTogglesState (true);
    favoriteButton.onClick = [this] { toggleFavorite(); };
    setUp (deleteButton, "DELETE", "Library delete", true);
    deleteButton.setIcon (UsabilityIcon::remove);
    deleteButton.onClick = [this] { deleteSelectedPreset(); };
    setUp (confirmButton, "OVERWRITE", "Library save confirm", false);
    confirmButton.accent = true;
    confirmButton.onClick = [this] { commitPendingSave (true); };
    setUp (alternativeButton, "SAVE NEW", "Library save alternative", false);
    alternativeButton.onClick = [this] { commitPendingSave (false); };
    setUp (cancelButton, "CANCEL", "Library save cancel", false);
    cancelButton.onClick = [this] { cancelPendingSave(); };

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setFont (interMedium (11.0f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xff505a45));
    addAndMakeVisible (statusLabel);
}

PresetBrowserPopup::~PresetBrowserPopup()
{
    // A repair still running is ended before anything else is taken down. It is moved into a local
    // first, so the member no longer holds it while stopThread waits, for at most stopTimeoutMs.
    if (auto running = std::move (runningRepair))
        running->stopThread (presets::PresetFolderRepairTask::stopTimeoutMs);

    searchEditor.removeMouseListener (this);
    nameEditor.removeMouseListener (this);
    // The scroll bar, the list and the popup itself refer to objects that are members of this
    // class. They are detached here so that none of them still points to one while the members are
    // destroyed.
    presetList.getVerticalScrollBar().setLookAndFeel (nullptr);
    presetList.setModel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
// Styling

void PresetBrowserPopup::configureButton (juce::TextButton& button, const juce::String& text)
{
    button.setButtonText (text);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffd3d7cd));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffdfd1bf));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff262a27));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff8c4d20));
}

void PresetBrowserPopup::configureEditor (juce::TextEditor& editor, const juce::String& placeholder)
{
    editor.setMultiLine (false);
    editor.setSelectAllWhenFocused (false);
    editor.setFont (interRegular (12.0f));
    editor.setJustification (juce::Justification::centredLeft);
    editor.setIndents (10, 0);
    editor.setTextToShowWhenEmpty (placeholder, juce::Colour (0xff626b5c));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffd9dcd3));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xff2b3228));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffa1ab97));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffbe7336));
}

void PresetBrowserPopup::configureLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (interSemiBold (10.0f));
    label.setBorderSize ({});
    label.setColour (juce::Label::textColourId, juce::Colour (0xff4f5947));
}

void PresetBrowserPopup::report (const juce::String& text, StatusKind kind)
{
    setStatusLine (text, kind == StatusKind::error ? errorColour : kind == StatusKind::success ? successColour : questionColour);
}

void PresetBrowserPopup::clearStatus()
{
    statusLabel.setText ({}, juce::dontSendNotification);
}

//==============================================================================
// Model

void PresetBrowserPopup::open (const juce::String& id, const juce::String& name)
{
    pendingDeleteId = {};
    deleteButton.setButtonText ("DELETE");
    tagPicker->setVisible (false);
    clearPendingSave();
    refresh (id, name, {});
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

// Reloads the library and then selects the preset that matches the given id, name and category, or
// clears the fields for a new one. Every index and reference into model.presets from before the
// call is out of date afterwards, so callers copy the id and name they still need.
void PresetBrowserPopup::refresh (const juce::String& selectId, const juce::String& selectName, const juce::String& selectCategory)
{
    model.replaceLibrary (processor.getPresetOperations().getLibraryPresets(), processor.getPresetOperations().getPresetPacks());
    tagPicker->contentChanged();

    packTiles.clear();
    packTiles.reserve (model.packs.size());
    for (const auto& pack : model.packs)
    {
        // The artwork is outside content: read within bounds, else none.
        PackTileData tile { pack.id, pack.name, {}, pack.presetCount };
        // A pack without an artwork file, or with one that no longer exists, keeps an empty image;
        // the list then leaves the picture out and starts the name further left.
        if (pack.artwork != juce::File() && resources::existsAsFile (pack.artwork))
            tile.artwork = resources::boundedImage (pack.artwork);
        packTiles.push_back (std::move (tile));
    }

    rail->contentChanged();
    rebuildFilter();
    // The index belonged to the list that was just replaced. The repaint asked for by
    // rebuildFilter is only carried out later, so it already draws the selection made below.
    model.selectedIndex = -1;

    if (model.presets.empty())
    {
        beginNewPreset();
        return;
    }

    const auto match = model.findPresetToSelect (selectId, selectName, selectCategory);
    if (match >= 0)
        selectPresetIndex (match);
    else
        beginNewPreset();
}

// Has to run after each change to the search text, scope, favourites flag or library.
// updateContent makes the list box ask for the row count again; a repaint alone would keep the old
// number of rows.
void PresetBrowserPopup::rebuildFilter()
{
    model.rebuildFilter (searchEditor.getText());
    presetList.updateContent();
    presetList.repaint();
    headerLabel.setText (model.headerText(), juce::dontSendNotification);
    countLabel.setText (model.countText(), juce::dontSendNotification);
    updateScopeButtons();
}

void PresetBrowserPopup::updateScopeButtons()
{
    if (! variant.scopeButtons)
        return;
    const auto& scope = model.scope;
    const auto favourites = model.favoritesOnly;
    // At most one button is lit. The favourites flag wins over the scope, so with the flag on and
    // the factory scope set only the favourites button shows as on.
    allPresetsButton.setToggleState (scope.isEmpty() && ! favourites, juce::dontSendNotification);
    factoryButton.setToggleState (scope == factoryScope && ! favourites, juce::dontSendNotification);
    myPresetsButton.setToggleState (scope == presets::PresetLibraryModel::userScope && ! favourites,
                                    juce::dontSendNotification);
    favoritesButton.setToggleState (favourites, juce::dontSendNotification);
}

void PresetBrowserPopup::chooseScope (const juce::String& scope, bool favoritesOnly)
{
    model.scope = scope;
    model.favoritesOnly = favoritesOnly;
    rebuildFilter();
    // The click may have moved focus to the button, so the popup takes it back to keep the arrow
    // keys working.
    if (isShowing())
        grabKeyboardFocus();
}

// Ignores the list of strings and clears the tag filter instead. An empty scope and userScope are
// kept; any other value, such as "abc", becomes factoryScope.
void PresetBrowserPopup::setNavigationScopeForTesting (const juce::StringArray&, const juce::String& scope, bool favoritesOnly)
{
    model.filterTags.clear();
    model.scope = scope.isEmpty() || scope == presets::PresetLibraryModel::userScope ? scope : juce::String (factoryScope);
    model.favoritesOnly = favoritesOnly;
    rebuildFilter();
}

// Makes one preset current and fills the footer from it; loading is a separate step. An index that
// is not valid changes nothing, so the earlier selection stays.
void PresetBrowserPopup::selectPresetIndex (int index)
{
    if (! model.isValidIndex (index))
        return;

    model.selectedIndex = index;
    const auto& preset = model.presets[(size_t) index];

    // Takes back a delete that was waiting for its second press, so it cannot carry over to the
    // preset now selected. It comes before clearPendingSave because that lays out the footer,
    // where the width of the delete button depends on this id.
    pendingDeleteId = {};
    deleteButton.setButtonText ("DELETE");
    clearPendingSave();

    nameEditor.setText (preset.name, false);

    tagPicker->setVisible (false);
    // With no tag groups there is no vocabulary to check against, so the tags are kept as stored.
    // Otherwise only the vocabulary tags are taken into the editable set.
    model.presetTags = model.options.tagGroups.empty() ? preset.tags : model.vocabularyTagsOf (preset.tags);
    tagPicker->repaint();
    tagSummary->repaint();

    deleteButton.setEnabled (! preset.isPackPreset);
    favoriteButton.setToggleState (preset.favorite, juce::dontSendNotification);
    favoriteButton.setButtonText (preset.favorite ? "FAVORITED" : "FAVORITE");

    // Comes after clearPendingSave, which would wipe this message if a save question had been
    // open.
    if (! preset.readable)
        report (preset.error + ". Delete it or repair the file outside MARLUME.", StatusKind::error);

    presetList.repaint();
}

// Clears the selection and the fields for a preset that does not exist yet. The favourite button
// stays usable: with nothing selected it only keeps its state, which performSave stores with the
// new preset.
void PresetBrowserPopup::beginNewPreset()
{
    presetList.deselectAllRows();
    model.selectedIndex = -1;
    clearPendingSave();

    nameEditor.setText ({}, false);
    model.presetTags.clear();
    tagPicker->repaint();
    tagPicker->setVisible (false);
    tagSummary->repaint();

    // Delete is enabled with nothing selected, and pressing it then shows the hint to select a
    // preset. This also undoes the disabled state left by a pack preset.
    deleteButton.setEnabled (true);
    pendingDeleteId = {};
    deleteButton.setButtonText ("DELETE");

    favoriteButton.setToggleState (false, juce::dontSendNotification);
    // clearPendingSave laid out the footer before pendingDeleteId was emptied, so a second pass is
    // needed to bring the delete button from 96 back to 32 pixels.
    layoutFooterActions();
    favoriteButton.setButtonText ("FAVORITE");

    if (isShowing())
        nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
    presetList.repaint();
}

void PresetBrowserPopup::loadSelectedPreset()
{
    const auto* preset = model.selectedPreset();
    if (preset == nullptr)
    {
        report ("Select a preset to load.", StatusKind::error);
        return;
    }

    // Copies are taken because preset points into the model's list, and a refresh during the load
    // or the callback would replace that list.
    const auto name = preset->name, id = preset->id;
    const auto result = processor.getPresetOperations().loadUserPresetById (id);
    if (result.failed())
    {
        report (result.getErrorMessage(), StatusKind::error);
        return;
    }
    if (onPresetLoaded)
        onPresetLoaded (name, id);
}

//==============================================================================
// Save, delete, favourite

void PresetBrowserPopup::savePreset()
{
    const auto name = presets::PresetManager::makeSafePresetName (nameEditor.getText());
    if (name.isEmpty())
    {
        report ("Enter a preset name.", StatusKind::error);
        return;
    }

    const auto plan = model.planSave (name);
    if (plan.kind == 0)
    {
        performSave (name, {}, "Saved " + name, true);
        return;
    }
    // Kind 3 is the rename case and is the only one that also offers saving under the new name as
    // a separate preset.
    armPendingSave (plan, presets::PresetLibraryModel::questionFor (plan, model.conflictNameOf (plan)),
                    plan.kind == 3 ? "RENAME" : "OVERWRITE");
}

// Opens a save question in the footer. A waiting delete is dropped, so the footer never asks two
// things at once. The plan is stored before the layout, which reads its kind to choose the
// buttons.
void PresetBrowserPopup::armPendingSave (presets::PendingSave save, const juce::String& question, const juce::String& confirmText)
{
    pendingSave = std::move (save);
    pendingDeleteId = {};
    deleteButton.setButtonText ("DELETE");
    confirmButton.setButtonText (confirmText);
    alternativeButton.setButtonText ("SAVE NEW");
    cancelButton.setButtonText ("CANCEL");
    layoutFooterActions();
    report (question, StatusKind::question);
}

void PresetBrowserPopup::commitPendingSave (bool primary)
{
    if (pendingSave.kind == 0)
        return;

    // A copy is needed because clearPendingSave empties the member, while the ids and names are
    // still used below.
    const auto save = pendingSave;
    const auto current = presets::PresetManager::makeSafePresetName (nameEditor.getText());
    clearPendingSave();

    // The answer counts only for the name that was asked about. If the question was for "Pad" and
    // the field now gives "Pad 2", the save is planned again from the start and may ask a new
    // question.
    if (current != save.name)
    {
        savePreset();
        return;
    }

    // Kind 1 writes over replaceId and kind 2 over conflictId. The remaining case is the rename:
    // the primary answer writes to replaceId under the new name, the other passes an empty id and
    // keeps the earlier preset. For kinds 1 and 2 the value of primary makes no difference.
    switch (save.kind)
    {
        case 1: performSave (save.name, save.replaceId, "Overwrote " + save.name, true); break;
        case 2: performSave (save.name, save.conflictId, "Overwrote " + save.name, true); break;
        default:
            if (primary)
                performSave (save.name, save.replaceId, "Renamed " + save.previousName + " to " + save.name, true);
            else
                performSave (save.name, {}, "Saved " + save.name + " as a new preset", true);
            break;
    }
}

void PresetBrowserPopup::cancelPendingSave()
{
    if (pendingSave.kind == 0)
        return;
    // The question has to be cleared first, because clearing it also empties the status line and
    // would remove the message below.
    clearPendingSave();
    report ("Nothing saved.", StatusKind::success);
}

void PresetBrowserPopup::clearPendingSave()
{
    // Remembered so that only a question is wiped from the status line. Without it, selecting a
    // preset would also erase messages that have nothing to do with a save.
    const auto wasPending = pendingSave.kind != 0;
    pendingSave = {};
    if (wasPending)
        clearStatus();
    layoutFooterActions();
}

// Writes the preset with the tags and favourite state currently shown in the popup, so only name
// and target id come from the caller. On failure nothing is reloaded and the fields keep their
// content. With offerRepair false, a failure is reported without proposing a folder repair.
void PresetBrowserPopup::performSave (const juce::String& name, const juce::String& replaceId,
                                      const juce::String& successMessage, bool offerRepair)
{
    const auto tags = model.options.tagGroups.empty() ? model.presetTags : model.vocabularyTagsOf (model.presetTags);
    const auto result = processor.getPresetOperations().saveUserPreset (name, "Uncategorized", tags, favoriteButton.getToggleState(), replaceId);

    if (result.failed())
    {
        const auto message = result.getErrorMessage();
        report (message, StatusKind::error);
        if (offerRepair && offersRepair (message))
            offerPresetFolderRepair (name, replaceId, successMessage);
        return;
    }

    // A save may give the preset a new identity (a "path:" preset gets its
    // uuid), so the preset that is now current is looked up by the live id.
    const auto savedId = processor.getPresetOperations().getCurrentPresetInfo().id;
    // Falls back to replaceId when there is no live id. The category is the same fixed one used
    // for the save above, so name and category can still find the preset if the id does not.
    refresh (savedId.isNotEmpty() ? savedId : replaceId, name, "Uncategorized");
    if (const auto* selected = model.selectedPreset(); selected != nullptr && onPresetLoaded)
        onPresetLoaded (selected->name, selected->id);
    // Written last, because the refresh may select an unreadable preset and put its error in the
    // status line.
    report (successMessage, StatusKind::success);
}

// Deletes on the second press. The first press only stores the id and turns the button into
// CONFIRM; the second goes ahead when the stored id still matches the selection. Selecting another
// preset or starting a new one resets this.
void PresetBrowserPopup::deleteSelectedPreset()
{
    const auto* preset = model.selectedPreset();
    if (preset == nullptr)
    {
        report ("Select a preset to delete.", StatusKind::error);
        return;
    }
    if (preset->isPackPreset)
    {
        report ("Factory pack presets cannot be deleted.", StatusKind::error);
        return;
    }

    const auto id = preset->id, name = preset->name;
    if (pendingDeleteId != id)
    {
        pendingDeleteId = id;
        deleteButton.setButtonText ("CONFIRM");
        layoutFooterActions();
        report ("Press Confirm to delete " + name, StatusKind::error);
        return;
    }

    const auto result = processor.getPresetOperations().deleteUserPresetById (id);
    // On failure the stored id and the CONFIRM text stay, so another press tries again without
    // asking first.
    if (result.failed())
    {
        report (result.getErrorMessage(), StatusKind::error);
        return;
    }
    // Cleared before refresh, whose layout pass then gives the delete button its narrow width
    // again.
    pendingDeleteId = {};
    deleteButton.setButtonText ("DELETE");
    refresh ({}, {}, {});
    report ("Deleted " + name, StatusKind::success);
}

// The button already shows the wanted state on entry, set by its own click or by a click on a star
// in the list. This method passes that state on and turns the button back if storing it fails.
void PresetBrowserPopup::toggleFavorite()
{
    const auto state = favoriteButton.getToggleState();
    favoriteButton.setButtonText (state ? "FAVORITED" : "FAVORITE");

    const auto* preset = model.selectedPreset();
    // With nothing selected there is nothing to store yet; the state waits in the button until
    // performSave reads it.
    if (preset == nullptr)
        return;

    const auto id = preset->id;
    const auto result = processor.getPresetOperations().setUserPresetFavorite (id, state);
    if (result.failed())
    {
        favoriteButton.setToggleState (! state, juce::dontSendNotification);
        favoriteButton.setButtonText (! state ? "FAVORITED" : "FAVORITE");
        report (result.getErrorMessage(), StatusKind::error);
        return;
    }
    refresh (id, {}, {});
    report (state ? "Added to favorites" : "Removed from favorites", StatusKind::success);
}

// Shows either the normal buttons or those of a save question and places them from the right edge
// inwards. The status text gets what is left: of 800 pixels the normal row uses 322, or 386 while
// delete asks for confirmation, leaving 478 or 414.
void PresetBrowserPopup::layoutFooterActions()
{
    // Before the first layout the bounds are empty, and nothing is changed then, not even
    // visibility. resized sets the bounds and calls this again, so a state set earlier is picked
    // up.
    if (footerActionBounds.getWidth() <= 0 || footerActionBounds.getHeight() <= 0)
        return;

    const auto pending = pendingSave.kind != 0;
    newButton.setVisible (! pending);
    favoriteButton.setVisible (! pending);
    saveButton.setVisible (! pending);
    deleteButton.setVisible (! pending);
    confirmButton.setVisible (pending);
    alternativeButton.setVisible (pending && pendingSave.kind == 3);
    cancelButton.setVisible (pending);

    auto row = footerActionBounds;
    // Both helpers cap the width at what remains, so in a narrow footer the buttons placed last
    // shrink to nothing instead of running past the left edge.
    auto take = [&row] (juce::Component& component, int width)
    { component.setBounds (row.removeFromRight (juce::jmin (width, row.getWidth()))); };
    auto gap = [&row] (int width) { row.removeFromRight (juce::jmin (width, row.getWidth())); };

    if (! pending)
    {
        // Wide enough for the word CONFIRM while a delete waits for its second press, otherwise
        // only for the icon.
        take (deleteButton, pendingDeleteId.isNotEmpty() ? 96 : 32);
        gap (8);
        take (saveButton, 75);
        gap (8);
        take (favoriteButton, 100);
        gap (8);
        take (newButton, 75);
        gap (16);
    }
    else
    {
        take (confirmButton, 104);
        gap (7);
        if (pendingSave.kind == 3)
        {
            take (alternativeButton, 96);
            gap (7);
        }
        take (cancelButton, 80);
        gap (16);
    }
    statusLabel.setBounds (row);
}

//==============================================================================
// Folder repair

juce::File PresetBrowserPopup::getUserPresetDirectory() const { return processor.getPresetOperations().getUserPresetDirectory(); }

juce::ValueTree PresetBrowserPopup::copyPluginState() const { return processor.getParameterState().copyState(); }

// Passes the answer callback on to askRepairQuestion if one is set, which then has to call it. If
// none is set, the callback gets 1 before this method returns, so callers must cope with an
// immediate answer.
void PresetBrowserPopup::askToRepairPresetFolder (const juce::String& message, std::function<void (int)> answer)
{
    if (askRepairQuestion)
        askRepairQuestion (this, message, std::move (answer));
    else if (answer)
        answer (1);
}

void PresetBrowserPopup::setStatusLine (const juce::String& text, juce::Colour colour)
{
    statusLabel.setColour (juce::Label::textColourId, colour);
    statusLabel.setText (text, juce::dontSendNotification);
    // The label may be too narrow for a long error, so the tooltip carries the full text.
    statusLabel.setTooltip (text);
}

// In JUCE a disabled parent disables its children as well, so this one call covers the fields, the
// buttons and the list.
void PresetBrowserPopup::setInputEnabled (bool enabled) { setEnabled (enabled); }

bool PresetBrowserPopup::isShowingOnScreen() const
{
    // The testing flag replaces only the check for a real window; a hidden popup still counts as
    // not showing.
    return isVisible() && (showingForTesting || isShowing());
}

// Decides by the wording of the error, ignoring case, so only messages with one of these two
// phrases lead to a repair offer. Changing the wording where the error is made also changes what
// happens here.
bool PresetBrowserPopup::offersRepair (const juce::String& message)
{
    return message.containsIgnoreCase ("Permission denied") || message.containsIgnoreCase ("Operation not permitted");
}

void PresetBrowserPopup::offerPresetFolderRepair (const juce::String& name, const juce::String& replaceId,
                                                  const juce::String& successMessage)
{
    // Passes the three values that performSave takes. Tags and favourite state are not among them,
    // since performSave reads those from the popup.
    presets::PresetFolderRepairOffer::offer (*this, { name, replaceId, successMessage }, repairSetup);
}

//==============================================================================
// Layout, painting, input

void PresetBrowserPopup::resized()
{
    if (variant.scopeButtons)
        layoutWithScopes();
    else
        layoutWithRail();
}

void PresetBrowserPopup::layoutWithScopes()
{
    const auto w = juce::jmax (0, getWidth() - 48), h = juce::jmax (0, getHeight() - 48);
    const auto pw = juce::jmin (w, 840), ph = juce::jmin (h, 608);
    // Centres the panel inside a margin of 24 pixels and limits it to 840 by 608. A 1000 by 700
    // popup gives w 952 and h 652, so the panel starts at 24 + 56 = 80 across and 24 + 22 = 46
    // down.
    panelBounds = { 24 + (w - pw) / 2, 24 + (h - ph) / 2, pw, ph };
    const auto px = panelBounds.getX(), py = panelBounds.getY(), pb = py + ph;
    const auto cw = juce::jmax (0, pw - 40);

    // Header: title, search, close.
    auto rest = cw;
    const auto titleWidth = juce::jmin (cw, 158);
    titleLabel.setBounds (px + 20, py, titleWidth, 66);
    rest -= titleWidth;
    rest -= juce::jmin (rest, 18);
    const auto slot = juce::jmin (rest, 30);
    // The button keeps its 30 pixels even if its slot is smaller, and is then centred over the
    // slot.
    closeButton.setBounds (px + 20 + cw - slot - (30 - slot) / 2, py + 18, 30, 30);
    rest -= slot;
    rest -= juce::jmin (rest, 18);
    searchEditor.setBounds (px + 20 + titleWidth + 18, py + 16, juce::jmax (0, rest), 34);
    const auto search = searchEditor.getBounds();
    searchIcon.setBounds (search.getX() + 7, search.getY() + 3, 24, 28);
    clearSearchButton.setBounds (search.getRight() - 28, search.getY() + 3, 24, 28);

    // Body: the scope row over the list.
    const auto body = ph >= 179 ? ph - 178 : 0;
    const auto R = juce::jmin (body, 46);
    rail->setBounds (px, py + 66, 0, body);
    const auto lx = px + 20, lw = juce::jmax (0, pw - 37);
    const auto countWidth = juce::jmin (lw, 150);
    countLabel.setBounds (lx + lw - countWidth, py + 66, countWidth, R);

    // Each button fills its slot (its own width while there is room); a
    // squeezed row narrows the buttons rather than overlapping them.
    auto row = lw - countWidth;
    auto x = lx;
    // Each call moves x and uses up row, so the order of the calls below is the order on screen.
    // At full size the buttons and gaps need 414 of the 653 pixels beside the count.
    auto place = [&] (juce::Component& button, int nominal)
    {
        const auto slotWidth = juce::jmin (row, nominal);
        button.setBounds (x, py + 66 + (R - 28) / 2, slotWidth, 28);
        x += slotWidth;
        row -= slotWidth;
    };
    auto gap = [&]
    {
        const auto g = juce::jmin (row, 6);
        x += g;
        row -= g;
    };
    place (allPresetsButton, 100);
    gap();
    place (factoryButton, 86);
    gap();
    place (myPresetsButton, 100);
    gap();
    place (favoritesButton, 110);

    presetList.setBounds (lx, py + 66 + R, lw, body - R);

    // Footer fields: the name across the width, the tag fields collapsed.
    nameLabel.setBounds (px + 20, pb - 99, cw, 19);
    nameEditor.setBounds (px + 20, pb - 80, cw, 33);
    // The tag parts get zero width but keep a place at the right end of the name field.
    tagsLabel.setBounds (px + 20 + cw, pb - 99, 0, 19);
    tagSummary->setBounds (px + 20 + cw, pb - 80, 0, 42);
    tagPicker->setBounds (px + 20 + cw, pb - 284, 0, 198);
    if (tagPicker->isVisible())
        tagPicker->toFront (false);

    footerActionBounds = { px + 20, pb - 40, juce::jmax (0, pw - 40), 30 };
    layoutFooterActions();
}

// Fills nearly the whole popup rather than centring a panel of limited size. Rail width and footer
// height come from the variant, and the footer has room for a name field with the tag fields
// beside it.
void PresetBrowserPopup::layoutWithRail()
{
    const auto W = getWidth(), H = getHeight();
    panelBounds = { 15, 16, juce::jmax (0, W - 30), H - 32 < 2 ? 0 : H - 33 };
    const auto px = panelBounds.getX(), py = panelBounds.getY(), pw = panelBounds.getWidth(), ph = panelBounds.getHeight();
    const auto pb = py + ph;
    const auto cw = juce::jmax (0, pw - 40);
    const auto railWidthLimit = variant.railWidth;
    const auto footer = variant.footerHeight;

    // Header: title, search, close.
    auto rest = cw;
    const auto titleWidth = juce::jmin (cw, 258);
    titleLabel.setBounds (px + 20, py, titleWidth, 66);
    rest -= titleWidth;
    rest -= juce::jmin (rest, 18);
    const auto slot = juce::jmin (rest, 30);
    const auto rightEdge = px + 20 + cw;
    closeButton.setBounds (rightEdge - slot - (30 - slot) / 2, py + 18, 30, 30);
    rest -= slot;
    rest -= juce::jmin (rest, 18);
    searchEditor.setBounds (px + 20 + titleWidth + 18, py + 16, juce::jmax (0, rest), 34);
    const auto search = searchEditor.getBounds();
    searchIcon.setBounds (search.getX() + 7, search.getY() + 3, 24, 28);
    clearSearchButton.setBounds (search.getRight() - 28, search.getY() + 3, 24, 28);

    // Body: rail and list.
    const auto body = ph - 66 >= 127 ? ph - (66 + footer) : 0;
    const auto railWidth = juce::jmin (pw, railWidthLimit);
    rail->setBounds (px, py + 66, railWidth, body);
    const auto lx = px + railWidth + 20;
    const auto lw = juce::jmax (0, pw - railWidth - 37);
    const auto R = juce::jmin (body, 46);
    const auto countWidth = juce::jmin (lw, 150);
    countLabel.setBounds (lx + lw - countWidth, py + 66, countWidth, R);
    headerLabel.setBounds (lx, py + 66, lw - countWidth, R);
    presetList.setBounds (lx, py + 66 + R, lw, body - R);

    // Footer fields.
    const auto nameWidth = juce::jmin (cw, 258);
    // The name takes up to 258 pixels, then a gap of up to 20, and the tags get the rest: a
    // content width of 930 leaves 652 for them.
    const auto tagsGap = juce::jmin (cw - nameWidth, 20);
    const auto tx = px + 20 + nameWidth + tagsGap;
    const auto tw = cw - nameWidth - tagsGap;
    nameLabel.setBounds (px + 20, pb - 113, nameWidth, 19);
    tagsLabel.setBounds (tx, pb - 113, tw, 19);
    nameEditor.setBounds (px + 20, pb - 94, nameWidth, 33);
    tagSummary->setBounds (tx, pb - 94, tw, 42);
    tagPicker->setBounds (tx, pb - 298, tw, 198);
    // The picker opens upwards over the list, ending 6 pixels above the tag summary, so it has to
    // be in front. Passing false leaves the keyboard focus where it is.
    if (tagPicker->isVisible())
        tagPicker->toFront (false);

    // On a panel narrower than 40 pixels this width is negative, which layoutFooterActions treats
    // as no room.
    footerActionBounds = { px + 20, pb - 40, pw - 40, 30 };
    layoutFooterActions();
}

// Draws only the background; the controls paint themselves on top. It relies on panelBounds and
// the list position from the last layout, and its header and footer heights have to agree with
// that layout.
void PresetBrowserPopup::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff171a18).withAlpha (0.36f));
    if (panelBounds.isEmpty())
        return;

    // Drawn before the clip is set, since the shadow lies outside the panel and would be cut off
    // by it.
    juce::DropShadow (juce::Colours::black.withAlpha (0.2f), 16, { 0, 6 }).drawForRectangle (g, panelBounds);

    const auto px = panelBounds.getX(), py = panelBounds.getY(), pw = panelBounds.getWidth(), ph = panelBounds.getHeight();
    const auto pb = py + ph;
    const auto footer = variant.footerHeight;
    {
        // Limits the clip to this block. The rectangles inside are square and the clip gives them
        // the panel's round corners; the outline after the block is drawn without it.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (panelBounds.toFloat(), 7.0f);
        g.reduceClipRegion (clip);

        g.setColour (PresetLibraryLookAndFeel::list);
        g.fillRect (panelBounds);
        g.setColour (juce::Colour (0xffcacaca));
        g.fillRect (px, py, pw, 66);
        if (variant.railWidth > 0)
        {
            g.setColour (PresetLibraryLookAndFeel::sidebar);
            g.fillRect (px, py + 66, variant.railWidth, ph - (66 + footer));
        }
        g.setColour (PresetLibraryLookAndFeel::footer);
        g.fillRect (px, pb - footer, pw, footer);

        g.setColour (PresetLibraryLookAndFeel::border);
        g.fillRect (px, py + 66, pw, 1);
        g.fillRect (px, pb - footer - 1, pw, 1);
        if (variant.railWidth > 0)
            g.fillRect (px + variant.railWidth, py + 66, 1, juce::jmax (0, ph - 66 - footer));
        const auto list = presetList.getBounds();
        g.fillRect (list.getX(), list.getY() - 1, list.getWidth(), 1);
    }
    g.setColour (juce::Colour (0xff7f857d));
    // The half pixel offset puts the one pixel line on whole pixels, which keeps the straight
    // edges sharp.
    g.drawRoundedRectangle ((float) px + 0.5f, (float) py + 0.5f, (float) juce::jmax (0, pw - 1), (float) juce::jmax (0, ph - 1),
                            7.0f, 1.0f);
}

// Handles the keys in order of what is open: a save question first, then the tag picker, then the
// popup itself. Escape thus closes one layer per press. Returning false leaves the key to others.
bool PresetBrowserPopup::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    if (pendingSave.kind != 0)
    {
        if (code == juce::KeyPress::escapeKey)
        {
            cancelPendingSave();
            return true;
        }
        if (code == juce::KeyPress::returnKey)
        {
            commitPendingSave (true);
            return true;
        }
    }

    if (code == juce::KeyPress::escapeKey)
    {
        if (tagPicker->isVisible())
            tagPicker->setVisible (false);
        else
        {
            setVisible (false);
            if (onClose)
                onClose();
        }
        return true;
    }

    // One step is one place in the filtered list, so up and down move by three, the number of
    // columns. Changing the column count means changing this, the division by three below and the
    // list model together.
    const auto step = code == juce::KeyPress::leftKey ? -1 : code == juce::KeyPress::rightKey ? 1
                    : code == juce::KeyPress::upKey   ? -3 : code == juce::KeyPress::downKey ? 3 : 0;
    if (step == 0)
        return false;

    const auto target = model.arrowTarget (step);
    if (target < 0)
        return false;
    // If the target is the place already selected, the key is used up without loading the preset a
    // second time. A selection hidden by the filter is not found here, so the target is then
    // loaded.
    const auto found = std::find (model.filteredIndices.begin(), model.filteredIndices.end(), model.selectedIndex);
    if (found != model.filteredIndices.end() && (int) std::distance (model.filteredIndices.begin(), found) == target)
        return true;

    selectPresetIndex (model.filteredIndices[(size_t) target]);
    loadSelectedPreset();
    // Turns the place in the filtered list into a row: place 7 is in row 7 / 3 = 2.
    presetList.scrollToEnsureRowIsOnscreen (target / 3);
    return true;
}

void PresetBrowserPopup::mouseDown (const juce::MouseEvent& event)
{
    // The event may come from the search or name editor, so its position is converted to the
    // popup's coordinates before it is compared with the panel.
    const auto position = event.getEventRelativeTo (this).getPosition();
    if (! panelBounds.contains (position))
    {
        // A click on the dimmed area around the panel closes the popup, just as the close button
        // does. Nothing more is touched after the callback.
        setVisible (false);
        if (onClose)
            onClose();
        return;
    }
    if (! tagPicker->getBounds().contains (position))
        tagPicker->setVisible (false);
}
} // namespace marlume::ui
