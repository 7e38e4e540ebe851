/*
 * Spreads one trigger event over as many as 16 delayed one-shot taps, each started as a voice in
 * the pool. `trigger` chooses a source, resolves the profile from the stored settings, then works
 * out region, delay, rate, length, gain, pan and filter for each tap in turn. The random draws of
 * a tap are keyed by seed, algorithm, variation, event id and tap number. The delay and gain decay
 * carry over from the last tap that got a voice, so the loop order matters. `prepare` must run
 * first, otherwise `trigger` returns false.
 */
#include "fx/effects/micro_grain/MultiTapWarpEngine.h"

#include "fx/effects/micro_grain/GranularCloudEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
// Each property of a tap passes its own salt to the tap's random object, so slice, offset, pan and
// the rest are asked for as separate draws.
constexpr std::uint64_t saltSlice = 0xCF584182788500FAull;
constexpr std::uint64_t saltRateBase = 0x07A5ED2FF1AFDD82ull;
constexpr std::uint64_t saltOffset = 0xDC1432C593F1E400ull;
constexpr std::uint64_t saltPan = 0x0D489EB3BF1B1504ull;
constexpr std::uint64_t saltRepeat = 0xAB8D9DDBC6504874ull;
constexpr std::uint64_t saltTiming = 0x0597F5A986408D73ull;
constexpr std::uint64_t saltTone = 0x21C23181696119A3ull;

// Same order as `rateWeights`; `drawRate` uses one index for both.
constexpr std::array<float, 4> tapRates{0.5f, 1.0f, 2.0f, 4.0f};

// Followed by `fold`, this is the SplitMix64 finaliser; the unsigned multiplications wrap on
// purpose.
constexpr std::uint64_t stir (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z;
}

constexpr std::uint64_t fold (std::uint64_t z) noexcept
{
    return z ^ (z >> 31);
}

/** Halves away from zero. */
std::int64_t nearest (double x) noexcept
{
    return static_cast<std::int64_t> (std::round (x));
}

template <typename T>
T clamp01 (T x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, T (0), T (1)) : T (0);
}

// A half-open range of source frames. `length` is unsigned and needs end >= start, which `trigger`
// ensures by checking for 8 frames first.
struct Region
{
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t sliceId = 0;

    std::uint64_t length() const noexcept { return end - start; }
};

/** The rate whose cumulative weight first reaches u × (sum of the weights).
    A rate of weight 0 is never chosen; 1 when every weight is 0. */
float drawRate (const std::array<float, 4>& w, float u) noexcept
{
    const auto sum = w[0] + w[1] + w[2] + w[3];
    if (!(sum > 0.0f))
        return 1.0f;
    // With weights {0.16, 0.46, 0.33, 0.05} and u = 0.7 the running sums are 0.16, 0.62 and 0.95,
    // so the third rate, 2, is chosen.
    const auto x = u * sum;
    float running = 0.0f;
    for (std::size_t i = 0; i < 4; ++i)
    {
        running += w[i];
        // Without the weight test, u = 0 would pick the first rate even at weight 0.
        if (w[i] > 0.0f && x - running <= 0.0f)
            return tapRates[i];
    }
    return 4.0f;
}

// Bends a position t in 0..1 by strength r, keeping 0 and 1 in place; at r = 0 every mode returns
// t. At r = 1, t = 0.5 becomes about 0.77 in mode 2 and about 0.11 in mode 3, while modes 1 and 4
// are symmetric and leave it at 0.5.
double warp (std::uint8_t mode, double t, double r) noexcept
{
    switch (mode)
    {
        case 1:
            return t + ((3.0 - 2.0 * t) * t * t - t) * r;
        case 2:
            return std::pow (t, std::max (1.0 - 0.62 * r, 0.3));
        case 3:
            return std::pow (t, 1.0 + 2.2 * r);
        case 4:
        {
            const auto q = 1.0 + 2.8 * r;
            const auto a = std::pow (t, q);
            const auto denominator = a + std::pow (1.0 - t, q);
            return denominator > 0.0 ? a / denominator : t;
        }
        default:
            return t;
    }
}
} // namespace

void MultiTapWarpEngine::prepare (double rate) noexcept
{
    // A zero, negative or non-finite rate becomes 48000, because the time limits below are
    // multiples of it.
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    pool.prepare (sampleRate);
    lastTapDelaySamples = 0;
    prepared = true;
}

void MultiTapWarpEngine::reset() noexcept
{
    pool.reset();
    lastTapDelaySamples = 0;
}

void MultiTapWarpEngine::setSettings (const Settings& s) noexcept
{
    settings = s;
    // Applies the same fallback as the table lookup, so the random key and the tap fields name the
    // algorithm whose row is really used.
    if (s.algorithm != MicroGrainAlgorithm::timeBend)
        settings.algorithm = MicroGrainAlgorithm::tapGrid;
    if (static_cast<int> (s.variation) > 3)
        settings.variation = MicroGrainVariation::a;
    settings.activity = clamp01 (s.activity);
    settings.repeats = clamp01 (s.repeats);
    settings.shape = clamp01 (s.shape);
}

// Returns true if at least one tap got a voice. A tap that cannot be played is skipped without
// ending the loop.
bool MultiTapWarpEngine::trigger (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history,
                                  const HoldSampleEngine* hold) noexcept
{
    // Cleared before the early returns, so a trigger that starts nothing leaves 0 here.
    lastTapDelaySamples = 0;
    if (!prepared)
        return false;

    const auto sr = sampleRate;
    const auto readable = [&history] (std::uint64_t start, std::uint64_t end)
    {
        // The range must be non-empty, begin no earlier than the oldest frame held and end no
        // later than the last frame written.
        return history.getCapacityFrames() != 0 && start < end && start >= history.getOldestFrame() && start < history.getWrittenFrames() && end <= history.getWrittenFrames();
    };

    // The event's source: the hold bank, the event's live region, or the newest slice.
    auto kind = SampleVoiceSourceKind::History;
    Region source;
    // The test against -1 must precede `getBank`, since -1 cast to size_t would be a huge index.
    const bool holdReady = hold != nullptr && hold->getActiveBank() != -1 && hold->getBank (static_cast<std::size_t> (hold->getActiveBank())).ready;
    if (settings.holdEnabled && holdReady)
    {
        kind = SampleVoiceSourceKind::Hold;
        source = {0, hold->getBank (static_cast<std::size_t> (hold->getActiveBank())).frameCount, event.sliceId};
    }
    else if (readable (event.sourceStartFrame, event.sourceEndFrame))
    {
        source = {event.sourceStartFrame, event.sourceEndFrame, event.sliceId};
    }
    else if (!slices.isEmpty() && readable (slices.newest().startFrame, slices.newest().endFrame))
    {
        source = {slices.newest().startFrame, slices.newest().endFrame, slices.newest().id};
    }
    else
    {
        return false;
    }
    // Eight frames is also the lower bound of the read length below, which relies on regions being
    // at least that long.
    if (source.end < source.start + 8)
        return false;

    const auto profile = MultiDelayProfileTable::resolve (settings.algorithm, settings.variation, settings.activity, settings.repeats, settings.shape);
    const auto& pattern = microGrainPattern (profile.patternIndex);
    const std::uint64_t stepsPerCycle = pattern.activeStepCount;
    if (stepsPerCycle == 0)
        return false;

    // Plays at least one whole pattern cycle and at most 16 taps: a profile asking for 4 with a
    // pattern of 6 active steps gives 6.
    const auto taps = static_cast<std::uint64_t> (std::min<std::int64_t> (std::max<std::int64_t> (profile.tapCount, static_cast<std::int64_t> (stepsPerCycle)), 16));

    // A step of 0 means unset: the settings come first, then the event's duration, then 125 ms.
    std::int64_t step = settings.stepSamples != 0 ? settings.stepSamples : event.durationSamples != 0 ? event.durationSamples
                                                                                                      : nearest (0.125 * sr);
    // Between 8 ms and 1 s, which is 384 to 48000 samples at 48 kHz.
    step = std::clamp (step, nearest (0.008 * sr), nearest (sr));

    // Dividing by the square root of the tap count holds the summed power of uncorrelated taps
    // roughly steady. Level 0.98 with 4 taps gives 0.98 × 0.92 / 2, about 0.45.
    const auto tapGain = static_cast<double> (profile.level) * 0.92 / std::sqrt (static_cast<double> (std::max<std::uint64_t> (taps, 1)));
    const auto eventGain = std::isfinite (event.gain) ? static_cast<double> (event.gain) : 1.0;
    const auto behaviour = static_cast<std::uint8_t> (settings.algorithm);
    const auto minLength = nearest (0.012 * sr);
    const auto maxLength = nearest (1.5 * sr);
    const auto repeatBase = std::clamp (profile.tapRepeatGain, 0.0f, 0.92f);

    float decay = 1.0f;
    std::uint32_t previousDelay = 0;
    bool anyStarted = false;

    for (std::uint64_t n = 0; n < taps; ++n)
    {
        const auto& patternStep = pattern.steps[n % stepsPerCycle];
        const DeterministicEventRandom random{GranularCloudEngine::grainKey (settings.seed, settings.algorithm, settings.variation, event.eventId, n)};

        // The tap's region: the hold bank, or one of the newest slices in turn.
        auto region = source;
        if (kind == SampleVoiceSourceKind::History && !slices.isEmpty())
        {
            const auto span = profile.sliceSpan == 0 ? std::uint64_t{1} : std::min<std::uint64_t> (slices.size(), static_cast<std::uint64_t> (std::max<std::int64_t> (profile.sliceSpan, 1)));
            // Counts back from the newest slice, where k = 0 is the newest. With a span of 4, a
            // draw of 3 and n = 6, k is (3 + 2) % 4 = 1, the second newest.
            const auto k = ((span >= 2 ? random.index (saltSlice, span) : 0) + n % span) % span;
            const auto& slice = slices[slices.size() - 1 - static_cast<std::size_t> (k)];
            // If the slice has left the history, the tap keeps the source chosen for the event.
            if (readable (slice.startFrame, slice.endFrame))
                region = {slice.startFrame, slice.endFrame, slice.id};
        }
        if (region.end < region.start + 8)
            continue;
        const auto regionLength = region.length();

        const auto delay = startDelayForTap (n, taps, pattern, profile, static_cast<std::uint32_t> (step), previousDelay, random);

        const auto rate = drawRate (profile.rateWeights, random.unitFloat (fold (stir (n + saltRateBase))));
        const auto readRate = static_cast<double> (std::max (rate, 0.5f));

        auto length = nearest (static_cast<double> (profile.lengthFraction) * static_cast<double> (step));
        // `length` counts output samples, so a region of 4000 frames read at rate 2 lasts at most
        // 2000.
        length = std::min (length, static_cast<std::int64_t> (std::floor (static_cast<double> (regionLength) / readRate)));
        // The 12 ms minimum is applied last and may exceed what the region holds; the read length
        // is therefore capped to the region again below.
        length = std::max (std::min (length, maxLength), minLength);

        // A live tap must finish before the history overwrites what it plays.
        if (kind == SampleVoiceSourceKind::History)
        {
            // With 1000000 frames written, a delay of 24000, a length of 3360 at rate 2 and a
            // capacity of 480000, `lastNeeded` is 1030720 and the region must start at frame
            // 550720 or later.
            const auto lastNeeded = history.getWrittenFrames() + delay + static_cast<std::uint64_t> (std::ceil (readRate * static_cast<double> (length)));
            const auto capacity = history.getCapacityFrames();
            if (region.start < (lastNeeded > capacity ? lastNeeded - capacity : 0))
                continue;
        }

        // Converts output samples to source frames. The bounds stay in order, as `std::clamp`
        // requires, because shorter regions were skipped above.
        const auto readLength = static_cast<std::uint64_t> (std::clamp<std::int64_t> (nearest (static_cast<double> (length) * static_cast<double> (rate)), 8,
                                                                                      static_cast<std::int64_t> (std::min<std::uint64_t> (regionLength, 0x7FFFFFFFFFFFFFFFull))));
        // The offset is drawn from the frames left over, so the piece read still ends inside the
        // region.
        const auto offset = static_cast<std::uint64_t> (nearest (random.unitDouble (saltOffset) * static_cast<double> (regionLength - readLength)));

        const auto pan = std::clamp (patternStep.pan + (2.0f * random.unitFloat (saltPan) - 1.0f) * profile.panJitter, -1.0f, 1.0f);
        const auto filter = filterForTap (n, taps, rate, profile, random);
        const auto lengthDenominator = static_cast<double> (std::max<std::int64_t> (length, 1));

        // Starts as a copy, so fields not set below keep the event's values.
        MicroGrainScheduledEvent tap = event;
        tap.sliceId = region.sliceId;
        tap.sourceStartFrame = region.start + offset;
        tap.sourceEndFrame = tap.sourceStartFrame + readLength;
        tap.algorithm = settings.algorithm;
        tap.variation = settings.variation;
        tap.family = MicroGrainFamily::multiDelay;
        tap.behaviour = behaviour;
        tap.patternIndex = profile.patternIndex;
        tap.durationSamples = static_cast<std::uint32_t> (length);
        tap.voiceIndexHint = static_cast<std::uint8_t> (n & 0xFF);
        tap.sliceCount = 1;
        tap.playbackRate = rate;
        tap.gain = static_cast<float> (eventGain * tapGain * static_cast<double> (patternStep.gain) * static_cast<double> (decay));
        tap.pan = pan;
        // Fades are fixed times expressed as fractions of the tap. For 3360 samples at 48 kHz the
        // 2.5 ms attack is 120 / 3360, about 0.036; the release runs from 6 ms at shape 0 to 22 ms
        // at shape 1.
        tap.attackFraction = static_cast<float> (std::clamp (0.0025 * sr / lengthDenominator, 0.002, 0.22));
        tap.releaseFraction = static_cast<float> (std::clamp ((0.006 + 0.016 * static_cast<double> (settings.shape)) * sr / lengthDenominator, 0.01, 0.42));
        tap.filterCutoffHz = filter.filterCutoffHz;
        tap.filterResonance = filter.filterResonance;
        tap.filterAmount = filter.filterAmount;
        tap.filterMode = filter.filterMode;
        tap.startDelaySamples = static_cast<std::uint32_t> (delay);
        tap.oneShot = true;
        // Carried with the tap for its character; a one-shot tap never repeats, so no voice applies it.
        tap.repeatGainFactor = std::clamp (repeatBase * (0.88f + 0.12f * patternStep.gain) * (0.94f + 0.06f * random.unitFloat (saltRepeat)), 0.0f, 0.92f);

        // Delay and decay advance only when a voice was started, so a refused tap leaves no extra
        // drop in level. With a tap decay of 0.85 the third tap started plays at 0.7225, and the
        // factor never falls below 0.02.
        if (pool.startVoiceFromSource (tap, kind, 0))
        {
            anyStarted = true;
            previousDelay = static_cast<std::uint32_t> (delay);
            lastTapDelaySamples = previousDelay;
            decay = std::max (0.02f, decay * profile.tapDecay);
        }
    }
    return anyStarted;
}

// Converts the tap's pattern position to samples, warps it within the length of the whole pattern,
// then enforces spacing after the previous started tap.
std::uint64_t MultiTapWarpEngine::startDelayForTap (std::uint64_t n, std::uint64_t taps, const MicroGrainPattern& pattern, const MultiDelayResolvedProfile& profile,
                                                    std::uint32_t step, std::uint32_t previousDelay, const DeterministicEventRandom& random) const noexcept
{
    const std::uint64_t stepsPerCycle = std::clamp<std::uint64_t> (pattern.activeStepCount, 1, 16);
    const auto last = pattern.steps[stepsPerCycle - 1].position;
    const auto unit = static_cast<double> (pattern.unit);
    const auto stepLength = static_cast<double> (step);

    // Later cycles of the pattern repeat after (last position + 1) units.
    const auto units = static_cast<float> (n / stepsPerCycle) * (1.0f + last) + pattern.steps[n % stepsPerCycle].position;
    // For a four-step pattern whose last position is 7, tap 5 lies one cycle on: 8 units plus the
    // position of step 1. If that is 2, the unit 0.25 and the step 6000, the delay is 10 × 0.25 ×
    // 6000 = 15000 samples.
    auto h = static_cast<double> (units) * stepLength * unit;

    if (profile.warpMode != 0)
    {
        const auto cycles = static_cast<double> (taps > 0 ? (taps - 1) / stepsPerCycle : 0);
        // The time of the final step in the last cycle reached; at least 1, so the division below
        // is defined even when that step sits at position 0.
        const auto span = std::max (1.0, stepLength * (cycles * (1.0 + static_cast<double> (last)) + static_cast<double> (last)) * unit);
        const auto t = clamp01 (h / span);
        const auto r = clamp01 (static_cast<double> (profile.warpAmount));
        const auto jitter = (2.0 * static_cast<double> (random.unitFloat (saltTiming)) - 1.0) * static_cast<double> (profile.timingJitter);
        // Clamping after the jitter keeps the tap between the start and the end of the span.
        h = span * clamp01 (warp (profile.warpMode, t, r) + (std::isfinite (jitter) ? jitter : 0.0));
    }

    const auto sr = sampleRate;
    // The limit of 1e15 keeps the rounded value within the 64-bit integer range.
    auto delay = std::isfinite (h) ? std::max<std::int64_t> (0, nearest (std::min (h, 1.0e15))) : 0;
    if (n > 0)
        delay = std::max (delay, static_cast<std::int64_t> (previousDelay) + std::max<std::int64_t> (1, nearest (0.0015 * sr)));
    // This cap comes after the spacing, so taps that reach 7.5 s may share one delay.
    return static_cast<std::uint64_t> (std::min (delay, nearest (7.5 * sr)));
}

// Places the tap on a scale `a` from 0, the high cutoff, to 1, the low cutoff, then limits the
// result for the sample rate.
TapFilterSettings MultiTapWarpEngine::filterForTap (std::uint64_t n, std::uint64_t taps, float playbackRate, const MultiDelayResolvedProfile& profile,
                                                    const DeterministicEventRandom& random) const noexcept
{
    // Progress through the taps, 0 for the first and 1 for the last; a single tap counts as the
    // first.
    const auto c = taps < 2 ? 0.0 : static_cast<double> (n) / static_cast<double> (taps - 1);
    const auto amount = static_cast<double> (profile.filterAmount);

    TapFilterSettings out;
    double a = c;
    switch (profile.filterKind)
    {
        case 0:
            a = clamp01 ((0.18 + 0.82 * c) * amount);
            out.filterMode = 1;
            break;
        case 1:
        {
            // Each tap moves on by 0.23 plus its progress, wrapped to 0..1, so the cutoff swings
            // up and down instead of falling steadily.
            const auto x = 0.23 * static_cast<double> (n % 4) + c;
            a = clamp01 ((0.15 + 0.85 * std::sin (std::numbers::pi * (x - std::floor (x)))) * amount);
            out.filterMode = 1;
            break;
        }
        case 2:
            // The band-pass centre starts low, rises to its highest at the middle tap and falls
            // again, whatever the filter amount.
            a = std::min (1.0, std::abs (2.0 * c - 1.0));
            out.filterMode = 2;
            break;
        case 3:
        case 4:
            a = clamp01 ((0.12 + 0.88 * c) * amount);
            out.filterMode = 1;
            break;
        default:
            out.filterMode = 0;
            break;
    }

    const auto sr = sampleRate;
    const auto high = static_cast<double> (profile.cutoffHighHz);
    const auto low = static_cast<double> (profile.cutoffLowHz);
    // Interpolates by ratio, so equal steps of `a` are equal musical intervals: 18000 to 2400 Hz
    // at a = 0.5 gives about 6573 Hz. The random factor then shifts it by up to 6 % either way.
    const auto f = high * std::pow (low / high, a) * (0.94 + 0.12 * static_cast<double> (random.unitFloat (saltTone)));
    const auto rate = std::isfinite (playbackRate) ? static_cast<double> (playbackRate) : 1.0;
    // For kinds 3 and 4 the ceiling drops as the tap plays faster: at 48 kHz it is 20160 Hz at
    // rate 1 and 5040 Hz at rate 4.
    const auto limit = (profile.filterKind == 3 || profile.filterKind == 4) ? 0.42 * sr / std::max (rate, 1.0) : 0.45 * sr;
    const auto m = std::isfinite (f) ? std::min (limit, f) : limit;
    out.filterCutoffHz = static_cast<float> (m < 60.0 ? 60.0 : std::min (0.45 * sr, m));

    const auto resonance = profile.resonance;
    out.filterResonance = std::isfinite (resonance) ? std::clamp (resonance, 0.0f, 0.88f) : 0.0f;
    const auto wet = profile.filterAmount;
    // Capped at 0.96, so a little unfiltered signal stays in the voice's crossfade.
    out.filterAmount = std::isfinite (wet) ? std::clamp (wet, 0.0f, 0.96f) : 0.0f;
    return out;
}
} // namespace marlume::fx
