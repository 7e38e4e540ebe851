/*
 * Converts the performance-source settings to and from a juce::ValueTree and forces them into
 * range. read finds the node, checks its version and then fetches the fields one by one, so a bad
 * field takes its own default without affecting the others. A map is different: readMap accepts or
 * refuses it as a whole. toState sanitises first and writes the same keys that read looks up.
 */
#include "modulation/PerformanceSourceSettings.h"

#include "modulation/StoredModulationIds.h"
#include "modulation/StoredValueReader.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation
{

namespace
{
    const StoredModulationIds& ids() { return StoredModulationIds::get(); }

    constexpr int storedVersion = 1;

    float identityValue (int index) noexcept
    {
        return (float) index / 127.0f;
    }

    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }
} // namespace

PerformanceSourceSettings::Map PerformanceSourceSettings::identityMap() noexcept
{
    Map map {};

    for (int i = 0; i < mapSize; ++i)
        map[(size_t) i] = identityValue (i);

    return map;
}

PerformanceSourceSettings PerformanceSourceSettings::sanitised() const noexcept
{
    auto s = *this;

    for (int i = 0; i < mapSize; ++i)
    {
        auto& k = s.keyMap[(size_t) i];
        auto& v = s.velocityMap[(size_t) i];
        // The finite test has to come first, because std::clamp would pass a NaN through.
        k = std::isfinite (k) ? std::clamp (k, 0.0f, 1.0f) : identityValue (i);
        v = std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : identityValue (i);
    }

    s.counterLength = std::clamp (s.counterLength, 2, 16);
    s.followerAttackMs = std::clamp (finiteOr (s.followerAttackMs, 10.0f), 0.0f, 5000.0f);
    s.followerReleaseMs = std::clamp (finiteOr (s.followerReleaseMs, 100.0f), 0.0f, 10000.0f);
    s.followerGainDb = std::clamp (finiteOr (s.followerGainDb, 0.0f), -60.0f, 36.0f);
    return s;
}

double PerformanceSourceSettings::number (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    return StoredValueReader::number (tree, key, fallback);
}

void PerformanceSourceSettings::readMap (const juce::ValueTree& tree, const juce::Identifier& key, Map& map)
{
    const auto child = tree.getChildWithName (key);

    if (! child.isValid() || child.getNumChildren() != mapSize)
        return;

    // Filled aside, so a bad entry halfway through leaves the caller's map untouched.
    auto scratch = identityMap();

    for (int i = 0; i < mapSize; ++i)
    {
        const auto entry = child.getChild (i);

        // Entries must be stored in order 0 to 127; a missing index reads as -1, which matches no
        // position and refuses the map.
        if (! entry.hasType (ids().entry) || number (entry, ids().index, -1.0) != (double) i)
            return;

        // A bad value, unlike a bad index, does not refuse the map: this one entry falls back to
        // its identity value.
        const auto value = number (entry, ids().value, (double) i / 127.0);
        scratch[(size_t) i] = (float) std::clamp (value, 0.0, 1.0);
    }

    map = scratch;
}

void PerformanceSourceSettings::writeMap (juce::ValueTree& tree, const juce::Identifier& key, const Map& map)
{
    juce::ValueTree child (key);

    // Ascending order matters, as readMap compares each stored index with the child's position.
    for (int i = 0; i < mapSize; ++i)
    {
        juce::ValueTree entry (ids().entry);
        entry.setProperty (ids().index, i, nullptr);
        // Widening a float to double is exact, so reading it back and narrowing gives the same
        // float.
        entry.setProperty (ids().value, (double) map[(size_t) i], nullptr);
        child.appendChild (entry, nullptr);
    }

    tree.appendChild (child, nullptr);
}

PerformanceSourceSettings PerformanceSourceSettings::read (const juce::ValueTree& tree)
{
    PerformanceSourceSettings s;

    const auto node = tree.hasType (ids().performanceSources) ? tree : tree.getChildWithName (ids().performanceSources);

    // A missing or unreadable version counts as 0 and therefore gives the defaults too.
    if (! node.isValid() || number (node, ids().version, 0.0) != (double) storedVersion)
        return s;

    readMap (node, ids().keyMap, s.keyMap);
    readMap (node, ids().velocityMap, s.velocityMap);

    // Clamping before the cast keeps the conversion in range; a stored 4.9 becomes 4, and 100
    // becomes 16.
    s.counterLength = (std::int32_t) std::trunc (std::clamp (number (node, ids().counterLength, 4.0), 2.0, 16.0));
    s.randomSeed = (std::uint32_t) std::trunc (std::clamp (number (node, ids().randomSeed, (double) defaultRandomSeed),
                                                           0.0, 4294967295.0));

    // A property held as a bool is taken directly. Otherwise it has to read as exactly 1, so 2 or
    // unreadable text means off.
    const auto* follower = node.getPropertyPointer (ids().audioFollowerEnabled);
    s.audioFollowerEnabled = (follower != nullptr && follower->isBool())
                                 ? static_cast<bool> (*follower)
                                 : number (node, ids().audioFollowerEnabled, 0.0) == 1.0;

    s.followerAttackMs = (float) std::clamp (number (node, ids().followerAttackMs, 10.0), 0.0, 5000.0);
    s.followerReleaseMs = (float) std::clamp (number (node, ids().followerReleaseMs, 100.0), 0.0, 10000.0);
    s.followerGainDb = (float) std::clamp (number (node, ids().followerGainDb, 0.0), -60.0, 36.0);

    return s.sanitised();
}

juce::ValueTree PerformanceSourceSettings::toState() const
{
    const auto s = sanitised();

    juce::ValueTree tree (ids().performanceSources);
    tree.setProperty (ids().version, storedVersion, nullptr);
    tree.setProperty (ids().counterLength, s.counterLength, nullptr);
    // Stored as 64-bit because seeds above 2147483647 do not fit a signed 32-bit int.
    tree.setProperty (ids().randomSeed, (juce::int64) s.randomSeed, nullptr);
    tree.setProperty (ids().audioFollowerEnabled, s.audioFollowerEnabled, nullptr);
    tree.setProperty (ids().followerAttackMs, (double) s.followerAttackMs, nullptr);
    tree.setProperty (ids().followerReleaseMs, (double) s.followerReleaseMs, nullptr);
    tree.setProperty (ids().followerGainDb, (double) s.followerGainDb, nullptr);
    writeMap (tree, ids().keyMap, s.keyMap);
    writeMap (tree, ids().velocityMap, s.velocityMap);
    return tree;
}

} // namespace marlume::modulation
