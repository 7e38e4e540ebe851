/*
 * Steps an envelope through its stages sample by sample, in filled blocks, or by skipping ahead.
 * stage, position and stageLength form a cursor shared by all these paths: setParameters rescales
 * it, while noteOn, beginFadeOut and setLoopSettings redirect it. While loopActive is set
 * getNextLoopValue moves the cursor, otherwise getNextRawValue does, and fillStretch covers only
 * samples that stay inside one stage. Skipping does not work out levels inside attack and decay,
 * so synchroniseCurrentLevel recovers level from the cursor when a fade or a newly enabled loop
 * needs it.
 */
#include "modulation/ModulationEnvelope.h"

#include "common/Numbers.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <emmintrin.h>

namespace marlume::modulation
{

namespace
{
    // Caps a stage at about six hours at 48 kHz; keeps position + 1 and the
    // proportional re-timing far from integer overflow.
    constexpr int maxStageLength = 1 << 30;

    // Only stored as single precision: the steal fade is 0.003f widened to
    // double (0.003000000026077032 s), giving 133 samples at 44.1 kHz.
    constexpr float stealFadeSeconds = 0.003f;

    // Curves this close to 0 avoid std::pow: the attack becomes linear, decay and release a plain
    // square.
    constexpr float curveEpsilon = 0.0001f;

    // Rounds up, so a stage lasts at least one sample. The default attack 0.0005f widens to
    // slightly more than 0.0005, which makes it 25 samples at 48 kHz rather than 24.
    int samplesForSeconds (double seconds, double sampleRate) noexcept
    {
        const auto samples = std::ceil (seconds * sampleRate);

        // The negated test also sends NaN to 1.
        if (! (samples >= 1.0))
            return 1;

        if (samples >= (double) maxStageLength)
            return maxStageLength;

        return (int) samples;
    }

    using common::clampOrKeep;

    bool isLoopStage (EnvelopeStage s) noexcept
    {
        return s == EnvelopeStage::Attack || s == EnvelopeStage::Hold || s == EnvelopeStage::Decay;
    }

    EnvelopeStage stageForLoopIndex (int index) noexcept
    {
        // Index 1 gives stage 2, Hold; the clamp keeps the result among the three loop stages.
        return (EnvelopeStage) (std::uint32_t) (std::clamp (index, 0, 2) + 1);
    }

    int loopIndexOf (EnvelopeStage s) noexcept
    {
        return (int) s - 1;
    }

    /** The progress (float) clamp (position / (stageLength - 1), 0, 1) of
        n samples from first on, for a stage at least two samples long;
        four at a time the same double division, clamp and rounding. */
    void progressRun (float* out, int first, int stageLength, int n) noexcept
    {
        const auto denominator = (double) (stageLength - 1);
        int k = 0;
        if (n >= 4)
        {
            const auto den = _mm_set1_pd (denominator);
            const auto zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
            const auto clamp = [&] (__m128d p) { return _mm_min_pd (one, _mm_max_pd (zero, p)); };
            for (; k + 4 <= n; k += 4)
            {
                const auto at = _mm_add_epi32 (_mm_set1_epi32 (first + k), _mm_setr_epi32 (0, 1, 2, 3));
                const auto lo = clamp (_mm_div_pd (_mm_cvtepi32_pd (at), den));
                // The conversion to double reads only the two low integers, so the shuffle first
                // copies the two high ones down.
                const auto hi = clamp (_mm_div_pd (_mm_cvtepi32_pd (_mm_shuffle_epi32 (at, 0xee)), den));
                _mm_storeu_ps (out + k, _mm_movelh_ps (_mm_cvtpd_ps (lo), _mm_cvtpd_ps (hi)));
            }
        }
        for (; k < n; ++k)
            out[k] = (float) std::clamp ((double) (first + k) / denominator, 0.0, 1.0);
    }
} // namespace

void ModulationEnvelope::setSampleRate (double newSampleRate) noexcept
{
    // The running stage keeps its old length until the next stage begins or setParameters compares
    // the lengths again.
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
}

void ModulationEnvelope::resetToIdle() noexcept
{
    finish();
}

int ModulationEnvelope::getStageLengthForTime (float seconds) const noexcept
{
    return samplesForSeconds ((double) seconds, sampleRate);
}

int ModulationEnvelope::getStealFadeLength() const noexcept
{
    return samplesForSeconds ((double) stealFadeSeconds, sampleRate);
}

int ModulationEnvelope::getLengthForStage (EnvelopeStage s) const noexcept
{
    switch (s)
    {
        case EnvelopeStage::Attack:    return getStageLengthForTime (parameters.attack);
        case EnvelopeStage::Hold:      return getStageLengthForTime (parameters.hold);
        case EnvelopeStage::Decay:     return getStageLengthForTime (parameters.decay);
        case EnvelopeStage::Release:   return getStageLengthForTime (parameters.release);
        case EnvelopeStage::StealFade: return getStealFadeLength();
        // Idle and sustain do not count samples, so their length only has to be positive.
        case EnvelopeStage::Idle:
        case EnvelopeStage::Sustain:
        default:                       return 1;
    }
}

float ModulationEnvelope::getProgress (int atPosition) const noexcept
{
    // A one-sample stage has no distance to divide by; its only sample counts as the end of the
    // stage.
    if (stageLength < 2)
        return 1.0f;

    // Dividing by stageLength - 1 lets the last sample reach 1: five samples give 0, 0.25, 0.5,
    // 0.75 and 1.
    const auto p = (double) atPosition / (double) (stageLength - 1);
    return (float) std::clamp (p, 0.0, 1.0);
}

float ModulationEnvelope::attackLevelAt (float p) const noexcept
{
    return attackIsLinear ? p : std::pow (p, attackExponent);
}

float ModulationEnvelope::decayLevelAt (float p) const noexcept
{
    const auto u = 1.0f - p;
    const auto s = decayCurveIsDefault ? u * u : std::pow (u, decayExponent);
    // Falls from 1 to the sustain level. With sustain 0.8 and the default curve, p = 0.5 gives s =
    // 0.25 and a level of -0.2 * 0.75 + 1 = 0.85.
    return (parameters.sustain - 1.0f) * (1.0f - s) + 1.0f;
}

float ModulationEnvelope::releaseShapeAt (float p) const noexcept
{
    const auto u = 1.0f - p;
    return releaseCurveIsDefault ? u * u : std::pow (u, releaseExponent);
}

void ModulationEnvelope::enterStage (EnvelopeStage s) noexcept
{
    stage = s;
    position = 0;
    stageLength = getLengthForStage (s);
}

void ModulationEnvelope::enterStageAfterAttack() noexcept
{
    // Entering hold would cost at least one sample even at time zero, so a negligible hold is
    // passed over.
    enterStage (parameters.hold > silenceThreshold ? EnvelopeStage::Hold : EnvelopeStage::Decay);
}

void ModulationEnvelope::finish() noexcept
{
    // Parameters, loop settings and note velocity are left alone, so the next noteOn works with
    // the same settings.
    level = 0.0f;
    releaseStartLevel = 0.0f;
    gate = false;
    loopActive = false;
    loopReversing = false;
    loopEngaged = false;
    loopPassCount = 0;
    stage = EnvelopeStage::Idle;
    position = 0;
    stageLength = 1;
}

void ModulationEnvelope::updateVelocityGain() noexcept
{
    // Amount 0 makes the gain 1 for any note and amount 1 makes it the note velocity. Amount 0.5
    // with velocity 0.6 gives 0.5 * -0.4 + 1 = 0.8.
    velocityGain = std::clamp (parameters.velocity * (noteVelocity - 1.0f) + 1.0f, 0.0f, 1.0f);
}

void ModulationEnvelope::setParameters (const EnvelopeParameters& p) noexcept
{
    const auto old = parameters;
    parameters.attack = clampOrKeep (p.attack, 0.0f, 20.0f, old.attack);
    parameters.hold = clampOrKeep (p.hold, 0.0f, 10.0f, old.hold);
    parameters.decay = clampOrKeep (p.decay, 0.0f, 20.0f, old.decay);
    parameters.sustain = clampOrKeep (p.sustain, 0.0f, 1.0f, old.sustain);
    parameters.release = clampOrKeep (p.release, 0.001f, 35.0f, old.release);
    parameters.velocity = clampOrKeep (p.velocity, 0.0f, 1.0f, old.velocity);
    parameters.depth = clampOrKeep (p.depth, 0.0f, 1.0f, old.depth);
    parameters.attackCurve = clampOrKeep (p.attackCurve, -1.0f, 1.0f, old.attackCurve);
    parameters.decayCurve = clampOrKeep (p.decayCurve, -1.0f, 1.0f, old.decayCurve);
    parameters.releaseCurve = clampOrKeep (p.releaseCurve, -1.0f, 1.0f, old.releaseCurve);

    const auto a = parameters.attackCurve;
    attackIsLinear = std::abs (a) <= curveEpsilon;
    // Curve 1 gives exponent 0.2 and a fast rise, curve -1 gives 5 and a slow one: halfway
    // through, the levels are about 0.87 and 0.03.
    attackExponent = a > 0.0f ? 1.0f / (4.0f * a + 1.0f) : 1.0f - 4.0f * a;

    const auto d = parameters.decayCurve;
    decayCurveIsDefault = std::abs (d) <= curveEpsilon;
    // Curve 1 gives exponent 8, which drops quickly at first; curve -1 gives 0.5, which drops
    // late. Release uses the same rule.
    decayExponent = decayCurveIsDefault ? 2.0f : std::pow (2.0f, 2.0f * d + 1.0f);

    const auto r = parameters.releaseCurve;
    releaseCurveIsDefault = std::abs (r) <= curveEpsilon;
    releaseExponent = releaseCurveIsDefault ? 2.0f : std::pow (2.0f, 2.0f * r + 1.0f);

    updateVelocityGain();

    // Steal fade is left out because its length does not depend on the parameters.
    if (stage == EnvelopeStage::Attack || stage == EnvelopeStage::Hold
        || stage == EnvelopeStage::Decay || stage == EnvelopeStage::Release)
    {
        const auto newLength = getLengthForStage (stage);

        if (newLength != stageLength)
        {
            // Keeps the share of the stage already played: sample 50 of 100 becomes 100 of 200.
            // Rounding may give newLength itself, as with 99 of 100 shortened to 10; the next step
            // then ends the stage.
            const auto ratio = stageLength > 0 ? (double) position / (double) stageLength : 1.0;
            stageLength = newLength;
            const auto scaled = std::nearbyint ((double) newLength * ratio); // ties to even
            position = (int) std::clamp (scaled, 0.0, (double) newLength);
        }
    }
}

void ModulationEnvelope::setLoopSettings (const EnvelopeLoopSettings& s) noexcept
{
    const auto clean = s.sanitised();

    // Sending the same settings again must not disturb a running loop, because the code below
    // resets its direction and pass count.
    if (clean == loop)
        return;

    const auto fading = stage == EnvelopeStage::Release || stage == EnvelopeStage::StealFade;

    // Outside a loop level may lag behind the cursor after skipped samples, and from here on the
    // loop path is trusted to keep it current.
    if (s.enabled && ! loopActive && ! loopEngaged && gate && ! fading)
        synchroniseCurrentLevel();

    // Mirrors the position so that the level does not jump when the direction turns forward: in a
    // stage of 100 samples, backward position 20 and forward position 79 both mean progress 79/99.
    if (loopReversing)
        position = std::max (0, stageLength - 1 - position);

    loop = clean;
    loopReversing = false;
    loopPassCount = 0;

    if (s.enabled && gate && ! fading)
    {
        loopActive = stage != EnvelopeStage::Idle;

        if (stage == EnvelopeStage::Idle)
            return;

        loopEngaged = true;

        // Walking forward from sustain or from a stage past the loop end would never meet the end,
        // so these jump to the start. A stage before the loop start simply walks in.
        if (stage == EnvelopeStage::Sustain || loopIndexOf (stage) > loop.end)
            enterStage (stageForLoopIndex (loop.start));
    }
    else
    {
        // loopEngaged stays set, because level still comes from the loop path; a note off before
        // the next step then uses it as it is.
        loopActive = false;
    }
}

void ModulationEnvelope::noteOn (float velocity) noexcept
{
    gate = true;
    loopActive = loop.enabled;
    loopEngaged = loop.enabled;
    loopReversing = false;
    loopPassCount = 0;

    noteVelocity = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f;
    updateVelocityGain();

    level = 0.0f;
    releaseStartLevel = 0.0f;

    // Without a loop a negligible attack is skipped. With one the stage is still entered, so the
    // loop has all three stages to walk.
    if (! loop.enabled && parameters.attack <= silenceThreshold)
    {
        level = 1.0f;
        enterStageAfterAttack();
    }
    else
    {
        enterStage (EnvelopeStage::Attack);
    }
}

void ModulationEnvelope::beginFadeOut (EnvelopeStage fadeStage) noexcept
{
    // The fade must start from the level actually reached, which skipping may have left
    // uncomputed. Loop samples always store their level, and recomputing it here would ignore a
    // backward pass.
    if (! loopActive && ! loopEngaged)
        synchroniseCurrentLevel();

    loopReversing = false;
    gate = false;
    loopActive = false;

    // A fade that interrupts another one starts from the level reached so far; an envelope that is
    // already silent goes straight to idle.
    if (stage != EnvelopeStage::Idle && level > silenceThreshold)
    {
        releaseStartLevel = level;
        enterStage (fadeStage);
    }
    else
    {
        finish();
    }
}

void ModulationEnvelope::noteOff() noexcept
{
    beginFadeOut (EnvelopeStage::Release);
}

void ModulationEnvelope::beginStealFade() noexcept
{
    beginFadeOut (EnvelopeStage::StealFade);
}

void ModulationEnvelope::synchroniseCurrentLevel() noexcept
{
    switch (stage)
    {
        case EnvelopeStage::Idle:    level = 0.0f; break;
        case EnvelopeStage::Attack:  level = attackLevelAt (getProgress (position)); break;
        case EnvelopeStage::Hold:    level = 1.0f; break;
        case EnvelopeStage::Decay:
            level = parameters.sustain == 1.0f ? 1.0f : decayLevelAt (getProgress (position));
            break;
        case EnvelopeStage::Sustain: level = parameters.sustain; break;
        // Both fades store level on each step, even when skipping, so it is already current.
        case EnvelopeStage::Release:
        case EnvelopeStage::StealFade:
        default:                     break;
    }
}

float ModulationEnvelope::stepFadeOut (float p) noexcept
{
    level = stage == EnvelopeStage::Release ? releaseStartLevel * releaseShapeAt (p)
                                            : releaseStartLevel * (1.0f - p);
    ++position;

    // The sample that ends the fade is given out as exactly 0, and the stage is idle when the call
    // returns.
    if (position >= stageLength || level <= silenceThreshold)
    {
        finish();
        return 0.0f;
    }

    return level;
}

float ModulationEnvelope::getNextRawValue() noexcept
{
    if (loopActive)
        return getNextLoopValue();

    // From here on level may lag behind the cursor, so beginFadeOut has to recompute it.
    loopEngaged = false;

    switch (stage)
    {
        case EnvelopeStage::Attack:
        {
            level = attackLevelAt (getProgress (position));
            ++position;

            if (position < stageLength)
                return level;

            // The last attack sample is forced to exactly 1; the stage entered here begins with
            // the following sample.
            level = 1.0f;
            enterStageAfterAttack();
            return 1.0f;
        }

        case EnvelopeStage::Hold:
        {
            level = 1.0f;
            ++position;

            if (position >= stageLength)
                enterStage (EnvelopeStage::Decay);

            return 1.0f;
        }

        case EnvelopeStage::Decay:
        {
            const auto sustainIsFull = parameters.sustain == 1.0f;
            level = sustainIsFull ? 1.0f : decayLevelAt (getProgress (position));
            ++position;

            if (position < stageLength)
                return level;

            level = parameters.sustain;
            enterStage (EnvelopeStage::Sustain);
            return level;
        }

        case EnvelopeStage::Sustain:
            level = parameters.sustain;
            return level;

        case EnvelopeStage::Release:
        case EnvelopeStage::StealFade:
            return stepFadeOut (getProgress (position));

        case EnvelopeStage::Idle:
        default:
            level = 0.0f;
            return 0.0f;
    }
}

float ModulationEnvelope::getNextLoopValue() noexcept
{
    if (! isLoopStage (stage))
    {
        // The loop path only walks attack, hold and decay; anything else
        // continues on the normal path.
        loopActive = false;
        // loopActive has to be cleared before this call, or the two methods would call each other
        // without end.
        return getNextRawValue();
    }

    const auto p = getProgress (position);
    // A backward pass still counts position upwards and only reads the curve from its far end.
    const auto q = loopReversing ? 1.0f - p : p;

    if (stage == EnvelopeStage::Hold)
        level = 1.0f;
    else if (stage == EnvelopeStage::Attack)
        level = attackLevelAt (q);
    else
        level = decayLevelAt (q);

    ++position;

    if (position < stageLength)
        return level;

    const auto index = loopIndexOf (stage);
    auto next = index;
    auto leave = false;

    if (loopReversing)
    {
        // Back at the loop start, the same stage is played again, now forwards.
        if (index == loop.start)
            loopReversing = false;
        else
            next = index - 1;
    }
    else if (index == loop.end && ! (loop.repeats != 0 && loopPassCount >= loop.repeats))
    {
        // With repeats 2 the first two arrivals at the end jump back and the third one carries on.
        if (loop.repeats != 0)
            ++loopPassCount;

        // Back and forth replays the end stage in reverse first: a loop over 0..1 runs attack,
        // hold, hold reversed, attack reversed, attack and so on.
        loopReversing = loop.direction == 1;
        next = loopReversing ? index : loop.start;
    }
    else
    {
        // Serves stages ahead of the loop end and loops that have used up their repeats. A loop
        // ending at hold still walks through decay on this path before it reaches sustain.
        leave = index == 2;
        next = index + 1;
    }

    if (leave)
    {
        enterStage (EnvelopeStage::Sustain);
        loopActive = false;
    }
    else
    {
        enterStage (stageForLoopIndex (next));
    }

    return level;
}

int ModulationEnvelope::samplesLeftInStretch() const noexcept
{
    // The samples from now on whose step only moves the position (the last
    // sample of a stage enters the next one) or, in sustain, holds the level.
    if (loopActive)
        return isLoopStage (stage) ? stageLength - 1 - position : 0;

    switch (stage)
    {
        case EnvelopeStage::Attack:
        case EnvelopeStage::Hold:
        case EnvelopeStage::Decay:   return stageLength - 1 - position;
        // Sustain sets no limit of its own; the caller caps this with the samples it still wants.
        case EnvelopeStage::Sustain: return INT_MAX;
        case EnvelopeStage::Release:
        case EnvelopeStage::StealFade:
        case EnvelopeStage::Idle:
        default:                     return 0;
    }
}

void ModulationEnvelope::fillStretch (float* levels, int n) noexcept
{
    // What getNextRawValue (or, looping, getNextLoopValue) gives for each of
    // the n samples, none of which leaves the stage.
    if (! loopActive)
        loopEngaged = false;

    // Writes the progress into levels and then converts it in place. Curves that need std::pow use
    // scalar throughout; the others go four at a time, with scalar taking the remainder.
    const auto curve = [&] (bool power, auto&& vector, auto&& scalar)
    {
        // A stretch of at least one sample implies a stage of at least two, so the divisor in
        // progressRun is never 0.
        progressRun (levels, position, stageLength, n);
        if (loopActive && loopReversing)
            for (int k = 0; k < n; ++k)
                levels[k] = 1.0f - levels[k];

        int k = 0;
        if (! power)
            for (; k + 4 <= n; k += 4)
                _mm_storeu_ps (levels + k, vector (_mm_loadu_ps (levels + k)));
        for (; k < n; ++k)
            levels[k] = scalar (levels[k]);
    };

    const auto fill = [&] (float value)
    {
        for (int k = 0; k < n; ++k)
            levels[k] = value;
    };

    const auto attack = [this] (float p) { return attackLevelAt (p); };
    const auto decay = [this] (float p) { return decayLevelAt (p); };
    const auto one = _mm_set1_ps (1.0f);
    const auto sustainLessOne = _mm_set1_ps (parameters.sustain - 1.0f);

    switch (stage)
    {
        case EnvelopeStage::Attack:
            curve (! attackIsLinear, [] (__m128 p) { return p; }, attack);
            break;

        case EnvelopeStage::Hold:
            fill (1.0f);
            break;

        case EnvelopeStage::Decay:
            if (! loopActive && parameters.sustain == 1.0f)
                fill (1.0f);
            else
                curve (! decayCurveIsDefault,
                       [&] (__m128 p)
                       {
                           const auto u = _mm_sub_ps (one, p);
                           const auto s = _mm_mul_ps (u, u);
                           return _mm_add_ps (_mm_mul_ps (sustainLessOne, _mm_sub_ps (one, s)), one);
                       },
                       decay);
            break;

        case EnvelopeStage::Sustain:
            fill (parameters.sustain);
            break;

        case EnvelopeStage::Release:
        case EnvelopeStage::StealFade:
        case EnvelopeStage::Idle:
        default:
            return;
    }

    // Sustain has no end, so counting its samples would let position grow without limit.
    if (stage != EnvelopeStage::Sustain)
        position += n;
    // Relies on n being at least 1, which getNextRawValues ensures.
    level = levels[n - 1];
}

int ModulationEnvelope::getNextRawValues (float* levels, int n, bool stopWhenIdle) noexcept
{
    int s = 0;
    while (s < n)
    {
        // Samples inside a stage are filled in bulk; the one that ends a stage, and each sample of
        // a fade, takes the single-step path below.
        if (const auto stretch = std::min (n - s, samplesLeftInStretch()); stretch > 0)
        {
            fillStretch (levels + s, stretch);
            s += stretch;
            continue;
        }

        levels[s++] = getNextRawValue();
        // The sample that reaches idle is written and counted; the rest of levels is left
        // untouched.
        if (stopWhenIdle && stage == EnvelopeStage::Idle)
            break;
    }
    return s;
}

void ModulationEnvelope::advanceWithoutOutput() noexcept
{
    if (loopActive)
    {
        // Loop samples are computed even without output, because beginFadeOut takes level as
        // current while a loop runs.
        getNextLoopValue();
        return;
    }

    loopEngaged = false;

    switch (stage)
    {
        case EnvelopeStage::Attack:
            // Inside the stage level is deliberately not updated, which saves the curve
            // calculation.
            if (++position >= stageLength)
            {
                level = 1.0f;
                enterStageAfterAttack();
            }
            break;

        case EnvelopeStage::Hold:
            level = 1.0f;
            if (++position >= stageLength)
                enterStage (EnvelopeStage::Decay);
            break;

        case EnvelopeStage::Decay:
            if (++position >= stageLength)
            {
                level = parameters.sustain;
                enterStage (EnvelopeStage::Sustain);
            }
            break;

        case EnvelopeStage::Sustain:
            level = parameters.sustain;
            break;

        case EnvelopeStage::Release:
        case EnvelopeStage::StealFade:
            // Fades must be computed, since falling to the silence threshold can end them before
            // their full length.
            getNextRawValue();
            break;

        case EnvelopeStage::Idle:
        default:
            level = 0.0f;
            break;
    }
}

void ModulationEnvelope::advanceWithoutOutput (int count) noexcept
{
    if (count <= 0)
        return;

    auto remaining = count;

    // getNextLoopValue clears loopActive when the loop is left, and the faster skipping below
    // takes over the remaining samples.
    while (remaining > 0 && loopActive)
    {
        getNextLoopValue();
        --remaining;
    }

    while (remaining > 0)
    {
        // After rescaling, position may equal stageLength; such a stage still takes one sample, as
        // it does when stepping.
        const auto left = std::max (1, stageLength - position);

        if (stage == EnvelopeStage::Idle)
        {
            level = 0.0f;
            break;
        }

        // Sustain holds until a note off, so it absorbs all remaining samples at once.
        if (stage == EnvelopeStage::Sustain)
        {
            level = parameters.sustain;
            break;
        }

        if (isLoopStage (stage))
        {
            if (stage == EnvelopeStage::Hold)
                level = 1.0f;

            // With 10 samples left, skipping 9 stays in the stage, while skipping 10 uses it up
            // and enters the next one.
            if (remaining < left)
            {
                position += remaining;
                break;
            }

            remaining -= left;

            if (stage == EnvelopeStage::Attack)
            {
                level = 1.0f;
                enterStageAfterAttack();
            }
            else if (stage == EnvelopeStage::Hold)
            {
                enterStage (EnvelopeStage::Decay);
            }
            else
            {
                level = parameters.sustain;
                enterStage (EnvelopeStage::Sustain);
            }

            continue;
        }

        // Release and steal fade fall monotonically, so testing only the last
        // sample of the stretch against the silence threshold finishes on
        // the same sample as per-sample stepping.
        const auto taken = std::min (left, remaining);
        const auto p = getProgress (position + taken - 1);
        // One sample short, because stepFadeOut adds the last step itself.
        position += taken - 1;
        stepFadeOut (p);
        remaining -= taken;

        if (stage == EnvelopeStage::Idle)
            break;
    }

    loopEngaged = false;
}

EnvelopePlaybackSnapshot ModulationEnvelope::getPlaybackSnapshot() const noexcept
{
    EnvelopePlaybackSnapshot snapshot;
    snapshot.stage = (int) stage;

    // Idle and sustain report progress 0. On a backward loop pass the value still rises, since it
    // follows position and not the direction.
    if (stage != EnvelopeStage::Idle && stage != EnvelopeStage::Sustain)
        snapshot.progress = getProgress (position);

    return snapshot;
}

} // namespace marlume::modulation
