#pragma once

#include "ui/wavetable/WaveDisplaySource.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace marlume::ui
{
/**
    The picture cache of an oscillator wave knob: one cycle of the built-in
    table at the knob's wave position, or the selected waveform of a discrete
    bank, as 128 points, and the paths drawn from them.

    A knob repaints at the editor's frame rate; sampling a cycle costs 128
    reads of the bank. So update() samples only when its inputs changed and
    counts a version only when the points did; preparePaths() rebuilds the
    paths only when the points or the display area changed. A repaint at rest
    strokes the cached path.

    Held by the knob's slider as a property (propertyId), reference counted.
    Message thread only.
*/
class OscillatorWaveDisplayFrame final : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<OscillatorWaveDisplayFrame>;

    static constexpr int numPoints = 128;
    static inline const juce::Identifier propertyId { "oscillatorWaveDisplayFrame" };

    /** Reads the process-wide bank, or the given source (which must outlive
        the frame). */
    explicit OscillatorWaveDisplayFrame (const WaveDisplaySource& source = WaveDisplaySource::shared());

    /** The frame a property set holds, or null (another kind of object, or
        none); never creates one. */
    static OscillatorWaveDisplayFrame* findIn (const juce::NamedValueSet& properties);

    /** The frame a property set holds; a new one stored there (replacing
        whatever the property held) when it holds none. */
    static OscillatorWaveDisplayFrame* getOrCreateIn (juce::NamedValueSet& properties);

    /** Samples built-in table `table` (limited to 0..24) at `position`
        (0..1; not finite reads 0) or, when `discrete` (limited to 0..5) is
        1 or more, the waveform of bank discrete - 1 that the position
        selects. True when the points changed. */
    bool update (int table, float position, int discrete);

    /** Brings the clip (the ellipse of the area) and the curve up to date for
        a display area. */
    void preparePaths (juce::Rectangle<float> area);

    const std::array<float, numPoints>& getPoints() const noexcept { return points; }
    std::uint64_t getPointsVersion() const noexcept { return pointsVersion; }
    bool isValid() const noexcept { return valid; }

    const juce::Path& getWavePath() const noexcept { return wavePath; }
    const juce::Path& getClipPath() const noexcept { return clipPath; }
    juce::Rectangle<float> getPathBounds() const noexcept { return pathBounds; }
    bool arePathsValid() const noexcept { return pathsValid; }

    /** The points version the paths were last built from. */
    std::uint64_t getPathsVersion() const noexcept { return pathsVersion; }

    /** Jump smoothing: every step between neighbours larger than 0.72 (a
        saw's reset, say) is redrawn as a smoothstep over the eight points
        around it, windows cut at the ends; the steps are found and the ramps
        anchored on the unsmoothed values. */
    static std::array<float, numPoints> smoothJumps (const std::array<float, numPoints>& values) noexcept;

private:
    const WaveDisplaySource& source;

    std::array<float, numPoints> points {};
    int lastTable = -1, lastDiscrete = -1;
    float lastKey = -1.0f;
    bool valid = false;
    std::uint64_t pointsVersion = 0;

    juce::Path wavePath, clipPath;
    juce::Rectangle<float> pathBounds;
    bool pathsValid = false;
    std::uint64_t pathsVersion = 0;
};
} // namespace marlume::ui
