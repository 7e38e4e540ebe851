/*
 * Reads and edits route rows held in a juce::ValueTree. A ValueTree is a handle to shared data, so
 * writing to a row returned by ensureRow changes the stored state itself. The indices returned by
 * the find functions count children of other types too and therefore fit getChild and ensureRow
 * directly. A missing property reads as a default that depends on the purpose: 0 when matching a
 * route, -1 when looking for unassignable targets, false for the enabled flag.
 */
#include "modulation/AssignmentState.h"

#include "modulation/ModulationTargets.h"
#include "modulation/RouteExpression.h"

#include <cmath>

namespace marlume::modulation::assignment_state
{
namespace
{
bool isRow (const juce::ValueTree& child)
{
    return child.hasType (assignmentTreeType);
}

// Goes through the property pointer because converting an absent value directly would give 0 or
// false instead of the caller's default.
template <typename T>
T readProperty (const juce::ValueTree& row, const juce::Identifier& key, T defaultValue)
{
    const auto* value = row.getPropertyPointer (key);
    return value != nullptr ? static_cast<T> (*value) : defaultValue;
}
} // namespace

// With an undo manager the creation itself can be undone, so a tree kept across an undo may no
// longer be attached to the state.
juce::ValueTree getOrCreateRoot (juce::ValueTree& state, juce::UndoManager* undoManager)
{
    auto root = state.getChildWithName (rootTreeType);

    if (! root.isValid())
    {
        root = juce::ValueTree (rootTreeType);
        state.appendChild (root, undoManager);
    }

    return root;
}

juce::ValueTree getRoot (const juce::ValueTree& state)
{
    return state.getChildWithName (rootTreeType);
}

// The enabled flag is not looked at. Filler rows from ensureRow hold source 0 and target 0, so a
// search for that pair stops at the first of them.
int findAssignmentRow (const juce::ValueTree& root, int source, int target)
{
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        const auto child = root.getChild (i);

        if (isRow (child)
            && readProperty<int> (child, sourceProperty, 0) == source
            && readProperty<int> (child, targetProperty, 0) == target)
            return i;
    }

    return -1;
}

float getAmount (const juce::ValueTree& row, float defaultValue)
{
    const auto* value = row.getPropertyPointer (amountProperty);
    return value != nullptr ? static_cast<float> (static_cast<double> (*value)) : defaultValue;
}

bool isEnabled (const juce::ValueTree& row, bool defaultValue)        { return readProperty<bool> (row, enabledProperty, defaultValue); }
int getPolarityIndex (const juce::ValueTree& row, int defaultValue)   { return readProperty<int> (row, polarityProperty, defaultValue); }
int getSourceIndex (const juce::ValueTree& row, int defaultValue)     { return readProperty<int> (row, sourceProperty, defaultValue); }
int getTargetIndex (const juce::ValueTree& row, int defaultValue)     { return readProperty<int> (row, targetProperty, defaultValue); }

// With 2 children and index 4 the loop appends three rows and the last one is returned. Children
// of other types count as well, so an existing child that is returned need not be a route row.
juce::ValueTree ensureRow (juce::ValueTree& root, int index, juce::UndoManager* undoManager)
{
    if (index < 0)
        return {};

    while (root.getNumChildren() <= index)
    {
        juce::ValueTree row (assignmentTreeType);
        // The new row is not in the tree yet, so its values need no undo steps; the append below
        // is the only one per row.
        row.setProperty (sourceProperty, 0, nullptr);
        row.setProperty (targetProperty, 0, nullptr);
        row.setProperty (amountProperty, 0.0f, nullptr);
        row.setProperty (polarityProperty, 0, nullptr);
        row.setProperty (enabledProperty, false, nullptr);
        root.appendChild (row, undoManager);
    }

    return root.getChild (index);
}

void setRowProperties (juce::ValueTree& row, int source, int target, float amount, int polarity,
                       bool enabled, juce::UndoManager* undoManager)
{
    // A row with neither property has no old pair, so its expression is left alone. If only one is
    // present, the other reads as -1 and differs from any valid index, which resets the
    // expression.
    if (row.hasProperty (sourceProperty) || row.hasProperty (targetProperty))
    {
        const auto oldSource = readProperty<int> (row, sourceProperty, -1);
        const auto oldTarget = readProperty<int> (row, targetProperty, -1);

        // A route that now connects something else must not inherit a curve
        // or quantiser tuned for the old pair.
        if (oldSource != source || oldTarget != target)
            RouteExpression {}.writeState (row, undoManager);
    }

    // A NaN amount is stored as 0 rather than passed through the clamp.
    const auto storedAmount = std::isfinite (amount) ? juce::jlimit (-1.0f, 1.0f, amount) : 0.0f;

    // By now an infinite amount has become 0 too, not the nearest limit, while a finite 1.5 has
    // become 1.
    row.setProperty (sourceProperty, source, undoManager);
    row.setProperty (targetProperty, target, undoManager);
    row.setProperty (amountProperty, storedAmount, undoManager);
    row.setProperty (polarityProperty, polarity > 0 ? 1 : 0, undoManager);
    row.setProperty (enabledProperty, enabled, undoManager);
}

int findFirstDisabledRow (const juce::ValueTree& root)
{
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        const auto child = root.getChild (i);

        if (isRow (child) && ! readProperty<bool> (child, enabledProperty, false))
            return i;
    }

    return -1;
}

int removeUnassignableRows (juce::ValueTree& root)
{
    int removed = 0;

    // Counting down keeps the remaining indices right: removing child 3 shifts only children that
    // were already visited.
    for (int i = root.getNumChildren(); --i >= 0;)
    {
        const auto child = root.getChild (i);

        if (! isRow (child))
            continue;

        const auto target = readProperty<int> (child, targetProperty, -1);

        // The range test comes first so that TargetID is formed only from 0 to numTargets - 1.
        // Rows with a missing target or one outside that range stay in the tree.
        if (target >= 0 && target < numTargets && ! isUserAssignableTarget (TargetID (target)))
        {
            root.removeChild (i, nullptr);
            ++removed;
        }
    }

    return removed;
}

int resetNonFiniteAmounts (juce::ValueTree& root)
{
    int changed = 0;

    // `child` copies the handle, not the row, so setProperty reaches the stored data. No child is
    // added or removed, which keeps the iteration valid.
    for (auto child : root)
    {
        // Skipping rows without an amount keeps them from gaining the property or being counted as
        // changed.
        if (! isRow (child) || ! child.hasProperty (amountProperty))
            continue;

        if (! std::isfinite (static_cast<double> (child.getProperty (amountProperty))))
        {
            child.setProperty (amountProperty, 0.0, nullptr);
            ++changed;
        }
    }

    return changed;
}

} // namespace marlume::modulation::assignment_state
