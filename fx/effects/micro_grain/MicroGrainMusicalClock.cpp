/*
 * Turns each block's position and tempo into a list of tick offsets. processBlock settles rate,
 * tempo, start sample and beat, then lets one of two renderers fill the list: the sync one derives
 * ticks from the beat position, the free one from a tick time carried between blocks. Blocks must
 * be processed in playing order, because the projected beat, the next start, the last tick and the
 * previous mode all pass from one call to the next.
 */
#include "fx/effects/micro_grain/MicroGrainMusicalClock.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr std::uint64_t syncIdSalt = 0x53594E435F475249ull;
constexpr std::uint64_t freeIdSalt = 0x465245455F54494Dull;

// One more candidate than the list holds, so a full list still counts the
// tick that found no room.
constexpr int maximumCandidates = MicroGrainMusicalClock::tickCapacity + 1;

float cleanTime (float time) noexcept
{
    return std::isfinite (time) ? std::clamp (time, 0.0f, 1.0f) : 0.5f;
}

bool positiveFinite (double x) noexcept
{
    return std::isfinite (x) && x > 0.0;
}
} // namespace

void MicroGrainMusicalClock::reset (double newSampleRate) noexcept
{
    *this = MicroGrainMusicalClock{};
    sampleRate = positiveFinite (newSampleRate) ? std::clamp (newSampleRate, 44100.0, 192000.0) : 44100.0;
}

void MicroGrainMusicalClock::append (const MicroGrainClockTick& tick) noexcept
{
    if (tickCount < (std::uint64_t)tickCapacity)
        ticks[(size_t)tickCount++] = tick;
    else
        ++droppedTicks;
}

const MicroGrainMusicalClock& MicroGrainMusicalClock::processBlock (const RackBlockContext& context,
                                                                    MicroGrainClockSettings settings) noexcept
{
    tickCount = 0;
    droppedTicks = 0;

    const auto& host = context.host;
    const auto n = std::max (0, (int)host.numSamples);

    // A zero, negative or NaN host rate leaves the last rate in use; an infinite one falls through
    // to 44100.
    auto rate = host.sampleRate > 0.0 ? host.sampleRate : sampleRate;
    if (!positiveFinite (rate))
        rate = 44100.0;
    sampleRate = std::clamp (rate, 44100.0, 192000.0);
    tempo = std::clamp (positiveFinite (host.bpm) ? host.bpm : tempo, 1.0, 999.0);

    const auto beatsPerSample = tempo / (60.0 * sampleRate);
    // A negative rack position counts as unknown, and the block then follows straight on from the
    // previous one.
    const auto start = host.rackSamplePosition >= 0 ? host.rackSamplePosition : nextBlockStart;

    auto beat = projectedBeatPosition;
    // The host's beat is moved back by the latency offset: at 120 bpm and 48 kHz, 2400 samples
    // take off 0.1 beat.
    if (host.hasPpqPosition && host.isPlaying && std::isfinite (host.ppqPosition))
        beat = host.ppqPosition - (double)context.latencyOffsetSamples * beatsPerSample;

    const auto time = cleanTime (settings.time);
    const auto mode = settings.timeMode < 2 ? settings.timeMode : syncMode;

    blockStart = start;
    blockBeatPosition = beat;

    if (mode == freeMode)
        renderFreeBlock ((std::uint64_t)start, n, time);
    else
        renderSyncBlock ((std::uint64_t)start, beat, beatsPerSample, n, time, host);

    nextBlockStart = start + n;
    projectedBeatPosition = beat + (double)n * beatsPerSample;
    // Stored only after rendering, since both renderers compare it with free mode to notice a
    // switch.
    previousMode = mode;
    return *this;
}

void MicroGrainMusicalClock::renderSyncBlock (std::uint64_t start, double beat, double beatsPerSample, int numSamples,
                                              float time, const RackHostContext& host) noexcept
{
    // A time of 0.5 gives row 8, the 1/8 triplet of 1/3 beat, which at 120 bpm and 48 kHz is 8000
    // samples.
    const auto row = (size_t)std::min (16ll, std::llround ((double)cleanTime (time) * 16.0));
    const auto& subdivision = microGrainSubdivisions[row];
    const auto g = subdivision.beats;
    subdivisionIndex = subdivision.subdivisionIndex;
    gridBeats = g;
    intervalSamples = g / beatsPerSample;
    intervalMs = intervalSamples * 1000.0 / sampleRate;

    // After a loop or jump the same grid index can rightly come round again, so the memory of the
    // last tick must not suppress it.
    if (host.transportStarted || host.loopWrapped || host.positionJumped || previousMode == freeMode)
        lastTickValid = false;

    // The interval fields are already set here, so an empty block still reports the current grid.
    if (numSamples <= 0 || !std::isfinite (beat) || !positiveFinite (beatsPerSample))
        return;

    const auto first = beat / g;
    const auto nearest = (double)std::llround (first);
    // Rounding can leave a block that starts on a grid line a hair past it; at 3.0000000001 plain
    // ceil would skip to 4, while the tolerance keeps 3.
    const auto k0 = (std::int64_t) (std::abs (first - nearest) <= 1.0e-9 ? nearest : std::ceil (first));

    for (int candidate = 0; candidate < maximumCandidates; ++candidate)
    {
        const auto k = k0 + candidate;
        const auto tickBeats = (double)k * g;
        const auto offset = std::llround ((tickBeats - beat) / beatsPerSample);
        if (offset < 0)
            continue;
        if (offset >= numSamples)
            break;
        // A host beat slightly behind the projected one can bring up a tick the previous block
        // already listed.
        if (lastTickValid && k == lastTickIndex)
            continue;

        // Folds the signed index into distinct ids before the salt: 0, -1, 1, -2 become 0, 1, 2,
        // 3.
        const auto signExtension = k < 0 ? ~0ull : 0ull;
        append ({start + (std::uint64_t)offset, ((std::uint64_t)k * 2u) ^ syncIdSalt ^ signExtension, k, tickBeats,
                 (std::int32_t)offset, true});
        lastTickIndex = k;
        lastTickValid = true;
    }
}

void MicroGrainMusicalClock::renderFreeBlock (std::uint64_t start, int numSamples, float time) noexcept
{
    // The knob is exponential: 0 gives 20 ms, 0.5 about 283 ms and 1 gives 4000 ms.
    const auto x = std::pow (200.0, (double)cleanTime (time));
    const auto d = 20.0 * x * sampleRate * 0.001;
    subdivisionIndex = 7;
    gridBeats = 0.0;
    intervalSamples = d;
    intervalMs = 20.0 * x;

    if (numSamples < 1 || !std::isfinite (d) || d < 1.0)
        return;

    const auto blockBegin = (long double)start;
    long double h;
    if (freePhaseValid && previousMode == freeMode)
    {
        h = nextFreeTickTime;
        // When the interval changes and the pending tick is behind the block, whole new intervals
        // carry it forward: from 1000 with a block at 1500 and an interval of 200 it lands on
        // 1600. A pending tick still ahead keeps its time, and the new interval counts from there.
        if (std::abs (d - lastFreeIntervalSamples) > 1.0e-9 && blockBegin > h)
        {
            h += (long double)d * std::ceil ((blockBegin - h) / (long double)d);
            nextFreeTickTime = h;
        }
    }
    else
    {
        // Entering free mode puts a tick on the first sample of the block.
        h = blockBegin;
        freePhaseValid = true;
    }

    const auto end = (std::int64_t)start + numSamples;
    for (int candidate = 0; candidate < maximumCandidates; ++candidate)
    {
        // Only the listed time is rounded; h keeps its fraction, so errors do not add up. An
        // interval of 100.5 from 0 gives 0, 101, 201, 302.
        const auto t = (std::int64_t)std::llround (std::max (h, 0.0L));
        if (t >= end)
            break;
        if (t >= (std::int64_t)start)
        {
            const auto offset = t - (std::int64_t)start;
            append ({(std::uint64_t)t, (std::uint64_t)t ^ freeIdSalt, t,
                     (double)offset * tempo / (sampleRate * 60.0) + blockBeatPosition, (std::int32_t)offset, false});
        }
        h += (long double)d;
        nextFreeTickTime = h;
    }

    lastFreeIntervalSamples = d;
}
} // namespace marlume::fx
