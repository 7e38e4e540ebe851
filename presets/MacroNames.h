#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    User names of the eight macros, kept in the state tree so they travel with
    saves and presets: one "macro_names" child under the root holding the
    string properties "name1" to "name8". A missing child or property is the
    empty name (the control shows its default label). A stored name is always
    clean: no line breaks or tabs, trimmed, at most 24 characters, never empty.

    Message thread; the audio thread never reads macro names.
*/
namespace marlume::presets::macro_names
{
inline const juce::Identifier treeType { "macro_names" };
constexpr int numMacros = 8;
constexpr int maximumLength = 24;

/** Line breaks and tabs become spaces; trimmed; the first 24 characters kept. */
juce::String sanitise (const juce::String& name);

/** The clean name of a macro (0 to 7); empty outside that range. */
juce::String get (const juce::ValueTree& state, int macroIndex);

/** Stores the clean name through `undo` (an empty one removes the property).
    True when the stored name changed; an unchanged name touches nothing. */
bool set (juce::ValueTree state, int macroIndex, const juce::String& name, juce::UndoManager& undo);
} // namespace marlume::presets::macro_names
