#pragma once

#include "common/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace marlume::fx
{
/**
    One parallel lane of the rack: the buffer its effects process, a ring that
    delays the lane to line it up with the other, more latent lane, and the
    lane's left and right output gains, ramped over 15 ms.

    Memory: the delay ring (2 MiB) is never cleared; mix reads only what it
    wrote since the ring last started, so the ring's pages stay out of the
    resident set until a lane is first delayed.

    Threads: prepare on the message thread with audio stopped; everything else
    on the audio thread.
*/
class ParallelBranchBuffer
{
public:
    static constexpr int delayCapacity = 262145; ///< 2^18 + 1: holds the longest lane delay
    static constexpr double gainRampSeconds = 0.015;

    /** A size of 0 or less leaves both buffers without channels. */
    void prepare (int maximumBlockSize, double sampleRate);

    /** The delay ring starts again (nothing written yet). */
    void restartDelay() noexcept { writeIndex = filled = 0; }

    /** The next setOutputGains jumps instead of ramping. */
    void forgetGains() noexcept { gainsInitialised = false; }

    void setOutputGains (const std::array<float, 2>& gains) noexcept;

    /** The gains right now, when set since the last forgetGains. */
    bool getCurrentGains (std::array<float, 2>& gains) const noexcept;

    /** Mixes the first out.getNumSamples() samples of the work buffer into
        out, delayed by delaySamples, through the output gains; overwrites or adds. */
    void mix (juce::AudioBuffer<float>& out, int delaySamples, bool overwrite) noexcept;

    juce::AudioBuffer<float>& getWork() noexcept { return work; }
    bool hasSamples() const noexcept { return work.getNumChannels() >= 2 && work.getNumSamples() > 0; }

private:
    juce::AudioBuffer<float> work, delay;
    int writeIndex = 0, filled = 0;
    dsp::LinearRamp gainLeft, gainRight;
    bool gainsInitialised = false;
};
} // namespace marlume::fx
