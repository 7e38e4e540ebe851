#include "synth/VcoSampleLayer.h"

#include "synth/SmoothstepFade.h"
#include "synth/VcoUnisonMix.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
void VcoSampleLayer::resetNow (int wanted) noexcept
{
    index = previousIndex = wanted;
    fadeRemaining = 0;
    cursors = {};
    previousCursors = {};
}

bool VcoSampleLayer::takeSwitch (int wanted, double sampleRate) noexcept
{
    if (fadeRemaining > 0 || index == wanted)
        return false;

    previousIndex = index;
    previousCursors = cursors;
    index = wanted;
    cursors = {};
    const auto length = static_cast<int> (0.01 * sampleRate);
    fadeLength = fadeRemaining = length < 2 ? 1 : length;
    return true;
}

bool VcoSampleLayer::isActive() const noexcept
{
    return index >= 1 && index <= EmbeddedSampleBank::numSamples && bank != nullptr && bank->getSample (index).length >= 1;
}

OscillatorStereoSample VcoSampleLayer::read (int sampleNumber, Cursors& laneCursors, const Lanes& lanes) noexcept
{
    OscillatorStereoSample mix;
    if (bank == nullptr)
        return mix;

    for (std::size_t j = 0; j < (std::size_t)lanes.count; ++j)
    {
        const auto frame = bank->readAndAdvance (sampleNumber, laneCursors[j], lanes.readIncrement[j], lanes.weight[j] > VcoUnisonMix::audibleWeight);
        mix.left += lanes.gainLeft[j] * frame.left;
        mix.right += lanes.gainRight[j] * frame.right;
    }

    return mix;
}

OscillatorStereoSample VcoSampleLayer::mix (const OscillatorStereoSample& oscillatorMix, const Lanes& lanes) noexcept
{
    auto mix = oscillatorMix;
    if (index > 0)
        mix = read (index, cursors, lanes);

    if (fadeRemaining >= 1)
    {
        const auto from = previousIndex != 0 ? read (previousIndex, previousCursors, lanes) : oscillatorMix;
        const auto g = SmoothstepFade::weightAt (fadeRemaining, fadeLength);
        --fadeRemaining;
        mix.left = from.left + g * (mix.left - from.left);
        mix.right = from.right + g * (mix.right - from.right);
    }

    return mix;
}

void VcoSampleLayer::advanceCursors (int sampleNumber, Cursors& laneCursors, const Lanes& lanes) const noexcept
{
    if (bank == nullptr || sampleNumber < 1 || sampleNumber > EmbeddedSampleBank::numSamples)
        return;

    const auto& sample = bank->getSample (sampleNumber);
    const auto frames = (double)sample.length;

    for (std::size_t j = 0; j < (std::size_t)lanes.count; ++j)
    {
        const auto step = lanes.readIncrement[j] * sample.sampleRate / EmbeddedSampleBank::middleCHz;
        auto& position = laneCursors[j].position;
        if (std::isfinite (step) && step > 0.0 && position < frames)
            position = std::min (position + step, frames);
    }
}

void VcoSampleLayer::advance (const Lanes& lanes) noexcept
{
    if (index > 0)
        advanceCursors (index, cursors, lanes);

    if (fadeRemaining > 0)
    {
        if (previousIndex > 0)
            advanceCursors (previousIndex, previousCursors, lanes);
        --fadeRemaining;
    }
}
} // namespace marlume::synth
