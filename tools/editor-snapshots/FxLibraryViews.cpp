/*
 * Builds a throwaway preset library on disk and puts the preset browser into the state a picture
 * needs. The constructor points the three folder variables into one temporary folder, so the
 * object has to exist before the processor that reads them. populate then fills the user and packs
 * folders, partly through the processor and partly by writing files directly. prepareFxLibraryView
 * later drives the popup through its own buttons and text fields, clearing what the view before it
 * left behind.
 */
#include "tools/editor-snapshots/FxLibraryViews.h"

#include "plugin/PluginProcessor.h"
#include "presets/PresetFolderChain.h"
#include "ui/PluginEditor.h"
#include "ui/presets/PresetBrowserPopup.h"

#include <cstdlib>

namespace marlume::snapshots
{
namespace chain = presets::folder_chain;

// The last argument makes setenv replace a value already present, so folders configured in the
// calling environment are not used.
FxLibraryFolders::FxLibraryFolders()
{
    ::setenv (chain::userFolderVariable, base.getChildFile ("User").getFullPathName().toRawUTF8(), 1);
    ::setenv (chain::packsFolderVariable, base.getChildFile ("Packs").getFullPathName().toRawUTF8(), 1);
    ::setenv (chain::factoryPacksFolderVariable, base.getChildFile ("Factory").getFullPathName().toRawUTF8(), 1);
}

// The variables go first, so nothing built later in this process is sent to a deleted folder. A
// processor using the library should be gone by then, as the whole temporary folder is removed.
FxLibraryFolders::~FxLibraryFolders()
{
    for (const auto* variable : { chain::userFolderVariable, chain::packsFolderVariable, chain::factoryPacksFolderVariable })
        ::unsetenv (variable);
    base.deleteRecursively();
}

bool FxLibraryFolders::populate (MARLUMEAudioProcessor& processor) const
{
    struct UserPreset
    {
        const char* name;
        juce::StringArray tags;
        bool favourite;
    };
    const UserPreset user[] = {
        { "Room Tail", { "Reverb" }, true },
        { "Dark Echo", { "Delay" }, false },
        { "Glass Chorus", { "Modulation" }, false },
    };
    // The first failed save ends the work; files already written stay until the destructor deletes
    // the folder.
    for (const auto& preset : user)
        if (processor.getPresetOperations().saveUserPreset (preset.name, chain::uncategorizedFolder, preset.tags, preset.favourite, {}).failed())
            return false;

    // A preset file cut short: its row carries the unreadable marker.
    if (! base.getChildFile ("User").getChildFile (chain::uncategorizedFolder).getChildFile ("Half Written.marlumepreset")
              .replaceWithText ("<MARLUME><PARAM"))
        return false;

    // Writes one pack: its folder, the manifest and one file per preset name. The name is pasted
    // into the JSON unescaped, so it must hold no quotes or backslashes.
    const auto writePack = [&processor, this] (const char* folder, const char* name, const juce::StringArray& presetNames) {
        const auto pack = base.getChildFile ("Packs").getChildFile (folder);
        if (! pack.createDirectory()
            || ! pack.getChildFile ("pack.json").replaceWithText (juce::String ("{ \"name\": \"") + name + "\", \"order\": 0 }"))
            return false;
        // The tape pack carries artwork: the rail, the list and the preset bar show it.
        if (juce::String (folder) == "tape")
        {
            // The last argument clears the image to start with.
            juce::Image artwork (juce::Image::RGB, 64, 64, true);
            {
                // The inner scope ends the Graphics before the image is encoded.
                juce::Graphics g (artwork);
                g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a2f1f), 0.0f, 0.0f, juce::Colour (0xffc9c2a8), 64.0f, 64.0f, false));
                g.fillAll();
                g.setColour (juce::Colours::white.withAlpha (0.6f));
                g.fillEllipse (18.0f, 18.0f, 28.0f, 28.0f);
            }
            const auto file = pack.getChildFile ("artwork.png");
            juce::FileOutputStream out (file);
            if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (artwork, out))
                return false;
        }
        for (const auto& presetName : presetNames)
        {
            // Each pack preset is a copy of the processor's current state under another name, and
            // the live state stays as it was. Without dropping the uuid, one held in that state
            // would be written into every pack file.
            auto tree = processor.getParameterState().copyState();
            tree.setProperty ("marlume_preset_name", presetName, nullptr);
            tree.removeProperty ("marlume_preset_uuid", nullptr);
            if (! pack.getChildFile (presetName + chain::presetFileExtension).replaceWithText (tree.toXmlString()))
                return false;
        }
        return true;
    };
    if (! writePack ("tape", "Tape Works", { "Wow Flutter", "Tape Delay", "Worn Cassette" })
        || ! writePack ("space", "Space Hall", { "Hall Bloom", "Shimmer Cloud" }))
        return false;

    // Favourites are set by id, so the library is listed after the packs have been written.
    for (const auto& preset : processor.getPresetOperations().getLibraryPresets())
        if (preset.name == "Hall Bloom" && processor.getPresetOperations().setUserPresetFavorite (preset.id, true).failed())
            return false;
    return true;
}

bool isFxLibraryView (const juce::String& view) { return view.startsWith ("fx-library-"); }

bool prepareFxLibraryView (const juce::String& view, MARLUMEAudioProcessorEditor& editor)
{
    // The browser is shown before its popup is asked for.
    editor.showPresetBrowser();
    auto* popup = editor.getPresetBrowserPopup();
    if (popup == nullptr)
        return false;
    popup->clearPendingSave();
    popup->clearStatus();
    popup->searchEditor.setText ({}, false);
    popup->nameEditor.setText ({}, false);

    // The scope buttons as a click runs them.
    auto& scope = view == "fx-library-factory"   ? popup->factoryButton
                  : view == "fx-library-mine"    ? popup->myPresetsButton
                  : view == "fx-library-favorites" ? popup->favoritesButton
                                                 : popup->allPresetsButton;
    // Calling an empty std::function would throw, so a button without a handler makes the view
    // fail instead.
    if (! scope.onClick)
        return false;
    scope.onClick();

    // Leaves the selection alone when no preset has the name; with duplicates the last one stays
    // selected.
    const auto select = [popup] (const juce::String& name) {
        for (size_t i = 0; i < popup->model.presets.size(); ++i)
            if (popup->model.presets[i].name == name)
                popup->selectPresetIndex ((int) i);
    };
    if (view == "fx-library-search")
    {
        // The text is set without a change message, so the filter has to be rebuilt by hand.
        popup->searchEditor.setText ("ta", false);
        popup->rebuildFilter();
    }
    else if (view == "fx-library-save-confirm")
    {
        // "Room Tail" is already saved by populate, so storing under that name while "Dark Echo"
        // is selected leads to the confirmation.
        select ("Dark Echo");
        popup->nameEditor.setText ("Room Tail", false);
        popup->savePreset();
    }
    return true;
}
} // namespace marlume::snapshots
