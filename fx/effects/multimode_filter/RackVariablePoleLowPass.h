#pragma once

#include "common/GlobalPitchTrackingState.h"
#include "common/LinearRamp.h"
#include "fx/effects/multimode_filter/StateVariableStage.h"

#include <array>
#include <utility>

namespace marlume::fx
{
/**
    The 18 dB (Poles = 3: a one-pole and one stage of Q 1) and 36 dB
    (Poles = 6: three stages of Q 0.5176, 0.7071, 1.9319) low-pass modes,
    Butterworth at resonance 0. Resonance raises the Qs (to 18, or to
    0.95/1.55/14) and a gain (comp) holds the resonant peak down.

    Audio thread only; nothing allocates.
*/
template <int Poles>
class RackVariablePoleLowPass
{
    static_assert (Poles == 3 || Poles == 6);

public:
    void prepare (double sampleRate, float cutoffHz, float resonance) noexcept;
    void setCutoffControl (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;
    void setResonanceTargets (float resonance, bool immediate) noexcept;
    std::pair<float, float> processStereo (float left, float right) noexcept;

    /** processStereo on two buffers in place; while no ramp moves the
        coefficients are computed once for the block (the same values). */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    float getCutoffHz() const noexcept { return cutoffHz; }

    /** The output gain for a resonance (0..1). */
    static float compensationGain (float resonance) noexcept;

private:
    struct ChannelState
    {
        float onePole = 0.0f;
        std::array<StateVariableStage, 3> stages;
        void clear() noexcept
        {
            onePole = 0.0f;
            for (auto& s : stages)
                s.clear();
        }
    };

    float processChannel (ChannelState& state, float x) noexcept;
    void updateCoefficients() noexcept;
    void processSettledBlock (float* left, float* right, int numSamples) noexcept;

    std::array<ChannelState, 2> channels;
    dsp::LinearRamp cutoffRamp, comp;
    std::array<dsp::LinearRamp, 3> dampings;
    std::array<SecondOrderCoefficients, 3> coefficients;
    std::array<float, 3> dampingInUse{};
    float onePoleCoefficient = 0.0f, gain = 1.0f;

    double sampleRate = 44100.0;
    float cutoffHz = 8000.0f;
    float resonance = 0.0f;
    bool prepared = false;
};

extern template class RackVariablePoleLowPass<3>;
extern template class RackVariablePoleLowPass<6>;
} // namespace marlume::fx
