#pragma once

#include "fx/effects/micro_grain/DeterministicEventRandom.h"
#include "fx/effects/micro_grain/FixedSampleVoicePool.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/MicroGrainPattern.h"
#include "fx/effects/micro_grain/MultiDelayProfileTable.h"
#include "fx/effects/micro_grain/RecentSliceHistory.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <cstdint>

namespace marlume::fx
{
/** The filter of one tap: mode 0 none, 1 low-pass, 2 band-pass. */
struct TapFilterSettings
{
    std::uint8_t filterMode = 0;
    float filterCutoffHz = 12000.0f;
    float filterResonance = 0.0f;
    float filterAmount = 0.0f;
};

/**
    The multi-delay family (Tap Grid, Time Bend): one trigger becomes up to
    16 delay taps on the multi-tap pool. Each tap replays a piece of the
    recent input (or of the hold bank) once, after a start delay taken from
    a rhythmic pattern in units of the effect's time step, optionally bent in
    time, at a playback rate of 0.5, 1, 2 or 4 drawn from the profile's
    weights, with its own pan, level and filter; later taps fade by the
    profile's decay.

    Started taps keep their order: each lies at least 1.5 ms after the
    previous one (up to the 7.5 s cap), so the last started tap is also the
    furthest ahead, which the processor's tail estimate reads through
    `getLastTapDelaySamples`. Every random choice is a keyed draw from the
    slot seed, the algorithm, the variation, the event and the tap, so one
    event on one slot always makes the same taps.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class MultiTapWarpEngine
{
public:
    struct Settings
    {
        MicroGrainAlgorithm algorithm = MicroGrainAlgorithm::tapGrid;
        MicroGrainVariation variation = MicroGrainVariation::a;
        bool holdEnabled = false;
        std::uint64_t seed = 0;
        std::uint32_t stepSamples = 0; ///< the effect's time step; 0 until first written
        float activity = 0.5f;
        float repeats = 0.5f;
        float shape = 0.5f;
    };

    /** Message thread. A rate that is not positive and finite counts as 48 kHz. */
    void prepare (double sampleRate) noexcept;

    /** Silences the pool; the settings keep their values. */
    void reset() noexcept;

    /** Stores the settings, replacing an algorithm other than Time Bend by
        Tap Grid, a variation outside 0..3 by A and non-finite amounts by 0. */
    void setSettings (const Settings& newSettings) noexcept;
    const Settings& getSettings() const noexcept { return settings; }

    /** Starts the taps of one event; true when at least one started. A hold
        is used when the hold switch is on and `hold` (may be null) has a
        ready bank. */
    bool trigger (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept;

    /** The start delay of tap n of `taps`, in samples: its pattern position
        (bent in time for the warp modes), at least 1.5 ms after
        `previousDelay` for n > 0, at most 7.5 s. */
    std::uint64_t startDelayForTap (std::uint64_t tapIndex, std::uint64_t tapCount, const MicroGrainPattern& pattern, const MultiDelayResolvedProfile& profile,
                                    std::uint32_t stepSamples, std::uint32_t previousDelay, const DeterministicEventRandom& random) const noexcept;

    /** The filter of tap n of `taps` at a playback rate. */
    TapFilterSettings filterForTap (std::uint64_t tapIndex, std::uint64_t tapCount, float playbackRate, const MultiDelayResolvedProfile& profile,
                                    const DeterministicEventRandom& random) const noexcept;

    /** The start delay of the last tap the latest trigger started (its
        furthest), 0 when it started none and after prepare and reset. */
    std::uint32_t getLastTapDelaySamples() const noexcept { return lastTapDelaySamples; }

    bool isPrepared() const noexcept { return prepared; }

    /** Taps sounding or stolen taps still fading out. */
    bool isActive() const noexcept { return pool.getActivePrimaryCount() != 0 || pool.getActiveTailCount() != 0; }
    double getSampleRate() const noexcept { return sampleRate; }

    MultiTapVoicePool pool;

private:
    Settings settings;
    double sampleRate = 48000.0;
    std::uint32_t lastTapDelaySamples = 0;
    bool prepared = false;
};
} // namespace marlume::fx
