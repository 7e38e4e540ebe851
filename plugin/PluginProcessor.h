#pragma once

#include "dsp/DspEngine.h"
#include "modulation/AssignmentSnapshotExchange.h"
#include "modulation/CustomLfoTableCache.h"
#include "plugin/KeyboardEventQueue.h"
#include "plugin/MidiLearn.h"
#include "plugin/ModulationAssignmentPublisher.h"
#include "presets/PresetManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace marlume::wavetable { class UserWavetable; }

/**
    The object the host talks to.

    It owns the parameter state (whose tree is the whole plug-in state), the
    undo manager, the preset manager and the DSP engine, answers the host's
    lifecycle calls, saves and restores the state, and runs a 30 Hz timer that
    moves work between the threads.

    Threads. processBlock runs on the host's audio thread and takes no lock.
    Everything else runs on the message thread, except state save and restore,
    which hosts call from a thread of their own. On Linux, JUCE runs timers on
    its own message thread while the host saves and restores from another, so
    every piece of state work (the timer's duties, save, restore, and later
    preset loads and user-wavetable edits) is serialised by `stateLock`. The
    timer only tries the lock and skips a tick when it is busy, so the message
    thread never waits on a host save.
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

    MARLUMEAudioProcessor();
    ~MARLUMEAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "MARLUME"; }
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
    void timerCallback() override;
    void parameterValueChanged (int, float) override {}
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
    void beginUndoTransaction (const juce::String& name);
    void commitPendingParameterSyncs();
    void ensureStateMetadata();
    void sanitiseRestoredState (juce::ValueTree& tree) const;
    void restorePendingMicroGrainHoldState();
    bool synchroniseFxRackEngine();
    void refreshCachedTailSeconds();
    void updateHostLatencyFromFxRack();

    /** Turns the stored modulation settings into what the audio thread uses:
        user wavetables, custom LFO tables, expansion settings and the route
        snapshot. Unchanged settings publish nothing. */
    void publishModulationAssignmentSnapshot();
    std::uint64_t getPublishedModulationAssignmentCount() const noexcept { return modulationPublisher.getPublishedAssignmentCount(); }
    juce::Result publishUserWavetables();

    juce::Result prepareUserWavetableState (const juce::ValueTree& state,
                                            std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2>& slots) const;
    void commitUserWavetableState (std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> slots);

    /** Sets a wheel value from the editor; the next block injects it on channel 1. */
    void setPendingGuiPitchWheel (int value) noexcept { pendingGuiPitchWheel.store (juce::jlimit (0, 16383, value)); }
    void setPendingGuiModWheel (int value) noexcept { pendingGuiModWheel.store (juce::jlimit (0, 127, value)); }

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }
    marlume::dsp::DspEngine& getEngine() noexcept { return engine; }
    marlume::product::MidiLearn& getMidiLearn() noexcept { return midiLearn; }
    juce::CriticalSection& getStateLock() noexcept { return stateLock; }

    std::uint64_t getStateLoadGeneration() const noexcept { return stateLoadGeneration.load(); }
    std::uint64_t getStateRestoreGeneration() const noexcept { return stateRestoreGeneration.load(); }
    int getDisplayedPitchWheel() const noexcept { return displayedPitchWheel.load (std::memory_order_relaxed); }
    int getDisplayedModWheel() const noexcept { return displayedModWheel.load (std::memory_order_relaxed); }
    bool hasPendingHoldChunks() const noexcept { return holdChunksPending; }
    size_t getNumPendingHoldChunks() const noexcept { return pendingHoldChunks.size(); }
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
    std::atomic<bool> compoundEditActive { false };
    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState parameters;
    marlume::presets::PresetManager presetManager;
    juce::ValueTree initState;
    marlume::dsp::DspEngine engine;
    juce::CriticalSection stateLock;
    std::array<std::shared_ptr<const marlume::wavetable::UserWavetable>, 2> userWavetableSlots;
    std::array<juce::ValueTree, 2> selectedUserWavetableTrees;
    marlume::modulation::CustomLfoTableCache customLfoTableCache;
    marlume::modulation::AssignmentSnapshotExchange assignmentExchange;
    marlume::product::ModulationAssignmentPublisher modulationPublisher;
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
    std::vector<juce::MemoryBlock> pendingHoldChunks;
    bool holdChunksPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MARLUMEAudioProcessor)
};
