/*
 * Turns one event into a cloud of grains and hands them to the pool in a single call. It first
 * settles what all the grains share: the source region, the nominal length, the hop, the span, the
 * grain count and the gain. The loop then derives each grain's slice, pitch, length, offset,
 * onset, pan and tone, in that order, because the length depends on the pitch ratio and the offset
 * on the length. Grains are not queued for later: each is started at once with its onset as a
 * start delay. Only grains the pool accepts move the last offset and onset on.
 */
#pragma once

// The body of GranularCloudEngine::trigger, included at the end of its header.

#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace marlume::fx
{
namespace granular_cloud_detail
{
// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
inline std::int64_t nearest (double x) noexcept
{
    return static_cast<std::int64_t> (std::round (x));
}

inline float clamp01 (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

// A triangle that rises and falls twice while t goes from 0 to 1: 0 at t = 0, 0.5 and 1, and 1 at
// t = 0.25 and 0.75.
inline double tri (double t) noexcept
{
    const auto twice = 2.0 * t;
    const auto f = twice - std::floor (twice);
    return f < 0.5 ? 2.0 * f : 2.0 - 2.0 * f;
}

// One salt for each kind of draw, so that choices within a grain do not share a number. Changing a
// salt changes the clouds that existing seeds produce.
inline constexpr std::uint64_t saltSlice = 0xCF584182788500FAull;
inline constexpr std::uint64_t saltOctave = 0xE3E77693D17C08B2ull;
inline constexpr std::uint64_t saltLength = 0x34B17364BAA8D2D7ull;
inline constexpr std::uint64_t saltRandomPosition = 0xDC1432C593F1E400ull;
inline constexpr std::uint64_t saltNearStartPosition = 0xB15BC20054E18A45ull;
inline constexpr std::uint64_t saltPositionJitter = 0x537CFCFE3C74B6CBull;
inline constexpr std::uint64_t saltOnset = 0x6345FA522A9A628Full;
inline constexpr std::uint64_t saltPanSequence = 0xBED49ACA83C7AD2Bull;
inline constexpr std::uint64_t saltPanJitter = 0x169C9B3EF4FF32FFull;
inline constexpr std::uint64_t saltResonance = 0x9137BAE5AB569EECull;
inline constexpr std::uint64_t saltTone = 0x21C23181696119A3ull;
inline constexpr std::uint64_t saltReverse = 0xB998DCFD464F6BACull;
} // namespace granular_cloud_detail

template <typename Lookup>
bool GranularCloudEngine::triggerWith (const MicroGrainScheduledEvent& event, std::size_t sliceCount, const Lookup& slice, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept
{
    using namespace granular_cloud_detail;
    if (!prepared)
        return false;

    const auto sr = sampleRate;
    const auto window = history.getWindow();
    const auto readable = [&history] (std::uint64_t start, std::uint64_t end)
    {
        // The end is exclusive and may equal the written count. A range whose start is older than
        // the oldest frame is refused whole, not trimmed.
        return history.getCapacityFrames() != 0 && start < end && start >= history.getOldestFrame() && start < history.getWrittenFrames() && end <= history.getWrittenFrames();
    };
    (void)window;

    // the source
    SampleVoiceSourceKind kind = SampleVoiceSourceKind::History;
    std::uint64_t regionStart = 0, regionEnd = 0;
    // The test for -1 must come before the cast, which would turn it into a huge bank index.
    const bool holdReady = hold != nullptr && hold->getActiveBank() != -1 && hold->getBank (static_cast<std::size_t> (hold->getActiveBank())).ready;
    // An enabled hold that is not ready falls through to the history, but a ready bank with no
    // frames ends the trigger. In the history the event's own range comes first, then the newest
    // slice.
    if (settings.holdEnabled && holdReady)
    {
        kind = SampleVoiceSourceKind::Hold;
        regionEnd = hold->getBank (static_cast<std::size_t> (hold->getActiveBank())).frameCount;
        if (regionEnd == 0)
            return false;
    }
    else if (readable (event.sourceStartFrame, event.sourceEndFrame))
    {
        regionStart = event.sourceStartFrame;
        regionEnd = event.sourceEndFrame;
    }
    else if (const auto newest = slice (0); newest.exists && readable (newest.startFrame, newest.endFrame))
    {
        regionStart = newest.startFrame;
        regionEnd = newest.endFrame;
    }
    else
    {
        return false;
    }

    if (regionEnd - regionStart < 8)
        return false;

    const auto profile = GranularCloudProfileTable::resolve (settings.algorithm, settings.variation, settings.activity, settings.repeats, settings.shape);

    // At 48 kHz a grain's nominal length lies between 384 and 14400 samples. An override is held
    // to the same limits.
    const std::int64_t minLength = std::max<std::int64_t> (8, nearest (0.008 * sr));
    const std::int64_t maxLength = std::max (nearest (0.3 * sr), minLength);
    std::int64_t target = 0;
    if (settings.grainLengthOverrideSamples != 0)
        target = std::clamp<std::int64_t> (settings.grainLengthOverrideSamples, minLength, maxLength);
    else
        target = std::clamp<std::int64_t> (nearest (static_cast<double> (std::clamp (profile.grainLengthMs, 8.0f, 300.0f)) * sr / 1000.0), minLength, maxLength);
    // The region caps the length after the clamp, so the result can fall below the minimum. A
    // region of 300 frames at 48 kHz gives 300, under 384, and the trigger fails.
    const auto grainLength = std::min<std::int64_t> ({target, static_cast<std::int64_t> (std::min<std::uint64_t> (regionEnd - regionStart, 0xFFFFFFFFull)), 0xFFFFFFFFll});
    if (grainLength < minLength)
        return false;

    // The hop is the part of a grain not overlapped by the next: overlap 0.75 on 4800 samples
    // gives 1200. The floor of 2 ms, and of one sample, keeps the division by hop below valid.
    const auto hopShare = profile.overlap < 0.05f ? 0.95 : 1.0 - static_cast<double> (std::min (profile.overlap, 0.92f));
    const auto hop = std::max<std::int64_t> (nearest (hopShare * static_cast<double> (grainLength)), std::max<std::int64_t> (1, nearest (0.002 * sr)));

    std::int64_t span = settings.cloudSpanOverrideSamples != 0 ? settings.cloudSpanOverrideSamples : nearest (static_cast<double> (profile.cloudSpanGrains) * static_cast<double> (grainLength));
    span = span < grainLength ? grainLength : std::min<std::int64_t> ({span, nearest (4.0 * sr), 0xFFFFFFFFll});

    // Counts the grains that end within the span at an even hop: (12000 - 4800) / 1200 + 1 = 7.
    // The span is at least one grain long, so this is at least 1.
    const auto fit = (span - grainLength) / hop + 1;
    std::int64_t grains = profile.grainCount == 0 ? 1 : std::min<std::int64_t> ({profile.grainCount, fit, 64});

    const bool depthStream = settings.algorithm == MicroGrainAlgorithm::depthStream;
    // The gain falls with the square root of the number of grains sounding together. Depth Stream
    // counts them all, since its grains are prolonged towards the end of the span. The others
    // count the overlap: ceil(4800 / 1200) = 4 gives 0.92 / 2 = 0.46.
    const auto cloudGain = depthStream ? 0.86 / std::sqrt (static_cast<double> (grains))
                                       : 0.92 / std::sqrt (std::max (1.0, std::ceil (static_cast<double> (grainLength) / static_cast<double> (hop))));

    const auto eventRate = std::isfinite (event.playbackRate) ? std::clamp (static_cast<double> (event.playbackRate), 0.5, 4.0) : 1.0;
    const auto behaviour = microGrainAlgorithmRegistry[static_cast<std::size_t> (settings.algorithm)].behaviour;

    bool anyStarted = false;
    std::uint64_t lastOffset = 0;
    std::int64_t lastOnset = 0;
    for (std::int64_t n = 0; n < grains; ++n)
    {
        DeterministicEventRandom random{grainKey (settings.seed, settings.algorithm, settings.variation, event.eventId, static_cast<std::uint64_t> (n))};
        // The grain's place in the cloud, from 0 for the first to 1 for the last. A lone grain
        // takes 0, which avoids dividing by zero.
        const auto t = grains == 1 ? 0.0 : static_cast<double> (n) / static_cast<double> (grains - 1);

        // slice
        std::uint64_t gStart = regionStart, gEnd = regionEnd;
        const auto s = std::min<std::int64_t> (static_cast<std::int64_t> (sliceCount), profile.sliceSpan);
        std::int64_t k = 0;
        if (s >= 2)
        {
            // k counts back from the newest slice. With s = 4, mode 6 walks from 0 to 3 and mode 7
            // from 3 to 0. At t = 1 the floor gives 4, one past the end, hence the min and max.
            switch (profile.positionMode)
            {
                case 1:
                    k = static_cast<std::int64_t> (random.index (saltSlice, static_cast<std::uint64_t> (s)));
                    break;
                case 2:
                    k = nearest (static_cast<double> (s - 1) * tri (t));
                    break;
                case 3:
                    k = nearest (static_cast<double> (s - 1) * std::pow (t, 0.62));
                    break;
                case 6:
                    k = std::min<std::int64_t> (s - 1, static_cast<std::int64_t> (std::floor (t * static_cast<double> (s))));
                    break;
                case 7:
                    k = std::max<std::int64_t> (0, (s - 1) - static_cast<std::int64_t> (std::floor (t * static_cast<double> (s))));
                    break;
                default:
                    break;
            }
        }
        // k = 0 keeps the region chosen above, which may be the event's own range and not the
        // newest slice. Slice frames refer to the history, so a hold source ignores them. A slice
        // that is no longer readable also leaves the region as it was.
        if (k > 0 && kind == SampleVoiceSourceKind::History)
            if (const auto chosen = slice (static_cast<std::size_t> (k)); chosen.exists && readable (chosen.startFrame, chosen.endFrame))
            {
                gStart = chosen.startFrame;
                gEnd = chosen.endFrame;
            }
        const auto regionLength = gEnd - gStart;
        if (regionLength < 8)
            continue;

        // pitch
        double factor = 1.0;
        switch (profile.pitchMode)
        {
            case 1:
                factor = (n & 1) != 0 ? 2.0 : 1.0;
                break;
            case 2:
                factor = (n & 1) != 0 ? 0.5 : 1.0;
                break;
            case 3:
                factor = 0.5;
                break;
            case 4:
            {
                // The chance of an octave up grows with activity from 0.12 to 0.7. At activity 0.5
                // it is 0.41, so a draw below 0.41 doubles the rate.
                const auto p = clamp01 (0.12f + 0.58f * clamp01 (settings.activity));
                factor = (p >= 1.0f || (p > 0.0f && p > random.unitFloat (saltOctave))) ? 2.0 : 1.0;
                break;
            }
            default:
                break;
        }
        auto ratio = eventRate * factor;
        // The event rate was clamped before the factor, so the product needs its own clamp: 4
        // times 2 comes back to 4.
        ratio = std::isfinite (ratio) ? std::clamp (ratio, 0.5, 4.0) : 1.0;

        // length
        const auto jitter = (profile.positionMode == 1 || profile.positionMode == 5) ? 0.34f : 0.14f;
        const auto u = random.unitFloat (saltLength);
        auto length = std::max<std::int64_t> (1, nearest (static_cast<double> ((1.0f + (2.0f * u - 1.0f) * jitter)) * static_cast<double> (grainLength)));
        // A grain reads about length times ratio frames, so a region of 6000 frames at ratio 2
        // allows 3000 samples at most. A grain left too short is skipped and the rest of the cloud
        // goes on.
        length = std::min<std::int64_t> (length, std::max<std::int64_t> (1, static_cast<std::int64_t> (std::floor (static_cast<double> (regionLength) / ratio))));
        if (length < minLength)
            continue;

        // The cap also absorbs any rounding up past the region, so the unsigned subtraction below
        // cannot wrap.
        const auto readLength = std::min<std::uint64_t> (regionLength, static_cast<std::uint64_t> (std::ceil (static_cast<double> (length) * ratio)));
        const auto range = regionLength - readLength;

        auto offset = sourceOffsetForGrain (profile, t, range, readLength, random);
        // Mode 0 moves forward only, although the jitter could pull a grain back behind the last
        // one started. It keeps k at 0, so the offsets compared belong to one region.
        if (profile.positionMode == 0 && n > 0)
            offset = std::min (std::max (offset, lastOffset), range); // a longer read than the last grain's must still end inside the region

        // onset
        const auto jitterMax = static_cast<std::uint32_t> (nearest (static_cast<double> (profile.onsetJitter) * static_cast<double> (hop)));
        const auto onsetJitter = nearest ((2.0 * static_cast<double> (random.unitFloat (saltOnset)) - 1.0) * static_cast<double> (jitterMax));
        auto c = std::min (1.0, t);
        const auto curveExponent = static_cast<double> (std::max (profile.onsetCurveExponent, 1.05f));
        // These curves leave 0 and 1 in place and bend the spacing between. With exponent 2, the
        // middle grain (c = 0.5) moves to 0.75 in case 5, crowding the end, and to 0.25 in case 6,
        // crowding the start. Case 2 sways twice around the even spacing without reversing the
        // order.
        switch (profile.onsetCurve)
        {
            case 2:
                c = static_cast<double> (clamp01 (static_cast<float> (c + 0.035 * std::sin (4.0 * std::numbers::pi * c))));
                break;
            case 4:
                c = std::pow (c, 1.28);
                break;
            case 5:
                c = 1.0 - std::pow (1.0 - c, curveExponent);
                break;
            case 6:
                c = std::pow (c, curveExponent);
                break;
            default:
                break;
        }
        auto onset = std::clamp<std::int64_t> (nearest (c * static_cast<double> (hop) * static_cast<double> (grains - 1)) + onsetJitter, 0, 0xFFFFFFFFll);
        // The first grain ignores its jitter and starts at once. Later onsets strictly increase:
        // after a grain at 1250, a result of 1200 becomes 1251.
        if (n == 0)
            onset = 0;
        else if (onset <= lastOnset)
            onset = lastOnset + 1;

        // pan
        const auto sequence = 0.6180339887498949 * static_cast<double> (n) + random.unitDouble (saltPanSequence);
        // The fraction in 0..1 is mapped to -1..1 and scaled: 0.25 with spread 0.8 gives -0.4, and
        // the jitter then adds at most 0.064 either way.
        const auto frac = sequence - std::trunc (sequence);
        const auto panSpread = static_cast<double> (profile.panSpread);
        const auto pan = std::clamp ((2.0 * frac - 1.0) * panSpread + (2.0 * static_cast<double> (random.unitFloat (saltPanJitter)) - 1.0) * 0.08 * panSpread, -1.0, 1.0);

        // tone
        const auto positionTerm = range > 0 ? (static_cast<double> (offset) / static_cast<double> (range) - 0.5) * 0.18 + 0.72 : 0.63;
        const auto toneAmount = std::isfinite (event.toneAmount) ? static_cast<double> (event.toneAmount) : 0.0;
        const auto tone = static_cast<double> (clamp01 (static_cast<float> (toneAmount * 0.18 + positionTerm + (2.0 * static_cast<double> (random.unitFloat (saltTone)) - 1.0) * 0.08)));
        // Tone moves the cutoff by equal ratios. At 48 kHz it runs from 90 Hz to 20640 Hz, with
        // about 1363 Hz at tone 0.5. The inner max keeps the ratio from dropping below 1 at very
        // low rates.
        const auto cutoff = 90.0 * std::pow (std::max (0.43 * sr, 90.0) / 90.0, tone);

        // Starts from a copy, so fields not set below keep the event's values.
        MicroGrainScheduledEvent g = event;
        g.sourceStartFrame = gStart + offset;
        g.sourceEndFrame = g.sourceStartFrame + readLength;
        g.algorithm = settings.algorithm;
        g.variation = settings.variation;
        g.family = MicroGrainFamily::granularCloud;
        g.behaviour = behaviour;
        g.durationSamples = static_cast<std::uint32_t> (length);
        // Depth Stream grains last until the end of the span unless their own length already
        // reaches it. Testing onset against span first keeps the difference positive for the
        // unsigned cast.
        if (depthStream && onset < span && span - onset > length)
            g.durationSamples = static_cast<std::uint32_t> (span - onset);
        g.voiceIndexHint = static_cast<std::uint8_t> (n & 0xFF);
        g.sliceCount = depthStream ? 16 : 1;
        g.playbackRate = static_cast<float> (ratio);
        g.gain = static_cast<float> (static_cast<double> (std::isfinite (event.gain) ? event.gain : 1.0f) * cloudGain * static_cast<double> (profile.level));
        g.pan = static_cast<float> (pan);
        g.attackFraction = 0.002f;
        g.releaseFraction = 0.004f;
        g.repeatGainFactor = depthStream ? 0.94f + 0.055f * clamp01 (settings.repeats) : 1.0f;
        g.filterCutoffHz = static_cast<float> (cutoff);
        g.filterResonance = clamp01 ((0.72f + 0.28f * random.unitFloat (saltResonance)) * profile.resonance);
        g.filterAmount = profile.filterAmount;
        g.startDelaySamples = static_cast<std::uint32_t> (onset);
        g.grainWindowShape = profile.windowShape;
        g.filterMode = profile.filterMode;
        g.oneShot = !depthStream;
        g.reverse = profile.reverseChance >= 1.0f || (profile.reverseChance > 0.0f && profile.reverseChance > random.unitFloat (saltReverse));

        // A refused grain leaves the last offset and onset alone, so the next is ordered against
        // one that really started. A single accepted grain makes the trigger succeed.
        if (pool.startVoiceFromSource (g, kind, 0))
        {
            anyStarted = true;
            lastOffset = offset;
            lastOnset = onset;
        }
    }
    return anyStarted;
}
} // namespace marlume::fx
