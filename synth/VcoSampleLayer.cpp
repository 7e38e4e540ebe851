/*
 * Resets the layer, renders whole stretches of a playing sample and steps positions without
 * reading. A playing lane has both a cursor and a span read ahead, so code that moves cursors
 * directly must also drop the spans. Progress here has to match the header's per-sample mix.
 */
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
        // An increment of middleCHz / 48000 on a 24000 Hz sample gives a step of 0.5 frames.
        const auto step = lanes.readIncrement[j] * sample.sampleRate / EmbeddedSampleBank::middleCHz;
        auto& position = laneCursors[j].position;
        // A cursor stops at the end: 99.5 plus 0.75 in a 100-frame sample becomes 100, and later
        // calls leave it there.
        if (std::isfinite (step) && step > 0.0 && position < frames)
            position = std::min (position + step, frames);
    }
}

void VcoSampleLayer::renderPlaying (const Lanes& lanes, OscillatorStereoSample* out, int frames) noexcept
{
    // left and right hold maxRunFrames each; anything beyond that in out stays unwritten.
    frames = std::clamp (frames, 0, maxRunFrames);
    std::fill (out, out + frames, OscillatorStereoSample{});
    if (bank == nullptr)
        return;

    // readPlaying's sums, a lane at a time: each sample's lanes still add in order.
    float left[maxRunFrames], right[maxRunFrames];
    for (std::size_t j = 0; j < (std::size_t)lanes.count; ++j)
    {
        readsAhead[j].readRun (*bank, index, cursors[j], lanes.readIncrement[j], lanes.weight[j] > VcoUnisonMix::audibleWeight, left, right,
                               frames);
        const auto gainLeft = lanes.gainLeft[j], gainRight = lanes.gainRight[j];
        for (int s = 0; s < frames; ++s)
        {
            out[s].left += gainLeft * left[s];
            out[s].right += gainRight * right[s];
        }
    }
}

void VcoSampleLayer::advance (const Lanes& lanes) noexcept
{
    if (index > 0)
    {
        advanceCursors (index, cursors, lanes);
        dropReadsAhead();
    }

    // Counts down one per call as mix does; a previousIndex of 0 is the oscillator, which has no
    // cursor here.
    if (fadeRemaining > 0)
    {
        if (previousIndex > 0)
            advanceCursors (previousIndex, previousCursors, lanes);
        --fadeRemaining;
    }
}
} // namespace marlume::synth
