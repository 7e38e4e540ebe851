#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace marlume::dsp
{

/** Covers the jump in the output when the engine swaps its sounding state (a
    preset load, the init preset): the last sample the listener heard is added to
    the new audio and faded to zero with a smoothstep over about 3 ms, so the
    output starts where it stopped instead of stepping.

    Every block records its last output sample of channels 0 and 1 (0 when not
    finite, so a NaN block is never carried into the next one); arm() starts a
    fade from the newest recording. The fade spans blocks as needed and adds to
    whatever the new state renders; channels above 1 are untouched.

    Threads: audio thread (process, arm); prepare() and reset() on the message
    thread while the audio thread is stopped. No allocation.
*/
class PresetRecallDeClick
{
public:
    static constexpr int defaultLength = 144;

    /** Fade length for a rate: ceil (0.003 * rate), at least 2 samples. */
    static int lengthFor (double sampleRate) noexcept;

    /** Sets the fade length for the rate and resets. */
    void prepare (double sampleRate) noexcept;

    /** Stored samples 0 and the fade idle. */
    void reset() noexcept;

    /** Starts fading out the last recorded samples from the next processed sample. */
    void arm() noexcept;

    /** Adds the running fade to the buffer and records its last samples. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    int getLength() const noexcept    { return length; }
    bool isFading() const noexcept    { return position < static_cast<std::uint32_t> (length); }

private:
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    float fadeLeft = 0.0f;
    float fadeRight = 0.0f;
    int length = defaultLength;
    std::uint32_t position = defaultLength;
};

} // namespace marlume::dsp
