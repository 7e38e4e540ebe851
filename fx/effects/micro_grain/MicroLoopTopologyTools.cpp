/*
 * Supplies the arithmetic that turns settings and a source region into loop lengths, read
 * positions, gains and pans, and then starts a voice with the result. A trigger first derives its
 * common values from the settings, and each voice then gets its own key, placement and levels.
 * Lengths are worked out in 64 bits and bounded before they are narrowed to 32. No state is kept
 * between calls; only starting a voice changes anything, namely the pool.
 */
#include "fx/effects/micro_grain/MicroLoopTopologyTools.h"

#include "fx/effects/micro_grain/GranularCloudEngine.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
// The largest 32-bit value: lengths limited to it survive a cast to `std::uint32_t` unchanged.
constexpr std::uint64_t countLimit = 0xFFFFFFFFull;
} // namespace

std::int64_t MicroLoopTopologyTools::nearest (double x) noexcept
{
    if (!std::isfinite (x))
        return 0;
    // The limits lie just inside the 64-bit range, so the cast is defined for every finite input.
    // Halves round away from zero.
    return static_cast<std::int64_t> (std::round (std::clamp (x, -9.0e18, 9.0e18)));
}

float MicroLoopTopologyTools::clamp01 (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

std::pair<std::uint32_t, std::uint32_t> MicroLoopTopologyTools::loopBounds (double sr) noexcept
{
    const auto low = std::clamp<std::int64_t> (nearest (0.02 * sr), 1, static_cast<std::int64_t> (countLimit));
    // Using `low` as the lower bound keeps the pair ordered even at tiny rates. At 48 kHz the
    // bounds are 960 and 48000.
    const auto high = std::clamp<std::int64_t> (nearest (sr), low, static_cast<std::int64_t> (countLimit));
    return {static_cast<std::uint32_t> (low), static_cast<std::uint32_t> (high)};
}

std::uint32_t MicroLoopTopologyTools::crossfadeLength (std::uint32_t loopLength, float shape, double sr) noexcept
{
    shape = clamp01 (shape);
    const auto quarter = loopLength / 4u;
    const std::int64_t q = quarter >= 3 ? quarter : 2;
    const auto x1 = std::max<std::int64_t> (2, nearest ((0.002 + 0.008 * static_cast<double> (shape)) * sr));
    const auto x2 = std::max<std::int64_t> (2, nearest (static_cast<double> ((0.03f + 0.22f * shape) * static_cast<float> (loopLength))));
    // The longer of the time-based and loop-based lengths wins, but a quarter of the loop caps it.
    // At 48 kHz and shape 0.5, a loop of 6000 gives 288 and 840 against a cap of 1500, so 840; at
    // shape 1, a loop of 960 gives 480 and 240 against 240, so 240.
    return static_cast<std::uint32_t> (std::min (q, std::max (x1, x2)));
}

MicroLoopTopologyTools::TriggerBasics MicroLoopTopologyTools::basics (const MicroLoopEngineSettings& s, double sr) noexcept
{
    TriggerBasics b;
    b.profile = MicroLoopProfileTable::resolve (s.algorithm, s.variation, s.activity, s.repeats, s.shape);
    const auto [low, high] = loopBounds (sr);
    b.minimumLoop = low;
    b.maximumLoop = high;
    const auto wanted = s.stepSamples != 0 ? static_cast<std::int64_t> (s.stepSamples) : nearest (0.125 * sr);
    // At 48 kHz an unset step gives 6000 samples, a step of 240 is raised to 960 and one of 96000
    // is cut to 48000. The crossfade below depends on this bounded length, so it has to follow.
    b.loopLength = static_cast<std::uint32_t> (std::max<std::int64_t> (low, std::min<std::int64_t> (wanted, high)));
    b.crossfadeSamples = crossfadeLength (b.loopLength, s.shape, sr);
    b.cycles = std::max<std::uint32_t> (1, b.profile.cycleCount);
    return b;
}

double MicroLoopTopologyTools::voiceGain (std::uint64_t voices) noexcept
{
    // Keeps the summed power of unrelated voices about level: four voices get 0.5 each.
    return voices >= 2 ? 1.0 / std::sqrt (static_cast<double> (voices)) : 1.0;
}

std::uint64_t MicroLoopTopologyTools::voiceKey (const MicroLoopEngineSettings& s, MicroGrainAlgorithm algorithm, std::uint64_t eventId, std::uint64_t index) noexcept
{
    // The algorithm comes from the argument, not from the settings, while the seed and variation
    // come from the settings.
    return GranularCloudEngine::grainKey (s.seed, algorithm, s.variation, eventId, index);
}

std::uint64_t MicroLoopTopologyTools::readLengthFor (std::uint64_t frames, double rate, std::uint64_t length) noexcept
{
    const auto wanted = std::max<std::int64_t> (0, nearest (rate * static_cast<double> (length)));
    // An empty region still yields 1 here; `place` is what turns that case into a zero length.
    // With 10000 frames, rate 2 and length 6000, the wanted 12000 is cut to 10000.
    return std::min<std::uint64_t> (std::max<std::uint64_t> (1, std::min (frames, static_cast<std::uint64_t> (wanted))), countLimit);
}

MicroLoopTopologyTools::Placement MicroLoopTopologyTools::place (std::uint64_t frames, std::uint64_t readLength, float x) noexcept
{
    if (frames == 0 || readLength == 0)
        return {};
    // Without this limit the unsigned subtraction below would wrap. The read then always ends
    // inside the region: 10000 frames, a read of 4000 and x = 0.25 leave room for 6000 and give
    // offset 1500.
    readLength = std::min (readLength, frames);
    const auto room = frames - readLength;
    const auto at = static_cast<std::uint64_t> (std::max<std::int64_t> (0, nearest (static_cast<double> (room) * static_cast<double> (clamp01 (x)))));
    return {std::min (room, at), readLength};
}

std::pair<float, float> MicroLoopTopologyTools::envelopeShares (float attackShare, float releaseShare, std::uint64_t loopLength, std::uint64_t duration) noexcept
{
    if (duration == 0)
        return {0.0f, 0.0f};
    // Rescales shares of one loop pass to shares of the whole voice: 0.2 of a 6000-sample loop is
    // 0.05 of a 24000-sample voice. The two caps of 0.48 leave at least 4 % between attack and
    // release.
    const auto ratio = static_cast<double> (loopLength) / static_cast<double> (duration);
    const auto attack = std::min (0.48, static_cast<double> (clamp01 (attackShare)) * ratio);
    const auto release = std::min (0.48, static_cast<double> (clamp01 (releaseShare)) * ratio);
    return {static_cast<float> (attack), static_cast<float> (release)};
}

float MicroLoopTopologyTools::repeatGainFactor (float repeats) noexcept
{
    // Runs from 0.22 at repeats 0 to 0.97 at 1, so it stays below unity.
    return 0.22f + 0.75f * std::pow (clamp01 (repeats), 0.72f);
}

float MicroLoopTopologyTools::voiceEventGain (float eventGain, double voiceGain, float level, double extra) noexcept
{
    const auto g = static_cast<double> (std::isfinite (eventGain) ? eventGain : 1.0f) * voiceGain * static_cast<double> (level) * extra;
    return static_cast<float> (g);
}

float MicroLoopTopologyTools::spreadPan (float eventPan, float u, double width) noexcept
{
    const auto base = std::isfinite (eventPan) ? static_cast<double> (eventPan) : 0.0;
    // A draw of 0.5 leaves the pan alone, while 0 and 1 move it by the full width to either side.
    // Pan 0.5 with u = 1 and width 0.8 reaches 1.3 and is held at 1.
    return static_cast<float> (std::clamp (base + (2.0 * static_cast<double> (u) - 1.0) * width, -1.0, 1.0));
}

bool MicroLoopTopologyTools::startVoice (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const SourceSelection& selection, std::uint32_t crossfadeSamples) noexcept
{
    if (!pool.startVoiceFromSource (event, selection.fromHold ? SampleVoiceSourceKind::Hold : SampleVoiceSourceKind::History, 0))
        return false;
    if (auto* voice = pool.lastStartedVoice())
    {
        voice->transform.loopCrossfadeSamples = crossfadeSamples;
        voice->crossfadeCountdown = 0;
    }
    return true;
}
} // namespace marlume::fx
