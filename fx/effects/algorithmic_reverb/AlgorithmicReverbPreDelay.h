#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/shared/ModulatedDelayLine.h"

#include <array>

namespace marlume::fx
{
/**
    The reverb's pre-delay, 0-250 ms. A small change (up to 5 ms) glides the
    read position over 30 ms, which bends the pitch only slightly; a larger
    one crossfades over 50 ms between reads at the old and the new delay, so
    a jump never sweeps through the audio in between. A change that arrives
    during a fade waits and is applied when the fade ends. Below 2 samples
    the read blends towards the undelayed input, so 0 ms passes the input
    straight through.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class AlgorithmicReverbPreDelay
{
public:
    static constexpr double maximumSeconds = 0.254;

    /** Message thread; allocates the lines. */
    void prepare (double sampleRate, float delayMilliseconds);

    /** Clears the lines and settles on the stored delay. */
    void reset() noexcept;

    /** 0-250 ms, non-finite → 0. */
    void setDelayMilliseconds (float milliseconds) noexcept;

    void process (float* left, float* right, int numSamples) noexcept;

    float getDelayMilliseconds() const noexcept { return delayMilliseconds; }
    float getCurrentDelaySamples() const noexcept { return glide.getCurrentValue(); }
    bool isFading() const noexcept { return fading; }
    bool isGliding() const noexcept { return glide.isSmoothing(); }

private:
    float samplesFor (float milliseconds) const noexcept;
    void moveTo (float delaySamples, float from) noexcept;
    static float tap (const ModulatedDelayLine& line, float input, float delaySamples) noexcept;
    /** The sample `delay` frames back has been written: the line has been
        written all the way round, or at least `delay` samples since it was
        cleared (the samples before them are old contents it reads as 0). */
    static bool writtenAt (const ModulatedDelayLine& line, int delay) noexcept;
    /** The settled whole delay's plain loads for the frames data[c][0 …
        numFrames) as a run of groups of eight (with AVX) then four, until a group reads a zero
        (settledTap's full read decides its sign) or a position reaches its
        ring's end; the caller has checked writtenAt. Returns the frames done. */
    int settledRun (float* const* data, int numFrames, int delay) noexcept;
    /** tap's interpolating read at a settled delay of at least 6 samples
        with a fraction, for the frames data[c][0 … numFrames) as a run of
        groups of four: every frame's read has the same fraction and weights
        (floatPosition takes both from the delay alone) and its taps one
        sample on from the frame before's, so a group's four reads are four
        loads weighted and summed in the read's order. The run ends before a
        group whose taps or writes would wrap round the ring; a line still
        filling runs only where its taps lie after its start (written since
        it was cleared). Returns the frames done. */
    int interpolatedRun (float* const* data, int numFrames, float delay, const std::array<float, 4>& weights) noexcept;
    /** For how many frames from the current write position on tap's read
        at `delay` lies wholly in what the lines (still filling) have not
        written since they were cleared; 0 when it does not now. Such a read
        gives +0: its four samples read as +0, and a +0 weighted by the
        weight that is positive makes the sum +0. */
    int unwrittenReadFrames (float delay) const noexcept;
    /** Frames data[c][0 … numFrames) whose reads unwrittenReadFrames
        vouches for: +0 out, the inputs written. */
    void silentRun (float* const* data, int numFrames) noexcept;
    /** tap, with a plain load for a whole delay (the same value). */
    static float settledTap (const ModulatedDelayLine& line, float input, float delaySamples) noexcept;
    /** The frames data[c][0 … numFrames) while the glide moves and no fade
        runs, as the frame-by-frame path takes them (each frame's delay the
        glide's next value; +0 where unwrittenReadFrames vouches for the read,
        else settledTap), with both lines' reads found from one position and
        one set of weights: the lines share their length, write position and
        fill. Ends where the glide does; returns the frames done. */
    int glideRun (float* const* data, int numFrames) noexcept;

    std::array<ModulatedDelayLine, 2> lines;
    dsp::LinearRamp glide;
    dsp::LinearRamp fade;
    float fadeFromSamples = 0.0f, fadeToSamples = 0.0f, pendingSamples = 0.0f;
    double sampleRate = 48000.0;
    float delayMilliseconds = 0.0f;
    bool prepared = false, fading = false, pending = false;
    /** settledRun's groups of eight frames where the processor has AVX (chosen at prepare). */
    bool useEightFrames = false;
};
} // namespace marlume::fx
