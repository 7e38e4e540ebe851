/*
 * Keeps a vector of entries and a hash map from id to vector position in step, so that both ways
 * of adding can refuse a duplicate id without a scan.
 */
#include "plugin/MidiLearnManifest.h"

namespace marlume::product
{
void MidiLearnManifest::build (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    entries.clear();
    indexById.clear();
    entries.reserve ((size_t) parameters.size());
    indexById.reserve ((size_t) parameters.size());

    for (auto* parameter : parameters)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID.isNotEmpty() && indexOf (withId->paramID) < 0)
                append ({ withId->paramID, parameter, {} });
}

int MidiLearnManifest::addVirtual (const juce::String& id, std::function<void (float)> setter)
{
    if (id.isEmpty() || setter == nullptr || indexOf (id) >= 0)
        return -1;

    return append ({ id, nullptr, std::move (setter) });
}

int MidiLearnManifest::indexOf (const juce::String& id) const
{
    const auto found = indexById.find (id);
    return found != indexById.end() ? found->second : -1;
}

int MidiLearnManifest::append (MidiLearnManifestEntry entry)
{
    // Taken before the push, the size is the new entry's position; the id is copied into the map
    // before the entry is moved from.
    const auto index = size();
    indexById.emplace (entry.parameterId, index);
    entries.push_back (std::move (entry));
    return index;
}
} // namespace marlume::product
