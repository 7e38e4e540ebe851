#pragma once

#include "fx/effects/micro_grain/DeterministicEventRandom.h"
#include "fx/effects/micro_grain/FixedSampleVoicePool.h"
#include "fx/effects/micro_grain/GranularCloudProfileTable.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <cstdint>

namespace marlume::fx
{
/**
    The granular cloud family (Cloud Veil, Depth Stream, Onset Cascade): one
    trigger becomes a cloud of up to 64 grains on the grain pool, each a
    rewritten copy of the event. Every random choice is a keyed draw from the
    slot seed, the algorithm, the variation, the event and the grain, so one
    event on one slot always makes the same cloud.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class GranularCloudEngine
{
public:
    struct Settings
    {
        MicroGrainAlgorithm algorithm = MicroGrainAlgorithm::cloudVeil;
        MicroGrainVariation variation = MicroGrainVariation::a;
        bool holdEnabled = false;
        std::uint64_t seed = 0;
        std::uint32_t grainLengthOverrideSamples = 0;
        std::uint32_t cloudSpanOverrideSamples = 0;
        float activity = 0.5f;
        float repeats = 0.5f;
        float shape = 0.5f;
    };

    /** A slice as the engine reads it from the slice history. */
    struct SliceRegion
    {
        std::uint64_t startFrame = 0;
        std::uint64_t endFrame = 0;
        bool exists = false;
    };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept { pool.reset(); }

    /** Stores the settings, replacing an algorithm outside 3..5 by Cloud Veil,
        a variation outside 0..3 by A and non-finite amounts by 0. */
    void setSettings (const Settings& newSettings) noexcept;
    const Settings& getSettings() const noexcept { return settings; }

    /** `SliceHistory` offers `size()` and `operator[]` (oldest at 0) or
        `count` and `slices`, each slice with `startFrame` and `endFrame`. */
    template <typename SliceHistory>
    bool trigger (const MicroGrainScheduledEvent& event, const SliceHistory& slices, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept
    {
        const auto count = sliceCountOf (slices);
        return triggerWith (
            event, count, [&slices, count] (std::size_t newestIndex)
            { return sliceAt (slices, count, newestIndex); },
            history, hold);
    }

    static std::uint64_t sourceOffsetForGrain (const GranularCloudResolvedProfile& profile, double position, std::uint64_t range, std::uint64_t readLength,
                                               const DeterministicEventRandom& random) noexcept;

    /** The key of grain n of an event. */
    static std::uint64_t grainKey (std::uint64_t seed, MicroGrainAlgorithm algorithm, MicroGrainVariation variation, std::uint64_t eventId, std::uint64_t grain) noexcept;

    GrainVoicePool pool;

private:
    template <typename SliceHistory>
    static std::size_t sliceCountOf (const SliceHistory& h) noexcept
    {
        if constexpr (requires { h.size(); h[std::size_t{}]; })
            return static_cast<std::size_t> (h.size());
        else
            return static_cast<std::size_t> (h.count);
    }

    /** Slice `newestIndex` counted from the newest (0). */
    template <typename SliceHistory>
    static SliceRegion sliceAt (const SliceHistory& h, std::size_t count, std::size_t newestIndex) noexcept
    {
        if (newestIndex >= count)
            return {};
        const auto i = count - 1 - newestIndex;
        if constexpr (requires { h.size(); h[std::size_t{}]; })
            return {h[i].startFrame, h[i].endFrame, true};
        else
            return {h.slices[i].startFrame, h.slices[i].endFrame, true};
    }

    template <typename Lookup>
    bool triggerWith (const MicroGrainScheduledEvent& event, std::size_t sliceCount, const Lookup& slice, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    bool prepared = false;
};
} // namespace marlume::fx

#include "fx/effects/micro_grain/GranularCloudEngineTrigger.h"
