/*
 * Edits the stored effect rack and keeps three things in step: the state tree, the slots' host
 * parameters and the modulation routes aimed at a slot. An edit typically checks its request,
 * begins a named undo step, writes through FxRackState with the undo manager, and then calls the
 * hooks that its change needs. Edits that also move host parameters raise the shared compound-edit
 * flag after the step has begun and flush the parameters into the tree before the flag drops. A
 * second group of functions reconciles bypass parameters with stored flags, on the live state, on
 * a copy about to be saved and on a state being restored.
 */
#include "plugin/FxRackOperations.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "fx/ParallelFxState.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "modulation/ModulationTargets.h"
#include "modulation/ModulationTypes.h"
#include "parameters/ParameterIds.h"

#include <cmath>
#include <limits>
#include <optional>

namespace marlume::product
{
namespace
{
namespace ids = parameters::ids;
using fx::FxRackState;

constexpr int ottBypassIndex = 24; // the last of the OTT's 25 ids

/** The effect types that have a bypass host parameter (bypassParameterId). */
constexpr const char* effectTypes[] { "shimmer_reverb", "algorithmic_reverb", "stereo_delay", "ping_pong_delay",
                                      "flexible_distortion", "micro_grain", "multimode_filter", "ott",
                                      "bbd_chorus", "rotary", "cassette" };

// Slots are numbered from 1, so 0 is refused, and table lookups subtract 1 after this test.
bool isSlotNumber (int slotId) noexcept { return slotId >= 1 && slotId <= FxRackState::numSlots; }

/** Both finite and within FLT_MIN, or within FLT_EPSILON of the larger
    magnitude; otherwise only exact equality counts. */
bool approximatelyEqual (float a, float b) noexcept
{
    // Two equal infinities would give NaN when subtracted and fail the test below; exact
    // comparison accepts them, and still rejects NaN.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    // The relative tolerance is about one float step: near 0.5 it is roughly 0.00000006. The
    // absolute FLT_MIN term covers values around zero, where the relative one shrinks to nothing.
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** Whether the target id (0 to 1725) addresses a parameter of the slot. */
bool targetIdAddressesSlot (int targetId, int slotId) noexcept
{
    if (targetId < 0 || targetId >= modulation::numTargets)
        return false;

    // The slot number is only asked for once the target is known to belong to an effect slot,
    // because the && stops at the first failure.
    const modulation::TargetID target { (std::int32_t) targetId };
    return modulation::isFxSlotTarget (target) && modulation::getFxSlotIdForTarget (target) == slotId;
}

/** The same for an index into the target table (a stored route's "target"). */
bool targetRowAddressesSlot (int targetIndex, int slotId) noexcept
{
    // This also turns away the -1 that stands for a route without a stored target.
    if (targetIndex < 0 || targetIndex >= modulation::numTargets)
        return false;

    // A row number is not a target id, so the table translates it first. Passing the index
    // straight on would test a different target wherever the two numberings part.
    return targetIdAddressesSlot ((int) modulation::ModulationMatrix::getTargets()[targetIndex].id, slotId);
}

/** Raises the compound-edit flag for its lifetime. */
struct CompoundEdit
{
    explicit CompoundEdit (std::atomic<bool>& flagToRaise) : flag (flagToRaise) { flag.store (true); }
    ~CompoundEdit() { flag.store (false); }

    std::atomic<bool>& flag;
};
} // namespace

// Holds references to the parameter state and the flag, so both must outlive this object. The
// hooks are called without a test for emptiness, so each of them has to be set.
FxRackOperations::FxRackOperations (juce::AudioProcessorValueTreeState& parameterState, std::atomic<bool>& compoundEditFlag, Hooks hooksToUse)
    : parameters (parameterState), compoundEditActive (compoundEditFlag), hooks (std::move (hooksToUse))
{
}

void FxRackOperations::beginTransaction (const juce::String& name)
{
    // This flush must come before the new transaction; afterwards, waiting parameter values would
    // be recorded under the new name. Without an undo manager the flush still happens and the
    // edits simply leave no history.
    parameters.copyState();
    if (auto* undo = undoManager())
        undo->beginNewTransaction (name);
}

void FxRackOperations::setInGesture (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    // The value is normalised, 0 to 1; callers with a plain value convert it first. Begin and end
    // enclose the one write, so a host sees a complete gesture.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

std::vector<int> FxRackOperations::getLayoutParameterIndices() const
{
    std::vector<int> indices;
    // Walks slot by slot and, within a slot, in the order of effectTypes. An id without a
    // registered parameter is skipped, so the list may be shorter than slots times types.
    for (int slotId = 1; slotId <= FxRackState::numSlots; ++slotId)
        for (const auto* type : effectTypes)
            if (const auto* parameter = parameters.getParameter (bypassParameterId (type, slotId)))
                indices.push_back (parameter->getParameterIndex());
    return indices;
}

//==============================================================================
juce::ValueTree FxRackOperations::getFxRackState() const
{
    return state().getChildWithName (fx::fxRackTreeType);
}

std::vector<fx::FxSlotSnapshot> FxRackOperations::getOrderedFxSlots() const
{
    auto slots = FxRackState::getOrderedActiveSlots (state());

    // Only the returned snapshots are changed here. The tree's own flag stays as it was until
    // followBypassParameters or an edit writes it.
    for (auto& slot : slots)
        if (const auto* raw = parameters.getRawParameterValue (bypassParameterId (slot.type, slot.slotId)))
            slot.bypass = raw->load() >= 0.5f;

    return slots;
}

fx::ParallelFxSettings FxRackOperations::getParallelFxSettings() const
{
    return FxRackState::getParallelSettings (state());
}

bool FxRackOperations::isFxRackBypassed() const
{
    // An absent rack gives an invalid tree, whose property read returns the default, so no rack
    // counts as not bypassed.
    return (bool) getFxRackState().getProperty (fx::rackBypassProperty, false);
}

bool FxRackOperations::isCurrentFxSlotGeneration (int slotId, std::int64_t generation) const
{
    return FxRackState::isCurrentGeneration (state(), slotId, generation);
}

FxRackReading FxRackOperations::readRack() const
{
    return { getOrderedFxSlots(), getParallelFxSettings(), isFxRackBypassed() };
}

bool FxRackOperations::canAddEffect (fx::ParallelFxBranch branch) const
{
    return FxRackState::canAddEffect (state(), branch);
}

bool FxRackOperations::canUseBranch (fx::ParallelFxBranch branch, int slotId) const
{
    return FxRackState::canUseBranch (state(), branch, slotId);
}

fx::FxSlotIdentity FxRackOperations::addEffect (int slotId, const juce::String& effectId, int order, std::int64_t seed,
                                                fx::ParallelFxBranch branch)
{
    // Unlike assignFxSlot, which replaces what it finds, this refuses an occupied slot. The slot
    // number and branch validity are left to assignFxSlot.
    if (! canAddEffect (branch) || FxRackState::snapshotFromTree (FxRackState::getSlotState (state(), slotId)).isActive())
        return {};

    return assignFxSlot (slotId, effectId, order, seed, branch);
}

fx::FxRackLayout FxRackOperations::buildLayout() const
{
    return fx::FxRackLayout::fromOrderedSlots (getOrderedFxSlots(), isFxRackBypassed(), getParallelFxSettings());
}

//==============================================================================
fx::FxSlotIdentity FxRackOperations::assignFxSlot (int slotId, const juce::String& effectId, int order,
                                                   std::int64_t seed, fx::ParallelFxBranch branch)
{
    // All refusals stand before beginTransaction, so a rejected request leaves both the tree and
    // the undo history alone.
    if (! isSlotNumber (slotId) || ! fx::isValidBranch (branch))
        return {};

    const auto slot = FxRackState::snapshotFromTree (FxRackState::getSlotState (state(), slotId));

    // Room matters only for an empty slot; replacing an effect does not raise the number of
    // effects.
    if (! slot.isActive() && ! FxRackState::canAddEffect (state(), branch))
        return {};

    // Replacing an effect in a serial rack keeps its branch.
    if (! getParallelFxSettings().enabled && slot.isActive())
        branch = slot.branch;

    // Tested after the branch may have been swapped for the slot's present one, so the check
    // applies to the branch that will really be written.
    if (! FxRackState::canUseBranch (state(), branch, slotId))
        return {};

    beginTransaction ("Add effect");
    // Raised after the step is open and held to the end of the function, so it covers the gestures
    // of both calls below and the final flush.
    const CompoundEdit compound (compoundEditActive);

    // Routes and parameters are cleared before the new effect moves in. Otherwise it would inherit
    // modulation meant for its predecessor and whatever values the slot's parameters last held.
    clearFxSlotModulationRoutes (slotId);
    resetFxSlotParametersToDefaults (slotId);

    const auto identity = FxRackState::assignEffect (state(), slotId, effectId, order, seed, undoManager());
    // The branch is set by identity, which exists only once the effect has been assigned; a failed
    // assignment leaves the branch untouched.
    if (identity.isValid())
        FxRackState::setBranch (state(), identity, branch, undoManager());

    // The parameter resets join this step, so one undo brings them back too.
    parameters.copyState();
    hooks.publishModulationAssignmentSnapshot();
    return identity;
}

fx::FxSlotIdentity FxRackOperations::removeFxSlot (int slotId)
{
    beginTransaction ("Remove effect");
    const CompoundEdit compound (compoundEditActive);

    // The slot's host parameters keep their values after removal; assignFxSlot resets them when
    // the next effect arrives.
    clearFxSlotModulationRoutes (slotId);
    const auto identity = FxRackState::removeEffect (state(), slotId, undoManager());

    parameters.copyState();
    hooks.publishModulationAssignmentSnapshot();
    return identity;
}

void FxRackOperations::clearFxRack()
{
    // The loop below works through this copied list, so removing effects from the tree cannot
    // disturb the iteration.
    const auto slots = getOrderedFxSlots();
    if (slots.empty())
        return;

    beginTransaction ("Clear all effects");
    const CompoundEdit compound (compoundEditActive);

    for (const auto& slot : slots)
    {
        clearFxSlotModulationRoutes (slot.slotId);
        FxRackState::removeEffect (state(), slot.slotId, undoManager());
    }

    // Without this, a bypass set on the old rack would carry over and silence the processing of
    // the next effect added.
    getFxRackState().setProperty (fx::rackBypassProperty, false, undoManager());
    parameters.copyState();

    hooks.publishModulationAssignmentSnapshot();
    hooks.synchroniseFxRackEngine();
    hooks.tellHost();
}

void FxRackOperations::setFxRackBypassed (bool bypassed)
{
    if (bypassed == isFxRackBypassed())
        return;

    // No compound-edit flag is needed: only a tree property changes, and no parameter gesture runs
    // that could open its own step.
    beginTransaction ("Bypass all effects");

    // The local is a handle onto the shared tree data, so the write reaches the live state. With
    // no rack in the state nothing is stored.
    if (auto rack = getFxRackState(); rack.isValid())
        rack.setProperty (fx::rackBypassProperty, bypassed, undoManager());

    hooks.synchroniseFxRackEngine();
    hooks.tellHost();
}

void FxRackOperations::setParallelFxSettings (fx::ParallelFxSettings settings, bool withUndoTransaction)
{
    // Sanitising comes before the comparison, so a request that only differs by out-of-range
    // values from the current settings is no change and begins no step.
    settings = settings.sanitised();
    if (settings == getParallelFxSettings())
        return;

    // With false, the writes join whichever transaction is already open, which lets a caller
    // gather several changes into one step.
    if (withUndoTransaction)
        beginTransaction ("Edit FX routing");

    // The rack tree may not exist yet, so it is created if need be, through the undo manager so
    // that undo takes it away as well.
    const auto rack = FxRackState::ensureRackState (state(), undoManager());
    fx::ParallelFxState::write (rack, settings, undoManager());

    hooks.synchroniseFxRackEngine();
    hooks.reportLatency();
    hooks.tellHost();
}

bool FxRackOperations::setFxSlotBranch (const fx::FxSlotIdentity& identity, fx::ParallelFxBranch branch, bool withUndoTransaction)
{
    const auto slot = FxRackState::snapshotFromTree (FxRackState::getSlotState (state(), identity.slotId));
    // The identity must match as a whole, not just the slot number: a caller still holding the
    // identity of a replaced effect must not move its successor.
    if (! slot.isActive() || ! (slot.getIdentity() == identity) || ! fx::isValidBranch (branch))
        return false;

    // Being there already counts as success, with no step and no hooks. It is tested before
    // canUseBranch so that a full branch cannot refuse an effect it already holds.
    if (slot.branch == branch)
        return true;

    if (! FxRackState::canUseBranch (state(), branch, identity.slotId))
        return false;

    if (withUndoTransaction)
        beginTransaction ("Move effect to branch");

    if (! FxRackState::setBranch (state(), identity, branch, undoManager()))
        return false;

    hooks.synchroniseFxRackEngine();
    hooks.reportLatency();
    hooks.tellHost();
    return true;
}

bool FxRackOperations::moveFxSlot (int slotId, int order)
{
    beginTransaction ("Move effect");
    return FxRackState::moveEffect (state(), slotId, order, undoManager());
}

bool FxRackOperations::setFxSlotBypassed (int slotId, bool bypassed)
{
    // A flag left behind by automation since the last tick would keep its
    // stale value out of this step, and undo would not move it.
    followBypassParameters();

    beginTransaction ("Bypass effect");
    const auto slot = FxRackState::snapshotFromTree (FxRackState::getSlotState (state(), slotId));

    // The parameter is the slot's bypass (getOrderedFxSlots). Its gesture
    // joins this step: a gesture of its own would open a new, unnamed step
    // and "Bypass effect" would vanish from the history.
    const CompoundEdit compound (compoundEditActive);
    // An empty slot has no effect type and so no bypass parameter; the result then rests on
    // setBypassed alone.
    if (slot.getIdentity().isValid())
    {
        const auto target = bypassed ? 1.0f : 0.0f;
        if (auto* parameter = parameters.getParameter (bypassParameterId (slot.type, slotId));
            parameter != nullptr && parameter->getValue() != target)
            setInGesture (*parameter, target);
    }
    const auto written = FxRackState::setBypassed (state(), slotId, bypassed, undoManager());

    // The parameter's value enters the tree in this step too, so undo
    // brings it back with the flag whenever it runs.
    parameters.copyState();
    return written;
}

bool FxRackOperations::followBypassParameters()
{
    // In the loop the call to setBypassed stands left of the ||. The other way round, the first
    // changed slot would short-circuit the rest and leave their flags stale.
    auto changed = false;
    for (const auto& slot : FxRackState::getOrderedActiveSlots (state()))
        if (const auto* raw = parameters.getRawParameterValue (bypassParameterId (slot.type, slot.slotId)))
            if (const auto bypassed = raw->load() >= 0.5f; bypassed != slot.bypass)
                changed = FxRackState::setBypassed (state(), slot.slotId, bypassed, nullptr) || changed;
    return changed;
}

const char* FxRackOperations::bypassParameterId (const juce::String& effectType, int slotId) noexcept
{
    if (! isSlotNumber (slotId))
        return "";
    // Slot 3 reads row 2.
    const auto row = (size_t) (slotId - 1);
    namespace rack = ids::fxRack;
    // The second index is the place of the bypass id within that effect's row, so an id inserted
    // ahead of it means changing the number here. A type added to this chain also belongs in
    // effectTypes, or getLayoutParameterIndices will miss its parameter.
    if (effectType == "shimmer_reverb") return rack::shimmer[row][9];
    if (effectType == "algorithmic_reverb") return rack::algorithmicReverb[row][10];
    if (effectType == "stereo_delay") return rack::stereoDelay[row][14];
    if (effectType == "ping_pong_delay") return rack::pingPongDelay[row][9];
    if (effectType == "flexible_distortion") return rack::flexibleDistortion[row][12];
    if (effectType == "micro_grain") return rack::microGrain[row][17];
    if (effectType == "multimode_filter") return rack::multimodeFilter[row][7];
    if (effectType == "ott") return rack::ott[row][ottBypassIndex];
    if (effectType == "bbd_chorus") return rack::bbdChorus[row][4];
    if (effectType == "rotary") return rack::rotary[row][4];
    if (effectType == "cassette") return rack::cassette[row][8];
    return "";
}

namespace
{
// These are the names under which JUCE's AudioProcessorValueTreeState stores each parameter; with
// any other spelling the lookups below would find nothing.
const juce::Identifier storedParamType ("PARAM"), storedParamId ("id"), storedParamValue ("value");

/** A stored parameter's value, when it is a finite number. */
std::optional<float> storedBypassValue (const juce::ValueTree& parameter)
{
    // Absence has to stay distinct from 0: a missing property would convert to 0 and read as "not
    // bypassed".
    if (! parameter.isValid() || ! parameter.hasType (storedParamType) || ! parameter.hasProperty (storedParamValue))
        return std::nullopt;
    const auto value = (float) parameter.getProperty (storedParamValue);
    return std::isfinite (value) ? std::optional<float> (value) : std::nullopt;
}
} // namespace

void FxRackOperations::followStoredBypassParameters (juce::ValueTree& copy)
{
    // A slot whose parameter is missing or unreadable in the copy keeps the flag it has.
    for (const auto& slot : FxRackState::getOrderedActiveSlots (copy))
        if (const juce::String id (bypassParameterId (slot.type, slot.slotId)); id.isNotEmpty())
            if (const auto value = storedBypassValue (copy.getChildWithProperty (storedParamId, id)))
                FxRackState::setBypassed (copy, slot.slotId, *value >= 0.5f, nullptr);
}

juce::StringArray FxRackOperations::findSavedBypassValues (const juce::ValueTree& received)
{
    juce::StringArray ids;
    // Matches by the shape of the id and not by active slot, so values for unused effects are
    // listed too; alignStoredBypassFlags looks up only the ids it needs.
    for (const auto& child : received)
        if (child.hasType (storedParamType))
            if (const auto id = child.getProperty (storedParamId).toString();
                id.startsWith ("fx_slot_") && id.endsWith ("_bypass") && storedBypassValue (child).has_value())
                ids.add (id);
    return ids;
}

void FxRackOperations::alignStoredBypassFlags (juce::ValueTree& restored, const juce::StringArray& savedBypassValues)
{
    for (const auto& slot : FxRackState::getOrderedActiveSlots (restored))
    {
        const juce::String id (bypassParameterId (slot.type, slot.slotId));
        if (id.isEmpty())
            continue;

        // A saved parameter value is what played; without one (a state from
        // before the effect had the parameter, or a damaged value) the flag is.
        auto parameter = restored.getChildWithProperty (storedParamId, id);
        // The stored flag is the starting answer, and a value overrides it only if its id is in
        // the saved list. With flag true and value 0, a listed id gives "not bypassed"; an
        // unlisted one, whose 0 may be a filled-in default, gives "bypassed".
        auto bypassed = slot.bypass;
        if (const auto value = storedBypassValue (parameter); value.has_value() && savedBypassValues.contains (id))
            bypassed = *value >= 0.5f;

        // A missing parameter gets a node of its own, so that the flag's answer has somewhere to
        // be stored.
        if (! parameter.isValid())
        {
            parameter = juce::ValueTree (storedParamType);
            parameter.setProperty (storedParamId, id, nullptr);
            restored.appendChild (parameter, nullptr);
        }
        // Flag and parameter are both written from the one decision, so they leave here equal. The
        // parameter becomes exactly 0 or 1: a saved 0.7 is stored as 1. No undo manager is passed,
        // since this state is not live yet.
        FxRackState::setBypassed (restored, slot.slotId, bypassed, nullptr);
        parameter.setProperty (storedParamValue, bypassed ? 1.0f : 0.0f, nullptr);
    }
}

bool FxRackOperations::setFxSlotCollapsed (int slotId, bool collapsed)
{
    return FxRackState::setCollapsed (state(), slotId, collapsed, undoManager());
}

//==============================================================================
void FxRackOperations::clearFxSlotModulationRoutes (int slotId)
{
    if (! isSlotNumber (slotId))
        return;

    // Matrix rows live in host parameters, so they are changed by gestures, while the stored
    // routes further down are tree edits.
    for (size_t row = 0; row < (size_t) ids::numLegacyMatrixRows; ++row)
    {
        const auto* target = parameters.getRawParameterValue (ids::matrix::target[row]);
        if (target == nullptr)
            continue;

        const auto value = target->load();
        // The finite test comes first because rounding NaN or infinity to an integer gives no
        // defined result. Rounding rather than truncating keeps a value such as 41.9999 on target
        // 42. This value is a target id, whereas stored routes hold a table index.
        if (! std::isfinite (value) || ! targetIdAddressesSlot ((int) std::lround (value), slotId))
            continue;

        // Plain zero need not be normalised zero: in a range of -1 to 1 it would be 0.5. Hence the
        // conversion through the parameter's own range. The row's target is left as it is.
        for (const auto* id : { ids::matrix::enabled[row], ids::matrix::amount[row] })
            if (auto* parameter = parameters.getParameter (id))
                setInGesture (*parameter, parameter->convertTo0to1 (0.0f));
    }

    auto tree = state();
    auto routes = modulation::assignment_state::getOrCreateRoot (tree, undoManager());

    for (auto route : routes)
    {
        if (! route.hasType (modulation::assignment_state::assignmentTreeType))
            continue;

        // A route without a target reads as -1, which matches no slot.
        if (targetRowAddressesSlot (modulation::assignment_state::getTargetIndex (route, -1), slotId))
        {
            // The route is switched off and not deleted, so the list keeps its length while the
            // loop runs over it.
            route.setProperty (modulation::assignment_state::enabledProperty, false, undoManager());
            route.setProperty (modulation::assignment_state::amountProperty, 0.0, undoManager());
        }
    }
}

void FxRackOperations::resetFxSlotParametersToDefaults (int slotId)
{
    if (! isSlotNumber (slotId))
        return;

    // The two padded digits and the closing underscore keep slots apart: slot 1 gives
    // "fx_slot_01_", which no id of slot 10 starts with.
    const auto prefix = juce::String::formatted ("fx_slot_%02d_", slotId);

    // Goes by prefix over all of the processor's parameters, so it resets those of every effect
    // type in the slot, bypass included, and not just those of the effect being replaced.
    for (auto* parameter : parameters.processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr || ! withId->paramID.startsWith (prefix))
            continue;

        const auto defaultValue = withId->getDefaultValue();
        // Default and current value are both normalised, so they compare directly. Parameters
        // already at their default get no gesture, which spares the host needless change notices.
        if (! approximatelyEqual (defaultValue, withId->getValue()))
            setInGesture (*withId, defaultValue);
    }
}
} // namespace marlume::product
