#pragma once

#include "fx/effects/micro_grain/AttackReleaseFollower.h"
#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** What the transient detector decided at one sample. */
struct FastTransientResult
{
    bool fired = false;
    float strength = 0.0f;  ///< 0..1, 0 unless fired
    float score = 0.0f;     ///< the smoothed onset score
    float threshold = 0.0f; ///< what the score was compared with
    float level = 0.0f;     ///< instantaneous weighted band level
    std::uint64_t sampleIndex = 0;
};

/**
    Proposes onset candidates, sample by sample. Each of the three bands has
    a fast (0.45 ms / 12 ms) and a slow (12 ms / 90 ms) follower; an onset
    shows as the fast one rising above the slow one (contrast) and as a jump
    of the fast one from the previous sample (flux). The weighted band scores
    are smoothed and compared with a threshold that sensitivity lowers and an
    800 ms background of the score raises, so dense material needs sharper
    attacks. A firing disarms the detector until the score sinks to 42 % of
    the threshold, and a 38 ms hold-off separates firings. Proposals still
    need the spectral confirmer before they become triggers.

    Threads: prepare and clear on the message thread while the effect is out
    of the chain (clear also from the owner's reset); setSensitivity and
    processStereo on the audio thread. Nothing allocates.
*/
class FastTransientDetector
{
public:
    FastTransientDetector() noexcept;

    /** Coefficients for the rate (non-finite as 44.1 kHz, clamped to
        44.1..192 kHz), then cleared. Sensitivity is kept. */
    void prepare (double sampleRate) noexcept;
    void clear() noexcept;

    /** 0..1 (non-finite as 0.5); written before every block. */
    void setSensitivity (float newSensitivity) noexcept;
    float getSensitivity() const noexcept { return sensitivity; }

    /** One sanitised stereo sample at its position on the rack's timeline. */
    FastTransientResult processStereo (float left, float right, std::uint64_t sampleIndex) noexcept
    {
        return processBands (splitBands (left, right), sampleIndex);
    }

    /** The band split of one sample (advances the split's memories). */
    ThreeBandLevels splitBands (float left, float right) noexcept { return analyzer.processStereo (left, right); }

    /** The rest of `processStereo`, from the levels of `splitBands`. */
    FastTransientResult processBands (ThreeBandLevels bands, std::uint64_t sampleIndex) noexcept;

    /** `processStereo` over `count` sanitised samples from `firstSample`
        on: each sample's band levels and verdict, the same values. */
    void processRun (const float* left, const float* right, std::size_t count, std::uint64_t firstSample, ThreeBandLevels* bands,
                     FastTransientResult* results) noexcept;

    /** Test seam: false runs the baseline form of processRun (and of its
        band split) on a processor with AVX too (prepare chooses the other). */
    void setVexRunsForTesting (bool enabled) noexcept;

    const activity_detail::StereoLinkedThreeBandAnalyzer& getBandSplit() const noexcept { return analyzer; }

    double getSampleRate() const noexcept { return sampleRate; }
    std::int64_t getHoldOffSamples() const noexcept { return holdOffSamples; }

    /** -62 dBFS: quieter material never fires. */
    static constexpr float defaultMinimumLevel = 0.00079432823f;

private:
    FastTransientResult stepBands (ThreeBandLevels bands, std::uint64_t sampleIndex) noexcept;
    /** processRun after the band split, compiled twice: as is, and for a
        processor with AVX in its three-operand encoding (fewer register
        copies; the same operations, so the same values). */
    [[gnu::always_inline]] inline void followRun (const ThreeBandLevels* bands, std::size_t count, std::uint64_t firstSample,
                                                  FastTransientResult* results) noexcept;
    void followRunBaseline (const ThreeBandLevels* bands, std::size_t count, std::uint64_t firstSample, FastTransientResult* results) noexcept;
    __attribute__ ((target ("avx"))) void followRunVex (const ThreeBandLevels* bands, std::size_t count, std::uint64_t firstSample,
                                                        FastTransientResult* results) noexcept;

    activity_detail::StereoLinkedThreeBandAnalyzer analyzer;
    /** The bands' fast and slow followers, lanes low, mid, high (the fourth idle). */
    AttackReleaseFollowerLanes fast, slow;
    alignas (16) std::array<float, 4> previousFast{};
    AttackReleaseFollower scoreSmoother;
    AttackReleaseFollower backgroundScore;
    double sampleRate = 44100.0;
    float sensitivity = 0.5f;
    float minimumLevel = defaultMinimumLevel;
    std::int64_t holdOffSamples = 1676;
    std::uint64_t lastTriggerSample = 0;
    bool hasTriggered = false;
    bool armed = true;
    bool vexRuns = false; ///< processRun takes followRunVex (AVX, found at prepare)
};
} // namespace marlume::fx
