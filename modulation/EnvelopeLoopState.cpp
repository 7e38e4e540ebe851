/*
 * Reads and writes the loop settings of one envelope as a record inside a versioned child of the
 * state tree. Both directions look the record up in the same way, so a write updates the record
 * that a later read finds. They treat bad values differently: read drops the whole record in
 * favour of the defaults, while write forces the settings into range first, so that its records
 * pass the checks in read.
 */
#include "modulation/EnvelopeLoopState.h"

#include "modulation/StoredModulationIds.h"
#include "modulation/StoredValueReader.h"

namespace marlume::modulation
{

namespace
{
    const StoredModulationIds& ids() { return StoredModulationIds::get(); }

    constexpr int storedVersion = 1;

    bool isSupportedVersion (const juce::ValueTree& loops)
    {
        return StoredValueReader::number (loops, ids().version, 0.0) == (double) storedVersion;
    }

    // The reader and the writer agree on which record belongs to an
    // envelope: the first "loop" child carrying its index.
    juce::ValueTree findLoop (const juce::ValueTree& loops, int envelopeIndex)
    {
        for (const auto& child : loops)
            if (child.hasType (ids().loop) && StoredValueReader::number (child, ids().index, -1.0) == (double) envelopeIndex)
                return child;

        return {};
    }
} // namespace

EnvelopeLoopSettings EnvelopeLoopState::read (const juce::ValueTree& state, int envelopeIndex)
{
    const EnvelopeLoopSettings defaults;

    if (envelopeIndex < 0 || envelopeIndex > 3)
        return defaults;

    const auto loops = state.getChildWithName (ids().envelopeLoops);

    if (! loops.isValid() || ! isSupportedVersion (loops))
        return defaults;

    const auto record = findLoop (loops, envelopeIndex);

    if (! record.isValid())
        return defaults;

    EnvelopeLoopSettings s;
    s.start = StoredValueReader::integer (record, ids().start, 0);
    s.end = StoredValueReader::integer (record, ids().end, 2);
    s.direction = StoredValueReader::integer (record, ids().direction, 0);
    s.repeats = StoredValueReader::integer (record, ids().repeats, 0);

    // Together the first three tests prove 0 <= start <= end <= 2. One bad field discards the
    // record, so start 1 with end 0 yields the disabled default loop over 0..2.
    const auto malformed = s.start < 0 || s.end >= 3 || s.end < s.start
                        || (s.direction != 0 && s.direction != 1)
                        || s.repeats < 0 || s.repeats > EnvelopeLoopSettings::maxRepeats;

    if (malformed)
        return defaults;

    s.enabled = StoredValueReader::boolean (record, ids().enabled, false);
    return s;
}

bool EnvelopeLoopState::isWriteRefused (const juce::ValueTree& state)
{
    const auto loops = state.getChildWithName (ids().envelopeLoops);
    // A missing container is no obstacle, since write creates it.
    return loops.isValid() && ! isSupportedVersion (loops);
}

bool EnvelopeLoopState::write (juce::ValueTree& state, int envelopeIndex, const EnvelopeLoopSettings& settings,
                               juce::UndoManager* undoManager)
{
    // Each refusal comes before the first change, so a false result leaves the tree untouched.
    if (envelopeIndex < 0 || envelopeIndex > 3 || ! state.isValid() || isWriteRefused (state))
        return false;

    const auto s = settings.sanitised();
    auto loops = state.getChildWithName (ids().envelopeLoops);

    if (! loops.isValid())
    {
        loops = juce::ValueTree (ids().envelopeLoops);
        // No undo manager is needed while the node is still detached; undoing the append below
        // removes it together with its version.
        loops.setProperty (ids().version, storedVersion, nullptr);
        state.appendChild (loops, undoManager);
    }

    auto record = findLoop (loops, envelopeIndex);

    if (! record.isValid())
    {
        record = juce::ValueTree (ids().loop);
        record.setProperty (ids().index, envelopeIndex, nullptr);
        loops.appendChild (record, undoManager);
    }

    // One call can record several undoable changes; starting a transaction around them is left to
    // the caller.
    record.setProperty (ids().enabled, s.enabled, undoManager);
    record.setProperty (ids().start, s.start, undoManager);
    record.setProperty (ids().end, s.end, undoManager);
    record.setProperty (ids().direction, s.direction, undoManager);
    record.setProperty (ids().repeats, s.repeats, undoManager);
    return true;
}

} // namespace marlume::modulation
