#pragma once

#include "synth/filter/AnalogDcBlocker.h"
#include "synth/filter/AnalogLadderCore.h"
#include "synth/filter/AnalogSvfCore.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"

#include <array>

namespace marlume::synth
{
/**
    The voice filter's analog-modelled side ("filter_analog" on types 0..6):
    one analog core per type (ladders of 4, 3 and 6 poles, a state-variable
    core and its second stage for a crossfade between two state-variable
    types), the coefficients pushed into them, and one stereo sample through
    the running core (and the crossfade's destination) with the output gain,
    the ±3 clamp and a 5 Hz DC blocker last. No shaper: the cores saturate by
    themselves. The choice between this side and the clean one, and the fades
    between them, belong to VoiceFilter.

    Mono: while left and right signals and controls are identical, channel 0
    runs alone and every core's channel 1 (and the blocker's) takes channel
    0's state when the channels first differ.

    Threads: audio thread only, no allocation, no lock.
*/
class VoiceFilterAnalogPath
{
public:
    static constexpr float outputLimit = 6.0f;

    /** What one sample needs from the voice filter's control and type state. */
    struct SampleControl
    {
        FilterType type = FilterType::lowPass24;
        FilterType destinationType = FilterType::lowPass24;
        bool crossfade = false;                   // a destination with an analog core runs beside the type
        std::array<float, 2> weights{1.0f, 0.0f}; // of the type and the destination
        std::array<float, 2> driveGain{1.0f, 1.0f};
        std::array<float, 2> outputGain{1.0f, 1.0f};
        bool controlsEqual = true; // left and right controls identical
        bool dcBlocker = true;
    };

    void setMathCache (FilterMathCache* cache) noexcept;

    /** Every core, the blocker and the coefficient memo from rest at a rate. */
    void reset (double sampleRate) noexcept;

    /** Pushes a channel pair's control into the core of a type: the ladders
        take the uncompensated effective cutoff, the state-variable core the
        passed one (LP 12 / HP compensation included). Skipped per channel
        while its inputs repeat. */
    void updateCoefficients (FilterType type, std::array<float, 2> effectiveCutoffHz, std::array<float, 2> effectiveResonance,
                             std::array<float, 2> passedCutoffHz, bool isDestination, double sampleRate) noexcept;

    /** A crossfade between two state-variable types runs its destination in
        a second stage copied from the running one (true); any other type
        change needs none (false). */
    void useSecondStage (bool use) noexcept;

    /** The crossfade has ended: the running stage continues from the second
        stage's state if there was one. */
    void finishSecondStage() noexcept;

    FilterStereoSample process (float left, float right, const SampleControl& control) noexcept;

    const analog::AnalogSvfCore& stateVariableCore() const noexcept { return svf; }
    const analog::AnalogLadderCore<4>& ladder4() const noexcept { return ladder4Core; }

private:
    struct CoefficientMemo
    {
        float effectiveCutoff = -1.0f;
        float effectiveResonance = -1.0f;
        float passedCutoff = -1.0f;
        FilterType type = FilterType::lowPass24;
    };

    analog::AnalogSvfCore& stageFor (bool isDestination) noexcept { return isDestination && destinationUsesSecondStage ? svfDestination : svf; }
    float processCore (FilterType type, bool isDestination, int channel, float x) noexcept;
    float processChannel (int channel, float input, const SampleControl& control) noexcept;
    float finishSample (int channel, float y, bool dcBlocker) noexcept;

    analog::AnalogLadderCore<4> ladder4Core;
    analog::AnalogLadderCore<3> ladder3Core;
    analog::AnalogLadderCore<6> ladder6Core;
    analog::AnalogSvfCore svf;
    analog::AnalogSvfCore svfDestination; // second stage of a crossfade between two state-variable types
    analog::AnalogDcBlocker dcBlocker;
    bool symmetric = true;
    bool channelCopyPending = false;
    bool destinationUsesSecondStage = false;
    std::array<CoefficientMemo, 2> memo{};
};
} // namespace marlume::synth
