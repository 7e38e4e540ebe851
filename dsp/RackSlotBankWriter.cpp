/*
 * Turns raw parameter values and modulation sums into the floats of one slot's parameter block.
 * The templated writeRows walks a constant table, readRow picks the reader for the row's rule, and
 * write stores the result. Modulated readers return a final value, while readTimeOffset and
 * readCutoffOffset return just the change that modulation makes, for storage beside the plain
 * value. The readers leave the block alone, so rows may be processed in any order.
 */
#include "dsp/RackSlotBankWriter.h"

#include "common/SampleSanitiser.h"
#include "modulation/TargetModulation.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
namespace
{
// Bounds of the offsets when the target has no knob range.
constexpr float maximumTimeOffsetMs = 8000.0f;
// 120 semitones are ten octaves, a frequency ratio of 1024 up or down.
constexpr float maximumCutoffOffsetSemitones = 120.0f;

// Unlike std::clamp, this stays defined when minimum exceeds maximum: the maximum wins. A NaN
// passes through, so inputs have to be made finite beforehand.
float clampTo (float value, float minimum, float maximum) noexcept
{
    return std::min (std::max (value, minimum), maximum);
}
} // namespace

// The four objects are held by reference and must outlive the writer. The slot is zero-based, 0 to
// 15, as FxSlotTargetBlock::at expects.
RackSlotBankWriter::RackSlotBankWriter (const ParameterReader& parameterReader,
                                        const modulation::TargetValueArray& values,
                                        const modulation::KnobRangeRegistry& registry,
                                        fx::RackEffectParameterBlock& slotBlock,
                                        int slot) noexcept
    : reader (parameterReader), targetValues (values), knobRanges (registry), block (slotBlock), slotIndex (slot)
{
}

float RackSlotBankWriter::modulationOf (modulation::TargetID target) const noexcept
{
    // The target array is ours to read but not ours to trust: a non-finite sum
    // counts as no modulation, as it does inside applyTargetModulation.
    const auto value = target.isValid() ? targetValues[target.index()] : 0.0f;
    return SampleSanitiser::finiteOrZero (value);
}

float RackSlotBankWriter::readModulated (const char* id, modulation::TargetID target,
                                         float minimum, float maximum, float fallback) const noexcept
{
    return modulation::target_modulation::applyTargetModulation (target, read (id, fallback), modulationOf (target),
                                                                 minimum, maximum, knobRanges);
}

float RackSlotBankWriter::readPlain (const char* id, float fallback) const noexcept
{
    return SampleSanitiser::finiteOr (read (id, fallback), fallback);
}

float RackSlotBankWriter::readToggle (const char* id, float fallback) const noexcept
{
    return read (id, fallback) >= 0.5f ? 1.0f : 0.0f;
}

float RackSlotBankWriter::readChoice (const char* id, float fallback) const noexcept
{
    // The fallback travels through int, so a choice row's default has to be a whole number: 7.0f
    // survives, 7.5f would turn into 7.
    return static_cast<float> (readChoiceIndex (id, static_cast<int> (fallback)));
}

int RackSlotBankWriter::readChoiceIndex (const char* id, int fallback) const noexcept
{
    const auto raw = read (id, static_cast<float> (fallback));
    return std::isfinite (raw) ? ParameterReader::nearest (raw) : fallback;
}

float RackSlotBankWriter::readOrRangeStart (const char* id, float fallback,
                                            const juce::NormalisableRange<float>& range) const noexcept
{
    // Two different replacements: a missing parameter yields the fallback, a non-finite stored
    // value yields the start of the range. readPlain uses the fallback for both.
    return SampleSanitiser::finiteOr (read (id, fallback), range.start);
}

float RackSlotBankWriter::readTimeOffset (const char* id, modulation::TargetID target, float fallback) const noexcept
{
    const auto modulationMs = modulationOf (target);

    // modulationOf also gives 0 for an invalid target or a non-finite sum, so those cases leave
    // here with an exact zero offset.
    if (modulationMs == 0.0f)
        return 0.0f;

    const auto* range = knobRanges.find (target);

    if (range == nullptr)
        return clampTo (modulationMs, -maximumTimeOffsetMs, maximumTimeOffsetMs);

    const auto base = readOrRangeStart (id, fallback, *range);
    const auto modulated = modulation::target_modulation::applyTargetModulation (target, base, modulationMs,
                                                                                 range->start, range->end, knobRanges);
    // The modulated time is already inside the range, so the base must be clamped before
    // subtracting. With a range ending at 2000 and a base of 2500, a result of 2000 gives 0; the
    // raw base would give -500, a jump that modulation did not cause.
    return modulated - clampTo (base, range->start, range->end);
}

float RackSlotBankWriter::readCutoffOffset (const char* id, modulation::TargetID target, float fallback) const noexcept
{
    const auto modulationValue = modulationOf (target);

    if (modulationValue == 0.0f)
        return 0.0f;

    const auto* range = knobRanges.find (target);

    if (range == nullptr)
        return clampTo (modulationValue, -maximumCutoffOffsetSemitones, maximumCutoffOffsetSemitones);

    const auto base = clampTo (readOrRangeStart (id, fallback, *range), range->start, range->end);
    const auto modulated = modulation::target_modulation::applyTargetModulation (target, base, modulationValue,
                                                                                 range->start, range->end, knobRanges);

    // log2 needs a positive ratio, and a range may start at 0. The negated comparisons also catch
    // a NaN, which a plain "<= 0" would let through.
    if (! (base > 0.0f) || ! (modulated > 0.0f))
        return 0.0f;

    // A base of 1000 Hz modulated to 2000 Hz gives 12 * log2 (2) = 12 semitones; 500 Hz gives -12.
    const auto semitones = 12.0 * std::log2 (static_cast<double> (modulated) / static_cast<double> (base));
    return clampTo (static_cast<float> (semitones), -maximumCutoffOffsetSemitones, maximumCutoffOffsetSemitones);
}

float RackSlotBankWriter::readRow (const char* id, const BankRow& row, FxSlotTargetBlock targets) const noexcept
{
    switch (row.rule)
    {
        case BankRule::modulated:
            return readModulated (id, targets.at (slotIndex, row.targetColumn), row.minimum, row.maximum, row.fallback);
        case BankRule::plain:
            return readPlain (id, row.fallback);
        case BankRule::toggle:
            return readToggle (id, row.fallback);
        case BankRule::choice:
            return readChoice (id, row.fallback);
    }

    // Reached only if the rule holds a value outside the enumerators. With no default case above,
    // a compiler can warn when a new rule is not handled.
    return row.fallback;
}

} // namespace marlume::dsp
