#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>

namespace marlume::modulation
{

/** Stored, non-automatable settings of the performance sources: the key and
    velocity maps, the note counter's length, the note random seed and the
    audio follower. Kept in the state tree under "performance_sources".

    Reading is tolerant: every malformed value falls back to its default, a
    malformed map keeps the identity ramp, and a child of another version
    reads as all defaults.

    Threads: the tree functions run on the message thread; the plain value
    is copied to the audio thread inside ExpansionControlState.
*/
struct PerformanceSourceSettings
{
    static constexpr int mapSize = 128;
    static constexpr std::uint32_t defaultRandomSeed = 1831565813u;

    using Map = std::array<float, mapSize>;

    /** Entry i = i / 127. */
    static Map identityMap() noexcept;

    Map keyMap = identityMap();      // 0..1 per MIDI note
    Map velocityMap = identityMap(); // 0..1 per velocity step 0..127
    std::int32_t counterLength = 4;  // 2..16
    std::uint32_t randomSeed = defaultRandomSeed;
    bool audioFollowerEnabled = false;
    float followerAttackMs = 10.0f;  // 0..5000
    float followerReleaseMs = 100.0f; // 0..10000
    float followerGainDb = 0.0f;     // -60..36

    /** Floats compare ordered: a NaN is unequal to everything. */
    bool operator== (const PerformanceSourceSettings&) const noexcept = default;

    /** Non-finite map values become their identity value, others are clamped
        to 0..1; the counter and follower values are forced into their
        ranges (non-finite follower values take their defaults).
    */
    PerformanceSourceSettings sanitised() const noexcept;

    /** Reads the settings from tree, which may be the "performance_sources"
        child itself or its parent. Message thread.
    */
    static PerformanceSourceSettings read (const juce::ValueTree& tree);

    /** Builds a "performance_sources" tree of the sanitised settings, without
        an undo manager; the caller appends it. Message thread.
    */
    juce::ValueTree toState() const;

    /** The tolerant number reader: finite ints, doubles and decimal text
        (at most 64 characters, nothing after the number), else fallback.
    */
    static double number (const juce::ValueTree& tree, const juce::Identifier& key, double fallback);

    /** Replaces map with the 128 entries of the child named key when all of
        them are well-formed; otherwise leaves map as it was.
    */
    static void readMap (const juce::ValueTree& tree, const juce::Identifier& key, Map& map);

    /** Appends a child of type key with 128 "entry" children (no undo). */
    static void writeMap (juce::ValueTree& tree, const juce::Identifier& key, const Map& map);
};

} // namespace marlume::modulation
