#pragma once

#include <cstdint>

namespace marlume::wavetable
{
/** How a read interpolates between samples: any value but hermite reads
    linearly. */
enum class WavetableInterpolation : std::int32_t
{
    linear = 0,
    hermite = 1 // the six-point cubic of interpolation/SixPointCubic.h
};

/** The lane readers' instruction sets; avx needs a processor that has it. */
enum class WavetableLaneBackend : std::int32_t
{
    scalar = 0,
    sse = 1,
    avx = 2
};

/** The cubic for the interval from sample i to sample i + 1, evaluated as
    ((c3 z + c2) z + c1) z + c0 at z = fraction - 0.5. */
struct alignas (16) CoefficientRow
{
    float c0, c1, c2, c3;
};

/** One level of a built-in table: frames of size samples, stride apart
    (stride 0: size apart); samples points at sample 0 of frame 0. */
struct WavetableLevelReadView
{
    const float* samples = nullptr;
    int size = 0;
    int harmonicLimit = 0;
    int stride = 0;
    bool hasWrapGuards = false;
};

/** A chosen level of one table and the level it fades into. */
struct WavetableMipReadView
{
    const float* samples = nullptr;
    int size = 0;
    int harmonicLimit = 0;
    int stride = 0;
    bool hasWrapGuards = false;
    const float* nextSamples = nullptr;
    int nextSize = 0;
    int nextHarmonicLimit = 0;
    int nextStride = 0;
    bool nextHasWrapGuards = false;
    float levelBlend = 0.0f; // weight of the next level, 0 .. 1
};

/** One level fixed to a wave position: the two frames around it. */
struct WavetablePreparedLevelReadView
{
    const float* frameA = nullptr; // sample 0 of the lower frame
    const float* frameB = nullptr; // sample 0 of the upper frame
    std::int32_t size = 0;
    bool hasWrapGuards = false; // indices -2 .. size + 2 of both frames are readable

    /** Null, or the address where a coefficient-cache entry publishes its rows
        (which is null until they are complete). */
    const CoefficientRow* const* coefficients = nullptr;
};

struct WavetablePreparedReadView
{
    WavetablePreparedLevelReadView level;
    WavetablePreparedLevelReadView nextLevel;
    float frameBlend = 0.0f; // weight of frameB, 0 .. below 1
    float levelBlend = 0.0f; // weight of nextLevel, used limited to 0 .. 1
};

/** A run of up to eight unison lanes on one prepared read: every sample reads
    the lanes at their phases (plus phaseOffset), sums the listed lanes per
    channel in list order, scales the sums by the pan gains (written
    outputStride apart), then steps the
    first advancedLanes phases on by their increments (less one from 1 on).
    A phaseOffset of 0 reads the phases as unit phases (finite, in [0, 1)). */
struct WavetableLaneRun
{
    const double* increments = nullptr;  // eight per-lane phase steps
    std::int32_t advancedLanes = 8;      // lanes 0 .. advancedLanes - 1 step; the others hold
    double phaseOffset = 0.0;            // cycles added to every phase for the read
    const std::int32_t* mixLanes = nullptr; // the summed lanes, in summing order
    const float* gainLeft = nullptr;     // their left gains
    const float* gainRight = nullptr;    // their right gains
    std::int32_t mixCount = 0;           // 0 .. 8
    float panLeft = 1.0f;
    float panRight = 1.0f;
    /** Floats from one sample of a channel to the next: 1 for channels of
        their own; 2 for one interleaved buffer (right = left + 1). Any
        other value reads as 1. */
    std::int32_t outputStride = 1;
};

/** A pitch ramp carried through a unison run (see WavetableLaneRun): after
    each sample's phase step, while steps remain, every advanced lane's
    increment and frequency move on by their steps and its phase step
    becomes frequency / sampleRate. The arrays hold eight lanes and are
    stepped in place; readIncrements are the run's phase steps. */
struct WavetableLanePitchRamp
{
    double* increments = nullptr;           // cycles per sample
    const double* incrementSteps = nullptr;
    double* frequencies = nullptr;          // Hz
    const double* frequencySteps = nullptr;
    double* readIncrements = nullptr;       // the phase steps, frequency / sampleRate
    double sampleRate = 44100.0;            // above 0
    std::int32_t remaining = 0;             // steps left; counts down to 0
};

/** One selection of a discrete bank at a chosen level and the next. */
struct DiscreteWaveformMipReadView
{
    const float* samples = nullptr;
    int size = 0;
    int harmonicLimit = 0;
    const float* nextSamples = nullptr;
    int nextSize = 0;
    int nextHarmonicLimit = 0;
    float levelBlend = 0.0f;
    float sineCos = 0.0f; // the selection's fundamental, cosine part
    float sineSin = 0.0f; // and sine part
    float sineMix = 0.0f; // weight of that pure sine, at the last level only
    float gain = 1.0f;    // output gain: 1 except near the Nyquist frequency
};

struct DiscreteWaveformLevelReadView
{
    const float* samples = nullptr;
    int size = 0;
    int harmonicLimit = 0;
};
} // namespace marlume::wavetable
