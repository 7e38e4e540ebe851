/*
 * Samples one cycle of a built-in or discrete waveform into points, softens its jumps and turns
 * the result into paths. update() leaves the bank alone while its limited inputs match the last
 * ones, and raises pointsVersion when the smoothed points differ. preparePaths() compares that
 * version with the one its curve was built from, so it has to run after update() for the paths to
 * show new points.
 */
#include "ui/wavetable/OscillatorWaveDisplayFrame.h"

#include "ui/wavetable/WaveDisplayPlot.h"
#include "wavetable/WavetableMetadata.h"

#include <cmath>

namespace marlume::ui
{
OscillatorWaveDisplayFrame::OscillatorWaveDisplayFrame (const WaveDisplaySource& s)
    : source (s)
{
    wavePath.preallocateSpace (384);
    clipPath.preallocateSpace (32);
}

OscillatorWaveDisplayFrame* OscillatorWaveDisplayFrame::findIn (const juce::NamedValueSet& properties)
{
    return dynamic_cast<OscillatorWaveDisplayFrame*> (properties[propertyId].getObject());
}

OscillatorWaveDisplayFrame* OscillatorWaveDisplayFrame::getOrCreateIn (juce::NamedValueSet& properties)
{
    if (auto* existing = findIn (properties))
        return existing;

    // The local reference keeps the new frame alive until the property's var holds its own; the
    // raw pointer returned is good only while some reference remains.
    Ptr frame (new OscillatorWaveDisplayFrame());
    properties.set (propertyId, juce::var (frame.get()));
    return frame.get();
}

std::array<float, OscillatorWaveDisplayFrame::numPoints> OscillatorWaveDisplayFrame::smoothJumps (
    const std::array<float, numPoints>& v) noexcept
{
    auto w = v;
    constexpr int last = numPoints - 1;

    for (int i = 1; i <= last; ++i)
    {
        if (! (std::abs (v[(std::size_t) i] - v[(std::size_t) i - 1]) > 0.72f))
            continue;

        // A jump between points 63 and 64 (i = 64) gives s = 60 and e = 67. As s is at most i - 1
        // and e at least i, e - s below is never zero.
        const auto s = juce::jmax (i - 4, 0), e = juce::jmin (i + 3, last);
        const auto from = v[(std::size_t) s], to = v[(std::size_t) e];

        for (int k = s; k <= e; ++k)
        {
            const auto t = (float) (k - s) / (float) (e - s);
            w[(std::size_t) k] = from + (to - from) * t * t * (3.0f - 2.0f * t);
        }
    }

    return w;
}

bool OscillatorWaveDisplayFrame::update (int table, float position, int discrete)
{
    table = juce::jlimit (0, wavetable::numBuiltInWavetables - 1, table);
    discrete = juce::jlimit (0, wavetable::discreteAsset::numBanks, discrete);
    position = WaveDisplayPlot::clampPosition (position);

    const auto bank = discrete - 1;
    const auto selection = discrete >= 1 ? WaveDisplayPlot::discreteSelection (position, source.discreteSelectionCount (bank)) : 0;
    // For a discrete bank the selection is the key: with five waveforms, positions 0.50 and 0.52
    // both select 2, so moving between them samples nothing.
    const auto key = discrete >= 1 ? (float) selection : position;

    if (valid && table == lastTable && discrete == lastDiscrete && key == lastKey)
        return false;

    std::array<float, numPoints> sampled {};
    for (int i = 0; i < numPoints; ++i)
    {
        const auto phase = (double) i / (double) (numPoints - 1);
        const auto value = discrete >= 1 ? source.discreteSample (bank, selection, phase) : source.tableSample (table, position, phase);
        sampled[(std::size_t) i] = std::isfinite (value) ? value : 0.0f;
    }

    const auto smoothed = smoothJumps (sampled);
    const auto changed = ! valid || smoothed != points;

    if (changed)
    {
        points = smoothed;
        ++pointsVersion;
    }

    lastTable = table;
    lastDiscrete = discrete;
    lastKey = key;
    valid = true;
    return changed;
}

void OscillatorWaveDisplayFrame::preparePaths (juce::Rectangle<float> area)
{
    // A new area rebuilds the clip and goes on to the curve; new points in an unchanged area
    // rebuild the curve alone.
    if (! pathsValid || area != pathBounds)
    {
        WaveDisplayPlot::buildClip (clipPath, area);
        pathBounds = area;
    }
    else if (pathsVersion == pointsVersion)
    {
        return;
    }

    WaveDisplayPlot::buildCurve (wavePath, area, points.data(), numPoints);
    pathsVersion = pointsVersion;
    pathsValid = true;
}
} // namespace marlume::ui
