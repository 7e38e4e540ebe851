#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace marlume::resources
{
/**
    Where a value's picture lies in the embedded film strips, shared by the
    artwork generator that draws them and the looks that draw from them.

    A film strip is one column of frames, frame 0 at the top. Knob frames turn
    their pointer clockwise from 215 degrees (7 o'clock) to 505 degrees
    (5 o'clock), 290 degrees in all, measured as JUCE's rotary sliders measure
    (0 at twelve o'clock, clockwise), the same travel as the knobs' readout
    dots and modulation arcs. Most strips have square frames of whole pixels;
    the 113-pixel-wide strips pack 291 frames into 32768 rows, so frame f
    spans rows f * 32768 / 291 to (f + 1) * 32768 / 291 and is cut out by
    rounding both edges.

    Every function clamps what it is given: a non-finite proportion reads as 0.
    Pure functions, any thread.
*/
struct FilmstripGeometry
{
    static constexpr double startAngleDegrees = 215.0;
    static constexpr double sweepDegrees = 290.0;
    static constexpr int rotaryFrameCount = 291;
    static constexpr int outputLevelFrameCount = 73;
    static constexpr int faderFrameCount = 61;

    /** The pointer angle of frame `frame` of a strip of `frameCount` frames, in
        degrees (215 for the first frame, 505 for the last). */
    static double frameAngleDegrees (int frame, int frameCount) noexcept
    {
        if (frameCount < 2)
            return startAngleDegrees;

        return startAngleDegrees + sweepDegrees * (double) juce::jlimit (0, frameCount - 1, frame) / (double) (frameCount - 1);
    }

    static double frameAngleRadians (int frame, int frameCount) noexcept
    {
        return juce::degreesToRadians (frameAngleDegrees (frame, frameCount));
    }

    /** The frame that shows proportion 0..1 of a knob's travel: the nearest
        one, so 1.0 is the last frame (290 of 291), never one past it. */
    static int frameIndex (double proportion, int frameCount) noexcept
    {
        if (frameCount < 2)
            return 0;

        const auto p = std::isfinite (proportion) ? juce::jlimit (0.0, 1.0, proportion) : 0.0;
        return juce::jlimit (0, frameCount - 1, juce::roundToInt (p * (double) (frameCount - 1)));
    }

    /** The level fader's frame: 0 below the range, else the nearest of 61. */
    static int faderFrameIndex (double proportion) noexcept
    {
        return frameIndex (proportion, faderFrameCount);
    }

    /** The source rows of frame `frame` in a strip of `imageHeight` rows that
        holds `frameCount` frames whose height need not be a whole number of
        rows: the start is the rounded top edge (0 .. imageHeight - 1), the
        length reaches the rounded next edge and is at least one row. */
    static juce::Range<int> fractionalFrameRows (int frame, int imageHeight, int frameCount = rotaryFrameCount) noexcept
    {
        const auto height = juce::jmax (imageHeight, 1);
        const auto frames = juce::jmax (frameCount, 1);
        const auto f = juce::jlimit (0, frames - 1, frame);
        const auto frameHeight = (double) height / (double) frames;

        const auto top = juce::jlimit (0, height - 1, juce::roundToInt ((double) f * frameHeight));
        const auto next = juce::roundToInt ((double) (f + 1) * frameHeight);
        const auto bottom = top >= next ? top + 1 : juce::jmin (height, next);
        return { top, top + juce::jmax (1, bottom - top) };
    }
};
} // namespace marlume::resources
