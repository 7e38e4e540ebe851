#pragma once

#include "dsp/ParameterReader.h"
#include "fx/RackEffectParameterBlock.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/ModulationTypes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::dsp
{

/** Where one effect family's modulation targets lie: `count` targets per slot,
    slots 1 to 8 from `firstLow` and slots 9 to 16 from `firstHigh`. */
struct FxSlotTargetBlock
{
    std::uint16_t firstLow;
    std::uint16_t firstHigh;
    std::uint16_t count;

    /** The target of column `column` (0 .. count - 1) for slot index 0 to 15. */
    constexpr modulation::TargetID at (int slotIndex, int column) const noexcept
    {
        const auto first = slotIndex < 8 ? firstLow + slotIndex * count
                                         : firstHigh + (slotIndex - 8) * count;
        return modulation::TargetID (first + column);
    }
};

/** How a host value becomes a block value. */
enum class BankRule : std::uint8_t
{
    modulated, // applyTargetModulation within min..max
    plain,     // as read; non-finite becomes the fallback
    toggle,    // 1 at 0.5 or more, else 0 (NaN 0)
    choice     // nearest whole number, halves away from zero
};

/** One row of a family's index table: block index, column in the family's id
    table, rule, column among the family's modulation targets (modulated rows
    only), the min..max handed to applyTargetModulation and the fallback used
    when the parameter does not exist (the layout's default). */
struct BankRow
{
    std::uint8_t index;
    std::uint8_t idColumn;
    BankRule rule;
    std::uint8_t targetColumn;
    float minimum;
    float maximum;
    float fallback;
};

constexpr BankRow modulatedRow (int index, int idColumn, int targetColumn, float minimum, float maximum, float fallback) noexcept
{
    return { (std::uint8_t) index, (std::uint8_t) idColumn, BankRule::modulated, (std::uint8_t) targetColumn, minimum, maximum, fallback };
}

constexpr BankRow ruleRow (int index, int idColumn, BankRule rule, float fallback) noexcept
{
    return { (std::uint8_t) index, (std::uint8_t) idColumn, rule, 0, 0.0f, 0.0f, fallback };
}

/** True when every row addresses a column of an N-column id table, a column of
    the target block and an index the block holds. Checked at compile time. */
template <std::size_t N, std::size_t R>
constexpr bool rowsFit (const std::array<BankRow, R>& rows, FxSlotTargetBlock targets) noexcept
{
    for (const auto& row : rows)
        if (row.idColumn >= N || row.index >= fx::RackEffectParameterBlock::capacity
            || (row.rule == BankRule::modulated && row.targetColumn >= targets.count))
            return false;

    return true;
}

/**
    Writes the values of one slot's parameter block.

    Every write of index i stores the value and raises the block's count to at
    least i + 1. Reads go through the block's ParameterReader by the address of
    the id text (the constant id tables), so a warm read is one cache probe.
    Modulated values come out of applyTargetModulation inside their min..max;
    switches are 0 or 1; choices and plain values are written unclamped, as the
    parameter state holds them, with a non-finite raw value replaced by the
    row's fallback, so every value written is finite.

    Threads: audio thread (any thread that owns the reader); no allocation once
    the reader's cache holds the ids, no lock.
*/
class RackSlotBankWriter
{
public:
    RackSlotBankWriter (const ParameterReader& reader, const modulation::TargetValueArray& targetValues,
                        const modulation::KnobRangeRegistry& knobRanges, fx::RackEffectParameterBlock& block,
                        int slotIndex) noexcept;

    int getSlotIndex() const noexcept { return slotIndex; }

    void write (int index, float value) noexcept
    {
        if (index < 0 || index >= fx::RackEffectParameterBlock::capacity)
            return;

        block.values[(std::size_t) index] = value;
        block.count = std::max (block.count, static_cast<std::int32_t> (index + 1));
    }

    /** Raw plain value, the fallback when the parameter does not exist. */
    float read (const char* id, float fallback) const noexcept { return reader.readFloat (id, fallback); }

    float readModulated (const char* id, modulation::TargetID target, float minimum, float maximum, float fallback) const noexcept;
    float readPlain (const char* id, float fallback) const noexcept;
    float readToggle (const char* id, float fallback) const noexcept;
    float readChoice (const char* id, float fallback) const noexcept;
    int readChoiceIndex (const char* id, int fallback) const noexcept;

    /** The modulation of a time target (ms) as an offset beside the plain time:
        0 without modulation; the target value within -8000..8000 when the
        target has no knob range; otherwise the modulated time minus the plain
        time clamped to the knob range. */
    float readTimeOffset (const char* id, modulation::TargetID target, float fallback) const noexcept;

    /** The modulation of a cutoff target (Hz) as an offset in semitones within
        -120..120: 0 without modulation; the target value when the target has no
        knob range; otherwise 12 log2 (modulated / base) with base the cutoff
        clamped to the knob range (0 when either is not positive). */
    float readCutoffOffset (const char* id, modulation::TargetID target, float fallback) const noexcept;

    /** Writes every row of a family's table; ids is the slot's row of the
        family's id table and targets its modulation target block. */
    template <std::size_t N, std::size_t R>
    void writeRows (const std::array<const char*, N>& ids, const std::array<BankRow, R>& rows,
                    FxSlotTargetBlock targets) noexcept
    {
        for (const auto& row : rows)
            write (row.index, readRow (ids[row.idColumn], row, targets));
    }

private:
    float readRow (const char* id, const BankRow& row, FxSlotTargetBlock targets) const noexcept;
    float modulationOf (modulation::TargetID target) const noexcept;
    float readOrRangeStart (const char* id, float fallback, const juce::NormalisableRange<float>& range) const noexcept;

    const ParameterReader& reader;
    const modulation::TargetValueArray& targetValues;
    const modulation::KnobRangeRegistry& knobRanges;
    fx::RackEffectParameterBlock& block;
    int slotIndex;
};

} // namespace marlume::dsp
