#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::fx
{
/**
    The whole-rack bypass: a dry copy of the rack's input, delayed by the
    chain's latency, and a 5 ms wet gain that crossfades the processed signal
    against it. While the dry history is shorter than the latency its missing
    samples are silent rather than misaligned.

    Memory: the ring holds the longest latency (about 2 MiB) but is never
    cleared; a crossfade reads only samples captured since the last restart,
    so its pages stay out of the resident set until the rack first bypasses
    or reports latency, and a restart costs nothing on the audio thread.

    Threads: prepare and restart on the message thread with audio stopped
    (restart also on the audio thread when it serves a reset request);
    everything else on the audio thread.
*/
class RackGlobalBypass
{
public:
    static constexpr int maximumLatencySamples = 262144;
    static constexpr double fadeSeconds = 0.005;

    /** Sizes the dry ring for blocks up to maximumBlockSize; the history starts empty. */
    void prepare (int maximumBlockSize, double sampleRate);

    /** Forgets the history and positions; the wet gain snaps to the bypass
        state on the next capture. */
    void restart (bool bypassed) noexcept;

    /** Records the dry input of a block (or chunk). True when the block must
        be crossfaded with the dry signal. */
    bool capture (const juce::AudioBuffer<float>& input, int latencySamples, bool bypassed) noexcept;

    /** Crossfades the processed block against the dry signal the last
        capture lined up. */
    void crossfade (juce::AudioBuffer<float>& processed) noexcept;

    /** The rack counts as bypassed for its effects once the fade is over. */
    bool isFullyBypassed() const noexcept { return wetCurrent == 0.0f && wetTarget == 0.0f; }

    float getWetGain() const noexcept { return wetCurrent; }

private:
    juce::AudioBuffer<float> dry;
    int capacity = 0;
    int writeIndex = 0, readIndex = 0, filled = 0, silentLead = 0;
    float wetCurrent = 1.0f, wetTarget = 1.0f, wetStep = 1.0f;
    bool snapToTarget = true;
};
} // namespace marlume::fx
