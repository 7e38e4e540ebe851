#include "modulation/PerformanceSourceSettings.h"

#include "modulation/StoredValueReader.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation
{

namespace
{
    const juce::Identifier performanceSourcesType { "performance_sources" };
    const juce::Identifier versionKey { "version" };
    const juce::Identifier counterLengthKey { "counterLength" };
    const juce::Identifier randomSeedKey { "randomSeed" };
    const juce::Identifier audioFollowerEnabledKey { "audioFollowerEnabled" };
    const juce::Identifier followerAttackKey { "followerAttackMs" };
    const juce::Identifier followerReleaseKey { "followerReleaseMs" };
    const juce::Identifier followerGainKey { "followerGainDb" };
    const juce::Identifier keyMapType { "key_map" };
    const juce::Identifier velocityMapType { "velocity_map" };
    const juce::Identifier entryType { "entry" };
    const juce::Identifier indexKey { "index" };
    const juce::Identifier valueKey { "value" };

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

    auto scratch = identityMap();

    for (int i = 0; i < mapSize; ++i)
    {
        const auto entry = child.getChild (i);

        if (! entry.hasType (entryType) || number (entry, indexKey, -1.0) != (double) i)
            return;

        const auto value = number (entry, valueKey, (double) i / 127.0);
        scratch[(size_t) i] = (float) std::clamp (value, 0.0, 1.0);
    }

    map = scratch;
}

void PerformanceSourceSettings::writeMap (juce::ValueTree& tree, const juce::Identifier& key, const Map& map)
{
    juce::ValueTree child (key);

    for (int i = 0; i < mapSize; ++i)
    {
        juce::ValueTree entry (entryType);
        entry.setProperty (indexKey, i, nullptr);
        entry.setProperty (valueKey, (double) map[(size_t) i], nullptr);
        child.appendChild (entry, nullptr);
    }

    tree.appendChild (child, nullptr);
}

PerformanceSourceSettings PerformanceSourceSettings::read (const juce::ValueTree& tree)
{
    PerformanceSourceSettings s;

    const auto node = tree.hasType (performanceSourcesType) ? tree : tree.getChildWithName (performanceSourcesType);

    if (! node.isValid() || number (node, versionKey, 0.0) != (double) storedVersion)
        return s;

    readMap (node, keyMapType, s.keyMap);
    readMap (node, velocityMapType, s.velocityMap);

    s.counterLength = (std::int32_t) std::trunc (std::clamp (number (node, counterLengthKey, 4.0), 2.0, 16.0));
    s.randomSeed = (std::uint32_t) std::trunc (std::clamp (number (node, randomSeedKey, (double) defaultRandomSeed),
                                                           0.0, 4294967295.0));

    const auto* follower = node.getPropertyPointer (audioFollowerEnabledKey);
    s.audioFollowerEnabled = (follower != nullptr && follower->isBool())
                                 ? static_cast<bool> (*follower)
                                 : number (node, audioFollowerEnabledKey, 0.0) == 1.0;

    s.followerAttackMs = (float) std::clamp (number (node, followerAttackKey, 10.0), 0.0, 5000.0);
    s.followerReleaseMs = (float) std::clamp (number (node, followerReleaseKey, 100.0), 0.0, 10000.0);
    s.followerGainDb = (float) std::clamp (number (node, followerGainKey, 0.0), -60.0, 36.0);

    return s.sanitised();
}

juce::ValueTree PerformanceSourceSettings::toState() const
{
    const auto s = sanitised();

    juce::ValueTree tree (performanceSourcesType);
    tree.setProperty (versionKey, storedVersion, nullptr);
    tree.setProperty (counterLengthKey, s.counterLength, nullptr);
    tree.setProperty (randomSeedKey, (juce::int64) s.randomSeed, nullptr);
    tree.setProperty (audioFollowerEnabledKey, s.audioFollowerEnabled, nullptr);
    tree.setProperty (followerAttackKey, (double) s.followerAttackMs, nullptr);
    tree.setProperty (followerReleaseKey, (double) s.followerReleaseMs, nullptr);
    tree.setProperty (followerGainKey, (double) s.followerGainDb, nullptr);
    writeMap (tree, keyMapType, s.keyMap);
    writeMap (tree, velocityMapType, s.velocityMap);
    return tree;
}

} // namespace marlume::modulation
