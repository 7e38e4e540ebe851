#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace marlume::fx
{
/**
    The micro-grain effect's dry/wet mixer: an equal-power law over a 15 ms
    mix ramp, a DC blocker on the wet signal, a dry duck that follows the
    glitch engine's dry gain in proportion to the mix, and a soft limit above
    4. Bypassed, it passes the dry signal, sanitised and unlimited.

    Threads: prepare on the message thread, the rest on the audio thread.
*/
class MicroGrainOutputMixer
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** Mix 0..1 (non-finite 0.5) over 15 ms. */
    void setMix (float mix) noexcept;

    /** The mix rests at its target. */
    bool isSettled() const noexcept { return !mix.isSmoothing(); }

    /** The energy of the wet signal mixed (sanitised), followed sample by
        sample over about 1,250 samples: the effect's measure of its tail. */
    double getWetEnergy() const noexcept { return wetEnergy; }

    /**
        `processSample` (not bypassed) over `count` samples while the mix
        rests at its target (`isSettled`): the dry input in `left`, `right`
        is replaced by the output, with the wet frames and dry gains of the
        same samples. The same values: the sanitising, the duck and the dry
        products run four samples at a time, then the DC blocker's two
        recursions side by side in one vector, sample by sample, then the sums and the limit four at a
        time (a group with a sum above 4 or not finite takes each sample's
        limit in full). The wet energy follows the run in the blocker's loop.
    */
    void processSettledRun (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains, std::size_t count) noexcept;

    /** Test seam: false runs processSettledRun in the baseline encoding on a
        processor with AVX too (prepare chooses the other there). */
    void setVexRunsForTesting (bool enabled) noexcept;

    /** Inline: the effect mixes every sample of a stretch through it. */
    MicroGrainStereoFrame processSample (MicroGrainStereoFrame dry, MicroGrainStereoFrame wet, float dryGain, bool bypassed) noexcept
    {
        const auto m = mix.getNextValue();
        if (bypassed)
            return sanitiseMicroGrainFrame (dry);

        const auto g = std::isfinite (dryGain) ? std::clamp (dryGain, 0.0f, 1.0f) : 1.0f;
        const auto duck = 1.0f - m * (1.0f - g);
        // The equal-power pair moves only while the mix ramps: a settled mix
        // reuses the pair of the last sample (the same values).
        if (m != pairMix)
            setPair (m);
        const auto dryScale = pairCos * duck;
        const auto wetScale = pairSin;

        const float dryIn[2]{sanitiseMicroGrainSample (dry.left), sanitiseMicroGrainSample (dry.right)};
        const float wetIn[2]{sanitiseMicroGrainSample (wet.left), sanitiseMicroGrainSample (wet.right)};
        wetEnergy = 0.9992 * wetEnergy + energyTerm (wetIn[0], wetIn[1]);
        float out[2];
        for (size_t c = 0; c < 2; ++c)
        {
            auto y = 0.9975f * dcState[c] + (wetIn[c] - previousWet[c]);
            previousWet[c] = wetIn[c];
            if (std::abs (y) < 1.0e-30f)
                y = 0.0f;
            dcState[c] = y;
            out[c] = softLimit (dryIn[c] * dryScale + y * wetScale);
        }
        return {out[0], out[1]};
    }

private:
    /** processSettledRun, compiled twice: as is, and for a processor with
        AVX in its three-operand encoding (fewer register copies; the same
        operations, so the same values). */
    [[gnu::always_inline]] inline void settledRun (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains,
                                                   std::size_t count) noexcept;
    void settledRunBaseline (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains, std::size_t count) noexcept;
    __attribute__ ((target ("avx"))) void settledRunVex (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains,
                                                         std::size_t count) noexcept;
    void setPair (float m) noexcept;
    /** One sample's input to the wet energy. */
    static double energyTerm (float left, float right) noexcept { return 0.0008 * 0.5 * ((double)left * left + (double)right * right); }

    /** Above 4 in magnitude the excess bends through tanh; non-finite gives 0. */
    static float softLimit (float v) noexcept
    {
        if (!std::isfinite (v))
            return 0.0f;
        const auto magnitude = std::abs (v);
        return magnitude <= 4.0f ? v : softLimitAbove (v);
    }
    static float softLimitAbove (float v) noexcept;

    dsp::LinearRamp mix;
    std::array<float, 2> previousWet{};
    std::array<float, 2> dcState{};
    float pairMix = -1.0f; ///< the mix of the cached pair (none yet)
    float pairCos = 1.0f, pairSin = 0.0f;
    double wetEnergy = 0.0;
    bool vexRuns = false; ///< processSettledRun takes settledRunVex (AVX, found at prepare)
};
} // namespace marlume::fx
