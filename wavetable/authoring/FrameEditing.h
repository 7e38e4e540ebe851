#pragma once

#include <vector>

namespace marlume::wavetable::authoring
{
struct Harmonic;
struct Bake;

/**
    The sample-level work of the Document's editing operations, on one frame
    or a run of frames of a flat sample vector (frame f starts at f x size).
    The Document checks the arguments and keeps its rules; these functions
    assume valid ones. Message thread (they allocate).
*/
namespace frame_editing
{
/** Harmonics 1 .. min (size / 2 - 1, 64) of one frame: 2 |X[h]| / size and
    arg X[h] (0 when the amplitude is at most 1e-7), from a real FFT. */
std::vector<Harmonic> analyseHarmonics (const float* frame, int size);

/** Replaces harmonic h of one frame by amplitude cos (2 pi h n / size + phase),
    leaving the others, then scales the frame back to a peak of 1 when it
    rose above it. */
void setHarmonic (float* frame, int size, int harmonic, double amplitude, double phase);

/** Renders frames [first, end) of source with phase shift, bend and fold
    into the same frames of target (a linear read of the source cycle). */
void shapeFrames (const std::vector<float>& source, std::vector<float>& target, int size, int first, int end,
                  const Bake& amounts);
} // namespace frame_editing

namespace detail
{
/** Conditions frames [firstFrame, endFrame) together: removes each frame's
    mean when asked, then applies one gain to all of them, 0.94 / peak when
    normalising a peak above 1e-9, else 1 / peak for a peak above 1, else 1,
    and limits every sample to -1 .. +1. Shared by editing and WAV import. */
void condition (std::vector<float>& samples, int frameSize, int firstFrame, int endFrame, bool removeDc, bool normalise);
} // namespace detail
} // namespace marlume::wavetable::authoring
