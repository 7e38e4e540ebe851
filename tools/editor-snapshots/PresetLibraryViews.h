#pragma once

#include "tools/editor-snapshots/SnapshotCheck.h"

namespace marlume::snapshots
{
/** True for the views of the preset library popup ("library-..."). */
bool isPresetLibraryView (const juce::String& view);

/**
    Draws a view of the preset library popup. The views have a processor and
    an editor of their own, built once with every preset folder in a
    temporary folder: a generated library (user presets with tags and
    favourites, an unreadable one, two packs with artwork, no factory packs),
    or an empty one for "library-empty". A null image when the library could
    not be written.
*/
juce::Image drawPresetLibraryView (const juce::String& view, const WindowSize& size);

/** Destroys the views' editor and processor (before JUCE shuts down). */
void closePresetLibraryViews();
} // namespace marlume::snapshots
