#pragma once

#include <cstdint>
#include <vector>

namespace marlume::tools
{
/**
    A small offline synthesiser for pitched one-shots: decaying sine partials
    (modal synthesis), band-passed noise bursts for the strike or pluck, and a
    two-operator FM voice, summed into a stereo buffer and finished into a
    clean one-shot: DC removed, faded to exact silence with a stretch of
    digital zeros at the end, and peak-normalised.

    Everything is computed in double from closed forms (no recursive
    oscillators), and all randomness comes from fixed seeds, so a build
    renders the same samples every time.
*/
class OneShotSynthesiser
{
public:
    struct Partial
    {
        double ratio = 1.0; // frequency over the fundamental
        double amplitude = 1.0;
        double decaySeconds = 1.0; // time constant of the exponential decay
        double pan = 0.0;          // −1..1, equal power
        double beatHz = 0.0;       // > 0: a doublet, two modes this far apart, weighted differently per channel
    };

    struct NoiseBurst
    {
        double amplitude = 0.1;
        double centreHz = 2000.0;
        double q = 1.0;
        double decaySeconds = 0.003;
    };

    struct FmVoice
    {
        double amplitude = 1.0;
        double decaySeconds = 1.0;
        double modulatorRatio = 1.0;
        double indexStart = 1.0; // modulation index at the strike
        double indexEnd = 0.0;   // index it settles to
        double indexDecaySeconds = 0.1;
    };

    OneShotSynthesiser (double sampleRate, double fundamentalHz, double durationSeconds, std::uint32_t seed);

    void addPartial (const Partial& partial);
    void addNoiseBurst (const NoiseBurst& burst);
    void addFmVoice (const FmVoice& voice);

    /** Applies the onset (a raised-cosine attack from exact zero), removes DC,
        fades the last fadeSeconds before silenceSeconds of zeros, and scales the
        peak of both channels to peakDb. */
    void finish (double attackSeconds, double fadeSeconds, double silenceSeconds, double peakDb);

    const std::vector<float>& left() const noexcept { return output[0]; }
    const std::vector<float>& right() const noexcept { return output[1]; }

private:
    double nextRandom() noexcept; // uniform in [0, 1)
    double nextPhase() noexcept;

    double sampleRate;
    double fundamental;
    std::uint32_t randomState;
    std::vector<double> mix[2];
    std::vector<float> output[2];
};
} // namespace marlume::tools
