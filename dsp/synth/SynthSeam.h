#pragma once

#include "common/GlobalPitchTrackingState.h"
#include "modulation/ExpansionControlState.h"
#include "modulation/ModulationTypes.h"
#include "modulation/EnvelopeParameters.h"
#include "synth/FilterDisplayState.h"
#include "synth/SynthControlBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace marlume::wavetable { class UserWavetable; }
namespace marlume::modulation { struct AssignmentSnapshot; }

namespace marlume::dsp
{
/**
    What the DSP engine asks of the synthesiser, and nothing more.

    The engine talks to the synth only through this interface, so tests can
    hand it a recording double and check the glue around the synth: what
    reaches it, in which order, and what the engine does with what comes back
    (the source values it evaluates modulation from, the pitch-tracking state
    it hands the rack, the audio the rest of the block shapes). The product's
    implementation forwards every call to marlume::synth::MarlumeSynthEngine.

    Threads: prepare and reset on the message thread with the audio thread
    stopped (reset also on the audio thread while it serves a reset request);
    everything else on the audio thread, without allocation or lock.
*/
class SynthSeam
{
public:
    using UserWavetablePair = std::array<const wavetable::UserWavetable*, 2>;

    virtual ~SynthSeam() = default;

    virtual void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels) = 0;
    virtual void reset() noexcept = 0;

    virtual void setUserWavetables (const UserWavetablePair& tables) noexcept = 0;
    virtual void finishUserWavetableTransitions() noexcept = 0;
    virtual void setExpansionSettings (const modulation::ExpansionControlState& state) noexcept = 0;
    virtual void setAudioFollowerValue (float value) noexcept = 0;
    virtual void restartPerformanceNotes() noexcept = 0;

    /** The block's routes (null: none), valid for the whole block. */
    virtual void setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept = 0;
    virtual const modulation::SourceValueArray& getModulationSourceValues() const noexcept = 0;
    virtual void applyControlBlock (const synth::SynthControlBlock& block) noexcept = 0;

    virtual void setGlobalPitchTrackingRequired (bool required) noexcept = 0;
    virtual fx::GlobalPitchTrackingState getGlobalPitchTrackingState() const noexcept = 0;

    /** Plays the block's MIDI into the voices and adds their output into the buffer. */
    virtual void renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept = 0;

    virtual void setUiTelemetryEnabled (bool enabled) noexcept = 0;

    /** The editor's displays, read on the message thread without waiting for
        the audio thread; idle values from a synth that publishes none. */
    virtual synth::FilterDisplayState::Values getFilterDisplaySnapshot() const noexcept { return {}; }
    virtual synth::FilterDisplayState::Values getFilter2DisplaySnapshot() const noexcept { return {}; }
    virtual std::array<float, 2> getOscillatorWavePositionSnapshot() const noexcept { return {}; }
    virtual float getModulationSourceDisplayValue (int) const noexcept { return 0.0f; }
    virtual modulation::EnvelopePlaybackSnapshot getEnvelopePlaybackSnapshot (int) const noexcept { return {}; }
    /** Note starts since the last reset. */
    virtual std::uint64_t getNoteOnCount() const noexcept { return 0; }

    /** The one mutex the synth takes on the audio thread (the voice
        synthesiser's render lock), or null when it takes none; realtime
        checks allow it. */
    virtual const void* getRenderLock() const noexcept { return nullptr; }

    /** Diagnosis switches of the voices' render (on by default); a synth without them ignores them. */
    virtual void setAsymmetricStereoFilterBatchEnabledForDebug (bool) noexcept {}
    virtual void setFusedStereoModulationEnabledForDebug (bool) noexcept {}
    /** Seeds the voices' random draws (start phases, drift, noise) so that
        a scripted performance sounds the same in every run. Not while the
        audio thread renders. */
    virtual void reseedVoiceRandomsForDebug (long long) noexcept {}
};
} // namespace marlume::dsp
