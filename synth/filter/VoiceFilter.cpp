/*
 * Takes a voice's stereo signal through drive, a filter core chosen by type and an output gain,
 * with an analog rendering beside the clean one. Setters clamp their input, aim linear ramps and
 * mark the control state dirty; nothing reaches a core until a control refresh turns the ramped
 * values into cutoffs, gains and coefficients, or takes them from a memo shared through the math
 * cache. Changes of type crossfade two cores, and the analog switch has a fade of its own. While
 * both sides agree, channel 0 may run alone, and channel 1 must then be copied up before two
 * channels run again.
 */
#include "synth/filter/VoiceFilter.h"

#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterCutoffRampRunMemo.h"
#include "synth/filter/FilterDriveStage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
// Serves twice: as the resting values a new filter starts from, and as the fallback for a NaN in
// the matching field of a request.
constexpr FilterParameters defaultParameters{};

// Ramp times in seconds, in the order of VoiceFilter::Smoother.
constexpr std::array<double, 13> rampSeconds{0.001, 0.00025, 0.00025, 0.02, 0.02, 0.005, 0.02,
                                             0.001, 0.001, 0.001, 0.001, 0.001, 0.001};

// These four types share one state-variable core and differ only in the output taken from it. That
// is why a change between them can carry the state over instead of starting the destination from
// silence.
bool isStateVariableType (FilterType type) noexcept
{
    return type == FilterType::lowPass12 || type == FilterType::highPass || type == FilterType::bandPass || type == FilterType::notch;
}

// For these types the analog switch has nothing to fade to, so the fade logic in
// processStereoChoosingPath treats them apart.
bool isCleanOnlyType (FilterType type) noexcept
{
    return !filterTypeHasAnalogCore (type);
}

// Linear crossfade: w = 0 gives from and w = 1 gives to, so sides of 1.0 and 2.0 at w = 0.25 give
// 1.25. The sum is clamped after mixing, on each side alone.
FilterStereoSample mix (FilterStereoSample from, FilterStereoSample to, float w) noexcept
{
    return {clamp3 (from.left * (1.0f - w) + to.left * w), clamp3 (from.right * (1.0f - w) + to.right * w)};
}

/** A NaN takes the field's default; then the value is clamped. */
float sanitise (float value, float fallback, float low, float high) noexcept
{
    // The NaN test has to come first: std::clamp compares, every comparison with a NaN is false,
    // and the NaN would pass through. An infinity needs no test, since it clamps to the nearer
    // bound.
    return std::clamp (std::isnan (value) ? fallback : value, low, high);
}

// Turns decibels into a linear factor, 10^(dB / 20): 20 dB gives 10 and -20 dB gives 0.1. The
// factor multiplies the ramped drive gain in computeControl, so the two add up in decibels.
float driveOffsetGain (FilterMathCache* cache, float offsetDb) noexcept
{
    // The resting offset gives exactly 1 without a power call, so an unmodulated drive gain passes
    // through unchanged.
    if (offsetDb == 0.0f)
        return 1.0f;
    // From -100 dB down the gain is a true zero; the formula would still leave 0.00001 there.
    if (offsetDb <= -100.0f)
        return 0.0f;
    return filterPower (cache, 10.0f, offsetDb / 20.0f);
}

/** The analog fade: the whole samples in 0.1 s (single-precision 0.1), at least 1. */
int analogFadeSamples (double sampleRate) noexcept
{
    // Single-precision 0.1 lies slightly above 0.1, so 44,100 gives about 4410.00007, floored to
    // 4410. The lower bound keeps the fade length usable as a divisor in processAnalogPath, and
    // the upper one keeps the conversion to int in range.
    const auto samples = std::floor (sampleRate * static_cast<double> (0.1f));
    return static_cast<int> (std::clamp (samples, 1.0, 1.0e9));
}

} // namespace

VoiceFilter::VoiceFilter() noexcept
    : VoiceFilter (Diagnostics{})
{
}

// Puts the main ramps at rest on the defaults, with a drive gain of 1 standing for 0 dB. The cores
// get no rate here: prepare gives them one, and several resets and the type crossfade are held
// back until it has run.
VoiceFilter::VoiceFilter (Diagnostics newDiagnostics) noexcept
    : diagnostics (newDiagnostics)
{
    smoothers[cutoffRamp].setCurrentAndTargetValue (defaultParameters.cutoffHz);
    smoothers[effectiveCutoffLeftRamp].setCurrentAndTargetValue (defaultParameters.cutoffHz);
    smoothers[effectiveCutoffRightRamp].setCurrentAndTargetValue (defaultParameters.cutoffHz);
    smoothers[resonanceRamp].setCurrentAndTargetValue (defaultParameters.resonance);
    smoothers[driveGainRamp].setCurrentAndTargetValue (1.0f);
    smoothers[outputRamp].setCurrentAndTargetValue (defaultParameters.output);
    smoothers[vowelRamp].setCurrentAndTargetValue (defaultParameters.vowel);
    // The ramps above were written directly, not through jumpSmoother, so the cached values and
    // the ramping mask must be rebuilt from them before anything reads either.
    refreshSmootherValueCache();
    decideCleanMonoCore();
}

// Hands one cache to the limits and to every core. The pointer is kept and used by later
// refreshes, so the cache has to outlive its use here or be replaced first.
void VoiceFilter::setMathCache (FilterMathCache* cache) noexcept
{
    endCutoffTargetRun();
    mathCache = cache;
    // The limits are prepared again below, so the record handed last can no longer be assumed to
    // clamp to the stored cutoff.
    handedRecordHeld = false;
    limits.prepare (sampleRate, cache);
    analog.setMathCache (cache);
    svf.setMathCache (cache);
    svfDestination.setMathCache (cache);
    ladder.setMathCache (cache);
    lowPass18.setMathCache (cache);
    lowPass36.setMathCache (cache);
    comb.setMathCache (cache);
    formant.setMathCache (cache);
}

//==============================================================================
void VoiceFilter::prepare (double newSampleRate)
{
    const auto rate = sanitiseSampleRate (newSampleRate);
    endCutoffTargetRun();
    handedRecordHeld = false; // the limits may move with the rate

    // The costly preparation runs only the first time or when the rate moves. A repeated call at
    // the same rate leaves the cores' state alone, but still restarts the ramps, settles the type
    // and forces a refresh.
    if (!prepared || rate != sampleRate)
    {
        sampleRate = rate;
        limits.prepare (rate, mathCache);
        lowPass18.prepare (rate);
        lowPass36.prepare (rate);
        comb.prepare (rate);
        formant.prepare (rate);
        prepared = true;
        // Passes the rate on to the analog side, so it must come after sampleRate has been
        // assigned.
        resetAnalogCores();

        // The clean cores skip an update whose settings did not move, so
        // coefficients made for the old rate would stay until they did.
        svf.reset();
        svfDestination.reset();
        ladder.reset();
    }

    // The ramps count steps, not seconds, so each length is derived again from its time and the
    // present rate.
    for (int i = 0; i < numSmoothers; ++i)
        smoothers[(std::size_t)i].reset (dsp::LinearRamp::stepsFor (sampleRate, rampSeconds[(std::size_t)i]));

    // The ramps jump to the stored parameters, so a freshly prepared filter does not sweep in from
    // older values. The effective cutoffs start at the plain cutoff; the forced refresh then aims
    // them at the value with tracking, offsets and limits applied.
    smoothers[cutoffRamp].setCurrentAndTargetValue (parameters.cutoffHz);
    smoothers[effectiveCutoffLeftRamp].setCurrentAndTargetValue (parameters.cutoffHz);
    smoothers[effectiveCutoffRightRamp].setCurrentAndTargetValue (parameters.cutoffHz);
    smoothers[resonanceRamp].setCurrentAndTargetValue (parameters.resonance);
    // The ramp runs on the linear gain, not on decibels: a drive of 6 dB is held as 10^0.3, about
    // 1.995.
    smoothers[driveGainRamp].setCurrentAndTargetValue (parameters.driveDb <= -100.0f ? 0.0f : filterPower (mathCache, 10.0f, parameters.driveDb / 20.0f));
    smoothers[outputRamp].setCurrentAndTargetValue (parameters.output);
    smoothers[vowelRamp].setCurrentAndTargetValue (parameters.vowel);
    for (int i = firstOffsetRamp; i < numSmoothers; ++i)
        smoothers[(std::size_t)i].setCurrentAndTargetValue (0.0f);
    // Must be cleared along with the offset ramps. A later request equal to a stale entry would be
    // skipped as unchanged, and its ramp would stay at 0.
    requestedOffsets = {};
    refreshSmootherValueCache();

    setAllTypes (toFilterType (parameters.type));
    // Neither memo has the rate in its key, yet both results are bounded by limits that depend on
    // it. An entry kept across a change of rate could return a cutoff bounded for the old one.
    for (auto& memo : effectiveCutoffMemo)
        memo.valid = false;
    for (auto& memo : cutoffOffsetMemo)
        memo.valid = false;
    // Runs after the core resets above, because it measures whether the two channels of each core
    // hold the same state.
    setAllMonoFlags();

    // The cores may hold coefficients for another rate: refresh at the next step.
    controlDirty = true;
    controlCountdown = 0;
}

// Silences the filter but keeps its parameters, and the main ramps go on from where they are. Only
// the core of the stored type and the second stage are cleared on the clean side; another core is
// cleared when a type change brings it in.
void VoiceFilter::reset() noexcept
{
    endCutoffTargetRun();
    const auto type = toFilterType (parameters.type);
    setAllTypes (type);
    resetCoreForType (type);
    svfDestination.reset();

    resetAnalogCores();
    analogFadeRemaining = 0;
    analogActive = parameters.analog && filterTypeHasAnalogCore (type);
    // Makes the next sample count as the first, so a change of the analog switch before it takes
    // effect at once instead of fading from silence.
    hasProcessed = false;

    controlCountdown = 0;
    controlDirty = true;
    setAllMonoFlags();

    // Modulation offsets do not survive a reset. jumpSmoother keeps the cached value and the mask
    // in step, so no full rebuild of the cache is needed.
    for (int i = firstOffsetRamp; i < numSmoothers; ++i)
        jumpSmoother (i, 0.0f);
    requestedOffsets = {};
}

//==============================================================================
FilterParameters VoiceFilter::clampParameters (FilterParameters p) noexcept
{
    FilterParameters clamped;
    // The number goes through toFilterType and back, so what is stored is always a value that
    // function returns, whatever number came in.
    clamped.type = static_cast<std::int32_t> (toFilterType (p.type));
    // The ceiling of the resonance held before this call: a new resonance
    // enters the ceiling with the next call.
    clamped.cutoffHz = sanitise (p.cutoffHz, defaultParameters.cutoffHz, 8.0f, limits.ceiling (parameters.resonance));
    clamped.resonance = sanitise (p.resonance, defaultParameters.resonance, 0.0f, 1.0f);
    clamped.driveDb = sanitise (p.driveDb, defaultParameters.driveDb, 0.0f, 24.0f);
    clamped.keyTracking = sanitise (p.keyTracking, defaultParameters.keyTracking, 0.0f, 1.0f);
    clamped.output = sanitise (p.output, defaultParameters.output, 0.0f, 1.0f);
    clamped.vowel = sanitise (p.vowel, defaultParameters.vowel, 0.0f, 4.0f);
    clamped.analog = p.analog;
    return clamped;
}

// Compares by value, unlike sameFieldBits: here 0.0 equals -0.0, and a NaN equals nothing, so a
// record holding one always counts as changed.
bool VoiceFilter::equalsStoredParameters (const FilterParameters& p) const noexcept
{
    return p.type == parameters.type && p.cutoffHz == parameters.cutoffHz && p.resonance == parameters.resonance && p.driveDb == parameters.driveDb && p.keyTracking == parameters.keyTracking && p.output == parameters.output && p.vowel == parameters.vowel && p.analog == parameters.analog;
}

// Tries the cheapest answer first: the same record again does nothing, a record with only its
// vowel moved goes to applyVowel, one that differs from the stored parameters in cutoff and vowel
// alone goes to applyCutoffAndVowel, and the rest takes the full path. An immediate call skips all
// of these, because it must end running ramps even when no value changed.
void VoiceFilter::setParameters (const FilterParameters& newParameters, bool immediate) noexcept
{
    endCutoffTargetRun();
    if (!immediate && diagnostics.recordShortcuts)
    {
        if (handedRecordHeld)
        {
            const auto same = fieldBitsMatching (newParameters, handedRecord);
            if ((same & everyFieldByte) == everyFieldByte)
                return;
            // The record handed last with its vowel moved (a vowel swept every
            // sample): its cutoff clamps to the one stored, as it did then.
            if (handedFieldsStored && ((same | vowelBytes) & everyFieldByte) == everyFieldByte)
            {
                applyVowel (newParameters.vowel);
                // The other fields already match bit for bit, so writing the vowel makes the held
                // record equal to the new one and the next call can be compared with it.
                handedRecord.vowel = newParameters.vowel;
                return;
            }
        }
        // Fields equal to what the clamp stored clamp to themselves: only the
        // cutoff and the vowel can move, as the full call would move them.
        if (sameFieldBits (newParameters, parameters, false))
        {
            applyCutoffAndVowel (newParameters.cutoffHz, newParameters.vowel);
            // Set after the call, which drops the held record whenever it changes something. The
            // resonance did not move on this path, so the cutoff ceiling is the same next time and
            // the record can be held without a further check.
            handedRecord = newParameters;
            handedRecordHeld = true;
            handedFieldsStored = true;
            return;
        }
    }

    setParametersFully (newParameters, immediate);
}

// Out of line: the shortcuts above, taken at every sample of a moving vowel
// or cutoff, then set up no frame for it.
__attribute__ ((noinline)) void VoiceFilter::setParametersFully (const FilterParameters& newParameters, bool immediate) noexcept
{
    // Read before the call, which overwrites the stored resonance. If the resonance goes from 0.2
    // to 0.9, this record was clamped by the ceiling for 0.2 and must pass the clamp once more
    // when it is handed again.
    const auto resonanceBefore = std::bit_cast<std::uint32_t> (parameters.resonance);
    setParametersWithDriveGainResolver (newParameters, immediate, [this] (float driveDb) noexcept
                                        { return driveDb <= -100.0f ? 0.0f : filterPower (mathCache, 10.0f, driveDb / 20.0f); });
    // The cutoff was clamped by the resonance held before the call: the
    // same record clamps alike again only while that resonance stays.
    handedRecord = newParameters;
    handedRecordHeld = resonanceBefore == std::bit_cast<std::uint32_t> (parameters.resonance);
    // Tells whether clamping left the fields other than cutoff and vowel as they came. A resonance
    // of 1.5 is stored as 1.0, which makes this false and keeps the vowel shortcut off for that
    // record.
    handedFieldsStored = sameFieldBits (newParameters, parameters, false);
}

// Returns one bit for each byte of the record, set where both records agree; bit i stands for byte
// i. The whole comparison costs two 16-byte compares, and callers mask out the fields they don't
// care about.
std::uint32_t VoiceFilter::fieldBitsMatching (const FilterParameters& a, const FilterParameters& b) noexcept
{
    // The masks used with this result are tied to the record's layout: the cutoff in bytes 4 to 7,
    // the vowel in bytes 24 to 27. Moving a field must fail the build rather than let a mask test
    // the wrong bytes.
    static_assert (offsetof (FilterParameters, cutoffHz) == 4 && offsetof (FilterParameters, vowel) == 24
                   && offsetof (FilterParameters, analog) == 28 && sizeof (FilterParameters) == 32);
    // The record compared byte by byte in two halves.
    const auto sameBytes = [] (const FilterParameters& x, const FilterParameters& y, std::size_t offset) noexcept
    {
        const auto* px = reinterpret_cast<const unsigned char*> (&x) + offset;
        const auto* py = reinterpret_cast<const unsigned char*> (&y) + offset;
        return static_cast<std::uint32_t> (_mm_movemask_epi8 (_mm_cmpeq_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (px)),
                                                                                 _mm_loadu_si128 (reinterpret_cast<const __m128i*> (py)))));
    };
    // The shift binds tighter than the or, so only the second half moves up, to bits 16 to 31.
    return sameBytes (a, b, 0) | sameBytes (a, b, 16) << 16;
}

// May call two equal values different, such as 0.0 and -0.0, but never the reverse. A false
// difference only costs the longer path, so it is harmless to the shortcuts.
bool VoiceFilter::sameFieldBits (const FilterParameters& a, const FilterParameters& b, bool withCutoffAndVowel) noexcept
{
    // Four bits for each field: 0xf0 covers bytes 4 to 7, the cutoff, and 0x0f000000 covers bytes
    // 24 to 27, the vowel.
    constexpr std::uint32_t cutoffAndVowel = 0x0f0000f0u;
    const auto needed = withCutoffAndVowel ? everyFieldByte : everyFieldByte & ~cutoffAndVowel;
    return (fieldBitsMatching (a, b) & needed) == needed;
}

// Only setParameters' shortcut calls this, once per sample while the vowel moves: inline there.
inline void VoiceFilter::applyCutoffAndVowel (float cutoffHz, float vowelValue) noexcept
{
    // applyParameters for a record that differs from the stored one in these two alone.
    const auto cutoff = sanitise (cutoffHz, defaultParameters.cutoffHz, 8.0f, limits.ceiling (parameters.resonance));
    const auto v = sanitise (vowelValue, defaultParameters.vowel, 0.0f, 4.0f);
    // Compared after clamping, so a request that keeps moving beyond a limit causes neither a new
    // ramp target nor a refresh.
    if (cutoff == parameters.cutoffHz && v == parameters.vowel)
        return;

    // The old values are kept because both fields are overwritten before the comparisons below,
    // which aim only the ramp whose own value moved.
    const auto previous = parameters;
    parameters.cutoffHz = cutoff;
    parameters.vowel = v;
    handedRecordHeld = false;
    controlDirty = true;
    if (cutoff != previous.cutoffHz)
        setSmootherTarget (cutoffRamp, cutoff);
    if (v != previous.vowel)
        setSmootherTarget (vowelRamp, v);
}

// Only setParameters' vowel shortcut calls this, once per sample while the vowel moves: inline there.
inline void VoiceFilter::applyVowel (float vowelValue) noexcept
{
    // applyCutoffAndVowel for a cutoff that clamps to the one stored.
    const auto v = sanitise (vowelValue, defaultParameters.vowel, 0.0f, 4.0f);
    if (v == parameters.vowel)
        return;
    // The held record stays valid here, unlike in applyCutoffAndVowel, because the caller writes
    // the new vowel into it.
    parameters.vowel = v;
    controlDirty = true;
    setSmootherTarget (vowelRamp, v);
}

// Stores p as it comes, so it must already be clamped. Changed fields aim their ramps; then an
// immediate call puts everything at its end at once, while another one starts or queues a change
// of type.
void VoiceFilter::applyParameters (const FilterParameters& p, bool immediate, float driveGainValue) noexcept
{
    const auto previous = parameters;
    const auto type = toFilterType (p.type);
    parameters = p;
    handedRecordHeld = false;
    types.requested = type;
    controlDirty = true;

    // Each ramp is aimed only if its own field moved. Key tracking and the analog switch have no
    // ramp: the first is read at the next refresh, the second when the next sample picks its path.
    if (p.cutoffHz != previous.cutoffHz)
        setSmootherTarget (cutoffRamp, p.cutoffHz);
    if (p.resonance != previous.resonance)
        setSmootherTarget (resonanceRamp, p.resonance);
    if (p.driveDb != previous.driveDb)
        setSmootherTarget (driveGainRamp, driveGainValue);
    if (p.output != previous.output)
        setSmootherTarget (outputRamp, p.output);
    if (p.vowel != previous.vowel)
        setSmootherTarget (vowelRamp, p.vowel);

    // The targets set above are now jumped to, so no ramp set here is left running. The type
    // changes without a crossfade, too.
    if (immediate)
    {
        jumpSmoother (cutoffRamp, p.cutoffHz);
        jumpSmoother (resonanceRamp, p.resonance);
        jumpSmoother (driveGainRamp, driveGainValue);
        jumpSmoother (outputRamp, p.output);
        jumpSmoother (vowelRamp, p.vowel);
        // The effective cutoffs depend on key tracking, offsets and limits, which are worked out
        // only in a refresh. The flag makes that refresh jump to its results, and the zero
        // countdown brings it forward to the next step.
        snapEffectiveCutoff = true;
        controlCountdown = 0;
        // Has to be tested before setAllTypes, which makes the new type the current one. The old
        // core's state means nothing to a new type that starts without a crossfade.
        if (prepared && type != types.current)
            resetAllCores();
        setAllTypes (type);
        return;
    }

    // Without a change of type the countdown is left alone, so new values wait for the next
    // scheduled refresh.
    if (type == toFilterType (previous.type))
        return;

    controlCountdown = 0;
    if (prepared)
    {
        // While a crossfade runs, the new type is only remembered in types.requested, and
        // advanceModeTransition starts it afterwards. If two more types are asked for meanwhile,
        // the later one replaces the earlier.
        if (!types.active && type != types.current)
            startModeTransition (type);
        return;
    }
    setAllTypes (type);
}

void VoiceFilter::setCutoffTargetHz (float cutoffHz) noexcept
{
    endCutoffTargetRun();
    const auto cutoff = sanitise (cutoffHz, defaultParameters.cutoffHz, 8.0f, limits.ceiling (parameters.resonance));
    if (cutoff == parameters.cutoffHz)
        return;
    parameters.cutoffHz = cutoff;
    // The stored cutoff no longer comes from the record handed last. If that record were still
    // held, handing it again would look like no change and this cutoff would stay.
    handedRecordHeld = false;
    controlDirty = true;
    setSmootherTarget (cutoffRamp, cutoff);
}

void VoiceFilter::setCutoffTargetRun (const float* targetsHz, std::uint64_t targetMask, int n) noexcept
{
    endCutoffTargetRun();
    // Everything the ramp's motion starts from: the ramp itself, the stored cutoff, the cached
    // value and whether the ramp is moving. It is taken after the previous run was ended, so the
    // new plan continues from where that one left off.
    const FilterCutoffRampRun::State start{smoothers[cutoffRamp], parameters.cutoffHz, smoothedValue[cutoffRamp],
                                           (rampingMask & (1u << cutoffRamp)) != 0};
    // The ceiling is read once for the whole run, from the resonance held now. setParameters and
    // prepare end the run before they can change either.
    const auto inputs = FilterCutoffRampRun::makeInputs (start, targetsHz, targetMask, n, limits.ceiling (parameters.resonance),
                                                         defaultParameters.cutoffHz);
    if (inputs.length == 0)
        return;

    // Filters on the same cutoffs from the same control plan a run once.
    auto* memo = mathCache != nullptr && !diagnostics.memoBypass ? &mathCache->getCutoffRampRunMemo() : nullptr;
    // A kept plan is found by the complete inputs, so taking it replaces the planning without a
    // change in result. With no cache, or with the memos bypassed, each run is planned here.
    if (const auto* kept = memo != nullptr ? memo->find (inputs) : nullptr)
    {
        cutoffRun.takePlan (*kept);
        return;
    }
    cutoffRun.plan (inputs);
    if (memo != nullptr)
        memo->store (cutoffRun);
}

void VoiceFilter::setStereoModulationOffsets (FilterStereoModulationOffsets offsets, bool immediate) noexcept
{
    // 0x7 sets bits 0, 1 and 2, which marks the cutoff, resonance and drive pairs all as active.
    setActiveStereoModulationOffsets (offsets, 0x7, immediate);
}

void VoiceFilter::setActiveStereoModulationOffsetsFully (FilterStereoModulationOffsets offsets, unsigned char activeMask, bool immediate) noexcept
{
    const auto clamped = offsets.clamped();
    // The order must match the offset ramps: cutoff, resonance, drive, left before right.
    // computeControl reads them back at firstOffsetRamp plus 0, 2 and 4, plus the channel.
    const std::array<float, 6> values{clamped.cutoffLeft, clamped.cutoffRight, clamped.resonanceLeft,
                                      clamped.resonanceRight, clamped.driveLeft, clamped.driveRight};
    std::array<float*, 6> requested{&requestedOffsets.cutoffLeft, &requestedOffsets.cutoffRight, &requestedOffsets.resonanceLeft,
                                    &requestedOffsets.resonanceRight, &requestedOffsets.driveLeft, &requestedOffsets.driveRight};

    // An immediate call ignores the active mask: all six ramps jump and all six requests are
    // replaced.
    if (immediate)
    {
        for (std::size_t i = 0; i < 6; ++i)
            jumpSmoother (firstOffsetRamp + (int)i, values[i]);
        requestedOffsets = clamped;
        controlDirty = true;
        return;
    }

    for (std::size_t i = 0; i < 6; ++i)
    {
        // One mask bit covers a left and right pair: i = 3, the right resonance, gives 3 / 2 = 1
        // and so tests bit 1. An inactive pair keeps its last request and its ramp, and an
        // unchanged value does not disturb a ramp on its way.
        if ((activeMask & (1u << (i / 2))) == 0 || values[i] == *requested[i])
            continue;
        setSmootherTarget (firstOffsetRamp + (int)i, values[i]);
        *requested[i] = values[i];
        controlDirty = true;
    }
}

void VoiceFilter::setKeyTrackingFrequencyHz (double hz) noexcept
{
    // Middle C makes the tracking ratio 1, so a pitch that is no number leaves the cutoff
    // unshifted. A negative pitch becomes 0, which getEffectiveCutoffHz takes as no tracking.
    const auto value = !std::isfinite (hz) ? middleCHz : std::max (hz, 0.0);
    if (value == keyTrackingFrequencyHz)
        return;
    keyTrackingFrequencyHz = value;
    controlDirty = true;
}

//==============================================================================
float VoiceFilter::getMaximumEffectiveCutoffHz (FilterType type, float resonance) noexcept
{
    return limits.maximum (type, resonance);
}

// Shifts the cutoff by (pitch / middle C)^tracking and then limits it for the type and resonance.
// An octave above middle C with tracking 0.5 gives 2^0.5, so 1000 Hz becomes about 1414 Hz before
// the limit. Each channel remembers one result, as the sides may differ in resonance.
float VoiceFilter::getEffectiveCutoffHz (float cutoffHz, float resonance, int channel) noexcept
{
    const auto type = keyType();
    auto& memo = effectiveCutoffMemo[channel > 0 ? 1 : 0];

    // Bypassed memos are neither read nor written, so each call computes and only this counter
    // moves.
    if (diagnostics.memoBypass)
    {
        ++statistics.effectiveCutoffBypasses;
    }
    else if (memo.holds (cutoffHz, resonance, keyTrackingFrequencyHz, parameters.keyTracking, type))
    {
        ++statistics.effectiveCutoffHits;
        return memo.result;
    }
    else
    {
        ++statistics.effectiveCutoffMisses;
    }

    auto cutoff = cutoffHz;
    if (parameters.keyTracking > 0.0f && keyTrackingFrequencyHz > 0.0)
    {
        const auto factor = filterPower (mathCache, keyTrackingFrequencyHz / middleCHz, static_cast<double> (parameters.keyTracking));
        // A power that overflows is dropped, and the cutoff stays as it came instead of turning
        // infinite.
        if (std::isfinite (factor))
            cutoff = static_cast<float> (factor * cutoff);
    }
    const auto result = VoiceFilterCutoffLimits::within (cutoff, getMaximumEffectiveCutoffHz (type, resonance));

    if (!diagnostics.memoBypass)
        memo = {true, cutoffHz, resonance, keyTrackingFrequencyHz, parameters.keyTracking, type, result};
    return result;
}

// Moves the cutoff by octaves: 1000 Hz with an offset of 1.5 becomes 1000 * 2^1.5, about 2828 Hz,
// before the limit.
float VoiceFilter::calculateCutoffOffset (float cutoffHz, float offsetOctaves, float resonance) noexcept
{
    const auto maximum = getMaximumEffectiveCutoffHz (keyType(), resonance);
    // A zero offset skips the power but not the limit, since the cutoff passed in may have been
    // bounded for other settings.
    if (offsetOctaves == 0.0f)
        return VoiceFilterCutoffLimits::within (cutoffHz, maximum);

    const auto m = static_cast<double> (cutoffHz) * filterPower (mathCache, 2.0, static_cast<double> (offsetOctaves));
    // A result that is not finite goes to the end the offset points to: the maximum for an upward
    // one, 8 Hz for a downward one.
    if (!std::isfinite (m))
        return offsetOctaves >= 0.0f ? maximum : 8.0f;
    return VoiceFilterCutoffLimits::within (static_cast<float> (m), maximum);
}

float VoiceFilter::offsetCutoff (int channel, float effectiveCutoff, float offsetOctaves, float resonance) noexcept
{
    // The type belongs in the key because the upper limit depends on it as well as on the
    // resonance; the same cutoff and offset can end differently after a change of type.
    const auto type = keyType();
    auto& memo = cutoffOffsetMemo[(std::size_t)channel];

    if (diagnostics.memoBypass)
    {
        ++statistics.cutoffOffsetBypasses;
        return calculateCutoffOffset (effectiveCutoff, offsetOctaves, resonance);
    }
    if (memo.holds (effectiveCutoff, offsetOctaves, resonance, type))
    {
        ++statistics.cutoffOffsetHits;
        return memo.result;
    }
    ++statistics.cutoffOffsetMisses;
    const auto result = calculateCutoffOffset (effectiveCutoff, offsetOctaves, resonance);
    memo = {true, effectiveCutoff, offsetOctaves, resonance, type, result};
    return result;
}

bool VoiceFilter::rightCutoffMirrorsLeft() const noexcept
{
    // Bit patterns are compared, so sides of 0.0 and -0.0 do not count as equal and are computed
    // apart. Both sides start from the same ramped cutoff, so with equal resonance, no offset and
    // no tracking their results must agree.
    const auto bits = [this] (std::size_t index) { return std::bit_cast<std::uint32_t> (smoothedValue[index]); };
    const auto offset = static_cast<std::size_t> (firstOffsetRamp);
    return !diagnostics.memoBypass && bits (offset) == bits (offset + 1) && smoothedValue[offset] == 0.0f
           && std::bit_cast<std::uint32_t> (effectiveResonance[0]) == std::bit_cast<std::uint32_t> (effectiveResonance[1])
           && !(parameters.keyTracking > 0.0f && keyTrackingFrequencyHz > 0.0);
}

// Stands in for getEffectiveCutoffHz and offsetCutoff on the right channel. It leaves the right
// memos and the counters as those two calls would have, but copies the left's results instead of
// computing them.
float VoiceFilter::mirrorLeftCutoff (float cutoffHz, float resonance, float offsetOctaves, float effective, float target) noexcept
{
    const auto type = keyType();
    auto& effectiveMemo = effectiveCutoffMemo[1];
    if (effectiveMemo.holds (cutoffHz, resonance, keyTrackingFrequencyHz, parameters.keyTracking, type))
    {
        ++statistics.effectiveCutoffHits;
    }
    else
    {
        ++statistics.effectiveCutoffMisses;
        effectiveMemo = {true, cutoffHz, resonance, keyTrackingFrequencyHz, parameters.keyTracking, type, effective};
    }

    auto& offsetMemo = cutoffOffsetMemo[1];
    if (offsetMemo.holds (effective, offsetOctaves, resonance, type))
    {
        ++statistics.cutoffOffsetHits;
    }
    else
    {
        ++statistics.cutoffOffsetMisses;
        offsetMemo = {true, effective, offsetOctaves, resonance, type, target};
    }
    return target;
}

//==============================================================================
void VoiceFilter::setSmootherTarget (int index, float value) noexcept
{
    // Keeps three things in step: the ramp, its cached value and its bit in rampingMask, which is
    // set only while the ramp moves. Code that reads smoothedValue relies on this, since ramps
    // without a bit are not stepped again.
    auto& smoother = smoothers[(std::size_t)index];
    smoother.setTargetValue (value);
    const auto bit = static_cast<std::uint16_t> (1u << index);
    if (smoother.isSmoothing())
    {
        rampingMask = static_cast<std::uint16_t> (rampingMask | bit);
    }
    else
    {
        // The ramp can be at rest right after being aimed, for example when it is already at the
        // target. It will not be stepped then, so its value has to be cached now.
        rampingMask = static_cast<std::uint16_t> (rampingMask & ~bit);
        smoothedValue[(std::size_t)index] = smoother.getCurrentValue();
    }
}

void VoiceFilter::jumpSmoother (int index, float value) noexcept
{
    smoothers[(std::size_t)index].setCurrentAndTargetValue (value);
    smoothedValue[(std::size_t)index] = value;
    rampingMask = static_cast<std::uint16_t> (rampingMask & ~(1u << index));
}

void VoiceFilter::refreshSmootherValueCache() noexcept
{
    rampingMask = 0;
    for (int i = 0; i < numSmoothers; ++i)
    {
        smoothedValue[(std::size_t)i] = smoothers[(std::size_t)i].getCurrentValue();
        if (smoothers[(std::size_t)i].isSmoothing())
            rampingMask = static_cast<std::uint16_t> (rampingMask | (1u << i));
    }
}

void VoiceFilter::advanceMovingControlState (unsigned moved) noexcept
{
    // Advances one ramp and caches the new value. The step that reaches the target also clears the
    // bit, which takes the ramp out of later calls.
    const auto step = [this] (std::size_t index) noexcept
    {
        auto& smoother = smoothers[index];
        smoothedValue[index] = smoother.getNextValue();
        if (!smoother.isSmoothing())
            rampingMask = static_cast<std::uint16_t> (rampingMask & ~(1u << index));
    };
    // Ramps named in moved have been stepped by the caller for this sample; stepping them here as
    // well would run them at double speed.
    const auto pending = static_cast<unsigned> (rampingMask) & ~moved;
    // While a cutoff moves, its two effective ramps are mostly all that is
    // left to step (every refresh sets them going again): no search for them.
    constexpr auto effectiveCutoffRamps = 1u << effectiveCutoffLeftRamp | 1u << effectiveCutoffRightRamp;
    if (pending == effectiveCutoffRamps)
    {
        step (effectiveCutoffLeftRamp);
        step (effectiveCutoffRightRamp);
    }
    else
    {
        // Visits the set bits from the lowest up: 0b1010 gives index 1, then left & (left - 1)
        // leaves 0b1000, which gives index 3. The loop works on its own copy, because step clears
        // bits in rampingMask meanwhile.
        for (auto left = pending; left != 0; left &= left - 1)
            step (static_cast<std::size_t> (__builtin_ctz (left)));
    }

    // A refresh sets the countdown to 3, so three calls pass before the next one and coefficients
    // move at most every fourth call, while the ramps move on each.
    if (controlCountdown > 0)
    {
        --controlCountdown;
        return;
    }

    refreshControl();
    controlCountdown = 3;
}

void VoiceFilter::refreshControl() noexcept
{
    auto* memo = sharedControlMemo();
    if (memo == nullptr)
    {
        computeControl();
        return;
    }

    // A filter that follows another's refreshes finds the next one at its
    // cursor: its state is compared with that refresh's key as it lies,
    // without making a key of its own.
    if (const auto* kept = memo->findAtCursor (controlCursor, [this] (const FilterControlMemo::Key& key) noexcept { return controlKeyIs (key); }))
    {
        takeControl (*kept);
        return;
    }

    // The key must be made before computeControl, which retargets the effective cutoff ramps and
    // clears the snap flag. It has to describe the state the result was made from.
    const auto key = controlKey();
    std::uint64_t hash = 0;
    if (const auto* kept = memo->findIndexed (key, controlCursor, &hash))
    {
        takeControl (*kept);
        return;
    }

    computeControl();
    // Only a refresh whose whole effect lies in the captured state may be kept; otherwise a filter
    // taking it would miss what the core's own update did to its stages.
    if (controlLeavesNoTrace())
        memo->store (key, hash, capturedControl(), controlCursor);
}

FilterControlMemo* VoiceFilter::sharedControlMemo() const noexcept
{
    // Only a clean core of a settled type is shared: a crossfade runs two
    // cores and the analog side keeps coefficient memos of its own.
    if (mathCache == nullptr || diagnostics.memoBypass || !refreshesShared || !prepared || types.active)
        return nullptr;
    // The parameter is tested along with the running state because the analog side may have been
    // asked for but not yet switched on: that happens with the next sample.
    if (analogActive || analogFadeRemaining > 0 || (parameters.analog && filterTypeHasAnalogCore (types.current)))
        return nullptr;

    switch (types.current)
    {
        case FilterType::lowPass12:
        case FilterType::highPass:
        case FilterType::bandPass:
        case FilterType::notch:
            // An update that finds its settings unchanged keeps the stage's
            // coefficients, which must then be this rate's.
            return svf.hasCoefficientsAt (sampleRate) ? &mathCache->getControlMemo() : nullptr;
        case FilterType::lowPass24:
        case FilterType::lowPass18:
        case FilterType::lowPass36:
        case FilterType::formant:
            return &mathCache->getControlMemo();
        // Types that arrive here have no entry in the captured control state, so capturedControl
        // and takeControl must never run for them.
        default:
            return nullptr;
    }
}

FilterControlMemo::Key VoiceFilter::controlKey() const noexcept
{
    auto key = FilterControlMemo::makeKey();
    // The voice's pitch counts only where key tracking is on: the notes of a
    // chord share their refreshes without it. controlKeyIs compares these
    // same fields in place: a field added here goes there too.
    key.keyTrackingFrequencyHz = parameters.keyTracking > 0.0f ? keyTrackingFrequencyHz : 0.0;
    key.sampleRate = sampleRate;
    // These two go in as complete ramps because a refresh aims them anew, and the outcome depends
    // on their progress. Of the other ramps a refresh reads only the present values, which
    // smoothedValues covers.
    key.effectiveCutoffRamps = {smoothers[effectiveCutoffLeftRamp], smoothers[effectiveCutoffRightRamp]};
    key.smoothedValues = smoothedValue;
    key.keyTracking = parameters.keyTracking;
    key.rampingMask = rampingMask;
    key.type = static_cast<std::uint8_t> (types.current);
    key.snapEffectiveCutoff = snapEffectiveCutoff ? 1 : 0;
    return key;
}

bool VoiceFilter::controlKeyIs (const FilterControlMemo::Key& kept) const noexcept
{
    // The two effective ramps are compared as one block of memory, which works only while they are
    // neighbours in the array and the key stores them without gaps.
    static_assert (effectiveCutoffRightRamp == effectiveCutoffLeftRamp + 1
                   && sizeof (FilterControlMemo::Key::effectiveCutoffRamps) == 2 * sizeof (dsp::LinearRamp)
                   && sizeof (FilterControlMemo::Key::smoothedValues) == sizeof (smoothedValue));
    const auto bits = [] (auto value) noexcept
    {
        using Bits = std::conditional_t<sizeof (value) == 8, std::uint64_t, std::uint32_t>;
        // Equal bits, not equal values: a kept result is taken only for a state that cannot be
        // told from its own, down to the sign of a zero.
        return std::bit_cast<Bits> (value);
    };
    // Each of controlKey's fields against the bits it would write there.
    const auto tracking = parameters.keyTracking > 0.0f ? keyTrackingFrequencyHz : 0.0;
    return bits (kept.keyTrackingFrequencyHz) == bits (tracking) && bits (kept.sampleRate) == bits (sampleRate)
           && FilterControlMemo::sameBytes<sizeof kept.effectiveCutoffRamps> (kept.effectiveCutoffRamps.data(), &smoothers[effectiveCutoffLeftRamp])
           && FilterControlMemo::sameBytes<sizeof kept.smoothedValues> (kept.smoothedValues.data(), smoothedValue.data())
           && bits (kept.keyTracking) == bits (parameters.keyTracking) && kept.rampingMask == rampingMask
           && kept.type == static_cast<std::uint8_t> (types.current) && kept.snapEffectiveCutoff == (snapEffectiveCutoff ? 1 : 0);
}

bool VoiceFilter::controlLeavesNoTrace() const noexcept
{
    // Below these resonances the core's update seeds nothing, so what it did
    // is all in its control state.
    const auto type = types.current;
    if (!withinBatchResonanceLimit (type, effectiveResonance[0]) || !withinBatchResonanceLimit (type, effectiveResonance[1]))
        return false;
    // The state-variable core has a further condition: its coefficients must belong to this rate.
    // sharedControlMemo asks the same of a filter before it may take a result.
    return monoCoreFor (type) != stateVariableCore || svf.hasCoefficientsAt (sampleRate);
}

FilterControlMemo::Result VoiceFilter::capturedControl() const noexcept
{
    // Valid only straight after computeControl, whose results it copies. A field that
    // computeControl newly sets has to be added here and in takeControl, or filters that share the
    // refresh keep an old value.
    FilterControlMemo::Result result;
    result.effectiveCutoffHz = effectiveCutoffHz;
    result.effectiveResonance = effectiveResonance;
    result.driveGain = driveGain;
    result.inputGain = inputGain;
    result.outputGain = outputGain;
    result.vowel = vowel;
    result.effectiveCutoffRamps = {smoothers[effectiveCutoffLeftRamp], smoothers[effectiveCutoffRightRamp]};
    result.effectiveCutoffValues = {smoothedValue[effectiveCutoffLeftRamp], smoothedValue[effectiveCutoffRightRamp]};
    result.rampingMask = rampingMask;
    result.controlAllowsMono = controlAllowsMono();
    // The type is part of the key, so the filter that takes this result goes through the same case
    // and reads the core entry written here.
    switch (types.current)
    {
        case FilterType::lowPass24:
            result.core.lowPass24 = ladder.getControlState();
            break;
        case FilterType::lowPass18:
            result.core.lowPass18 = lowPass18.getControlState();
            break;
        case FilterType::lowPass36:
            result.core.lowPass36 = lowPass36.getControlState();
            break;
        case FilterType::formant:
            result.core.formant = formant.getControlState();
            break;
        default:
            result.core.stateVariable = svf.getControlState();
            break;
    }
    return result;
}

void VoiceFilter::takeControl (const FilterControlMemo::Result& result) noexcept
{
    effectiveCutoffHz = result.effectiveCutoffHz;
    effectiveResonance = result.effectiveResonance;
    driveGain = result.driveGain;
    inputGain = result.inputGain;
    outputGain = result.outputGain;
    vowel = result.vowel;
    // The packed gains are derived from the arrays just assigned and are not part of the result,
    // so they are rebuilt here.
    packStereoGains();
    smoothers[effectiveCutoffLeftRamp] = result.effectiveCutoffRamps[0];
    smoothers[effectiveCutoffRightRamp] = result.effectiveCutoffRamps[1];
    smoothedValue[effectiveCutoffLeftRamp] = result.effectiveCutoffValues[0];
    smoothedValue[effectiveCutoffRightRamp] = result.effectiveCutoffValues[1];
    // The whole mask can be replaced: the key held this filter's mask too, so the bits of the
    // other ramps are the same on both sides.
    rampingMask = result.rampingMask;
    // The kept result was made with the same snap flag, so its ramps have already jumped if they
    // had to. The flag is used up, as it is in computeControl.
    snapEffectiveCutoff = false;
    switch (types.current)
    {
        case FilterType::lowPass24:
            ladder.setControlState (result.core.lowPass24);
            break;
        case FilterType::lowPass18:
            lowPass18.setControlState (result.core.lowPass18);
            break;
        case FilterType::lowPass36:
            lowPass36.setControlState (result.core.lowPass36);
            break;
        case FilterType::formant:
            formant.setControlState (result.core.formant);
            break;
        default:
            svf.setControlState (result.core.stateVariable);
            break;
    }
    controlDirty = false;
    controlRamping = rampingMask != 0;
    decideCleanMonoCore (result.controlAllowsMono);
}

void VoiceFilter::computeControl() noexcept
{
    // The order below matters: resonances first, as the cutoff limits need them, then the cutoff
    // targets, then the gains and the vowel, and last the core updates that read all of these.
    const auto resonance = smoothedValue[resonanceRamp];
    for (std::size_t c = 0; c < 2; ++c)
        effectiveResonance[c] = std::clamp (resonance + smoothedValue[(std::size_t)firstOffsetRamp + 2 + c], 0.0f, 1.0f);

    // Sides with one resonance and no cutoff offset share their cutoff's
    // computation: the right takes the left's results.
    const auto mirrored = rightCutoffMirrorsLeft();
    float leftEffective = 0.0f, leftTarget = 0.0f;
    // The left side has to go first, since a mirrored right side takes its results.
    for (int c = 0; c < 2; ++c)
    {
        const auto r = effectiveResonance[(std::size_t)c];
        const auto offset = smoothedValue[(std::size_t)firstOffsetRamp + (std::size_t)c];
        if (c == 1 && mirrored)
        {
            setSmootherTarget (effectiveCutoffRightRamp, mirrorLeftCutoff (smoothedValue[cutoffRamp], r, offset, leftEffective, leftTarget));
            continue;
        }
        const auto e = getEffectiveCutoffHz (smoothedValue[cutoffRamp], r, c);
        const auto t = offsetCutoff (c, e, offset, r);
        leftEffective = e;
        leftTarget = t;
        setSmootherTarget (effectiveCutoffLeftRamp + c, t);
    }
    // Comes after both targets are set, because it jumps each ramp to the target it has just
    // received.
    if (snapEffectiveCutoff)
    {
        jumpSmoother (effectiveCutoffLeftRamp, smoothers[effectiveCutoffLeftRamp].getTargetValue());
        jumpSmoother (effectiveCutoffRightRamp, smoothers[effectiveCutoffRightRamp].getTargetValue());
        snapEffectiveCutoff = false;
    }

    std::array<float, 2> q;
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto r = effectiveResonance[c];
        // The cores follow the ramp's present value, not the target, so a new target reaches the
        // coefficients gradually over the coming refreshes.
        effectiveCutoffHz[c] = smoothedValue[effectiveCutoffLeftRamp + c];
        // The square keeps the lower part of the control gentle: resonance 0 gives 0.707, 0.5
        // gives about 9.53 and 1 gives 36.
        q[c] = 0.70710677f + 35.292892f * (r * r);
        driveGain[c] = smoothedValue[driveGainRamp] * driveOffsetGain (mathCache, smoothedValue[(std::size_t)firstOffsetRamp + 4 + c]);
        // Higher resonance lowers the level before the core and again after it. At resonance 1 the
        // input factor is 1 / 1.55, about 0.645, and the output factor is 1 / 1.18, about 0.847,
        // times the output level; at 0 both factors are 1.
        inputGain[c] = 1.0f / (0.55f * (r * r) + 1.0f);
        outputGain[c] = smoothedValue[outputRamp] / (0.18f * (r * r) + 1.0f);
    }
    vowel = smoothedValue[vowelRamp];
    packStereoGains();

    updateFilterType (types.current, false, q[0], q[1]);
    if (types.active)
        updateFilterType (types.destination, true, q[0], q[1]);

    controlDirty = false;
    controlRamping = rampingMask != 0;
    decideCleanMonoCore();
}

void VoiceFilter::packStereoGains() noexcept
{
    // Lane 0 is left and lane 1 right. The spare lanes carry silence, so their drive and input
    // gains are a neutral 1 and the output gain 0 keeps them at zero. This must run after each
    // change of the three arrays, or the vector path uses old gains.
    stereoDriveGain = _mm_setr_ps (driveGain[0], driveGain[1], 1.0f, 1.0f);
    stereoInputGain = _mm_setr_ps (inputGain[0], inputGain[1], 1.0f, 1.0f);
    stereoOutputGain = _mm_setr_ps (outputGain[0], outputGain[1], 0.0f, 0.0f);
}

void VoiceFilter::decideCleanMonoCore() noexcept
{
    decideCleanMonoCore (controlAllowsMono());
}

void VoiceFilter::decideCleanMonoCore (bool controlAllowsMonoCore) noexcept
{
    // Settles two choices ahead of the samples: which core may run on one channel, and which may
    // run both channels in vector lanes. A crossfade rules out both, as it needs two cores. The
    // state-variable core is left out of the second and goes through processFilterType.
    const auto core = monoCoreFor (types.current);
    const auto allowed = diagnostics.monoFastPaths && !types.active && core != noMonoCore && controlAllowsMonoCore;
    cleanMonoCore = allowed ? core : noMonoCore;
    const auto stereoKernel = diagnostics.vectorisedDrive && !types.active && core != noMonoCore && core != stateVariableCore;
    cleanStereoKernel = stereoKernel ? core : noMonoCore;
}

//==============================================================================
void VoiceFilter::setAllTypes (FilterType type) noexcept
{
    // Ends any crossfade at once and leaves the cores' state alone, so a caller that needs a
    // cleared core has to reset it.
    types.settle (type);
    destinationUsesSecondStage = false;
    analog.useSecondStage (false);
    decideCleanMonoCore();
}

void VoiceFilter::startModeTransition (FilterType type) noexcept
{
    type = sanitiseFilterType (type);
    if (prepared && type != types.current)
        beginTransition (type);
    else
        setAllTypes (type);
}

void VoiceFilter::beginTransition (FilterType type) noexcept
{
    // Has to come first: prepareDestinationCore looks at types.source, and the mono decision must
    // already see the transition as active.
    types.begin (type, sampleRate);
    decideCleanMonoCore();
    prepareDestinationCore (type);

    // The destination core needs its coefficients before its first sample,
    // idle control or not.
    controlCountdown = 0;
    controlDirty = true;
}

void VoiceFilter::prepareDestinationCore (FilterType type) noexcept
{
    destinationUsesSecondStage = false;
    analog.useSecondStage (false);

    switch (type)
    {
        case FilterType::lowPass12:
        case FilterType::highPass:
        case FilterType::bandPass:
        case FilterType::notch:
            if (isStateVariableType (types.source))
            {
                // Source and destination run in two stages from the same
                // state: both channels of it, so a mono period's channel 1
                // is brought up to date before the copy (later copies reach
                // the first stage alone).
                if (auto& flags = mono[stateVariableCore]; flags.channelCopyPending)
                {
                    flags.channelCopyPending = false;
                    svf.copyLeftStateToRight();
                }
                // From here both stages start alike and develop apart, each giving its own type's
                // output. advanceModeTransition moves the second one back when the fade ends.
                svfDestination = svf;
                destinationUsesSecondStage = true;
                analog.useSecondStage (true);
            }
            else
            {
                // The source runs on another core, so this stage is idle and can be cleared to
                // serve as the destination itself.
                svf.reset();
            }
            break;
        case FilterType::lowPass24:
            ladder.reset();
            break;
        case FilterType::lowPass18:
            lowPass18.reset();
            break;
        case FilterType::lowPass36:
            lowPass36.reset();
            break;
        case FilterType::comb:
            comb.reset();
            break;
        case FilterType::formant:
            formant.reset();
            break;
    }
}

void VoiceFilter::advanceModeTransition() noexcept
{
    if (!types.active || !types.step())
        return;

    // The second stage holds the state of the type that stays, so it becomes the main stage before
    // setAllTypes clears the flag.
    if (destinationUsesSecondStage)
        svf = svfDestination;
    analog.finishSecondStage();

    // Carried across setAllTypes, since a type asked for during the fade still has to get its
    // turn.
    const auto requested = types.requested;
    setAllTypes (types.destination);
    types.requested = requested;

    if (types.requested == types.current)
        return;

    // A request that came in during the fade starts the next crossfade right away, with the type
    // just reached as its source.
    const auto next = sanitiseFilterType (types.requested);
    if (prepared)
        beginTransition (next);
    else
        setAllTypes (next);
}

void VoiceFilter::setAllMonoFlags() noexcept
{
    for (int core = 0; core < numMonoCores; ++core)
        restartMonoPeriod (static_cast<MonoCore> (core));
}

void VoiceFilter::restartMonoPeriod (MonoCore core) noexcept
{
    // Only channels that really are identical may share one: a core reset
    // re-primes each channel from its own stored settings, which can differ.
    bool symmetric;
    switch (core)
    {
        case ladderCore:
            symmetric = ladder.hasSymmetricState();
            break;
        case stateVariableCore:
            symmetric = svf.hasSymmetricState();
            break;
        case lowPass18Core:
            symmetric = lowPass18.getLadder().hasSymmetricState();
            break;
        case lowPass36Core:
            symmetric = lowPass36.getLadder().hasSymmetricState();
            break;
        case formantCore:
            symmetric = formant.hasSymmetricState();
            break;
        default:
            return;
    }
    mono[(std::size_t)core] = {symmetric, false};
}

void VoiceFilter::resetCoreForType (FilterType type) noexcept
{
    // The mono flags are measured after each reset, on the state it leaves. Cores that prepare has
    // to set up are reset only once it has run. The comb has no mono flags to restart.
    switch (sanitiseFilterType (type))
    {
        case FilterType::lowPass24:
            ladder.reset();
            restartMonoPeriod (ladderCore);
            break;
        case FilterType::lowPass18:
            if (prepared)
                lowPass18.reset();
            restartMonoPeriod (lowPass18Core);
            break;
        case FilterType::lowPass36:
            if (prepared)
                lowPass36.reset();
            restartMonoPeriod (lowPass36Core);
            break;
        case FilterType::comb:
            if (prepared)
                comb.reset();
            break;
        case FilterType::formant:
            if (prepared)
                formant.reset();
            restartMonoPeriod (formantCore);
            break;
        default:
            svf.reset();
            restartMonoPeriod (stateVariableCore);
            break;
    }
}

void VoiceFilter::resetAllCores() noexcept
{
    svf.reset();
    svfDestination.reset();
    ladder.reset();
    setAllMonoFlags();
    if (prepared)
    {
        lowPass18.reset();
        lowPass36.reset();
        comb.reset();
        formant.reset();
    }
}

void VoiceFilter::resetAnalogCores() noexcept
{
    analog.reset (sampleRate);
}

//==============================================================================
void VoiceFilter::updateFilterType (FilterType type, bool isDestination, float qLeft, float qRight) noexcept
{
    type = sanitiseFilterType (type);

    std::array<float, 2> cutoff;
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto r = effectiveResonance[c];
        // Limited a second time, because the compensation for the type can move a cutoff that was
        // already within its maximum.
        cutoff[c] = VoiceFilterCutoffLimits::within (VoiceFilterCutoffLimits::compensated (type, effectiveCutoffHz[c], r), getMaximumEffectiveCutoffHz (type, r));
    }

    // The analog coefficients are kept current while that side sounds, fades or has merely been
    // asked for; in the last case it may start on the next sample, before another refresh.
    if (analogActive || analogFadeRemaining > 0 || (parameters.analog && filterTypeHasAnalogCore (types.current)))
        analog.updateCoefficients (type, effectiveCutoffHz, effectiveResonance, cutoff, isDestination, sampleRate);

    const auto rL = effectiveResonance[0];
    const auto rR = effectiveResonance[1];

    switch (type)
    {
        case FilterType::lowPass24:
            // With equal settings one symmetric update serves both channels instead of two
            // separate ones.
            if (cutoff[0] == cutoff[1] && rL == rR)
            {
                ladder.updateSymmetric (sampleRate, cutoff[0], rL);
            }
            else
            {
                ladder.update (0, sampleRate, cutoff[0], rL);
                ladder.update (1, sampleRate, cutoff[1], rR);
            }
            break;
        case FilterType::lowPass18:
            lowPass18.update (0, cutoff[0], rL);
            lowPass18.update (1, cutoff[1], rR);
            break;
        case FilterType::lowPass36:
            lowPass36.update (0, cutoff[0], rL);
            lowPass36.update (1, cutoff[1], rR);
            break;
        case FilterType::comb:
            comb.setChannelParameters (0, cutoff[0], rL);
            comb.setChannelParameters (1, cutoff[1], rR);
            break;
        case FilterType::formant:
            formant.update (0, vowel, cutoff[0], rL);
            formant.update (1, vowel, cutoff[1], rR);
            break;
        default:
        {
            // Two state-variable types in a crossfade run in separate stages, so the coefficients
            // must go to the stage that plays this role. Only this core uses the Q values; the
            // others get the resonance itself.
            auto& stage = stageFor (isDestination);
            stage.update (0, sampleRate, cutoff[0], qLeft, rL);
            stage.update (1, sampleRate, cutoff[1], qRight, rR);
            break;
        }
    }
}

//==============================================================================
FilterStereoSample VoiceFilter::processStereoChoosingPath (float left, float right) noexcept
{
    const auto want = parameters.analog && filterTypeHasAnalogCore (types.current);

    // Comb and Formant have no analog side: a fade still running when the
    // filter reaches them would only fade the clean result.
    if (analogFadeRemaining > 0 && isCleanOnlyType (types.current))
    {
        analogFadeRemaining = 0;
        analogActive = false;
    }

    // Decided only while no fade runs, so a switch flipped back in the middle of a fade waits for
    // its end and then starts the opposite one.
    if (want != analogActive && analogFadeRemaining <= 0)
    {
        // Before the first sample there is no sound to fade from, so the switch takes effect at
        // once.
        if (!hasProcessed)
        {
            analogActive = want;
            if (want)
                resetAnalogCores();
        }
        else if (want)
        {
            analogFadeLength = analogFadeRemaining = analogFadeSamples (sampleRate);
            analogFadeTarget = true;
            // The analog cores have been standing still, so they are cleared before they fade in
            // rather than resuming an old state.
            resetAnalogCores();
        }
        else if (isCleanOnlyType (types.current))
        {
            analogActive = false;
        }
        else
        {
            // analogActive stays true during this fade, which keeps the analog side running;
            // processAnalogPath changes it when the last fade sample is done.
            analogFadeLength = analogFadeRemaining = analogFadeSamples (sampleRate);
            analogFadeTarget = false;
        }
    }

    hasProcessed = true;

    const auto fading = analogFadeRemaining > 0;
    if (!analogActive && !fading && !want)
        return processCleanPath (left, right);

    const auto leavingAnalogTypes = types.active && isCleanOnlyType (types.destination);
    // Both renderings are needed here. The clean one is an argument, so it is finished before
    // processAnalogPath starts, including its step of a type crossfade.
    if (fading || leavingAnalogTypes)
        return processAnalogPath (left, right, processCleanPath (left, right), true, leavingAnalogTypes);

    // With the analog side alone the clean cores do not run, and processAnalogPath must advance a
    // type crossfade itself.
    return processAnalogPath (left, right, {}, false, false);
}

FilterStereoSample VoiceFilter::processDriveStereoSimd (float left, float right) const noexcept
{
    // The scalar form does the same drive on each side by itself, with the gains from the arrays
    // rather than the packed ones.
    if (!diagnostics.vectorisedDrive)
        return {drive (left, driveGain[0], inputGain[0]), drive (right, driveGain[1], inputGain[1])};

    using namespace filterlanes;
    const auto x = _mm_setr_ps (left, right, 0.0f, 0.0f);
    const auto shaped = store (filterlanes::drive (x, stereoDriveGain, stereoInputGain, driveConstants));
    return {shaped[0], shaped[1]};
}

FilterStereoSample VoiceFilter::processFilterType (FilterType type, bool isDestination, float left, float right) noexcept
{
    FilterStereoSample y;
    switch (type)
    {
        case FilterType::lowPass24:
            y = ladder.processStereo (left, right);
            break;
        case FilterType::lowPass18:
            y = lowPass18.getLadder().processStereo (left, right);
            break;
        case FilterType::lowPass36:
            y = lowPass36.processStereo (left, right);
            break;
        case FilterType::comb:
            y = comb.processStereo (left, right);
            break;
        case FilterType::formant:
            y = formant.processStereo (left, right);
            break;
        case FilterType::lowPass12:
        case FilterType::highPass:
        case FilterType::bandPass:
        case FilterType::notch:
        {
            y = stageFor (isDestination).processStereo (left, right, type);
            break;
        }
        default:
            return {};
    }
    // Gain and clamp are applied to each core before a crossfade mixes them, so the mix gets two
    // bounded signals.
    return {clamp3 (y.left * outputGain[0]), clamp3 (y.right * outputGain[1])};
}

FilterStereoSample VoiceFilter::processCleanPath (float left, float right) noexcept
{
    // Equal sides on a core whose channels hold one state. What this asks of
    // the control state and the type was decided when they last changed.
    if (!diagnostics.monoDecidedAtRefresh)
        decideCleanMonoCore();
    const auto core = cleanMonoCore;
    // The sides must be equal in this very sample and the core's channels must still hold one
    // state. An analog side that is on, fading or asked for also rules the shortcut out, except
    // for Formant, which has no analog side.
    if (core != noMonoCore && left == right && mono[(std::size_t)core].symmetricValid
        && ((!analogActive && analogFadeRemaining <= 0 && !parameters.analog) || core == formantCore))
    {
        const auto x = drive (left, driveGain[0], inputGain[0]);
        float y;
        switch (core)
        {
            case ladderCore:
                y = ladder.processSample (0, x);
                break;
            case lowPass18Core:
                y = lowPass18.getLadder().processSample (0, x);
                break;
            case lowPass36Core:
                y = lowPass36.getLadder().processSample (0, x);
                break;
            case formantCore:
                y = formant.processSample (0, x);
                break;
            default:
                y = svf.processSample (0, x, types.current);
                break;
        }
        // Only channel 0 moved, so channel 1 is now behind. The flag defers the copy until two
        // channels are needed, which saves it altogether through a long mono stretch.
        mono[(std::size_t)core].channelCopyPending = true;
        const auto o = clamp3 (y * outputGain[0]);
        return {o, o};
    }

    // From here on both channels run, so the state of channel 1 must be brought up to date first;
    // otherwise it would continue from where the mono stretch began.
    performPendingChannelCopies();

    if (const auto kernel = cleanStereoKernel; kernel != noMonoCore)
    {
        // A settled ladder or Formant: the drive, the core's two channels and
        // the output clamp without leaving the registers, lane by lane what
        // processDriveStereoSimd and processFilterType give.
        using namespace filterlanes;
        // After a two-channel step the states may differ, even if the sides become equal again
        // later. The core stays off the mono path until restartMonoPeriod finds its channels
        // alike.
        mono[(std::size_t)kernel].symmetricValid = false;
        const auto driven = filterlanes::drive (_mm_setr_ps (left, right, 0.0f, 0.0f), stereoDriveGain, stereoInputGain, driveConstants);
        Lanes core;
        switch (kernel)
        {
            case ladderCore:
                core = ladder.processStereoLanes (driven);
                break;
            case lowPass18Core:
                core = lowPass18.getLadder().processStereoLanes (driven);
                break;
            case lowPass36Core:
                core = lowPass36.getLadder().processStereoLanes (driven);
                break;
            default:
                core = formant.processStereoLanes (driven);
                break;
        }
        const auto y = clamp3 (_mm_mul_ps (core, stereoOutputGain), driveConstants);
        return {_mm_cvtss_f32 (y), _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)))};
    }

    if (types.active)
    {
        // A crossfade runs two cores on both channels, so the claim of equal state is given up for
        // all of them.
        for (auto& flags : mono)
            flags.symmetricValid = false;
    }
    else if (const auto core = monoCoreFor (types.current); core != noMonoCore)
    {
        mono[(std::size_t)core].symmetricValid = false;
    }

    const auto driven = processDriveStereoSimd (left, right);
    const auto y = processFilterType (types.current, false, driven.left, driven.right);
    if (!types.active)
        return y;

    // Both cores get the same driven input; the drive is applied once, ahead of the split.
    const auto z = processFilterType (types.destination, true, driven.left, driven.right);
    // The weight is read before the transition advances, since the last step settles the types and
    // may already begin another crossfade.
    const auto out = mix (y, z, types.weight());
    advanceModeTransition();
    return out;
}

void VoiceFilter::performChannelCopies() noexcept
{
    for (int core = 0; core < numMonoCores; ++core)
    {
        auto& flags = mono[(std::size_t)core];
        if (!flags.channelCopyPending)
            continue;
        // Cleared together with the copy, so a core is copied once for each mono stretch and a
        // later two-channel step does not overwrite channel 1 again.
        flags.channelCopyPending = false;
        switch (core)
        {
            case ladderCore:
                ladder.copyLeftStateToRight();
                break;
            case stateVariableCore:
                svf.copyLeftStateToRight();
                break;
            case lowPass18Core:
                lowPass18.getLadder().copyLeftStateToRight();
                break;
            case lowPass36Core:
                lowPass36.getLadder().copyLeftStateToRight();
                break;
            default:
                formant.copyLeftStateToRight();
                break;
        }
    }
}

//==============================================================================
FilterStereoSample VoiceFilter::processAnalogPath (float left, float right, FilterStereoSample clean, bool blendWithClean, bool leavingAnalogTypes) noexcept
{
    // True only between two types that both have an analog core. The weights add up to 1, and
    // without a crossfade the current type gets all of it.
    const auto crossfade = types.active && filterTypeHasAnalogCore (types.destination);
    std::array<float, 2> weights{1.0f, 0.0f};
    if (crossfade)
    {
        const auto w = types.weight();
        weights = {1.0f - w, w};
    }

    VoiceFilterAnalogPath::SampleControl control;
    control.type = types.current;
    control.destinationType = types.destination;
    control.crossfade = crossfade;
    control.weights = weights;
    control.driveGain = driveGain;
    control.outputGain = outputGain;
    control.controlsEqual = controlPairsEqual (false);
    control.dcBlocker = diagnostics.analogDcBlocker;
    const auto analogOut = analog.process (left, right, control);

    // The transition must advance once for each sample. When a clean sample was made for blending,
    // the clean path has done it already.
    if (crossfade && !blendWithClean)
        advanceModeTransition();

    if (!blendWithClean)
        return analogOut;

    // Tested before the switch fade, whose counter stands still meanwhile;
    // processStereoChoosingPath drops what is left of it once the clean-only type is reached.
    if (leavingAnalogTypes)
    {
        // A crossfade towards Comb or Formant mixes the analog side out. The
        // clean path has already advanced it; once it has finished the
        // progress reads 1 and the result is the clean one.
        return mix (analogOut, clean, types.weight());
    }

    if (analogFadeRemaining > 0)
    {
        const auto n = analogFadeRemaining;
        // The progress runs from 0 on the first sample, where n equals the length, up to just
        // below 1: with a length of 4410 the last sample, n = 1, has about 0.9998.
        const auto w = FilterTypeTransition::weight (1.0f - static_cast<float> (n) / static_cast<float> (analogFadeLength));
        analogFadeRemaining = n - 1;
        // The switch takes its new state with the last fade sample, so the next call already runs
        // one side alone.
        if (analogFadeRemaining == 0)
            analogActive = analogFadeTarget;
        // The side being faded to is always the second argument, so one rising weight serves both
        // directions.
        return analogFadeTarget ? mix (clean, analogOut, w) : mix (analogOut, clean, w);
    }

    return analogOut;
}
} // namespace marlume::synth
