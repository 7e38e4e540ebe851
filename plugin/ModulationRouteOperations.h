#pragma once

#include "modulation/RouteExpression.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::product
{
/**
    Edits of single rows of "mod_assignments" that the editor's menus make:
    bypass, remove and polarity of one route, and bypass or remove of every
    route of a source in one undo step.

    A menu captures the rows it lists when it opens and answers later; by
    then a host restore or a reused row may hold another route. Each edit
    therefore names the row with the source and target it held when captured
    and changes it only while it still holds them; other rows are skipped.

    The edits take the processor's state-work lock without waiting: while a
    host save or restore holds it they change nothing and answer `busy`, and
    the caller tries again later. After a change the routes are republished
    to the audio thread. Message thread. GUI-free.
*/
class ModulationRouteOperations
{
public:
    /** A row as captured: its index and the route it held. */
    struct RowKey
    {
        int row = -1;
        int source = 0;
        int target = 0;
    };

    enum class Outcome
    {
        applied, // at least one row changed
        skipped, // nothing to change (no such row, or it holds another route now)
        busy     // the state is held by a host save or restore; nothing changed
    };

    /** One enabled row as the controls show it: source clamped to 0..29,
        target to 0..1725, a non-finite amount read as 0, polarity 0 or 1. */
    struct Route
    {
        int row = -1;
        int source = 0;
        int target = 0;
        float amount = 0.0f;
        int polarity = 0;
        modulation::RouteExpression expression; // sanitised
    };

    explicit ModulationRouteOperations (MARLUMEAudioProcessor& processor);

    /** Every enabled row, in row order; nothing while busy (what is shown stays). */
    std::optional<std::vector<Route>> readEnabledRoutes() const;

    /** Makes or revives the route source -> target as the undo step
        "Assign modulation". The same pair revives its row, keeping an amount
        above 0.0001 (else 0.35) and its polarity; otherwise a removed row
        (bypassed with no amount left) is reused, or a row appended, with
        amount 0.35 and the source's default polarity. A bypassed route that
        still has an amount is never overwritten. The LFO waveform targets
        (80..83) and targets outside the table are refused with `skipped`
        and no undo step. */
    Outcome assign (int source, int target);

    /** Removes (bypass and amount 0) every enabled row of the target whose
        source is `source`, or of any source when `source` is negative, as
        the undo step "Clear modulation". */
    Outcome clearTarget (int target, int source);

    /** The routes of one source, row index first, in row order. Empty while busy. */
    std::vector<RowKey> getRowsOfSource (int source) const;

    /** Enables or bypasses a row; opens the undo step "Toggle modulation" when asked. */
    Outcome setEnabled (RowKey key, bool enabled, bool ownUndo);

    /** Bypasses a row and, when asked, sets its amount to 0; opens the undo
        step "Clear modulation" when asked. */
    Outcome clear (RowKey key, bool zeroAmount, bool ownUndo);

    /** Sets the polarity (0 unipolar, 1 bipolar) as the undo step "Modulation polarity". */
    Outcome setPolarity (RowKey key, int polarity);

    /** Writes a row's amount (clamped to -1..1; not finite reads 0) inside
        the transaction the caller opened: opens none itself, so the writes of
        one badge drag make one undo step. */
    Outcome setAmount (RowKey key, float amount);

    /** Bypasses every row given, as one undo step "Bypass modulators". */
    Outcome bypassAll (const std::vector<RowKey>& keys);

    /** Removes every row given, as one undo step "Remove modulators". */
    Outcome removeAll (const std::vector<RowKey>& keys);

    /** Puts the performance editor's curve tree ("performance_curve_ui")
        into the state in place of the one there, through the undo manager
        and inside the step the caller opened, unless the stored child is
        already equivalent (`skipped`). The given tree itself is stored, so
        the editor that listens to it sees the processor's undo and redo.
        Tells the host that non-parameter state changed. */
    Outcome storeCurveEditorState (const juce::ValueTree& curves);

private:
    template <typename Edit>
    Outcome withRows (const juce::String& undoName, const std::vector<RowKey>& keys, Edit&& edit);

    MARLUMEAudioProcessor& processor;

    //==============================================================================
    // Connection lists: the knob connections popup and the macro connections
    // list of the preset authoring editor.
public:
    /** One row edit of a connection list, as its rows report it. */
    struct ConnectionEdit
    {
        float amount = 0.0f;          ///< -1..1 (clamped); a non-finite amount leaves the stored one
        bool enabled = true;          ///< written with the amount
        bool remove = false;          ///< removes the row from "mod_assignments" instead
        bool beginTransaction = true; ///< false while a drag adds to the step its start opened
    };

    /** Writes one row of the knob connections popup: its "amount" and
        "enabled", or its removal, through the undo manager. With
        `beginTransaction` the step "Edit connection" or "Delete connection"
        opens first. Only a `route` that is still a "mod_assignment" child of
        "mod_assignments" is written (else `skipped`); the list checks before
        calling that the row still holds the source and target it shows.
        While a host save or restore holds the state nothing is written and
        no step opens (`busy`). Publishes the routes after a change. */
    Outcome editConnection (const juce::ValueTree& route, ConnectionEdit edit);

    /** The same for a row of the macro connections list, as the steps
        "Edit Macro connection" and "Delete Macro connection". A row whose
        source is no longer a macro (8..15) is `skipped`. The list's commit
        callback (route, amount, enabled, remove, new transaction) binds as
        `editMacroConnection (route, { amount, enabled, remove, newTransaction })`. */
    Outcome editMacroConnection (const juce::ValueTree& route, ConnectionEdit edit);

private:
    Outcome writeConnection (const juce::ValueTree& route, ConnectionEdit edit, const juce::String& editName,
                             const juce::String& deleteName, bool macroOnly);
};
} // namespace marlume::product
