/*
 * Filters one stereo sample at a time through the core picked by the filter type: drive gain,
 * core, crossfade mix, output gain, clamp, then the optional DC blocker. Coefficients arrive
 * separately through updateCoefficients, which a per-channel memo keeps from repeating work, so
 * they must be pushed before the samples that need them. For a crossfade between two
 * state-variable types, useSecondStage (true) comes before the destination's coefficients and
 * finishSecondStage after the last faded sample. Equal channels run as one until they first
 * differ.
 */
#include "synth/filter/VoiceFilterAnalogPath.h"

#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterDriveStage.h"

#include <algorithm>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
analog::AnalogSvfCore::Output outputFor (FilterType type) noexcept
{
    switch (type)
    {
        case FilterType::highPass:
            return analog::AnalogSvfCore::highPass;
        case FilterType::bandPass:
            return analog::AnalogSvfCore::bandPass;
        case FilterType::notch:
            return analog::AnalogSvfCore::notch;
        default:
            return analog::AnalogSvfCore::lowPass;
    }
}
} // namespace

void VoiceFilterAnalogPath::setMathCache (FilterMathCache* cache) noexcept
{
    ladder4Core.setMathCache (cache);
    ladder3Core.setMathCache (cache);
    ladder6Core.setMathCache (cache);
    svf.setMathCache (cache);
    svfDestination.setMathCache (cache);
}

void VoiceFilterAnalogPath::reset (double sampleRate) noexcept
{
    ladder4Core.reset (sampleRate);
    ladder3Core.reset (sampleRate);
    ladder6Core.reset (sampleRate);
    svf.reset (sampleRate);
    svfDestination.reset (sampleRate);
    dcBlocker.reset (sampleRate);
    symmetric = true;
    channelCopyPending = false;
    // A negative cutoff and resonance match no real control, so the next update reaches the cores
    // even if its inputs equal those from before the reset.
    for (auto& entry : memo)
    {
        entry.effectiveCutoff = -1.0f;
        entry.effectiveResonance = -1.0f;
    }
}

void VoiceFilterAnalogPath::updateCoefficients (FilterType type, std::array<float, 2> effectiveCutoffHz,
                                                std::array<float, 2> effectiveResonance, std::array<float, 2> passedCutoffHz,
                                                bool isDestination, double sampleRate) noexcept
{
    type = sanitiseFilterType (type);

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto t = effectiveCutoffHz[c];
        const auto u = effectiveResonance[c];
        const auto o = passedCutoffHz[c];
        auto& entry = memo[c];
        // The sample rate is not compared: with unchanged inputs, a new rate reaches the ladders
        // only after reset has cleared the memo. Each channel has one entry for both sides of a
        // crossfade, so alternating calls for type and destination miss every time and push again.
        if (entry.effectiveCutoff == t && entry.effectiveResonance == u && entry.passedCutoff == o && entry.type == type)
            continue;
        entry = {t, u, o, type};

        switch (type)
        {
            case FilterType::lowPass24:
                ladder4Core.updateCoefficients ((int)c, t, u, sampleRate);
                break;
            case FilterType::lowPass18:
                ladder3Core.updateCoefficients ((int)c, t, u, sampleRate);
                break;
            case FilterType::lowPass36:
                ladder6Core.updateCoefficients ((int)c, t, u, sampleRate);
                break;
            case FilterType::comb:
            case FilterType::formant:
                break;
            default:
                stageFor (isDestination).updateCoefficients ((int)c, o, u);
                break;
        }
    }
}

// Two state-variable types in one stage would advance its state twice per sample. The copy lets
// the destination start from the running signal; made after the destination's coefficients were
// pushed, it would overwrite or miss them.
void VoiceFilterAnalogPath::useSecondStage (bool use) noexcept
{
    if (use)
        svfDestination = svf;
    destinationUsesSecondStage = use;
}

// Without a second stage nothing is copied: a fade from a ladder to a state-variable type has
// already run its destination in svf.
void VoiceFilterAnalogPath::finishSecondStage() noexcept
{
    if (destinationUsesSecondStage)
        svf = svfDestination;
    destinationUsesSecondStage = false;
}

float VoiceFilterAnalogPath::processCore (FilterType type, bool isDestination, int channel, float x) noexcept
{
    switch (type)
    {
        case FilterType::lowPass24:
            return ladder4Core.processSample (channel, x);
        case FilterType::lowPass18:
            return ladder3Core.processSample (channel, x);
        case FilterType::lowPass36:
            return ladder6Core.processSample (channel, x);
        case FilterType::lowPass12:
        case FilterType::highPass:
        case FilterType::bandPass:
        case FilterType::notch:
            return stageFor (isDestination).processSample (channel, x, outputFor (type));
        default:
            return 0.0f;
    }
}

float VoiceFilterAnalogPath::processChannel (int channel, float input, const SampleControl& control) noexcept
{
    const auto x = input * control.driveGain[(std::size_t)channel];
    const auto y = processCore (control.type, false, channel, x);
    if (!control.crossfade)
        return y;
    // Without an analog core the destination adds nothing here, and the type's share still fades.
    // With weights 0.25 and 0.75, y = 1 and z = 2 give 1.75, but y alone gives 0.25.
    if (!filterTypeHasAnalogCore (control.destinationType))
        return y * control.weights[0];
    const auto z = processCore (control.destinationType, true, channel, x);
    return y * control.weights[0] + control.weights[1] * z;
}

float VoiceFilterAnalogPath::finishSample (int channel, float y, bool useDcBlocker) noexcept
{
    // The blocker comes last: under heavy drive the clamp clips the cores'
    // lopsided waveform, and that clipping leaves an offset of its own. A
    // blocked ±3 signal stays within ±6; the outer clamp only states it.
    const auto clamped = clamp3 (y);
    if (!useDcBlocker)
        return clamped;
    return std::clamp (dcBlocker.processSample (channel, clamped), -outputLimit, outputLimit);
}

FilterStereoSample VoiceFilterAnalogPath::process (float left, float right, const SampleControl& control) noexcept
{
    // Once the channels have differed, their states may differ too, so equal inputs alone do not
    // bring this path back; only reset does.
    if (left == right && symmetric && control.controlsEqual)
    {
        const auto o = finishSample (0, processChannel (0, left, control) * control.outputGain[0], control.dcBlocker);
        channelCopyPending = true;
        return {o, o};
    }

    // Any core may have run during the mono period, so all of them are copied, before channel 1
    // processes its first sample. After three equal samples and a differing fourth, channel 1
    // enters the fourth with the state channel 0 had after the third.
    if (channelCopyPending)
    {
        ladder4Core.copyLeftStateToRight();
        ladder3Core.copyLeftStateToRight();
        ladder6Core.copyLeftStateToRight();
        svf.copyLeftStateToRight();
        svfDestination.copyLeftStateToRight();
        dcBlocker.copyLeftStateToRight();
        channelCopyPending = false;
    }
    symmetric = false;
    const auto l = finishSample (0, processChannel (0, left, control) * control.outputGain[0], control.dcBlocker);
    const auto r = finishSample (1, processChannel (1, right, control) * control.outputGain[1], control.dcBlocker);
    return {l, r};
}
} // namespace marlume::synth
