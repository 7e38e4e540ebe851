#include "fx/RackGlobalBypass.h"

#include <algorithm>

namespace marlume::fx
{
void RackGlobalBypass::prepare (int maximumBlockSize, double sampleRate)
{
    capacity = std::max (maximumBlockSize, 1) + maximumLatencySamples + 1;
    dry.setSize (2, capacity);
    wetStep = (float)(1.0 / std::max (1.0, fadeSeconds * sampleRate));
    wetCurrent = wetTarget = 1.0f;
    writeIndex = readIndex = filled = silentLead = 0;
    snapToTarget = true;
}

void RackGlobalBypass::restart (bool bypassed) noexcept
{
    writeIndex = readIndex = filled = silentLead = 0;
    wetCurrent = bypassed ? 0.0f : 1.0f;
    snapToTarget = true;
}

bool RackGlobalBypass::capture (const juce::AudioBuffer<float>& input, int latencySamples, bool bypassed) noexcept
{
    wetTarget = bypassed ? 0.0f : 1.0f;
    bool fading;
    if (snapToTarget)
    {
        wetCurrent = wetTarget;
        snapToTarget = false;
        fading = bypassed;
    }
    else
    {
        fading = wetCurrent != 1.0f;
    }

    const auto length = input.getNumSamples();
    const auto latency = std::clamp (latencySamples, 0, maximumLatencySamples);
    if (capacity <= length + latency || input.getNumChannels() < 2 || dry.getNumChannels() < 2)
        return false;

    if (latencySamples <= 0 && !bypassed && !fading)
    {
        filled = 0;
        return false;
    }

    silentLead = std::max (0, latency - filled);
    readIndex = (writeIndex - latency + capacity) % capacity;

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto first = std::min (length, capacity - writeIndex);
        if (input.hasBeenCleared())
        {
            dry.clear (channel, writeIndex, first);
            if (length > first)
                dry.clear (channel, 0, length - first);
        }
        else
        {
            dry.copyFrom (channel, writeIndex, input, channel, 0, first);
            if (length > first)
                dry.copyFrom (channel, 0, input, channel, first, length - first);
        }
    }

    writeIndex = (writeIndex + length) % capacity;
    filled = std::min (filled + length, capacity);
    return bypassed || fading;
}

void RackGlobalBypass::crossfade (juce::AudioBuffer<float>& processed) noexcept
{
    if (processed.getNumChannels() < 2 || dry.getNumChannels() < 2 || capacity <= 0)
        return;

    auto* left = processed.getWritePointer (0);
    auto* right = processed.getWritePointer (1);
    const auto* dryLeft = dry.getReadPointer (0);
    const auto* dryRight = dry.getReadPointer (1);

    for (int i = 0; i < processed.getNumSamples(); ++i)
    {
        float dl = 0.0f, dr = 0.0f;
        if (i >= silentLead)
        {
            dl = dryLeft[readIndex];
            dr = dryRight[readIndex];
        }
        readIndex = readIndex + 1 == capacity ? 0 : readIndex + 1;

        if (wetCurrent < wetTarget)
            wetCurrent = std::min (wetTarget, wetCurrent + wetStep);
        else if (wetCurrent > wetTarget)
            wetCurrent = std::max (wetTarget, wetCurrent - wetStep);

        if (wetCurrent == 0.0f)
        {
            left[i] = dl;
            right[i] = dr;
        }
        else if (wetCurrent != 1.0f)
        {
            left[i] = dl + wetCurrent * (left[i] - dl);
            right[i] = dr + wetCurrent * (right[i] - dr);
        }
    }
}
} // namespace marlume::fx
