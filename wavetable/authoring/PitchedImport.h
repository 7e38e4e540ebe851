#pragma once

#include "wavetable/authoring/PitchDetector.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace marlume::wavetable::authoring
{
/** What an Auto WAV import found; all zero unless one succeeded. */
struct PitchImportReport
{
    double frequencyHz = 0.0; // sample rate / median period
    double confidence = 0.0;  // mean confidence of the estimates kept
    std::int32_t frameCount = 0;
};

/**
    Turns a recording of one sustained note into wavetable frames: finds where
    the note sounds, estimates its period at 17 places, keeps the estimates
    within 0.08 octave of their median, and resynthesises one 2048-sample
    cycle per output frame from four periods around the frame's place,
    resampled with a windowed sinc, reduced to its harmonics and rotated so
    that the fundamental starts at phase 0, rising. Message thread.
*/
namespace pitched_import
{
/** Frames of 2048 samples (1 to 256 of them) from one channel. On failure
    frames and report are unchanged. */
juce::Result extract (const std::vector<float>& samples, double sampleRate, std::vector<float>& frames,
                      PitchImportReport& report);

/** The recording at a fractional position, through the windowed-sinc kernel
    stretched by 1 / scale (0 < scale <= 1: scale < 1 low-passes at scale x
    the input's Nyquist). Indices outside the recording take its end samples. */
double interpolate (const std::vector<float>& samples, double position, double scale);
} // namespace pitched_import
} // namespace marlume::wavetable::authoring
