/*
 * Reads and writes macro names as properties of one child tree, passing them through sanitise in
 * both directions.
 */
#include "presets/MacroNames.h"

namespace marlume::presets::macro_names
{
namespace
{
bool isValidIndex (int macroIndex)
{
    return macroIndex >= 0 && macroIndex < numMacros;
}

juce::Identifier propertyFor (int macroIndex)
{
    return "name" + juce::String (macroIndex + 1);
}
} // namespace

juce::String sanitise (const juce::String& name)
{
    // The cut can end just after a space, hence the second trim.
    return name.replaceCharacters ("\r\n\t", "   ").trim().substring (0, maximumLength).trimEnd();
}

juce::String get (const juce::ValueTree& state, int macroIndex)
{
    if (! isValidIndex (macroIndex))
        return {};

    // A missing child or property reads as void, which becomes the empty string.
    return sanitise (state.getChildWithName (treeType).getProperty (propertyFor (macroIndex)).toString());
}

bool set (juce::ValueTree state, int macroIndex, const juce::String& name, juce::UndoManager& undo)
{
    if (! isValidIndex (macroIndex))
        return false;

    const auto clean = sanitise (name);
    // Also stops an empty name from creating the child: without a child, get returns empty too.
    if (clean == get (state, macroIndex))
        return false;

    auto names = state.getChildWithName (treeType);
    if (! names.isValid())
    {
        names = juce::ValueTree (treeType);
        // Undoable like the property, so undo removes both.
        state.appendChild (names, &undo);
    }

    if (clean.isNotEmpty())
        names.setProperty (propertyFor (macroIndex), clean, &undo);
    else
        names.removeProperty (propertyFor (macroIndex), &undo);

    return true;
}
} // namespace marlume::presets::macro_names
