#include "plugin/PluginProcessor.h"

#include "arp/ArpModeRouter.h"
#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackLayout.h"
#include "fx/FxRackState.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "modulation/ModulationTargets.h"
#include "modulation/ModulationTypes.h"
#include "modulation/StoredModulationSettings.h"
#include "common/BoundedXmlReader.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "plugin/StateMigration.h"
#include "parameters/ParameterIds.h"
#include "parameters/ParameterLayout.h"
#include "plugin/ProjectStateContainer.h"
#include "presets/MacroNames.h"
#include "presets/authoring/AuthoringRules.h"
#include "presets/authoring/ProposalApply.h"
#include "presets/authoring/ProposalValidation.h"
#include "presets/authoring/VariationMetadata.h"

#include <cmath>

namespace
{
const juce::Identifier stateSchemaVersionId { "state_schema_version" };
const juce::Identifier modAssignmentsType { "mod_assignments" };
const juce::Identifier modAssignmentType { "mod_assignment" };
const juce::Identifier midiLearnAssignmentsType { "midi_learn_assignments" };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier amountProperty { "amount" };

const juce::String mpeEnabledId { "mpe_enabled" };
const juce::String nuvraArpSeedId { "nuvra_arp_seed" };
const juce::String nuvraArpLockSeedId { "nuvra_arp_lock_seed" };
constexpr int nuvraArpSeedRange = 1 << 24;

// The block's merged MIDI fits the engine's MIDI work buffers, so nothing
// after the merge grows either. The keyboard's and the wheels' events take
// at most this much of it (a stored event is a 4-byte position, a 2-byte
// size and its data); the host's events get the rest.
constexpr size_t storedShortEventBytes = 4 + 2 + 3;
constexpr size_t injectedMidiBytes = (marlume::product::KeyboardEventQueue::maximumEventsPerBlock + 2) * storedShortEventBytes;

void logLine (const juce::String& text)
{
    juce::Logger::writeToLog (text);
}

juce::Result stateBusy()
{
    return juce::Result::fail ("MARLUME is busy saving or restoring its state for the host. "
                               "Nothing was changed; try again in a moment.");
}

} // namespace

MARLUMEAudioProcessor::MARLUMEAudioProcessor (marlume::product::EditionDescription description)
    : juce::AudioProcessor (busesOf (description)),
      edition (std::move (description)),
      parameters (*this, &undoManager, edition.stateTreeType, marlume::parameters::createParameterLayout (edition.layoutRules)),
      presetManager (parameters, {}, {}, {}, edition.presetPolicy),
      engine (edition.createEngine()),
      rackOperations (parameters, compoundEditActive,
                      { [this] { publishModulationAssignmentSnapshot(); },
                        [this] { synchroniseFxRackEngine(); },
                        [this] { updateHostLatencyFromFxRack(); },
                        [this] { updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true)); } }),
      modulationPublisher (assignmentExchange, [] (const juce::String& line) { logLine (line); }),
      storedModulation (&undoManager, [this] (const juce::String& name) { beginUndoTransaction (name); })
{
    keyboardState.addListener (&keyboardQueue);
    midiLearn.buildMidiLearnParameterManifest (getParameters());

    // Targets outside the edition's routes have no parameter by design; only
    // a target it can run and lacks a parameter is worth a line.
    auto missing = marlume::product::registerModulationKnobRanges (parameters).missingParameters;
    if (edition.routeAdmission != nullptr)
        for (int t = 0; t < marlume::modulation::numTargets; ++t)
            if (! edition.routeAdmission (marlume::modulation::SourceID (4), marlume::modulation::TargetID (t)))
                missing.removeString (marlume::modulation::getTargetTable()[t].parameterId);

    if (! missing.isEmpty())
        logLine ("MARLUME: modulation targets without parameters: " + missing.joinIntoString (", "));

    modulationPublisher.setRouteAdmission (edition.routeAdmission);
    modulationPublisher.setHooks ({
        edition.publishesUserWavetables ? std::function<juce::Result()> ([this] { return publishUserWavetables(); }) : nullptr,
        [this] { publishCustomLfoShapes(); },
        [this]
        {
            engine->publishExpansionControlState (marlume::modulation::StoredModulationSettings::makeExpansionControlState (
                parameters.state, stateRestoreGeneration.load()));
        } });

    ensureStateMetadata();
    publishModulationAssignmentSnapshot();
    initState = parameters.copyState();
    midiLearn.restoreMidiLearnAssignmentsFromState (parameters.state);

    lastPerformanceSources = storedModulation.getPerformanceSourceSettings (parameters.state);
    for (int i = 0; i < 4; ++i)
    {
        lastEnvelopeLoops[(size_t) i] = storedModulation.getEnvelopeLoopSettings (parameters.state, i);
        lastCustomLfoShapes[(size_t) i] = storedModulation.getCustomLfoShape (parameters.state, i);
    }

    rackLayoutParameter.assign ((size_t) getParameters().size(), 0);
    for (const auto index : rackOperations.getLayoutParameterIndices())
        if (index >= 0 && index < (int) rackLayoutParameter.size())
            rackLayoutParameter[(size_t) index] = 1;

    for (auto* parameter : getParameters())
        parameter->addListener (this);

    startTimerHz (activeTimerHz);
}

juce::AudioProcessor::BusesProperties MARLUMEAudioProcessor::busesOf (const marlume::product::EditionDescription& description)
{
    BusesProperties buses;
    for (const auto& bus : description.inputBuses)
        buses = buses.withInput (bus.name, bus.layout, bus.enabledByDefault);
    for (const auto& bus : description.outputBuses)
        buses = buses.withOutput (bus.name, bus.layout, bus.enabledByDefault);
    return buses;
}

MARLUMEAudioProcessor::~MARLUMEAudioProcessor()
{
    stopTimer();

    for (auto* parameter : getParameters())
        parameter->removeListener (this);

    keyboardState.removeListener (&keyboardQueue);
}

bool MARLUMEAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return edition.supportsBusesLayout != nullptr && edition.supportsBusesLayout (layout);
}

//==============================================================================
void MARLUMEAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The host's thread may wait here: the timer's rack synchronisation and
    // hold-audio work read what prepare sets up.
    const juce::ScopedLock lock (stateLock);
    engine->prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels());
    engine->warmParameterReader (parameters);
    // The block buffer is one of the buffers the arpeggiators swap with.
    blockMidiBytes = marlume::arp::ArpModeRouter::workBufferBytesFor (samplesPerBlock);
    blockMidi.ensureSize (blockMidiBytes);
    blockMidi.clear();

    synchroniseFxRackEngine();
    refreshCachedTailSeconds();
    updateHostLatencyFromFxRack();
}

void MARLUMEAudioProcessor::releaseResources()
{
    // reset walks the rack's chains, which the timer's synchronisation rewrites.
    const juce::ScopedLock lock (stateLock);
    engine->reset();
}

void MARLUMEAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    timerWorkArrived.store (true, std::memory_order_relaxed);
    auto& merged = mergeHostMidi (midi);
    const auto control = processBlockControl (buffer, merged);
    const auto state = acquireBlockState();
    processBlockAudio (buffer, merged, control, state);
    publishBlockTelemetry (control);
}

juce::MidiBuffer& MARLUMEAudioProcessor::mergeHostMidi (const juce::MidiBuffer& hostMidi) noexcept
{
    // The host's buffer is left alone: its storage is the host's (JUCE's VST3
    // wrapper reserves about 2 KiB), and adding the keyboard's and the
    // wheels' events to it could make it grow here. The events are copied as
    // they are stored; a host block larger than the reservation loses its
    // last events rather than allocate.
    blockMidi.clear();

    const auto* data = hostMidi.data.begin();
    const auto size = (size_t) hostMidi.data.size();
    size_t kept = 0;

    if (size <= blockMidiBytes - injectedMidiBytes)
        kept = size;
    else
        for (const auto metadata : hostMidi)
        {
            const auto end = (size_t) (metadata.data - data) + (size_t) metadata.numBytes;
            if (end > blockMidiBytes - injectedMidiBytes)
                break;
            kept = end;
        }

    blockMidi.data.addArray (data, (int) kept);
    return blockMidi;
}

MARLUMEAudioProcessor::BlockControlContract MARLUMEAudioProcessor::processBlockControl (juce::AudioBuffer<float>&,
                                                                                        juce::MidiBuffer& midi) noexcept
{
    BlockControlContract control;

    keyboardQueue.drainInto (midi);

    if (const auto pitch = pendingGuiPitchWheel.exchange (-1); pitch >= 0)
    {
        const auto value = juce::jmin (pitch, 16383);
        const std::uint8_t bytes[] { 0xe0, (std::uint8_t) (value & 0x7f), (std::uint8_t) ((value >> 7) & 0x7f) };
        midi.addEvent (bytes, 3, 0);
    }

    if (const auto modWheel = pendingGuiModWheel.exchange (-1); modWheel >= 0)
    {
        const std::uint8_t bytes[] { 0xb0, 1, (std::uint8_t) juce::jmin (modWheel, 127) };
        midi.addEvent (bytes, 3, 0);
    }

    for (const auto metadata : midi)
    {
        if (metadata.numBytes > 3 || metadata.numBytes < 1)
            continue;

        const auto status = metadata.data[0] & 0xf0;
        if (status == 0xe0 && metadata.numBytes == 3)
            control.incomingPitchWheel = (metadata.data[1] & 0x7f) | ((metadata.data[2] & 0x7f) << 7);
        else if (status == 0xb0 && metadata.numBytes == 3)
        {
            const auto controller = metadata.data[1] & 0x7f;
            const auto value = metadata.data[2] & 0x7f;
            if (controller == 1)
                control.incomingModWheel = value;

            midiLearn.handleMidiLearnController ((metadata.data[0] & 0x0f) + 1, controller, value);
        }
    }

    auto& transport = control.transport;
    transport.isNonRealtime = isNonRealtime();

    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            transport.hasPlayHeadPosition = true;
            transport.isPlaying = position->getIsPlaying();
            transport.isLooping = position->getIsLooping();

            if (const auto bpm = position->getBpm())
            {
                transport.bpm = *bpm;
                transport.hasBpm = true;
            }

            if (const auto ppq = position->getPpqPosition())
            {
                transport.ppqPosition = *ppq;
                transport.hasPpqPosition = true;
            }

            if (const auto samples = position->getTimeInSamples())
            {
                transport.timeInSamples = *samples;
                transport.hasTimeInSamples = true;
            }

            if (const auto barStart = position->getPpqPositionOfLastBarStart())
            {
                transport.ppqPositionOfLastBarStart = *barStart;
                transport.hasLastBarStart = true;
            }

            if (const auto loop = position->getLoopPoints())
            {
                transport.loopStartPpq = loop->ppqStart;
                transport.loopEndPpq = loop->ppqEnd;
                transport.hasLoopPoints = true;
            }

            if (const auto signature = position->getTimeSignature())
            {
                transport.timeSignatureNumerator = signature->numerator;
                transport.timeSignatureDenominator = signature->denominator;
                transport.hasTimeSignature = true;
            }
        }
    }

    return control;
}

MARLUMEAudioProcessor::BlockStateContract MARLUMEAudioProcessor::acquireBlockState() noexcept
{
    return { assignmentExchange.acquire() };
}

void MARLUMEAudioProcessor::processBlockAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               const BlockControlContract& control,
                                               const BlockStateContract& state) noexcept
{
    engine->process (buffer, midi, parameters, control.transport, state.guard.get());
}

void MARLUMEAudioProcessor::publishBlockTelemetry (const BlockControlContract& control) noexcept
{
    if (control.incomingPitchWheel >= 0)
        displayedPitchWheel.store (control.incomingPitchWheel, std::memory_order_relaxed);

    if (control.incomingModWheel >= 0)
        displayedModWheel.store (control.incomingModWheel, std::memory_order_relaxed);
}

//==============================================================================
bool MARLUMEAudioProcessor::timerWorkWaits() const noexcept
{
    // A rack publication or hold audio that waits for the audio thread keeps
    // nothing awake: the block that serves it marks work of its own.
    return timerWorkArrived.load() || stateChanges.hasPendingChange() || midiLearn.isMidiLearnDirty();
}

void MARLUMEAudioProcessor::noteTimerTick (bool foundWork)
{
    if (foundWork)
    {
        quietTimerTicks = 0;
        if (timerDozing.exchange (false))
            startTimerHz (activeTimerHz);
        return;
    }

    if (timerDozing.load() || ++quietTimerTicks < quietTicksBeforeDozing)
        return;

    timerDozing.store (true);
    startTimerHz (dozingTimerHz);
}

void MARLUMEAudioProcessor::tickTimerIfWorkWaits()
{
    if (timerDozing.load() && timerWorkWaits())
        timerCallback();
}

void MARLUMEAudioProcessor::timerCallback()
{
    // A host save or restore may hold the state lock on another thread: skip
    // this tick rather than make the message thread wait.
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
    {
        noteTimerTick (true);
        return;
    }

    // Taken before the work, so that a block or a parameter arriving while
    // it runs keeps the timer awake for the next tick.
    const auto foundWork = timerWorkArrived.exchange (false) || timerWorkWaits();

    midiLearn.applyPendingMidiLearnValues();
    if (midiLearn.takeMidiLearnDirtyFlag())
        midiLearn.commitMidiLearnAssignmentsToState (parameters.state);

    engine->publishSourcePattern (parameters);

    // Publication follows changes (the tree's listeners see edits, undo and
    // redo, loads and restores); an unchanged tick only frees what the audio
    // thread has let go of.
    if (stateChanges.takeModulationChange())
    {
        publishModulationAssignmentSnapshot();
    }
    else
    {
        assignmentExchange.collectRetired();
        engine->collectRetiredUserWavetables();
    }

    const auto rackChanged = stateChanges.takeRackChange();
    if (rackChanged)
    {
        rackOperations.followBypassParameters();
        refreshCachedTailSeconds();
    }

    if (rackChanged || rackPublicationWaiting)
    {
        // While the audio thread has not adopted the last publication (a
        // host that stopped processing, say) the change waits, unbuilt,
        // for a tick at which it can go; one that still fails is tried again.
        if (! engine->canSynchroniseFxRack())
        {
            rackPublicationWaiting = true;
            engine->collectRetiredFxProcessors();
        }
        else
        {
            rackPublicationWaiting = ! synchroniseFxRackEngine();
        }
    }
    else
    {
        // The engine runs the live layout (the last synchronisation went
        // through): hold audio that waited for a requested reset can go now.
        engine->collectRetiredFxProcessors();
        if (holdChunksPending)
            restorePendingMicroGrainHoldState();
    }

    engine->collectMicroGrainHoldRequests();
    updateHostLatencyFromFxRack();
    noteTimerTick (foundWork);
}

void MARLUMEAudioProcessor::parameterValueChanged (int parameterIndex, float)
{
    timerWorkArrived.store (true, std::memory_order_relaxed);
    if (parameterIndex >= 0 && parameterIndex < (int) rackLayoutParameter.size() && rackLayoutParameter[(size_t) parameterIndex] != 0)
        stateChanges.markRackChanged();
}

void MARLUMEAudioProcessor::parameterGestureChanged (int, bool gestureIsStarting)
{
    if (! gestureIsStarting || compoundEdits.openPendingStepForGesture() || compoundEditActive.load())
        return;

    // While a host restore holds the state (it clears the undo history
    // anyway), the gesture joins the current transaction. Trying the lock
    // also keeps this flush apart from a restore: JUCE calls us holding the
    // parameter's listener lock and the flush takes the parameter state's
    // lock, while a restore takes them the other way round.
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return;

    parameters.copyState();
    undoManager.beginNewTransaction ({});
}

bool MARLUMEAudioProcessor::beginUndoTransaction (const juce::String& name)
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return false;

    parameters.copyState();
    undoManager.beginNewTransaction (name);
    return true;
}

void MARLUMEAudioProcessor::commitPendingParameterSyncs()
{
    const juce::ScopedTryLock lock (stateLock);
    if (lock.isLocked())
        parameters.copyState();
}

void MARLUMEAudioProcessor::updateHostLatencyFromFxRack()
{
    const auto latency = engine->getPublishedFxRackLatencySamples();
    if (latency != reportedLatencySamples)
    {
        setLatencySamples (latency);
        reportedLatencySamples = latency;
        ++latencyReports;
    }
}

void MARLUMEAudioProcessor::refreshCachedTailSeconds()
{
    // The slots as the rack plays them: an effect's bypass is its parameter.
    const auto tail = getFxRegistry().getTailSeconds (rackOperations.getOrderedFxSlots());
    cachedTailSeconds.store (tail, std::memory_order_relaxed);
}

bool MARLUMEAudioProcessor::synchroniseFxRackEngine()
{
    // The layout goes through getOrderedFxSlots, so an OTT's bypass is its
    // host parameter (automation included).
    fxRackLayoutBuilds.fetch_add (1, std::memory_order_relaxed);
    const auto published = engine->synchroniseFxRack (rackOperations.buildLayout(), getFxRegistry());
    engine->collectRetiredFxProcessors();

    // Only now does the published chain hold the live state's effects: a
    // failed synchronisation (the audio thread has not adopted the last
    // publication yet) leaves the hold audio pending for a later tick.
    if (published)
        restorePendingMicroGrainHoldState();

    return published;
}

//==============================================================================
// The FX rack. The lock keeps the edits apart from a host save or restore on
// the host's thread; the message thread never waits for it.
namespace
{
template <typename Result, typename Operation>
Result withStateLock (juce::CriticalSection& lock, Result whenBusy, Operation&& operation)
{
    const juce::ScopedTryLock scoped (lock);
    return scoped.isLocked() ? operation() : whenBusy;
}

template <typename Operation>
void withStateLock (juce::CriticalSection& lock, Operation&& operation)
{
    const juce::ScopedTryLock scoped (lock);
    if (scoped.isLocked())
        operation();
}
} // namespace

juce::ValueTree MARLUMEAudioProcessor::getFxRackState() const
{
    return withStateLock (stateLock, juce::ValueTree(), [this] { return rackOperations.getFxRackState(); });
}

std::optional<marlume::product::FxRackReading> MARLUMEAudioProcessor::tryReadFxRack() const
{
    const juce::ScopedTryLock scoped (stateLock);
    if (! scoped.isLocked())
        return std::nullopt;
    return rackOperations.readRack();
}

bool MARLUMEAudioProcessor::tryEditFxRack (const std::function<void (marlume::product::FxRackOperations&)>& edit)
{
    const juce::ScopedTryLock scoped (stateLock);
    if (! scoped.isLocked())
        return false;
    if (edit)
        edit (rackOperations);
    return true;
}

std::vector<marlume::fx::FxSlotSnapshot> MARLUMEAudioProcessor::getOrderedFxSlots() const
{
    return withStateLock (stateLock, std::vector<marlume::fx::FxSlotSnapshot>(), [this] { return rackOperations.getOrderedFxSlots(); });
}

marlume::fx::ParallelFxSettings MARLUMEAudioProcessor::getParallelFxSettings() const
{
    return withStateLock (stateLock, marlume::fx::ParallelFxSettings(), [this] { return rackOperations.getParallelFxSettings(); });
}

bool MARLUMEAudioProcessor::isFxRackBypassed() const
{
    return withStateLock (stateLock, false, [this] { return rackOperations.isFxRackBypassed(); });
}

bool MARLUMEAudioProcessor::isCurrentFxSlotGeneration (int slotId, std::int64_t generation) const
{
    return withStateLock (stateLock, false, [&] { return rackOperations.isCurrentFxSlotGeneration (slotId, generation); });
}

marlume::fx::FxSlotIdentity MARLUMEAudioProcessor::assignFxSlot (int slotId, const juce::String& effectId, int order,
                                                                 std::int64_t seed, marlume::fx::ParallelFxBranch branch)
{
    return withStateLock (stateLock, marlume::fx::FxSlotIdentity(),
                          [&] { return rackOperations.assignFxSlot (slotId, effectId, order, seed, branch); });
}

marlume::fx::FxSlotIdentity MARLUMEAudioProcessor::removeFxSlot (int slotId)
{
    return withStateLock (stateLock, marlume::fx::FxSlotIdentity(), [&] { return rackOperations.removeFxSlot (slotId); });
}

void MARLUMEAudioProcessor::clearFxRack()
{
    withStateLock (stateLock, [this] { rackOperations.clearFxRack(); });
}

void MARLUMEAudioProcessor::setFxRackBypassed (bool bypassed)
{
    withStateLock (stateLock, [&] { rackOperations.setFxRackBypassed (bypassed); });
}

void MARLUMEAudioProcessor::setParallelFxSettings (marlume::fx::ParallelFxSettings settings, bool withUndoTransaction)
{
    withStateLock (stateLock, [&] { rackOperations.setParallelFxSettings (settings, withUndoTransaction); });
}

bool MARLUMEAudioProcessor::setFxSlotBranch (const marlume::fx::FxSlotIdentity& identity, marlume::fx::ParallelFxBranch branch,
                                             bool withUndoTransaction)
{
    return withStateLock (stateLock, false, [&] { return rackOperations.setFxSlotBranch (identity, branch, withUndoTransaction); });
}

bool MARLUMEAudioProcessor::moveFxSlot (int slotId, int order)
{
    return withStateLock (stateLock, false, [&] { return rackOperations.moveFxSlot (slotId, order); });
}

bool MARLUMEAudioProcessor::setFxSlotBypassed (int slotId, bool bypassed)
{
    return withStateLock (stateLock, false, [&] { return rackOperations.setFxSlotBypassed (slotId, bypassed); });
}

bool MARLUMEAudioProcessor::setFxSlotCollapsed (int slotId, bool collapsed)
{
    return withStateLock (stateLock, false, [&] { return rackOperations.setFxSlotCollapsed (slotId, collapsed); });
}

void MARLUMEAudioProcessor::clearFxSlotModulationRoutes (int slotId)
{
    withStateLock (stateLock, [&] { rackOperations.clearFxSlotModulationRoutes (slotId); });
}

void MARLUMEAudioProcessor::resetFxSlotParametersToDefaults (int slotId)
{
    withStateLock (stateLock, [&] { rackOperations.resetFxSlotParametersToDefaults (slotId); });
}

void MARLUMEAudioProcessor::publishModulationAssignmentSnapshot()
{
    // While a host save or restore holds the lock, the next timer tick
    // publishes instead: the message thread never waits here.
    const juce::ScopedTryLock lock (stateLock);
    if (lock.isLocked())
        modulationPublisher.publish (parameters.state);
}

void MARLUMEAudioProcessor::publishCustomLfoShapes()
{
    customLfoTableCache.refresh (parameters.state, [this] (const marlume::modulation::CustomLfoTableSet& tables)
                                 { engine->publishCustomLfoTables (tables); });
}

namespace
{
juce::Result resultOf (marlume::modulation::StoredEditResult result, const juce::String& refusal)
{
    return result == marlume::modulation::StoredEditResult::refused ? juce::Result::fail (refusal) : juce::Result::ok();
}
} // namespace

marlume::modulation::PerformanceSourceSettings MARLUMEAudioProcessor::getPerformanceSourceSettings() const
{
    return readStoredSetting (lastPerformanceSources, [this] { return storedModulation.getPerformanceSourceSettings (parameters.state); });
}

juce::Result MARLUMEAudioProcessor::setPerformanceSourceSettings (marlume::modulation::PerformanceSourceSettings settings,
                                                                  bool createUndoStep)
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    const auto result = storedModulation.setPerformanceSourceSettings (parameters.state, settings, createUndoStep);
    if (result == marlume::modulation::StoredEditResult::written)
    {
        publishModulationAssignmentSnapshot();
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    return resultOf (result, "The performance sources were saved by a newer MARLUME and cannot be edited here.");
}

marlume::modulation::EnvelopeLoopSettings MARLUMEAudioProcessor::getEnvelopeLoopSettings (int envelope) const
{
    const auto read = [this, envelope] { return storedModulation.getEnvelopeLoopSettings (parameters.state, envelope); };
    if (envelope < 0 || envelope >= (int) lastEnvelopeLoops.size())
        return marlume::modulation::EnvelopeLoopSettings {};

    return readStoredSetting (lastEnvelopeLoops[(size_t) envelope], read);
}

juce::Result MARLUMEAudioProcessor::setEnvelopeLoopSettings (int envelope,
                                                             const marlume::modulation::EnvelopeLoopSettings& settings,
                                                             bool createUndoStep)
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    const auto result = storedModulation.setEnvelopeLoopSettings (parameters.state, envelope, settings, createUndoStep);
    if (result == marlume::modulation::StoredEditResult::written)
    {
        publishModulationAssignmentSnapshot();
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    return resultOf (result, "This envelope loop cannot be edited: the envelope does not exist or its loops were saved by a newer MARLUME.");
}

marlume::modulation::CustomLfoShape MARLUMEAudioProcessor::getCustomLfoShape (int index) const
{
    const auto clamped = juce::jlimit (0, (int) lastCustomLfoShapes.size() - 1, index);
    return readStoredSetting (lastCustomLfoShapes[(size_t) clamped],
                              [this, clamped] { return storedModulation.getCustomLfoShape (parameters.state, clamped); });
}

juce::Result MARLUMEAudioProcessor::setCustomLfoShape (int index, const marlume::modulation::CustomLfoShape& shape)
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    const auto result = storedModulation.setCustomLfoShape (parameters.state, index, shape);
    if (result == marlume::modulation::StoredEditResult::written)
    {
        publishCustomLfoShapes();
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    return resultOf (result, "The LFO shape was not stored: its points must be sorted, finite and within range, and the LFO must exist.");
}

//==============================================================================
void MARLUMEAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Holding the state lock (rather than asking which thread this is) is what
    // makes it safe to commit bookkeeping into the tree and capture the
    // engine's hold audio: no timer tick, restore or preset load can run now.
    const juce::ScopedLock lock (stateLock);

    midiLearn.commitMidiLearnAssignmentsToState (parameters.state);
    ensureStateMetadata();

    // The copy's flags follow its bypass parameters (a tick may not have
    // passed since the host last moved one), so the state reads the same to
    // whatever opens it.
    auto state = parameters.copyState();
    marlume::product::FxRackOperations::followStoredBypassParameters (state);
    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    const auto width = editorWidth.load();
    const auto height = editorHeight.load();
    if (width > 0 && height > 0)
    {
        xml->setAttribute (editorWidthAttribute, width);
        xml->setAttribute (editorHeightAttribute, height);
    }

    juce::MemoryBlock xmlBlock;
    copyXmlToBinary (*xml, xmlBlock);

    // Until a restored state's hold audio has reached its chain, the running
    // effects still hold the previous state's: the state saves its own.
    std::vector<juce::MemoryBlock> chunks;
    if (! holdStateReplacementDue)
        chunks = engine->createMicroGrainHoldStateChunks();
    if (holdChunksPending)
        chunks.insert (chunks.end(), pendingHoldChunks.begin(), pendingHoldChunks.end());

    marlume::presets::ProjectStateContainer::write (xmlBlock, chunks, destData);
}

void MARLUMEAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryBlock xmlBlock;
    std::vector<juce::MemoryBlock> chunks;
    std::unique_ptr<juce::XmlElement> xml;

    if (marlume::presets::ProjectStateContainer::read (data, sizeInBytes, xmlBlock, chunks))
        xml = marlume::product::BoundedXmlReader::readBinaryXml (xmlBlock.getData(), xmlBlock.getSize());
    else
        xml = marlume::product::BoundedXmlReader::readBinaryXml (data, (size_t) sizeInBytes);

    if (xml == nullptr)
        return;

    const auto hasSize = xml->hasAttribute (editorWidthAttribute) && xml->hasAttribute (editorHeightAttribute);
    const auto restoredWidth = xml->getIntAttribute (editorWidthAttribute, 0);
    const auto restoredHeight = xml->getIntAttribute (editorHeightAttribute, 0);
    xml->removeAttribute (editorWidthAttribute);
    xml->removeAttribute (editorHeightAttribute);

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || ! tree.hasType (parameters.state.getType()))
        return;

    const juce::ScopedLock lock (stateLock);

    std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> preparedSlots;
    if (const auto prepared = prepareUserWavetableState (tree, preparedSlots); prepared.failed())
    {
        logLine ("MARLUME: state was not restored: " + prepared.getErrorMessage());
        return;
    }

    const auto savedBypassValues = marlume::product::FxRackOperations::findSavedBypassValues (tree);
    sanitiseRestoredState (tree);
    edition.migrateState (tree, getFxRegistry());
    marlume::product::FxRackOperations::alignStoredBypassFlags (tree, savedBypassValues);
    parameters.replaceState (tree);
    commitUserWavetableState (std::move (preparedSlots));

    if (hasSize)
    {
        editorWidth.store (restoredWidth);
        editorHeight.store (restoredHeight);
    }

    ++stateLoadGeneration;
    ++stateRestoreGeneration;

    ensureStateMetadata();
    modulationPublisher.forgetReportedProblems();
    engine->publishSourcePattern (parameters);
    publishModulationAssignmentSnapshot();
    midiLearn.restoreMidiLearnAssignmentsFromState (parameters.state);

    setPendingHoldChunks (std::move (chunks));

    synchroniseFxRackEngine();
    refreshCachedTailSeconds();
    undoManager.clearUndoHistory();
    xml.reset();
    releaseInsideStateLock (tree);
}

void MARLUMEAudioProcessor::releaseInsideStateLock (juce::ValueTree& tree)
{
    // The new tree (and the XML a restore built it from) share reference-counted
    // strings and objects with the live state. Dropping our references while
    // the lock is held means the last reference, when a later replacement
    // discards this state, is released under the lock by the thread that
    // replaced it, so every release is ordered by the lock and not only by
    // JUCE's (uninstrumented) atomic reference counts.
    tree = {};
}

void MARLUMEAudioProcessor::ensureStateMetadata()
{
    auto state = parameters.state;
    state.setProperty (stateSchemaVersionId, stateSchemaVersion, nullptr);

    marlume::product::StateMigration::ensureRouteMetadata (state);

    if (! state.getChildWithName (midiLearnAssignmentsType).isValid())
        state.appendChild (juce::ValueTree (midiLearnAssignmentsType), nullptr);

    marlume::fx::FxRackState::ensureRackState (state, nullptr);
}

void MARLUMEAudioProcessor::sanitiseRestoredState (juce::ValueTree& tree) const
{
    tree.removeProperty (editorWidthAttribute, nullptr);
    tree.removeProperty (editorHeightAttribute, nullptr);

    for (auto child : tree)
    {
        if (child.hasType (paramType) && child.hasProperty (valueProperty))
        {
            const auto value = (float) child.getProperty (valueProperty);
            if (std::isfinite (value))
                continue;

            if (auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString()))
                child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
            else
                child.removeProperty (valueProperty, nullptr);
        }
        else if (child.hasType (modAssignmentsType))
        {
            marlume::modulation::assignment_state::resetNonFiniteAmounts (child);
        }
    }
}

void MARLUMEAudioProcessor::restorePendingMicroGrainHoldState()
{
    // A requested engine reset would clear what is posted now: wait until
    // the audio thread has served it.
    if (engine->isResetRequested() || ! holdChunksPending || engine->getMaximumBlockSize() <= 0)
        return;

    // Chunks left over from an earlier attempt are tried again only once a
    // different chain has been published (its serial changed).
    const auto serial = engine->getPublishedFxRackSnapshotForDiagnostics().serial;
    if (! holdStateReplacementDue && serial == holdRestoreSerial)
        return;

    if (holdStateReplacementDue)
        engine->clearMicroGrainHoldState();

    // Chunks naming an effect the chain does not hold stay pending (and are
    // saved again) until a chain holds it or a later state replaces them.
    std::vector<juce::MemoryBlock> unclaimed;
    engine->restoreMicroGrainHoldStateChunks (pendingHoldChunks, unclaimed);
    holdStateReplacementDue = false;
    holdRestoreSerial = serial;
    pendingHoldChunks = std::move (unclaimed);
    pendingHoldChunkCount = pendingHoldChunks.size();
    holdChunksPending = ! pendingHoldChunks.empty();
}

void MARLUMEAudioProcessor::setPendingHoldChunks (std::vector<juce::MemoryBlock> chunks)
{
    pendingHoldChunks = std::move (chunks);
    pendingHoldChunkCount = pendingHoldChunks.size();
    holdChunksPending = true;
    holdStateReplacementDue = true;
}

//==============================================================================
juce::Result MARLUMEAudioProcessor::prepareUserWavetableState (const juce::ValueTree& state,
                                                               std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2>& slots) const
{
    // The caller holds the state lock (the restore paths).
    return userWavetableOperations.prepare (state, slots);
}

void MARLUMEAudioProcessor::commitUserWavetableState (std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> slots)
{
    userWavetableOperations.commit (std::move (slots));
}

juce::Result MARLUMEAudioProcessor::publishUserWavetables()
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    return userWavetableOperations.publish();
}

juce::Result MARLUMEAudioProcessor::applyUserWavetable (int osc, const marlume::wavetable::authoring::Document& document)
{
    const juce::ScopedTryLock lock (stateLock);
    return lock.isLocked() ? userWavetableOperations.apply (osc, document) : stateBusy();
}

juce::Result MARLUMEAudioProcessor::selectUserWavetable (int osc, const juce::String& id)
{
    const juce::ScopedTryLock lock (stateLock);
    return lock.isLocked() ? userWavetableOperations.select (osc, id) : stateBusy();
}

juce::Result MARLUMEAudioProcessor::removeUserWavetable (const juce::String& id)
{
    const juce::ScopedTryLock lock (stateLock);
    return lock.isLocked() ? userWavetableOperations.remove (id) : stateBusy();
}

std::vector<marlume::wavetable::authoring::Document> MARLUMEAudioProcessor::getUserWavetableDocuments() const
{
    // A host restore may swap the tree on its own thread: read under the lock.
    return readStoredSetting (lastUserWavetableDocuments, [this] { return userWavetableOperations.getDocuments(); });
}

MARLUMEAudioProcessor::UserWavetableBankUsage MARLUMEAudioProcessor::getUserWavetableBankUsage() const
{
    return readStoredSetting (lastUserWavetableBankUsage, [this] { return userWavetableOperations.getBankUsage(); });
}

std::shared_ptr<const marlume::wavetable::UserWavetable> MARLUMEAudioProcessor::getUserWavetable (int osc) const
{
    if (osc != 0 && osc != 1)
        return nullptr;

    return readStoredSetting (lastUserWavetables[(size_t) osc], [this, osc] { return userWavetableOperations.getTable (osc); });
}

juce::Result MARLUMEAudioProcessor::createWavetableAuthoringDocument (int osc, marlume::wavetable::authoring::Document& out) const
{
    const juce::ScopedTryLock lock (stateLock);
    return lock.isLocked() ? userWavetableOperations.createAuthoringDocument (osc, out) : stateBusy();
}

//==============================================================================
juce::String MARLUMEAudioProcessor::getMacroName (int macroIndex) const
{
    if (macroIndex < 0 || macroIndex >= (int) lastMacroNames.size())
        return {};

    return readStoredSetting (lastMacroNames[(size_t) macroIndex],
                              [this, macroIndex] { return marlume::presets::macro_names::get (parameters.state, macroIndex); });
}

juce::Result MARLUMEAudioProcessor::setMacroName (int macroIndex, const juce::String& name)
{
    if (macroIndex < 0 || macroIndex >= marlume::presets::macro_names::numMacros)
        return juce::Result::ok();

    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    if (marlume::presets::macro_names::sanitise (name) == marlume::presets::macro_names::get (parameters.state, macroIndex))
        return juce::Result::ok();

    beginUndoTransaction ("Rename Macro " + juce::String (macroIndex + 1));

    if (marlume::presets::macro_names::set (parameters.state, macroIndex, name, undoManager))
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));

    return juce::Result::ok();
}

bool MARLUMEAudioProcessor::randomizeNuvraArpSeed()
{
    if (const auto* lock = parameters.getParameter (nuvraArpLockSeedId); lock != nullptr && lock->getValue() >= 0.5f)
        return false;

    auto* seed = parameters.getParameter (nuvraArpSeedId);
    if (seed == nullptr)
        return false;

    const auto current = juce::roundToInt (seed->convertFrom0to1 (seed->getValue()));
    auto next = juce::Random::getSystemRandom().nextInt (nuvraArpSeedRange);
    if (next == current)
        next = (next + 1) % nuvraArpSeedRange;

    seed->beginChangeGesture();
    seed->setValueNotifyingHost (seed->convertTo0to1 ((float) next));
    seed->endChangeGesture();
    return true;
}

//==============================================================================
juce::Result MARLUMEAudioProcessor::applyPresetTree (juce::ValueTree& tree)
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> preparedSlots;
    if (const auto prepared = prepareUserWavetableState (tree, preparedSlots); prepared.failed())
        return prepared;

    editorNavigation.store (0);

    // A preset file is outside input just like a host state: non-finite
    // values must not become live parameter values or route amounts.
    const auto savedBypassValues = marlume::product::FxRackOperations::findSavedBypassValues (tree);
    sanitiseRestoredState (tree);
    edition.migrateState (tree, getFxRegistry());
    marlume::product::FxRackOperations::alignStoredBypassFlags (tree, savedBypassValues);
    keepCurrentMpeSetting (tree);
    parameters.replaceState (tree);
    commitUserWavetableState (std::move (preparedSlots));

    ++stateLoadGeneration;
    engine->requestReset();
    finishWholesaleReplacement();

    releaseInsideStateLock (tree);
    return juce::Result::ok();
}

juce::Result MARLUMEAudioProcessor::resetToInitPreset()
{
    if (! initState.isValid())
        return juce::Result::ok();

    // The init preset replaces the state like a preset load, so it takes the
    // state lock too: a host save must never copy a half-replaced tree.
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    editorNavigation.store (0);

    auto tree = initState.createCopy();
    std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> preparedSlots;
    if (const auto prepared = prepareUserWavetableState (tree, preparedSlots); prepared.failed())
        return prepared;

    keepCurrentMpeSetting (tree);
    parameters.replaceState (tree);
    commitUserWavetableState (std::move (preparedSlots));

    ++stateLoadGeneration;
    engine->requestReset();

    setGuiPitchWheelValue (8192);
    setGuiModWheelValue (0);

    finishWholesaleReplacement();
    updateHostLatencyFromFxRack();

    releaseInsideStateLock (tree);
    return juce::Result::ok();
}

void MARLUMEAudioProcessor::keepCurrentMpeSetting (juce::ValueTree& tree) const
{
    if (const auto* mpe = parameters.getParameter (mpeEnabledId))
        marlume::product::StateMigration::setParameterPlainValue (tree, mpeEnabledId, mpe->convertFrom0to1 (mpe->getValue()));
}

void MARLUMEAudioProcessor::finishWholesaleReplacement()
{
    ensureStateMetadata();
    modulationPublisher.forgetReportedProblems();
    publishModulationAssignmentSnapshot();
    midiLearn.restoreMidiLearnAssignmentsFromState (parameters.state);

    // An empty pending list clears the engine's hold audio once the reset
    // requested by the caller has been served.
    setPendingHoldChunks ({});

    synchroniseFxRackEngine();
    refreshCachedTailSeconds();
    undoManager.clearUndoHistory();
}

juce::Result MARLUMEAudioProcessor::saveCommittedState (const std::function<juce::Result()>& save)
{
    // The saved preset carries the current MIDI-learn bindings and metadata;
    // the lock keeps a host restore from replacing the tree mid-save.
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    midiLearn.commitMidiLearnAssignmentsToState (parameters.state);
    ensureStateMetadata();
    rackOperations.followBypassParameters();
    return save();
}

//==============================================================================
void MARLUMEAudioProcessor::setGuiPitchWheelValue (int value) noexcept
{
    const auto clamped = juce::jlimit (0, 16383, value);
    displayedPitchWheel.store (clamped, std::memory_order_relaxed);
    pendingGuiPitchWheel.store (clamped);
}

void MARLUMEAudioProcessor::setGuiModWheelValue (int value) noexcept
{
    const auto clamped = juce::jlimit (0, 127, value);
    displayedModWheel.store (clamped, std::memory_order_relaxed);
    pendingGuiModWheel.store (clamped);
}

//==============================================================================
// Preset authoring. The steps below write into the live state under the
// state-work lock, which applyPresetAuthoringProposal and performUndoRedo
// hold around every perform and undo of the action (the lock is recursive).
juce::Result MARLUMEAudioProcessor::applyPresetAuthoringProposal (const marlume::presets::authoring::Proposal& proposal,
                                                                  const juce::String& newPresetName)
{
    namespace authoring = marlume::presets::authoring;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
        return juce::Result::fail ("Preset authoring Apply requires the message thread");

    const auto variation = proposal.kind == authoring::Proposal::variationKind;
    if (! variation && newPresetName.isNotEmpty())
        return juce::Result::fail ("Macro capture cannot save a named variation");

    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    if (const auto valid = authoring::validateProposalPatch (parameters, proposal, variation, edition.authoringPolicy); valid.failed())
        return valid;

    if (! authoring::capture (parameters).state.isEquivalentTo (proposal.baseline))
        return juce::Result::fail ("Preset changed since capture; capture again before Apply");

    authoring::AfterApply afterApply;
    if (variation)
    {
        marlume::presets::PresetInfo source;
        if (const auto resolved = authoring::resolveVariationMetadata (proposal.baseline, presetManager.getLibraryPresets(), source);
            resolved.failed())
            return resolved;

        authoring::NameExists nameExists = [this, category = source.category] (const juce::String& name)
        {
            if (presetManager.userPresetExists (name, category, {}))
                return true;

            for (const auto& preset : presetManager.getLibraryPresets())
                if (preset.name.equalsIgnoreCase (name))
                    return true;

            return false;
        };

        juce::String safeName;
        if (const auto named = authoring::validateNewPresetName (newPresetName, source.name, nameExists, safeName); named.failed())
            return named;

        afterApply = [this, source, safeName, nameExists] (juce::ValueTree& target)
        {
            if (nameExists (safeName))
                return juce::Result::fail ("A preset already uses that name; choose a new name");

            rackOperations.followBypassParameters();
            if (const auto saved = presetManager.saveUserPreset (safeName, source.category, source.tags, false, {}); saved.failed())
                return saved;

            target = authoring::capture (parameters).state;
            ++stateLoadGeneration;
            updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
            return juce::Result::ok();
        };
    }

    const auto context = std::make_shared<authoring::MatrixPatchContext> (parameters.state, proposal);

    const authoring::CurrentState currentState = [this] { return authoring::capture (parameters).state; };

    const authoring::ApplyState applyState = [this, ids = proposal.parameterIds, context] (const juce::ValueTree& tree)
    {
        const juce::ScopedTryLock writeLock (stateLock);
        if (! writeLock.isLocked())
            return false;

        // No parameter gesture may open a transaction of its own meanwhile.
        struct CompoundEdit
        {
            std::atomic<bool>& flag;
            const bool previous;
            ~CompoundEdit() { flag.store (previous); }
        } const compoundEdit { compoundEditActive, compoundEditActive.exchange (true) };

        if (! authoring::writeProposalPatch (parameters, tree, ids, *context))
            return false;

        // A parameter keeps its value snapped to its range and step. The tree
        // stores what the parameter holds, so the parameter state's next flush
        // finds nothing to record as an undo step of its own.
        for (const auto& id : ids)
        {
            const auto* parameter = parameters.getParameter (id);
            const auto held = parameter->convertFrom0to1 (parameter->getValue());
            if (auto node = authoring::parameterNode (parameters.state, id); (float) node.getProperty (valueProperty) != held)
                node.setProperty (valueProperty, held, nullptr);
        }

        publishModulationAssignmentSnapshot();
        ++stateLoadGeneration;
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
        return true;
    };

    const authoring::BeginTransaction beginTransaction = [this] (const juce::String& name)
    {
        parameters.copyState();
        undoManager.beginNewTransaction (name);
    };

    return authoring::applyWithUndo (proposal, undoManager, currentState, applyState, beginTransaction, std::move (afterApply));
}

juce::Result MARLUMEAudioProcessor::capturePresetAuthoringSnapshot (marlume::presets::authoring::Snapshot& snapshot) const
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    snapshot = marlume::presets::authoring::capture (parameters);
    return juce::Result::ok();
}

juce::Result MARLUMEAudioProcessor::performUndoRedo (bool undo, bool* stepReplayed)
{
    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return stateBusy();

    parameters.copyState();
    const auto replayed = undo ? undoManager.undo() : undoManager.redo();
    if (stepReplayed != nullptr)
        *stepReplayed = replayed;

    return juce::Result::ok();
}
