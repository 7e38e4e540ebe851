#pragma once

namespace marlume::synth
{
/** One biquad section of the noise filters: coefficients designed in double
    (normalised so that a0 = 1), run as a transposed direct form II in float.
    Audio thread for processSample and reset; the setter runs in prepare. */
struct NoiseBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    float state1 = 0.0f, state2 = 0.0f;

    void setCoefficients (double newB0, double newB1, double newB2, double newA0, double newA1, double newA2) noexcept
    {
        b0 = newB0 / newA0;
        b1 = newB1 / newA0;
        b2 = newB2 / newA0;
        a1 = newA1 / newA0;
        a2 = newA2 / newA0;
        fb0 = static_cast<float> (b0);
        fb1 = static_cast<float> (b1);
        fb2 = static_cast<float> (b2);
        fa1 = static_cast<float> (a1);
        fa2 = static_cast<float> (a2);
    }

    void reset() noexcept { state1 = state2 = 0.0f; }

    float processSample (float x) noexcept
    {
        const auto y = fb0 * x + state1;
        state1 = fb1 * x - fa1 * y + state2;
        state2 = fb2 * x - fa2 * y;
        return y;
    }

private:
    float fb0 = 1.0f, fb1 = 0.0f, fb2 = 0.0f, fa1 = 0.0f, fa2 = 0.0f;
};
} // namespace marlume::synth
