#pragma once

#include <juce_core/juce_core.h>

class MARLUMEAudioProcessor;
class MARLUMEAudioProcessorEditor;

namespace marlume::snapshots
{
/**
    The effect edition's preset library for the pictures: temporary user,
    pack and factory folders, which the processor takes from the environment
    when it is built (so they are set first), then three user presets (one a
    favourite), two packs (one preset a favourite) and an unreadable user
    preset. The folders go when the object does.
*/
class FxLibraryFolders
{
public:
    FxLibraryFolders();
    ~FxLibraryFolders();

    /** Writes the presets through the processor; false on any failure. */
    bool populate (MARLUMEAudioProcessor& processor) const;

private:
    juce::TemporaryFile root { "marlume-fx-snapshot-library" };
    juce::File base = root.getFile();
};

/** "fx-library-*": the library popup open on a scope, a search, a save
    waiting for its confirmation. */
bool isFxLibraryView (const juce::String& view);
bool prepareFxLibraryView (const juce::String& view, MARLUMEAudioProcessorEditor& editor);
} // namespace marlume::snapshots
