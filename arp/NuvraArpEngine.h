#pragma once

#include "arp/HeldNoteLaneManager.h"
#include "arp/InputLaneSelectionSettings.h"
#include "arp/InputLaneSelector.h"
#include "arp/LatchLaneManager.h"
#include "arp/LatchMode.h"
#include "arp/NuvraArpVisualEvents.h"
#include "arp/PatternCloneScheduler.h"
#include "arp/PatternResetController.h"
#include "arp/PatternResetMode.h"
#include "arp/ResampledPlaybackSettings.h"
#include "arp/SourcePatternSnapshot.h"
#include "arp/transport/TransportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::arp
{
/**
    The generative lane arpeggiator.

    Each block runs the stages in a fixed order on the block's MIDI: the
    reset controller decides whether the pattern starts over; the held-note
    lanes take in the keys and pedals; the latch (when on) keeps its lanes;
    the selector picks the input lanes; the clone scheduler plays the source
    pattern once per selected lane. The buffer is then rewritten in place:
    the player's notes and sustain pedal are swallowed, every other event
    passes at its position, and the generated notes are added. Every
    generated note is also posted to the visual-event ring for the editor.

    Switching the engine on and off hands notes over cleanly: the first
    enabled block releases all sustain pedals and ends the notes the synth
    received directly while the engine was off; the first disabled block ends
    every generated note and gives the synth back the keys still held (with
    their pedals), so nothing hangs and nothing held goes silent.

    The engine is large (its ring and its scheduler's fixed storage): hold it
    inside a heap-allocated owner.

    prepare: message thread with audio stopped (it reserves the output
    buffer). reset: the same, or the audio thread serving a reset request.
    process, panic and the setters: the audio thread. Nothing on the audio
    thread locks or throws; after prepare the only allocation is the one-time
    growth of the MIDI storage the caller hands over in the first swap.
    getVisualEvents: any thread (the editor uses the ring's consumer side).
*/
class NuvraArpEngine
{
public:

    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    /** Resets the lanes and the scheduler now and makes the next process
        emit sustain-off, all-notes-off and all-sound-off on every channel. */
    void panic() noexcept;

    /** One block; on return midi holds the engine's output. */
    void process (juce::MidiBuffer& midi, const TransportSnapshot& transport) noexcept;

    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }
    bool isEnabled() const noexcept { return enabled; }

    /** Stores the settings with the maximum lanes clamped to 1..16, and the
        low 24 bits of the seed of the random lane orders. */
    void setInputLaneSelectionSettings (const InputLaneSelectionSettings& settings, std::uint32_t seed) noexcept;

    /** A value outside the four modes counts as off. */
    void setLatchMode (LatchMode mode) noexcept;
    LatchMode getLatchMode() const noexcept { return latchMode; }

    /** A value outside the four modes counts as "Legato Reset". */
    void setPatternResetMode (PatternResetMode mode) noexcept;
    PatternResetMode getPatternResetMode() const noexcept { return patternResetMode; }

    void setGlobalVelocityScale (float scale) noexcept { cloneScheduler.setGlobalVelocityScale (scale); }
    void setResampledPlaybackSettings (const ResampledPlaybackSettings& settings) noexcept { cloneScheduler.setResampledPlaybackSettings (settings); }

    /** Copies the pattern in; restartPlayback makes the next enabled block
        restart every head (it never cancels a pending restart). */
    void setSourcePatternSnapshot (const SourcePatternSnapshot& pattern, bool restartPlayback) noexcept;

    const SourcePatternSnapshot& getSourcePatternSnapshot() const noexcept { return sourcePattern; }
    const TransportSnapshot& getLastTransportSnapshot() const noexcept { return lastTransportSnapshot; }
    const PatternResetEvent& getLastPatternResetEvent() const noexcept { return lastPatternResetEvent; }
    const InputLaneSelectionSettings& getInputLaneSelectionSettings() const noexcept { return inputLaneSelectionSettings; }
    std::uint32_t getInputLaneSeed() const noexcept { return inputLaneSeed; }
    float getGlobalVelocityScale() const noexcept { return cloneScheduler.getGlobalVelocityScale(); }
    const ResampledPlaybackSettings& getResampledPlaybackSettings() const noexcept { return cloneScheduler.getResampledPlaybackSettings(); }
    double getSampleRate() const noexcept { return sampleRate; }

    int getActiveLaneCount() const noexcept { return heldLanes.getActiveLaneCount(); }
    const VoiceLaneCollection& getSortedVoiceLanes() const noexcept { return heldLanes.getSortedOrder(); }
    const VoiceLaneCollection& getPlayedVoiceLanes() const noexcept { return heldLanes.getPlayedOrder(); }
    int getLatchedLaneCount() const noexcept { return latchLanes.getLatchedLaneCount(); }
    const VoiceLaneCollection& getLatchedSortedVoiceLanes() const noexcept { return latchLanes.getSortedOrder(); }
    const VoiceLaneCollection& getLatchedPlayedVoiceLanes() const noexcept { return latchLanes.getPlayedOrder(); }
    int getSelectedLaneCount() const noexcept { return inputLaneSelector.getSelectedLaneCount(); }
    const VoiceLaneCollection& getSelectedSortedVoiceLanes() const noexcept { return inputLaneSelector.getSortedOrder(); }
    const VoiceLaneCollection& getSelectedPlayedVoiceLanes() const noexcept { return inputLaneSelector.getPlayedOrder(); }

    int getPendingGeneratedNoteOffCount() const noexcept { return cloneScheduler.getPendingNoteOffCount(); }
    std::uint64_t getScheduledNoteOnCount() const noexcept { return cloneScheduler.getScheduledNoteOnCount(); }
    std::uint64_t getDroppedScheduledNoteOnCount() const noexcept { return cloneScheduler.getDroppedNoteOnCount(); }
    int getPlaybackHeadCount() const noexcept { return cloneScheduler.getPlaybackHeadCount(); }
    int getResolvedOriginalKey() const noexcept { return cloneScheduler.getResolvedOriginalKey(); }

    int getDirectOutputLaneCount() const noexcept { return directOutputLanes.count; }
    int getSwallowedInputLaneCount() const noexcept { return swallowedInputLanes.count; }

    NuvraArpVisualEvents& getVisualEvents() noexcept { return visualEvents; }

private:
    void processEnabled (juce::MidiBuffer& midi, const TransportSnapshot& transport, bool panicNow) noexcept;
    void processHandBack (juce::MidiBuffer& midi, const TransportSnapshot& transport, bool panicNow) noexcept;
    void processDisabled (juce::MidiBuffer& midi, bool panicNow) noexcept;
    void finishDisabledBlock() noexcept;
    void swapOutput (juce::MidiBuffer& midi) noexcept;
    void resetMembers() noexcept;

    NuvraArpVisualEvents visualEvents;
    double sampleRate = 44100.0;
    std::int32_t maximumBlockSize = 0;
    bool enabled = false;
    HeldNoteLaneManager heldLanes;
    LatchLaneManager latchLanes;
    InputLaneSelector inputLaneSelector;
    PatternResetController patternResetController;
    PatternCloneScheduler cloneScheduler;
    juce::MidiBuffer outputMidi;
    std::size_t outputMidiCapacity = 0;
    InputLaneSelectionSettings inputLaneSelectionSettings{};
    std::uint32_t inputLaneSeed = 5489;
    LatchMode latchMode = LatchMode::off;
    PatternResetMode patternResetMode = PatternResetMode::legatoReset;
    SourcePatternSnapshot sourcePattern{};
    TransportSnapshot lastTransportSnapshot{};
    PatternResetEvent lastPatternResetEvent{};
    VoiceLaneCollection directOutputLanes;
    VoiceLaneCollection swallowedInputLanes;
    std::array<bool, 16> swallowedSustainPedalDown{};
    std::atomic<bool> panicRequested{false};
    bool wasEnabled = false;
    bool restartPending = true;
};
} // namespace marlume::arp
