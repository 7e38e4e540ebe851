/*
 * Decides whether text from outside may become part of a preset path. The three check functions
 * look at the text alone, share the folder-text rule and answer with a message for the user;
 * childOf tests a single component and only then joins it to a folder. resolvesInside asks the
 * disk instead: it runs both paths through resolvedPath and compares the results as text.
 */
#include "presets/PresetPathGuard.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace marlume::presets::path_guard
{
namespace
{
bool containsSeparator (const juce::String& text)
{
    return text.containsChar ('/') || text.containsChar ('\\');
}

bool startsWithTilde (const juce::String& text)
{
    return text.trimStart().startsWithChar ('~');
}

bool hasParentStep (const juce::String& path)
{
    // Whole segments are compared, split at either separator: "/a/../b" yields a ".." segment and
    // is caught, while "/a..b" is not.
    juce::StringArray segments;
    segments.addTokens (path, "/\\", {});
    return segments.contains ("..");
}

// With separators refused, a name can only climb when it is made of dots
// alone ("..", "..."); a name like "Dreamy..." stays a plain file name.
bool isOnlyDots (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.containsOnly (".");
}

bool isSafeFolderText (const juce::String& text)
{
    // Empty text passes all three tests, so a caller that needs a name has to test for that
    // itself.
    return ! containsSeparator (text) && ! isOnlyDots (text) && ! startsWithTilde (text);
}

bool isSafePathId (const juce::String& path)
{
    return path.startsWithChar ('/') && ! hasParentStep (path) && ! path.containsChar ('\\') && ! path.containsChar ('\0');
}

bool isSafeFileId (const juce::String& id)
{
    // The prefix match is case-sensitive; "PATH:/x" falls through to the folder rule and fails on
    // its "/".
    if (id.startsWith ("path:"))
        return isSafePathId (id.substring (5));

    return isSafeFolderText (id);
}
} // namespace

juce::Result checkName (const juce::String& name)
{
    if (isSafeFolderText (name))
        return juce::Result::ok();

    return juce::Result::fail ("A preset name cannot contain \"/\" or \"\\\", be \"..\", or start with \"~\", "
                               "because it must stay a file name inside the preset folder.");
}

juce::Result checkCategory (const juce::String& category)
{
    if (isSafeFolderText (category))
        return juce::Result::ok();

    return juce::Result::fail ("A preset category cannot contain \"/\" or \"\\\", be \"..\", or start with \"~\", "
                               "because it must stay a folder inside the preset folder.");
}

juce::Result checkId (const juce::String& id)
{
    auto safe = false;

    if (id.startsWith ("bundled:"))
    {
        const auto rest = id.substring (8);
        const auto colon = rest.indexOfChar (':');
        // Only the first colon splits: "bundled:Pack:path:/x" gives "Pack" and "path:/x". A
        // missing colon (-1) and an empty pack part (0) both fail colon > 0.
        safe = colon > 0 && isSafeFolderText (rest.substring (0, colon)) && isSafeFileId (rest.substring (colon + 1));
    }
    else
    {
        safe = isSafeFileId (id);
    }

    if (safe)
        return juce::Result::ok();

    return juce::Result::fail ("This preset id cannot be used, because it names a path that could lead outside "
                               "the preset folders (a relative path, \"..\" or a leading \"~\").");
}

juce::File childOf (const juce::File& folder, const juce::String& component)
{
    if (folder == juce::File() || component.isEmpty() || component == "." || component == ".."
        || containsSeparator (component) || component.containsChar ('\0') || component.startsWithChar ('~'))
        return {};

    return folder.getChildFile (component);
}

juce::String resolvedPath (const juce::File& file)
{
    juce::StringArray missing;
    auto existing = file;

    // Climbs until realpath succeeds, collecting the names passed. If only "/a" exists, "/a/b/c"
    // collects "b" and "c" and returns "/a/b/c".
    for (;;)
    {
        char buffer[PATH_MAX];
        if (::realpath (existing.getFullPathName().toRawUTF8(), buffer) != nullptr)
        {
            auto path = juce::String::fromUTF8 (buffer);
            for (const auto& name : missing)
                path = (path.endsWithChar ('/') ? path : path + "/") + name;

            return path;
        }

        // An entry that exists but cannot be resolved (a dangling link) may
        // lead anywhere once its target appears.
        if (struct stat status {}; ::lstat (existing.getFullPathName().toRawUTF8(), &status) == 0)
            return {};

        // The root is its own parent; without this stop the loop would never end there.
        const auto parent = existing.getParentDirectory();
        if (parent == existing || existing.getFileName().isEmpty())
            return {};

        missing.insert (0, existing.getFileName());
        existing = parent;
    }
}

bool resolvesInside (const juce::File& folder, const juce::File& file)
{
    if (folder == juce::File() || file == juce::File())
        return false;

    const auto resolvedFolder = resolvedPath (folder);
    const auto resolvedFile = resolvedPath (file);
    if (resolvedFolder.isEmpty() || resolvedFile.isEmpty())
        return false;

    // The closing "/" keeps "/u/Presets2/x" from matching "/u/Presets". The length test matters
    // for the root, where prefix and file can both be "/".
    const auto prefix = resolvedFolder.endsWithChar ('/') ? resolvedFolder : resolvedFolder + "/";
    return resolvedFile.startsWith (prefix) && resolvedFile.length() > prefix.length();
}
} // namespace marlume::presets::path_guard
