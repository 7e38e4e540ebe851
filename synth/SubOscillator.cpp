/*
 * Makes each sample by reading one or two wavetable levels at a running phase plus a smoothed
 * offset, then scaling by a smoothed level. Setters choose the table views ahead of time, so the
 * reads only step ramps, look up and move the phase. The from pair of shape and view is what
 * sounds now, the to pair what fades in, and a finished crossfade promotes the second into the
 * first. The phase moves on even while silent.
 */
#include "synth/SubOscillator.h"

#include "common/SampleSanitiser.h"
#include "common/PhaseRunSkip.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
// −120 dB. At or below it, with the level ramp at rest, the table is not read.
constexpr float silentLevel = 0.000001f;

double wrapUnit (double cycles) noexcept
{
    if (!std::isfinite (cycles))
        return 0.0;

    // Floor also folds negatives up: −0.25 gives 0.75. A tiny negative such as −1e-20 rounds to
    // exactly 1.0 after the subtraction, so that result becomes 0 to keep the range below 1.
    const auto wrapped = cycles - std::floor (cycles);
    return wrapped >= 1.0 ? 0.0 : wrapped;
}

using marlume::dsp::SampleSanitiser;

SubParameters sanitise (const SubParameters& p) noexcept
{
    SubParameters s = p;
    s.octave = std::clamp (p.octave, (std::int32_t)-2, (std::int32_t)0);
    s.shape = std::clamp (p.shape, (std::int32_t)0, (std::int32_t)3);
    s.level = std::clamp (SampleSanitiser::finiteOr (p.level, 1.0f), 0.0f, 1.0f);
    s.semitoneOffset = std::clamp (SampleSanitiser::finiteOr (p.semitoneOffset, 0.0f), -48.0f, 48.0f);
    s.centOffset = std::clamp (SampleSanitiser::finiteOr (p.centOffset, 0.0f), -100.0f, 100.0f);
    // Not clamped, because wrapUnit later folds any finite number of turns into one cycle.
    s.phaseDegrees = SampleSanitiser::finiteOr (p.phaseDegrees, 0.0f);
    return s;
}
} // namespace

SubOscillator::SubOscillator() noexcept
{
    levelRamp.setCurrentAndTargetValue (0.0f);
    phaseOffsetRamp.setCurrentAndTargetValue (0.0);
}

WavetableShape SubOscillator::tableShapeFor (std::int32_t subShape) noexcept
{
    switch (subShape)
    {
        case 1:
            return WavetableShape::triangle;
        case 2:
            return WavetableShape::square;
        case 3:
            return WavetableShape::saw;
        default:
            return WavetableShape::sine;
    }
}

void SubOscillator::setBank (const WavetableBank* newBank) noexcept
{
    bank = newBank;
    refreshReadViews();
}

void SubOscillator::prepare (double newSampleRate) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    maxFrequencyHz = sampleRate * 0.5;
    levelRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.005));
    phaseOffsetRamp.reset (dsp::DoubleLinearRamp::stepsFor (sampleRate, 0.003));
    crossfadeLength = dsp::LinearRamp::stepsFor (sampleRate, 0.004);

    if (frequencyHz > maxFrequencyHz)
        frequencyHz = maxFrequencyHz;
    phaseIncrement = frequencyHz / sampleRate;

    levelRamp.setCurrentAndTargetValue (levelTarget());
    phaseOffsetRamp.setCurrentAndTargetValue (wrapUnit ((double)parameters.phaseDegrees / 360.0));

    crossfading = false;
    fromShape = toShape = parameters.shape;
    crossfadePosition = crossfadeTarget = 1.0f;
    crossfadeRemaining = 0;
    crossfadeStep = 0.0f;

    prepared = true;
    refreshReadViews();
}

void SubOscillator::setParameters (const SubParameters& newParameters) noexcept
{
    const auto p = sanitise (newParameters);

    if (p.shape != parameters.shape)
    {
        // From the middle on, the incoming shape becomes the one to fade from; before it, the old
        // shape stays and the incoming one is dropped. Asking for the shape that is then playing
        // starts no crossfade.
        if (crossfading && crossfadePosition >= 0.5f)
            promoteIncomingShape();

        toShape = p.shape;
        crossfading = toShape != fromShape;
        crossfadePosition = crossfadeTarget = 0.0f;
        crossfadeRemaining = 0;
        crossfadeStep = 0.0f;

        if (crossfading)
        {
            if (crossfadeLength < 1)
            {
                crossfadePosition = crossfadeTarget = 1.0f;
            }
            else
            {
                crossfadeTarget = 1.0f;
                crossfadeRemaining = crossfadeLength;
                crossfadeStep = 1.0f / (float)crossfadeLength;
            }
        }

        parameters.shape = p.shape;
        refreshReadViews();
    }

    parameters = p;

    if (!prepared)
        return;

    levelRamp.setTargetValue (levelTarget());

    const auto target = wrapUnit ((double)parameters.phaseDegrees / 360.0);
    const auto current = phaseOffsetRamp.getCurrentValue();
    // Rounding removes whole turns: from 0.9 to 0.1 the difference is −0.8, rounded −1, so the
    // ramp goes to 1.1, a move of 0.2. Targets can thus lie outside 0 to 1, which is why the
    // current value is wrapped first.
    const auto difference = target - wrapUnit (current);
    phaseOffsetRamp.setTargetValue (current + (difference - std::round (difference)));

    // While the sub is disabled and faded out, setFrequency skips the table choice; this refresh
    // catches up with the latest frequency on enabling.
    if (parameters.enabled || levelRamp.isSmoothing())
        refreshReadViews();
}

void SubOscillator::setFrequency (double newFrequencyHz) noexcept
{
    const auto f = std::isfinite (newFrequencyHz) ? std::clamp (newFrequencyHz, 0.0, maxFrequencyHz) : 0.0;

    if (f == frequencyHz)
        return;

    frequencyHz = f;
    phaseIncrement = sampleRate > 0.0 ? f / sampleRate : 0.0;

    if (parameters.enabled || levelRamp.isSmoothing())
        refreshReadViews();
}

void SubOscillator::startNote (double newFrequencyHz) noexcept
{
    fromShape = toShape = parameters.shape;
    crossfading = false;
    crossfadePosition = crossfadeTarget = 1.0f;
    crossfadeRemaining = 0;
    crossfadeStep = 0.0f;
    phase = 0.0;
    setFrequency (newFrequencyHz);
    // Needed even after setFrequency, which returns early at an unchanged pitch and skips the
    // views of a silent disabled sub, while fromShape may just have changed.
    refreshReadViews();

    const auto offset = wrapUnit ((double)parameters.phaseDegrees / 360.0);
    phaseOffsetRamp.setCurrentAndTargetValue (offset);
    levelRamp.setCurrentAndTargetValue (levelTarget());
}

WavetableMipReadView SubOscillator::viewFor (std::int32_t subShape) const noexcept
{
    WavetableMipReadView view;
    if (bank == nullptr)
        return view;

    const auto& chain = bank->getLevels (tableShapeFor (subShape));
    if (chain.empty())
        return view;

    const auto v = std::isfinite (frequencyHz) ? std::min (bank->getNyquistHz(), std::abs (frequencyHz)) : 0.0;

    // Used when no level's limit reaches v. The search relies on the chain being ordered by rising
    // maxFrequencyHz.
    std::size_t chosen = chain.size() - 1;
    for (std::size_t i = 0; i < chain.size(); ++i)
    {
        if (chain[i].maxFrequencyHz >= v)
        {
            chosen = i;
            break;
        }
    }

    const auto& level = chain[chosen];
    view.samples = level.samples.data();
    view.size = WavetableBank::tableSize;
    view.harmonics = level.harmonics;
    view.maxFrequencyHz = level.maxFrequencyHz;

    const auto m = level.maxFrequencyHz;
    // With a limit of 1000 Hz the blend starts above 750: at 900, t is 0.6 and the blend 0.36 ×
    // 1.8 = 0.648. At 1000 it reaches 1, meeting the next level, which is chosen just above the
    // limit.
    if (chosen + 1 < chain.size() && m > 0.0 && v > 0.75 * m)
    {
        const auto& next = chain[chosen + 1];
        const auto t = std::clamp ((v - 0.75 * m) / (m - 0.75 * m), 0.0, 1.0);
        view.nextSamples = next.samples.data();
        view.nextSize = WavetableBank::tableSize;
        view.nextHarmonics = next.harmonics;
        view.nextMaxFrequencyHz = next.maxFrequencyHz;
        view.blend = static_cast<float> (t * t * (3.0 - 2.0 * t));
    }

    return view;
}

void SubOscillator::refreshReadViews() noexcept
{
    fromView = viewFor (fromShape);
    toView = viewFor (toShape);
}

void SubOscillator::promoteIncomingShape() noexcept
{
    fromShape = toShape;
    fromView = toView;
    crossfading = false;
}

float SubOscillator::advanceCrossfade() noexcept
{
    if (crossfadeRemaining <= 0)
    {
        crossfadePosition = crossfadeTarget;
    }
    else
    {
        --crossfadeRemaining;
        // The last step takes the target itself, so rounding in the summed steps cannot leave the
        // weight short of 1. With a length of 4 the weights are 0.25, 0.5, 0.75 and 1.
        crossfadePosition = crossfadeRemaining == 0 ? crossfadeTarget : crossfadePosition + crossfadeStep;
    }

    return crossfadePosition;
}

float SubOscillator::read (const WavetableMipReadView& view, double offset) const noexcept
{
    return WavetableBank::getSample (view, phase + offset, WavetableInterpolation::cubic);
}

double SubOscillator::nextPhase (double current, double increment) noexcept
{
    current += increment;
    if (current >= 1.0)
        current -= std::floor (current);
    return current;
}

void SubOscillator::advancePhase() noexcept
{
    phase = nextPhase (phase, phaseIncrement);
}

float SubOscillator::getNextSample() noexcept
{
    const auto offset = phaseOffsetRamp.getNextValue();
    const auto level = levelRamp.getNextValue();
    // A ramp rising from 0 can begin below the silence level, so the level alone cannot decide
    // whether to skip the read.
    const auto levelMoving = levelRamp.isSmoothing();

    float out = 0.0f;

    if (level <= silentLevel && !levelMoving)
    {
        if (crossfading)
        {
            // An unheard crossfade runs down at the same pace as a heard one: a length of 4
            // promotes the new shape on the fourth sample either way.
            if (crossfadeRemaining <= 1)
            {
                crossfadePosition = crossfadeTarget;
                crossfadeRemaining = 0;
                promoteIncomingShape();
            }
            else
            {
                crossfadePosition += crossfadeStep;
                --crossfadeRemaining;
            }
        }
    }
    else
    {
        float s = 0.0f;

        if (bank != nullptr && fromView.samples != nullptr && fromView.size >= 1 && phaseIncrement > 0.0)
        {
            s = read (fromView, offset);

            if (crossfading && toView.samples != nullptr)
            {
                const auto w = advanceCrossfade();
                s = s + (read (toView, offset) - s) * w;

                // The weight has just reached 1, so this sample is already the new shape and the
                // next one can read it alone.
                if (crossfadeRemaining == 0)
                    promoteIncomingShape();
            }
        }

        out = level * s;
    }

    advancePhase();
    return out;
}

bool SubOscillator::isSilentAndSettled() const noexcept
{
    return !levelRamp.isSmoothing() && !phaseOffsetRamp.isSmoothing() && !crossfading && levelRamp.getTargetValue() <= silentLevel;
}

void SubOscillator::advanceSilent (int samples) noexcept
{
    const auto increment = phaseIncrement;
    // nextPhase is handed over so that the skipped run uses the same step and wrap as
    // advancePhase.
    phase = common::PhaseRunSkip::advance (phase, increment, samples, [increment] (double p) { return nextPhase (p, increment); });
}

// Leaves the offset ramp and the crossfade untouched and reads fromView alone, so both must be
// idle and the offset held beforehand.
float SubOscillator::getNextPreparedLevelOnlySample() noexcept
{
    const auto level = levelRamp.getNextValue();
    float out = 0.0f;

    if ((level > silentLevel || levelRamp.isSmoothing()) && bank != nullptr && fromView.samples != nullptr && fromView.size >= 1 && phaseIncrement > 0.0)
        out = level * read (fromView, preparedPhaseOffset);

    advancePhase();
    return out;
}

float SubOscillator::getNextPreparedPhaseOnlySample() noexcept
{
    const auto offset = phaseOffsetRamp.getNextValue();
    float out = 0.0f;

    if (preparedLevel > silentLevel && bank != nullptr && fromView.samples != nullptr && fromView.size >= 1 && phaseIncrement > 0.0)
        out = preparedLevel * read (fromView, offset);

    advancePhase();
    return out;
}
} // namespace marlume::synth
