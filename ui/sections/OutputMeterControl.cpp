/*
 * Smooths the engine's output levels and draws them as a stereo meter, either as rows or as
 * upright columns. refreshForUiFrame takes one reading, moves level, peakHold and clipHold towards
 * it, and asks computeShown to reduce them to lit counts, marker positions and a lamp flag. A
 * repaint follows when that reduction differs from the stored one. paint starts again from the
 * smoothed fields through the same threshold functions, so whatever it draws from them has to be
 * reflected in Shown too, or the picture goes stale.
 */
#include "ui/sections/OutputMeterControl.h"

#include "plugin/PluginProcessor.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
constexpr float floorDb = -60.0f;
// Lies 1 dB above the floor, so a decaying peak marker disappears instead of resting on the lowest
// segment.
constexpr float peakShownAboveDb = -59.0f;

float finiteLevel (float value) noexcept
{
    // A NaN or infinity must not get into level or peakHold: each new value is computed from the
    // old one, so it would stay there.
    return std::isfinite (value) ? juce::jmax (0.0f, value) : 0.0f;
}

float toDb (float linear, float floor = floorDb) noexcept
{
    // Zero skips the logarithm, which would give minus infinity. 0.5 gives about -6.02 dB; 0.0001
    // gives -80 dB and is raised to the floor.
    return linear > 0.0f ? juce::jmax (floor, 20.0f * std::log10 (linear)) : floor;
}
} // namespace

OutputMeterControl::OutputMeterControl (MARLUMEAudioProcessor& processor, Geometry meterGeometry)
    : OutputMeterControl ([&engine = processor.getEditionEngine()] (dsp::OutputLevels& destination) {
                              // The reader keeps a reference to the engine, so the engine must
                              // outlive this component.
                              return engine.readOutputLevels (destination);
                          },
                          meterGeometry)
{
}

OutputMeterControl::OutputMeterControl (LevelReader reader, Geometry meterGeometry)
    : juce::Component ("OutputMeterControl"), readLevels (std::move (reader)), geometry (meterGeometry)
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

OutputMeterControl::~OutputMeterControl() = default;

bool OutputMeterControl::refreshForUiFrame (double dt)
{
    // An unusable dt counts as no time: k becomes 0 and the three factors 1, so the levels stand
    // still.
    dt = std::isfinite (dt) ? juce::jmax (0.0, dt) : 0.0;

    dsp::OutputLevels published; // stays zero when every attempt met a write
    if (readLevels)
        readLevels (published);

    const float rms[2] { finiteLevel (published.rmsLeft), finiteLevel (published.rmsRight) };
    const float peaks[2] { finiteLevel (published.peakLeft), finiteLevel (published.peakRight) };

    // Factors per frame of 1/30 s, raised to the frame's share of it.
    const auto k = 30.0 * dt;
    // At 60 frames a second k is 0.5 and rise is about 0.67. Two such frames leave 0.45 of the
    // gap, just as one frame of 1/30 s does.
    const auto peakDecay = (float) std::pow (0.955, k);
    const auto rise = (float) std::pow (0.45, k);
    const auto fall = (float) std::pow (0.8, k);
    for (int channel = 0; channel < 2; ++channel)
    {
        // A higher peak is taken at once; otherwise the hold loses about 0.4 dB per 1/30 s.
        peakHold[channel] = juce::jmax (peakHold[channel] * peakDecay, peaks[channel]);
        // c is the share of the gap that remains, so the smaller rise factor makes the meter climb
        // faster than it falls.
        const auto c = rms[channel] > level[channel] ? rise : fall;
        level[channel] += (rms[channel] - level[channel]) * (1.0f - c);
    }

    clipHold = published.clipped ? clipHoldSeconds : juce::jmax (clipHold - dt, 0.0);

    // The stored lit counts start at -1, which computeShown cannot return, so the first frame
    // repaints.
    const auto now = computeShown (getSegmentCount());
    if (now == shown)
        return false;
    shown = now;
    repaint();
    return true;
}

int OutputMeterControl::peakSegment (int channel, int count) const noexcept
{
    // A hold of 0.5 is -6.02 dB; with 42 segments that gives 53.98 / 60 * 42 = 37.8, so segment
    // 37. Peaks at or above 0 dB stay on the last segment.
    if (peakHold[channel] > 0.0f)
        if (const auto peakDb = 20.0f * std::log10 (peakHold[channel]); peakDb > peakShownAboveDb)
            return juce::jlimit (0, count - 1, (int) ((peakDb - floorDb) / -floorDb * (float) count));
    return -1;
}

OutputMeterControl::Shown OutputMeterControl::computeShown (int count) const noexcept
{
    Shown result;
    if (geometry.columns)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto levelDb = toDb (level[channel], columnFloorDb);
            auto lit = 0;
            while (lit < count && levelDb >= columnThreshold (lit))
                ++lit;
            result.lit[channel] = lit;
            // In column mode peak holds a pixel row, in row mode a segment index.
            result.peak[channel] = columnPeakY (toDb (peakHold[channel], columnFloorDb));
        }
        result.lamp = clipHold > 0.0;
        return result;
    }
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto levelDb = toDb (level[channel]);
        auto lit = 0;
        while (lit < count && levelDb >= segmentThreshold (lit, count))
            ++lit;
        result.lit[channel] = lit;
        result.peak[channel] = peakSegment (channel, count);
    }
    result.lamp = clipHold > 0.0;
    return result;
}

int OutputMeterControl::getSegmentCount() const noexcept
{
    if (geometry.fixedSegments > 0)
        return geometry.fixedSegments;
    // With the default geometry a width of 300 gives (300 - 52 - 14) / 4 = 58 segments. A narrow
    // component gets minimumSegments.
    const auto room = getWidth() - geometry.labelWidth - geometry.lampWidth;
    return juce::jmax (room / juce::jmax (1, geometry.segmentPitch), geometry.minimumSegments);
}

float OutputMeterControl::segmentThreshold (int segment, int count) noexcept
{
    // The threshold is the middle of the segment's span: of 60 segments, the first lights at -59.5
    // dB and the last at -0.5 dB.
    return ((float) segment + 0.5f) * -floorDb / (float) count + floorDb;
}

juce::Colour OutputMeterControl::litSegmentColour (float thresholdDb) noexcept
{
    return juce::Colour (thresholdDb >= -3.0f ? 0xffa92f21 : thresholdDb >= -12.0f ? 0xffbe7336 : 0xff787d80);
}

float OutputMeterControl::columnThreshold (int segment) noexcept
{
    return ((float) segment + 0.5f) * -columnFloorDb / 42.0f + columnFloorDb;
}

juce::Colour OutputMeterControl::litColumnColour (float thresholdDb) noexcept
{
    return juce::Colour (thresholdDb > -3.0f ? 0xffa92f21 : thresholdDb > -12.0f ? 0xffbe7336 : 0xff737a78);
}

int OutputMeterControl::columnPeakY (float peakDb) noexcept
{
    // Written as a negation so that a NaN also gives -1.
    if (! (peakDb > columnFloorDb))
        return -1;
    // -24 dB gives t = 0.5 and row 121; 0 dB gives row 18.
    const auto t = juce::jlimit (0.0f, 1.0f, (peakDb - columnFloorDb) / -columnFloorDb);
    return juce::roundToInt (224.0f - 206.0f * t);
}

void OutputMeterControl::paintColumns (juce::Graphics& g) const
{
    g.setFont (MarlumeFonts::interRegular (9.0f));
    g.setColour (juce::Colour (0xff555958));
    g.drawText ("L", 2, 0, 12, 13, juce::Justification::centred, false);
    g.drawText ("R", 13, 0, 12, 13, juce::Justification::centred, false);
    // These are the tops of boxes 13 pixels high: "-24" at 115 is centred on 121.5, beside the row
    // columnPeakY gives for that level.
    const std::pair<const char*, int> marks[] { { "0", 12 }, { "-12", 64 }, { "-24", 115 }, { "-48", 218 } };
    for (const auto& [text, y] : marks)
        g.drawText (text, 28, y, 29, 13, juce::Justification::centredLeft, false);

    for (int channel = 0; channel < 2; ++channel)
    {
        // Only the component's own copies: a non-finite level reads as silence.
        const auto levelDb = toDb (std::isfinite (level[channel]) ? level[channel] : 0.0f, columnFloorDb);
        for (int i = 0; i < 42; ++i)
        {
            const auto threshold = columnThreshold (i);
            g.setColour (levelDb >= threshold ? litColumnColour (threshold) : juce::Colour (0xffb7bbbb));
            g.fillRect (columnSegment (columnX[channel], i));
        }
        const auto peak = std::isfinite (peakHold[channel]) ? peakHold[channel] : 0.0f;
        if (const auto y = columnPeakY (toDb (peak, columnFloorDb)); y >= 0)
        {
            // The colour follows clipHold, which Shown covers through its lamp flag, so a change
            // of colour gets its repaint.
            g.setColour (juce::Colour (clipHold > 0.0 ? 0xffa92f21 : 0xffc16f35));
            g.fillRect (columnX[channel], y, 5, 2);
        }
    }
}

void OutputMeterControl::paintRow (juce::Graphics& g, int channel, float rowY, int count, int peakIndex) const
{
    const auto levelDb = toDb (level[channel]);

    for (int i = 0; i < count; ++i)
    {
        const auto threshold = segmentThreshold (i, count);
        // The peak is tested first so that it shows on lit and unlit segments alike; an index of
        // -1 matches none.
        const auto colour = i == peakIndex           ? juce::Colour (0xffe9e7e0)
                          : levelDb >= threshold     ? litSegmentColour (threshold)
                                                     : juce::Colour (0xff242628);
        g.setColour (colour);
        g.fillRect ((float) (geometry.labelWidth + geometry.segmentPitch * i), rowY, (float) geometry.segmentWidth,
                    (float) geometry.segmentHeight);
    }
}

void OutputMeterControl::paint (juce::Graphics& g)
{
    if (geometry.columns)
    {
        paintColumns (g);
        return;
    }
    const auto w = getWidth();
    const auto cy = (float) getHeight() * 0.5f;

    g.setFont (MarlumeFonts::interSemiBold (8.0f));
    g.setColour (juce::Colour (0xff9a9da0));
    drawTrackedText (g, "OUTPUT", 0.0f, juce::roundToInt (cy - 5.0f), 10, 1.6f);

    const auto count = getSegmentCount();
    paintRow (g, 0, cy - 6.5f, count, peakSegment (0, count));
    paintRow (g, 1, cy + 1.5f, count, peakSegment (1, count));

    const juce::Point<float> lamp ((float) w - 7.0f, cy);
    if (clipHold > 0.0)
    {
        g.setColour (juce::Colour (0xffa92f21).withAlpha (0.3f));
        g.fillEllipse (juce::Rectangle<float> (11.0f, 11.0f).withCentre (lamp));
        g.setColour (juce::Colour (0xffc0392b));
        g.fillEllipse (juce::Rectangle<float> (5.6f, 5.6f).withCentre (lamp));
    }
    else
    {
        g.setColour (juce::Colour (0xff3a3c3e));
        g.drawEllipse (juce::Rectangle<float> (5.6f, 5.6f).withCentre (lamp), 1.0f);
    }
}
} // namespace marlume::ui
