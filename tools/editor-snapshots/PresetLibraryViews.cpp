/*
 * Draws the preset library popup in an editor whose presets live in a temporary folder. The first
 * draw points the environment at that folder, builds a processor and its editor, then writes the
 * library through the processor. Later draws reuse all of it, put the popup back to a known state
 * and select what the view needs. The state is one shared static without a lock, so draws must not
 * overlap, and closePresetLibraryViews has to run before JUCE shuts down.
 */
#include "tools/editor-snapshots/PresetLibraryViews.h"

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <cstdlib>
#include <iostream>

namespace marlume::snapshots
{
namespace
{
struct LibraryFolders
{
    juce::TemporaryFile root { "marlume-snapshot-library" };
    // Members are initialised from top to bottom and each path builds on the one before it, so
    // root, base and the folders below must stay in this order.
    juce::File base = root.getFile();
    juce::File user = base.getChildFile ("User"), packs = base.getChildFile ("Packs"), factory = base.getChildFile ("Factory");
    juce::File empty = base.getChildFile ("Empty");

    // This body runs before root is destroyed, so the whole tree is gone by the time TemporaryFile
    // cleans up its own path.
    ~LibraryFolders() { base.deleteRecursively(); }

    // Switches the user and pack folders between the filled and the empty library; the bundled
    // folder is the same for both. The variables belong to the whole process, and the final 1 lets
    // each call overwrite the last.
    void use (bool populated) const
    {
        ::setenv ("MARLUME_USER_PRESET_DIR", (populated ? user : empty.getChildFile ("User")).getFullPathName().toRawUTF8(), 1);
        ::setenv ("MARLUME_PRESET_PACKS_DIR", (populated ? packs : empty.getChildFile ("Packs")).getFullPathName().toRawUTF8(), 1);
        ::setenv ("MARLUME_BUNDLED_PRESET_PACKS_DIR", factory.getFullPathName().toRawUTF8(), 1);
    }
};

juce::Image packArtwork (juce::Colour from, juce::Colour to)
{
    juce::Image image (juce::Image::RGB, 64, 64, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (from, 0.0f, 0.0f, to, 64.0f, 64.0f, false));
    g.fillAll();
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    // The disc is centred: (64 - 28) / 2 = 18.
    g.fillEllipse (18.0f, 18.0f, 28.0f, 28.0f);
    return image;
}

// Writes one pack folder and stops at the first failure, leaving what is already written. The
// entries of tags are shared out by index and wrap around, so tags must not be empty when there
// are presets.
bool writePack (MARLUMEAudioProcessor& processor, const juce::File& folder, const juce::String& name, int order,
                juce::Image artwork, const juce::StringArray& presets, const juce::StringArray& tags)
{
    if (! folder.createDirectory()
        || ! folder.getChildFile ("pack.json").replaceWithText ("{ \"name\": \"" + name + "\", \"artist\": \"Snapshots\", \"order\": "
                                                                + juce::String (order) + " }"))
        return false;
    {
        // The scope closes the stream before the presets are written. FileOutputStream appends to
        // an existing file, so the artwork relies on a new folder.
        juce::FileOutputStream stream (folder.getChildFile ("artwork.png"));
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (artwork, stream))
            return false;
    }
    for (int i = 0; i < presets.size(); ++i)
    {
        // A fresh copy for each preset keeps the name and tags out of the processor's own state.
        // The sounds are all the same; the files differ in name and tags.
        auto tree = processor.getParameterState().copyState();
        tree.setProperty ("marlume_preset_name", presets[i], nullptr);
        tree.setProperty ("marlume_preset_tags", tags[i % tags.size()], nullptr);
        // Any id held by the state would otherwise be repeated in every file of the pack.
        tree.removeProperty ("marlume_preset_uuid", nullptr);
        if (! folder.getChildFile (presets[i] + ".marlumepreset").replaceWithText (tree.toXmlString()))
            return false;
    }
    return true;
}

// Goes by name: every preset with a listed name is marked, and a name that matches nothing is
// passed over without a failure.
bool markFavourites (MARLUMEAudioProcessor& processor, const juce::StringArray& names)
{
    for (const auto& preset : processor.getPresetOperations().getLibraryPresets())
        if (names.contains (preset.name) && processor.getPresetOperations().setUserPresetFavorite (preset.id, true).failed())
            return false;
    return true;
}

bool generateLibrary (MARLUMEAudioProcessor& processor, const LibraryFolders& folders)
{
    folders.use (true);
    struct UserPreset
    {
        const char* name;
        juce::StringArray tags;
        bool favourite;
    };
    const UserPreset user[] = {
        { "Velvet Strings Pad", { "Pad", "Warm", "Lush" }, true }, { "Night Drive Bass", { "Bass", "Dark" }, false },
        { "Glass Bell Keys", { "Keys", "Bell", "Glassy" }, false }, { "Dusty Chords", { "Chord", "Lo-Fi", "Vintage" }, true },
        { "Sub Pressure", { "Bass", "Deep" }, false },                { "Airy Lead", { "Lead", "Airy", "Bright" }, false },
        { "Evolving Drone", { "Drone", "Evolving", "Cinematic" }, false },
    };
    for (const auto& preset : user)
        if (processor.getPresetOperations().saveUserPreset (preset.name, "Uncategorized", preset.tags, preset.favourite, {}).failed())
            return false;

    // An unreadable preset shows its marker.
    const auto broken = folders.user.getChildFile ("Uncategorized/Half Written.marlumepreset");
    // The text stops inside a tag, so it cannot be parsed as XML.
    if (! broken.replaceWithText ("<MARLUME><PARAM"))
        return false;

    // The && chain keeps the order: favourites come last, when both packs are on disk, because the
    // two names belong to Foundry and Aurora.
    return writePack (processor, folders.packs.getChildFile ("Aurora"), "Aurora Textures", 1,
                      packArtwork (juce::Colour (0xff3a5f8a), juce::Colour (0xffd7a15c)),
                      { "Aurora Shimmer", "Polar Wind", "Frozen Choir", "Northern Pulse", "Ice Cavern" },
                      { "Texture|Ambient", "Pad|Airy|Wide", "Vocal|Ethereal", "Arp|Pulsing", "Drone|Dark" })
        && writePack (processor, folders.packs.getChildFile ("Foundry"), "Foundry Basses", 2,
                      packArtwork (juce::Colour (0xff5a2f1f), juce::Colour (0xffc9c2a8)),
                      { "Anvil", "Rust Belt", "Molten Reese", "Hammer Pluck" },
                      { "Bass|Gritty", "Bass|Dirty|Aggressive", "Bass|Wide", "Pluck|Punchy" })
        && markFavourites (processor, { "Molten Reese", "Frozen Choir" });
}
} // namespace

namespace
{
// Members are destroyed in reverse, the editor before its processor and both before the folders
// they read.
struct LibraryViews
{
    LibraryFolders folders;
    std::unique_ptr<MARLUMEAudioProcessor> processor;
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor;
    // Set by the draw that builds the processor. A failure is kept, so later draws report it again
    // instead of retrying.
    bool generated = false;
};

LibraryViews& libraryViews()
{
    static LibraryViews views;
    return views;
}
} // namespace

void closePresetLibraryViews()
{
    auto& views = libraryViews();
    // The editor refers to its processor and has to go first. The folders stay until the static
    // itself is destroyed.
    views.editor.reset();
    views.processor.reset();
}

bool isPresetLibraryView (const juce::String& view) { return view.startsWith ("library-"); }

juce::Image drawPresetLibraryView (const juce::String& view, const WindowSize& size)
{
    // The factory folder is fixed when a processor is built: the folders go
    // first, then the processor, the editor and the library.
    auto& views = libraryViews();
    if (views.processor == nullptr)
    {
        views.folders.use (true);
        views.processor = std::make_unique<MARLUMEAudioProcessor>();
        views.editor.reset (dynamic_cast<MARLUMEAudioProcessorEditor*> (views.processor->createEditor()));
        views.generated = generateLibrary (*views.processor, views.folders);
    }
    const auto& folders = views.folders;
    const auto& editor = views.editor;
    const auto generated = views.generated;
    auto* popup = editor != nullptr ? editor->getPresetBrowserPopup() : nullptr;
    if (! generated || popup == nullptr)
    {
        std::cerr << "The snapshot preset library could not be written\n";
        return {};
    }
    // The processor outlives a single view, so the folders are chosen anew on each call, before
    // the browser is shown.
    folders.use (view != "library-empty");
    editor->setVisible (true);
    editor->setSize (size.width, size.height);

    // Every view starts from the whole library with the rail at All presets.
    popup->searchEditor.setText ({}, false);
    popup->clearStatus();
    editor->setPresetNavigationScopeForTesting ({}, {}, false);
    editor->setCurrentPresetName ({}, {}, false);
    // Selects by shown name. The loop does not stop at a match, so the last of several equal names
    // wins, and an unknown name selects nothing.
    auto selectNamed = [popup] (const juce::String& name)
    {
        for (size_t i = 0; i < popup->model.presets.size(); ++i)
            if (popup->model.presets[i].name == name)
                popup->selectPresetIndex ((int) i);
    };

    // The scope has to be in place before the browser opens. Within Foundry, Molten Reese is the
    // preset that carries both tags.
    if (view == "library-pack")
        editor->setPresetNavigationScopeForTesting ({ "Bass", "Wide" }, "Foundry", true);
    editor->showPresetBrowser();

    // A view without a branch here, such as library-empty, is drawn with nothing selected.
    if (view == "library-all")
    {
        selectNamed ("Velvet Strings Pad");
    }
    else if (view == "library-pack")
    {
        selectNamed ("Molten Reese");
    }
    else if (view == "library-picker")
    {
        selectNamed ("Dusty Chords");
        popup->tagPicker->setVisible (true);
        popup->tagPicker->toFront (false);
    }
    else if (view == "library-rename")
    {
        selectNamed ("Night Drive Bass");
        popup->nameEditor.setText ("Night Drive Bass II", false);
        popup->savePreset();
    }
    else if (view == "library-delete")
    {
        selectNamed ("Sub Pressure");
        popup->deleteSelectedPreset();
    }
    // The scale stays at 1 because size already holds the final pixels, 2320 x 1484 for the "2"
    // window.
    auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor->hidePresetBrowser();
    return picture;
}
} // namespace marlume::snapshots
