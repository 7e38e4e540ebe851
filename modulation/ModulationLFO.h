#pragma once

#include "modulation/LfoParameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace marlume::modulation
{

/** Centre, left and right values of one LFO sample. */
struct LfoStereoValues
{
    float centre = 0.5f;
    float left = 0.5f;
    float right = 0.5f;
};

/** One LFO: a phase accumulator in cycles playing one of seven built-in
    waveforms or a custom shape copied from a 1,025-point table.

    Per sample (getNextOutput): the delay holds the outputs at 0.5 and the
    phase still; then the shape is read at the current phase (and at the
    phase -/+ half the LR distance for the stereo sides), scaled by depth and
    the fade-in, smoothed by a one-pole lag, mapped to 0..1, and only then
    does the phase advance. A one-shot LFO runs from its start phase to 1 and
    holds there.

    Whenever the waveform or the custom table changes, the old and new shapes
    are crossfaded (5 ms between built-ins, 20 ms when a custom table is
    involved). A change arriving during a crossfade first freezes the audible
    mix into the faded-from table, so the output never jumps.

    The default sine avoids a sine call per sample: (sin, cos) is rotated by
    the increment and resynchronised from the phase every 64 samples.

    Threads: audio thread for the instances of voices and the synth engine;
    the editor's preview owns separate instances on the message thread. The
    table given in LfoParameters is read only inside setParameters. No
    allocation, no locks.
*/
class ModulationLFO
{
public:
    ModulationLFO();

    /** Writes the sample rate; call updateCachedControlValues afterwards.
        While the rate is not positive the LFO outputs 0.5 and stands still.
    */
    void setSampleRate (double newSampleRate) noexcept { sampleRate = newSampleRate; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Applies a parameter set: clamps it, starts a crossfade when the shape
        changes, copies a new custom table and moves the running phase by the
        change of start phase. Audio thread.
    */
    void setParameters (const LfoParameters& p) noexcept;

    /** Recomputes sample counts, offsets, smoothing and increment from the
        parameters, the sample rate and the tempo. Audio thread.
    */
    void updateCachedControlValues() noexcept;

    /** Tempo in BPM, normally limited to 20..300 by MultiLfoEngine; a
        non-finite or non-positive tempo counts as 120. Recomputes only the
        increment. Audio thread.
    */
    void setTempoBpm (double bpm) noexcept;
    double getTempoBpm() const noexcept { return tempoBpm; }

    /** Restarts the delay and fade-in and, when retriggering or one-shot,
        the phase and the random values. Audio thread.
    */
    void noteOn() noexcept;

    /** Returns to the start state: not running, start phase, fresh random
        values, outputs 0.5, no crossfade. Audio thread.
    */
    void reset() noexcept;

    /** Produces one sample (each value 0..1) and advances. Audio thread. */
    LfoStereoValues getNextOutput() noexcept;

    /** numSamples calls of getNextOutput() (none when not positive), the
        values of sample k going to centre[k], left[k] and right[k] (left and
        right may be null). Past the delay and the fade, without a crossfade
        and not one-shot, the samples run in one loop with the LFO's state
        held locally: the same operations in the same order. Returns the last
        call's values (outputs 0.5 when numSamples is not positive). Audio
        thread.
    */
    LfoStereoValues getNextOutputs (int numSamples, float* centre, float* left, float* right) noexcept;

    /** Advances one sample, producing outputs only where smoothing needs
        them. Audio thread.
    */
    void advanceWithoutOutput() noexcept;

    /** Exactly numSamples calls of advanceWithoutOutput(), in one go: the
        counters in closed form, the phase (and the held random values it
        draws at each wrap) step by step, the sine rotation only as far as
        the next resynchronisation. Audio thread.
    */
    void advanceWithoutOutput (std::int64_t numSamples) noexcept;

    /** True when advancing without output still computes every sample (the
        smoothing lag must see them), so deferring the advance saves nothing.
    */
    bool advancesWithOutput() const noexcept { return smooth > 0.0001f; }

    /** The shape (-1..1) at the current phase and at the stereo phases. */
    LfoStereoValues getRawStereoValuesAtCurrentPhase() noexcept;

    /** The shape (-1..1) at any phase, including a running crossfade. */
    float getCrossfadedRawValueAtPhase (double atPhase) const noexcept;

    const LfoStereoValues& getOutputs() const noexcept { return outputs; }
    double getPhase() const noexcept { return phase; }
    double getPhaseIncrement() const noexcept { return phaseIncrement; }
    int getDelaySamples() const noexcept { return delaySamples; }
    int getFadeSamples() const noexcept { return fadeSamples; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }
    int getCrossfadeRemaining() const noexcept { return crossfadeRemaining; }
    bool isRunning() const noexcept { return running; }
    std::int32_t getMode() const noexcept { return mode; }
    /** Whether a custom shape plays, and its point i (0 .. 1,024) as copied
        from the table given (0 while none plays). */
    bool hasCustomShape() const noexcept { return customEnabled; }
    float getCustomShapeSample (int index) const noexcept;

    /** Reseeds the sample-and-hold generator (tests and previews that want
        a reproducible sequence). Audio thread.
    */
    void setRandomSeed (std::int64_t seed) noexcept { random.setSeed (seed); }

private:
    static float builtInValue (std::int32_t wave, double t, float held, float next) noexcept;
    /** The 1,025 points of a shape the LFO holds. Never cleared: the points
        are written before any read (each copy is guarded by an enabled flag),
        so an LFO that never plays a custom shape leaves these pages untouched
        and costs its voice no resident memory for them. */
    struct TablePoints
    {
        TablePoints() noexcept {}
        float values[CustomLfoTable::numSamples];
    };

    static float tableValue (const TablePoints& table, double atPhase, bool endRule) noexcept;
    double phasePosition (double atPhase) const noexcept;
    void startCrossfade (double seconds, bool fromCurrentCustomShape) noexcept;
    void freezeCrossfadeMix() noexcept;
    void copyCustomShapeToCrossfade() noexcept;
    void recomputeIncrement() noexcept;
    void invalidateSineState() noexcept;
    void advancePhase() noexcept;
    /** getNextOutputs for an LFO past its delay and fade, without a crossfade, not one-shot. */
    LfoStereoValues renderSteadyOutputs (int numSamples, float* centre, float* left, float* right) noexcept;
    /** renderSteadyOutputs for one shape: the built-in sine's rotation
        (Sine), else steadyRawValue (phase), the shape at an unwrapped phase. */
    template <bool Sine, typename RawValue>
    LfoStereoValues renderSteadySpan (int numSamples, float* centre, float* left, float* right, RawValue steadyRawValue) noexcept;
    void advanceCounters() noexcept;
    float nextRandomValue() noexcept;

    double sampleRate = 44100.0;
    double tempoBpm = 120.0;
    double phase = 0.0;
    std::int32_t delayCounter = 0;
    std::int32_t fadeCounter = 0;
    std::int32_t delaySamples = 0;
    std::int32_t fadeSamples = 0;
    double phaseIncrement = 1.0 / 44100.0;
    double incrementSin = 0.0;
    double incrementCos = 1.0;
    double startPhase = 0.0;
    double stereoOffset = 0.0;
    float smoothingCoefficient = 0.0f;
    float stereoSin = 0.0f;
    float stereoCos = 1.0f;
    bool stereoActive = false;
    bool sineStateValid = false;
    std::array<double, 2> sineState { 0.0, 1.0 };
    std::int32_t sineStepsLeft = 0;
    float heldRandom = 0.0f;
    float nextRandom = 0.0f;
    std::array<float, 3> smoothedValues {};
    std::int32_t crossfadeFromWaveform = 0;
    std::int32_t crossfadeRemaining = 0;
    std::int32_t crossfadeLength = 1;
    LfoStereoValues outputs;

    // Applied parameters, clamped.
    std::int32_t mode = 0;
    float rate = 1.0f;
    float depth = 1.0f;
    std::int32_t waveform = 0;
    bool sync = false;
    std::int32_t syncRate = 4;
    float phaseDegrees = 0.0f;
    float lrPhase = 0.0f;
    float fade = 0.0f;
    float delay = 0.0f;
    bool retrigger = true;
    bool oneShot = false;
    float smooth = 0.0f;
    const CustomLfoTable* customShapeSource = nullptr;
    std::uint64_t customShapeGeneration = 0;

    bool running = false;
    bool customEnabled = false;    // customPoints hold the playing custom shape
    bool crossfadeEnabled = false; // crossfadePoints hold the faded-from shape
    juce::Random random;

    // Last, so the small state above shares as few pages as possible with them.
    TablePoints customPoints;
    TablePoints crossfadePoints;
};

} // namespace marlume::modulation
