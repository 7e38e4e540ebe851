#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace marlume::ui
{
/**
    What the oscillator wave displays share: how a display reads its inputs
    (a wave position, a discrete bank's selection) and where a cycle's points
    lie in a display area, the geometry every oscillator curve on a knob is
    drawn in.

    For an area (x, y, w, h): insets 0.13 w and 0.18 h; the plot runs from
    0.025 to 0.955 of the inner width, centred on the inner box's middle line,
    a sample of 1 lying 0.48 of the inner height above it.

    Pure functions, message thread (any thread would do).
*/
struct WaveDisplayPlot
{
    /** A wave position as the displays read it: not finite reads as 0,
        otherwise limited to 0..1. */
    static float clampPosition (float position) noexcept
    {
        return std::isfinite (position) ? juce::jlimit (0.0f, 1.0f, position) : 0.0f;
    }

    /** The waveform of a discrete bank of `count` waveforms that a position
        shows: the nearest step, every 1 / (count - 1) of the knob. */
    static int discreteSelection (float position, int count) noexcept
    {
        if (count < 2)
            return 0;

        const auto p = clampPosition (position);
        return juce::jlimit (0, count - 1, (int) std::floor ((float) (count - 1) * p + 0.5f));
    }

    /** The curve through `count` points (sample j at phase j / (count - 1))
        in the plot of `area`, one sub-path. */
    static void buildCurve (juce::Path& path, juce::Rectangle<float> area, const float* points, int count)
    {
        path.clear();

        if (points == nullptr || count < 2)
            return;

        const auto insetX = 0.13f * area.getWidth(), insetY = 0.18f * area.getHeight();
        const auto innerWidth = juce::jmax (area.getWidth() - 2.0f * insetX, 0.0f);
        const auto innerHeight = juce::jmax (area.getHeight() - 2.0f * insetY, 0.0f);
        const auto firstX = area.getX() + insetX + 0.025f * innerWidth;
        const auto span = 0.93f * innerWidth;
        const auto centreY = area.getY() + insetY + 0.5f * innerHeight;
        const auto amplitude = 0.48f * innerHeight;

        path.preallocateSpace (3 * count + 3);
        path.startNewSubPath (firstX, centreY - amplitude * points[0]);

        for (int i = 1; i < count; ++i)
            path.lineTo (firstX + span * (float) i / (float) (count - 1), centreY - amplitude * points[i]);
    }

    /** The elliptical clip of a display area. */
    static void buildClip (juce::Path& path, juce::Rectangle<float> area)
    {
        path.clear();
        path.addEllipse (area);
    }
};
} // namespace marlume::ui
