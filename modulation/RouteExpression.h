#pragma once

#include <array>
#include <cstdint>

namespace juce
{
class ValueTree;
class UndoManager;
} // namespace juce

namespace marlume::modulation
{

// The stored shaping of one modulation route: a via source that scales it, a
// remap curve and a pitch quantiser. Plain value type; the stored form lives
// in the twelve expression keys of a "mod_assignment" row.
struct RouteExpression
{
    std::int32_t viaSource = -1;   // -1 none, else 0-29
    bool viaInverted = false;      // scale by 1 - via instead of via
    bool remapEnabled = false;
    float remapInLow = 0.0f;       // source units, 0 to 1
    float remapInHigh = 1.0f;      // always above remapInLow after sanitising
    float remapOutLow = 0.0f;      // output at the input start; may exceed remapOutHigh (inverted curve)
    float remapOutHigh = 1.0f;
    float remapCurve = 0.0f;       // -1 to 1: 0 straight, positive slow start, negative fast start
    bool pitchQuantize = false;
    std::uint16_t pitchScale = 4095; // 12-bit mask, bit k = pitch class k semitones above the root
    std::int32_t pitchRoot = 0;      // 0 to 11
    bool semitoneStep = false;       // coarse-pitch landing snapped to whole semitones

    // Clamps every field into its valid range in place. Any thread.
    void sanitise (int sourceCount) noexcept;

    // True when the expression changes nothing: no via, no remap, no quantiser.
    bool isPlain() const noexcept { return viaSource < 0 && ! remapEnabled && ! pitchQuantize; }

    // All twelve fields equal; floats compare as floats (a NaN never equals).
    bool operator== (const RouteExpression& other) const noexcept;
    bool operator!= (const RouteExpression& other) const noexcept { return ! operator== (other); }

    // Reads the twelve keys of a row (missing keys read as the defaults above)
    // and sanitises. Message thread.
    static RouteExpression fromState (const juce::ValueTree& row, int sourceCount);

    // Writes the twelve keys, each through the undo manager when one is given.
    // Message thread.
    void writeState (juce::ValueTree row, juce::UndoManager* undoManager) const;
};

// A route expression compiled into tables, immutable after construction.
// evaluate() is const, allocation-free and safe on the audio thread.
class CompiledRouteExpression
{
public:
    static constexpr int remapTableSize = 65;

    // The identity expression: defaults, 1 unit per semitone.
    CompiledRouteExpression() noexcept;

    // unitsPerSemitone: target units per semitone, used by the quantiser.
    CompiledRouteExpression (const RouteExpression& expression, float unitsPerSemitone) noexcept;

    // The route's contribution for a source value, a via value (ignored
    // without via source; callers pass 1 then), an amount in target units and
    // the route's polarity.
    float evaluate (float source, float via, float amount, bool bipolar) const noexcept;

    const RouteExpression& getExpression() const noexcept { return expression; }
    float getUnitsPerSemitone() const noexcept { return unitsPerSemitone; }
    const std::array<float, remapTableSize>& getRemapTable() const noexcept { return remapTable; }

private:
    RouteExpression expression;
    std::array<float, remapTableSize> remapTable {};
    std::array<std::int32_t, 12> downSteps {};
    std::array<std::int32_t, 12> upSteps {};
    float unitsPerSemitone = 1.0f;
};

} // namespace marlume::modulation
