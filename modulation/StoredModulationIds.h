/*
 * Holds the names under which modulation settings are stored in the state tree, as
 * juce::Identifier constants in one shared immutable object. Code that reads or writes the tree
 * takes the reference from get() and passes the members to ValueTree calls, so no Identifier is
 * built from text at each lookup. The strings are part of the stored format: after changing one,
 * values saved under the old name are no longer found.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace marlume::modulation
{

/** Type and property names of the stored modulation settings in the state
    tree ("performance_sources", "envelope_loops", "custom_lfos").
*/
struct StoredModulationIds
{
    const juce::Identifier version { "version" };
    const juce::Identifier index { "index" };
    const juce::Identifier enabled { "enabled" };

    const juce::Identifier performanceSources { "performance_sources" };
    const juce::Identifier counterLength { "counterLength" };
    const juce::Identifier randomSeed { "randomSeed" };
    const juce::Identifier audioFollowerEnabled { "audioFollowerEnabled" };
    const juce::Identifier followerAttackMs { "followerAttackMs" };
    const juce::Identifier followerReleaseMs { "followerReleaseMs" };
    const juce::Identifier followerGainDb { "followerGainDb" };
    const juce::Identifier keyMap { "key_map" };
    const juce::Identifier velocityMap { "velocity_map" };
    const juce::Identifier entry { "entry" };
    const juce::Identifier value { "value" };

    const juce::Identifier envelopeLoops { "envelope_loops" };
    const juce::Identifier loop { "loop" };
    const juce::Identifier start { "start" };
    const juce::Identifier end { "end" };
    const juce::Identifier direction { "direction" };
    const juce::Identifier repeats { "repeats" };

    const juce::Identifier customLfos { "custom_lfos" };
    const juce::Identifier shape { "shape" };
    const juce::Identifier point { "point" };
    const juce::Identifier linked { "linked" };
    const juce::Identifier x { "x" };
    const juce::Identifier y { "y" };
    const juce::Identifier curve { "curve" };

    /** The process-wide instance, built on first use. Any thread. */
    static const StoredModulationIds& get()
    {
        // C++ initialises a function-local static once, even when several threads arrive together,
        // so callers need no lock.
        static const StoredModulationIds ids;
        return ids;
    }
};

} // namespace marlume::modulation
