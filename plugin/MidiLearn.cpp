/*
 * Keeps the message-side list of bindings and derives the exchange's route table from it. Learned
 * records move from the exchange into the list and from there into the table, while controller
 * values go on to parameters or setters. The parameter id is the lasting key of a binding; its
 * manifest index is looked up again when the manifest or the stored state changes. Public methods
 * take messageLock and may call one another while holding it, since juce::CriticalSection is
 * re-entrant; the private helpers expect it to be held already.
 */
#include "plugin/MidiLearn.h"

#include "modulation/StoredValueReader.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace marlume::product
{
namespace
{
const juce::Identifier assignmentsType { "midi_learn_assignments" };
const juce::Identifier assignmentType { "midi_learn_assignment" };
const juce::Identifier ccProperty { "cc" };
const juce::Identifier channelProperty { "channel" };
const juce::Identifier parameterIdProperty { "parameter_id" };

constexpr int maximumChannel = 16;
constexpr int maximumController = 127;

// Channel 0 passes because it stands for any channel. These limits also keep the subscripts in
// rebuildRoutes inside the table.
bool isStorable (int channel, int cc, const juce::String& id)
{
    return channel >= 0 && channel <= maximumChannel && cc >= 0 && cc <= maximumController && id.isNotEmpty();
}
} // namespace

//==============================================================================
void MidiLearn::buildMidiLearnParameterManifest (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    const juce::ScopedLock lock (messageLock);
    manifest.build (parameters);
    // Published before the routes, because handleController ignores an index at or above this
    // size: with size 10, a route to index 10 would report nothing.
    exchange.setManifestSize ((std::uint32_t) manifest.size());

    // Bindings may have been restored before the manifest was built, so each index is resolved
    // again from its id.
    for (auto& binding : bindings)
        binding.parameterIndex = manifest.indexOf (binding.parameterId);

    rebuildRoutes();
}

bool MidiLearn::registerMidiLearnVirtualParameter (const juce::String& id, std::function<void (float)> setter)
{
    const juce::ScopedLock lock (messageLock);
    const auto index = manifest.addVirtual (id, std::move (setter));
    if (index < 0)
        return false;

    // A binding restored before this target was registered has index -1 until it is given the real
    // one here.
    for (auto& binding : bindings)
        if (binding.parameterId == id)
            binding.parameterIndex = index;

    exchange.setManifestSize ((std::uint32_t) manifest.size());
    rebuildRoutes();
    return true;
}

int MidiLearn::findMidiParameterIndex (const juce::String& id) const
{
    const juce::ScopedLock lock (messageLock);
    return manifest.indexOf (id);
}

int MidiLearn::getMidiLearnManifestSize() const
{
    const juce::ScopedLock lock (messageLock);
    return manifest.size();
}

//==============================================================================
bool MidiLearn::beginMidiLearn (const juce::String& id)
{
    const juce::ScopedLock lock (messageLock);
    const auto index = manifest.indexOf (id);
    exchange.arm (index);
    return index >= 0;
}

bool MidiLearn::isMidiLearning (const juce::String& id) const
{
    const juce::ScopedLock lock (messageLock);
    const auto index = manifest.indexOf (id);
    // The first test matters: with nothing armed the armed index is -1, which would equal the
    // index of an unknown id.
    return index >= 0 && exchange.getArmedIndex() == index;
}

void MidiLearn::clearMidiLearn (const juce::String& id)
{
    const juce::ScopedLock lock (messageLock);

    // A binding learned on the audio thread but not drained yet is cleared too.
    applyPendingMidiLearnBindings();

    const auto index = manifest.indexOf (id);
    // A non-empty id that the manifest lacks carries on, so a kept binding whose target is gone
    // can still be removed from the list.
    if (index < 0 && id.isEmpty())
        return;

    if (index >= 0)
    {
        exchange.disarmIfArmed (index);
        // Taking the index out of the table directly stops the controller at once and spares a
        // full rebuild.
        exchange.getRoutes().removeIndex (index);
    }

    const auto sizeBefore = bindings.size();
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(),
                                    [&id] (const MidiLearnBinding& binding) { return binding.parameterId == id; }),
                    bindings.end());

    if (bindings.size() != sizeBefore)
        exchange.markDirty();
}

int MidiLearn::getMidiLearnCC (const juce::String& id) const
{
    const juce::ScopedLock lock (messageLock);
    // Read from the route table and not from the list, so a binding just learned on the audio
    // thread shows before it is drained.
    return exchange.getRoutes().find (manifest.indexOf (id)).controller;
}

int MidiLearn::getMidiLearnChannel (const juce::String& id) const
{
    const juce::ScopedLock lock (messageLock);
    return exchange.getRoutes().find (manifest.indexOf (id)).row;
}

std::vector<MidiLearnBinding> MidiLearn::getMidiLearnBindings() const
{
    const juce::ScopedLock lock (messageLock);
    return bindings;
}

//==============================================================================
void MidiLearn::applyMidiLearnBinding (int index, int channel, int cc)
{
    const juce::ScopedLock lock (messageLock);

    // The dirty flag is not raised here either, unlike when learned bindings are drained.
    recordBinding (index, channel, cc);
}

void MidiLearn::applyPendingMidiLearnBindings()
{
    const juce::ScopedLock lock (messageLock);

    if (drainBindings())
    {
        rebuildRoutes();
        exchange.markDirty();
    }
}

void MidiLearn::applyPendingMidiLearnValues()
{
    struct Application
    {
        juce::AudioProcessorParameter* parameter;
        std::function<void (float)> setter;
        float value;
    };

    // Drained under the lock, applied after it: parameter listeners, the host's
    // notification and virtual setters may call back into MIDI learn or take
    // locks of their own.
    std::vector<Application> applications;
    {
        const juce::ScopedLock lock (messageLock);
        applyPendingMidiLearnBindings();

        MidiLearnExchange::ControllerValue pending;
        while (exchange.popValue (pending))
        {
            // A record that fails is skipped and draining goes on. The index must be checked
            // before it subscripts the manifest, and clamp would not stop NaN.
            if (! manifest.isValidIndex (pending.parameterIndex) || ! std::isfinite (pending.value))
                continue;

            const auto& entry = manifest[pending.parameterIndex];
            const auto value = std::clamp (pending.value, 0.0f, 1.0f);

            // The setter is copied into the record, so calling it later does not depend on the
            // manifest once the lock is released.
            if (entry.parameter != nullptr)
                applications.push_back ({ entry.parameter, {}, value });
            else if (entry.setter != nullptr)
                applications.push_back ({ nullptr, entry.setter, value });
        }
    }

    // Ring order is kept, so a controller that sent 0.2 and then 0.7 leaves its target at 0.7.
    for (const auto& application : applications)
    {
        if (application.parameter != nullptr)
            application.parameter->setValueNotifyingHost (application.value);
        else
            application.setter (application.value);
    }
}

void MidiLearn::rebuildMidiLearnAudioRoutes()
{
    const juce::ScopedLock lock (messageLock);
    rebuildRoutes();
}

void MidiLearn::clearMidiLearnQueues()
{
    const juce::ScopedLock lock (messageLock);
    exchange.discardQueues();
}

//==============================================================================
void MidiLearn::commitMidiLearnAssignmentsToState (juce::ValueTree state)
{
    // Must run before the lock is taken: the lock is re-entrant, so inside it the parameters and
    // setters would be called with it still held. It also brings freshly learned bindings into the
    // list before the list is written.
    applyPendingMidiLearnValues();
    const juce::ScopedLock lock (messageLock);

    auto assignments = state.getChildWithName (assignmentsType);
    if (! assignments.isValid())
    {
        assignments = juce::ValueTree (assignmentsType);
        state.appendChild (assignments, nullptr);
    }

    // Old rows go first, so bindings removed since the last write do not come back on restore.
    assignments.removeAllChildren (nullptr);

    for (const auto& binding : bindings)
    {
        // Tests isStorable and not isRoutable, so a binding with index -1 is still written. The
        // index itself is not stored, as it only has meaning within this manifest.
        if (! isStorable (binding.channel, binding.cc, binding.parameterId))
            continue;

        juce::ValueTree row (assignmentType);
        row.setProperty (ccProperty, binding.cc, nullptr);
        row.setProperty (channelProperty, binding.channel, nullptr);
        row.setProperty (parameterIdProperty, binding.parameterId, nullptr);
        assignments.appendChild (row, nullptr);
    }

    // Cleared last, because the draining at the top may have raised the flag again.
    exchange.clearDirty();
}

void MidiLearn::restoreMidiLearnAssignmentsFromState (const juce::ValueTree& state)
{
    using marlume::modulation::StoredValueReader;

    const juce::ScopedLock lock (messageLock);
    // Queued records belong to the assignments being replaced; left in place, the next drain would
    // add them to the restored list.
    exchange.discardQueues();
    bindings.clear();

    for (const auto& row : state.getChildWithName (assignmentsType))
    {
        if (! row.hasType (assignmentType))
            continue;

        // The two defaults differ in effect: a controller of -1 fails isStorable and drops the
        // row, while channel 0 is accepted as any channel.
        const auto cc = StoredValueReader::integer (row, ccProperty, -1);
        const auto channel = StoredValueReader::integer (row, channelProperty, 0);
        const auto id = row.getProperty (parameterIdProperty).toString();

        // Goes through the conflict check, so of two rows for channel 1, controller 7, only the
        // later one remains.
        if (isStorable (channel, cc, id))
            replaceConflictingBindings ({ id, manifest.indexOf (id), channel, cc });
    }

    rebuildRoutes();
    exchange.arm (-1);
    exchange.clearDirty();
}

//==============================================================================
void MidiLearn::replaceConflictingBindings (MidiLearnBinding binding)
{
    // One new binding can remove two. With A on channel 1, controller 7 and B on channel 2,
    // controller 7, binding A to channel 2, controller 7 erases both and leaves the new one.
    // Channel 0 and channel 2 do not conflict, since the audio thread tries the message's own
    // channel row before row 0.
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(),
                                    [&binding] (const MidiLearnBinding& existing)
                                    {
                                        return existing.parameterId == binding.parameterId
                                            || (existing.channel == binding.channel && existing.cc == binding.cc);
                                    }),
                    bindings.end());
    bindings.push_back (std::move (binding));
}

bool MidiLearn::drainBindings()
{
    auto drainedAny = false;
    MidiLearnExchange::LearnedBinding learned;

    while (exchange.popBinding (learned))
    {
        // Set even when recordBinding refuses the record, so the caller rebuilds the table from
        // the list in that case too.
        drainedAny = true;
        recordBinding (learned.parameterIndex, learned.channel, learned.cc);
    }

    return drainedAny;
}

void MidiLearn::recordBinding (int index, int channel, int cc)
{
    // The index check must stay first, as the second test already subscripts the manifest.
    if (manifest.isValidIndex (index) && isStorable (channel, cc, manifest[index].parameterId))
        replaceConflictingBindings ({ manifest[index].parameterId, index, channel, cc });
}

bool MidiLearn::isRoutable (const MidiLearnBinding& binding) const
{
    return manifest.isValidIndex (binding.parameterIndex) && isStorable (binding.channel, binding.cc, binding.parameterId);
}

void MidiLearn::rebuildRoutes()
{
    // Built aside and then written cell by cell, so that a controller whose
    // route does not change never reads as unrouted while the table is rebuilt.
    std::array<std::array<std::int32_t, MidiLearnRouteTable::numControllers>, MidiLearnRouteTable::numRows> cells;
    // The array starts uninitialised. Filling it with noRoute also clears the routes of bindings
    // no longer in the list, since all 17 x 128 = 2,176 cells are written out below.
    for (auto& row : cells)
        row.fill (MidiLearnRouteTable::noRoute);

    for (const auto& binding : bindings)
        if (isRoutable (binding))
            cells[(size_t) binding.channel][(size_t) binding.cc] = binding.parameterIndex;

    auto& routes = exchange.getRoutes();
    for (int row = 0; row < MidiLearnRouteTable::numRows; ++row)
        for (int controller = 0; controller < MidiLearnRouteTable::numControllers; ++controller)
            routes.set (row, controller, cells[(size_t) row][(size_t) controller]);
}
} // namespace marlume::product
