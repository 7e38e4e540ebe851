#pragma once

#include "fx/effects/micro_grain/DeterministicEventRandom.h"
#include "fx/effects/micro_grain/FixedSampleVoicePool.h"
#include "fx/effects/micro_grain/MicroLoopEngineSettings.h"
#include "fx/effects/micro_grain/MicroLoopProfileTable.h"

#include <cstdint>
#include <utility>

namespace marlume::fx
{
/**
    The rules the three micro-loop topologies share: the loop length and its
    crossfade, the voice keys, where a voice reads inside its region, its
    envelope shares and repeat gain, and how a voice is started on the pool.
    Everything here is pure except `startVoice`.

    Audio thread (all of it is lock- and allocation-free).
*/
struct MicroLoopTopologyTools
{
    /** The region every voice of one trigger draws from, unless a topology
        picks another slice: history frames, or frames of the active hold bank. */
    struct SourceSelection
    {
        std::uint64_t startFrame = 0;
        std::uint64_t frameCount = 0;
        bool fromHold = false;
        bool valid = false;
    };

    /** What one trigger derives from the settings before its voices. */
    struct TriggerBasics
    {
        MicroLoopResolvedProfile profile;
        std::uint32_t loopLength = 1;       ///< the step, or 125 ms, within 20 ms .. 1 s
        std::uint32_t minimumLoop = 1;      ///< 20 ms
        std::uint32_t maximumLoop = 1;      ///< 1 s
        std::uint32_t crossfadeSamples = 2; ///< the loop-point crossfade of every voice
        std::uint32_t cycles = 1;           ///< loop passes per voice
    };

    /** Where one voice reads inside a region of F frames. */
    struct Placement
    {
        std::uint64_t offset = 0;
        std::uint64_t readLength = 0; ///< 0 only for an empty region
    };

    static constexpr std::uint64_t positionSalt = 0xDC1432C593F1E400ull;
    static constexpr std::uint64_t panSalt = 0x0D489EB3BF1B1504ull;

    static TriggerBasics basics (const MicroLoopEngineSettings& settings, double sampleRate) noexcept;

    /** max (1, nearest (0.02 sr)) and max (nearest (sr), that): the loop length bounds. */
    static std::pair<std::uint32_t, std::uint32_t> loopBounds (double sampleRate) noexcept;

    /** min (q, max (x1, x2)): q a quarter of the loop (2 when that is below 3),
        x1 = 2 .. 10 ms and x2 = 3 .. 25 % of the loop, both growing with shape. */
    static std::uint32_t crossfadeLength (std::uint32_t loopLength, float shape, double sampleRate) noexcept;

    /** 1 / sqrt (voices) for two or more voices, else 1. */
    static double voiceGain (std::uint64_t voices) noexcept;

    /** The key of voice `index`, derived as a grain's key. */
    static std::uint64_t voiceKey (const MicroLoopEngineSettings& settings, MicroGrainAlgorithm algorithm, std::uint64_t eventId, std::uint64_t index) noexcept;

    /** max (1, min (F, nearest (rate × length))), at most 2^32 - 1. */
    static std::uint64_t readLengthFor (std::uint64_t frames, double rate, std::uint64_t length) noexcept;

    /** offset = nearest ((F - readLength) × clamp01 (x)); an empty region gives {0, 0}. */
    static Placement place (std::uint64_t frames, std::uint64_t readLength, float x) noexcept;

    /** The attack and release fractions of a voice: share × loop / duration, each at most 0.48. */
    static std::pair<float, float> envelopeShares (float attackShare, float releaseShare, std::uint64_t loopLength, std::uint64_t duration) noexcept;

    /** 0.22 + 0.75 × repeats^0.72. */
    static float repeatGainFactor (float repeats) noexcept;

    /** The trigger event's gain (non-finite as 1) × voice gain × level × extra. */
    static float voiceEventGain (float eventGain, double voiceGain, float level, double extra = 1.0) noexcept;

    /** The trigger event's pan (non-finite as 0) moved by (2u - 1) × width, within -1..1. */
    static float spreadPan (float eventPan, float u, double width) noexcept;

    /** Starts the voice on the pool (from the hold when the selection is)
        and gives it the trigger's loop crossfade, checked from its next
        sample. False when the pool refuses it. */
    static bool startVoice (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const SourceSelection& selection, std::uint32_t crossfadeSamples) noexcept;

    static constexpr std::uint64_t stir (std::uint64_t z) noexcept
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z;
    }

    static constexpr std::uint64_t fold (std::uint64_t z) noexcept { return z ^ (z >> 31); }

    static std::int64_t nearest (double x) noexcept;
    static float clamp01 (float x) noexcept;
};
} // namespace marlume::fx
