/*
 * Filters stereo audio with two engines that share one comb core. One engine sounds; a mode change
 * activates the other and crossfades to it. A sample passes through the input guard, drive, the
 * mode's core, level compensation, an equal-power dry/wet mix, the enable blend and the output
 * limit. processStereo does this sample by sample and copes with moving ramps and fades, while
 * processSettledBlock does it in vector lanes and needs canProcessSettledBlock to hold. prepare
 * comes first; until then processStereo hands back its sanitised input. The comb sits outside the
 * engines so that its tail can run on after an engine has left comb mode.
 */
#include "fx/effects/multimode_filter/MarlumeMultimodeFilter.h"

#include "common/SampleSanitiser.h"

#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "fx/effects/multimode_filter/MultimodeFilterLanes.h"
#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shared/FastVectorMathAvx.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace marlume::fx
{
namespace
{
using Config = MultimodeFilterConfig;
using Engine = MarlumeMultimodeFilter::ProcessingEngine;

constexpr float halfPi = 1.57079632679489661923f;
constexpr float pi = 3.14159265358979323846f;

// A NaN compares false with both bounds and would pass through std::clamp unchanged, so the finite
// test comes first. Infinity takes the fallback too, not the nearer bound.
float clampOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : fallback;
}

float clampVowel (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 4.0f) : 0.0f;
}

// Slow modes get a drive range of 24 dB instead of 30 and a mode fade of 0.1 s instead of 0.06 s.
bool isSlowMode (FxFilterMode m) noexcept
{
    return m == FxFilterMode::comb || m == FxFilterMode::formant;
}

// Last guard of an output sample. The finite test has to precede the clamp, which would turn an
// infinity into a full-level 24 instead of silence.
float finishOutput (float y) noexcept
{
    if (!std::isfinite (y))
        return 0.0f;
    return Config::flushTiny (std::clamp (y, -24.0f, 24.0f));
}
} // namespace

//==============================================================================
float Engine::driveGain (FxFilterMode m, float d) noexcept
{
    // The dB value grows with the square of the amount, so the lower half of the control is the
    // finer one: at 0.5 a fast mode gets 30 · 0.25 = 7.5 dB (gain about 2.37), at 1 the full 30 dB
    // (about 31.6).
    const auto amount = clampOr (d, 0.0f);
    const auto k = isSlowMode (m) ? 24.0f : 30.0f;
    return std::pow (10.0f, k * amount * amount / 20.0f);
}

// Output gain that makes up for the level resonance and drive add. Both terms sit under square
// roots in the divisor, so the gain falls as either rises. Peak at full resonance and no drive
// gives 0.88 / √2.8, about 0.53; band-pass with both at zero gives 1.1, just at the upper bound.
float Engine::compensationTarget (FxFilterMode m, float resonance, float drive) noexcept
{
    const auto r = clampOr (resonance, 0.0f);
    const auto d = clampOr (drive, 0.0f);
    float a = 0.15f, b = 1.0f;
    switch (m)
    {
        case FxFilterMode::bandPass:
            a = 0.35f, b = 1.1f;
            break;
        case FxFilterMode::notch:
            a = 0.15f, b = 1.0f;
            break;
        case FxFilterMode::peak:
            a = 1.8f, b = 0.88f;
            break;
        case FxFilterMode::comb:
            a = 0.9f, b = 0.82f;
            break;
        case FxFilterMode::formant:
            a = 0.65f, b = 0.72f;
            break;
        // The low-pass and high-pass modes keep the initial a = 0.15 and b = 1, the same pair the
        // notch uses.
        default:
            break;
    }
    return std::clamp (b / (std::sqrt (1.0f + a * r * r) * std::sqrt (1.0f + 0.08f * d * d)), 0.28f, 1.1f);
}

// The rate has to be stored before activateMode runs, because the selected core is prepared with
// it.
void Engine::prepare (double rate, const MultimodeFilterParameters& p, float vowel, const GlobalPitchTrackingState& pitch, float semitoneOffset) noexcept
{
    sampleRate = Config::sanitiseSampleRate (rate);
    driveRampLength = Config::rampSamples (0.04, sampleRate);
    wideLanes = juce::SystemStats::hasAVX();
    mode = p.mode;
    cutoffHz = p.cutoffHz;
    resonance = p.resonance;
    driveSetting = p.drive;
    keyTrack = p.keyTrack;
    vowelPosition = vowel;
    activateMode (p.mode, p, vowel, pitch, semitoneOffset);
}

// Jumps the ramps to their targets instead of gliding. On a mode change this goes unheard, since
// the engine enters the crossfade at weight 0.
void Engine::activateMode (FxFilterMode newMode, const MultimodeFilterParameters& p, float vowel, const GlobalPitchTrackingState& pitch,
                           float semitoneOffset) noexcept
{
    mode = newMode;
    cutoffHz = p.cutoffHz;
    resonance = p.resonance;
    driveSetting = p.drive;
    keyTrack = p.keyTrack;
    vowelPosition = vowel;

    driveSampleRate = sampleRate;
    // The amount and mode are remembered along with the gain, so setResonanceAndDrive can skip the
    // power function while neither changes.
    driveAmount = clampOr (p.drive, 0.0f);
    driveMode = newMode;
    driveGainValue = driveGain (newMode, driveAmount);
    driveGainRamp.setCurrentAndTargetValue (driveGainValue);
    driveAmountRamp.setCurrentAndTargetValue (driveAmount);
    compensation.setCurrentAndTargetValue (compensationTarget (newMode, resonance, driveSetting));

    // Has to come last: it reads the mode, cutoff, resonance, key tracking and vowel stored above.
    prepareSelectedCore (pitch, semitoneOffset);
}

// Prepares the one core the mode uses; the other cores stay as they are until activateMode selects
// them. The core's prepare takes the plain knob cutoff, and the setCutoffControl after it adds the
// semitone offset and key tracking.
void Engine::prepareSelectedCore (const GlobalPitchTrackingState& pitch, float semitoneOffset) noexcept
{
    switch (mode)
    {
        case FxFilterMode::lowPass24:
        case FxFilterMode::highPass24:
            fourPoleCore.prepare (sampleRate, mode, cutoffHz, resonance);
            fourPoleCore.setCutoffControl (cutoffHz, semitoneOffset, pitch, keyTrack);
            break;
        case FxFilterMode::lowPass18:
            lowPass18Core.prepare (sampleRate, cutoffHz, resonance);
            lowPass18Core.setCutoffControl (cutoffHz, semitoneOffset, pitch, keyTrack);
            break;
        case FxFilterMode::lowPass36:
            lowPass36Core.prepare (sampleRate, cutoffHz, resonance);
            lowPass36Core.setCutoffControl (cutoffHz, semitoneOffset, pitch, keyTrack);
            break;
        case FxFilterMode::formant:
            // prepare snaps the formants to the plain knob shift and clears the stage memories. If
            // the offset or key tracking moves the shift by more than 1e-6, the next call starts a
            // 30 ms ramp from there.
            formantCore.prepare (sampleRate, vowelPosition, cutoffHz, resonance);
            formantCore.setCutoffControl (cutoffHz, semitoneOffset, pitch, keyTrack);
            break;
        // Nothing to prepare here: the comb is shared by both engines, and MarlumeMultimodeFilter
        // sets its controls itself.
        case FxFilterMode::comb:
            break;
        default:
            svfCore.prepare (sampleRate, mode, cutoffHz, resonance);
            svfCore.setCutoffControl (cutoffHz, semitoneOffset, pitch, keyTrack);
            break;
    }
}

// Tunes the core of this engine's own mode, which during a crossfade differs from the other
// engine's. A core that is not selected misses the change, but gets the current values when
// activateMode prepares it.
void Engine::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float track) noexcept
{
    cutoffHz = cutoff;
    keyTrack = track;
    switch (mode)
    {
        case FxFilterMode::lowPass24:
        case FxFilterMode::highPass24:
            fourPoleCore.setCutoffControl (cutoff, semitoneOffset, pitch, track);
            break;
        case FxFilterMode::lowPass18:
            lowPass18Core.setCutoffControl (cutoff, semitoneOffset, pitch, track);
            break;
        case FxFilterMode::lowPass36:
            lowPass36Core.setCutoffControl (cutoff, semitoneOffset, pitch, track);
            break;
        case FxFilterMode::formant:
            formantCore.setCutoffControl (cutoff, semitoneOffset, pitch, track);
            break;
        case FxFilterMode::comb:
            break;
        default:
            svfCore.setCutoffControl (cutoff, semitoneOffset, pitch, track);
            break;
    }
}

// Sends a changed resonance to the selected core, then heads the drive gain, drive amount and
// compensation ramps for their new targets.
void Engine::setResonanceAndDrive (float newResonance, float newDrive) noexcept
{
    const auto r = clampOr (newResonance, 0.0f);
    const auto changed = std::abs (r - resonance) > 1.0e-6f;
    resonance = r;
    if (changed)
    {
        switch (mode)
        {
            case FxFilterMode::lowPass24:
            case FxFilterMode::highPass24:
                fourPoleCore.setResonanceTargets (r, false);
                break;
            case FxFilterMode::lowPass18:
                lowPass18Core.setResonanceTargets (r, false);
                break;
            case FxFilterMode::lowPass36:
                lowPass36Core.setResonanceTargets (r, false);
                break;
            case FxFilterMode::formant:
                formantCore.setResonance (r);
                // setResonance just stores the value; the bands follow once their targets are
                // rebuilt, here over 50 ms.
                formantCore.rebuildCoefficientTargets (Config::rampSamples (0.05, sampleRate), false);
                break;
            case FxFilterMode::comb:
                break;
            default:
                svfCore.setResonanceTargets (r, false);
                break;
        }
    }

    driveSetting = newDrive;
    const auto d = clampOr (newDrive, 0.0f);
    // The amounts are compared after clamping, so two settings that clamp to the same value do not
    // cost another power function.
    if (mode != driveMode || d != driveAmount)
    {
        driveGainValue = driveGain (mode, d);
        driveMode = mode;
        driveAmount = d;
    }
    // The target is worked out again only when what it depends on changes.
    if (mode != compensationMode || resonance != compensationResonance || driveSetting != compensationDrive)
    {
        compensationMode = mode;
        compensationResonance = resonance;
        compensationDrive = driveSetting;
        compensationValue = compensationTarget (mode, resonance, driveSetting);
    }
    // One shared length lets the drive gain, the drive amount and the compensation arrive
    // together, so the level correction keeps pace with the drive.
    const auto n = driveRampLength;
    driveGainRamp.restart (driveGainValue, n);
    driveAmountRamp.restart (driveAmount, n);
    compensation.restart (compensationValue, n);
}

// The formant core gets the position whatever the mode, because the next call reads the previous
// position back from it. The intermediate position takes part in the change test alone; the new
// targets come from the final position. The rebuild is skipped when previous, intermediate and
// final lie within 1e-6 of each other.
void Engine::setVowelPosition (float position, float intermediate) noexcept
{
    const auto previous = formantCore.getVowelPosition();
    vowelPosition = position;
    formantCore.setVowelPosition (position);
    const auto i = clampVowel (intermediate);
    if (std::abs (previous - position) <= 1.0e-6f && std::abs (i - position) <= 1.0e-6f && std::abs (previous - i) <= 1.0e-6f)
        return;
    // A rebuild works out the bands from vowel, shift and resonance together, so when several
    // setters run in a row the last rebuild decides the ramp length, here 80 ms.
    formantCore.rebuildCoefficientTargets (Config::rampSamples (0.08, sampleRate), false);
}

// Blends each sample with its saturated copy: y = x + d · (2 · norm · tanh(g · x / 2) − x). At d =
// 1 the output stays within ±2 · norm, and for small samples 2 · tanh(g · x / 2) is close to g ·
// x, so quiet sound gets nearly the full gain times norm.
void Engine::drive (float& left, float& right) noexcept
{
    // Both ramps step before the early return, so they keep time while the drive is off.
    const auto g = driveGainRamp.getNextValue();
    const auto d = driveAmountRamp.getNextValue();
    // Written as a negated comparison so that a NaN amount also leaves the samples untouched.
    if (!(d > 1.0e-6f))
        return;

    // The level correction only changes with the gain: a settled gain ramp
    // reuses it.
    if (g != driveNormGain)
    {
        driveNormGain = g;
        // A gain of 1 or less gives a norm of 1. The full 30 dB, a gain near 31.6, gives 1 / √(1 +
        // 0.065 · 30.6), about 0.58.
        driveNorm = 1.0f / std::sqrt (1.0f + 0.065f * std::max (g - 1.0f, 0.0f));
    }
    const auto norm = driveNorm;
    // Both channels' tanh in one vector call (FastVectorMath: within 1.5e-7
    // of tanh relative, so the shaped sample within 3e-7 of its magnitude).
    alignas (16) float t[4];
    _mm_store_ps (t, FastVectorMath::tanh (_mm_setr_ps (0.5f * g * left, 0.5f * g * right, 0.0f, 0.0f)));
    const auto shape = [d, norm] (float x, float tanhOfX)
    {
        const auto y = x + d * (2.0f * norm * tanhOfX - x);
        return std::isfinite (y) ? y : 0.0f;
    };
    left = shape (left, t[0]);
    right = shape (right, t[1]);
}

// The cores' own ramps are left out on purpose of this test: processSettledBlock goes sample by
// sample while the four-pole core is not settled, and FormantFilterCore::processBlock does the
// same for its moving bands. The comb is checked by the owner.
bool Engine::canProcessSettledBlock() const noexcept
{
    return driveGainRamp.holdsValue() && driveAmountRamp.holdsValue() && compensation.holdsValue();
}

// A request for wide lanes counts only where the processor has AVX; running the eight-lane code
// elsewhere would stop with an illegal instruction.
void Engine::setWideLanes (bool enabled) noexcept
{
    wideLanes = enabled && juce::SystemStats::hasAVX();
}

// Shapes whole groups of eight in place and returns how many samples it did, so the caller can
// carry on from there: n = 20 returns 16, n below 8 returns 0. The half gain and doubled norm come
// in ready-made, as in the four-lane loop.
int Engine::driveEights (float* x, int n, float halfGain, float amount, float twiceNorm) noexcept
{
    const auto gainLanes = _mm256_set1_ps (halfGain), amountLanes = _mm256_set1_ps (amount), normLanes = _mm256_set1_ps (twiceNorm);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto v = _mm256_loadu_ps (x + i);
        const auto t = FastVectorMathAvx::tanh (_mm256_mul_ps (gainLanes, v));
        const auto y = _mm256_add_ps (v, _mm256_mul_ps (amountLanes, _mm256_sub_ps (_mm256_mul_ps (normLanes, t), v)));
        // MultimodeFilterLanes::finiteOrZero in eight lanes.
        _mm256_storeu_ps (x + i, _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (y, y), _mm256_setzero_ps(), _CMP_EQ_OQ), y));
    }
    return i;
}

// Drives and filters a block in place while the engine's ramps stand still, so one value of each
// holds for the whole block. The compensation is returned, not applied: the caller multiplies it
// in together with the mix. Call it only when canProcessSettledBlock is true.
float Engine::processSettledBlock (float* left, float* right, int n, CombFilterCore& comb, bool combTakesInput) noexcept
{
    const auto g = driveGainRamp.getCurrentValue();
    const auto d = driveAmountRamp.getCurrentValue();
    if (d > 1.0e-6f)
    {
        // This is the same cached correction that drive uses, so whichever path ran last leaves it
        // ready for the other.
        if (g != driveNormGain)
        {
            driveNormGain = g;
            driveNorm = 1.0f / std::sqrt (1.0f + 0.065f * std::max (g - 1.0f, 0.0f));
        }
        const auto norm = driveNorm;
        const auto shape = [d, norm] (float x, float tanhOfX)
        {
            const auto y = x + d * (2.0f * norm * tanhOfX - x);
            return std::isfinite (y) ? y : 0.0f;
        };
        // Four samples of a channel per vector call (eight with AVX), the
        // shape in the same lanes (the lanes are independent: the same values
        // as drive's).
        const auto halfGain = _mm_set1_ps (0.5f * g), amount = _mm_set1_ps (d), twiceNorm = _mm_set1_ps (2.0f * norm);
        for (auto* x : {left, right})
        {
            // Eights first, then fours, then the rest: with AVX, n = 23 runs 16 + 4 + 3 samples,
            // without it 20 + 3.
            int i = wideLanes ? driveEights (x, n, 0.5f * g, d, 2.0f * norm) : 0;
            for (; i + 4 <= n; i += 4)
            {
                const auto v = _mm_loadu_ps (x + i);
                const auto t = FastVectorMath::tanh (_mm_mul_ps (halfGain, v));
                const auto y = _mm_add_ps (v, _mm_mul_ps (amount, _mm_sub_ps (_mm_mul_ps (twiceNorm, t), v)));
                _mm_storeu_ps (x + i, MultimodeFilterLanes::finiteOrZero (y));
            }
            if (i < n)
            {
                // The last one to three samples are copied into a zeroed vector, because a
                // four-lane load at x + i would read past the end of the buffer.
                alignas (16) float in[4]{}, t[4];
                std::copy (x + i, x + n, in);
                _mm_store_ps (t, FastVectorMath::tanh (_mm_mul_ps (halfGain, _mm_load_ps (in))));
                for (int j = i; j < n; ++j)
                    x[j] = shape (x[j], t[j - i]);
            }
        }
    }

    // The core's kernel, chosen once for the block.
    switch (mode)
    {
        case FxFilterMode::lowPass24:
        case FxFilterMode::highPass24:
            // The four-pole block kernel is for settled coefficients; while they still move, the
            // core steps them with each sample.
            if (fourPoleCore.isSettled())
                fourPoleCore.processSettledBlock (left, right, n);
            else
                for (int i = 0; i < n; ++i)
                    std::tie (left[i], right[i]) = fourPoleCore.processStereo (left[i], right[i]);
            break;
        case FxFilterMode::lowPass18:
            lowPass18Core.processBlock (left, right, n);
            break;
        case FxFilterMode::lowPass36:
            lowPass36Core.processBlock (left, right, n);
            break;
        case FxFilterMode::formant:
            formantCore.processBlock (left, right, n);
            break;
        case FxFilterMode::comb:
            // The block's inputs are finite and within ±32, and the drive
            // keeps them so (a blend of such a sample and 2 · norm · tanh,
            // non-finite as 0).
            comb.processBlock (left, right, n, combTakesInput, true);
            break;
        default:
            svfCore.processBlock (left, right, n);
            break;
    }

    // The block read the ramps without stepping them, so its n samples are accounted for here.
    driveGainRamp.skipHeld (n);
    driveAmountRamp.skipHeld (n);
    compensation.skipHeld (n);
    return compensation.getCurrentValue();
}

// Runs one sample through the selected core. processEngine sends comb mode to the shared comb
// before it gets here, so the silent comb case just completes the switch.
std::pair<float, float> Engine::processCore (float left, float right) noexcept
{
    switch (mode)
    {
        case FxFilterMode::lowPass24:
        case FxFilterMode::highPass24:
            return fourPoleCore.processStereo (left, right);
        case FxFilterMode::lowPass18:
            return lowPass18Core.processStereo (left, right);
        case FxFilterMode::lowPass36:
            return lowPass36Core.processStereo (left, right);
        case FxFilterMode::formant:
            return formantCore.processStereo (left, right);
        case FxFilterMode::comb:
            return {0.0f, 0.0f};
        default:
            return svfCore.processStereo (left, right);
    }
}

// In comb mode this is the stored knob cutoff, without semitone offset or key tracking.
// getSoundingCutoffHz asks the comb itself in that mode.
float Engine::getCoreCutoffHz() const noexcept
{
    switch (mode)
    {
        case FxFilterMode::lowPass24:
        case FxFilterMode::highPass24:
            return fourPoleCore.getCutoffHz();
        case FxFilterMode::lowPass18:
            return lowPass18Core.getCutoffHz();
        case FxFilterMode::lowPass36:
            return lowPass36Core.getCutoffHz();
        case FxFilterMode::formant:
            return formantCore.getCutoffHz();
        case FxFilterMode::comb:
            return cutoffHz;
        default:
            return svfCore.getCutoffHz();
    }
}

//==============================================================================
MultimodeFilterParameters MarlumeMultimodeFilter::sanitise (const MultimodeFilterParameters& p) const noexcept
{
    // The mode is settled first because the highest cutoff depends on it as well as on the sample
    // rate, which must already be stored. The fallbacks for non-finite values equal the defaults
    // of MultimodeFilterParameters.
    MultimodeFilterParameters s;
    s.mode = toFxFilterMode ((int)p.mode);
    // An out-of-range vowel index goes back to 0, whereas a continuous position is clamped: index
    // 7 becomes 0, position 7.0 becomes 4.
    s.vowel = p.vowel > 4 ? 0 : p.vowel;
    s.cutoffHz = Config::sanitiseCutoff (p.cutoffHz, Config::highestCutoffHz (sampleRate, s.mode));
    s.resonance = clampOr (p.resonance, 0.18f);
    s.drive = clampOr (p.drive, 0.05f);
    s.keyTrack = clampOr (p.keyTrack, 0.0f);
    s.mix = clampOr (p.mix, 1.0f);
    s.bypass = p.bypass;
    return s;
}

// More drive lowers the tone in a straight line, from 0.76 at no drive to 0.40 at full drive. The
// clamp therefore leaves the result alone for a drive within 0..1.
float MarlumeMultimodeFilter::combTone() const noexcept
{
    const auto t = 0.76f - 0.36f * params.drive;
    return std::isfinite (t) ? std::clamp (t, 0.2f, 0.9f) : 0.0f;
}

// Equal-power gains: dry² + wet² = 1, so a mix of 0.5 gives about 0.707 for both. The ends are set
// outright because the float cosine of halfPi is not exactly 0 and would let a trace of dry signal
// through at full wet.
void MarlumeMultimodeFilter::setMixImmediately() noexcept
{
    const auto m = std::isfinite (mix) ? mix : 0.0f;
    const auto dry = m <= 0.0f ? 1.0f : m >= 1.0f ? 0.0f
                                                  : std::cos (m * halfPi);
    const auto wet = m <= 0.0f ? 0.0f : m >= 1.0f ? 1.0f
                                                  : std::sin (m * halfPi);
    dryGain.setCurrentAndTargetValue (dry);
    wetGain.setCurrentAndTargetValue (wet);
    enable.setCurrentAndTargetValue (params.bypass ? 0.0f : 1.0f);
}

// Sets up both engines and the comb from scratch. The rate comes before sanitise, which needs it
// for the cutoff limit, and params before combTone and setMixImmediately, which read them.
void MarlumeMultimodeFilter::prepare (double rate, const MultimodeFilterParameters& p)
{
    // Drops the remembered control values, so the next setCutoffControl reaches the cores even
    // with the same arguments.
    cutoffControlCurrent = false;
    sampleRate = Config::sanitiseSampleRate (rate);
    mixSampleRate = sampleRate;
    mixRampLength = Config::rampSamples (0.015, mixSampleRate);
    enableRampLength = Config::rampSamples (0.02, sampleRate);
    wideLanes = juce::SystemStats::hasAVX();
    params = sanitise (p);
    vowelPosition = (float)params.vowel;
    cutoffSemitoneOffset = 0.0f;
    pitch = GlobalPitchTrackingState{};
    // Neutral key tracking until a real pitch state arrives: note 60 with no weight and no voices.
    pitch.note = pitch.latestNote = 60.0f;
    pitch.weight = 0.0f;
    pitch.voiceCount = 0;
    pitch.valid = false;
    // Both engines get the same mode at first, but just engine 0 sounds. The other one is
    // activated afresh when a transition starts.
    for (auto& engine : engines)
        engine.prepare (sampleRate, params, vowelPosition, pitch, 0.0f);
    comb.prepare (sampleRate, params.cutoffHz, params.resonance, combTone(), CombFeedbackPolarity::positive);
    applyCombControls();
    requestedMode = params.mode;
    activeEngine = 0, transitionFrom = 0, transitionTo = 1;
    transitionRemaining = 0, transitionLength = 0;
    transitionPosition = 1.0f;
    transitioning = false;
    mix = params.mix;
    setMixImmediately();
    lastCombContribution = {};
    prepared = true;
}

// Abandons a running crossfade and starts in the requested mode, keeping the parameters, pitch and
// vowel position. Filter memories go because activateMode prepares the selected core again.
void MarlumeMultimodeFilter::reset() noexcept
{
    cutoffControlCurrent = false;
    params.mode = requestedMode;
    for (auto& engine : engines)
        engine.activateMode (params.mode, params, vowelPosition, pitch, cutoffSemitoneOffset);
    comb.reset();
    applyCombControls();
    if (params.bypass)
        comb.setAcceptInput (false);
    activeEngine = 0, transitionFrom = 0, transitionTo = 1;
    transitionRemaining = 0;
    transitionPosition = 1.0f;
    transitioning = false;
    requestedMode = params.mode;
    setMixImmediately();
    lastCombContribution = {};
}

// Takes a complete parameter set plus a continuous vowel position; the stepped vowel serves as the
// intermediate one.
void MarlumeMultimodeFilter::setParametersWithContinuousVowel (const MultimodeFilterParameters& raw, float position) noexcept
{
    const auto p = sanitise (raw);

    requestedMode = params.mode = p.mode;
    // A mode that arrives during a crossfade is only noted in requestedMode, and processStereo
    // starts the next fade when the current one ends. If peak and then notch are asked for during
    // one fade, peak is skipped. A transition started here activates its engine with the previous
    // parameters, and the setters below then move both engines to the new ones.
    if (prepared && !transitioning && engines[(size_t)activeEngine].getMode() != p.mode)
        startModeTransition (p.mode);

    setCutoffControl (p.cutoffHz, cutoffSemitoneOffset, pitch, p.keyTrack);
    setParameterResonanceAndDrive (p.resonance, p.drive);
    setVowelPositionThroughIntermediate ((float)p.vowel, position);

    mix = std::max (0.0f, p.mix);
    params.mix = p.mix;
    const auto dry = mix <= 0.0f ? 1.0f : mix >= 1.0f ? 0.0f
                                                      : std::cos (mix * halfPi);
    const auto wet = mix <= 0.0f ? 0.0f : mix >= 1.0f ? 1.0f
                                                      : std::sin (mix * halfPi);
    // The cosine and sine shape the targets; the ramps between old and new gains run over 15 ms.
    dryGain.restart (dry, mixRampLength);
    wetGain.restart (wet, mixRampLength);

    params.bypass = p.bypass;
    params.vowel = p.vowel;
    enable.restart (p.bypass ? 0.0f : 1.0f, enableRampLength);
    if (p.bypass)
        comb.setAcceptInput (false);
    else
    {
        // Input to the comb is opened when an engine that is sounding, on either side of a
        // crossfade, is in comb mode. It is not closed here for other modes: processStereo does
        // that once a fade away from the comb has ended.
        const auto rendersComb = [this] (int e)
        { return engines[(size_t)e].getMode() == FxFilterMode::comb; };
        if (transitioning ? (rendersComb (transitionFrom) || rendersComb (transitionTo)) : rendersComb (activeEngine))
            comb.setAcceptInput (true);
    }
}

// Sanitises cutoff, offset, pitch and key tracking and passes them to both engines and the comb.
// Repeated calls with equal arguments return early. The requested mode belongs to the comparison
// because the cutoff limit depends on it, and startModeTransition, reset and prepare void the
// memory because their newly prepared cores need the values again.
void MarlumeMultimodeFilter::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& state, float keyTrack) noexcept
{
    const auto same = [] (const GlobalPitchTrackingState& a, const GlobalPitchTrackingState& b)
    { return a.note == b.note && a.latestNote == b.latestNote && a.weight == b.weight && a.voiceCount == b.voiceCount && a.valid == b.valid; };
    const auto& last = lastCutoffControl;
    if (cutoffControlCurrent && last.cutoffHz == cutoff && last.semitoneOffset == semitoneOffset && last.keyTrack == keyTrack && last.mode == requestedMode
        && same (last.pitch, state))
        return;
    // The raw arguments are remembered, since the next call compares its own raw ones. A NaN
    // differs from itself, so such a call goes through the full path each time.
    lastCutoffControl = {cutoff, semitoneOffset, keyTrack, state, requestedMode};
    cutoffControlCurrent = true;

    auto c = std::isfinite (cutoff) ? cutoff : 8000.0f;
    params.cutoffHz = Config::sanitiseCutoff (c, Config::highestCutoffHz (sampleRate, requestedMode));
    params.keyTrack = clampOr (keyTrack, 0.0f);
    cutoffSemitoneOffset = std::isfinite (semitoneOffset) ? std::clamp (semitoneOffset, -Config::semitoneRange, Config::semitoneRange) : 0.0f;

    const auto note = [] (float n)
    { return std::isfinite (n) ? std::clamp (n, 0.0f, 127.0f) : 60.0f; };
    // The voice count and valid flag are taken over as they are; the notes are then limited to
    // 0..127, or 60 when not finite, and a negative or non-finite weight becomes 0.
    pitch = state;
    pitch.note = note (state.note);
    pitch.latestNote = note (state.latestNote);
    pitch.weight = std::isfinite (state.weight) && state.weight >= 0.0f ? state.weight : 0.0f;

    for (auto& engine : engines)
        engine.setCutoffControl (params.cutoffHz, cutoffSemitoneOffset, pitch, params.keyTrack);
    applyCombControls();
}

void MarlumeMultimodeFilter::applyCombControls() noexcept
{
    comb.setCutoffControl (params.cutoffHz, cutoffSemitoneOffset, pitch, params.keyTrack);
    comb.setResonance (params.resonance);
    comb.setTone (combTone());
}

void MarlumeMultimodeFilter::setParameterResonanceAndDrive (float resonance, float drive) noexcept
{
    params.resonance = clampOr (resonance, 0.18f);
    comb.setResonance (params.resonance);
    comb.setTone (combTone());
    params.drive = clampOr (drive, 0.05f);
    for (auto& engine : engines)
        engine.setResonanceAndDrive (params.resonance, params.drive);
}

// Clamps the position to 0..4 for both engines, whatever their mode. The intermediate value goes
// on raw, and each engine clamps it itself.
void MarlumeMultimodeFilter::setVowelPositionThroughIntermediate (float intermediate, float position) noexcept
{
    vowelPosition = clampVowel (position);
    for (auto& engine : engines)
        engine.setVowelPosition (vowelPosition, intermediate);
}

// Activates the idle engine in the new mode and starts the crossfade. Both callers check that the
// sounding engine's mode differs from the new one, so at most one side of a fade is the comb and
// the shared comb advances once per sample.
void MarlumeMultimodeFilter::startModeTransition (FxFilterMode newMode) noexcept
{
    cutoffControlCurrent = false;
    transitionFrom = activeEngine;
    transitionTo = 1 - activeEngine;
    // Read before activateMode, because the fade length below depends on the mode being left as
    // well as on the new one.
    const auto leaving = engines[(size_t)transitionFrom].getMode();
    engines[(size_t)transitionTo].activateMode (newMode, params, vowelPosition, pitch, cutoffSemitoneOffset);

    if (newMode == FxFilterMode::comb)
    {
        // A comb that is still ringing keeps its memory and goes on into the new fade; one that
        // has died away starts cleared.
        if (!comb.isTailActive())
            comb.reset();
        comb.setAcceptInput (true);
        applyCombControls();
    }

    // One slow mode on either side is enough for the longer fade.
    const auto seconds = isSlowMode (newMode) || isSlowMode (leaving) ? 0.1 : 0.06;
    transitionLength = transitionRemaining = Config::rampSamples (seconds, sampleRate);
    transitionPosition = 0.0f;
    transitioning = true;
}

// Runs one sample through drive, core or comb, and compensation. The samples are taken by value,
// so in a crossfade the drive of one engine does not reach the input of the other.
std::pair<float, float> MarlumeMultimodeFilter::processEngine (int index, float left, float right) noexcept
{
    auto& engine = engines[(size_t)(index & 1)];
    engine.drive (left, right);
    std::pair<float, float> y;
    if (engine.getMode() == FxFilterMode::comb)
        y = comb.processStereo (left, right, !params.bypass);
    else
        y = engine.processCore (left, right);
    const auto gain = engine.nextCompensation();
    return {y.first * gain, y.second * gain};
}

// The general path for one stereo sample. It handles fades, moving ramps and the comb's tail, at
// the cost of one pass through each sounding engine.
std::pair<float, float> MarlumeMultimodeFilter::processStereo (float left, float right) noexcept
{
    const auto x0 = Config::sanitiseInput (left);
    const auto x1 = Config::sanitiseInput (right);
    if (!prepared)
        return {x0, x1};

    float y0 = 0.0f, y1 = 0.0f, comb0 = 0.0f, comb1 = 0.0f;
    if (transitioning)
    {
        const auto a = processEngine (transitionFrom, x0, x1);
        const auto b = processEngine (transitionTo, x0, x1);
        // The weights follow a raised cosine and add up to 1. With a length of 4 the positions are
        // 0, 0.25, 0.5 and 0.75, giving weights 0, 0.15, 0.5 and 0.85 before the new engine plays
        // alone.
        const auto w = transitionPosition < 0.0f ? 0.0f : 0.5f - 0.5f * std::cos (pi * std::min (1.0f, transitionPosition));
        y0 = a.first * (1.0f - w) + b.first * w;
        y1 = a.second * (1.0f - w) + b.second * w;
        // The comb's share is recorded with its fade weight, so that lastCombContribution matches
        // what is in the mix.
        if (engines[(size_t)transitionFrom].getMode() == FxFilterMode::comb)
            comb0 = a.first * (1.0f - w), comb1 = a.second * (1.0f - w);
        else if (engines[(size_t)transitionTo].getMode() == FxFilterMode::comb)
            comb0 = b.first * w, comb1 = b.second * w;

        // The fade ends on the sample that finds a count of 1; until then the position moves on
        // for the next sample.
        const auto old = transitionRemaining;
        transitionRemaining -= 1;
        if (old >= 2)
            transitionPosition = 1.0f - (float)transitionRemaining / (float)transitionLength;
        else
        {
            // Both modes have to be read before a pending transition starts, since
            // startModeTransition reuses the engine that has just fallen silent.
            const auto departed = engines[(size_t)transitionFrom].getMode();
            activeEngine = transitionTo;
            transitioning = false;
            transitionPosition = 1.0f;
            transitionRemaining = 0;
            const auto arrived = engines[(size_t)activeEngine].getMode();
            // Closing the comb's input comes before the pending transition, which may open it
            // again if the requested mode is the comb.
            if (departed == FxFilterMode::comb && arrived != FxFilterMode::comb)
                comb.setAcceptInput (false);
            if (requestedMode != arrived)
                startModeTransition (requestedMode);
        }
    }
    else
    {
        const auto y = processEngine (activeEngine, x0, x1);
        y0 = y.first, y1 = y.second;
        if (engines[(size_t)activeEngine].getMode() == FxFilterMode::comb)
            comb0 = y0, comb1 = y1;
        else if (comb.isTailActive())
            (void)comb.processStereo (0.0f, 0.0f, false);
    }

    const auto dry = dryGain.getNextValue();
    const auto wet = wetGain.getNextValue();
    const auto e = enable.getNextValue();
    // Mix first, then enable: at e = 0 the sanitised input comes out whatever the mix, and at e =
    // 1 the full mix does.
    const auto m0 = x0 * dry + y0 * wet;
    const auto m1 = x1 * dry + y1 * wet;
    lastCombContribution = {finishOutput (comb0 * wet * e), finishOutput (comb1 * wet * e)};
    return {finishOutput (x0 + (m0 - x0) * e), finishOutput (x1 + (m1 - x1) * e)};
}

void MarlumeMultimodeFilter::setWideLanes (bool enabled) noexcept
{
    wideLanes = enabled && juce::SystemStats::hasAVX();
    for (auto& engine : engines)
        engine.setWideLanes (enabled);
    comb.setWideReads (enabled);
}

// True when one engine plays and no outer or engine ramp moves. Outside comb mode the comb's tail
// must also be over, because processSettledBlock does not step the comb then, while processStereo
// does.
bool MarlumeMultimodeFilter::canProcessSettledBlock() const noexcept
{
    if (!prepared || transitioning || !dryGain.holdsValue() || !wetGain.holdsValue() || !enable.holdsValue())
        return false;
    const auto& engine = engines[(size_t)activeEngine];
    return engine.canProcessSettledBlock() && (engine.getMode() == FxFilterMode::comb ? comb.isSettled() : !comb.isTailActive());
}

namespace
{
/** The settled block's input pass on one channel, eight samples per AVX
    vector, into place and into a copy: lane for lane the four-lane guards
    (MultimodeFilterLanes::sanitised, or the rack's
    SampleSanitiser::flushedAndClamped), so the same values. Returns how many
    samples it did. */
__attribute__ ((target ("avx"))) int guardEights (float* x, float* copy, int n, bool rackGuard) noexcept
{
    const auto zero = _mm256_setzero_ps(), low = _mm256_set1_ps (-32.0f), high = _mm256_set1_ps (32.0f);
    const auto signBit = _mm256_set1_ps (-0.0f), tiny = _mm256_set1_ps (dsp::SampleSanitiser::tiny);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto v = _mm256_loadu_ps (x + i);
        // v − v is 0 for a finite value and NaN for an infinity or NaN, which the ordered
        // comparison rejects.
        const auto finite = _mm256_cmp_ps (_mm256_sub_ps (v, v), zero, _CMP_EQ_OQ);
        __m256 y;
        if (rackGuard)
        {
            const auto audible = _mm256_cmp_ps (_mm256_andnot_ps (signBit, v), tiny, _CMP_GE_OS);
            // The mask follows the clamp here, so whatever max and min make of a NaN is still cut
            // to zero. Samples smaller than tiny become zero as well, which the other branch does
            // not do.
            y = _mm256_and_ps (_mm256_and_ps (finite, audible), _mm256_min_ps (_mm256_max_ps (v, low), high));
        }
        else
            y = _mm256_min_ps (_mm256_max_ps (_mm256_and_ps (finite, v), low), high);
        // An aligned store: copy must lie on a 32-byte boundary, as the alignas (32) arrays in
        // processSettledBlock do. The audio buffer x may start anywhere.
        _mm256_store_ps (copy + i, y);
        _mm256_storeu_ps (x + i, y);
    }
    return i;
}

/** The settled block's output pass on one channel, eight samples per AVX
    vector: the engine's output times the compensation, the equal-power mix
    and the enable blend with the input, then finishOutput; lane for lane
    the four-lane pass's operations. Returns how many samples it did. */
__attribute__ ((target ("avx"))) int finishEights (float* y, const float* x, int n, float gain, float dry, float wet, float e) noexcept
{
    const auto gainLanes = _mm256_set1_ps (gain), dryLanes = _mm256_set1_ps (dry), wetLanes = _mm256_set1_ps (wet), enableLanes = _mm256_set1_ps (e);
    const auto zero = _mm256_setzero_ps(), low = _mm256_set1_ps (-24.0f), high = _mm256_set1_ps (24.0f);
    const auto signBit = _mm256_set1_ps (-0.0f), floor = _mm256_set1_ps (1.0e-25f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto in = _mm256_load_ps (x + i);
        const auto wetSample = _mm256_mul_ps (_mm256_loadu_ps (y + i), gainLanes);
        const auto m = _mm256_add_ps (_mm256_mul_ps (in, dryLanes), _mm256_mul_ps (wetSample, wetLanes));
        auto out = _mm256_add_ps (in, _mm256_mul_ps (_mm256_sub_ps (m, in), enableLanes));
        // Non-finite lanes become 0 before the limit; the other way round they would come out as
        // ±24.
        out = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (out, out), zero, _CMP_EQ_OQ), out);
        out = _mm256_min_ps (_mm256_max_ps (out, low), high);
        out = _mm256_andnot_ps (_mm256_cmp_ps (_mm256_andnot_ps (signBit, out), floor, _CMP_LT_OS), out);
        _mm256_storeu_ps (y + i, out);
    }
    return i;
}
} // namespace

// Does the work of processStereo for n samples with constant gains. It relies on
// canProcessSettledBlock: the ramps are read once and no fade is looked at.
void MarlumeMultimodeFilter::processSettledBlock (float* left, float* right, int n, InputGuard guard) noexcept
{
    const auto dry = dryGain.getCurrentValue(), wet = wetGain.getCurrentValue(), e = enable.getCurrentValue();
    auto& engine = engines[(size_t)activeEngine];
    // In comb mode the engine's last output is what the comb contributed.
    const auto combSounds = engine.getMode() == FxFilterMode::comb;
    float combLeft = 0.0f, combRight = 0.0f;
    // The engine overwrites the buffers, but the dry path still needs the guarded input, so each
    // chunk keeps a copy on the stack. A block of 600 samples runs as 256 + 256 + 88.
    constexpr int chunk = 256;
    alignas (32) float inputLeft[chunk], inputRight[chunk];
    using Lanes = MultimodeFilterLanes;
    using Sanitise = dsp::SampleSanitiser;
    // The rack's guard leaves every sample finite and within ±32, where the
    // filter's own would change nothing: one pass does both.
    const auto rackGuard = guard == InputGuard::rack;
    for (int start = 0; start < n; start += chunk)
    {
        const auto count = std::min (chunk, n - start);
        auto* l = left + start;
        auto* r = right + start;
        int i = 0;
        if (wideLanes)
        {
            // Both channels have the same count, so the number done on the left holds for the
            // right too. The four-lane and single-sample loops take up what remains.
            i = guardEights (l, inputLeft, count, rackGuard);
            guardEights (r, inputRight, count, rackGuard);
        }
        for (; i + 4 <= count; i += 4)
        {
            const auto sanitised = [rackGuard] (__m128 x)
            { return rackGuard ? Sanitise::flushedAndClamped (x, Sanitise::Limit::plus30dB) : Lanes::sanitised (x, 32.0f); };
            const auto x0 = sanitised (_mm_loadu_ps (l + i)), x1 = sanitised (_mm_loadu_ps (r + i));
            _mm_store_ps (inputLeft + i, x0), _mm_storeu_ps (l + i, x0);
            _mm_store_ps (inputRight + i, x1), _mm_storeu_ps (r + i, x1);
        }
        for (; i < count; ++i)
        {
            const auto sanitised = [rackGuard] (float x)
            { return rackGuard ? Sanitise::flushedAndClamped (x, Sanitise::Limit::plus30dB) : Config::sanitiseInput (x); };
            l[i] = inputLeft[i] = sanitised (l[i]);
            r[i] = inputRight[i] = sanitised (r[i]);
        }
        const auto gain = engine.processSettledBlock (l, r, count, comb, !params.bypass);
        // Has to be read before the output pass replaces the engine's samples. After the last
        // chunk it holds the final sample of the block.
        if (combSounds)
            combLeft = l[count - 1] * gain, combRight = r[count - 1] * gain;
        // The compensation, the equal-power mix and the enable blend, then
        // finishOutput.
        const auto blend = [gain, dry, wet, e] (auto x, auto y)
        {
            // A generic lambda, so the four-lane loop and the single-sample loop share one formula
            // and its order of operations.
            const auto m = x * dry + y * gain * wet;
            return x + (m - x) * e;
        };
        i = 0;
        if (wideLanes)
        {
            i = finishEights (l, inputLeft, count, gain, dry, wet, e);
            finishEights (r, inputRight, count, gain, dry, wet, e);
        }
        for (; i + 4 <= count; i += 4)
        {
            const auto finish = [] (__m128 y) { return Lanes::flushBelow (Lanes::clamp (Lanes::finiteOrZero (y), 24.0f), 1.0e-25f); };
            using Float4 = float __attribute__ ((vector_size (16)));
            // The vector type brings the ordinary arithmetic operators that blend needs, which
            // applies the scalar gains to all four lanes.
            const auto y0 = blend ((Float4)_mm_load_ps (inputLeft + i), (Float4)_mm_loadu_ps (l + i));
            const auto y1 = blend ((Float4)_mm_load_ps (inputRight + i), (Float4)_mm_loadu_ps (r + i));
            _mm_storeu_ps (l + i, finish ((__m128)y0));
            _mm_storeu_ps (r + i, finish ((__m128)y1));
        }
        for (; i < count; ++i)
        {
            l[i] = finishOutput (blend (inputLeft[i], l[i]));
            r[i] = finishOutput (blend (inputRight[i], r[i]));
        }
    }
    // The outer ramps were only read above; their n samples are accounted for here.
    dryGain.skipHeld (n);
    wetGain.skipHeld (n);
    enable.skipHeld (n);
    lastCombContribution = {finishOutput (combLeft * wet * e), finishOutput (combRight * wet * e)};
}

// Renders just the ringing comb, without input or dry signal, and gives silence once the tail is
// over. The enable gain takes no part, so a bypass does not fade this output.
std::pair<float, float> MarlumeMultimodeFilter::processCombTailStereo() noexcept
{
    if (!prepared || !comb.isTailActive())
        return {0.0f, 0.0f};

    auto [l, r] = comb.processStereo (0.0f, 0.0f, false);
    // Both engines can be in comb mode, as after prepare; stopping at the first applies one gain
    // and steps one compensation ramp. If neither is, the tail goes out uncompensated.
    for (auto& engine : engines)
        if (engine.getMode() == FxFilterMode::comb)
        {
            const auto gain = engine.nextCompensation();
            l *= gain, r *= gain;
            break;
        }
    // Stepped though unused, so the dry ramp stays level with the wet one.
    dryGain.getNextValue();
    const auto wet = wetGain.getNextValue();
    return {finishOutput (l * wet), finishOutput (r * wet)};
}

// During a crossfade this is the arriving mode, even while the departing one is still louder.
FxFilterMode MarlumeMultimodeFilter::getAudibleMode() const noexcept
{
    return engines[(size_t)(transitioning ? transitionTo : activeEngine)].getMode();
}

FxFilterMode MarlumeMultimodeFilter::getDepartingMode() const noexcept
{
    return engines[(size_t)(transitioning ? transitionFrom : activeEngine)].getMode();
}

// Reports the cutoff of the arriving engine during a crossfade. In comb mode the value comes from
// the shared comb, since the engine holds just the knob cutoff.
float MarlumeMultimodeFilter::getSoundingCutoffHz() const noexcept
{
    const auto& engine = engines[(size_t)(transitioning ? transitionTo : activeEngine)];
    return engine.getMode() == FxFilterMode::comb ? comb.getCutoffHz() : engine.getCoreCutoffHz();
}
} // namespace marlume::fx
