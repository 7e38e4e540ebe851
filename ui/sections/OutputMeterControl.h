#pragma once

#include "dsp/EngineTelemetry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/**
    The stereo output meter: the label "OUTPUT", a row of segments per
    channel (left above, right below) over -60..0 dB with a peak-hold
    segment, and a clip lamp lit for 1.5 s after the output reached full
    scale.

    Each frame it copies the levels the engine publishes once per block under
    a sequence counter, into a zeroed copy: a read that meets a write in
    progress four times leaves the copy zero, so that frame falls and decays
    instead of jumping. Levels rise and fall towards the block's RMS with
    frame-rate independent factors, the peak hold decays, and the clip lamp
    counts down. It repaints only when a segment, a peak segment or the lamp
    changes, so a silent output costs nothing once it has settled.

    The geometry is a parameter: the synthesiser's meter fits its segments
    to its width; the effect edition's stands upright, two columns of 42
    segments over -48..0 dB with a peak marker (red while the clip hold
    lasts) and a dB scale, and paints only its own copies, a non-finite one
    as silence. The editor calls
    refreshForUiFrame only while the meter is on its showing canvas; while it
    is hidden everything stays frozen. Message thread; the audio thread only
    writes what it reads. It allocates nothing per frame.
*/
class OutputMeterControl final : public juce::Component
{
public:
    struct Geometry
    {
        int labelWidth = 52;      // the label's room before the first segment
        int lampWidth = 14;       // kept free on the right for the clip lamp
        int segmentPitch = 4;
        int segmentWidth = 3;
        int segmentHeight = 5;
        int minimumSegments = 8;
        int fixedSegments = 0;    // above 0: this many, whatever the width
        /** Two upright columns (left, right) of `fixedSegments` over
            -48..0 dB with a peak marker and a dB scale, instead of rows. */
        bool columns = false;
    };

    /** The synthesiser's meter. */
    static Geometry synthGeometry() noexcept { return {}; }
    /** The effect edition's meter: two columns of 42 segments. */
    static Geometry effectGeometry() noexcept
    {
        Geometry g;
        g.fixedSegments = 42;
        g.columns = true;
        return g;
    }

    /** Copies the published levels; false (destination untouched) when no
        consistent copy could be had. Any thread. */
    using LevelReader = std::function<bool (dsp::OutputLevels&)>;

    /** Reads the processor's engine (either edition). */
    explicit OutputMeterControl (MARLUMEAudioProcessor& processor, Geometry geometry = synthGeometry());
    OutputMeterControl (LevelReader reader, Geometry geometry);
    ~OutputMeterControl() override;

    /** One frame of dt seconds (see the class comment); repaints, and
        returns true, only when what the meter shows changed: a segment, a
        peak segment or the lamp. */
    bool refreshForUiFrame (double dt);

    void paint (juce::Graphics& g) override;

    int getSegmentCount() const noexcept;
    float getLevel (int channel) const noexcept { return level[channel & 1]; }
    float getPeakHold (int channel) const noexcept { return peakHold[channel & 1]; }
    double getClipHold() const noexcept { return clipHold; }

    /** Segment i's threshold in dB, -60..0. */
    static float segmentThreshold (int segment, int count) noexcept;

    /** Colour of a lit segment of the given threshold. */
    static juce::Colour litSegmentColour (float thresholdDb) noexcept;

    /** The columns' segment i (0 at the bottom) of 42: its threshold over
        -48..0 dB, its colour when lit, and the rectangle in a column at x. */
    static float columnThreshold (int segment) noexcept;
    static juce::Colour litColumnColour (float thresholdDb) noexcept;
    static juce::Rectangle<int> columnSegment (int columnX, int segment) noexcept { return { columnX, 224 - 5 * segment, 5, 3 }; }
    /** The top of the peak marker for a peak in dB; -1 when none shows. */
    static int columnPeakY (float peakDb) noexcept;
    static constexpr int columnX[2] { 6, 15 };
    static constexpr float columnFloorDb = -48.0f;

    static constexpr double clipHoldSeconds = 1.5;

private:
    struct Shown
    {
        int lit[2] { -1, -1 };   // segments lit per row
        int peak[2] { -1, -1 };  // peak segment per row, -1 for none
        bool lamp = false;
        bool operator== (const Shown& o) const noexcept
        {
            return lit[0] == o.lit[0] && lit[1] == o.lit[1] && peak[0] == o.peak[0] && peak[1] == o.peak[1] && lamp == o.lamp;
        }
    };

    Shown computeShown (int count) const noexcept;
    int peakSegment (int channel, int count) const noexcept;
    void paintRow (juce::Graphics& g, int channel, float rowY, int count, int peakIndex) const;
    void paintColumns (juce::Graphics& g) const;

    LevelReader readLevels;
    Geometry geometry;
    float level[2] {};
    float peakHold[2] {};
    double clipHold = 0.0;
    Shown shown;
};
} // namespace marlume::ui
