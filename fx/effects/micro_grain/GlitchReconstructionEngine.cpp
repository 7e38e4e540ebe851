/*
 * Turns one scheduled event into a burst of up to 16 delayed voices, either by cutting a source
 * into reordered blocks or by stepping through recent slices, and can duck the dry signal while
 * they sound. A trigger picks the source, draws its choices from keys hashed out of seed,
 * algorithm, variation, event and step, and hands finished events to the voice pool. While voices
 * start, their longest duration and delay are recorded, and the gate is timed from that record
 * afterwards. Rendering then advances pool and gate together by one sample per call. Triggers are
 * refused until the engine has been prepared.
 */
#include "fx/effects/micro_grain/GlitchReconstructionEngine.h"

#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace marlume::fx
{
namespace
{
constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t uint32Max = std::numeric_limits<std::uint32_t>::max();

// The multiply rounds of a SplitMix64-style finaliser without its last shift. That shift is kept
// apart in fold, so chained hashes carry the unfolded value and fold only where a result is used.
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

/** The event hash continued by one value. */
constexpr std::uint64_t continueHash (std::uint64_t h, std::uint64_t v) noexcept
{
    // fold distributes over XOR, so this single fold finishes both the new value and the running
    // hash before they enter the next round.
    return stir (fold (stir (v + 0x0BA0DD2BEEB1EE76ull) ^ h) + golden);
}

constexpr std::uint64_t eventHash (std::uint64_t seed, MicroGrainAlgorithm algorithm, MicroGrainVariation variation, std::uint64_t eventId) noexcept
{
    // Order matters: algorithm, variation and event id are chained one after another, so swapping
    // two of them would change the keys and with them the patterns heard for a given seed.
    auto h = stir ((seed ^ 0x4D41524C554D454Dull) + golden);
    h = continueHash (h, static_cast<std::uint64_t> (algorithm));
    h = continueHash (h, static_cast<std::uint64_t> (variation));
    return continueHash (h, eventId);
}

/** A salt that moves with the step (or shuffle position) n. */
constexpr std::uint64_t stepSalt (std::uint64_t n, std::uint64_t base) noexcept
{
    return fold (stir (n + base));
}

// per-step salt bases
constexpr std::uint64_t saltRatio = 0x07A5ED2FF1AFDD82ull;
constexpr std::uint64_t saltSlicePosition = 0x07A5ED2DF1AFDD82ull;
constexpr std::uint64_t saltSweepPosition = 0x07A5ED32F1AFDD82ull;
constexpr std::uint64_t saltShuffle = 0x07A5ED2EF1AFDD82ull;
// fixed salts
constexpr std::uint64_t saltReadOffset = 0xDC1432C593F1E400ull;
// Each decision has a salt of its own, so choices made from one key do not share a draw. Changing
// a salt changes the results for existing seeds.
constexpr std::uint64_t saltReverse = 0xB998DCFD464F6BACull;
constexpr std::uint64_t saltCrush = 0x22C6B770DF1A2CDDull;
constexpr std::uint64_t saltBitDepth = 0x542BE584D8FEFF63ull;
constexpr std::uint64_t saltShorten = 0x34B17364BAA8D2D7ull;
constexpr std::uint64_t saltRepeat = 0xAB8D9DDBC6504874ull;
constexpr std::uint64_t saltDrop = 0x87CB7166F81F5D8Bull;
constexpr std::uint64_t saltDroppedBlock = 0xD582B34510DBFA1Bull;
constexpr std::uint64_t saltRotation = 0x7E6981E87281A0F0ull;

/** fold (stir (0x0BA0DD2BEEB1EE76)): the pattern key is the key of step 0. */
constexpr std::uint64_t patternSalt = 0x9AA07C9813FB62CAull;
static_assert (fold (stir (0x0BA0DD2BEEB1EE76ull)) == patternSalt);

float unitOrZero (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

/** A range of the shared variation table read through its curve. */
float throughCurve (const MicroGrainProfileRange& range, float activity) noexcept
{
    // Activity 0 gives low and 1 gives high. The floor on the exponent keeps it above zero, since
    // a power of 0 would yield high even at activity 0. With low 1, high 5 and curve 2, activity
    // 0.5 gives 1 + 4 * 0.25 = 2.
    return range.low + (range.high - range.low) * std::pow (activity, std::max (range.curve, 0.05f));
}

/** To the nearest integer, halves away from zero; 1 when not finite; at least 1. */
std::uint64_t countOf (float x) noexcept
{
    if (!std::isfinite (x))
        return 1;
    // There is no upper limit here; callers cap the count before using it as a loop bound or an
    // index range.
    return static_cast<std::uint64_t> (std::max (1.0f, std::round (x)));
}

/** A chance that fires for sure at 1 and never at 0 or below. */
bool chanceFires (float chance, const DeterministicEventRandom& key, std::uint64_t salt) noexcept
{
    // The two ends are settled without a draw, so they hold whatever value the key would give.
    return chance >= 1.0f || (chance > 0.0f && chance > key.unitFloat (salt));
}

/** The rule by which a history region counts as usable. */
bool usableInHistory (const StereoHistoryBuffer& history, std::uint64_t start, std::uint64_t end) noexcept
{
    const auto capacity = history.getCapacityFrames();
    const auto written = history.getWrittenFrames();
    // Positions are absolute frame counts, and only the last capacity frames are still held. With
    // capacity 1000 and 1500 written, the oldest usable frame is 500.
    const auto oldest = written >= capacity ? written - capacity : 0;
    // start < written is tested before the subtraction, which therefore cannot wrap. Comparing
    // lengths rather than adding to start avoids an overflow as well.
    return capacity > 0 && end > start && start >= oldest && start < written && end - start <= written - start;
}
} // namespace

void GlitchReconstructionEngine::prepare (double rate) noexcept
{
    // A zero, negative or non-finite rate falls back to 48000, so the lengths and gate steps
    // computed later stay finite.
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    pool.prepare (sampleRate);
    clearTriggerRecord();
    clearGate();
    prepared = true;
}

// Silences the pool and opens the gate but keeps the rate, the settings and the prepared state, so
// triggers work again at once.
void GlitchReconstructionEngine::reset() noexcept
{
    pool.reset();
    clearTriggerRecord();
    clearGate();
}

void GlitchReconstructionEngine::setSettings (const GlitchReconstructionSettings& s) noexcept
{
    settings = s;
    const auto a = static_cast<int> (s.algorithm);
    // Algorithm values outside 6 to 8 are replaced, so the table lookups made during a trigger are
    // asked for this engine's own kinds.
    if (a < 6 || a > 8)
        settings.algorithm = MicroGrainAlgorithm::blockShift;
    if (static_cast<int> (s.variation) > 3)
        settings.variation = MicroGrainVariation::a;
    settings.activity = unitOrZero (s.activity);
    settings.repeats = unitOrZero (s.repeats);
    settings.shape = unitOrZero (s.shape);
    // Has to come last, because the profile is resolved from the corrected settings. Voices
    // already started and a running gate keep the values they were given.
    resolved = GlitchVariationProfileTable::resolve (settings);
}

std::uint64_t GlitchReconstructionEngine::stepKey (std::uint64_t seed, MicroGrainAlgorithm algorithm, MicroGrainVariation variation, std::uint64_t eventId, std::uint64_t step) noexcept
{
    return fold (continueHash (eventHash (seed, algorithm, variation, eventId), step));
}

std::uint64_t GlitchReconstructionEngine::patternKey (std::uint64_t seed, MicroGrainAlgorithm algorithm, MicroGrainVariation variation, std::uint64_t eventId) noexcept
{
    // Serves the choices made once per event, such as block order, repeat and drop, while stepKey
    // serves those made for each voice.
    return DeterministicEventRandom::mix (fold (eventHash (seed, algorithm, variation, eventId)) ^ patternSalt);
}

// Tries three sources in order: the active hold bank, the event's own history region, then the
// newest slice. If none is usable, the selection comes back invalid and the trigger does nothing.
GlitchReconstructionEngine::SourceSelection GlitchReconstructionEngine::selectSource (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history,
                                                                                      const HoldSampleEngine* hold) const noexcept
{
    SourceSelection s;
    if (hold != nullptr && hold->getActiveBank() != -1)
    {
        const auto& bank = hold->getBank (static_cast<std::size_t> (hold->getActiveBank()));
        // A ready bank ends the search even when it is empty: the selection is then invalid and
        // history is not tried. Frame positions count from the start of the bank here, not from
        // the history's running frame count.
        if (settings.holdEnabled == 1 && bank.ready)
        {
            s.startFrame = 0;
            s.frameCount = bank.frameCount;
            s.sourceKind = SampleVoiceSourceKind::Hold;
            s.sliceId = bank.sliceId;
            s.valid = bank.frameCount > 0;
            return s;
        }
    }

    if (usableInHistory (history, event.sourceStartFrame, event.sourceEndFrame))
    {
        s.startFrame = event.sourceStartFrame;
        s.frameCount = event.sourceEndFrame - event.sourceStartFrame;
        s.sliceId = event.sliceId;
        s.valid = true;
    }
    else if (!slices.isEmpty() && usableInHistory (history, slices.newest().startFrame, slices.newest().endFrame))
    {
        s.startFrame = slices.newest().startFrame;
        s.frameCount = slices.newest().endFrame - slices.newest().startFrame;
        s.sliceId = slices.newest().id;
        s.valid = true;
    }
    return s;
}

// Returns true when at least one voice started. Earlier voices keep running; only the record of
// started voices is renewed.
bool GlitchReconstructionEngine::trigger (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept
{
    if (!prepared)
    {
        clearTriggerRecord();
        return false;
    }

    const auto selection = selectSource (event, slices, history, hold);
    if (!selection.valid || selection.frameCount < 8)
    {
        clearTriggerRecord();
        return false;
    }

    // The record must be empty before dispatch, since the trigger paths judge success by
    // startedVoices and startGate reads the two maxima.
    clearTriggerRecord();
    bool started = false;
    switch (settings.algorithm)
    {
        case MicroGrainAlgorithm::stepSlice:
            started = triggerRecentSliceSteps (event, selection, slices, history);
            break;
        case MicroGrainAlgorithm::signalBreak:
            started = triggerDryInterrupt (event, selection, slices, history);
            break;
        default:
            // Takes whatever is neither of the two step kinds, including the algorithm that
            // setSettings falls back to.
            started = triggerBlockRearrangement (event, selection);
            break;
    }
    if (!started)
        clearTriggerRecord();
    return started;
}

bool GlitchReconstructionEngine::startAndRecord (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind, std::uint64_t index) noexcept
{
    (void)index; // the slice or block position labels the start only
    // A refused voice leaves the record as it is, so it neither counts as a success nor lengthens
    // the gate.
    if (!pool.startVoiceFromSource (event, kind, 0))
        return false;
    ++startedVoices;
    // The two maxima may come from different voices, so their sum is an upper bound on the last
    // ending. A voice of 1000 samples at delay 0 and one of 500 at delay 900 give 1900, though the
    // last one ends at 1400.
    longestDurationSamples = std::max (longestDurationSamples, event.durationSamples);
    longestStartDelaySamples = std::max (longestStartDelaySamples, event.startDelaySamples);
    return true;
}

// Produces one wet frame and the gain the caller should apply to the dry signal. It must be called
// once per sample, because the gate's ramps and countdown are measured in calls.
GlitchRenderFrame GlitchReconstructionEngine::renderSample (const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept
{
    const auto frame = pool.renderSample ({&history, hold});
    // Read after the pool has rendered, so the gate sees voices that ended on this very sample.
    // Tails count as sounding too.
    const bool sounding = pool.getActivePrimaryCount() != 0 || pool.getActiveTailCount() != 0;

    bool countdownDone = true;
    // A countdown already at zero counts as done, and the test before the decrement keeps it from
    // wrapping.
    if (gateCountdown != 0)
        countdownDone = --gateCountdown == 0;

    switch (gateState)
    {
        case gateDucking:
            gateLevel = std::min (gateLevel + gateAttackStep, 1.0f);
            // Release can begin before full depth is reached; it then starts from the current
            // level. Ending as soon as the pool falls quiet keeps the dry signal from staying
            // muted over silence.
            if (countdownDone || !sounding)
                gateState = gateReleasing;
            else if (gateLevel >= 1.0f)
                gateState = gateHeld;
            break;
        case gateHeld:
            gateLevel = 1.0f;
            if (countdownDone || !sounding)
                gateState = gateReleasing;
            break;
        case gateReleasing:
            gateLevel = std::max (gateLevel - gateReleaseStep, 0.0f);
            if (gateLevel <= 0.0f)
                gateState = gateIdle;
            break;
        default:
            gateLevel = 0.0f;
            break;
    }

    const auto theta = static_cast<double> (gateLevel) * (std::numbers::pi / 2.0);
    // Sine and cosine of one angle give an equal-power crossfade: at level 0.5 both gains are
    // about 0.707. When idle the wet gain is 1, not sin(0), because the kinds that use no gate
    // must still be heard.
    const auto wetGain = gateState != gateIdle ? static_cast<float> (std::sin (theta)) : 1.0f;
    const auto clean = [] (float v)
    { return std::isfinite (v) ? std::clamp (v, -16.0f, 16.0f) : 0.0f; };

    GlitchRenderFrame out;
    out.left = clean (frame[0] * wetGain);
    out.right = clean (frame[1] * wetGain);
    out.dryGain = static_cast<float> (std::cos (theta));
    return out;
}

// Called after the voices have been started, since the length of the duck comes from the recorded
// maxima.
void GlitchReconstructionEngine::startGate() noexcept
{
    // The countdown runs for at least 12 ms, which is 576 samples at 48000 Hz. It is an outer
    // limit only, as rendering releases the gate sooner once nothing sounds.
    const auto minimum = static_cast<std::uint64_t> (std::clamp<long long> (std::llround (0.012 * sampleRate), 1, static_cast<long long> (uint32Max)));
    // durations and delays are bounded far below 2^32 by the kinds, so the sum cannot wrap
    const auto voices = std::min<std::uint64_t> (static_cast<std::uint64_t> (longestDurationSamples) + longestStartDelaySamples, uint32Max);
    gateCountdown = static_cast<std::uint32_t> (std::max (voices, minimum));

    const auto samplesFor = [this] (float milliseconds)
    {
        const auto n = std::llround (static_cast<double> (milliseconds) * sampleRate * 0.001);
        return static_cast<double> (std::clamp<long long> (n, 1, static_cast<long long> (uint32Max)));
    };
    // The steps are for the full range from 0 to 1: an attack of 5 ms at 48000 Hz gives 1/240 per
    // sample. Starting from a higher level therefore takes less time.
    gateAttackStep = static_cast<float> (1.0 / samplesFor (resolved.gateAttackMs));
    gateReleaseStep = static_cast<float> (1.0 / samplesFor (resolved.gateReleaseMs));
    gateState = gateDucking; // the level stays: a new interrupt during a release ducks from where it stands
}

void GlitchReconstructionEngine::clearTriggerRecord() noexcept
{
    startedVoices = 0;
    longestDurationSamples = 0;
    longestStartDelaySamples = 0;
}

void GlitchReconstructionEngine::clearGate() noexcept
{
    gateState = gateIdle;
    gateLevel = 0.0f;
    gateAttackStep = 1.0f;
    gateReleaseStep = 1.0f;
    gateCountdown = 0;
}

std::uint64_t GlitchReconstructionEngine::ms (double milliseconds) const noexcept
{
    // At least one sample, so results can be used as divisors and lengths.
    return static_cast<std::uint64_t> (std::max<long long> (std::llround (milliseconds * sampleRate * 0.001), 1));
}

std::uint64_t GlitchReconstructionEngine::baseStepLength() const noexcept
{
    // An explicit step length wins. Otherwise repeats maps to 45 to 300 ms, for example 172.5 ms
    // or 8280 samples at 0.5 and 48000 Hz. The result is held between 20 and 500 ms either way.
    const auto base = settings.stepSamples != 0 ? static_cast<std::uint64_t> (settings.stepSamples)
                                                : static_cast<std::uint64_t> (std::max<long long> (std::llround ((0.045 + 0.255 * static_cast<double> (settings.repeats)) * sampleRate), 0));
    return base < ms (20.0) ? ms (20.0) : std::min (base, ms (500.0));
}

// A weighted draw by running sum. With weights 1, 0, 2, 1 and a draw of 0.3, x is 1.2; the sum
// reaches 1, stays at 1, then reaches 3, so the ratio is 2.0.
double GlitchReconstructionEngine::chooseRatio (const DeterministicEventRandom& key, std::uint64_t n) const noexcept
{
    static constexpr std::array<double, 4> ratios{0.5, 1.0, 2.0, 4.0};
    std::array<float, 4> w{};
    float total = 0.0f;
    for (std::size_t i = 0; i < 4; ++i)
    {
        // Negative and NaN weights count as zero; if nothing is left, playback stays at normal
        // speed.
        w[i] = resolved.ratioWeights[i] > 0.0f ? resolved.ratioWeights[i] : 0.0f;
        total += w[i];
    }
    if (!(total > 0.0f))
        return 1.0;

    const auto x = key.unitFloat (stepSalt (n, saltRatio)) * total;
    float sum = 0.0f;
    for (std::size_t i = 0; i < 4; ++i)
    {
        sum += w[i];
        if (w[i] > 0.0f && x - sum <= 0.0f) // a ratio without weight is never chosen, even by a draw of exactly 0
            return ratios[i];
    }
    return 4.0;
}

// Copies the incoming event and overwrites what belongs to this step, so fields not set here pass
// through. The key is rebuilt from n, which lets the caller and this method draw from the same key
// under different salts.
MicroGrainScheduledEvent GlitchReconstructionEngine::makeStepEvent (const MicroGrainScheduledEvent& event, std::uint64_t n, std::uint64_t stepCount, std::uint64_t sliceId, std::uint64_t readStart,
                                                                    std::uint64_t readLength, double ratio, std::uint8_t behaviour, std::uint64_t spacing, bool dryOrSteps) const noexcept
{
    const DeterministicEventRandom key{stepKey (settings.seed, settings.algorithm, settings.variation, event.eventId, n)};
    const auto& row = microGrainVariationProfile (settings.algorithm, settings.variation);
    const auto a = settings.activity;

    auto v = event;
    v.sliceId = sliceId;
    v.sourceStartFrame = readStart;
    v.sourceEndFrame = readStart + readLength;
    v.algorithm = settings.algorithm;
    v.variation = settings.variation;
    v.family = MicroGrainFamily::glitch;
    v.behaviour = behaviour;
    // Reading faster uses the region up sooner: 9600 frames at ratio 2 last 4800 samples.
    v.durationSamples = static_cast<std::uint32_t> (std::clamp<double> (std::floor (static_cast<double> (readLength) / ratio), 1.0, static_cast<double> (uint32Max)));
    v.voiceIndexHint = static_cast<std::uint8_t> (n & 0xFF);
    v.sliceCount = 1;
    // Priority drops by one for every two steps, so the start of a burst ranks above its end.
    // Signed arithmetic lets the value go below zero before it is clamped.
    const auto priority = static_cast<std::int64_t> (microGrainRegistryEntry (settings.algorithm).basePriority) + row.priorityOffset - static_cast<std::int64_t> (n / 2);
    v.priority = static_cast<std::uint8_t> (std::clamp<std::int64_t> (priority, 0, 255));
    v.playbackRate = static_cast<float> (ratio);
    // Dividing by the root of the step count keeps the summed power level: with 4 steps the factor
    // is 0.88 / 2 = 0.44.
    v.gain = event.gain * row.level * 0.88f / std::sqrt (static_cast<float> (std::max<std::uint64_t> (stepCount, 1)));
    const auto p = throughCurve (row.spread, a);
    // Even and odd steps go to opposite sides at equal distance.
    v.pan = std::clamp ((n & 1) != 0 ? p : -p, -1.0f, 1.0f);
    v.attackFraction = resolved.attackFraction;
    v.releaseFraction = resolved.releaseFraction;
    // GlitchBlockVoice derives a filter from the tone when the event has no filter mode, so tone
    // is cleared to leave the sweep below as the only source of filtering.
    v.toneAmount = 0.0f;

    v.filterMode = 0;
    v.filterAmount = 0.0f;
    if (resolved.filterSweepMode != 0 && resolved.filterAmount > 0.0f)
    {
        const auto steps = static_cast<double> (std::max<std::uint64_t> (stepCount, 1));
        double h = -1.0;
        switch (resolved.filterSweepMode)
        {
            case 1:
                v.filterMode = 1;
                // A low-pass that closes over the burst: with 4 steps h is 0.82, 0.64, 0.46 and
                // 0.28.
                h = 1.0 - 0.72 * static_cast<double> (n + 1) / steps;
                break;
            case 2:
                v.filterMode = 2;
                // Rises to the top of the range by the last step: 0.25, 0.5, 0.75 and 1 for 4
                // steps.
                h = static_cast<double> (n + 1) / steps;
                break;
            case 3:
                v.filterMode = (n & 1) == 0 ? 1 : 2;
                h = 0.15 + 0.85 * static_cast<double> (key.unitFloat (stepSalt (n, saltSweepPosition)));
                break;
            default:
                break;
        }
        if (v.filterMode != 0)
        {
            const auto lo = std::max (static_cast<double> (resolved.filterLowHz), 20.0);
            const auto hi = std::max (static_cast<double> (resolved.filterHighHz), lo);
            // Interpolates by ratio, so equal changes of h are equal musical intervals: from 200
            // to 3200 Hz, h = 0.5 gives 800 Hz. The lower limit of 20 keeps the division valid.
            v.filterCutoffHz = static_cast<float> (lo * std::pow (hi / lo, std::clamp (h, 0.0, 1.0)));
            v.filterAmount = resolved.filterAmount;
        }
    }

    v.startDelaySamples = static_cast<std::uint32_t> (std::min<std::uint64_t> (n * spacing, uint32Max));
    v.oneShot = true;
    v.reverse = chanceFires (unitOrZero (throughCurve (row.reverseChance, a) * resolved.reverseScale), key, saltReverse);
    v.bitCrush = chanceFires (unitOrZero (throughCurve (row.crush, a) * resolved.crushScale), key, saltCrush);
    // Crushed steps get 3 to 16 bits and crushed blocks 4 to 16; others are marked with 24.
    if (v.bitCrush)
        v.bitDepth = static_cast<std::uint8_t> (dryOrSteps ? 3 + key.index (saltBitDepth, 14) : 4 + key.index (saltBitDepth, 13));
    else
        v.bitDepth = 24;
    return v;
}

bool GlitchReconstructionEngine::triggerDryInterrupt (const MicroGrainScheduledEvent& event, const SourceSelection& selection, const RecentSliceHistory& slices, const StereoHistoryBuffer& history) noexcept
{
    return triggerSteps (event, selection, slices, history, true);
}

bool GlitchReconstructionEngine::triggerRecentSliceSteps (const MicroGrainScheduledEvent& event, const SourceSelection& selection, const RecentSliceHistory& slices, const StereoHistoryBuffer& history) noexcept
{
    return triggerSteps (event, selection, slices, history, false);
}

// Shared by both step kinds. Each step picks a recent slice or a place in the hold bank, then a
// speed, then a read position inside that piece. The flag changes the minimum step count, the
// length limit and the spacing, and starts the gate.
bool GlitchReconstructionEngine::triggerSteps (const MicroGrainScheduledEvent& event, const SourceSelection& selection, const RecentSliceHistory& slices, const StereoHistoryBuffer& history,
                                               bool dryInterrupt) noexcept
{
    const auto& row = microGrainVariationProfile (settings.algorithm, settings.variation);
    const auto a = settings.activity;

    const auto t = countOf (throughCurve (row.voiceCount, a));
    // An interrupt has at least two steps, so it is heard as a stutter rather than one burst.
    const auto stepCount = dryInterrupt ? (t < 3 ? std::uint64_t{2} : std::min<std::uint64_t> (t, 16)) : std::min<std::uint64_t> (t, 16);
    // How many of the newest slices may be picked from; 0 when there are none, and the selection
    // is then used directly.
    const auto span = std::min<std::uint64_t> (countOf (throughCurve (row.sliceSpan, a)), slices.size());

    const auto step = std::min ({baseStepLength(), selection.frameCount, ms (dryInterrupt ? 180.0 : 240.0)});
    // Interrupt steps overlap: 0.1 gives a spacing of 0.9 steps. The other kind leaves a gap that
    // shrinks with overlap, 1.08 steps at 0.1, and from 0.18 on the steps are exactly one step
    // apart.
    const auto spacingShare = dryInterrupt ? 1.0 - static_cast<double> (resolved.overlap) : 1.0 + std::max (0.18 - static_cast<double> (resolved.overlap), 0.0);
    const auto spacing = static_cast<std::uint64_t> (std::max<long long> (std::llround (spacingShare * static_cast<double> (step)), 1));

    for (std::uint64_t n = 0; n < stepCount; ++n)
    {
        const DeterministicEventRandom key{stepKey (settings.seed, settings.algorithm, settings.variation, event.eventId, n)};

        std::uint64_t p = 0;
        // With fewer than two slices p stays 0; the guard also keeps the modulo operations below
        // from dividing by zero.
        if (span >= 2)
        {
            // p counts backwards from the newest slice. For a span of 4, mode 0 gives 0, 1, 2, 3,
            // mode 1 gives 0, 2, 0, 3, 1, 3, and mode 2 swings 0, 1, 2, 3, 2, 1 without repeating
            // the ends.
            switch (resolved.slicePickMode)
            {
                case 0:
                    p = n % span;
                    break;
                case 1:
                    p = (2 * n + n / 3) % span;
                    break;
                case 2:
                {
                    const auto q = n % (2 * span - 2);
                    p = q < span ? q : 2 * span - 2 - q;
                    break;
                }
                default:
                    p = key.index (stepSalt (n, saltSlicePosition), span);
                    break;
            }
        }

        auto pieceStart = selection.startFrame;
        auto available = selection.frameCount;
        auto pieceId = selection.sliceId;
        if (selection.sourceKind == SampleVoiceSourceKind::Hold)
        {
            if (selection.frameCount > step)
            {
                const auto j = n * 2654435761ull;
                // Scatters the starts over the bank without a random draw. The remainder over
                // 65520 is a fraction from 0 to 1 of the free range, so a full step fits behind
                // any start: step 0 begins at 0, step 1 at about 75 %, step 2 at about 50 %.
                pieceStart = selection.startFrame + (j % 65521) * (selection.frameCount - step) / 65520;
                available = step;
            }
        }
        else if (p < slices.size())
        {
            // The newest slice is stored last. If the chosen one has left the history, the step
            // keeps the selection found by the trigger.
            const auto& slice = slices[slices.size() - 1 - p];
            if (usableInHistory (history, slice.startFrame, slice.endFrame))
            {
                pieceStart = slice.startFrame;
                available = slice.endFrame - slice.startFrame;
                pieceId = slice.id;
            }
        }

        const auto ratio = chooseRatio (key, n);
        // The read window grows with the speed so that a step keeps its length: 4800 samples at
        // ratio 2 need 9600 frames. A shorter piece limits the read, and the step then ends early.
        const auto window = std::max<std::uint64_t> (static_cast<std::uint64_t> (std::ceil (static_cast<double> (step) * ratio)), 8);
        const auto readLength = std::min (window, available);
        std::uint64_t offset = 0;
        // One is added because the last fitting offset counts too: 9600 frames out of 10000 can
        // start at 0 to 400.
        if (available > window && available - readLength + 1 >= 2)
            offset = key.index (saltReadOffset, available - readLength + 1);

        const auto voiceEvent = makeStepEvent (event, n, stepCount, pieceId, pieceStart + offset, readLength, ratio, dryInterrupt ? 7 : 8, spacing, true);
        startAndRecord (voiceEvent, selection.sourceKind, p);
    }

    // Must follow the loop, when the longest duration and delay are known. If no voice started,
    // the dry signal is left alone.
    if (dryInterrupt && startedVoices > 0)
        startGate();
    return startedVoices > 0;
}

// Cuts the selection into equal blocks, shuffles them, and plays them one after another, perhaps
// with one block repeated at the end and one left silent.
bool GlitchReconstructionEngine::triggerBlockRearrangement (const MicroGrainScheduledEvent& event, const SourceSelection& selection) noexcept
{
    const auto& row = microGrainVariationProfile (settings.algorithm, settings.variation);
    const auto minBlock = ms (20.0);
    const auto t = countOf (throughCurve (row.voiceCount, settings.activity));
    // Blocks are at least 20 ms where the source allows it: at 48000 Hz, 4800 frames hold 5 blocks
    // of 960, even if the profile asks for 8.
    const auto fit = std::max<std::uint64_t> (selection.frameCount / minBlock, 1);
    const auto blocks = std::min<std::uint64_t> ({fit, t, 16});

    const auto blockSize = selection.frameCount / blocks;
    // No longer than an equal share, so every block lies inside the selection. A shorter step
    // length leaves the end unused: 4 blocks of 8280 taken from 48000 frames cover only the first
    // 33120.
    const auto blockLength = std::min ({baseStepLength(), selection.frameCount, blockSize});
    if (blockLength < 8)
        return false;

    std::array<std::uint8_t, 16> order{};
    for (std::size_t i = 0; i < blocks; ++i)
        order[i] = static_cast<std::uint8_t> (i);
    const DeterministicEventRandom pattern{patternKey (settings.seed, settings.algorithm, settings.variation, event.eventId)};
    buildReorderPattern (order, blocks, pattern);

    auto slots = blocks;
    // Fewer than 16 blocks are required, so the repeat stays within the limit of 16 voices.
    if (blocks < 16 && chanceFires (resolved.repeatChance, pattern, saltRepeat))
        slots = blocks + 1;

    std::uint64_t dropped = 16; // no block
    // With three or more blocks, at least two remain after the drop.
    if (blocks >= 3 && chanceFires (resolved.dropChance, pattern, saltDrop))
        dropped = pattern.index (saltDroppedBlock, blocks);

    const auto spacing = static_cast<std::uint64_t> (std::max<long long> (std::llround (static_cast<double> (blockLength) * (1.0 - static_cast<double> (resolved.overlap))), 1));
    const auto behaviour = microGrainRegistryEntry (settings.algorithm).behaviour;

    for (std::uint64_t j = 0; j < slots; ++j)
    {
        // The extra slot repeats the block from the middle of the shuffled order. It plays even if
        // that block was the dropped one, as the test below covers only the regular slots.
        const std::uint64_t b = j == blocks ? order[blocks / 2] : order[j];
        if (j < blocks && b == dropped)
            continue; // its place in the sequence stays silent

        const auto blockStart = selection.startFrame + b * blockLength;
        auto length = std::min (selection.frameCount - b * blockLength, blockLength);
        // Keyed by the place in the sequence, not by the block, so a repeated block gets draws of
        // its own.
        const DeterministicEventRandom key{stepKey (settings.seed, settings.algorithm, settings.variation, event.eventId, j)};
        // Unlike in the step kinds, the read length is not adapted to the speed: at 0.5 a block
        // lasts twice as long and runs into the next, at 2.0 it leaves a gap.
        const auto ratio = chooseRatio (key, j);
        // Keeps three fifths of the block, 576 of 960 frames for example, while the spacing stays
        // the same, which opens a gap.
        if (chanceFires (resolved.shortenChance, key, saltShorten))
            length = std::max<std::uint64_t> (3 * length / 5, 8);

        const auto voiceEvent = makeStepEvent (event, j, slots, selection.sliceId, blockStart, length, ratio, behaviour, spacing, false);
        startAndRecord (voiceEvent, selection.sourceKind, b);
    }
    return startedVoices > 0;
}

// Rearranges the first count entries in place and leaves the rest alone; it expects them to hold
// 0, 1, 2 and so on. Fewer than two entries have no other order.
void GlitchReconstructionEngine::buildReorderPattern (std::array<std::uint8_t, 16>& order, std::uint64_t count, const DeterministicEventRandom& random) const noexcept
{
    const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (count, order.size()));
    if (n < 2)
        return;

    // The fixed patterns read from this copy, because order is overwritten while they run.
    const auto previous = order;
    bool avoidFirstBlock = false;
    switch (resolved.reorderMode)
    {
        case 0:
        {
            // The shift is at least 1, so the rotation cannot give back the original order: 4
            // blocks shifted by 1 play as 1, 2, 3, 0.
            const auto e = n <= 2 ? std::size_t{1} : 1 + static_cast<std::size_t> (random.index (saltRotation, n - 1));
            for (std::size_t i = 0; i < n; ++i)
                order[i] = previous[(e + i) % n];
            break;
        }
        case 1:
        {
            // Even places first, then odd ones: 5 blocks become 0, 2, 4, 1, 3, and the swap at the
            // end turns that into 2, 0, 4, 1, 3. Two blocks keep their order.
            std::size_t k = 0;
            for (std::size_t i = 0; i < n; i += 2)
                order[k++] = previous[i];
            for (std::size_t i = 1; i < n; i += 2)
                order[k++] = previous[i];
            avoidFirstBlock = n > 2;
            break;
        }
        case 2:
            // Alternates between the end and the beginning, with the middle block last when n is
            // odd: 5 blocks become 4, 0, 3, 1, 2.
            for (std::size_t i = 0; i < n / 2; ++i)
            {
                order[2 * i] = previous[n - 1 - i];
                order[2 * i + 1] = previous[i];
            }
            if ((n & 1) != 0)
                order[n - 1] = previous[(n - 1) / 2];
            break;
        default:
            // A Fisher-Yates shuffle from the back. Each position has its own salt, so one key
            // supplies all the draws.
            for (std::size_t m = n; m >= 2; --m)
            {
                const auto position = static_cast<std::uint64_t> (static_cast<std::uint32_t> (m));
                const auto j = static_cast<std::size_t> (random.index (stepSalt (position, saltShuffle), m));
                std::swap (order[m - 1], order[j]);
            }
            avoidFirstBlock = true;
            break;
    }

    // Keeps the burst from opening with the block that opens the source, which would hide the
    // rearrangement. order[1] exists because n is at least 2 here.
    if (avoidFirstBlock && order[0] == 0)
        std::swap (order[0], order[1]);
}
} // namespace marlume::fx
