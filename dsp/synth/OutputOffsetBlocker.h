#pragma once

namespace marlume::dsp
{
/**
    The synth output's offset blocker: per channel the analog filter path's
    5 Hz one-pole high-pass (`synth::analog::AnalogDcBlocker`, the same pole
    and the same steps, y[n] = x[n] − x[n−1] + R·y[n−1], flushed to 0 below
    1e-25), with a non-finite input sample taken as 0, run a block at a time.

    Both channels go side by side in one register, so their chains overlap,
    and the flush comes off the chain: a stretch runs first without it,
    noting whether an output came below the floor, and again with it if one
    did (a flush changes nothing else, so every output is the bits the
    sample-by-sample blocker gives).

    Threads: reset before the audio thread uses it; process on the audio
    thread only. No allocation, no lock.
*/
class OutputOffsetBlocker
{
public:
    /** Rate in Hz (positive); clears both channels. */
    void reset (double sampleRate) noexcept;

    /** n samples of one or two channels in place; right may be null (then
        only the left channel's state moves). */
    void process (float* left, float* right, int n) noexcept;

private:
    static constexpr int stretch = 256;

    void processStretch (float* left, float* right, int n) noexcept;

    float pole = 0.0f;
    float previousInput[2]{};
    float previousOutput[2]{};
};
} // namespace marlume::dsp
