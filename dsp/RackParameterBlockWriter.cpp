/*
 * Builds the per-slot parameter blocks in two passes. The first walks the chain and notes for each
 * slot whether it is occupied, whether it may be skipped and which bank it wants; the second
 * writes the banks of the remaining slots through a slot writer. The warm-up runs the same
 * slot-writing code with no modulation, so the ids it visits stay in step with those read during
 * processing.
 */
#include "dsp/RackParameterBlockWriter.h"

#include "dsp/DynamicsFilterParameterBanks.h"
#include "dsp/GrainModulationParameterBanks.h"
#include "dsp/RackSlotBankWriter.h"
#include "dsp/ReverbDelayParameterBanks.h"
#include "fx/RackEffectProcessor.h"
#include "parameters/ParameterIds.h"

namespace marlume::dsp
{
namespace
{
namespace ids = parameters::ids::fxRack;
using Kind = ParameterBankKind;

constexpr FxSlotTargetBlock characterTargets { 399, 1206, 1 };

// Taken from the array type so that the loops and the per-slot arrays follow its size. The id
// tables indexed by slot need at least as many rows.
constexpr int numSlots = static_cast<int> (std::tuple_size_v<RackParameterBlocks>);

// everyBank belongs in this list: without it the warm-up, which uses only that kind, would never
// visit the character and noise ids.
bool carriesCharacter (Kind kind) noexcept
{
    return kind == Kind::everyBank || kind == Kind::shimmerReverb || kind == Kind::algorithmicReverb
        || kind == Kind::stereoDelay || kind == Kind::flexibleDistortion;
}

// A specific kind matches one line, while everyBank runs all eleven writers on the same block. A
// new family needs its line here as well as its enum value, or its slots receive no bank values.
void writeFamilyBanks (RackSlotBankWriter& writer, Kind kind) noexcept
{
    const auto all = kind == Kind::everyBank;

    if (all || kind == Kind::shimmerReverb)      rack_banks::writeShimmerReverb (writer);
    if (all || kind == Kind::algorithmicReverb)  rack_banks::writeAlgorithmicReverb (writer);
    if (all || kind == Kind::stereoDelay)        rack_banks::writeStereoDelay (writer);
    if (all || kind == Kind::pingPongDelay)      rack_banks::writePingPongDelay (writer);
    if (all || kind == Kind::flexibleDistortion) rack_banks::writeFlexibleDistortion (writer);
    if (all || kind == Kind::microGrain)         rack_banks::writeMicroGrain (writer);
    if (all || kind == Kind::multimodeFilter)    rack_banks::writeMultimodeFilter (writer);
    if (all || kind == Kind::ottCompressor)      rack_banks::writeOtt (writer);
    if (all || kind == Kind::bbdChorus)          rack_banks::writeBbdChorus (writer);
    if (all || kind == Kind::rotary)             rack_banks::writeRotary (writer);
    if (all || kind == Kind::cassette)           rack_banks::writeCassette (writer);
}

void writeSlot (RackSlotBankWriter& writer, std::uint8_t bankKind) noexcept
{
    // Kinds above 11 name no bank: such a slot gets its output gain only.
    const auto kind = static_cast<Kind> (bankKind);
    // The one slot index selects both the id row and the modulation target, so a slot's parameter
    // and its routes stay paired.
    const auto slot = (std::size_t) writer.getSlotIndex();

    writeFamilyBanks (writer, kind);

    if (carriesCharacter (kind))
    {
        // The amount passes through modulation, whereas the noise policy is read as a plain choice
        // and has no target.
        writer.write (rack_block_index::characterAmount,
                      writer.readModulated (ids::fxCharacterAmount[slot][0], characterTargets.at ((int) slot, 0), 0.0f, 1.0f, 1.0f));
        writer.write (rack_block_index::noisePolicy, writer.readChoice (ids::fxNoisePolicy[slot][0], 0.0f)); // "Off"
    }

    // The OTT compressor applies its own output gain; its slot gain stays 0 dB.
    writer.write (rack_block_index::outputGain,
                  kind == Kind::ottCompressor ? 0.0f : writer.readPlain (ids::outputGain[slot][0], 0.0f));
}
} // namespace

void fillFxRackParameterStates (const ParameterReader& reader, const modulation::TargetValueArray& targetValues,
                                const fx::FxChainSnapshot& chain, const modulation::KnobRangeRegistry& knobRanges,
                                RackParameterBlocks& blocks) noexcept
{
    // Default rules apply here: key tracking stays on and settled bypassed slots are skipped.
    fillFxRackParameterStates (reader, targetValues, chain, knobRanges, blocks, RackBlockRules {});
}

void fillFxRackParameterStates (const ParameterReader& reader, const modulation::TargetValueArray& targetValues,
                                const fx::FxChainSnapshot& chain, const modulation::KnobRangeRegistry& knobRanges,
                                RackParameterBlocks& blocks, RackBlockRules rules) noexcept
{
    // Clearing comes first because skipped slots are not touched again and would otherwise keep
    // the values of an earlier block.
    blocks.fill (fx::RackEffectParameterBlock {});

    std::array<bool, numSlots> present {};
    std::array<bool, numSlots> settled {};
    std::array<std::uint8_t, numSlots> bankKinds {};

    // Limits the walk to the entries array even if the count exceeds its capacity.
    const auto entryCount = std::min<int> (chain.count, fx::FxChainSnapshot::capacity);

    for (int i = 0; i < entryCount; ++i)
    {
        const auto& entry = chain.entries[(std::size_t) i];

        // slotIndex subscripts the arrays below, so an entry at 16 or above has to be dropped
        // before it is used.
        if (entry.processor == nullptr || entry.slotIndex >= numSlots || entry.lane > 1 || entry.branch > 1)
            continue;

        present[entry.slotIndex] = true;
        // Overwritten together with the bank kind, so the last entry decides both. If slot 3
        // appears first as a settled kind 2 and then as an active kind 8, it is read as kind 8.
        settled[entry.slotIndex] = rules.skipSettledBypassedSlots && fx::holdsSettledBypass (entry);
        bankKinds[entry.slotIndex] = entry.parameterBankKind;
    }

    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (! present[(std::size_t) slot] || settled[(std::size_t) slot])
            continue;

        RackSlotBankWriter writer (reader, targetValues, knobRanges, blocks[(std::size_t) slot], slot);
        writeSlot (writer, bankKinds[(std::size_t) slot]);

        // Without key tracking the amount is 0 whatever the parameter and its
        // routes say; the count still covers it.
        const auto kind = static_cast<Kind> (bankKinds[(std::size_t) slot]);
        // This has to follow writeSlot, since a bank write to the same index would replace the 0.
        if (rules.multimodeFilterKeyTrackingOff && (kind == Kind::everyBank || kind == Kind::multimodeFilter))
            blocks[(std::size_t) slot].values[(std::size_t) rack_block_index::multimodeFilterKeyTracking] = 0.0f;
    }
}

void warmFxRackParameterIds (const ParameterReader& reader, const modulation::KnobRangeRegistry& knobRanges) noexcept
{
    const modulation::TargetValueArray noModulation {};
    // One scratch block serves all the slots; its contents are discarded, as only the reader's
    // lookups matter.
    fx::RackEffectParameterBlock block;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        RackSlotBankWriter writer (reader, noModulation, knobRanges, block, slot);
        // everyBank also reads the output gain id, which the ottCompressor kind replaces with a
        // constant 0.
        writeSlot (writer, static_cast<std::uint8_t> (Kind::everyBank));
    }
}

RackParameterBlocks getFxRackParameterStates (const ParameterReader& reader,
                                              const modulation::TargetValueArray& targetValues,
                                              const fx::FxChainSnapshot& chain) noexcept
{
    RackParameterBlocks blocks;
    // The fill clears the local array before writing, so slots without an effect are returned
    // cleared.
    fillFxRackParameterStates (reader, targetValues, chain, modulation::KnobRangeRegistry::getInstance(), blocks);
    return blocks;
}

} // namespace marlume::dsp
