#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Identifier types and fixed sizes of the modulation matrix. Pure constants;
// usable from any thread.
namespace marlume::modulation
{

inline constexpr int numSources = 30;
inline constexpr int numTargets = 1726;
inline constexpr int numVoiceSlots = 118;
inline constexpr int numPitchSlots = 8;
inline constexpr int numFilterSlots = 6;

// Written where a byte-sized slot index is stored for a target without that slot.
inline constexpr std::uint8_t noSlot = 255;

// Row index into the source table (0 to 29). Negative values are out of range:
// every consumer treats the value as unsigned.
struct SourceID
{
    std::int32_t value = 0;

    constexpr SourceID() noexcept = default;
    constexpr explicit SourceID (std::int32_t v) noexcept : value (v) {}

    constexpr std::uint32_t index() const noexcept { return static_cast<std::uint32_t> (value); }
    constexpr bool isValid() const noexcept { return index() < static_cast<std::uint32_t> (numSources); }

    friend constexpr bool operator== (SourceID a, SourceID b) noexcept { return a.value == b.value; }
};

// Row index into the target table (0 to 1725), treated as unsigned like SourceID.
struct TargetID
{
    std::int32_t value = 0;

    constexpr TargetID() noexcept = default;
    constexpr explicit TargetID (std::int32_t v) noexcept : value (v) {}

    constexpr std::uint32_t index() const noexcept { return static_cast<std::uint32_t> (value); }
    constexpr bool isValid() const noexcept { return index() < static_cast<std::uint32_t> (numTargets); }

    friend constexpr bool operator== (TargetID a, TargetID b) noexcept { return a.value == b.value; }
};

enum class TargetGroup : std::uint32_t
{
    Output = 0,
    Pitch = 1,
    Oscillator = 2,
    Mixer = 3,
    Noise = 4,
    Filter = 5,
    Modulator = 6,
    Arpeggiator = 7,
    Effect = 8
};

// Kinds of source, following from the id: 0-3 envelopes, 4-7 LFOs, 8-15 macros,
// 16-29 performance sources.
enum class SourceKind : std::uint8_t
{
    envelope = 0,
    lfo = 1,
    macro = 2,
    performance = 3
};

inline constexpr int numEnvelopeSources = 4;
inline constexpr int numLfoSources = 4;
inline constexpr int numMacroSources = 8;
inline constexpr int numPerformanceSources = 14;

inline constexpr int firstLfoSource = 4;
inline constexpr int firstMacroSource = 8;
inline constexpr int firstPerformanceSource = 16;

constexpr SourceKind sourceKindOf (std::uint32_t source) noexcept
{
    if (source < 4)
        return SourceKind::envelope;
    if (source < 8)
        return SourceKind::lfo;
    if (source < 16)
        return SourceKind::macro;
    return SourceKind::performance;
}

constexpr std::uint8_t sourceIndexWithinKind (std::uint32_t source) noexcept
{
    switch (sourceKindOf (source))
    {
        case SourceKind::envelope:    return static_cast<std::uint8_t> (source);
        case SourceKind::lfo:         return static_cast<std::uint8_t> (source - 4);
        case SourceKind::macro:       return static_cast<std::uint8_t> (source - 8);
        case SourceKind::performance: return static_cast<std::uint8_t> (source - 16);
    }
    return 0;
}

// Engine-wide arrays, indexed by TargetID / SourceID.
using TargetValueArray = std::array<float, numTargets>;
using SourceValueArray = std::array<float, numSources>;

// Source values split by kind.
using EnvelopeValues = std::array<float, numEnvelopeSources>;
using LfoValues = std::array<float, numLfoSources>;
using MacroValues = std::array<float, numMacroSources>;
using PerformanceValues = std::array<float, numPerformanceSources>;

} // namespace marlume::modulation
