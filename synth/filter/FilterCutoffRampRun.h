#pragma once

#include "common/LinearRamp.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    A voice filter's cutoff ramp over a run of control steps whose cutoff
    targets are known ahead: a voice that has a route run's modulated
    cutoffs hands them over at once instead of one per sample. Each step
    first takes its target as the filter's setCutoffTargetHz does (a NaN as
    the fallback, clamped to 8 Hz .. the ceiling; stored, and the ramp
    retargeted, when it differs from the cutoff stored), then moves a
    moving ramp by one sample as the filter's control step does. plan works
    every step out in one pass; the filter then takes one step's results per
    control step.

    A plan depends on its inputs alone (the start, the targets, the
    ceiling), so filters whose inputs hold the same bits may take one plan
    (FilterCutoffRampRunMemo keeps the engine's recent ones).

    The start is kept: settle gives the ramp after the steps taken (the
    planned end when all were taken, else those steps again from the start).

    Threads: audio thread only. No allocation, no lock.
*/
class FilterCutoffRampRun
{
public:
    static constexpr int maxSteps = 64;

    /** The filter's cutoff control: the cutoff stored, its ramp, the ramp's last value and whether it moves. */
    struct State
    {
        dsp::LinearRamp ramp;
        float storedHz = 0.0f;
        float value = 0.0f;
        bool ramping = false;
    };

    /** What one step leaves. */
    struct Step
    {
        float value = 0.0f;      // the ramp's value after the step
        float storedHz = 0.0f;   // the cutoff stored after the step's target
        bool ramping = false;    // the ramp still moves
        bool retargeted = false; // the step stored a new cutoff
    };

    /** What a plan is made of: steps 0 .. length; step k takes targets[k]
        when bit k of mask is set (the other targets are 0). */
    struct Inputs
    {
        State start;
        std::array<float, maxSteps> targets{};
        std::uint64_t mask = 0;
        float ceilingHz = 0.0f;
        float fallbackHz = 0.0f;
        int length = 0;
    };

    /** Inputs of n steps (1 .. maxSteps; any other n gives none). */
    static Inputs makeInputs (const State& start, const float* targetsHz, std::uint64_t targetMask, int n, float ceilingHz,
                              float fallbackHz) noexcept;
    /** Every input holds the same bits. */
    static bool sameInputs (const Inputs& a, const Inputs& b) noexcept;

    /** Works the steps of inputs out. */
    void plan (const Inputs& inputs) noexcept;
    /** Takes other's plan, none of its steps taken. */
    void takePlan (const FilterCutoffRampRun& other) noexcept
    {
        *this = other;
        next = 0;
    }
    const Inputs& getInputs() const noexcept { return inputs; }

    /** A planned step is still to be taken. */
    bool pending() const noexcept { return next < inputs.length; }
    /** A run is planned and not yet settled. */
    bool active() const noexcept { return inputs.length > 0; }
    /** The next step's results (pending() only). */
    const Step& take() noexcept { return steps[(std::size_t) next++]; }

    /** The ramp after the steps taken (active() only); the run ends and the steps not taken are dropped. */
    dsp::LinearRamp settle() noexcept;

    /** Ends the run without a ramp (a memo's slot is emptied). */
    void clear() noexcept { inputs.length = next = 0; }

private:
    static Step step (State& state, bool hasTarget, float targetHz, float ceilingHz, float fallbackHz) noexcept;

    Inputs inputs;
    std::array<Step, maxSteps> steps{};
    dsp::LinearRamp end{};
    int next = 0;
};
} // namespace marlume::synth
