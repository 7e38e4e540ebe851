#pragma once

#include "fx/effects/micro_grain/DeterministicEventRandom.h"
#include "fx/effects/micro_grain/FixedSampleVoicePool.h"
#include "fx/effects/micro_grain/GlitchVariationProfileTable.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/RecentSliceHistory.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One output sample of the glitch family: the wet frame and the gain the
    processor gives its dry signal. */
struct GlitchRenderFrame
{
    float left = 0.0f;
    float right = 0.0f;
    float dryGain = 1.0f;
};

/**
    The glitch family (Block Shift, Signal Break, Step Slice). A trigger
    picks a source (the hold bank when it is on and ready, otherwise the
    event's slice or the newest slice), cuts it into up to sixteen short
    pieces by one of three trigger kinds and starts one glitch-block voice
    per piece, each with its own ratio, pan, filter and start delay:

    - block rearrangement (Block Shift): equal blocks of the source, replayed
      in a rotated, interleaved, outside-in or shuffled order, sometimes with
      one block dropped, one repeated, or shortened;
    - dry interrupt (Signal Break): overlapping steps over the recent slices
      while a gate ducks the dry signal with an equal-power crossover, held
      while the steps sound and released afterwards;
    - recent-slice steps (Step Slice): steps with gaps between them, walking
      the recent slices.

    Every decision is a keyed draw (`DeterministicEventRandom`) from the slot
    seed, the algorithm, the variation, the event id and the step, so one
    event with one set of settings always starts the same voices.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class GlitchReconstructionEngine
{
public:
    /** The source a trigger cuts its pieces from. History frames are
        absolute; hold frames count from 0 in the bank. */
    struct SourceSelection
    {
        std::uint64_t startFrame = 0;
        std::uint64_t frameCount = 0;
        SampleVoiceSourceKind sourceKind = SampleVoiceSourceKind::History;
        std::uint64_t sliceId = 0;
        bool valid = false;
    };

    enum GateState : std::uint8_t
    {
        gateIdle = 0,
        gateDucking = 1,
        gateHeld = 2,
        gateReleasing = 3,
    };

    /** Message thread: stores the rate (non-finite or not positive as
        48 kHz), prepares the pool and clears the trigger record and the gate. */
    void prepare (double sampleRate) noexcept;

    /** Audio or message thread, outside processing: every voice idle, the
        trigger record and the gate cleared; settings kept. */
    void reset() noexcept;

    /** Stores the settings (algorithm outside 6..8 as Block Shift, variation
        above 3 as A, amounts non-finite as 0 and clamped to 0..1) and
        resolves the profile. Takes effect with the next trigger. */
    void setSettings (const GlitchReconstructionSettings& newSettings) noexcept;

    /** True when at least one voice started. `hold` may be null. */
    bool trigger (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept;

    /** One output sample: the pool's frame, crossed over with the dry signal
        while the dry-interrupt gate runs. */
    GlitchRenderFrame renderSample (const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept;

    /** Starts one voice and records its duration and start delay; `index`
        (the source slice or block position) only labels the start. */
    bool startAndRecord (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind, std::uint64_t index) noexcept;

    /** The three trigger kinds; each true when its trigger started a voice. */
    bool triggerDryInterrupt (const MicroGrainScheduledEvent& event, const SourceSelection& selection, const RecentSliceHistory& slices, const StereoHistoryBuffer& history) noexcept;
    bool triggerRecentSliceSteps (const MicroGrainScheduledEvent& event, const SourceSelection& selection, const RecentSliceHistory& slices, const StereoHistoryBuffer& history) noexcept;
    bool triggerBlockRearrangement (const MicroGrainScheduledEvent& event, const SourceSelection& selection) noexcept;

    /** Rearranges order[0..count) by the resolved reorder mode; the shuffle
        and rotation draw from `random` (the trigger's pattern key). */
    void buildReorderPattern (std::array<std::uint8_t, 16>& order, std::uint64_t count, const DeterministicEventRandom& random) const noexcept;

    /** The key of step n of an event: the event hash (seed, algorithm,
        variation, event id) continued with n. */
    static std::uint64_t stepKey (std::uint64_t seed, MicroGrainAlgorithm algorithm, MicroGrainVariation variation, std::uint64_t eventId, std::uint64_t step) noexcept;

    /** The key the block order, the repeat and the drop draw from. */
    static std::uint64_t patternKey (std::uint64_t seed, MicroGrainAlgorithm algorithm, MicroGrainVariation variation, std::uint64_t eventId) noexcept;

    const GlitchReconstructionSettings& getSettings() const noexcept { return settings; }
    const GlitchResolvedProfile& getResolvedProfile() const noexcept { return resolved; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isPrepared() const noexcept { return prepared; }

    /** The family sounds, or its gate still moves: the processor keeps
        rendering it while this is true. */
    bool isActive() const noexcept { return pool.getActivePrimaryCount() != 0 || pool.getActiveTailCount() != 0 || gateState != gateIdle; }

    std::uint64_t getStartedVoices() const noexcept { return startedVoices; }
    std::uint32_t getLongestDurationSamples() const noexcept { return longestDurationSamples; }
    std::uint32_t getLongestStartDelaySamples() const noexcept { return longestStartDelaySamples; }
    std::uint8_t getGateState() const noexcept { return gateState; }
    float getGateLevel() const noexcept { return gateLevel; }
    std::uint32_t getGateCountdown() const noexcept { return gateCountdown; }

    GlitchBlockVoicePool pool;

private:
    SourceSelection selectSource (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) const noexcept;

    /** Both step-wise kinds; `dryInterrupt` picks Signal Break's rules. */
    bool triggerSteps (const MicroGrainScheduledEvent& event, const SourceSelection& selection, const RecentSliceHistory& slices, const StereoHistoryBuffer& history, bool dryInterrupt) noexcept;

    /** The voice event of step n: `stepCount` steps in all, read window
        [readStart, readStart + readLength) at `ratio`. */
    MicroGrainScheduledEvent makeStepEvent (const MicroGrainScheduledEvent& event, std::uint64_t n, std::uint64_t stepCount, std::uint64_t sliceId, std::uint64_t readStart,
                                            std::uint64_t readLength, double ratio, std::uint8_t behaviour, std::uint64_t spacing, bool dryOrSteps) const noexcept;

    double chooseRatio (const DeterministicEventRandom& key, std::uint64_t n) const noexcept;

    /** The step length shared by the two step-wise kinds, before their own cap. */
    std::uint64_t baseStepLength() const noexcept;

    /** ms (x) of the trigger kinds: llround (x × rate / 1000), at least 1. */
    std::uint64_t ms (double milliseconds) const noexcept;

    void startGate() noexcept;
    void clearTriggerRecord() noexcept;
    void clearGate() noexcept;

    GlitchReconstructionSettings settings;
    GlitchResolvedProfile resolved = GlitchVariationProfileTable::resolve (GlitchReconstructionSettings{});
    double sampleRate = 48000.0;
    bool prepared = false;

    std::uint64_t startedVoices = 0;
    std::uint32_t longestDurationSamples = 0;
    std::uint32_t longestStartDelaySamples = 0;

    std::uint8_t gateState = gateIdle;
    float gateLevel = 0.0f;
    float gateAttackStep = 1.0f;
    float gateReleaseStep = 1.0f;
    std::uint32_t gateCountdown = 0;
};
} // namespace marlume::fx
