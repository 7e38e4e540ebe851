#pragma once

#include "presets/PresetManager.h"
#include "support/ParameterHost.h"
#include "support/ScopedPresetFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <initializer_list>
#include <utility>

namespace marlume::test
{
/** A two-parameter state of type "TEST": enough for the preset manager, which
    only needs the state's type and its children. */
inline juce::AudioProcessorValueTreeState::ParameterLayout makePresetTestLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "master_volume", 1 }, "Master", 0.0f, 1.0f, 0.7f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mpe_enabled", 1 }, "MPE", true));
    return layout;
}

inline void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text)) << file.getFullPathName();
}

using Attributes = std::initializer_list<std::pair<const char*, juce::String>>;

/** A preset file of the "TEST" state with the given root attributes and one
    parameter child whose value is `volume`. */
inline void writePreset (const juce::File& file, Attributes attributes, double volume = 0.5)
{
    juce::XmlElement root ("TEST");
    for (const auto& [name, value] : attributes)
        root.setAttribute (name, value);

    auto* parameter = root.createNewChildElement ("PARAM");
    parameter->setAttribute ("id", "master_volume");
    parameter->setAttribute ("value", volume);
    writeText (file, root.toString());
}

/** Rewrites a preset file and gives it back its exact modification time, so
    a change of the same size is invisible to the library signature. */
inline void rewriteKeepingTime (const juce::File& file, Attributes attributes)
{
    struct stat before {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &before), 0);
    writePreset (file, attributes);
    const struct timespec times[2] { before.st_atim, before.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
}

inline juce::String uuid (int n)
{
    return juce::String::toHexString (n).paddedLeft ('0', 32);
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace marlume::test
