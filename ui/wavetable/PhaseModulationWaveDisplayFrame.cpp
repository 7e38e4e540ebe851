/*
 * Computes a carrier cycle whose read phase is pushed by a modulator, and builds its curve. Both
 * oscillators are read through Source::sample(), which wraps the phase and picks the user table,
 * built-in table or discrete bank. update() stores the inputs, fills the points and marks the path
 * stale; preparePaths() then rebuilds it for the area being drawn. While the preview is off, the
 * stored inputs and points stay as they were.
 */
#include "ui/wavetable/PhaseModulationWaveDisplayFrame.h"

#include "ui/wavetable/WaveDisplayPlot.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/WavetableMetadata.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace marlume::ui
{
float PhaseModulationWaveDisplayFrame::Source::sample (double phase) const
{
    return sample (phase, WaveDisplaySource::shared());
}

float PhaseModulationWaveDisplayFrame::Source::sample (double phase, const WaveDisplaySource& source) const
{
    if (! std::isfinite (phase))
        phase = 0.0;

    // Subtracting the floor wraps negative phases as well: -0.25 becomes 0.75, and 1.25 becomes
    // 0.25.
    phase -= std::floor (phase);
    const auto p = WaveDisplayPlot::clampPosition (position);

    // A user table takes precedence, whatever the table and discrete fields hold.
    if (userTable != nullptr)
        return WaveDisplaySource::userTableSample (*userTable, p, phase);

    if (discrete < 1)
        return source.tableSample (juce::jlimit (0, wavetable::numBuiltInWavetables - 1, table), p, phase);

    const auto bank = juce::jlimit (0, wavetable::discreteAsset::numBanks - 1, discrete - 1);
    return source.discreteSample (bank, WaveDisplayPlot::discreteSelection (p, source.discreteSelectionCount (bank)), phase);
}

bool PhaseModulationWaveDisplayFrame::Source::operator== (const Source& other) const noexcept
{
    return table == other.table && discrete == other.discrete && position == other.position && userTable == other.userTable;
}

PhaseModulationWaveDisplayFrame::PhaseModulationWaveDisplayFrame (const WaveDisplaySource& source)
    : reader (source)
{
    wavePath.preallocateSpace (3 * numPoints + 3);
}

PhaseModulationWaveDisplayFrame::~PhaseModulationWaveDisplayFrame() = default;

PhaseModulationWaveDisplayFrame* PhaseModulationWaveDisplayFrame::findIn (const juce::NamedValueSet& properties)
{
    return dynamic_cast<PhaseModulationWaveDisplayFrame*> (properties[propertyId].getObject());
}

PhaseModulationWaveDisplayFrame* PhaseModulationWaveDisplayFrame::get (juce::Slider& slider)
{
    return findIn (slider.getProperties());
}

bool PhaseModulationWaveDisplayFrame::update (const Source& newCarrier, const Source& newModulator, float newAmount, double newRatio,
                                              double newPhaseOffset, bool enabled)
{
    const auto clampedAmount = std::isfinite (newAmount) ? juce::jlimit (0.0f, 1.0f, newAmount) : 0.0f;
    const auto on = enabled && std::isfinite (newAmount) && clampedAmount > 0.0f && std::isfinite (newRatio) && newRatio > 0.0
                    && std::isfinite (newPhaseOffset);

    if (! on)
    {
        // Reports a change only on the switch from on to off, so repeated calls while off return
        // false. With active cleared, the next enabled call samples again even if its inputs equal
        // the stored ones.
        const auto wasActive = active;
        active = false;
        return wasActive;
    }

    if (active && newCarrier == carrier && newModulator == modulator && clampedAmount == amount && newRatio == ratio
        && newPhaseOffset == phaseOffset)
        return false;

    carrier = newCarrier;
    modulator = newModulator;
    amount = clampedAmount;
    ratio = newRatio;
    phaseOffset = newPhaseOffset;
    active = true;
    pathsValid = false;

    // At amount 1, a modulator sample of 1 pushes the carrier by half a cycle; at amount 0.5, by a
    // quarter.
    const auto depth = 0.5 * (double) amount;
    for (int i = 0; i < numPoints; ++i)
    {
        const auto x = (double) i / (double) (numPoints - 1);
        // The modulator's phase runs ratio times as fast as the carrier's: at ratio 2 it covers
        // two cycles across the 512 points, starting at phaseOffset.
        const auto push = (double) modulator.sample (ratio * x + phaseOffset, reader);
        const auto value = carrier.sample (x + depth * push, reader);
        points[(std::size_t) i] = std::isfinite (value) ? value : 0.0f;
    }

    return true;
}

void PhaseModulationWaveDisplayFrame::preparePaths (juce::Rectangle<float> area)
{
    // update() clears pathsValid whenever it samples, so a matching area alone is not enough to
    // keep the old curve.
    if (pathsValid && area == pathBounds)
        return;

    WaveDisplayPlot::buildCurve (wavePath, area, points.data(), numPoints);
    pathBounds = area;
    pathsValid = true;
}
} // namespace marlume::ui
