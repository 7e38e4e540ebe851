#pragma once

#include "common/GlobalPitchTrackingState.h"
#include "modulation/ExpansionControlState.h"
#include "modulation/PerformanceNoteState.h"
#include "synth/SynthControlBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace marlume::wavetable { class UserWavetable; }
namespace marlume::modulation { struct AssignmentSnapshot; }

namespace marlume::synth
{
/**
    The synthesiser: voices, allocation and the voice render path.

    prepare, reset, finishUserWavetableTransitions: message thread with audio
    stopped, or the audio thread while it serves a reset request. Everything
    else: audio thread; no allocation, no lock.
*/
class MarlumeSynthEngine
{
public:
    static constexpr int numModulationSources = 30;

    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels);
    void reset() noexcept;

    void setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept;
    void finishUserWavetableTransitions() noexcept;
    void setAudioFollowerValue (float value) noexcept;
    void setExpansionSettings (const modulation::ExpansionControlState& state) noexcept;

    /** The block's routes (null: none). A new snapshot is recognised by its
        generation, never by its address. */
    void setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept;

    /** Restarts the note sources from the current performance settings' seed. */
    void restartPerformanceNotes() noexcept;
    void applyControlBlock (const SynthControlBlock& block) noexcept;
    void setGlobalPitchTrackingRequired (bool required) noexcept;

    /** Plays the block's MIDI into the voices and adds their output into the buffer. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;

    const std::array<float, numModulationSources>& getModulationSourceValues() const noexcept { return sourceValues; }
    fx::GlobalPitchTrackingState getGlobalPitchTrackingState() const noexcept { return pitchTracking; }
    float getModulationSourceDisplayValue (int source) const noexcept;

    void setUiTelemetryEnabled (bool enabled) noexcept { uiTelemetryEnabled = enabled; }

private:
    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    modulation::PerformanceSourceSettings performanceSources {};
    modulation::PerformanceNoteState performanceNotes;
    const modulation::AssignmentSnapshot* assignments = nullptr;
    std::uint64_t assignmentGeneration = 0;
    SynthControlBlock lastControlBlock {};
    std::array<const wavetable::UserWavetable*, 2> userWavetables {};
    std::array<float, numModulationSources> sourceValues {};
    fx::GlobalPitchTrackingState pitchTracking {};
    float audioFollowerValue = 0.0f;
    bool globalPitchTrackingRequired = false;
    bool uiTelemetryEnabled = false;
};
} // namespace marlume::synth
