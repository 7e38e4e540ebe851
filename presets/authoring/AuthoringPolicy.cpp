/*
 * Answers whether an edition has a parameter and whether authoring may vary it; with no predicate
 * set, every id is declared.
 */
#include "presets/authoring/AuthoringPolicy.h"

namespace marlume::presets::authoring
{
bool AuthoringPolicy::declares (const juce::String& id) const
{
    return supportsParameter == nullptr || supportsParameter (id);
}

bool AuthoringPolicy::varies (const juce::String& id) const
{
    return declares (id) && ! (excludesKeyTracking && id.endsWith ("_filter_key_track"));
}
} // namespace marlume::presets::authoring
