#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <unordered_map>
#include <vector>

namespace marlume::product
{
/** One learnable target: a host parameter, or a virtual parameter that has a
    setter taking a value in 0 to 1 and no host parameter. */
struct MidiLearnManifestEntry
{
    juce::String parameterId;
    juce::AudioProcessorParameter* parameter = nullptr;
    std::function<void (float)> setter;
};

/**
    The list of everything MIDI learn can drive, by manifest index.

    Built once from the processor's parameters in host order (every parameter
    with a non-empty id, each id once); virtual parameters are appended later.
    Indices never change for the life of the manifest, which is what lets the
    audio thread's route table hold plain indices.

    Message thread only. The audio thread never reads the entries, only the
    size that MidiLearn publishes beside its route table.
*/
class MidiLearnManifest
{
public:
    /** Replaces the manifest with the parameters that have a non-empty id. */
    void build (const juce::Array<juce::AudioProcessorParameter*>& parameters);

    /** Appends a virtual parameter; -1 when the id is empty, the setter is
        empty or the id is already present, otherwise the new index. */
    int addVirtual (const juce::String& id, std::function<void (float)> setter);

    /** The index of the id, or -1. */
    int indexOf (const juce::String& id) const;

    bool isValidIndex (int index) const noexcept { return index >= 0 && index < size(); }
    int size() const noexcept { return (int) entries.size(); }
    const MidiLearnManifestEntry& operator[] (int index) const { return entries[(size_t) index]; }

private:
    int append (MidiLearnManifestEntry entry);

    std::vector<MidiLearnManifestEntry> entries;
    std::unordered_map<juce::String, int> indexById;
};
} // namespace marlume::product
