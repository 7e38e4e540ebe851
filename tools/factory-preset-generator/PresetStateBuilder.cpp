/*
 * Builds the state of one preset by driving a real parameter state inside a processor that plays
 * nothing. The constructor adds the metadata and rack subtrees, a design's build function calls
 * the setters, and createState copies the result out. The setters work on the one live state that
 * Host owns, and a request they cannot meet ends in refuse, which throws. Slot seeds and UUIDs are
 * derived by SHA-256 from identityKey, so the same key and slot give the same values in each run.
 */
#include "tools/factory-preset-generator/PresetStateBuilder.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "fx/ParallelFxState.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "modulation/ModulationTypes.h"
#include "modulation/StoredModulationSettings.h"
#include "editions/effect/EffectParameterRules.h"
#include "plugin/StateMigration.h"
#include "parameters/ParameterLayout.h"
#include "presets/MacroNames.h"
#include "resources/PackCrypto.h"

#include <stdexcept>

namespace marlume::tools
{
namespace
{
const juce::Identifier synthStateType{"MARLUME"};
const juce::Identifier effectStateType{"MARLUME_FX"};
const juce::Identifier stateSchemaVersionId{"state_schema_version"};
const juce::Identifier midiLearnAssignmentsType{"midi_learn_assignments"};

// Callers rely on this never returning: parameter(), for one, dereferences its pointer right after
// the null check.
[[noreturn]] void refuse (const juce::String& text)
{
    throw std::invalid_argument (text.toStdString());
}

std::uint64_t derivedNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    resources::pack::Digest digest{};
    if (!resources::pack::sha256 (utf8.data(), utf8.size(), digest))
        refuse ("SHA-256 failed");

    // Packs the first eight digest bytes with the first one highest, so the number does not depend
    // on the machine's byte order. Bytes 01 02 at the front give 0x0102 as the top sixteen bits.
    std::uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value = (value << 8) | digest[i];

    return value;
}

// Pads the number to two digits: slot 3 gives "fx_slot_03_" and slot 12 gives "fx_slot_12_".
juce::String slotPrefix (int slot)
{
    return "fx_slot_" + juce::String (slot).paddedLeft ('0', 2) + "_";
}
} // namespace

/** A bare processor that owns the parameter state, as the plug-in's
    processor owns its own; it never plays. */
class PresetStateBuilder::Host : public juce::AudioProcessor
{
public:
    // The edition picks both the root tree type and the parameter layout. An id that its layout
    // does not hold is refused later, in parameter().
    explicit Host (Edition edition)
        : effect (edition == Edition::effect)
        , parameters (*this, nullptr, effect ? effectStateType : synthStateType,
                      effect ? parameters::createParameterLayout ({product::supportsParameter, product::isEffectOutputOrMacroParameter, true})
                             : parameters::createParameterLayout())
    {
    }

    const juce::String getName() const override { return effect ? "MARLUME FX" : "MARLUME"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Must stay declared before parameters: members are initialised in declaration order, and the
    // initialiser of parameters reads this flag.
    const bool effect;
    juce::AudioProcessorValueTreeState parameters;
};

PresetStateBuilder::PresetStateBuilder (const juce::String& key, Edition edition)
    : identityKey (key)
    , host (std::make_unique<Host> (edition))
{
    // The metadata a live state carries, in the order the processor adds it.
    auto state = host->parameters.state;
    // state is a second handle on the live tree, not a copy, so these edits reach it. The null
    // undo manager keeps them out of any undo history.
    state.setProperty (stateSchemaVersionId, product::StateMigration::currentSchemaVersion, nullptr);
    modulation::assignment_state::getOrCreateRoot (state, nullptr);
    state.appendChild (juce::ValueTree (midiLearnAssignmentsType), nullptr);
    fx::FxRackState::ensureRackState (state, nullptr);
}

// Defaulted here, where Host is a complete type, because destroying the unique_ptr needs its
// definition.
PresetStateBuilder::~PresetStateBuilder() = default;

// The reference is valid only while this builder lives.
juce::AudioProcessorValueTreeState& PresetStateBuilder::getParameterState()
{
    return host->parameters;
}

juce::RangedAudioParameter& PresetStateBuilder::parameter (const juce::String& parameterId) const
{
    auto* found = host->parameters.getParameter (parameterId);
    if (found == nullptr)
        refuse (identityKey + ": no parameter \"" + parameterId + "\"");

    return *found;
}

// Takes the value in the parameter's own units. On a linear range of 0 to 10, 2.5 is passed on as
// 0.25.
PresetStateBuilder& PresetStateBuilder::set (const juce::String& parameterId, float plainValue)
{
    auto& p = parameter (parameterId);
    const auto range = p.getNormalisableRange();

    // convertTo0to1 would quietly clamp a value beyond the range, so it is refused first. The
    // finite test is needed for NaN, which fails both comparisons and would slip past them.
    if (!std::isfinite (plainValue) || plainValue < range.start || plainValue > range.end)
        refuse (identityKey + ": " + parameterId + " = " + juce::String (plainValue) + " is outside " + juce::String (range.start) + " to " + juce::String (range.end));

    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    return *this;
}

// Finds the choice by its exact, case-sensitive text, so a design keeps its meaning if the list is
// reordered. The index is the plain value: the third choice is set as 2.
PresetStateBuilder& PresetStateBuilder::choose (const juce::String& parameterId, const juce::String& choiceText)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (parameterId));
    if (choice == nullptr)
        refuse (identityKey + ": " + parameterId + " is not a choice");

    const auto index = choice->choices.indexOf (choiceText);
    if (index < 0)
        refuse (identityKey + ": " + parameterId + " has no choice \"" + choiceText + "\"");

    return set (parameterId, (float)index);
}

// Stores one modulation route. The target's number is its index in the target table, so an id
// found at entry 5 becomes target 5; an id that is not found leaves -1, which goes through the
// same isAssignable test. The amount may be -1 or 1 but not 0.
PresetStateBuilder& PresetStateBuilder::route (int source, const juce::String& targetParameterId, float amount, bool bipolar)
{
    const auto* table = modulation::getTargetTable();
    int target = -1;
    for (int t = 0; t < modulation::numTargets; ++t)
    {
        if (targetParameterId == table[t].parameterId)
        {
            target = t;
            break;
        }
    }

    if (!modulation::isAssignable (modulation::SourceID{source}, modulation::TargetID{target}))
        refuse (identityKey + ": cannot route source " + juce::String (source) + " to \"" + targetParameterId + "\"");

    if (amount < -1.0f || amount > 1.0f || amount == 0.0f)
        refuse (identityKey + ": route amount " + juce::String (amount) + " must lie in -1 to 1 and not be 0");

    auto state = host->parameters.state;
    auto root = modulation::assignment_state::getOrCreateRoot (state, nullptr);
    // Asks for the index just past the last row, so with two rows stored the new route goes to
    // index 2 and routes keep the order of the calls.
    auto row = modulation::assignment_state::ensureRow (root, root.getNumChildren(), nullptr);
    modulation::assignment_state::setRowProperties (row, source, target, amount, bipolar ? 1 : 0, true, nullptr);
    return *this;
}

// Fills slots in call order and returns the slot number for setSlot and chooseSlot. Slots count
// from 1 while effectCount counts from 0, so the first effect gets slot 1 and is assigned with 0.
// The count goes up only after the rack and the lane have both accepted the effect.
int PresetStateBuilder::addEffect (const juce::String& effectType, fx::ParallelFxBranch branch)
{
    auto state = host->parameters.state;
    if (effectCount >= fx::FxRackState::numSlots || !fx::FxRackState::canAddEffect (state, branch))
        refuse (identityKey + ": no room for " + effectType);

    const auto slot = effectCount + 1;
    // Shifting by 2 leaves at most 62 bits and adding 1 rules out zero, so the seed lies between 1
    // and 2^62 and the signed type holds it. A derived number of 3 gives 0 + 1 = 1. The slot
    // number in the text gives each slot a seed of its own.
    const auto seed = (std::int64_t) (derivedNumber (identityKey + "\nseed\n" + juce::String (slot)) >> 2) + 1;
    const auto identity = fx::FxRackState::assignEffect (state, slot, effectType, effectCount, seed, nullptr);

    if (identity.slotId != slot)
        refuse (identityKey + ": the rack refused " + effectType);

    // Lane A needs no call; the effect then stays where assignEffect put it.
    if (branch != fx::ParallelFxBranch::A && !fx::FxRackState::setBranch (state, identity, branch, nullptr))
        refuse (identityKey + ": lane B refused " + effectType);

    ++effectCount;
    return slot;
}

// Slot 2 with suffix "mix" addresses "fx_slot_02_mix". The joined id goes through set(), so an
// unknown slot or suffix is refused there, as is a value out of range.
PresetStateBuilder& PresetStateBuilder::setSlot (int slot, const juce::String& suffix, float plainValue)
{
    return set (slotPrefix (slot) + suffix, plainValue);
}

PresetStateBuilder& PresetStateBuilder::chooseSlot (int slot, const juce::String& suffix, const juce::String& choiceText)
{
    return choose (slotPrefix (slot) + suffix, choiceText);
}

PresetStateBuilder& PresetStateBuilder::setParallelRouting (const fx::ParallelFxSettings& settings)
{
    auto state = host->parameters.state;
    fx::ParallelFxState::write (fx::FxRackState::ensureRackState (state, nullptr), settings, nullptr);
    return *this;
}

// The index counts from 0 but the error text counts from 1, so index 0 is reported as LFO 1. Any
// result other than written is treated as a refusal.
PresetStateBuilder& PresetStateBuilder::setCustomLfoShape (int lfoIndex, const modulation::CustomLfoShape& shape)
{
    modulation::StoredModulationSettings stored (nullptr);
    if (stored.setCustomLfoShape (host->parameters.state, lfoIndex, shape) != modulation::StoredEditResult::written)
        refuse (identityKey + ": custom shape of LFO " + juce::String (lfoIndex + 1) + " refused");

    return *this;
}

// Follows the pattern of setCustomLfoShape: a zero-based index, and an exception unless the edit
// was written.
PresetStateBuilder& PresetStateBuilder::setEnvelopeLoop (int envelopeIndex, const modulation::EnvelopeLoopSettings& loop)
{
    modulation::StoredModulationSettings stored (nullptr);
    if (stored.setEnvelopeLoopSettings (host->parameters.state, envelopeIndex, loop, false) != modulation::StoredEditResult::written)
        refuse (identityKey + ": loop of ENV " + juce::String (envelopeIndex + 1) + " refused");

    return *this;
}

// The setter requires an undo manager, so a local one is supplied and its history is dropped on
// return. Reading the name back catches one that was stored in a changed form.
PresetStateBuilder& PresetStateBuilder::nameMacro (int macroIndex, const juce::String& name)
{
    juce::UndoManager undo;
    if (!presets::macro_names::set (host->parameters.state, macroIndex, name, undo) || presets::macro_names::get (host->parameters.state, macroIndex) != name)
        refuse (identityKey + ": macro name \"" + name + "\" refused");

    return *this;
}

juce::ValueTree PresetStateBuilder::createState() const
{
    // Parameter changes reach the tree with a delay, on a timer. copyState writes pending values
    // into it before copying, so reading the live tree directly could miss the latest set() calls.
    auto state = host->parameters.copyState();
    auto rack = state.getChildWithName (fx::fxRackTreeType);

    // Gives each slot a UUID made from the key and its slot id, so runs agree while slots differ.
    // The loop variable is a handle, so the edit lands in the copied tree and the live state stays
    // as it was.
    for (auto slot : rack)
        if (slot.hasType (fx::fxSlotTreeType))
            slot.setProperty (fx::instanceUuidProperty,
                              derivedUuid (identityKey + "\nslot\n" + slot.getProperty (fx::slotIdProperty).toString()),
                              nullptr);

    return state;
}

// Uses the first 16 of the digest's 32 bytes, so equal text gives an equal id.
juce::String PresetStateBuilder::derivedUuid (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    resources::pack::Digest digest{};
    if (!resources::pack::sha256 (utf8.data(), utf8.size(), digest))
        refuse ("SHA-256 failed");

    // Version 5 (name-based) and the RFC 4122 variant, as a name-based UUID is laid out.
    digest[6] = (std::uint8_t) ((digest[6] & 0x0f) | 0x50);
    // Only the marked bits are replaced: 0xa7 in byte 6 becomes 0x57, and 0xff in byte 8 becomes
    // 0xbf.
    digest[8] = (std::uint8_t) ((digest[8] & 0x3f) | 0x80);
    // A group size of 0 writes the 32 hex digits without separators.
    return juce::String::toHexString (digest.data(), 16, 0).toLowerCase();
}
} // namespace marlume::tools
