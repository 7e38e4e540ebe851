#pragma once

#include "arp/ArpModeRouter.h"
#include "dsp/EditionEngine.h"
#include "modulation/AssignmentSnapshotExchange.h"
#include "modulation/CustomLfoTableCache.h"
#include "modulation/StoredModulationSettings.h"
#include "fx/registry/FxRegistry.h"
#include "plugin/EditionDescription.h"
#include "plugin/CompoundEditGate.h"
#include "plugin/FxRackOperations.h"
#include "plugin/KeyboardEventQueue.h"
#include "plugin/MidiLearn.h"
#include "plugin/StateChangeTracker.h"
#include "plugin/ModulationAssignmentPublisher.h"
#include "plugin/PresetOperations.h"
#include "plugin/UserWavetableOperations.h"
#include "presets/PresetManager.h"
#include "presets/authoring/Proposal.h"
#include "presets/authoring/Snapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace marlume::wavetable { class UserWavetable; }
namespace marlume::dsp { class DspEngine; }

/**
    The object the host talks to.

    It owns the parameter state (whose tree is the whole plug-in state), the
    undo manager, the preset manager and the DSP engine, answers the host's
    lifecycle calls, saves and restores the state, and runs a 30 Hz timer that
    moves work between the threads: it publishes modulation and the rack
    layout when the state tree (or an effect's bypass parameter) changed since its last
    tick, and otherwise only frees what the audio thread has let go of.

    Threads. processBlock runs on the host's audio thread and takes no lock.
    Everything else runs on the message thread, except the host's lifecycle
    and state calls (prepareToPlay, releaseResources, state save and restore),
    which hosts make from a thread of their own. On Linux, JUCE runs timers on
    its own message thread meanwhile, so every piece of state work is
    serialised by `stateLock`: the timer's duties; host save and restore;
    prepareToPlay and releaseResources (which set up what the timer's rack
    synchronisation reads); preset loads and saves and the init preset; the
    editor's edits of the state tree and the undo history (stored modulation
    settings, macro names, undo transactions, parameter gestures) and its reads
    of the stored settings. Only the host's own calls wait for the lock. The
    message thread never does: the timer skips a tick when the lock is busy,
    editor edits and preset operations answer that the state is busy, a
    gesture opens no transaction of its own, and the getters of stored
    settings answer what they read last.
*/
class alignas (64) MARLUMEAudioProcessor final : public juce::AudioProcessor,
                                                 public juce::Timer,
                                                 public juce::AudioProcessorParameter::Listener
{
public:
    /** The first part of a block: the transport and the wheel values seen. */
    struct BlockControlContract
    {
        marlume::arp::HostTransportInfo transport;
        std::int32_t incomingPitchWheel = -1;
        std::int32_t incomingModWheel = -1;
    };

    /** The second part of a block: the acquired route snapshot, valid until
        the contract is destroyed. */
    struct BlockStateContract
    {
        marlume::modulation::AssignmentSnapshotExchange::ReadGuard guard;
    };

    /** The synthesiser edition. */
    MARLUMEAudioProcessor();

    /** The edition the description describes (see EditionDescription). */
    explicit MARLUMEAudioProcessor (marlume::product::EditionDescription description);
    ~MARLUMEAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return edition.name; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return cachedTailSeconds.load (std::memory_order_relaxed); }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Ticks at `activeTimerHz` while anything needs it: audio blocks, moved
        parameters, tree changes, work that waits. After `quietTicksBeforeDozing`
        ticks that found none of these it dozes at `dozingTimerHz`, and the
        first tick that finds work again wakes it. */
    void timerCallback() override;
    static constexpr int activeTimerHz = 30, dozingTimerHz = 10, quietTicksBeforeDozing = 30;
    /** Message thread (the editor's frame): while the timer dozes and work
        waits for it (a block's MIDI-learned values, a moved parameter, a tree
        change), runs a tick now, so that what it applies shows at this frame. */
    void tickTimerIfWorkWaits();
    bool isTimerDozing() const noexcept { return timerDozing.load(); }
    /** Any thread (the host's automation too): marks the rack layout stale
        when an effect's bypass parameter moves. Lock-free. */
    void parameterValueChanged (int parameterIndex, float) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    //==============================================================================
    // Block steps, in the order processBlock runs them (audio thread).
    BlockControlContract processBlockControl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    BlockStateContract acquireBlockState() noexcept;
    void processBlockAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                            const BlockControlContract& control, const BlockStateContract& state) noexcept;
    void publishBlockTelemetry (const BlockControlContract& control) noexcept;

    //==============================================================================
    // Message-thread operations.
    /** Opens a named undo transaction; false (nothing done) while the state is busy. */
    bool beginUndoTransaction (const juce::String& name);

    using CompoundEdit = marlume::product::CompoundEditGate::CompoundEdit;
    /** Opens a named undo step that the parameter gestures made while the
        result lives join: one command, one step. While a host save or
        restore holds the state, the first gesture opens it instead. */
    [[nodiscard]] CompoundEdit beginCompoundEdit (const juce::String& name) { return compoundEdits.begin (name); }
    void commitPendingParameterSyncs();
    void ensureStateMetadata();
    void sanitiseRestoredState (juce::ValueTree& tree) const;

    /** Publishes the live rack layout to the engine; true when the engine's
        chain is now that layout. A restored state's hold audio goes to the
        chain only then. */
    bool synchroniseFxRackEngine();
    void refreshCachedTailSeconds();
    void updateHostLatencyFromFxRack();

    /** Turns the stored modulation settings into what the audio thread uses:
        user wavetables, custom LFO tables, expansion settings and the route
        snapshot. Unchanged settings publish nothing. */
    void publishModulationAssignmentSnapshot();

    //==============================================================================
    // Stored modulation settings (message thread). Setters compare first: an
    // unchanged value writes nothing and opens no undo step. A written change
    // is published to the audio thread and flagged to the host; an edit the
    // stored settings refuse (bad index, invalid shape, a child of a newer
    // version) fails with a sentence saying why, and so does an edit while a
    // host save or restore holds the state. While the state is busy the
    // getters answer what they read last.
    marlume::modulation::PerformanceSourceSettings getPerformanceSourceSettings() const;
    juce::Result setPerformanceSourceSettings (marlume::modulation::PerformanceSourceSettings settings, bool createUndoStep = true);
    marlume::modulation::EnvelopeLoopSettings getEnvelopeLoopSettings (int envelope) const;
    juce::Result setEnvelopeLoopSettings (int envelope, const marlume::modulation::EnvelopeLoopSettings& settings, bool createUndoStep = true);
    marlume::modulation::CustomLfoShape getCustomLfoShape (int index) const;

    /** Opens no undo transaction: callers name their own ("Toggle custom LFO", "Edit custom LFO"). */
    juce::Result setCustomLfoShape (int index, const marlume::modulation::CustomLfoShape& shape);

    /** Renders changed custom LFO shapes and hands the tables to the audio thread. */
    void publishCustomLfoShapes();
    std::uint64_t getPublishedModulationAssignmentCount() const noexcept { return modulationPublisher.getPublishedAssignmentCount(); }

    //==============================================================================
    // User wavetables (message thread). The state keeps them as Documents; the
    // two slots hold what the oscillators play, compiled. Apply, select and
    // remove are each one named undo step; each validates and compiles its
    // result before anything live changes, and a failure (a sentence saying
    // why; the state is busy while a host save or restore holds it) leaves the
    // state, the undo history and the sound as they were. osc is 0 or 1.
    using UserWavetableBankUsage = marlume::product::UserWavetableOperations::BankUsage;

    juce::Result applyUserWavetable (int osc, const marlume::wavetable::authoring::Document& document);
    juce::Result selectUserWavetable (int osc, const juce::String& id);
    juce::Result removeUserWavetable (const juce::String& id);

    /** While the state is busy these answer what they read last. */
    std::vector<marlume::wavetable::authoring::Document> getUserWavetableDocuments() const;
    UserWavetableBankUsage getUserWavetableBankUsage() const;
    std::shared_ptr<const marlume::wavetable::UserWavetable> getUserWavetable (int osc) const;

    /** The oscillator's user table as a Document, or an editable copy of its
        built-in table. */
    juce::Result createWavetableAuthoringDocument (int osc, marlume::wavetable::authoring::Document& out) const;

    /** Realigns the slots with the live state after undo and redo; part of
        every snapshot publication. */
    juce::Result publishUserWavetables();

    /** The two phases of a restore, with the state lock held: prepare the
        incoming tree (changes nothing), replace the live state, commit. */
    juce::Result prepareUserWavetableState (const juce::ValueTree& state,
                                            std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2>& slots) const;
    void commitUserWavetableState (std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> slots);

    //==============================================================================
    // The FX rack (message thread). Each edit is one named undo step (see
    // FxRackOperations). While a host save or restore holds the state, the
    // getters answer an empty rack and the edits do nothing and report that
    // (the empty identity, false).
    juce::ValueTree getFxRackState() const;
    std::vector<marlume::fx::FxSlotSnapshot> getOrderedFxSlots() const;
    marlume::fx::ParallelFxSettings getParallelFxSettings() const;
    bool isFxRackBypassed() const;
    bool isCurrentFxSlotGeneration (int slotId, std::int64_t generation) const;

    /** Any thread that is not the audio thread (the slot cards read them every
        frame): the multimode filter's live state and the OTT's band meters of
        a slot (1 to 16) whose effect has the given generation (any, for 0 or
        less), through the edition's engine. Lock-free reads that never wait;
        an out-of-range slot, another generation or a read that keeps
        colliding with the audio thread answers the empty snapshot, whose
        valid flag is false. */
    marlume::fx::MultimodeFilterTelemetrySnapshot getMultimodeFilterTelemetry (int slotId, std::int64_t generation) const noexcept
    {
        return engine->getMultimodeFilterTelemetry (slotId, generation);
    }
    marlume::fx::OttMeterSnapshot getOttMeters (int slotId, std::int64_t generation) const noexcept
    {
        return engine->getOttMeters (slotId, generation);
    }

    /** Slots, settings and rack bypass in one read; nothing while a host save
        or restore holds the state (busy), never a made-up empty rack. */
    std::optional<marlume::product::FxRackReading> tryReadFxRack() const;

    /** Runs `edit` on the rack operations inside the state lock, so checks
        (room, identity) and the edits they allow see one state. False,
        without running it, while a host save or restore holds the state. */
    bool tryEditFxRack (const std::function<void (marlume::product::FxRackOperations&)>& edit);
    const marlume::fx::FxRegistry& getFxRegistry() const noexcept { return marlume::fx::FxRegistry::getInstance(); }

    marlume::fx::FxSlotIdentity assignFxSlot (int slotId, const juce::String& effectId, int order, std::int64_t seed,
                                              marlume::fx::ParallelFxBranch branch);
    marlume::fx::FxSlotIdentity removeFxSlot (int slotId);
    void clearFxRack();
    void setFxRackBypassed (bool bypassed);
    void setParallelFxSettings (marlume::fx::ParallelFxSettings settings, bool withUndoTransaction);
    bool setFxSlotBranch (const marlume::fx::FxSlotIdentity& identity, marlume::fx::ParallelFxBranch branch, bool withUndoTransaction);
    bool moveFxSlot (int slotId, int order);
    bool setFxSlotBypassed (int slotId, bool bypassed);
    bool setFxSlotCollapsed (int slotId, bool collapsed);
    void clearFxSlotModulationRoutes (int slotId);
    void resetFxSlotParametersToDefaults (int slotId);

    //==============================================================================
    // Macro names (message thread).
    juce::String getMacroName (int macroIndex) const;

    /** Renames a macro (0 to 7) as one named undo step; an unchanged name opens
        no step, and a change marks the host project as modified. Fails, doing
        nothing, while a host save or restore holds the state. */
    juce::Result setMacroName (int macroIndex, const juce::String& name);

    /** Gives the generative arpeggiator's seed a new random value in 0 to
        2^24 - 1, different from the current one, through the host parameter
        (one gesture, so one undo step). False when the seed is locked or a
        parameter is missing. Message thread. */
    bool randomizeNuvraArpSeed();

    //==============================================================================
    // Presets (message thread). Loads and the init preset replace the state
    // wholesale under `stateLock`: the current "mpe_enabled" is kept, the
    // engine is asked for a reset, hold audio is cleared, the editor's page
    // goes back to the first and the undo history is emptied. While a host
    // save or restore holds the lock they do nothing and say the state is
    // busy, so the message thread never waits for the host. Loads, saves and
    // the library's reads and edits are the preset operations'.
    marlume::product::PresetOperations& getPresetOperations() noexcept { return presetOperations; }
    const marlume::product::PresetOperations& getPresetOperations() const noexcept { return presetOperations; }
    juce::Result resetToInitPreset();

    //==============================================================================
    // Preset authoring and the undo history (message thread).

    /** Applies a macro endpoint capture or a preset variation as one undo step
        named after the proposal's `undoName`; a variation is then saved as a
        new user preset named `newPresetName` (empty for a capture) and becomes
        current. The proposal is validated, and the live state must still be
        its baseline. Fails, changing nothing, while the state is busy. */
    juce::Result applyPresetAuthoringProposal (const marlume::presets::authoring::Proposal& proposal,
                                               const juce::String& newPresetName);

    /** Captures the live state for preset authoring (authoring::capture)
        while no host save or restore holds it; fails with the busy text,
        leaving `snapshot` as it was, while one does. */
    juce::Result capturePresetAuthoringSnapshot (marlume::presets::authoring::Snapshot& snapshot) const;

    /** The one way to undo or redo: commits the pending parameter values,
        then replays one step under the state-work lock. The lock matters: a
        step that cannot write while a host save or restore holds the state
        would fail, and JUCE's undo manager answers a failed step by clearing
        the whole history. While the state is busy this fails with the busy
        text and keeps the history. `stepReplayed`, when given, tells whether
        there was a step to replay. */
    juce::Result performUndoRedo (bool undo, bool* stepReplayed = nullptr);

    //==============================================================================
    // Editor accessors and wheels (message thread).

    /** Sets a wheel from the editor: the display follows at once, and the next
        block sends the value on channel 1 at sample 0 (the last of several
        moves between two blocks wins). */
    void setGuiPitchWheelValue (int value) noexcept;
    void setGuiModWheelValue (int value) noexcept;
    int getDisplayedPitchWheelValue() const noexcept { return displayedPitchWheel.load (std::memory_order_relaxed); }
    int getDisplayedModWheelValue() const noexcept { return displayedModWheel.load (std::memory_order_relaxed); }

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    marlume::presets::PresetManager& getPresetManager() noexcept { return presetManager; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }
    /** The synthesiser's engine, for its editor and tests; the synthesiser
        edition only. */
    marlume::dsp::DspEngine& getEngine() noexcept;
    /** Diagnosis only (synthesiser edition): the voices' asymmetric stereo filter
        batch and fused stereo modulation switches, forwarded to the engine. */
    void setSynthAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept;
    void setSynthFusedStereoModulationEnabledForDebug (bool enabled) noexcept;
    /** Diagnosis only: how many times the rack's layout was built for the engine. */
    int getFxRackLayoutBuildsForDebug() const noexcept { return fxRackLayoutBuilds.load (std::memory_order_relaxed); }
    marlume::dsp::EditionEngine& getEditionEngine() noexcept { return *engine; }
    const marlume::product::EditionDescription& getEditionDescription() const noexcept { return edition; }
    marlume::product::MidiLearn& getMidiLearn() noexcept { return midiLearn; }
    juce::CriticalSection& getStateLock() noexcept { return stateLock; }

    std::uint64_t getStateLoadGeneration() const noexcept { return stateLoadGeneration.load(); }
    std::uint64_t getStateRestoreGeneration() const noexcept { return stateRestoreGeneration.load(); }
    bool hasPendingHoldChunks() const noexcept { return holdChunksPending.load(); }
    size_t getNumPendingHoldChunks() const noexcept { return pendingHoldChunkCount.load(); }

    /** How often the FX latency has been given to the host: once at the first
        prepareToPlay or timer tick, then once per change. */
    int getLatencyReportCount() const noexcept { return latencyReports.load(); }
    const juce::ValueTree& getInitState() const noexcept { return initState; }

    static constexpr int stateSchemaVersion = 59;
    static constexpr const char* stateTreeType = "MARLUME";
    static constexpr const char* editorWidthAttribute = "marlumeEditorWidth";
    static constexpr const char* editorHeightAttribute = "marlumeEditorHeight";

    // Editor-facing fields (message thread), kept in the saved state.
    std::atomic<int> editorWidth { 0 };
    std::atomic<int> editorHeight { 0 };
    std::atomic<int> editorNavigation { 0 };

private:
    static BusesProperties busesOf (const marlume::product::EditionDescription& description);
    juce::Result applyPresetTree (juce::ValueTree& tree);
    static void releaseInsideStateLock (juce::ValueTree& tree);
    void keepCurrentMpeSetting (juce::ValueTree& tree) const;
    void finishWholesaleReplacement();
    juce::Result saveCommittedState (const std::function<juce::Result()>& save);
    void setPendingHoldChunks (std::vector<juce::MemoryBlock> chunks);
    void restorePendingMicroGrainHoldState();
    juce::MidiBuffer& mergeHostMidi (const juce::MidiBuffer& hostMidi) noexcept;

    /** Reads through `read` while the state lock is free and keeps the
        result; answers the kept value while a host save or restore holds it. */
    template <typename Value, typename Read>
    Value readStoredSetting (Value& lastRead, Read&& read) const
    {
        const juce::ScopedTryLock lock (stateLock);
        if (lock.isLocked())
            lastRead = read();
        return lastRead;
    }

    const marlume::product::EditionDescription edition;
    std::atomic<bool> compoundEditActive { false };
    std::atomic<int> fxRackLayoutBuilds { 0 };
    bool rackPublicationWaiting = false; // message thread: a rack change the engine could not take yet
    // Work for the timer from other threads: a processed block, a moved parameter.
    std::atomic<bool> timerWorkArrived { true };
    std::atomic<bool> timerDozing { false };
    int quietTimerTicks = 0; // message thread
    bool timerWorkWaits() const noexcept;
    void noteTimerTick (bool foundWork);
    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState parameters;
    marlume::presets::PresetManager presetManager;
    juce::ValueTree initState;
    std::unique_ptr<marlume::dsp::EditionEngine> engine;
    mutable juce::CriticalSection stateLock;
    marlume::product::CompoundEditGate compoundEdits { parameters, undoManager, stateLock, compoundEditActive };
    marlume::product::FxRackOperations rackOperations;
    marlume::product::PresetOperations presetOperations {
        presetManager, { [this] (juce::ValueTree& tree) { return applyPresetTree (tree); },
                         [this] (const std::function<juce::Result()>& save) { return saveCommittedState (save); } }
    };
    // What the timer has to publish: tree changes (edits, undo, loads,
    // restores) and the rack layout's parameters.
    marlume::product::StateChangeTracker stateChanges { parameters.state };
    std::vector<char> rackLayoutParameter;
    std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> userWavetableSlots;
    std::array<juce::ValueTree, 2> selectedUserWavetableTrees;
    marlume::product::UserWavetableOperations userWavetableOperations { { parameters, undoManager, compoundEditActive, *engine,
                                                                          userWavetableSlots, selectedUserWavetableTrees,
                                                                          [this] { updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true)); },
                                                                          edition.copyBuiltInWavetable } };
    marlume::modulation::CustomLfoTableCache customLfoTableCache;
    marlume::modulation::AssignmentSnapshotExchange assignmentExchange;
    marlume::product::ModulationAssignmentPublisher modulationPublisher;
    marlume::modulation::StoredModulationSettings storedModulation;
    juce::MidiKeyboardState keyboardState;
    marlume::product::KeyboardEventQueue keyboardQueue;
    std::atomic<std::int32_t> pendingGuiPitchWheel { -1 };
    std::atomic<std::int32_t> pendingGuiModWheel { -1 };
    std::atomic<std::int32_t> displayedPitchWheel { 8192 };
    std::atomic<std::int32_t> displayedModWheel { 0 };
    marlume::product::MidiLearn midiLearn;
    std::atomic<double> cachedTailSeconds { 0.0 };
    std::atomic<std::uint64_t> stateLoadGeneration { 0 };
    std::atomic<std::uint64_t> stateRestoreGeneration { 0 };
    std::int32_t reportedLatencySamples = -1;
    std::atomic<int> latencyReports { 0 };
    std::vector<juce::MemoryBlock> pendingHoldChunks;
    std::atomic<size_t> pendingHoldChunkCount { 0 };
    std::atomic<bool> holdChunksPending { false };
    // A state replaced the hold audio and its chain has not been given it yet
    // (the running effects still hold the previous state's). Message side.
    bool holdStateReplacementDue = false;
    std::uint64_t holdRestoreSerial = 0;

    // The block's MIDI: the host's events with the on-screen keyboard's and
    // the wheels', merged into storage reserved by prepareToPlay. Audio thread.
    juce::MidiBuffer blockMidi;
    std::size_t blockMidiBytes = marlume::arp::ArpModeRouter::workBufferBytes;

    // What the getters of stored settings read last (message thread).
    mutable marlume::modulation::PerformanceSourceSettings lastPerformanceSources {};
    mutable std::array<marlume::modulation::EnvelopeLoopSettings, 4> lastEnvelopeLoops {};
    mutable std::array<marlume::modulation::CustomLfoShape, 4> lastCustomLfoShapes {};
    mutable std::array<juce::String, 8> lastMacroNames {};
    mutable std::vector<marlume::wavetable::authoring::Document> lastUserWavetableDocuments;
    mutable UserWavetableBankUsage lastUserWavetableBankUsage {};
    mutable std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> lastUserWavetables;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MARLUMEAudioProcessor)
};
