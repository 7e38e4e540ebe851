#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace marlume::tools
{
/**
    Pictures of the sample layer's one-shots for the oscillator wave knob,
    which shows one in its round display while the oscillator plays a sample.
    Two traces wound once round a circle, clockwise from twelve o'clock: a
    faint band of the sample's level over its whole length, swelling with the
    strike and thinning out as the sound decays, and over it the waveform
    itself, a few cycles from just after the strike, so that each sample's
    timbre shows in its own shape. Transparent around the traces.
*/
class SamplePicturePainter
{
public:
    /** A size x size picture of the stereo one-shot (either channel may be
        shorter; silence at the end is left out). */
    static juce::Image picture (const std::vector<float>& left, const std::vector<float>& right, int size,
                                double sampleRate, double fundamentalHz);

    /** The level envelope the ring follows: `points` peak levels 0..1 over the
        sample's sounding length, on a square-root scale so that the tail
        stays visible. */
    static std::vector<float> envelope (const std::vector<float>& left, const std::vector<float>& right, int points);

    /** `points` values of the mid signal from `start`, over `length` samples
        (linearly interpolated), scaled so that the largest magnitude is 1. */
    static std::vector<float> waveform (const std::vector<float>& left, const std::vector<float>& right, double start,
                                        double length, int points);
};
} // namespace marlume::tools
