#pragma once

#include "fx/effects/micro_grain/StereoFrame.h"

#include <array>

namespace marlume::fx
{
/**
    The low-pass a sample reader runs its source through before it steps
    faster than one frame per output sample: a sixth-order Butterworth at
    0.45 × sample rate / ratio, as three biquads (Q 0.5176, 0.7071, 1.9319)
    in transposed direct form II. At ratios up to 1 it passes frames
    unchanged. The sets for ratios 2 and 4 are designed at prepare; other
    ratios design theirs when selected (three sine and cosine pairs).

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class PlaybackRateAntiAliasFilter
{
public:
    /** One biquad, normalised so that a0 = 1. */
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    using Sections = std::array<Section, 3>;

    static constexpr double minimumSampleRate = 44100.0;
    static constexpr double maximumSampleRate = 192000.0;

    /** Clamps the rate (non-finite as 192 kHz), designs the bank for the
        ratios 0.5, 1, 2 and 4, and leaves the filter inactive at ratio 1. */
    void prepare (double sampleRate) noexcept;

    /** The three sections for a ratio under a cutoff limit (a limit that is
        not a positive finite number means none: 0.49 × rate). Identities for
        ratios up to 1 or before prepare. */
    Sections makeCoefficientBank (double ratio, double cutoffLimitHz) const noexcept;

    /** Designs (or takes from the bank) the sections for a ratio of
        0.5..4; the memories are kept. False, changing nothing, for a ratio
        outside that range or not finite, or before prepare. */
    bool selectPlaybackRatio (double ratio, double cutoffLimitHz) noexcept;

    /** One frame through both channels' cascades. A non-finite input is
        taken as 0; a channel whose output or memories turn non-finite is
        cleared and gives 0. */
    StereoFrame processStereoFrame (StereoFrame input) noexcept;

    /** Memories to 0. */
    void clearState() noexcept;

    /** Back to ratio 1 (inactive, identity sections) with cleared memories,
        when prepared. */
    void resetToUnity() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getRatio() const noexcept { return ratio; }
    double getCutoffHz() const noexcept { return cutoffHz; }
    bool isActive() const noexcept { return active; }
    const Sections& getSections() const noexcept { return sections; }
    const Sections& getBankEntry (int index) const noexcept { return coefficientBank[static_cast<std::size_t> (index & 3)]; }

private:
    double effectiveLimit (double cutoffLimitHz) const noexcept;

    std::array<Sections, 4> coefficientBank{};
    Sections sections{};
    float state[2][3][2]{};
    double sampleRate = 0.0;
    double ratio = 1.0;
    double cutoffHz = 0.0;
    bool active = false;
};
} // namespace marlume::fx
