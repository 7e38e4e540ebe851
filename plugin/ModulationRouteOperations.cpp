/*
 * Edits the stored modulation rows through the undo manager. A route edit takes the state lock
 * without waiting, finds and checks its row, opens an undo transaction if it has a name for one,
 * writes, and publishes a new snapshot. A busy result means that the lock or the transaction could
 * not be had; a skipped one means that there was nothing to change or the request was refused.
 * Rows are named by position plus source and target, or by their tree node in the connection
 * edits, so a row that now holds another route is left alone.
 */
#include "plugin/ModulationRouteOperations.h"

#include "common/SampleSanitiser.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "modulation/RouteExpression.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace marlume::product
{
namespace state = modulation::assignment_state;

namespace
{
using dsp::SampleSanitiser;

// A route's amount lies within ±1; a non-finite one counts as none.
constexpr float maximumAmount = 1.0f;
// Up to this size an amount counts as none: assign may reuse a disabled row that holds it, and
// gives an existing route the default amount in its place.
constexpr float negligibleAmount = 0.0001f;
constexpr float newRouteAmount = 0.35f;

bool isWaveformTarget (int target)
{
    return target >= 80 && target <= 83;
}

float readAmount (const juce::ValueTree& row)
{
    const auto amount = state::getAmount (row, 0.0f);
    return SampleSanitiser::clampedOr (amount, -maximumAmount, maximumAmount, 0.0f);
}
} // namespace

ModulationRouteOperations::ModulationRouteOperations (MARLUMEAudioProcessor& owner) : processor (owner) {}

std::optional<std::vector<ModulationRouteOperations::Route>> ModulationRouteOperations::readEnabledRoutes() const
{
    // The caller gets no value rather than an empty list when the lock is taken, so it can tell
    // "try again" from "no routes".
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return std::nullopt;

    std::vector<Route> routes;
    const auto root = state::getRoot (processor.getParameterState().state);
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        const auto row = root.getChild (i);
        if (! row.hasType (state::assignmentTreeType) || ! state::isEnabled (row, false))
            continue;

        Route route;
        // This is the position among all children, not in the returned list: with row 1 disabled,
        // the two routes returned first carry rows 0 and 2. The edits below look rows up by this
        // position.
        route.row = i;
        route.source = juce::jlimit (0, modulation::numSources - 1, state::getSourceIndex (row, 0));
        route.target = juce::jlimit (0, modulation::numTargets - 1, state::getTargetIndex (row, 0));
        route.amount = readAmount (row);
        route.polarity = state::getPolarityIndex (row, 0) > 0 ? 1 : 0;
        route.expression = modulation::RouteExpression::fromState (row, modulation::numSources);
        routes.push_back (route);
    }
    return routes;
}

ModulationRouteOperations::Outcome ModulationRouteOperations::assign (int source, int target)
{
    if (isWaveformTarget (target) || target < 0 || target >= modulation::numTargets)
        return Outcome::skipped;

    // An edition that narrows its sources refuses the others outright; the
    // synthesiser's clamps whatever a drag carried into the table.
    const auto& offer = processor.getEditionDescription().modulationOffer;
    // Tested on the source as the caller gave it, before the clamp below could turn an unknown
    // source into a valid one.
    if (offer.narrowsSources() && ! offer.offersSource (source))
        return Outcome::skipped;

    const juce::ScopedTryLock lock (processor.getStateLock());
    // The transaction is asked for only once the lock is held, and before the tree is touched, so
    // a busy result leaves the routes as they were.
    if (! lock.isLocked() || ! processor.beginUndoTransaction ("Assign modulation"))
        return Outcome::busy;

    const auto s = juce::jlimit (0, modulation::numSources - 1, source);
    auto* undoManager = &processor.getUndoManager();
    auto tree = processor.getParameterState().state;
    // The root and every row appended for this route belong to the undo step,
    // so undoing a first assignment leaves no empty row behind.
    auto root = state::getOrCreateRoot (tree, undoManager);

    auto index = state::findAssignmentRow (root, s, target);
    const auto existing = index >= 0;
    if (! existing)
    {
        // The position past the last child stands for a new row unless a spare one turns up. With
        // five children and row 2 disabled at amount 0 the index becomes 2; with no spare row it
        // stays 5. Reuse keeps the list from growing each time a route is cleared and another
        // assigned.
        index = root.getNumChildren();
        for (int i = 0; i < root.getNumChildren(); ++i)
        {
            const auto child = root.getChild (i);
            if (child.hasType (state::assignmentTreeType) && ! state::isEnabled (child, false)
                && std::abs (readAmount (child)) <= negligibleAmount)
            {
                index = i;
                break;
            }
        }
    }

    auto row = state::ensureRow (root, index, undoManager);
    auto amount = newRouteAmount;
    auto polarity = 0;
    if (existing)
    {
        // Assigning an existing route again switches it on without losing its depth: a stored 0.6
        // stays 0.6, while 0.00005 is replaced by 0.35. The stored polarity is kept in both cases.
        if (std::abs (readAmount (row)) > negligibleAmount)
            amount = readAmount (row);
        polarity = state::getPolarityIndex (row, 0);
    }
    else if (const auto* descriptor = modulation::ModulationMatrix::findSource (modulation::SourceID (s)))
    {
        // A new route starts with the polarity its source prefers; a source without a descriptor
        // leaves it at 0.
        polarity = descriptor->defaultPolarity;
    }

    state::setRowProperties (row, s, target, amount, polarity, true, undoManager);
    // Published while the lock is still held, because the publisher relies on this lock to
    // serialise its callers.
    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}

ModulationRouteOperations::Outcome ModulationRouteOperations::clearTarget (int target, int source)
{
    // The keys are collected under one lock and the edit takes the lock afresh, so the rows may
    // change in between. withRows checks each key again and passes over a row that no longer holds
    // the route. A negative source matches every source of the target.
    std::vector<RowKey> keys;
    {
        const juce::ScopedTryLock lock (processor.getStateLock());
        if (! lock.isLocked())
            return Outcome::busy;
        const auto root = state::getRoot (processor.getParameterState().state);
        for (int i = 0; i < root.getNumChildren(); ++i)
        {
            const auto row = root.getChild (i);
            if (row.hasType (state::assignmentTreeType) && state::isEnabled (row, false)
                && state::getTargetIndex (row, -1) == target
                && (source < 0 || state::getSourceIndex (row, -1) == source))
                keys.push_back ({ i, state::getSourceIndex (row, -1), target });
        }
    }
    // With no matching row the key list is empty, and withRows returns skipped without opening an
    // undo step.
    return withRows ("Clear modulation", keys, [] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, false, undo);
        row.setProperty (state::amountProperty, 0.0f, undo);
    });
}

// The shared path of the keyed edits: it resolves the keys to rows, opens the undo step, applies
// the edit to each row and publishes once for the whole batch. Keys that no longer fit are dropped
// one by one, so the remaining rows are still edited.
template <typename Edit>
ModulationRouteOperations::Outcome ModulationRouteOperations::withRows (const juce::String& undoName,
                                                                         const std::vector<RowKey>& keys, Edit&& edit)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return Outcome::busy;

    auto root = state::getRoot (processor.getParameterState().state);
    // Resolving before the transaction opens means that a batch of stale keys leaves no empty undo
    // step. A ValueTree is a handle to a shared node, so the edits below reach the stored rows
    // themselves.
    std::vector<juce::ValueTree> rows;
    for (const auto& key : keys)
    {
        if (! root.isValid() || key.row < 0 || key.row >= root.getNumChildren())
            continue;
        auto row = root.getChild (key.row);
        if (row.hasType (state::assignmentTreeType) && state::getSourceIndex (row, -1) == key.source
            && state::getTargetIndex (row, -1) == key.target)
            rows.push_back (row);
    }

    if (rows.empty())
        return Outcome::skipped;

    // The lock is recursive: the transaction opens under the lock held here.
    if (undoName.isNotEmpty() && ! processor.beginUndoTransaction (undoName))
        return Outcome::busy;

    auto* undoManager = &processor.getUndoManager();
    for (auto& row : rows)
        edit (row, undoManager);

    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}

ModulationRouteOperations::Outcome ModulationRouteOperations::setEnabled (RowKey key, bool enabled, bool ownUndo)
{
    // Without its own undo step the change belongs to the transaction the caller has opened, which
    // lets several edits be undone together.
    return withRows (ownUndo ? "Toggle modulation" : "", { key }, [enabled] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, enabled, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::clear (RowKey key, bool zeroAmount, bool ownUndo)
{
    // The row stays in the tree, so the positions in other keys remain right. Zeroing the amount
    // also marks the row as spare for assign; otherwise the depth survives and comes back when the
    // route is enabled again.
    return withRows (ownUndo ? "Clear modulation" : "", { key }, [zeroAmount] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, false, undo);
        if (zeroAmount)
            row.setProperty (state::amountProperty, 0.0f, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::setPolarity (RowKey key, int polarity)
{
    return withRows ("Modulation polarity", { key }, [polarity] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::polarityProperty, polarity > 0 ? 1 : 0, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::setAmount (RowKey key, float amount)
{
    // A non-finite amount becomes 0 here, whereas editMatrixRow and writeConnection keep the
    // stored amount.
    const auto clamped = SampleSanitiser::clampedOr (amount, -maximumAmount, maximumAmount, 0.0f);
    // The empty name leaves the undo step to the caller, so a run of small changes, as in a knob
    // drag, can be undone as one.
    return withRows ({}, { key }, [clamped] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::amountProperty, clamped, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::bypassAll (const std::vector<RowKey>& keys)
{
    // Only the enabled flag changes, so each route keeps its depth and can be switched on again as
    // it was; removeAll sets the amount to 0 as well.
    return withRows ("Bypass modulators", keys, [] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, false, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::removeAll (const std::vector<RowKey>& keys)
{
    // The rows are emptied rather than deleted. Deleting would shift the rows behind each one and
    // make the positions in the callers' other keys wrong.
    return withRows ("Remove modulators", keys, [] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, false, undo);
        row.setProperty (state::amountProperty, 0.0f, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::storeCurveEditorState (const juce::ValueTree& curves)
{
    const juce::Identifier curveStateType ("performance_curve_ui");
    if (! curves.hasType (curveStateType))
        return Outcome::skipped;

    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return Outcome::busy;

    auto root = processor.getParameterState().state;
    const auto stored = root.getChildWithName (curveStateType);
    // When nothing is stored yet the child is an invalid tree, which is not equivalent to a valid
    // one, so the first store goes ahead.
    if (stored.isEquivalentTo (curves))
        return Outcome::skipped;

    // A tree held by another parent would be moved out of it.
    if (curves.getParent().isValid())
        return Outcome::skipped;

    auto* undo = &processor.getUndoManager();
    // The old child is removed before the new one is appended, so the lookup by type above finds
    // the new tree next time. Both steps go to the undo manager without opening a transaction
    // here.
    if (stored.isValid())
        root.removeChild (stored, undo);
    root.appendChild (curves, undo);

    // The routes are untouched, so no snapshot is published; the host is told instead that state
    // outside the parameters has changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    return Outcome::applied;
}

//==============================================================================
// Matrix page edits.
namespace
{
bool offersMatrixTarget (int target)
{
    // Target 0 is left out because it is reserved for the built-in route and the publisher would
    // reject the row.
    return target > 0 && target < modulation::numTargets && ! isWaveformTarget (target);
}

/** The row the key names, while it still holds the key's route; invalid otherwise. */
juce::ValueTree findKeyedRow (const juce::ValueTree& root, ModulationRouteOperations::RowKey key)
{
    if (! root.isValid() || key.row < 0 || key.row >= root.getNumChildren())
        return {};
    auto row = root.getChild (key.row);
    // A missing id reads as 0, as it does in readEnabledRoutes, so a key taken from that list
    // still matches such a row.
    if (! row.hasType (state::assignmentTreeType) || state::getSourceIndex (row, 0) != key.source
        || state::getTargetIndex (row, 0) != key.target)
        return {};
    return row;
}
} // namespace

ModulationRouteOperations::Outcome ModulationRouteOperations::addMatrixRoute (int source, int target, int polarity, int* newRow)
{
    if (source < 0 || source >= modulation::numSources || ! offersMatrixTarget (target))
        return Outcome::skipped;

    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked() || ! processor.beginUndoTransaction ("Add modulation route"))
        return Outcome::busy;

    auto* undoManager = &processor.getUndoManager();
    auto tree = processor.getParameterState().state;
    auto root = state::getOrCreateRoot (tree, undoManager);
    juce::ValueTree row (state::assignmentTreeType);
    // The row is filled in without the undo manager while it has no parent; the append is then the
    // one recorded action, and undoing it removes the complete row. At amount 0 the publisher
    // leaves the route out until it is given a depth.
    state::setRowProperties (row, source, target, 0.0f, polarity > 0 ? 1 : 0, true, nullptr);
    root.appendChild (row, undoManager);
    if (newRow != nullptr)
        *newRow = root.indexOf (row);

    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}

ModulationRouteOperations::Outcome ModulationRouteOperations::editMatrixRow (RowKey key, const MatrixRowValues& values,
                                                                             const juce::String& undoName)
{
    // A waveform target is accepted only if the row already has it: a row on target 81 can have
    // its amount edited, but a row on target 10 cannot be moved to 81.
    if (values.source < 0 || values.source >= modulation::numSources || values.target <= 0
        || values.target >= modulation::numTargets || (isWaveformTarget (values.target) && values.target != key.target))
        return Outcome::skipped;

    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return Outcome::busy;

    auto row = findKeyedRow (state::getRoot (processor.getParameterState().state), key);
    if (! row.isValid())
        return Outcome::skipped;

    // An amount that is not finite keeps the stored one, so a bad value does not wipe the depth
    // while the other fields are edited.
    const auto amount = std::isfinite (values.amount) ? std::clamp (values.amount, -maximumAmount, maximumAmount)
                                                      : readAmount (row);
    const auto polarity = values.polarity > 0 ? 1 : 0;
    // The 0 is only a filler for a request without a via source; both uses below test has_value
    // first, so the stored one stays as it is.
    const auto via = values.viaSource.has_value() ? juce::jlimit (-1, modulation::numSources - 1, *values.viaSource) : 0;
    const auto sameRoute = values.source == key.source && values.target == key.target;
    const auto storedVia = modulation::RouteExpression::fromState (row, modulation::numSources).viaSource;
    // The hasProperty tests matter because an absent property reads as its fallback and could look
    // unchanged; such a row is still written, which makes its values explicit. A true repeat ends
    // here, before an undo step is opened.
    if (sameRoute && row.hasProperty (state::amountProperty) && state::getAmount (row, 0.0f) == amount
        && row.hasProperty (state::polarityProperty) && state::getPolarityIndex (row, 0) == polarity
        && row.hasProperty (state::enabledProperty) && state::isEnabled (row, false) == values.enabled
        && (! values.viaSource.has_value() || storedVia == via))
        return Outcome::skipped;

    if (undoName.isNotEmpty() && ! processor.beginUndoTransaction (undoName))
        return Outcome::busy;

    auto* undoManager = &processor.getUndoManager();
    state::setRowProperties (row, values.source, values.target, amount, polarity, values.enabled, undoManager);
    if (values.viaSource.has_value())
        row.setProperty ("via_source", via, undoManager);

    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}

ModulationRouteOperations::Outcome ModulationRouteOperations::deleteMatrixRoute (RowKey key)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return Outcome::busy;

    auto root = state::getRoot (processor.getParameterState().state);
    const auto row = findKeyedRow (root, key);
    if (! row.isValid())
        return Outcome::skipped;
    if (! processor.beginUndoTransaction ("Delete modulation route"))
        return Outcome::busy;

    // This edit does take the child out, so the rows behind it move up: after row 2 goes, the old
    // row 3 is row 2. Keys read earlier are then out of date and the list should be read again.
    root.removeChild (row, &processor.getUndoManager());
    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}

ModulationRouteOperations::Outcome ModulationRouteOperations::setRouteExpression (RowKey key, modulation::RouteExpression expression,
                                                                                  const juce::String& undoName)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return Outcome::busy;

    auto row = findKeyedRow (state::getRoot (processor.getParameterState().state), key);
    if (! row.isValid())
        return Outcome::skipped;

    // Cleaned up before the comparison, so that a request which differs from the stored expression
    // only by values that are not allowed counts as no change.
    expression.sanitise (modulation::numSources);
    if (modulation::RouteExpression::fromState (row, modulation::numSources) == expression)
        return Outcome::skipped;
    if (undoName.isNotEmpty() && ! processor.beginUndoTransaction (undoName))
        return Outcome::busy;

    expression.writeState (row, &processor.getUndoManager());
    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}

//==============================================================================
ModulationRouteOperations::Outcome ModulationRouteOperations::editConnection (const juce::ValueTree& route,
                                                                               ConnectionEdit edit)
{
    return writeConnection (route, edit, "Edit connection", "Delete connection", false);
}

ModulationRouteOperations::Outcome ModulationRouteOperations::editMacroConnection (const juce::ValueTree& route,
                                                                                    ConnectionEdit edit)
{
    return writeConnection (route, edit, "Edit Macro connection", "Delete Macro connection", true);
}

ModulationRouteOperations::Outcome ModulationRouteOperations::writeConnection (const juce::ValueTree& route,
                                                                                ConnectionEdit edit,
                                                                                const juce::String& editName,
                                                                                const juce::String& deleteName,
                                                                                bool macroOnly)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return Outcome::busy;

    auto root = state::getRoot (processor.getParameterState().state);
    // The row is identified by its node, not by a key. A row that has been removed, a detached
    // copy, or a row from a tree that has since been replaced has a different parent and is
    // skipped.
    if (! root.isValid() || ! route.hasType (state::assignmentTreeType) || route.getParent() != root)
        return Outcome::skipped;

    if (macroOnly)
    {
        const auto source = state::getSourceIndex (route, -1);
        // The upper bound is exclusive, so exactly numMacroSources consecutive sources pass.
        if (source < modulation::firstMacroSource || source >= modulation::firstMacroSource + modulation::numMacroSources)
            return Outcome::skipped;
    }

    // The lock is recursive: the transaction opens under the lock held here.
    if (edit.beginTransaction && ! processor.beginUndoTransaction (edit.remove ? deleteName : editName))
        return Outcome::busy;

    auto* undoManager = &processor.getUndoManager();
    // Copying the const handle gives one that can be written through; both refer to the same
    // stored row.
    auto row = route;
    if (edit.remove)
    {
        root.removeChild (row, undoManager);
    }
    else
    {
        // A non-finite amount leaves the stored one in place, and the enabled flag is still
        // written.
        if (std::isfinite (edit.amount))
            row.setProperty (state::amountProperty, static_cast<double> (juce::jlimit (-1.0f, 1.0f, edit.amount)), undoManager);
        row.setProperty (state::enabledProperty, edit.enabled, undoManager);
    }

    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}
} // namespace marlume::product
