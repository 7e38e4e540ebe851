#pragma once

#include "modulation/CustomLfoShape.h"
#include "modulation/CustomLfoTable.h"
#include "modulation/ModulationLFO.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

namespace marlume::ui
{
/**
    The editor's own copy of the four LFOs in "Poly" mode. A poly LFO runs
    inside each voice, so the engine publishes no single value for it; the
    wave knobs animate what such an LFO would do with this model instead: the
    engine's ModulationLFO, run at a 1 kHz control rate from the host
    parameters and the LFO's custom shape (rendered by CustomLfoShape, as the
    processor renders the tables it hands the audio thread), restarted when a
    note starts.

    The editor advances it once per UI frame while a wave knob shows an LFO
    route (the mask), with the engine's UI tempo and note-on count. Models are
    reset on their first step only; LFOs outside the mask or in Mono mode do
    not move. Message thread.
*/
class IdleLfoWavePreview
{
public:
    static constexpr double stepsPerSecond = 1000.0;
    static constexpr int maxStepsPerFrame = 250;

    explicit IdleLfoWavePreview (juce::AudioProcessorValueTreeState& parameterState);

    /** Moves the masked Poly LFOs by dt seconds (0..0.25; the fraction of a
        step carries over) at the tempo (≤ 0 or non-finite: 120; 20..300);
        one noteOn when the note-on count grew since the last call. */
    void advance (double dt, double tempoBpm, std::uint64_t noteOnCount, std::uint32_t lfoMask);

    /** Forgets the note count, the step remainder and the started models, so
        that a restored state starts afresh. */
    void reset();

    /** The outputs of LFO 0..3 (0..1, 0.5 while never advanced). */
    modulation::LfoStereoValues getOutputs (int lfo) const noexcept;
    const modulation::ModulationLFO& getModel (int lfo) const noexcept { return models[(size_t) std::clamp (lfo, 0, 3)]; }
    double getStepRemainder() const noexcept { return stepRemainder; }

    /** The LfoParameters the preview hands model `lfo` from the current host
        values (mode left at its default; without the custom table). */
    modulation::LfoParameters readParameters (int lfo) const;

    /** The compiled custom table of LFO 0..3. */
    const modulation::CustomLfoTable& getTable (int lfo) const noexcept { return tables[(size_t) std::clamp (lfo, 0, 3)]; }

private:
    enum Field { rate, depth, waveform, sync, syncRate, mode, phase, lrPhase, fade, delay, retrigger, smooth, oneShot, numFields };

    float read (int lfo, Field field) const noexcept;
    bool updateTable (int lfo);

    juce::AudioProcessorValueTreeState& parameterState;
    std::array<modulation::CustomLfoShape, 4> shapes {};
    std::array<modulation::CustomLfoTable, 4> tables {};
    std::uint64_t changeCount = 0;
    std::array<modulation::ModulationLFO, 4> models {};
    std::array<std::array<std::atomic<float>*, numFields>, 4> values {};
    std::array<bool, 4> modelStarted {};
    double stepRemainder = 0.0;
    std::uint64_t lastNoteCount = 0;
};
} // namespace marlume::ui
