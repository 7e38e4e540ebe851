#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace marlume::test
{
/** A fresh temporary user folder and packs folder, made the preset manager's
    folders through its environment overrides for the object's lifetime, so a
    test never touches the real user folder. The previous values come back and
    the folders are deleted on destruction. */
class ScopedPresetFolders
{
public:
    ScopedPresetFolders()
    {
        remember ("MARLUME_USER_PRESET_DIR", previousUser, hadUser);
        remember ("MARLUME_PRESET_PACKS_DIR", previousPacks, hadPacks);
        root.createDirectory();
        ::setenv ("MARLUME_USER_PRESET_DIR", user().getFullPathName().toRawUTF8(), 1);
        ::setenv ("MARLUME_PRESET_PACKS_DIR", packs().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedPresetFolders()
    {
        restore ("MARLUME_USER_PRESET_DIR", previousUser, hadUser);
        restore ("MARLUME_PRESET_PACKS_DIR", previousPacks, hadPacks);
        root.deleteRecursively();
    }

    juce::File user() const { return root.getChildFile ("User"); }
    juce::File packs() const { return root.getChildFile ("Packs"); }

    ScopedPresetFolders (const ScopedPresetFolders&) = delete;
    ScopedPresetFolders& operator= (const ScopedPresetFolders&) = delete;

private:
    static void remember (const char* name, std::string& value, bool& had)
    {
        const auto* current = std::getenv (name);
        had = current != nullptr;
        value = had ? current : "";
    }

    static void restore (const char* name, const std::string& value, bool had)
    {
        if (had)
            ::setenv (name, value.c_str(), 1);
        else
            ::unsetenv (name);
    }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("marlume-presets-test", {}, false);
    std::string previousUser, previousPacks;
    bool hadUser = false, hadPacks = false;
};
} // namespace marlume::test
