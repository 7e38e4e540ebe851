#pragma once

#include <juce_core/juce_core.h>

/** What an edition lets preset authoring touch beyond the shared rules.

    The synthesiser edition's policy (the default) adds nothing. An edition
    that declares only part of the parameters names them through
    `supportsParameter`: validation, route capture, variation and section
    availability then refuse every other id. `excludesKeyTracking` keeps the
    multimode filter slots' key tracking out of variation, route capture and
    section availability (validation still lets a hand-made proposal move it).
    The expected state type is always the parameter state's own. Any thread. */
namespace marlume::presets::authoring
{
struct AuthoringPolicy
{
    bool (*supportsParameter) (const juce::String& id) = nullptr;
    bool excludesKeyTracking = false;

    /** Whether the edition declares the parameter at all. */
    bool declares (const juce::String& id) const;

    /** Whether a variation, a route capture or a section may use the parameter. */
    bool varies (const juce::String& id) const;
};
} // namespace marlume::presets::authoring
