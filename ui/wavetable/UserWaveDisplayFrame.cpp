/*
 * Samples a user wavetable at one position into points and builds the clip and curve from them.
 * update() keeps the table and position it was last given and marks the paths stale when either
 * changes; preparePaths() rebuilds both paths on the next call.
 */
#include "ui/wavetable/UserWaveDisplayFrame.h"

#include "ui/wavetable/WaveDisplayPlot.h"
#include "ui/wavetable/WaveDisplaySource.h"
#include "wavetable/UserWavetable.h"

#include <cmath>

namespace marlume::ui
{
UserWaveDisplayFrame::UserWaveDisplayFrame() = default;
UserWaveDisplayFrame::~UserWaveDisplayFrame() = default;

UserWaveDisplayFrame* UserWaveDisplayFrame::findIn (const juce::NamedValueSet& properties)
{
    return dynamic_cast<UserWaveDisplayFrame*> (properties[propertyId].getObject());
}

UserWaveDisplayFrame* UserWaveDisplayFrame::getOrCreateIn (juce::NamedValueSet& properties)
{
    if (auto* existing = findIn (properties))
        return existing;

    Ptr frame (new UserWaveDisplayFrame());
    properties.set (propertyId, juce::var (frame.get()));
    return frame.get();
}

bool UserWaveDisplayFrame::update (Table table, float newPosition)
{
    newPosition = WaveDisplayPlot::clampPosition (newPosition);

    // The stored position starts at -1, which no limited position equals, so the first call always
    // gets past this test.
    if (table == userTable && newPosition == position)
        return false;

    // Has to be worked out before the move below, which replaces the old table and empties the
    // argument. Losing a table counts as a change; a new position without any table does not.
    const auto changed = table != nullptr || userTable != nullptr;
    userTable = std::move (table);
    position = newPosition;
    pathsValid = false;

    if (userTable != nullptr)
    {
        for (int i = 0; i < numPoints; ++i)
        {
            const auto value = WaveDisplaySource::userTableSample (*userTable, position, (double) i / (double) (numPoints - 1));
            points[(std::size_t) i] = std::isfinite (value) ? value : 0.0f;
        }
    }

    return changed;
}

void UserWaveDisplayFrame::preparePaths (juce::Rectangle<float> area)
{
    if (pathsValid && area == pathBounds)
        return;

    WaveDisplayPlot::buildClip (clipPath, area);
    WaveDisplayPlot::buildCurve (wavePath, area, points.data(), numPoints);
    pathBounds = area;
    pathsValid = true;
}
} // namespace marlume::ui
