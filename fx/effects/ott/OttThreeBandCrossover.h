#pragma once

#include <array>

namespace marlume::fx
{
/**
    Splits a stereo signal into low, mid and high bands whose sum is an
    all-pass of the input.

    Each split is fourth-order Linkwitz-Riley: two Butterworth state-variable
    stages (trapezoidal, damping k = √2) in series per side. Low and the rest
    are split at the low frequency; the rest is split again at the high
    frequency into mid and high. The low band then passes a second-order
    all-pass at the high frequency, which is exactly the phase the mid and
    high bands pick up from their own split (LP² + HP² of one frequency is
    that all-pass), so low + mid + high = AP_low · AP_high: flat in
    magnitude.

        low  = AP_high (LP_low (LP_low (x)))
        mid  = LP_high (LP_high (HP_low (HP_low (x))))
        high = HP_high (HP_high (HP_low (HP_low (x))))

    The two frequencies glide towards their targets with a 50 ms one-pole;
    the prewarped gains (one tan each) are recomputed only while a frequency
    is more than 0.01 Hz away from its target, and the glide simply stops
    there. Frequencies are held within 1e-5 and 0.47 of the design rate.
    The gliding frequencies are kept in double: in float, a 50 ms glide's
    per-sample step falls under half an ulp some 0.07 Hz (at 1 kHz) to
    0.9 Hz (at 12 kHz) short of the target, the glide would stall there and
    never reach 0.01 Hz, and the two tans would run every sample for good.

    Guards: a non-finite input is silence; a stage whose new state is not
    finite or exceeds 1e6 clears itself and outputs 0 for that sample; state
    magnitudes below 1e-24 are stored as 0 so silence leaves no denormals.

    Threads: audio thread after prepare (message thread); no allocation.
*/
class OttThreeBandCrossover
{
public:
    static constexpr double settledHz = 0.01;
    static constexpr double glideSeconds = 0.05;
    static constexpr double minimumRatio = 1.0e-5;
    static constexpr double maximumRatio = 0.47;
    static constexpr float stateFlushThreshold = 1.0e-24f;
    static constexpr float stateRunawayLimit = 1.0e6f;

    /** Two integrator states of one state-variable stage. */
    struct StageState
    {
        float ic1 = 0.0f;
        float ic2 = 0.0f;
    };

    /** The nine stages of one channel: (1) low-pass at the low frequency on
        the input, (2) the second low-pass, (3) and (4) the two high-passes at
        the low frequency, (5) and (6) the low-passes at the high frequency
        on the upper path, (7) and (8) its high-passes, (9) the all-pass at the
        high frequency on the low band. */
    struct ChannelState
    {
        std::array<StageState, 9> stages {};
    };

    /** Coefficients of one frequency (k = √2). */
    struct SvfCoefficients
    {
        float a1 = 1.0f;
        float a2 = 0.0f;
        float a3 = 0.0f;

        static SvfCoefficients fromGain (float g) noexcept;
    };

    struct Bands
    {
        float low, mid, high;
    };

    /** Message thread. Design rate max (sampleRate, 8000); targets and
        current frequencies snap to the given ones; states zeroed. */
    void prepare (double sampleRate, float lowHz, float highHz) noexcept;

    /** Clears both channels' states; frequencies and gains stay. */
    void reset() noexcept;

    /** The frequencies the glide moves towards. */
    void setTargets (float lowHz, float highHz) noexcept;

    /** Advances the glide one sample and splits both channels. */
    void processSample (float left, float right, std::array<float, 3>& leftBands, std::array<float, 3>& rightBands) noexcept;

    /** One channel with the given coefficients (no glide step). */
    static Bands splitChannel (ChannelState& state, float x, const SvfCoefficients& low, const SvfCoefficients& high) noexcept;

    /** The prewarped gain tan (π f / rate), f held within 1e-5 and 0.47 of the rate. */
    static float gainFor (double frequencyHz, double sampleRate) noexcept;

    /** No glide left and every state exactly 0: silence in gives silence
        out and leaves the crossover as it is. */
    bool isSettledAndSilent() const noexcept;

    double getCurrentLowHz() const noexcept { return currentLowHz; }
    double getCurrentHighHz() const noexcept { return currentHighHz; }
    float getTargetLowHz() const noexcept { return targetLowHz; }
    float getTargetHighHz() const noexcept { return targetHighHz; }
    const ChannelState& getChannelState (int channel) const noexcept { return channel == 0 ? left : right; }

private:
    double sampleRate = 48000.0;
    double frequencySmoothing = 0.0;
    float targetLowHz = 120.0f, targetHighHz = 2500.0f;
    double currentLowHz = 120.0, currentHighHz = 2500.0;
    float gLow = 0.0f, gHigh = 0.0f;
    SvfCoefficients lowCoefficients, highCoefficients; // of gLow and gHigh, refreshed with them
    ChannelState left, right;
};
} // namespace marlume::fx
