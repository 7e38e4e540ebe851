#pragma once

#include "common/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::dsp
{

/** The engine's last two output stages (stereo width, then master volume) and
    the ramped-gain rule the output stage shares with them.

    Each takes the engine's own ramp (prepared to floor (0.02 * rate) steps with
    current and target 1) and the block's modulated value, retargets the ramp
    (an approximately equal target changes nothing) and applies it to the block.

    Threads: audio thread only; no allocation.
*/
namespace OutputRamps
{
    /** "master_volume" 1 (full scale) is +11.468 dB; the default 0.5 is +5.447 dB. */
    constexpr float masterVolumeFullScaleGain = 3.7445533f;

    /** Multiplies every channel by the ramp over the block: sample i of a block of
        n gets start + i * (end - start) / n, where start and end are the ramp's
        values before and after advancing n samples. A ramp at rest multiplies by
        its value, and a value of exactly 1 leaves the audio untouched. A buffer
        marked clear stays untouched (the ramp still advances). */
    void applyRampedGain (juce::AudioBuffer<float>& buffer, LinearRamp& ramp) noexcept;

    /** The width rule on two channels of n samples, one ramp step per sample:
        mid = (L + R) / 2, side = (L - R) / 2 * w, L = mid + side, R = mid - side. */
    void applyWidthToSamples (float* left, float* right, int numSamples, LinearRamp& widthRamp) noexcept;

    /** width in 0..2: 1 leaves the signal unchanged, 0 makes it mono, 2 doubles
        the side signal. With one channel the ramp only advances. */
    void applyStereoWidth (juce::AudioBuffer<float>& buffer, LinearRamp& widthRamp, float width) noexcept;

    /** masterVolume in 0..1 becomes a gain of masterVolume * 3.7445533; a
        non-finite value gives gain 0 (silence once the ramp has run). */
    void applyMasterVolume (juce::AudioBuffer<float>& buffer, LinearRamp& gainRamp, float masterVolume) noexcept;
}

} // namespace marlume::dsp
