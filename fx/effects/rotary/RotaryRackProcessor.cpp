/*
 * Turns a stereo buffer into the sound of two spinning speakers, a horn for the highs and a drum
 * for the lows, and blends it with the dry input. Parameters are only stored when they arrive;
 * render and the control tick move the smoothed values toward them. Before each block the position
 * given to setBlockContext is compared with the expected one, and rotors and ramps are carried
 * over any gap. render then cuts the block at control ticks: controlCounter holds the samples left
 * until the next tick, which moves the rotor speeds and gives both voices new ramp targets.
 */
#include "fx/effects/rotary/RotaryRackProcessor.h"

#include "common/SampleSanitiser.h"
#include "fx/RackParameterBankKind.h"
#include "fx/effects/shared/MagnitudeRangeScan.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr double twoPi = 6.283185307179586;
constexpr float quarterPi = 0.7853981633974483f;
constexpr float halfPi = 1.5707963267948966f;

// Per-sample coefficient of a one-pole glide, with the time held to 1 to 500 ms. 20 ms at 48000 Hz
// spans 960 samples and gives exp(-1/960), about 0.99896, the share of the remaining distance kept
// after each sample.
float smoothing (float milliseconds, double rate) noexcept
{
    const auto seconds = milliseconds < 1.0f ? 0.001 : std::min (500.0, (double)milliseconds) * 0.001;
    return (float)std::exp (-1.0 / (seconds * rate));
}

} // namespace

void RotaryRackProcessor::RotorDynamics::setTarget (float hz) noexcept
{
    // render sets the target on every block, so an unchanged speed must leave a settled rotor
    // settled; otherwise its ticks would never stop working.
    if (hz != targetHz)
        settled = false;
    targetHz = hz;
}

void RotaryRackProcessor::RotorDynamics::tick (int interval) noexcept
{
    if (settled)
        return;

    // The exponentials are kept until the interval changes or prepare clears the flag, so anything
    // that alters the profile or the rotor's sample rate has to clear it too.
    if (!coefficientsValid || coefficientInterval != interval)
    {
        // Seconds covered by one tick: 16 samples at 48000 Hz are 0.333 ms. With a 0.5 s time
        // constant the coefficient becomes about 0.99933, and the floor of 0.05 s keeps a zero
        // time from dividing by zero.
        const auto step = interval / sampleRate;
        accelerationCoefficient = std::exp (-step / std::max (0.05, (double)profile.accelerationSeconds));
        decelerationCoefficient = std::exp (-step / std::max (0.05, (double)profile.decelerationSeconds));
        coefficientInterval = interval;
        coefficientsValid = true;
    }

    // Speeding up and slowing down have their own inertia. From 1 Hz toward 2 Hz with a
    // coefficient of 0.99933, one tick gives 2 - 0.99933 = 1.00067 Hz.
    const auto c = currentHz < targetHz ? accelerationCoefficient : decelerationCoefficient;
    auto hz = (float)(targetHz + c * ((double)currentHz - targetHz));
    // In float the glide stalls a few 1e-4 Hz short of its target, where a
    // step no longer moves the speed: it lands on the target there, so the
    // rotor settles and its ticks stop.
    if (hz == currentHz)
        hz = targetHz;
    if (!std::isfinite (hz) || std::fpclassify (hz) == FP_SUBNORMAL)
        hz = 0.0f;
    currentHz = std::min (hz, maxHz);
    // Radians per sample, signed by the direction of rotation: 6 Hz at 48000 Hz is about 0.000785.
    // It changes only here, so a rotor has to tick once before advanceAngle turns it at its speed.
    angleIncrement = profile.rotationSign * currentHz * twoPi / sampleRate;
    settled = currentHz == targetHz;
}

void RotaryRackProcessor::RotorDynamics::advanceAngle() noexcept
{
    angle += angleIncrement;
    // One correction is enough as long as a single sample turns the rotor by less than a full
    // circle.
    if (angle >= twoPi)
        angle -= twoPi;
    else if (angle < 0.0)
        angle += twoPi;
    // Written as a negation so that a NaN is caught as well. It also catches a tiny negative angle
    // whose sum with twoPi rounds to twoPi itself, which the range excludes.
    if (!(angle >= 0.0 && angle < twoPi))
        angle = 0.0;
}

void RotaryRackProcessor::RotorDynamics::skipTicks (std::int64_t ticks, int interval) noexcept
{
    // Tick by tick while the speed glides (the block loop's arithmetic, so
    // the speed lands where it would), then at the settled speed at once.
    auto turned = 0.0;
    for (; ticks > 0 && !settled; --ticks)
    {
        // The tick comes before its samples turn, the order render uses, so each interval is
        // counted at its new speed.
        tick (interval);
        turned += (double)interval * angleIncrement;
    }
    turned += (double)ticks * (double)interval * angleIncrement;

    // fmod keeps the sign of its input, so a rotor turning backwards can land between -twoPi and 0
    // and needs one turn added.
    angle = std::fmod (angle + turned, twoPi);
    if (angle < 0.0)
        angle += twoPi;
    if (!(angle >= 0.0 && angle < twoPi))
        angle = 0.0;
}

RotaryRackProcessor::RotaryRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
}

RotaryRackProcessor::~RotaryRackProcessor()
{
    hornVoice.release();
    drumVoice.release();
    cabinet.release();
}

int RotaryRackProcessor::getParameterBankKind() const noexcept
{
    return (int)RackParameterBankKind::rotary;
}

// Stores the settings without touching a smoothed value or a rotor, so a change is heard as a
// glide over the following blocks. An index beyond the block's count, or a non-finite value, takes
// the fallback; the two switches read as off in that case, except that an infinite positive value
// passes the 0.5 threshold.
void RotaryRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    const auto has = [&block] (int index)
    { return block.count >= index + 1; };
    const auto ranged = [&] (int index, float low, float high, float fallback)
    {
        if (!has (index))
            return fallback;
        const auto v = block.values[(size_t)index];
        return std::isfinite (v) ? std::clamp (v, low, high) : fallback;
    };

    fast = has (130) && block.values[130] >= 0.5f;
    width = ranged (131, 0.0f, 1.0f, 0.7f);
    balance = ranged (132, -1.0f, 1.0f, 0.0f);
    mix = ranged (133, 0.0f, 1.0f, 1.0f);
    bypass = has (134) && block.values[134] >= 0.5f;
}

// Sets up rotors, geometry, voices and smoothers for a new rate, starting them at the current
// settings, so nothing glides at the start. Without a positive rate, a positive block size and two
// channels the processor stays unprepared, and render returns at once.
void RotaryRackProcessor::prepare (const RackProcessSpec& spec)
{
    // The negated comparison rejects a NaN rate along with zero and negative ones.
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }
    prepared = spec.numChannels >= 2;
    if (!prepared)
        return;

    sampleRate = spec.sampleRate;
    const auto r8 = std::max (8000.0, sampleRate);

    const auto setUpRotor = [&] (RotorDynamics& rotor, const RotaryRotorProfile& row)
    {
        rotor.profile = row;
        rotor.targetHz = fast ? row.fastHz : row.slowHz;
        // The rotor starts at its target speed but not settled: the tick at the end of prepare
        // must still run once to work out angleIncrement.
        rotor.currentHz = rotor.targetHz;
        rotor.maxHz = 1.15f * std::max (row.slowHz, row.fastHz);
        rotor.settled = false;
        rotor.coefficientsValid = false;
        rotor.sampleRate = r8;
    };
    setUpRotor (horn, profile.horn);
    setUpRotor (drum, profile.drum);

    const auto& identity = getCreationContext().identity;
    // The horn takes the lowest 16 bits and the drum the next 16, so the same seed and instance
    // give the same starting angles. A value of 0x4000 is 16384/65536, a quarter turn; dividing by
    // 65536 keeps the result below a full one.
    const auto x = getCreationContext().seed ^ (std::uint64_t)identity.instanceUuid.hashCode64();
    horn.angle = twoPi * (double)(x & 0xFFFFu) / 65536.0;
    drum.angle = twoPi * (double)((x >> 16) & 0xFFFFu) / 65536.0;

    const auto rE = (std::isfinite (sampleRate) && sampleRate >= 8000.0) ? sampleRate : 48000.0;
    // The preamp's envelope rises with a 6 ms time constant and falls with 120 ms.
    envelopeAttack = (float)std::exp (-1.0 / (0.006 * rE));
    envelopeRelease = (float)std::exp (-1.0 / (0.12 * rE));
    envelope = 0.0f;

    crossover.prepare (r8, profile.crossoverHz);

    geometry.setProfile (profile);
    hornMinimumGain = std::pow (10.0f, profile.horn.minimumGainDb / 20.0f);
    drumMinimumGain = std::pow (10.0f, profile.drum.minimumGainDb / 20.0f);
    // A definite starting width for the geometry, recorded in cachedWidth. The control tick below
    // replaces it when the width setting differs from 0.7.
    geometry.setWidth (0.7f);
    cachedWidth = 0.7f;
    micPositionsValid = true;

    hornVoice.prepare (sampleRate, profile, true);
    drumVoice.prepare (sampleRate, profile, false);
    cabinet.prepare (rE);

    widthCoefficient = smoothing (profile.widthSmoothingMs, sampleRate);
    const auto interval = profile.controlIntervalSamples < 2 ? 16 : profile.controlIntervalSamples;
    // Width moves once per tick, so its coefficient is the per-sample one raised to the interval:
    // one step covers the same distance as that many single steps.
    widthCoefficientPerTick = std::pow (widthCoefficient, (float)interval);
    balanceCoefficient = smoothing (profile.balanceSmoothingMs, sampleRate);
    mixCoefficient = smoothing (profile.mixSmoothingMs, sampleRate);
    bypassCoefficient = (float)std::exp (-1.0 / (0.02 * sampleRate));

    smoothedWidth = width;
    smoothedBalance = balance;
    smoothedMix = mix;
    bypassGain = bypass ? 1.0f : 0.0f;
    // Clearing the flags makes the first rendered sample compute both gain pairs, even where the
    // cached setting happens to equal the new one.
    balanceValid = mixValid = false;
    slotBypass.prepare (sampleRate);
    controlCounter = 0;
    // Positions from before prepare no longer count: the next block context only starts the count
    // and skips nothing.
    positionKnown = contextFresh = false;
    // Has to come last, since it needs the rotor angles, the geometry and the prepared voices. It
    // gives the voices their first targets and fills controlCounter.
    runControlTick();
}

// Clears only what holds sound: the envelope, the filters and the delays. Rotor angles and speeds,
// smoothed settings and the tick count stay, so the control side runs on without a jump.
void RotaryRackProcessor::reset() noexcept
{
    envelope = 0.0f;
    crossover.reset();
    hornVoice.reset();
    drumVoice.reset();
    cabinet.reset();
}

// Called when the previous interval is used up. Speeds move first, then the width, and last the
// voices get targets for the angle at the start of this interval, which their ramps reach at its
// end.
void RotaryRackProcessor::runControlTick() noexcept
{
    const auto interval = profile.controlIntervalSamples < 2 ? 16 : profile.controlIntervalSamples;
    controlCounter = interval;
    horn.tick (interval);
    drum.tick (interval);

    smoothedWidth = width + widthCoefficientPerTick * (smoothedWidth - width);
    const auto w = std::isfinite (smoothedWidth) ? std::clamp (smoothedWidth, 0.0f, 1.0f) : 0.7f;
    // The microphone positions are recomputed only when the held width has changed, so a width at
    // rest costs nothing here.
    if (!micPositionsValid || w != cachedWidth)
    {
        geometry.setWidth (w);
        cachedWidth = w;
        micPositionsValid = true;
    }

    hornVoice.setTargets (geometry.evaluateWithMinimumGain (profile.horn, horn.angle, hornMinimumGain), interval);
    drumVoice.setTargets (geometry.evaluateWithMinimumGain (profile.drum, drum.angle, drumMinimumGain), interval);
}

// Has to run before the block it describes. The flag it sets is used up by one catch-up, so a
// position is never applied twice.
void RotaryRackProcessor::setBlockContext (const RackBlockContext& context) noexcept
{
    RackEffectProcessor::setBlockContext (context);
    contextPosition = context.host.rackSamplePosition;
    contextFresh = true;
}

// Compares the block's position with where the last one ended. A block of 512 samples at 10240
// sets the expected position to 10752; if the next context says 11776, then 1024 samples were
// skipped. The gap is capped at 2^40 samples.
void RotaryRackProcessor::catchUpSkippedSamples (int numSamples) noexcept
{
    if (!contextFresh)
        return;
    contextFresh = false;

    // A position behind the expected one is a rack reset or a new chain: the
    // count starts again from it.
    if (prepared && positionKnown && contextPosition > expectedPosition)
        skipSamples (std::min<std::int64_t> (contextPosition - expectedPosition, (std::int64_t)1 << 40));
    expectedPosition = contextPosition + numSamples;
    positionKnown = true;
}

// Works in three parts: the rest of the current interval, whole ticks on the rotors alone, then
// the last two ticks in full. With an interval of 16, 10 samples left in it and 100 to skip, 10
// are turned first; the other 90 need 6 ticks, of which 4 take the short way, and the last two
// cover 16 and 10 samples, leaving controlCounter at 6.
void RotaryRackProcessor::skipSamples (std::int64_t samples) noexcept
{
    const auto interval = controlInterval();
    horn.setTarget (fast ? profile.horn.fastHz : profile.horn.slowHz);
    drum.setTarget (fast ? profile.drum.fastHz : profile.drum.slowHz);

    // The per-sample smoothers, in closed form.
    const auto settle = [] (float& value, float target, float coefficient, std::int64_t n)
    {
        if (value == target)
            return;
        // The coefficient to the power n does n smoothing steps at once: with 0.5 and n = 3, a
        // value of 1 heading for 0 becomes 0.125.
        const auto next = target + (float)std::pow ((double)coefficient, (double)n) * (value - target);
        // Landing exactly on the target matters because render takes its faster paths only when
        // the smoothed value equals the setting.
        value = std::abs (next - target) <= 1.0e-7f * std::max (1.0f, std::abs (target)) ? target : next;
    };
    settle (smoothedBalance, balance, balanceCoefficient, samples);
    settle (smoothedMix, mix, mixCoefficient, samples);
    // The skipped blocks were silent: the preamp's envelope only releases.
    settle (envelope, 0.0f, envelopeRelease, samples);
    if (envelope < 1.0e-24f)
        envelope = 0.0f;

    // Up to the next tick, sample by sample as the block loop turns them.
    const auto turnBy = [this] (std::int64_t n)
    {
        // Added up one sample at a time rather than multiplied out, so the angle rounds as it does
        // in render. Callers pass no more than the current interval's remainder, which keeps the
        // loop short and the casts in range.
        for (std::int64_t i = 0; i < n; ++i)
        {
            horn.advanceAngle();
            drum.advanceAngle();
        }
        hornVoice.skipRamps ((int)n);
        drumVoice.skipRamps ((int)n);
        controlCounter -= (int)n;
    };
    const auto before = std::min<std::int64_t> (samples, std::max (0, controlCounter));
    turnBy (before);
    samples -= before;
    if (samples <= 0)
        return;

    // Every tick but the last two on the rotors alone: those two run as in a
    // block, so the microphones' ramps start from where they would stand.
    const auto ticks = (samples + interval - 1) / interval;
    if (ticks > 2)
    {
        const auto k = ticks - 2;
        horn.skipTicks (k, interval);
        drum.skipTicks (k, interval);
        // The same power rule for the width, over the k ticks that runControlTick does not see.
        smoothedWidth = width + (float)std::pow ((double)widthCoefficientPerTick, (double)k) * (smoothedWidth - width);
        samples -= k * interval;
    }
    while (samples > 0)
    {
        runControlTick();
        const auto n = std::min<std::int64_t> (samples, controlCounter);
        turnBy (n);
        samples -= n;
    }
}

void RotaryRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // Comes before any rendering, so that the next control tick reads angles that already include
    // the skipped time.
    catchUpSkippedSamples (buffer.getNumSamples());
    if (slotBypass.beginProcess (prepared))
    {
        // Back from a slot bypass that let blocks pass untouched: the voices
        // start again from silence and fade in from dry.
        reset();
        bypassGain = 1.0f;
    }
    render (buffer);
}

void RotaryRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    // Bypassed blocks are counted too; otherwise they would look like skipped samples when the
    // effect resumes.
    catchUpSkippedSamples (buffer.getNumSamples());
    // Faded out, or nothing heard since prepare: the buffer passes on, held
    // within ±8 with a non-finite sample as 0, as the running path takes it
    // in; a clean buffer is only scanned.
    if (slotBypass.beginBypassed (prepared, bypassGain))
        render (buffer);
    else
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            MagnitudeRangeScan::holdWithin (buffer.getWritePointer (channel), buffer.getNumSamples(), Sanitise::Limit::plus18dB, wideScan);
}

// Processes channels 0 and 1 in place and leaves further channels alone. Each pass of the loop
// handles one stretch from input to output before the next begins, carrying all filter and
// smoothing state along.
void RotaryRackProcessor::render (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (!prepared || buffer.getNumChannels() < 2 || numSamples < 1)
        return;
    slotBypass.markRendered();

    juce::ScopedNoDenormals noDenormals;
    buffer.setNotClear();
    horn.setTarget (fast ? profile.horn.fastHz : profile.horn.slowHz);
    drum.setTarget (fast ? profile.drum.fastHz : profile.drum.slowHz);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // Control tick by control tick: the input side for the stretch, both
    // rotors' microphones over it, then the output side.
    constexpr int stretch = 64;
    alignas (16) float highL[stretch], highR[stretch], lowL[stretch], lowR[stretch];
    alignas (16) float horn0[stretch], horn1[stretch], drum0[stretch], drum1[stretch];
    for (int start = 0; start < numSamples;)
    {
        if (controlCounter < 1)
            runControlTick();
        // A stretch ends at the next tick, the block's end or 64 samples, whichever is nearest.
        // With 10 samples left in an interval of 16, a block of 100 is cut into 10, five times 16,
        // and 10.
        const auto n = std::min ({controlCounter, numSamples - start, stretch});
        controlCounter -= n;
        auto* l = left + start;
        auto* r = right + start;

        // The audio below does not read the angles; the next control tick does, so they may be
        // turned for the whole stretch ahead of it.
        for (int i = 0; i < n; ++i)
        {
            horn.advanceAngle();
            drum.advanceAngle();
        }

        // The input held to ±8 (non-finite as 0), four samples at a time, and
        // the peak the preamp's envelope follows; then the envelope, sample
        // by sample.
        alignas (16) float envelopes[stretch + 4];
        auto at = 0;
        {
            const auto signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (3.4028235e38f);
            const auto limit = _mm_set1_ps (Sanitise::Limit::plus18dB), one = _mm_set1_ps (1.0f);
            // The comparison fails for NaN and infinity and masks them to 0, so infinity becomes
            // silence and not the limit, while 20 becomes 8.
            const auto held = [&] (__m128 x)
            { return _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (signBit, x), largest), _mm_min_ps (_mm_max_ps (x, _mm_xor_ps (limit, signBit)), limit)); };
            for (; at + 4 <= n; at += 4)
            {
                const auto xL = held (_mm_loadu_ps (l + at)), xR = held (_mm_loadu_ps (r + at));
                // The held input goes back into the buffer because the blend at the end of the
                // stretch reads it as the dry signal.
                _mm_storeu_ps (l + at, xL);
                _mm_storeu_ps (r + at, xR);
                // The louder channel drives one envelope for both. Capping it at 1 keeps the
                // envelope in 0 to 1, so the preamp's level never drops below 0.86.
                _mm_store_ps (envelopes + at, _mm_min_ps (_mm_max_ps (_mm_andnot_ps (signBit, xL), _mm_andnot_ps (signBit, xR)), one));
            }
        }
        for (; at < n; ++at)
        {
            const auto xL = Sanitise::clamped (l[at], Sanitise::Limit::plus18dB);
            const auto xR = Sanitise::clamped (r[at], Sanitise::Limit::plus18dB);
            l[at] = xL;
            r[at] = xR;
            envelopes[at] = std::min (1.0f, std::max (std::abs (xL), std::abs (xR)));
        }
        for (int k = 0; k < n; ++k)
        {
            const auto peak = envelopes[k];
            // Rises with the attack coefficient and falls with the release one. At 48000 Hz the
            // attack is about 0.99653, so an envelope of 0.5 under a peak of 1 moves to about
            // 0.5017.
            envelope = peak + (peak > envelope ? envelopeAttack : envelopeRelease) * (envelope - peak);
            if (envelope < 1.0e-24f)
                envelope = 0.0f;
            envelopes[k] = envelope;
        }

        // The soft preamp, (1 - 0.14 envelope) f (f² + 27) / (1.5 (9 f² + 27))
        // with f = 1.5 x held to ±3, four samples at a time (the stretch's
        // tail in lanes that are not kept).
        alignas (16) float shapedL[stretch + 4], shapedR[stretch + 4];
        // Fills the last group of four, for n = 10 the entries 10 and 11, so the preamp never
        // loads values that were not set.
        for (int i = n; i < ((n + 3) & ~3); ++i)
            envelopes[i] = 0.0f;
        for (int i = 0; i < n; i += 4)
        {
            const auto shape = [&] (const float* x)
            {
                __m128 v;
                if (i + 4 <= n)
                    v = _mm_loadu_ps (x + i);
                else
                {
                    alignas (16) float tail[4]{};
                    for (int k = 0; i + k < n; ++k)
                        tail[k] = x[i + k];
                    v = _mm_load_ps (tail);
                }
                const auto three = _mm_set1_ps (3.0f);
                // Small inputs pass at unity, since f · 27 / (1.5 · 27) is x again. From an input
                // of 2 upwards f stays at 3 and the curve gives 108/162, about 0.667, or 0.573
                // with the envelope at 1.
                const auto f = _mm_min_ps (_mm_max_ps (_mm_mul_ps (_mm_set1_ps (1.5f), v), _mm_set1_ps (-3.0f)), three);
                const auto level = _mm_sub_ps (_mm_set1_ps (1.0f), _mm_mul_ps (_mm_set1_ps (0.14f), _mm_load_ps (envelopes + i)));
                const auto numerator = _mm_mul_ps (_mm_mul_ps (level, f), _mm_add_ps (_mm_mul_ps (f, f), _mm_set1_ps (27.0f)));
                const auto denominator = _mm_mul_ps (_mm_set1_ps (1.5f), _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), f), f), _mm_set1_ps (27.0f)));
                return _mm_div_ps (numerator, denominator);
            };
            _mm_store_ps (shapedL + i, shape (l));
            _mm_store_ps (shapedR + i, shape (r));
        }
        // Splits the shaped signal: the high band feeds the horn and the low band the drum in the
        // call below.
        crossover.processBlock (shapedL, shapedR, lowL, lowR, highL, highR, n);

        RotaryRotorVoice::processBoth (hornVoice, drumVoice, highL, highR, lowL, lowR, horn0, horn1, drum0, drum1, n);

        // Balance, the cabinet, mix and bypass.
        __m128 rotors[stretch], wet[stretch];
        auto i = 0;
        if (smoothedBalance == balance && balanceValid && smoothedBalance == cachedBalance)
        {
            // The balance at rest: four samples at a time, each (left, right)
            // pair in lanes 0 and 1 as below (lanes 2 and 3 are not read).
            const auto hornLanes = _mm_set1_ps (hornGain), drumLanes = _mm_set1_ps (drumGain);
            for (; i + 4 <= n; i += 4)
            {
                const auto h0 = _mm_load_ps (horn0 + i), h1 = _mm_load_ps (horn1 + i);
                const auto d0 = _mm_load_ps (drum0 + i), d1 = _mm_load_ps (drum1 + i);
                // Interleaving microphones 0 and 1 puts sample i in lanes 0 and 1 and sample i + 1
                // in lanes 2 and 3; movehl then brings the second pair down to the lanes that are
                // read.
                const auto low = _mm_add_ps (_mm_mul_ps (hornLanes, _mm_unpacklo_ps (h0, h1)), _mm_mul_ps (drumLanes, _mm_unpacklo_ps (d0, d1)));
                const auto high = _mm_add_ps (_mm_mul_ps (hornLanes, _mm_unpackhi_ps (h0, h1)), _mm_mul_ps (drumLanes, _mm_unpackhi_ps (d0, d1)));
                rotors[i] = low;
                rotors[i + 1] = _mm_movehl_ps (low, low);
                rotors[i + 2] = high;
                rotors[i + 3] = _mm_movehl_ps (high, high);
            }
        }
        // Takes the whole stretch while the balance glides, and otherwise only the samples left
        // over from the groups of four.
        for (; i < n; ++i)
        {
            if (smoothedBalance != balance)
                smoothedBalance = balance + balanceCoefficient * (smoothedBalance - balance);
            if (!balanceValid || smoothedBalance != cachedBalance)
            {
                cachedBalance = smoothedBalance;
                // An equal-power pair: balance 0 gives both rotors 0.707, +1 leaves only the horn
                // and -1 only the drum.
                hornGain = std::sin ((smoothedBalance + 1.0f) * quarterPi);
                drumGain = std::cos ((smoothedBalance + 1.0f) * quarterPi);
                balanceValid = true;
            }
            rotors[i] = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (hornGain), _mm_setr_ps (horn0[i], horn1[i], 0.0f, 0.0f)),
                                    _mm_mul_ps (_mm_set1_ps (drumGain), _mm_setr_ps (drum0[i], drum1[i], 0.0f, 0.0f)));
        }
        cabinet.processBlock (rotors, wet, n);

        // The bypass fade first: it moves monotonically, so a gain that ends
        // the stretch where it began held all through it.
        alignas (16) float bypassGains[stretch];
        const auto gainBefore = bypassGain;
        for (int k = 0; k < n; ++k)
        {
            slotBypass.advance (bypass, bypassGain, bypassCoefficient);
            bypassGains[k] = bypassGain;
        }

        const auto signBit = _mm_set1_ps (-0.0f);
        const auto limit = _mm_set1_ps (Sanitise::Limit::plus18dB), largest = _mm_set1_ps (3.4028235e38f);
        // Sanitise::clamped of the bypass and dry/wet blend, lane by lane.
        const auto blend = [&] (__m128 x, __m128 w, __m128 b)
        {
            const auto mixed = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (dryGain), x), _mm_mul_ps (_mm_set1_ps (wetGain), w));
            // b is the dry share of the bypass fade: at 1 the held input passes alone, at 0 the
            // dry/wet mix does. dryGain and wetGain are captured by reference, so the loop below
            // can change them between calls.
            const auto y = _mm_add_ps (_mm_mul_ps (b, x), _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), b), mixed));
            return _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (signBit, y), largest), _mm_min_ps (_mm_max_ps (y, _mm_xor_ps (limit, signBit)), limit));
        };
        i = 0;
        if (smoothedMix == mix && mixValid && smoothedMix == cachedMix && bypassGain == gainBefore)
        {
            // Mix and bypass at rest: two samples at a time, (left, right) of each.
            const auto b = _mm_set1_ps (bypassGain);
            for (; i + 2 <= n; i += 2)
            {
                const auto loadPair = [] (const float* p) { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))); };
                const auto out = blend (_mm_unpacklo_ps (loadPair (l + i), loadPair (r + i)), _mm_movelh_ps (wet[i], wet[i + 1]), b);
                // Reorders left, right, left, right into two lefts followed by two rights, so each
                // half can be stored to its own channel.
                const auto byChannel = _mm_shuffle_ps (out, out, _MM_SHUFFLE (3, 1, 2, 0));
                _mm_storel_pi (reinterpret_cast<__m64*> (l + i), byChannel);
                _mm_storeh_pi (reinterpret_cast<__m64*> (r + i), byChannel);
            }
        }
        for (; i < n; ++i)
        {
            smoothedMix = mix + mixCoefficient * (smoothedMix - mix);
            if (!mixValid || smoothedMix != cachedMix)
            {
                cachedMix = smoothedMix;
                // Equal power again: a mix of 0.5 gives both gains 0.707, and a mix of 1 gives
                // full wet with the dry gain at practically 0.
                dryGain = std::cos (smoothedMix * halfPi);
                wetGain = std::sin (smoothedMix * halfPi);
                mixValid = true;
            }
            const auto out = blend (_mm_setr_ps (l[i], r[i], 0.0f, 0.0f), wet[i], _mm_set1_ps (bypassGains[i]));
            _mm_store_ss (l + i, out);
            _mm_store_ss (r + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }
        start += n;
    }
}
} // namespace marlume::fx
