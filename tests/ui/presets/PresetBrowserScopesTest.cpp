/*
 * Checks the library popup in its effect edition form, where four scope buttons replace the rail
 * and the tags, and search looks at names alone. The fixture swaps the base popup for this variant
 * and writes a small library of user presets and packs. Tests change the scope, the favourites
 * switch or the search text, and then compare the listed names, the count label and the buttons'
 * toggle states, which all follow from the popup's model. The last tests cover tags kept through a
 * save, an unreadable file, and when a folder repair is offered.
 */
#include "presets/PresetFolderRepairOffer.h"
#include "ui/presets/PresetBrowserPopupTestKit.h"

namespace marlume::test
{
namespace
{
/** The library popup as the effect edition builds it: four scope buttons,
    names-only search, no tag vocabulary. */
class PresetScopes : public PresetPopupFixture
{
protected:
    PresetScopes()
    {
        // Replaces the popup the base class made. This runs before SetUp, so the size set there
        // lands on this one.
        popup = std::make_unique<ui::PresetBrowserPopup> (
            *processor, [this] (const juce::String& name, const juce::String& id) { loaded.emplace_back (name, id); },
            [this] { ++closes; }, ui::PresetBrowserPopup::Variant::effectEdition());
    }

    /** Two packs and three user presets, two of them (one per kind) favourites. */
    void writeLibrary()
    {
        // Makes six presets in all: three user presets here, two in the first pack and one in the
        // second.
        saveUser ("Room Tail", { "Reverb" }, true);
        saveUser ("Dark Echo", { "Delay" });
        saveUser ("Glass Chorus", { "Modulation" });
        writePack ("tape", "Tape Works", { "Wow Flutter", "Tape Delay" });
        writePack ("space", "Space Hall", { "Hall Bloom" });
        popup->open ({}, {});
        // writePack cannot mark a favourite, so the switch is set through the processor, by the id
        // the popup read when it opened.
        const auto index = indexOf ("Hall Bloom");
        ASSERT_GE (index, 0);
        ASSERT_TRUE (processor->getPresetOperations().setUserPresetFavorite (popup->model.presets[(size_t) index].id, true).wasOk());
        // The favourite was changed behind the popup's back; the refresh brings it into the model.
        popup->refresh ({}, {}, {});
    }

    // Names that pass the current filters, sorted so that a test does not depend on the order in
    // the list.
    juce::StringArray listed() const
    {
        juce::StringArray names;
        for (const auto index : popup->model.filteredIndices)
            names.add (popup->model.presets[(size_t) index].name);
        names.sort (true);
        return names;
    }

    void search (const juce::String& text)
    {
        popup->searchEditor.setText (text, false);
        // The text was set without a change message, so the filter has to be rebuilt by hand.
        popup->rebuildFilter();
    }

    // Asks the processor rather than the popup, so it tells what was stored and not what the popup
    // shows.
    juce::StringArray tagsOf (const juce::String& name) const
    {
        for (const auto& preset : processor->getPresetOperations().getUserPresets())
            if (preset.name == name)
                return preset.tags;
        ADD_FAILURE() << "no user preset " << name;
        return {};
    }

    // Toggle states in the order all, factory, user, favourites.
    std::vector<bool> toggles() const
    {
        return { popup->allPresetsButton.getToggleState(), popup->factoryButton.getToggleState(),
                 popup->myPresetsButton.getToggleState(), popup->favoritesButton.getToggleState() };
    }
};

TEST_F (PresetScopes, ShowsScopeButtonsInPlaceOfTheRailAndTags)
{
    EXPECT_EQ (popup->getName(), "Preset library");
    EXPECT_EQ (popup->titleLabel.getText(), "FX PRESETS");
    EXPECT_EQ (popup->searchEditor.getName(), "Search presets");
    EXPECT_EQ (popup->searchEditor.getTextToShowWhenEmpty(), "Search presets");

    const ui::PresetLibraryButton* buttons[] = { &popup->allPresetsButton, &popup->factoryButton, &popup->myPresetsButton,
                                                 &popup->favoritesButton };
    const char* names[] = { "FX all presets", "FX factory presets", "FX user presets", "FX favorite presets" };
    const char* texts[] = { "ALL PRESETS", "FACTORY", "MY PRESETS", "FAVORITES" };
    // Right after the clear-search button, in this order.
    auto at = popup->getIndexOfChildComponent (&popup->clearSearchButton);
    for (int i = 0; i < 4; ++i)
    {
        // The index is raised before it is compared, so each button must directly follow the one
        // before it, the first one right behind the clear button.
        EXPECT_EQ (popup->getIndexOfChildComponent (buttons[i]), ++at) << names[i];
        EXPECT_EQ (buttons[i]->getName(), names[i]);
        EXPECT_EQ (buttons[i]->getButtonText(), texts[i]);
        EXPECT_TRUE (buttons[i]->isVisible() && buttons[i]->filled);
        // A click must not flip the button by itself: its state shows the model's scope, and a
        // second click on the same scope must not turn it off.
        EXPECT_FALSE (buttons[i]->getClickingTogglesState());
        EXPECT_EQ (buttons[i]->showsStar, i == 3);
    }

    // These still exist as objects; having no parent is what keeps them off the screen.
    for (juce::Component* hidden : { (juce::Component*) popup->rail.get(), (juce::Component*) &popup->headerLabel,
                                     (juce::Component*) &popup->tagsLabel, (juce::Component*) popup->tagSummary.get() })
        EXPECT_EQ (hidden->getParentComponent(), nullptr) << hidden->getName();
    EXPECT_EQ (popup->tagPicker->getParentComponent(), popup.get());
    EXPECT_FALSE (popup->tagPicker->isVisible());

    // The synthesiser's popup adds none of the scope buttons.
    ui::PresetBrowserPopup synth (*processor, {}, {});
    EXPECT_EQ (synth.allPresetsButton.getParentComponent(), nullptr);
    EXPECT_EQ (synth.rail->getParentComponent(), &synth);
}

TEST_F (PresetScopes, LaysOutACentredPanelWithAScopeRowAndAShortFooter)
{
    popup->open ({}, {});
    // Centred in both directions: (1160 - 840) / 2 = 160 and (742 - 608) / 2 = 67.
    EXPECT_EQ (popup->panelBounds, juce::Rectangle<int> (160, 67, 840, 608));
    // Ends flush with the list: 833 + 150 = 983, and 180 + 803 = 983.
    EXPECT_EQ (popup->countLabel.getBounds(), juce::Rectangle<int> (833, 133, 150, 46));
    // Reaches down to the footer: 179 + 384 = 563, and the panel's bottom at 675 less 112 is 563
    // too.
    EXPECT_EQ (popup->presetList.getBounds(), juce::Rectangle<int> (180, 179, 803, 384));
    EXPECT_EQ (popup->titleLabel.getBounds(), juce::Rectangle<int> (180, 67, 158, 66));
    EXPECT_EQ (popup->nameEditor.getBounds(), juce::Rectangle<int> (180, 595, 800, 33));
    EXPECT_EQ (popup->statusLabel.getY(), 635);

    // The buttons stand 6 apart: 180 + 100 + 6 = 286, 286 + 86 + 6 = 378 and 378 + 100 + 6 = 484.
    const std::pair<const juce::Component*, juce::Rectangle<int>> scopes[] = {
        { &popup->allPresetsButton, { 180, 142, 100, 28 } },
        { &popup->factoryButton, { 286, 142, 86, 28 } },
        { &popup->myPresetsButton, { 378, 142, 100, 28 } },
        { &popup->favoritesButton, { 484, 142, 110, 28 } },
    };
    for (const auto& [button, bounds] : scopes)
        EXPECT_EQ (button->getBounds(), bounds) << button->getName();

    // The footer band is 112 high: its top line and fill start at y 563.
    juce::Image image (juce::Image::ARGB, 1160, 742, true);
    {
        juce::Graphics g (image);
        // Calling paint directly draws the popup without its children, so the pixels below are its
        // own backgrounds.
        popup->paint (g);
    }
    EXPECT_EQ (image.getPixelAt (500, 563), ui::PresetLibraryLookAndFeel::footer);
    EXPECT_EQ (image.getPixelAt (500, 562), ui::PresetLibraryLookAndFeel::border);
    EXPECT_EQ (image.getPixelAt (500, 561), ui::PresetLibraryLookAndFeel::list);

    struct Case
    {
        int width, panelWidth, listWidth;
    };
    // The panel is 48 narrower than the popup and the list another 37 narrower, neither going
    // below 0. 500 gives 452 and 415; 86 gives 38 and 1; 85 gives 37 and 0; 40 would give -8 and
    // ends at 0.
    for (const auto& c : { Case { 500, 452, 415 }, Case { 86, 38, 1 }, Case { 85, 37, 0 }, Case { 40, 0, 0 } })
    {
        popup->setSize (c.width, 742);
        EXPECT_EQ (popup->panelBounds.getWidth(), c.panelWidth) << c.width;
        EXPECT_EQ (popup->presetList.getWidth(), c.listWidth) << c.width;
        if (c.listWidth == 0)
        {
            for (const auto* button : { &popup->allPresetsButton, &popup->factoryButton, &popup->myPresetsButton,
                                        &popup->favoritesButton })
                EXPECT_EQ (button->getWidth(), 0) << c.width;
        }
        // The count label is 150 wide at most and shrinks with the list below that.
        EXPECT_EQ (popup->countLabel.getWidth(), std::min (c.listWidth, 150)) << c.width;
    }
}

// The four buttons act as one choice, although the model keeps the scope and the favourites switch
// apart. The clicks are posted, hence the pumping after each.
TEST_F (PresetScopes, ScopesFilterByPackAndSearchLooksAtNamesOnly)
{
    writeLibrary();
    EXPECT_EQ (popup->countLabel.getText(), "6 PRESETS");
    EXPECT_EQ (toggles(), (std::vector<bool> { true, false, false, false }));

    popup->factoryButton.triggerClick();
    pumpMessagesFor (20);
    EXPECT_EQ (popup->model.scope, "FACTORY");
    EXPECT_EQ (listed(), juce::StringArray ({ "Hall Bloom", "Tape Delay", "Wow Flutter" }));
    EXPECT_EQ (toggles(), (std::vector<bool> { false, true, false, false }));

    popup->myPresetsButton.triggerClick();
    pumpMessagesFor (20);
    EXPECT_EQ (listed(), juce::StringArray ({ "Dark Echo", "Glass Chorus", "Room Tail" }));
    EXPECT_EQ (toggles(), (std::vector<bool> { false, false, true, false }));

    popup->favoritesButton.triggerClick();
    pumpMessagesFor (20);
    EXPECT_EQ (listed(), juce::StringArray ({ "Hall Bloom", "Room Tail" }));
    // Favourites is no scope of its own: its button turns on favoritesOnly and clears the scope,
    // which is why user and pack presets both appear.
    EXPECT_EQ (popup->model.scope, "");
    EXPECT_EQ (toggles(), (std::vector<bool> { false, false, false, true }));
    EXPECT_EQ (popup->countLabel.getText(), "2 PRESETS");

    // Favourites, then FACTORY: the favourites switch goes off.
    popup->factoryButton.triggerClick();
    pumpMessagesFor (20);
    EXPECT_FALSE (popup->model.favoritesOnly);
    EXPECT_EQ (listed(), juce::StringArray ({ "Hall Bloom", "Tape Delay", "Wow Flutter" }));

    // A pack's name or a tag finds only names that contain it.
    popup->allPresetsButton.triggerClick();
    pumpMessagesFor (20);
    search ("tape");
    // Wow Flutter sits in the pack "Tape Works" and would be listed if the pack's name were
    // searched.
    EXPECT_EQ (listed(), juce::StringArray ({ "Tape Delay" }));
    search ("  reverb ");
    // "Reverb" is a tag of Room Tail but part of no name.
    EXPECT_EQ (popup->countLabel.getText(), "0 PRESETS");
    search ("ECHO");
    // Upper case still finds Dark Echo, and a count of one takes the singular.
    EXPECT_EQ (popup->countLabel.getText(), "1 PRESET");

    // A scope naming a pack survives a refresh and acts as FACTORY.
    search ({});
    popup->model.scope = "space";
    popup->refresh ({}, {}, {});
    EXPECT_EQ (popup->model.scope, "space");
    // "space" holds Hall Bloom alone, yet the presets of the other pack are listed as well.
    EXPECT_EQ (listed(), juce::StringArray ({ "Hall Bloom", "Tape Delay", "Wow Flutter" }));
    // No button stands for a single pack, so all four stay off.
    EXPECT_EQ (toggles(), (std::vector<bool> { false, false, false, false }));
    popup->model.scope = "gone";
    popup->refresh ({}, {}, {});
    // No pack has this id, so the refresh falls back to all presets.
    EXPECT_EQ (popup->model.scope, "");
}

// Unlike a refresh, which keeps a pack's id as the scope, this call turns the id into FACTORY at
// once. It also drops any tags it is given, as this edition has no way to show them.
TEST_F (PresetScopes, TestScopeDropsTagsAndMapsPackIdsToFactory)
{
    writeLibrary();
    struct Case
    {
        const char* given;
        const char* kept;
        int count;
    };
    for (const auto& c : { Case { "tape", "FACTORY", 3 }, Case { "USER", "USER", 3 }, Case { "", "", 6 }, Case { "FACTORY", "FACTORY", 3 } })
    {
        popup->setNavigationScopeForTesting ({ "Reverb", "Delay" }, c.given, false);
        EXPECT_EQ (popup->model.scope, c.kept) << c.given;
        EXPECT_TRUE (popup->model.filterTags.isEmpty());
        EXPECT_EQ ((int) popup->model.filteredIndices.size(), c.count) << c.given;
    }
    // The last argument asks for favourites, and Room Tail is the one favourite among the user
    // presets.
    popup->setNavigationScopeForTesting ({}, "USER", true);
    EXPECT_EQ (listed(), juce::StringArray ({ "Room Tail" }));
}

// This edition offers no tags to choose from, so a preset's own tags must pass through a save
// unseen or they would be lost.
TEST_F (PresetScopes, ResavingKeepsEveryOwnTagAndNewSavesNone)
{
    const juce::StringArray ownTags { "Shimmer", "Tape Echo", "Bass" };
    saveUser ("Echo Space", ownTags);
    popup->open ({}, {});
    EXPECT_TRUE (popup->model.allTags.isEmpty());
    select ("Echo Space");
    EXPECT_EQ (popup->model.presetTags, ownTags);

    popup->savePreset(); // same name: asks to overwrite
    ASSERT_EQ (popup->pendingSave.kind, 1);
    // Kind 1 is the question about an existing name, and true answers it with overwriting.
    popup->commitPendingSave (true);
    EXPECT_EQ (status(), "Overwrote Echo Space");
    EXPECT_EQ (tagsOf ("Echo Space"), ownTags);

    // Saved under a new name from the selection: still every tag.
    typeName ("Echo Space Wide");
    popup->savePreset();
    ASSERT_EQ (popup->pendingSave.kind, 3);
    // Kind 3 is the question raised by a new name typed over a selected preset; answered with
    // false, it saves under that name and takes the selection's tags along.
    popup->commitPendingSave (false);
    EXPECT_EQ (tagsOf ("Echo Space Wide"), ownTags);

    // Starting afresh drops the selection and its tags, so the save goes through without a
    // question and stores none.
    popup->beginNewPreset();
    typeName ("Fresh");
    popup->savePreset();
    EXPECT_EQ (status(), "Saved Fresh");
    EXPECT_TRUE (tagsOf ("Fresh").isEmpty());
}

// A file that cannot be read as a preset is listed instead of skipped, and selecting it shows the
// reason as an error.
TEST_F (PresetScopes, AnUnreadableFileIsListedWithItsReason)
{
    saveUser ("Fine");
    ASSERT_TRUE (folders.user().getChildFile ("Broken.marlumepreset").replaceWithText ("not a preset at all"));
    popup->open ({}, {});
    EXPECT_EQ (popup->countLabel.getText(), "2 PRESETS");
    const auto index = indexOf ("Broken");
    ASSERT_GE (index, 0);
    EXPECT_FALSE (popup->model.presets[(size_t) index].readable);
    popup->selectPresetIndex (index);
    EXPECT_EQ (statusColour(), errorColour);
    EXPECT_TRUE (status().endsWith ("Delete it or repair the file outside MARLUME.")) << status();
}
// The same edition is tried with two folders: its own, where a permission error stays a plain
// message, and the synthesiser's default one, where the repair question is asked.
TEST_F (PresetScopes, APermissionErrorInTheEditionsOwnFolderIsReportedWithoutAnOffer)
{
    // A processor whose preset folders are the effect edition's.
    ScopedHome home;
    auto makePopup = [this, &home] (std::vector<juce::String>& questions)
    {
        // The old popup refers to the processor that is about to be replaced, so it has to go
        // first.
        popup.reset();
        auto description = product::makeSynthEditionDescription();
        // The synthesiser's description with another product folder is enough here, since the
        // folder decides whether the offer is made.
        description.presetPolicy.productFolder = "MARLUME FX";
        processor = std::make_unique<MARLUMEAudioProcessor> (std::move (description));
        popup = std::make_unique<ui::PresetBrowserPopup> (*processor, nullptr, nullptr,
                                                          ui::PresetBrowserPopup::Variant::effectEdition());
        popup->setSize (1160, 742);
        // Records the question and drops the answer function without calling it, so no repair is
        // started.
        popup->askRepairQuestion = [&questions] (juce::Component*, const juce::String& message, std::function<void (int)>)
        { questions.push_back (message); };
        popup->repairSetup.repairHome = home.folder();
        popup->open ({}, {});
    };
    const auto support = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support/brasswillow");

    std::vector<juce::String> questions;
    makePopup (questions);
    ASSERT_EQ (popup->getUserPresetDirectory(), support.getChildFile ("MARLUME FX/Presets/User"));
    const juce::String refused ("Could not write the preset: Permission denied");
    // The refusal is put in the status first; finding it unchanged afterwards shows that the call
    // below wrote nothing over it.
    popup->report (refused, ui::PresetBrowserPopup::StatusKind::error);
    popup->offerPresetFolderRepair ("Any", {}, "Saved Any");
    EXPECT_TRUE (questions.empty());
    EXPECT_EQ (status(), refused);
    EXPECT_EQ (statusColour(), errorColour);

    // Pointed at the synthesiser's default folder, the same edition gets the offer.
    ScopedEnvironment environment;
    // Set before makePopup, because the folder has to be known when the new processor and popup
    // are built.
    environment.set ("MARLUME_USER_PRESET_DIR", support.getChildFile ("MARLUME/Presets/User").getFullPathName().toStdString());
    makePopup (questions);
    popup->offerPresetFolderRepair ("Any", {}, "Saved Any");
    // The list was still empty after the first part, so the one question comes from this call.
    EXPECT_EQ (questions.size(), 1u);
}
} // namespace
} // namespace marlume::test
