#pragma once

#include "wavetable/WavetableReadViews.h"

#include <cstdint>

// Multi-lane six-point reads: a unison VCO reads one prepared view at up to
// eight phases per sample. Every backend evaluates the cubic of
// SixPointCubic.h in the same order of operations, lane-parallel, so the
// scalar reader is the reference the SSE and AVX readers are tested against.
//
// All lanes of a call share one level, one frame blend and one way to get
// their samples: published coefficient rows (one row per lane), guarded
// frames read directly, or unguarded frames whose neighbours wrap. A level
// reader takes per-lane indices (0 .. size - 1) and fractions; a view reader
// turns phases into those, reads the level and the next level, and blends.
// Phases: in wrapping mode any real number (a non-finite phase reads as 0
// and its lane outputs 0); in unit mode the caller promises finite phases in
// [0, 1), and an index outside the frame is still limited to it.
//
// The SSE readers use SSE2 only. readPreparedViewLanes8Avx lives in its own
// file, compiled for AVX in that function alone; call it only where
// juce::SystemStats::hasAVX() reports AVX. Nothing here allocates, locks or
// throws: audio thread.
namespace marlume::wavetable::detail
{
template <int N>
void readPreparedLevelLanesScalar (const WavetablePreparedLevelReadView& level, float frameBlend, const std::int32_t* indices,
                                   const float* fractions, float* out) noexcept;

void readPreparedLevelLanes4Sse (const WavetablePreparedLevelReadView& level, float frameBlend, const std::int32_t* indices,
                                 const float* fractions, float* out) noexcept;

void readPreparedLevelLanes2Sse (const WavetablePreparedLevelReadView& level, float frameBlend, const std::int32_t* indices,
                                 const float* fractions, float* out) noexcept;

/** One phase read at two guarded levels without coefficient rows (a level
    and the level it blends into), each at its own index and fraction, with
    the frame blend: out[0] and out[1] are the six-point reads of the two
    levels, the scalar reads' values bit for bit. SSE2. */
void readGuardedLevelPairSse (const WavetablePreparedLevelReadView& level, std::int32_t levelIndex, float levelFraction,
                              const WavetablePreparedLevelReadView& next, std::int32_t nextIndex, float nextFraction,
                              float frameBlend, float (&out)[2]) noexcept;

template <int N>
void readPreparedViewLanesScalar (const WavetablePreparedReadView& view, const double* phases, float* out,
                                  bool phasesAreUnit) noexcept;

/** Needs AVX: compiled for it alone, in WavetableLaneReadersAvx.cpp. */
__attribute__ ((target ("avx"))) void readPreparedViewLanes8Avx (const WavetablePreparedReadView& view, const double* phases,
                                                                 float* out, bool phasesAreUnit) noexcept;

/** Four lanes read at a view's level and its next level side by side in
    one register, the same values as the SSE four-lane reader; false (and
    nothing written) unless both levels are read, from guarded frames
    without coefficient rows. Needs AVX. */
__attribute__ ((target ("avx"))) bool readPreparedViewLanes4LevelsAvx (const WavetablePreparedReadView& view,
                                                                       const double* phases, float* out,
                                                                       bool phasesAreUnit) noexcept;

/** A run of samples of eight lanes (see WavetableLaneRun), the lane sums
    written to left and right (outputStride apart): per sample the values, the sums and the phase
    steps of readPreparedViewLanes8Avx and a lane-ordered stereo mix, lanes
    kept in registers across the run. A run that moves and hears no lane
    beyond 3 reads two samples per eight-lane read. Needs AVX, like the
    reader above. */
__attribute__ ((target ("avx"))) void renderPreparedViewLanes8RunAvx (const WavetablePreparedReadView& view,
                                                                      const WavetableLaneRun& run, double* phases,
                                                                      float* left, float* right, int samples) noexcept;

/** renderPreparedViewLanes8RunAvx with a pitch ramp: after each sample's
    phase step, while the ramp has steps left, the advanced lanes' phase
    steps move as WavetableLanePitchRamp describes (run.increments are its
    readIncrements at the start); the ramp's arrays and count are left
    where the run ends. The values, sums and steps of per-sample eight-lane
    reads with the ramp stepped lane pair by lane pair. Needs AVX. */
__attribute__ ((target ("avx"))) void renderPreparedViewLanes8RampRunAvx (const WavetablePreparedReadView& view,
                                                                          const WavetableLaneRun& run,
                                                                          WavetableLanePitchRamp& ramp, double* phases,
                                                                          float* left, float* right, int samples) noexcept;

/** One lane over a run of samples: sample k reads the view at the phase
    (plus phaseOffset), as readPreparedViewLanes8Avx reads a lane, into
    out[k], then the phase steps on by increment (less one from 1 on). A
    phaseOffset of 0 reads the phase as a unit phase. Needs AVX. */
__attribute__ ((target ("avx"))) void renderPreparedViewPhaseRunAvx (const WavetablePreparedReadView& view, double& phase,
                                                                     double increment, double phaseOffset, float* out,
                                                                     int samples) noexcept;

/** Four lanes over a run of samples on a view whose frame blend alone moves
    (frameBlends[s] for sample s): sample s writes to out[4 s] .. out[4 s + 3]
    the values readPreparedViewLanes<4> gives with the AVX backend at the
    phases (plus phaseOffset; 0 reads them as unit phases), then the first
    advancedLanes phases step on by their increments (less one from 1 on).
    Both levels are read from guarded frames without coefficient rows, or
    the level alone (the next one then unheard); otherwise false and nothing
    done. Needs AVX. */
__attribute__ ((target ("avx"))) bool renderPreparedViewLanes4MovingBlendRunAvx (const WavetablePreparedReadView& view,
                                                                                const float* frameBlends, double* phases,
                                                                                const double* increments, int advancedLanes,
                                                                                double phaseOffset, float* out,
                                                                                int samples) noexcept;

/** One lane over a run of samples on a view whose frame blend alone moves:
    sample k reads at the phase (plus phaseOffset) with frame blend
    frameBlends[k], as renderPreparedViewPhaseRunAvx reads a sample of the
    view, into out[k]; then the phase steps on. Needs AVX. */
__attribute__ ((target ("avx"))) void renderPreparedViewBlendRunAvx (const WavetablePreparedReadView& view, const float* frameBlends,
                                                                    double& phase, double increment, double phaseOffset,
                                                                    float* out, int samples) noexcept;

/** The view reader for N (8, 4 or 2) lanes on a backend: 8 lanes read
    scalar, as two SSE halves, or with AVX; 4 and 2 lanes read with the
    scalar or the SSE level reader (AVX uses SSE there). */
template <int N>
void readPreparedViewLanes (const WavetablePreparedReadView& view, const double* phases, float* out, bool phasesAreUnit,
                            WavetableLaneBackend backend) noexcept;
} // namespace marlume::wavetable::detail
