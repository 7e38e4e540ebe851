/*
 * Exercises how the popup saves, renames, deletes and marks presets as favourites, and when it
 * offers to repair the preset folder. A name in the editor goes through savePreset(), which either
 * writes at once or leaves a question in pendingSave for commitPendingSave(), Return or Escape to
 * settle. Deleting waits for its second press through pendingDeleteId, which arming a save clears.
 * Most checks pair the status line with the resulting preset list, so a message without the
 * matching change is caught.
 */
#include "presets/PresetFolderRepairTask.h"
#include "ui/presets/PresetBrowserPopupTestKit.h"

namespace marlume::test
{
namespace
{
// Adds nothing to the base fixture but gives the suite its name. The unnamed namespace reopened at
// the end of the file is the same one, so the test there can use this class too.
class PresetSaving : public PresetPopupFixture
{
};

TEST_F (PresetSaving, NewNamesSaveAtOnceAndClashesAsk)
{
    popup->open ({}, {});
    // The outer spaces are trimmed before saving. Passing false sends no change notification, so
    // the popup's typing handler does not run; typeName() is used where it should.
    popup->nameEditor.setText ("  My Pad  ", false);
    popup->savePreset();
    EXPECT_EQ (status(), "Saved My Pad");
    EXPECT_EQ (statusColour(), successColour);
    EXPECT_EQ (popup->statusLabel.getTooltip(), "Saved My Pad");
    EXPECT_EQ (userNames(), juce::StringArray ({ "My Pad" }));
    // The saved preset is selected and reported as current.
    ASSERT_NE (popup->model.selectedPreset(), nullptr);
    EXPECT_EQ (popup->model.selectedPreset()->name, "My Pad");
    ASSERT_EQ (loaded.size(), 1u);
    EXPECT_EQ (loaded.back().first, "My Pad");
    EXPECT_EQ (loaded.back().second, processor->getPresetOperations().getCurrentPresetInfo().id);

    // With nothing selected a clash in another case asks kind 2, quoting the stored name.
    popup->beginNewPreset();
    popup->nameEditor.setText ("my pad", false);
    popup->savePreset();
    // The kind records which question is open: 0 none, 1 overwrite the selected preset under its
    // own name, 2 overwrite a different preset that holds the name, 3 rename the selected preset
    // or save a new one.
    EXPECT_EQ (popup->pendingSave.kind, 2);
    EXPECT_EQ (status(), "A preset named \"My Pad\" already exists. Overwrite it?");
    EXPECT_EQ (statusColour(), questionColour);
    EXPECT_TRUE (popup->confirmButton.isVisible());
    EXPECT_EQ (popup->confirmButton.getButtonText(), "OVERWRITE");
    EXPECT_FALSE (popup->alternativeButton.isVisible());
    EXPECT_FALSE (popup->saveButton.isVisible());
    popup->commitPendingSave (true);
    EXPECT_EQ (status(), "Overwrote my pad");
    // Overwriting takes over the typed spelling: one entry remains, now in lower case, rather than
    // two that differ by case.
    EXPECT_EQ (userNames(), juce::StringArray ({ "my pad" }));

    // Empty or illegal names.
    for (const auto* text : { "", "   ", "///" })
    {
        popup->nameEditor.setText (text, false);
        popup->savePreset();
        EXPECT_EQ (status(), "Enter a preset name.") << text;
        EXPECT_EQ (statusColour(), errorColour);
    }
}

TEST_F (PresetSaving, RenameOrSaveNewAndTheirAnswers)
{
    saveUser ("Pad");
    popup->open ({}, "Pad");
    ASSERT_EQ (popup->model.selectedPreset()->name, "Pad");

    // Unchanged name: kind 1.
    popup->savePreset();
    EXPECT_EQ (popup->pendingSave.kind, 1);
    EXPECT_EQ (status(), "Overwrite \"Pad\" with the current sound?");
    popup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (popup->pendingSave.kind, 0);
    EXPECT_EQ (status(), "Nothing saved.");
    EXPECT_TRUE (popup->isVisible() || closes == 0) << "Escape answers the question, it does not close";
    EXPECT_EQ (closes, 0);

    // Kind 3: RENAME.
    popup->nameEditor.setText ("Bass Pad", false);
    popup->savePreset();
    EXPECT_EQ (popup->pendingSave.kind, 3);
    EXPECT_EQ (popup->confirmButton.getButtonText(), "RENAME");
    EXPECT_TRUE (popup->alternativeButton.isVisible());
    EXPECT_EQ (popup->confirmButton.getX(), 1021);
    EXPECT_EQ (popup->alternativeButton.getX(), 918);
    EXPECT_EQ (popup->cancelButton.getX(), 831);
    // Return gives the primary answer, as commitPendingSave(true) does; here that is RENAME, so
    // Pad leaves the list.
    popup->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (status(), "Renamed Pad to Bass Pad");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Bass Pad" }));
    EXPECT_FALSE (popup->confirmButton.isVisible());

    // Kind 3: SAVE NEW keeps the old one.
    popup->nameEditor.setText ("Warm Pad", false);
    popup->savePreset();
    popup->commitPendingSave (false);
    EXPECT_EQ (status(), "Saved Warm Pad as a new preset");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Bass Pad", "Warm Pad" }));
    EXPECT_EQ (popup->model.selectedPreset()->name, "Warm Pad");

    // A name changed while the question shows asks afresh for the new name.
    select ("Bass Pad");
    popup->nameEditor.setText ("Bass Pad 2", false);
    popup->savePreset();
    popup->nameEditor.setText ("Warm Pad", false); // no notification: the question stays
    // The open question was a rename to Bass Pad 2, but the editor now holds a name that another
    // preset owns. Committing compares the two and asks kind 2 instead; acting on the old answer
    // would rename over Warm Pad without consent.
    popup->commitPendingSave (true);
    EXPECT_EQ (popup->pendingSave.kind, 2);
    EXPECT_EQ (status(), "A preset named \"Warm Pad\" already exists. Overwrite it?");

    // Typing while a question shows cancels it.
    typeName ("Bass Pad 3");
    EXPECT_EQ (popup->pendingSave.kind, 0);
    EXPECT_EQ (status(), "Nothing saved.");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Bass Pad", "Warm Pad" }));

    // Return in the name field saves, or answers a question; Escape there cancels it.
    popup->nameEditor.onReturnKey();
    EXPECT_EQ (popup->pendingSave.kind, 3);
    popup->nameEditor.onEscapeKey();
    EXPECT_EQ (status(), "Nothing saved.");
    // Escape left the typed name in place, so the first Return opens the kind 3 question again and
    // the second accepts its rename.
    popup->nameEditor.onReturnKey();
    popup->nameEditor.onReturnKey();
    EXPECT_EQ (status(), "Renamed Bass Pad to Bass Pad 3");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Bass Pad 3", "Warm Pad" }));
}

TEST_F (PresetSaving, PackPresetsAreNeverRenamedAndUnreadablePresetsNeverClash)
{
    writePack ("Factory", "Factory Sounds", { "Strings" });
    auto broken = folders.user().getChildFile ("Keys/Broken.marlumepreset");
    broken.getParentDirectory().createDirectory();
    // The XML is cut off in mid-tag, so it cannot be parsed. The preset is still listed, under its
    // file name, which lets the user select and delete it.
    ASSERT_TRUE (broken.replaceWithText ("<MARLUME><PARAM"));
    popup->open ({}, {});

    select ("Strings");
    EXPECT_FALSE (popup->deleteButton.isEnabled());
    popup->savePreset(); // the pack preset's own name: a new user preset at once
    EXPECT_EQ (status(), "Saved Strings");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Broken", "Strings" }));
    // The pack still holds its one preset, so the save went to the user folder and left the pack
    // alone.
    EXPECT_EQ (processor->getPresetOperations().getPresetPacks().front().presetCount, 1);

    // Selecting an unreadable preset shows the repair hint; its name is free.
    select ("Broken");
    EXPECT_TRUE (status().endsWith (". Delete it or repair the file outside MARLUME.")) << status();
    EXPECT_EQ (statusColour(), errorColour);
    EXPECT_TRUE (popup->deleteButton.isEnabled());
    popup->beginNewPreset();
    popup->nameEditor.setText ("broken", false);
    popup->savePreset();
    // Names normally clash regardless of case, as My Pad and my pad do above. Kind 0 together with
    // the saved message shows that the unreadable file was left out of that check.
    EXPECT_EQ (popup->pendingSave.kind, 0);
    EXPECT_EQ (status(), "Saved broken");
}

TEST_F (PresetSaving, DeleteTakesTwoPressesOnTheSamePreset)
{
    saveUser ("One");
    saveUser ("Two");
    popup->open ({}, {});

    popup->deleteSelectedPreset();
    EXPECT_EQ (status(), "Select a preset to delete.");

    select ("One");
    EXPECT_EQ (popup->deleteButton.getWidth(), 32);
    EXPECT_EQ (popup->deleteButton.paintedLabel(), "");
    // The first press arms the button and deletes nothing. It also widens it from 32 to 96, since
    // at 32 there is room for the icon but no label, and the user has to see Confirm.
    popup->deleteSelectedPreset();
    EXPECT_EQ (status(), "Press Confirm to delete One");
    EXPECT_EQ (statusColour(), errorColour);
    EXPECT_EQ (popup->deleteButton.getButtonText(), "CONFIRM");
    EXPECT_EQ (popup->deleteButton.getWidth(), 96);
    EXPECT_EQ (popup->deleteButton.getX(), 1029);
    EXPECT_EQ (popup->deleteButton.paintedLabel(), "Confirm");

    // Another selection disarms; the next press arms for that preset.
    select ("Two");
    EXPECT_EQ (popup->deleteButton.getButtonText(), "DELETE");
    popup->deleteSelectedPreset();
    EXPECT_EQ (status(), "Press Confirm to delete Two");
    // Both presets survive two presses in a row, because each press was the first one for its own
    // preset. Without disarming on selection, the second press could delete a preset the user was
    // never asked about.
    EXPECT_EQ (userNames(), juce::StringArray ({ "One", "Two" }));

    popup->deleteSelectedPreset();
    EXPECT_EQ (status(), "Deleted Two");
    EXPECT_EQ (statusColour(), successColour);
    EXPECT_EQ (userNames(), juce::StringArray ({ "One" }));
    EXPECT_EQ (popup->model.selectedIndex, -1);
    EXPECT_EQ (popup->deleteButton.getWidth(), 32);

    // Arming a save disarms a delete.
    select ("One");
    popup->deleteSelectedPreset();
    // The save of an unchanged name opens a question of its own, so the delete must be disarmed or
    // two confirmations would be waiting at once.
    popup->savePreset();
    EXPECT_TRUE (popup->pendingDeleteId.isEmpty());
    EXPECT_EQ (popup->deleteButton.getButtonText(), "DELETE");
}

TEST_F (PresetSaving, FavouritesRollBackOnFailureAndMarkTheNextSave)
{
    const auto id = saveUser ("Star");
    popup->open (id, {});

    // toggleFavorite() takes the wanted state from the button, so the test flips the button before
    // calling it, as a click would.
    popup->favoriteButton.setToggleState (true, juce::dontSendNotification);
    popup->toggleFavorite();
    EXPECT_EQ (status(), "Added to favorites");
    EXPECT_EQ (popup->favoriteButton.getButtonText(), "FAVORITED");
    EXPECT_TRUE (processor->getPresetOperations().getUserPresets().front().favorite);
    EXPECT_EQ (popup->model.favoriteCount, 1);

    // The file went behind the popup's back: the button comes back.
    for (const auto& preset : processor->getPresetOperations().getUserPresets())
        ASSERT_TRUE (processor->getPresetOperations().deleteUserPresetById (preset.id).wasOk());
    // The popup's model still lists the deleted preset, so the request to remove the mark fails.
    // The button was already flipped to off and must return to on, with its text, to match the
    // last state that was stored.
    popup->favoriteButton.setToggleState (false, juce::dontSendNotification);
    popup->toggleFavorite();
    EXPECT_EQ (statusColour(), errorColour);
    EXPECT_TRUE (popup->favoriteButton.getToggleState());
    EXPECT_EQ (popup->favoriteButton.getButtonText(), "FAVORITED");

    // With nothing selected FAVORITE only marks the next save, silently.
    popup->beginNewPreset();
    popup->statusLabel.setText ({}, juce::dontSendNotification);
    popup->favoriteButton.setToggleState (true, juce::dontSendNotification);
    popup->toggleFavorite();
    EXPECT_EQ (status(), "");
    popup->nameEditor.setText ("Liked", false);
    popup->savePreset();
    // Star was deleted above, so Liked is the sole user preset and front() must be it.
    ASSERT_EQ (processor->getPresetOperations().getUserPresets().size(), 1u);
    EXPECT_TRUE (processor->getPresetOperations().getUserPresets().front().favorite);
}

TEST_F (PresetSaving, TheSaveKeepsItsTagsInVocabularyForm)
{
    popup->open ({}, {});
    popup->model.presetTags = { "lo-fi", "Pad", "Odd" };
    popup->nameEditor.setText ("Tagged", false);
    popup->savePreset();
    ASSERT_EQ (processor->getPresetOperations().getUserPresets().size(), 1u);
    // The tags are matched to the vocabulary without regard to case: lo-fi becomes Lo-Fi, Odd is
    // unknown and dropped, and the order becomes the vocabulary's, with Pad first. The model is
    // updated as well, so the popup shows what was stored.
    EXPECT_EQ (processor->getPresetOperations().getUserPresets().front().tags.joinIntoString ("|"), "Pad|Lo-Fi");
    EXPECT_EQ (popup->model.presetTags.joinIntoString ("|"), "Pad|Lo-Fi");
}

// The popup as the repair offer's host: a finished repair repeats the save
// once without a second offer, and not at all after the sound changed.
TEST_F (PresetSaving, ARepairRetriesTheSaveOnceUnlessTheSoundChanged)
{
    popup->open ({}, {});
    popup->showingForTesting = true;
    popup->setVisible (true);
    const juce::WeakReference<presets::PresetFolderRepairHost> host (popup.get());
    const presets::PresetFolderRepairOffer::SaveRequest request { "Fixed", {}, "Saved Fixed" };

    // The snapshot stands for the sound at the time of the failed save. complete() compares it
    // with the current state and repeats the save if the two match.
    const auto snapshot = popup->copyPluginState();
    presets::PresetFolderRepairOffer::complete (host, request, snapshot, juce::Result::ok());
    EXPECT_EQ (status(), "Saved Fixed");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Fixed" }));

    const auto before = popup->copyPluginState();
    // Changing a parameter after the snapshot makes the states differ, so even a successful repair
    // must not save: the file would hold a sound other than the one the user asked to keep.
    processor->getParameterState().getParameter ("master_volume")->setValueNotifyingHost (0.1f);
    presets::PresetFolderRepairOffer::complete (host, { "Changed", {}, "Saved Changed" }, before, juce::Result::ok());
    EXPECT_EQ (status(), presets::PresetFolderRepairOffer::soundChangedText);
    EXPECT_EQ (userNames(), juce::StringArray ({ "Fixed" }));

    // The snapshot is fresh here, so the failed result alone stops the retry, and its message goes
    // to the status line.
    presets::PresetFolderRepairOffer::complete (host, request, popup->copyPluginState(), juce::Result::fail ("Repair failed."));
    EXPECT_EQ (status(), "Repair failed.");
    EXPECT_EQ (statusColour(), errorColour);
    EXPECT_TRUE (popup->isEnabled());

    // A popup that went away takes no completion.
    popup.reset();
    presets::PresetFolderRepairOffer::complete (host, request, snapshot, juce::Result::ok());
}

TEST_F (PresetSaving, PermissionErrorsInAnyCaseMakeTheOffer)
{
    // The offer only reaches hosts on the default folder; a question
    // recorder stands in for the box.
    ScopedHome home;
    // The popup was built on a reference to the processor, so it has to go before the processor is
    // replaced.
    popup.reset();
    processor = std::make_unique<MARLUMEAudioProcessor>();
    popup = std::make_unique<ui::PresetBrowserPopup> (*processor, nullptr, nullptr);
    popup->setSize (1160, 742);
    std::vector<juce::String> questions;
    // The recorder keeps the message and drops the answer callback, so no repair is ever started
    // from this test.
    popup->askRepairQuestion = [&questions] (juce::Component*, const juce::String& message, std::function<void (int)>)
    { questions.push_back (message); };
    popup->repairSetup.repairHome = home.folder();

    const auto offered = presets::PresetFolderRepairOffer::isOffered (popup->getUserPresetDirectory(), home.folder());
    // This must hold first: with a folder that gets no offer, the empty question list checked
    // below would prove nothing about the error message.
    ASSERT_TRUE (offered) << popup->getUserPresetDirectory().getFullPathName();

    // Lock the folder with a file in its place: the save fails with another
    // message and makes no offer.
    popup->open ({}, {});
    popup->nameEditor.setText ("Any", false);
    ASSERT_TRUE (popup->getUserPresetDirectory().deleteRecursively());
    ASSERT_TRUE (popup->getUserPresetDirectory().replaceWithText ("not a folder"));
    popup->savePreset();
    EXPECT_EQ (statusColour(), errorColour);
    EXPECT_TRUE (questions.empty()) << status();

    // The texts are matched as fragments inside longer messages and in any case. Calling the offer
    // directly avoids having to provoke a real permission error, and clearing the list makes the
    // count of one apply to each message.
    for (const auto* message : { "Permission denied [x]", "could not write: operation not permitted", "OPERATION NOT PERMITTED" })
    {
        questions.clear();
        popup->report (message, ui::PresetBrowserPopup::StatusKind::error);
        ASSERT_TRUE (ui::PresetBrowserPopup::offersRepair (message)) << message;
        popup->offerPresetFolderRepair ("Any", {}, "Saved Any");
        EXPECT_EQ (questions.size(), 1u) << message;
    }
    EXPECT_FALSE (ui::PresetBrowserPopup::offersRepair ("Disk full"));
}
} // namespace
} // namespace marlume::test

namespace marlume::test
{
namespace
{
// A preset known by its path gets an identity when it is saved over: the
// saved preset stays selected and is reported by its new id.
TEST_F (PresetSaving, AnOverwrittenPathPresetStaysSelectedUnderItsNewId)
{
    auto tree = processor->getParameterState().copyState();
    tree.setProperty ("marlume_preset_name", "Old File", nullptr);
    // Writing the file by hand without the uuid property leaves the preset with no identity of its
    // own, so it is listed under an id made from its path, starting with path:.
    tree.removeProperty ("marlume_preset_uuid", nullptr);
    const auto file = folders.user().getChildFile ("Uncategorized/Old File.marlumepreset");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (tree.toXmlString()));

    popup->open ({}, "Old File");
    ASSERT_NE (popup->model.selectedPreset(), nullptr);
    // Copied before the save, because afterwards selectedPreset() gives the entry with the new id
    // and the old one could not be compared.
    const auto oldId = popup->model.selectedPreset()->id;
    ASSERT_TRUE (oldId.startsWith ("path:")) << oldId;

    popup->savePreset();
    ASSERT_EQ (popup->pendingSave.kind, 1);
    popup->commitPendingSave (true);
    EXPECT_EQ (status(), "Overwrote Old File");
    ASSERT_NE (popup->model.selectedPreset(), nullptr);
    EXPECT_EQ (popup->model.selectedPreset()->name, "Old File");
    EXPECT_NE (popup->model.selectedPreset()->id, oldId);
    ASSERT_FALSE (loaded.empty());
    // The listener must receive the new id as well; the path id no longer names the selected
    // preset.
    EXPECT_EQ (loaded.back().second, popup->model.selectedPreset()->id);
}
} // namespace
} // namespace marlume::test
