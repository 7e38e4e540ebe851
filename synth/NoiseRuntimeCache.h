#pragma once

#include "synth/OscillatorStereoSample.h"

#include <array>

namespace marlume::synth
{
/**
    Lookup tables that take exp, pow, sin and cos out of the voices' noise
    modulation path: tone position (0..1) to the tone low-pass coefficient,
    8,193 points, and pan (−1..1) to equal-power gains, 4,097 points. The
    synth engine owns one, rebuilds it in its prepare (any thread but the
    audio thread, while no voice renders; nothing is allocated) and the voices
    read it from the audio thread.

    A tone position is ((clamp (toneHz, 20, 20,000) − 20) / 19,980)^s with the
    skew s of a 20..20,000 Hz range centred on 1,000 Hz (toneSkew()).
*/
class NoiseRuntimeCache
{
public:
    static constexpr int toneTableSize = 8193;
    static constexpr int panTableSize = 4097;

    /** ln 0.5 / ln (980 / 19,980) ≈ 0.22990455: position 0.5 is 1,000 Hz. */
    static float toneSkew() noexcept;

    /** The position of a tone frequency; a non-finite tone counts as 20 Hz. */
    static float tonePositionFor (float toneHz) noexcept;

    void prepare (double sampleRate) noexcept;

    /** The tone coefficient of position + offset (each 0 when not finite;
        their sum limited to 1, below 0 read as 0). Works when not ready too,
        computing the value directly. Audio thread. */
    float resolveToneCoefficient (float position, float offset) const noexcept;

    /** Equal-power gains of a pan (clamped to −1..1; non-finite counts as 0),
        interpolated from the table. Only valid when ready. Audio thread. */
    OscillatorStereoSample lookupPanGains (float pan) const noexcept;

    bool isReady() const noexcept { return ready; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getMaxToneHz() const noexcept { return maxToneHz; }

private:
    float coefficientAt (float position) const noexcept;

    std::array<float, toneTableSize> toneCoefficients{};
    std::array<OscillatorStereoSample, panTableSize> panGains{};
    double sampleRate = 44100.0;
    float maxToneHz = 20947.5f;
    bool ready = false;
};
} // namespace marlume::synth
