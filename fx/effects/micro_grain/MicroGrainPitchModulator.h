#pragma once

#include "common/FractionalDelayLine.h"
#include "common/LinearRamp.h"
#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"
#include "fx/effects/micro_grain/QuadraturePhasor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    The chorus-like pitch wobble on the micro-grain wet signal: two delay
    lines around 13.5 ms, swept +-12 ms by depth in quadrature between the
    channels, with a slow random drift (a new target every 80 ms) in opposite
    directions. At depth 0 the input passes (sanitised) while the lines keep
    filling, so raising the depth has delay history at once.

    Threads: prepare on the message thread; the rest on the audio thread,
    where nothing allocates.
*/
class MicroGrainPitchModulator
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;

    /** Rate 0.03..8 Hz (non-finite 0.3) over 160 ms; depth 0..1 (non-finite 0) over 90 ms. */
    void setParameters (float rateHz, float depth) noexcept;

    MicroGrainStereoFrame processSample (MicroGrainStereoFrame x) noexcept;

    /** processSample over `count` frames in place, in order (the same
        values). While the depth rests at 0 the frames pass without the
        reads: only the lines, the drift, the phase and the level move on. */
    void processBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept;

    /** Test seam: false runs the pass-through blocks in the baseline
        encoding on a processor with AVX too (prepare chooses the other). */
    void setVexRunsForTesting (bool enabled) noexcept;

    /** readAttachedSample of two lines at their delays (each clamped as the
        modulator clamps it), both in one vector where the lines are full
        and in step: the same values. */
    static void readPair (const FractionalDelayLine& left, const FractionalDelayLine& right, double delayLeft, double delayRight,
                          float& outLeft, float& outRight) noexcept;

    double getLevel() const noexcept { return level; }
    /** Rate and depth rest at their targets. */
    bool isSettled() const noexcept { return !rate.isSmoothing() && !depth.isSmoothing(); }
    float getDrift() const noexcept { return drift.value; }
    double getMaximumDelaySamples() const noexcept { return leftLine.maximumDelaySamples; }

private:
    static constexpr std::uint32_t initialRandomState = 0x6F4A7C15u;

    /** The drift: a random target every 80 ms and the glide towards it. */
    struct Drift
    {
        float value = 0.0f;
        float target = 0.0f;
        std::uint32_t randomState = initialRandomState;
        std::int32_t countdown = 0;

        /** One sample's step; `interval` is the samples between targets. */
        void step (std::int32_t interval) noexcept
        {
            if (countdown-- <= 1)
            {
                randomState = randomState * 1664525u + 1013904223u;
                target = (float)((double)randomState / 4294967295.0 * 2.0 - 1.0);
                countdown = interval;
            }
            value += (target - value) * 0.00035f;
        }

        /** `count` steps: the glide alone between the new targets. */
        void stepRepeatedly (std::int32_t interval, std::size_t count) noexcept
        {
            while (count > 0)
            {
                if (countdown <= 1)
                {
                    step (interval);
                    --count;
                    continue;
                }
                const auto run = std::min (count, static_cast<std::size_t> (countdown - 1));
                auto v = value;
                for (std::size_t k = 0; k < run; ++k)
                    v += (target - v) * 0.00035f;
                value = v;
                countdown -= static_cast<std::int32_t> (run);
                count -= run;
            }
        }
    };

    std::int32_t driftInterval() const noexcept { return std::max (1, (int)(0.08 * sampleRate)); }
    void stepDrift() noexcept { drift.step (driftInterval()); }

    /** The output level's follower: one sample's step from `current`. */
    static double nextLevel (double current, MicroGrainStereoFrame out) noexcept
    {
        return 0.9985 * current + 0.0015 * ((double)out.left * out.left + (double)out.right * out.right) * 0.5;
    }
    void stepLevel (MicroGrainStereoFrame out) noexcept { level = nextLevel (level, out); }

    /** processBlock while the depth rests at 0: the frames pass sanitised
        into the lines; then the level, the drift and the sweep's phase, none
        of which reads another, step together in one loop at a resting rate
        (their chains overlap) or in turn while the rate glides. */
    [[gnu::always_inline]] inline void passBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept;
    /** passBlock compiled twice: as is, and for a processor with AVX in its
        three-operand encoding (fewer register copies; the same operations,
        so the same values). */
    void passBlockBaseline (MicroGrainStereoFrame* frames, std::size_t count) noexcept;
    __attribute__ ((target ("avx"))) void passBlockVex (MicroGrainStereoFrame* frames, std::size_t count) noexcept;
    /** The level's steps over `count` frames. */
    void followLevel (const MicroGrainStereoFrame* frames, std::size_t count) noexcept;

    FractionalDelayLine leftLine, rightLine;
    std::vector<float> leftBuffer, rightBuffer;
    dsp::LinearRamp rate, depth;
    double sampleRate = 44100.0;
    QuadraturePhasor phase; ///< the sweep: left its sine, right its cosine
    double level = 0.0;
    Drift drift;
    bool vexRuns = false; ///< processBlock takes passBlockVex (AVX, found at prepare)
    bool prepared = false;
};
} // namespace marlume::fx
