#pragma once

#include "common/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace marlume::dsp
{

/** The last shaping of the stereo output: mono bass, stereo width and an output
    gain, each change ramped over 20 ms so that no switch clicks.

    Mono bass removes the side signal below 120 Hz: the side (L - R) / 2 runs
    through a 4th-order Linkwitz-Riley high-pass and the result replaces the
    side, crossfaded by the mix ramp. The high-pass runs only while mono bass is
    on or still fading out, and it starts from a reset state each time it
    becomes active, so switching it on never replays stale history.

    Threads: audio thread only, except prepare() and reset(), which the engine
    calls on the message thread while the audio thread is stopped. Nothing here
    allocates after prepare().
*/
class EffectOutputStage
{
public:
    static constexpr float monoBassCutoffHz = 120.0f;
    static constexpr double rampSeconds = 0.02;

    EffectOutputStage();

    /** Ramp lengths of floor (0.02 * rate) steps, gain and width at 1, mix at 0,
        no ramp running, the filter configured for one channel and inactive. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears the filter and lets every ramp jump to its target. */
    void reset() noexcept;

    /** Audio thread. gainValue in 0..2, widthValue in 0..2 (1 = unchanged,
        0 = mono, 2 = side doubled); non-finite values count as 1. */
    void process (juce::AudioBuffer<float>& buffer, float gainValue, float widthValue, bool monoBass) noexcept;

    bool isFilterActive() const noexcept { return filterActive; }

private:
    void processMonoBass (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processWidth (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    LinearRamp gain;
    LinearRamp width;
    LinearRamp monoBassMix;
    juce::dsp::LinkwitzRileyFilter<float> sideHighPass;
    bool filterActive = false;
};

} // namespace marlume::dsp
