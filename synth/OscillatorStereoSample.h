#pragma once

namespace marlume::synth
{
/** One stereo sample of an oscillator source: the noise generator's output and
    the mixer's two filter buses. */
struct OscillatorStereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};
} // namespace marlume::synth
