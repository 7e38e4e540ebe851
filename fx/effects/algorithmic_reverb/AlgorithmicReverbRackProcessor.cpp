/*
 * Connects the reverb to the rack: turns the block of numbered parameter values into reverb
 * settings, runs the audio and decides how long to keep going once the input falls silent. Both
 * process calls first read the stored block, then choose between fading, tail-only and active
 * processing from the bypass state, its fade and tailActive. Each of those paths ends by marking
 * the tail alive or letting updateTail count towards its end, and a bypassed reverb runs on only
 * while tailActive holds. Nothing is processed until prepare has succeeded with two channels.
 */
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbRackProcessor.h"

#include "common/Numbers.h"
#include "fx/RackParameterBankKind.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::fx
{
namespace
{
/** The block as this effect reads it: index i only when the count covers it. */
struct BlockReader
{
    // Borrowed, not copied, so a reader must not outlive the block it was made from.
    const RackEffectParameterBlock& block;

    bool has (int index) const noexcept { return block.count > index; }

    float value (int index, float fallback) const noexcept
    {
        return has (index) ? block.values[(std::size_t)index] : fallback;
    }

    /** Below the minimum → minimum, above the maximum → maximum; a value that
        is not finite keeps the default. */
    float clamped (int index, float fallback, float low, float high) const noexcept
    {
        const auto v = value (index, fallback);
        return std::isfinite (v) ? std::clamp (v, low, high) : fallback;
    }

    /** Rounded to nearest with ties to even. */
    int rounded (int index, int fallback) const noexcept
    {
        const auto v = value (index, (float)fallback);
        return std::isfinite (v) ? common::roundHalfToEvenToInt (v) : fallback;
    }
};
} // namespace

const AlgorithmicReverbParameters AlgorithmicReverbRackProcessor::defaults{};

AlgorithmicReverbRackProcessor::AlgorithmicReverbRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
    reverb.setParameters (parameters);
}

AlgorithmicReverbRackProcessor::~AlgorithmicReverbRackProcessor() = default;

int AlgorithmicReverbRackProcessor::getParameterBankKind() const noexcept
{
    return (int)RackParameterBankKind::algorithmicReverb;
}

void AlgorithmicReverbRackProcessor::prepare (const RackProcessSpec& spec)
{
    // Written as a negated comparison so that a NaN sample rate is refused as well as zero and
    // negative ones.
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }
    // Only stereo is taken on. With another channel count the process calls leave the audio as it
    // came in.
    prepared = spec.numChannels == 2;
    if (!prepared)
        return;

    sampleRate = spec.sampleRate;
    // Half a second of quiet ends the tail: 24,000 samples at 48 kHz.
    tailHoldSamples = std::max (1, (int)std::round (0.5 * sampleRate));
    // Forces the next read to go through even when the block's bits are unchanged. That read also
    // settles bypassed, which the fade's starting value below depends on.
    blockApplied = false;
    applyParameterState (false);
    reverb.prepare ({spec.sampleRate, spec.maximumBlockSize, spec.numChannels, getCreationContext().seed});
    bypassedDry.setSize (2, spec.maximumBlockSize);
    bypassFade.reset (dsp::LinearRamp::stepsFor (sampleRate, bypassFadeSeconds));
    // Starts at the end of the fade that matches the bypass state, so the first block does not
    // fade.
    bypassFade.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);
}

void AlgorithmicReverbRackProcessor::reset() noexcept
{
    reverb.reset();
    silentSampleCount = 0;
    tailActive = false;
    bypassFade.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);
}

void AlgorithmicReverbRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    // Only stored here; the values reach the reverb at the next process call, or at prepare.
    parameterBlock = block;
}

void AlgorithmicReverbRackProcessor::applyParameterState (bool forceBypass) noexcept
{
    // The host hands the same block over block after block: the same bits
    // and the same forced bypass read to what was read last time.
    if (blockApplied && forceBypass == appliedForceBypass && std::memcmp (&parameterBlock, &appliedBlock, sizeof (parameterBlock)) == 0)
        return;
    appliedBlock = parameterBlock;
    appliedForceBypass = forceBypass;
    blockApplied = true;

    const BlockReader in{parameterBlock};
    AlgorithmicReverbParameters p = defaults;
    p.mix = in.clamped (10, defaults.mix, 0.0f, 1.0f);
    p.size = in.clamped (11, defaults.size, 0.0f, 1.0f);
    p.decaySeconds = in.clamped (12, defaults.decaySeconds, 0.2f, 30.0f);
    p.diffusion = in.clamped (13, defaults.diffusion, 0.0f, 1.0f);
    p.damping = in.clamped (14, defaults.damping, 0.0f, 1.0f);
    p.modulation = in.clamped (15, defaults.modulation, 0.0f, 1.0f);
    p.preDelayMilliseconds = in.clamped (16, defaults.preDelayMilliseconds, 0.0f, 250.0f);
    p.lowCutHz = in.clamped (17, defaults.lowCutHz, 20.0f, 1000.0f);
    p.highCutHz = in.clamped (18, defaults.highCutHz, 2000.0f, 22000.0f);
    if (!(p.highCutHz > p.lowCutHz))
        p.highCutHz = std::min (p.lowCutHz + 100.0f, 22000.0f);

    // Rounded first, then clamped, so an index outside the table picks its first or last mode: 2.6
    // reads as 3, and -4 as 0.
    const auto modeIndex = std::clamp (in.rounded (19, (int)defaults.mode), 0, AlgorithmicReverbConfig::numModes - 1);
    p.mode = AlgorithmicReverbConfig::modeSpecifications[(std::size_t)modeIndex].mode;
    // Anything that rounds above 0 is Vintage. Ties go to even, so exactly 0.5 rounds to 0 and
    // stays Modern, while 0.6 gives Vintage.
    p.character = in.rounded (55, 0) > 0 ? AlgorithmicReverbCharacter::Vintage : AlgorithmicReverbCharacter::Modern;

    const auto amount = in.value (57, defaults.characterAmount);
    p.characterAmount = std::isfinite (amount) ? std::clamp (amount, 0.0f, 1.0f) : 1.0f;

    // Compared without rounding, so 0.5 already bypasses. A NaN fails the comparison and a block
    // too short to hold index 20 does not bypass.
    bypassed = forceBypass || (in.has (20) && parameterBlock.values[20] >= 0.5f);
    parameters = p;
    reverb.setParameters (parameters);
}

void AlgorithmicReverbRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    applyParameterState (false);
    processWithBypassFade (buffer);
}

void AlgorithmicReverbRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    // The changed forced flag makes an otherwise identical block be read again, here and at the
    // next plain process call, which then falls back to the block's own bypass value.
    applyParameterState (true);
    processWithBypassFade (buffer);
}

void AlgorithmicReverbRackProcessor::processWithBypassFade (juce::AudioBuffer<float>& buffer) noexcept
{
    // With no tail running there is nothing to fade out, so bypass takes hold at once. Otherwise
    // the ramp heads for its new target from wherever it stands, so a switch back in mid-fade does
    // not jump.
    if (bypassed && !tailActive)
        bypassFade.setCurrentAndTargetValue (1.0f);
    else
        bypassFade.setTargetValue (bypassed ? 1.0f : 0.0f);

    if (bypassFade.isSmoothing() && prepared && reverb.isPrepared() && buffer.getNumChannels() >= 2)
        processFading (buffer);
    else if (bypassed)
        processTailOnly (buffer);
    else
        processActive (buffer);
}

// Splits the input by the bypass position b: the share b goes round the reverb and the rest goes
// through it, then both are added. With b = 0.25 a sample of 0.8 sends 0.2 round and 0.6 in. As b
// nears 1 the reverb is fed less and less while its tail rings on.
void AlgorithmicReverbRackProcessor::processFading (juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const auto total = buffer.getNumSamples();
    // Bounded by the dry buffer too, which holds one chunk at a time. At least 1, or the loop
    // would never advance.
    const auto chunk = std::max (1, std::min (reverb.getMaximumBlockSize(), bypassedDry.getNumSamples()));
    bool hasInput = false;

    for (int start = 0; start < total; start += chunk)
    {
        const auto n = std::min (chunk, total - start);
        auto* left = buffer.getWritePointer (0, start);
        auto* right = buffer.getWritePointer (1, start);
        auto* dryLeft = bypassedDry.getWritePointer (0);
        auto* dryRight = bypassedDry.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const auto b = std::clamp (bypassFade.getNextValue(), 0.0f, 1.0f);
            // Cleaned before the split, since a NaN in the dry share would go straight to the
            // output.
            const auto l = std::isfinite (left[i]) ? left[i] : 0.0f;
            const auto r = std::isfinite (right[i]) ? right[i] : 0.0f;
            // Measured on the whole input, not on the reverb's share, so input still counts late
            // in the fade when little of it is fed in.
            hasInput = hasInput || std::abs (l) > 1.0e-7f || std::abs (r) > 1.0e-7f;
            dryLeft[i] = b * l;
            dryRight[i] = b * r;
            left[i] = l - dryLeft[i];
            right[i] = r - dryRight[i];
        }

        reverb.processChunk (buffer, start, n, true, true);

        for (int i = 0; i < n; ++i)
        {
            left[i] += dryLeft[i];
            right[i] += dryRight[i];
        }
    }

    if (hasInput)
    {
        tailActive = true;
        silentSampleCount = 0;
        return;
    }
    updateTail (total);
}

void AlgorithmicReverbRackProcessor::runChunks (juce::AudioBuffer<float>& buffer, bool feedInput) noexcept
{
    // A decaying tail sinks into denormal numbers, which can be very slow to compute with.
    const juce::ScopedNoDenormals noDenormals;
    const auto chunk = std::max (1, reverb.getMaximumBlockSize());
    const auto total = buffer.getNumSamples();
    for (int start = 0; start < total; start += chunk)
        reverb.processChunk (buffer, start, std::min (chunk, total - start), feedInput, true);
}

void AlgorithmicReverbRackProcessor::processActive (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (!prepared || numSamples <= 0)
        return;

    if (buffer.getNumChannels() > 0)
    {
        const auto anyAbove = [&buffer, numSamples] (int channel)
        {
            const auto* x = buffer.getReadPointer (channel);
            for (int i = 0; i < numSamples; ++i)
                if (std::abs (x[i]) > 1.0e-7f)
                    return true;
            return false;
        };
        // Has to be found before runChunks, which overwrites the buffer with the reverb's output.
        const auto hasInput = anyAbove (0) || (buffer.getNumChannels() >= 2 && anyAbove (1));

        // The audio passes unchanged here, but the tail state is still kept up to date.
        if (buffer.getNumChannels() == 1 || !reverb.isPrepared())
        {
            if (hasInput)
            {
                tailActive = true;
                silentSampleCount = 0;
                return;
            }
        }
        else
        {
            runChunks (buffer, true);
            if (hasInput)
            {
                tailActive = true;
                silentSampleCount = 0;
                return;
            }
        }
    }

    updateTail (numSamples);
}

// Bypassed with no fade moving: lets the tail ring out without feeding it new input. Once
// tailActive drops, the buffer is left untouched and the reverb no longer runs.
void AlgorithmicReverbRackProcessor::processTailOnly (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (!prepared || numSamples <= 0 || !tailActive)
        return;

    if (reverb.isPrepared() && buffer.getNumChannels() >= 2)
        runChunks (buffer, false);

    updateTail (numSamples);
}

// Called when no input was found or none is fed. While the wet signal is active the quiet count
// restarts; after that the tail lasts until the count reaches tailHoldSamples. At 48 kHz in blocks
// of 512 that is the 47th quiet block (47 x 512 = 24,064).
void AlgorithmicReverbRackProcessor::updateTail (int numSamples) noexcept
{
    if (reverb.isWetActive())
    {
        tailActive = true;
        silentSampleCount = 0;
        return;
    }
    if (tailActive)
    {
        // Summed in 64 bits and capped at the hold, so the count cannot overflow.
        silentSampleCount = (std::int32_t)std::min<std::int64_t> ((std::int64_t)silentSampleCount + numSamples, tailHoldSamples);
        if (silentSampleCount >= tailHoldSamples)
            tailActive = false;
    }
}

double AlgorithmicReverbRackProcessor::getEstimatedTailSeconds() const noexcept
{
    if (!prepared)
        return 0.0;
    // This mode reports the upper limit of the range whatever the decay setting is.
    if (parameters.mode == AlgorithmicReverbMode::Infinite)
        return 30.0;
    return std::clamp ((double)parameters.decaySeconds, 0.2, 30.0);
}
} // namespace marlume::fx
