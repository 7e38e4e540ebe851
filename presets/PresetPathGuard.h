#pragma once

#include <juce_core/juce_core.h>

namespace marlume::presets::path_guard
{
/**
    Preset names, categories and ids arrive from the editor, from files and
    from other plug-in instances' folders, and each of them ends up in a path
    below one of the preset folders. These checks refuse the texts that could
    make such a path leave its folder, rather than quietly rewriting them, so
    the user sees why: path separators in names and categories, names and
    categories made of dots alone (".."), a leading "~" (a home folder for some
    path parsers), and ids whose path part is relative, climbs with "..", or
    starts with "~".

    Pure functions; any thread.
*/
juce::Result checkName (const juce::String& name);
juce::Result checkCategory (const juce::String& category);
juce::Result checkId (const juce::String& id);

/** `folder` with one more path component, or an empty juce::File when the
    component could name anything but a child of `folder`: "", ".", "..", a
    text with "/", a backslash or NUL in it, or a leading "~" (which
    juce::File::getChildFile reads as a home folder). Every file name or
    category text that comes from outside (file names found on disk, names
    read from files) becomes a path only through this. */
juce::File childOf (const juce::File& folder, const juce::String& component);

/** The file's full path with every symbolic link on it resolved: the longest
    leading part that exists goes through realpath, the rest (names of what
    does not exist yet) is appended as written. Empty when a part exists but
    cannot be resolved (a dangling link, a loop of links, no permission).

    Paths are plain texts to the other checks here, so `User/x -> /elsewhere`
    passes them; a caller that deletes or rewrites a file it found by walking
    a folder compares resolved paths instead. */
juce::String resolvedPath (const juce::File& file);

/** True when `file`, links resolved, lies strictly below `folder`, links
    resolved. */
bool resolvesInside (const juce::File& folder, const juce::File& file);
} // namespace marlume::presets::path_guard
