/*
 * Mixes a two-channel work buffer into an output, optionally delayed through a ring and scaled by
 * one gain ramp per channel. prepare sizes the storage and resets the ring position,
 * setOutputGains sets the ramp targets, and mix advances ring and ramps sample by sample. That
 * state carries over between calls, so running mix twice for one block would advance it twice.
 */
#include "fx/ParallelBranchBuffer.h"

#include <algorithm>

namespace marlume::fx
{
void ParallelBranchBuffer::prepare (int maximumBlockSize, double sampleRate)
{
    if (maximumBlockSize <= 0)
    {
        work.setSize (0, 0);
        delay.setSize (0, 0);
    }
    else
    {
        work.setSize (2, maximumBlockSize);
        work.clear();
        // The ring is not cleared here; filled = 0 below keeps mix from reading its old content.
        delay.setSize (2, delayCapacity);
    }

    const auto steps = dsp::LinearRamp::stepsFor (sampleRate, gainRampSeconds);
    gainLeft.reset (steps);
    gainRight.reset (steps);
    writeIndex = filled = 0;
    gainsInitialised = false;
}

void ParallelBranchBuffer::setOutputGains (const std::array<float, 2>& gains) noexcept
{
    // The first gains after prepare apply at once; later ones are ramp targets.
    if (!gainsInitialised)
    {
        gainLeft.setCurrentAndTargetValue (gains[0]);
        gainRight.setCurrentAndTargetValue (gains[1]);
        gainsInitialised = true;
        return;
    }

    // Same-target rule of the ramp; a ramp length below 1 jumps.
    gainLeft.setTargetValue (gains[0]);
    gainRight.setTargetValue (gains[1]);
}

bool ParallelBranchBuffer::getCurrentGains (std::array<float, 2>& gains) const noexcept
{
    if (!gainsInitialised)
        return false;

    gains = {gainLeft.getCurrentValue(), gainRight.getCurrentValue()};
    return true;
}

void ParallelBranchBuffer::mix (juce::AudioBuffer<float>& out, int delaySamples, bool overwrite) noexcept
{
    if (!hasSamples() || out.getNumChannels() < 2)
        return;

    const auto numSamples = std::min (out.getNumSamples(), work.getNumSamples());
    // A delay of the full capacity would wrap onto the sample just written and give no delay, so
    // the limit is one less.
    const auto delayLength = std::clamp (delaySamples, 0, delayCapacity - 1);
    const auto* inLeft = work.getReadPointer (0);
    const auto* inRight = work.getReadPointer (1);
    auto* ringLeft = delay.getWritePointer (0);
    auto* ringRight = delay.getWritePointer (1);
    auto* outLeft = out.getWritePointer (0);
    auto* outRight = out.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        auto left = inLeft[i];
        auto right = inRight[i];

        if (delayLength > 0)
        {
            // Tested before this sample is counted: from an empty ring, a delay of 3 gives three
            // zeros, then the first sample.
            const auto available = filled >= delayLength;
            ringLeft[writeIndex] = left;
            ringRight[writeIndex] = right;
            // Adding the capacity keeps the dividend from going negative when the read position
            // wraps.
            const auto readIndex = (writeIndex - delayLength + delayCapacity) % delayCapacity;
            left = available ? ringLeft[readIndex] : 0.0f;
            right = available ? ringRight[readIndex] : 0.0f;
            filled = std::min (filled + 1, delayCapacity);
            writeIndex = writeIndex + 1 == delayCapacity ? 0 : writeIndex + 1;
        }

        left *= gainLeft.getNextValue();
        right *= gainRight.getNextValue();

        if (overwrite)
        {
            outLeft[i] = left;
            outRight[i] = right;
        }
        else
        {
            outLeft[i] += left;
            outRight[i] += right;
        }
    }
}
} // namespace marlume::fx
