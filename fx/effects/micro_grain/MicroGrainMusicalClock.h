#pragma once

#include "fx/RackBlockContext.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One musical subdivision the time knob can pick in sync mode. */
struct MicroGrainSubdivision
{
    std::uint8_t subdivisionIndex;
    const char* label;
    double beats; ///< length in quarter-note beats
};

/** The time knob's grid, row = llround (time * 16). Each straight value is
    followed by its triplet (and dotted) form, so the lengths do not grow
    monotonically with the row. */
inline constexpr std::array<MicroGrainSubdivision, 17> microGrainSubdivisions{{
    {0, "1/64", 0.0625},
    {1, "1/64T", 1.0 / 24.0},
    {2, "1/32", 0.125},
    {3, "1/32T", 1.0 / 12.0},
    {4, "1/16", 0.25},
    {5, "1/16T", 1.0 / 6.0},
    {6, "1/16D", 0.375},
    {7, "1/8", 0.5},
    {8, "1/8T", 1.0 / 3.0},
    {9, "1/8D", 0.75},
    {10, "1/4", 1.0},
    {11, "1/4T", 2.0 / 3.0},
    {12, "1/4D", 1.5},
    {13, "1/2", 2.0},
    {14, "1/2D", 3.0},
    {15, "1/1", 4.0},
    {16, "2/1", 8.0},
}};

struct MicroGrainClockSettings
{
    std::uint8_t timeMode = 0; ///< 0 sync, 1 free; anything else reads as sync
    float time = 0.5f;         ///< 0..1
};

struct MicroGrainClockTick
{
    std::uint64_t sampleTime = 0; ///< on the rack timeline
    std::uint64_t eventId = 0;    ///< the id of the trigger the tick starts
    std::int64_t index = 0;       ///< grid index (sync) or sample time (free)
    double beatPosition = 0.0;
    std::int32_t sampleOffset = 0; ///< 0 <= offset < block length
    bool synced = false;
};

/**
    The micro-grain effect's clock: once per block it lists the offsets at
    which a tick falls, on a grid of musical subdivisions locked to the host's
    beat position (sync) or every 20 ms .. 4 s (free).

    In sync mode the grid keeps running on the projected beat position when
    the host stops or reports no position, and a tick that fell on the last
    sample of one block is not given again at the first sample of the next.
    In free mode the phase runs on across blocks on the rack's own timeline.

    Threads: audio thread only; reset() runs where the processor prepares or
    resets. No allocation.
*/
class MicroGrainMusicalClock
{
public:
    static constexpr int tickCapacity = 512;
    static constexpr std::uint8_t syncMode = 0;
    static constexpr std::uint8_t freeMode = 1;

    /** Back to the initial state: tempo 120, the given rate, no memories. */
    void reset (double sampleRate) noexcept;

    /** Lists the ticks of the block described by the context. */
    const MicroGrainMusicalClock& processBlock (const RackBlockContext& context, MicroGrainClockSettings settings) noexcept;

    void renderSyncBlock (std::uint64_t blockStart, double blockBeatPosition, double beatsPerSample, int numSamples, float time,
                          const RackHostContext& host) noexcept;
    void renderFreeBlock (std::uint64_t blockStart, int numSamples, float time) noexcept;

    const std::array<MicroGrainClockTick, tickCapacity>& getTicks() const noexcept { return ticks; }
    std::uint64_t getTickCount() const noexcept { return tickCount; }
    std::uint64_t getDroppedTicks() const noexcept { return droppedTicks; }
    double getGridBeats() const noexcept { return gridBeats; }
    double getIntervalSamples() const noexcept { return intervalSamples; }
    double getIntervalMs() const noexcept { return intervalMs; }
    std::uint8_t getSubdivisionIndex() const noexcept { return subdivisionIndex; }
    double getTempo() const noexcept { return tempo; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getBlockBeatPosition() const noexcept { return blockBeatPosition; }

private:
    void append (const MicroGrainClockTick& tick) noexcept;

    std::array<MicroGrainClockTick, tickCapacity> ticks{};
    std::uint64_t tickCount = 0;
    std::uint64_t droppedTicks = 0;

    std::int64_t blockStart = 0;
    double blockBeatPosition = 0.0;
    double tempo = 120.0;

    double gridBeats = 0.0;
    double intervalSamples = 0.0;
    double intervalMs = 0.0;
    std::uint8_t subdivisionIndex = 7;

    double sampleRate = 44100.0;
    double projectedBeatPosition = 0.0;
    std::int64_t nextBlockStart = 0;

    std::int64_t lastTickIndex = 0;
    bool lastTickValid = false;

    long double nextFreeTickTime = 0.0L;
    double lastFreeIntervalSamples = 0.0;
    bool freePhaseValid = false;

    std::uint8_t previousMode = syncMode;
};
} // namespace marlume::fx
