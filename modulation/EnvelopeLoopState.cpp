#include "modulation/EnvelopeLoopState.h"

#include "modulation/StoredValueReader.h"

namespace marlume::modulation
{

namespace
{
    const juce::Identifier envelopeLoopsType { "envelope_loops" };
    const juce::Identifier loopType { "loop" };
    const juce::Identifier versionKey { "version" };
    const juce::Identifier indexKey { "index" };
    const juce::Identifier enabledKey { "enabled" };
    const juce::Identifier startKey { "start" };
    const juce::Identifier endKey { "end" };
    const juce::Identifier directionKey { "direction" };
    const juce::Identifier repeatsKey { "repeats" };

    constexpr int storedVersion = 1;

    bool isSupportedVersion (const juce::ValueTree& loops)
    {
        return StoredValueReader::number (loops, versionKey, 0.0) == (double) storedVersion;
    }

    // The reader and the writer agree on which record belongs to an
    // envelope: the first "loop" child carrying its index.
    juce::ValueTree findLoop (const juce::ValueTree& loops, int envelopeIndex)
    {
        for (const auto& child : loops)
            if (child.hasType (loopType) && StoredValueReader::number (child, indexKey, -1.0) == (double) envelopeIndex)
                return child;

        return {};
    }
} // namespace

EnvelopeLoopSettings EnvelopeLoopState::read (const juce::ValueTree& state, int envelopeIndex)
{
    const EnvelopeLoopSettings defaults;

    if (envelopeIndex < 0 || envelopeIndex > 3)
        return defaults;

    const auto loops = state.getChildWithName (envelopeLoopsType);

    if (! loops.isValid() || ! isSupportedVersion (loops))
        return defaults;

    const auto record = findLoop (loops, envelopeIndex);

    if (! record.isValid())
        return defaults;

    EnvelopeLoopSettings s;
    s.start = StoredValueReader::integer (record, startKey, 0);
    s.end = StoredValueReader::integer (record, endKey, 2);
    s.direction = StoredValueReader::integer (record, directionKey, 0);
    s.repeats = StoredValueReader::integer (record, repeatsKey, 0);

    const auto malformed = s.start < 0 || s.end >= 3 || s.end < s.start
                        || (s.direction != 0 && s.direction != 1)
                        || s.repeats < 0 || s.repeats > EnvelopeLoopSettings::maxRepeats;

    if (malformed)
        return defaults;

    s.enabled = StoredValueReader::boolean (record, enabledKey, false);
    return s;
}

bool EnvelopeLoopState::isWriteRefused (const juce::ValueTree& state)
{
    const auto loops = state.getChildWithName (envelopeLoopsType);
    return loops.isValid() && ! isSupportedVersion (loops);
}

bool EnvelopeLoopState::write (juce::ValueTree& state, int envelopeIndex, const EnvelopeLoopSettings& settings,
                               juce::UndoManager* undoManager)
{
    if (envelopeIndex < 0 || envelopeIndex > 3 || ! state.isValid() || isWriteRefused (state))
        return false;

    const auto s = settings.sanitised();
    auto loops = state.getChildWithName (envelopeLoopsType);

    if (! loops.isValid())
    {
        loops = juce::ValueTree (envelopeLoopsType);
        loops.setProperty (versionKey, storedVersion, nullptr);
        state.appendChild (loops, undoManager);
    }

    auto record = findLoop (loops, envelopeIndex);

    if (! record.isValid())
    {
        record = juce::ValueTree (loopType);
        record.setProperty (indexKey, envelopeIndex, nullptr);
        loops.appendChild (record, undoManager);
    }

    record.setProperty (enabledKey, s.enabled, undoManager);
    record.setProperty (startKey, s.start, undoManager);
    record.setProperty (endKey, s.end, undoManager);
    record.setProperty (directionKey, s.direction, undoManager);
    record.setProperty (repeatsKey, s.repeats, undoManager);
    return true;
}

} // namespace marlume::modulation
