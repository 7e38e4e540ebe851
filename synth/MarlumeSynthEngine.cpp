#include "synth/MarlumeSynthEngine.h"

#include "modulation/AssignmentSnapshot.h"

namespace marlume::synth
{
void MarlumeSynthEngine::prepare (double newSampleRate, int newMaximumBlockSize, int)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maximumBlockSize = newMaximumBlockSize;
    reset();
}

void MarlumeSynthEngine::reset() noexcept
{
    restartPerformanceNotes();
    sourceValues.fill (0.0f);
    pitchTracking = {};
    audioFollowerValue = 0.0f;
}

void MarlumeSynthEngine::setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept
{
    userWavetables = tables;
}

void MarlumeSynthEngine::setExpansionSettings (const modulation::ExpansionControlState& state) noexcept
{
    performanceSources = state.performanceSources;
}

void MarlumeSynthEngine::setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept
{
    const auto generation = snapshot != nullptr ? snapshot->generation : 0;
    if (generation == assignmentGeneration && (snapshot != nullptr) == (assignments != nullptr))
        return;

    assignments = snapshot;
    assignmentGeneration = generation;
}

void MarlumeSynthEngine::restartPerformanceNotes() noexcept
{
    performanceNotes.restart (performanceSources.randomSeed);
}

void MarlumeSynthEngine::finishUserWavetableTransitions() noexcept {}

void MarlumeSynthEngine::setAudioFollowerValue (float value) noexcept
{
    audioFollowerValue = value;
}

void MarlumeSynthEngine::applyControlBlock (const SynthControlBlock& block) noexcept
{
    lastControlBlock = block;
}

void MarlumeSynthEngine::setGlobalPitchTrackingRequired (bool required) noexcept
{
    globalPitchTrackingRequired = required;
}

void MarlumeSynthEngine::renderNextBlock (juce::AudioBuffer<float>&, const juce::MidiBuffer&) noexcept
{
    // The voices add into the buffer; until they exist the synth adds nothing.
}

float MarlumeSynthEngine::getModulationSourceDisplayValue (int source) const noexcept
{
    return source >= 0 && source < numModulationSources ? sourceValues[(size_t) source] : 0.0f;
}
} // namespace marlume::synth
