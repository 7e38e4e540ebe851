#pragma once

#include "dsp/synth/OutputOffsetBlocker.h"
#include "dsp/synth/SynthSeam.h"
#include "synth/MarlumeSynthEngine.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
/** The product's synth behind the engine's seam: every call goes straight to
    the synth engine it owns, and its output leaves without an offset. Voice
    filters driven hard bend a lopsided wave into one (the digital path has
    no blocker of its own); left in, it would thump at every note start and
    end and bias the rack's effects. A 5 Hz one-pole high-pass, the one the
    analog filter path ends with, takes it out of the first two channels.
    Threads: as SynthSeam. */
class MarlumeSynthSeam final : public SynthSeam
{
public:
    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels) override
    {
        synth.prepare (sampleRate, maximumBlockSize, numOutputChannels);
        rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
        offsetBlocker.reset (rate);
    }

    void reset() noexcept override
    {
        synth.reset();
        offsetBlocker.reset (rate);
    }

    void setUserWavetables (const UserWavetablePair& tables) noexcept override { synth.setUserWavetables (tables); }
    void finishUserWavetableTransitions() noexcept override { synth.finishUserWavetableTransitions(); }
    void setExpansionSettings (const modulation::ExpansionControlState& state) noexcept override { synth.setExpansionSettings (state); }
    void setAudioFollowerValue (float value) noexcept override { synth.setAudioFollowerValue (value); }
    void restartPerformanceNotes() noexcept override { synth.restartPerformanceNotes(); }

    void setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept override
    {
        synth.setModulationAssignments (snapshot);
    }

    const modulation::SourceValueArray& getModulationSourceValues() const noexcept override { return synth.getModulationSourceValues(); }
    void applyControlBlock (const synth::SynthControlBlock& block) noexcept override { synth.applyControlBlock (block); }

    void setGlobalPitchTrackingRequired (bool required) noexcept override { synth.setGlobalPitchTrackingRequired (required); }
    fx::GlobalPitchTrackingState getGlobalPitchTrackingState() const noexcept override { return synth.getGlobalPitchTrackingState(); }

    void renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept override
    {
        synth.renderNextBlock (buffer, midi);
        if (buffer.getNumChannels() > 0)
            offsetBlocker.process (buffer.getWritePointer (0), buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr,
                                   buffer.getNumSamples());
    }

    void setUiTelemetryEnabled (bool enabled) noexcept override { synth.setUiTelemetryEnabled (enabled); }
    synth::FilterDisplayState::Values getFilterDisplaySnapshot() const noexcept override { return synth.getFilterDisplaySnapshot(); }
    synth::FilterDisplayState::Values getFilter2DisplaySnapshot() const noexcept override { return synth.getFilter2DisplaySnapshot(); }
    std::array<float, 2> getOscillatorWavePositionSnapshot() const noexcept override { return synth.getOscillatorWavePositionSnapshot(); }
    float getModulationSourceDisplayValue (int source) const noexcept override { return synth.getModulationSourceDisplayValue (source); }
    modulation::EnvelopePlaybackSnapshot getEnvelopePlaybackSnapshot (int envelope) const noexcept override
    {
        return synth.getEnvelopePlaybackSnapshot (envelope);
    }

    std::uint64_t getNoteOnCount() const noexcept override { return synth.getNoteOnCount(); }

    const void* getRenderLock() const noexcept override { return &synth.getSynthesiserLock(); }

    void reseedVoiceRandomsForDebug (long long seed) noexcept override { synth.reseedVoiceRandomsForTesting (seed); }

    void setAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept override
    {
        synth.setAsymmetricStereoFilterBatchEnabledForDebug (enabled);
    }
    void setFusedStereoModulationEnabledForDebug (bool enabled) noexcept override { synth.setFusedStereoModulationEnabledForDebug (enabled); }

private:
    static_assert (synth::MarlumeSynthEngine::numModulationSources == modulation::numSources);

    synth::MarlumeSynthEngine synth;
    OutputOffsetBlocker offsetBlocker;
    double rate = 44100.0;
};
} // namespace marlume::dsp
