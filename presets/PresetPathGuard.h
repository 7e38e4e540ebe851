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
} // namespace marlume::presets::path_guard
