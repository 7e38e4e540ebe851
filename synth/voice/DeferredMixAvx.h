#pragma once

namespace marlume::synth
{
/**
    The output of a deferred voice into a two-channel buffer with AVX: eight
    samples to a register where VoiceOutputWriter::mixDeferredBlock takes
    four, each lane through the same operations in the same order ((filtered
    + unfiltered) x gain, a non-finite product replaced by 0, added onto the
    channel), so the buffer holds the four-wide sums bit for bit.

    Call only where juce::SystemStats::hasAVX() reports AVX. Audio thread;
    no allocation, no lock.
*/
struct DeferredMixAvx
{
    /** The block's rows read from index 0, the channels written from index
        0, over the whole groups of eight of count samples; returns the
        samples mixed (a multiple of eight). */
    static int mixStereo (const float* filterLeft, const float* filterRight, const float* dryLeft, const float* dryRight,
                          const float* gains, int count, float* left, float* right) noexcept;
};
} // namespace marlume::synth
