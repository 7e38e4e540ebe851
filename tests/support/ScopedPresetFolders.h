#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Preset managers prepare their folders under $HOME as soon as they are built
// (every processor builds one), and copy presets over from the legacy folder.
// A test must never do that to the real home folder, so every test process
// that includes this header runs with HOME in a fresh scratch folder from
// before main() until it exits; tests that build a processor include it
// through the processor fixture. ScopedHome and ScopedEnvironment give one
// test its own home and variables on top of that.
namespace marlume::test
{
namespace scratch
{
/** A new empty folder under $TMPDIR (or /tmp), its path with every link
    resolved, so permission tests see no link on the way up. */
inline std::string makeFolder (const char* prefix)
{
    const auto* tmp = std::getenv ("TMPDIR");
    const auto base = std::filesystem::weakly_canonical (tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
    auto pattern = (base / (std::string (prefix) + "-XXXXXX")).string();
    if (::mkdtemp (pattern.data()) == nullptr)
        std::abort();

    return std::filesystem::canonical (pattern).string();
}

inline void removeFolder (const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all (path, ignored);
}

inline const std::string& processHome()
{
    static const std::string folder = makeFolder ("marlume-home");
    return folder;
}

inline bool installProcessHome()
{
    ::setenv ("HOME", processHome().c_str(), 1);
    std::atexit ([] { removeFolder (processHome()); });
    return true;
}

inline const bool processHomeInstalled = installProcessHome();
} // namespace scratch

/** Sets or unsets environment variables for the object's lifetime; the
    previous values come back on destruction, in reverse order. */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->second.has_value())
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
        }
    }

    /** An empty optional unsets the variable. */
    void set (const std::string& name, const std::optional<std::string>& value)
    {
        const auto* current = std::getenv (name.c_str());
        saved.emplace_back (name, current != nullptr ? std::optional<std::string> (current) : std::nullopt);

        if (value.has_value())
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

/** HOME in a fresh folder of its own for the object's lifetime, with the
    three preset-folder variables unset, so the manager's default folders lie
    below it. The folder is deleted on destruction. */
class ScopedHome
{
public:
    ScopedHome()
    {
        environment.set ("HOME", path);
        for (const auto* name : { "MARLUME_USER_PRESET_DIR", "MARLUME_PRESET_PACKS_DIR", "MARLUME_BUNDLED_PRESET_PACKS_DIR" })
            environment.set (name, std::nullopt);
    }

    ~ScopedHome() { scratch::removeFolder (path); }

    juce::File folder() const { return juce::File (path); }
    juce::File applicationData() const { return folder().getChildFile (".config"); }

    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

private:
    std::string path = scratch::makeFolder ("marlume-scoped-home");
    ScopedEnvironment environment;
};

/** A fresh temporary user folder and packs folder, made the preset manager's
    folders through its environment overrides for the object's lifetime, so a
    test never touches the real user folder. The previous values come back and
    the folders are deleted on destruction. */
class ScopedPresetFolders
{
public:
    ScopedPresetFolders()
    {
        environment.set ("MARLUME_USER_PRESET_DIR", user().getFullPathName().toStdString());
        environment.set ("MARLUME_PRESET_PACKS_DIR", packs().getFullPathName().toStdString());
        environment.set ("MARLUME_BUNDLED_PRESET_PACKS_DIR", std::nullopt);
    }

    ~ScopedPresetFolders() { scratch::removeFolder (root); }

    juce::File user() const { return juce::File (root).getChildFile ("User"); }
    juce::File packs() const { return juce::File (root).getChildFile ("Packs"); }

    ScopedPresetFolders (const ScopedPresetFolders&) = delete;
    ScopedPresetFolders& operator= (const ScopedPresetFolders&) = delete;

private:
    std::string root = scratch::makeFolder ("marlume-presets-test");
    ScopedEnvironment environment;
};
} // namespace marlume::test
