#include "synth/VcoSampleLayer.h"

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
    dropReadsAhead();
}

void VcoSampleLayer::dropReadsAhead() noexcept
{
    for (auto& lane : readsAhead)
        lane.drop();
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
    {
        advanceCursors (index, cursors, lanes);
        dropReadsAhead();
    }

    if (fadeRemaining > 0)
    {
        if (previousIndex > 0)
            advanceCursors (previousIndex, previousCursors, lanes);
        --fadeRemaining;
    }
}
} // namespace marlume::synth
