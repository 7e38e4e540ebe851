#pragma once

#include <juce_core/juce_core.h>

namespace marlume::tools
{
/**
    Writes the factory preset set into a folder, the folder the pack holds as
    "FactoryPresets":

        manifest.json                  the set's marker (the plug-in only tests
                                       that it exists) and a summary
        <pack>/pack.json               name, artist and order
        <pack>/artwork.png             the pack's picture
        <pack>/<preset>.marlumepreset  one file per preset

    Preset files are written by the preset manager's own writer, which reads
    each one back before it is kept; the writer then loads every file again
    through the manager and checks its identity. Ids are derived from pack and
    preset name, so the output depends on nothing but the designs: two runs
    give the same bytes.

    Message thread (the generator's only thread); needs JUCE's message manager.
*/
class FactoryPresetWriter
{
public:
    /** Writes the whole set into `folder`, which must not exist yet. On
        success `writtenFiles` lists every file, relative to the folder with
        '/' separators, in writing order. */
    static juce::Result writeSet (const juce::File& folder, juce::StringArray& writtenFiles);

    /** Writes the effect edition's factory packs into `folder` (the pack's
        "Packs" folder, whose manifest the build writes): per pack its
        "pack.json", "artwork.png" and presets of tree type "MARLUME_FX". */
    static juce::Result writeEffectSet (const juce::File& folder, juce::StringArray& writtenFiles);

    /** The library-file id of a factory preset. */
    static juce::String presetId (const juce::String& pack, const juce::String& name);
    /** The same for the effect edition's presets (a seed of its own). */
    static juce::String effectPresetId (const juce::String& pack, const juce::String& name);

    /** A preset's file name in its pack folder. */
    static juce::String presetFileName (const juce::String& name);
};
} // namespace marlume::tools
