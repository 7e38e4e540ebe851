#pragma once

#include "fx/effects/micro_grain/AttackReleaseFollower.h"
#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** The activity detector's view of one sample. */
struct EnvelopeActivityResult
{
    float activity = 0.0f; ///< 0..1, smoothed; -72 dBFS gives 0, -12 dBFS and above 1
    float level = 0.0f;    ///< the smoothed level that drives the gate
    float lowEnvelope = 0.0f;
    float midEnvelope = 0.0f;
    float highEnvelope = 0.0f;
    bool active = false; ///< gate state after this sample
    bool becameActive = false;
    bool becameInactive = false;
    std::uint64_t sampleIndex = 0;
};

/**
    Tracks whether the input is playing: three band envelopes (6 ms / 80 ms)
    weighted into one level, smoothed (12 ms / 160 ms), and a gate with
    hysteresis on it that opens at -56 dBFS and closes below -62 dBFS. The
    trigger finaliser closes a slice where the gate closes and allows longer
    slices while it is open.

    Threads: prepare and clear on the message thread (clear also from the
    owner's reset); processStereo on the audio thread. Nothing allocates.
*/
class EnvelopeActivityDetector
{
public:
    EnvelopeActivityDetector() noexcept;

    /** Coefficients for the rate (non-finite as 44.1 kHz, clamped to
        44.1..192 kHz), then cleared. */
    void prepare (double sampleRate) noexcept;
    void clear() noexcept;

    /** One sanitised stereo sample; sampleIndex is the history frame just written. */
    EnvelopeActivityResult processStereo (float left, float right, std::uint64_t sampleIndex) noexcept;

    /** The gate alone, from band levels split by this detector's own split
        or by one in the same state (the onset detector's, on the same
        input): level, envelopes and gate as `processStereo` gives them. The
        activity figure is not followed (it reads 0, and stays where it was
        for a later `processStereo`): the trigger path needs the gate only. */
    EnvelopeActivityResult processGate (ThreeBandLevels bands, std::uint64_t sampleIndex) noexcept;

    /** `processGate` over `count` samples' band levels (sampleIndex 0), which
        come from a split as processGate's do. */
    void processGateRun (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept;

    /** Test seam: false runs the baseline forms of processGateRun and
        splitBandsRun on a processor with AVX too (prepare chooses the others). */
    void setVexRunsForTesting (bool enabled) noexcept;

    /** splitBands of `count` samples in a row into `bands`. */
    void splitBandsRun (const float* left, const float* right, std::size_t count, ThreeBandLevels* bands) noexcept
    {
        analyzer.processStereoRun (left, right, count, bands);
    }

    /** This detector's band split of one sample (advances its memories). */
    ThreeBandLevels splitBands (float left, float right) noexcept { return analyzer.processStereo (left, right); }

    const activity_detail::StereoLinkedThreeBandAnalyzer& getBandSplit() const noexcept { return analyzer; }

    /** Takes another split's memories, after it has split the input this
        detector's levels came from. */
    void adoptBandSplit (const activity_detail::StereoLinkedThreeBandAnalyzer& split) noexcept { analyzer = split; }

    bool isActive() const noexcept { return active; }
    double getSampleRate() const noexcept { return sampleRate; }

    static constexpr float defaultOnThreshold = 0.0015848932f;   ///< -56 dBFS
    static constexpr float defaultOffThreshold = 0.00079432823f; ///< -62 dBFS

private:
    /** processGateRun's body, compiled twice: as is, and for a processor
        with AVX in its three-operand encoding (fewer register copies; the
        same operations, so the same values). */
    [[gnu::always_inline]] inline void gateRun (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept;
    void gateRunBaseline (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept;
    __attribute__ ((target ("avx"))) void gateRunVex (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept;

    activity_detail::StereoLinkedThreeBandAnalyzer analyzer;
    AttackReleaseFollowerLanes bandEnvelopes; ///< lanes low, mid, high (the fourth idle)
    AttackReleaseFollower levelSmoother;
    AttackReleaseFollower activitySmoother;
    double sampleRate = 44100.0;
    float onThreshold = defaultOnThreshold;
    float offThreshold = defaultOffThreshold;
    bool active = false;
    bool vexRuns = false; ///< processGateRun takes gateRunVex (AVX, found at prepare)
};
} // namespace marlume::fx
