// The output meter: smoothing per frame, peak hold, clip lamp, a failed read
// as a zero frame, and what the segments show.

#include "ui/sections/OutputMeterControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using marlume::dsp::OutputLevels;
using marlume::ui::OutputMeterControl;

constexpr double frame = 1.0 / 24.0;

// The reader captures this object by pointer, so a Source must outlive its meter; the tests
// declare it first.
struct Source
{
    OutputLevels levels;
    bool fails = false;

    OutputMeterControl::LevelReader reader()
    {
        return [this] (OutputLevels& destination) {
            // A failed read leaves the destination untouched, so any zeros must come from the
            // meter.
            if (fails)
                return false;
            destination = levels;
            return true;
        };
    }
};

juce::Colour segmentPixel (const juce::Image& image, int segment, int row)
{
    // Segments start at x = 52 with a pitch of 4, and the pixel taken is one in from the left
    // edge. At height 28 the centre is 14, so the left channel is read at y = 10 and the right at
    // y = 17.
    const auto cy = image.getHeight() / 2;
    return image.getPixelAt (52 + 4 * segment + 1, row == 0 ? cy - 4 : cy + 3);
}
} // namespace

TEST (OutputMeterControl, LevelsRiseAndFallAtTheirRatesPerFrame)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Source source;
    OutputMeterControl meter (source.reader(), OutputMeterControl::synthGeometry());

    source.levels.rmsLeft = 0.8f;
    source.levels.rmsRight = 0.2f;
    meter.refreshForUiFrame (frame);
    // 0.45 to the power 1.25 is about 0.369, so the first frame covers some 63% of the way: 0.8
    // gives about 0.505.
    const auto rise = 1.0 - std::pow (0.45, 1.25);
    EXPECT_NEAR (meter.getLevel (0), 0.8 * rise, 1.0e-6);
    EXPECT_NEAR (meter.getLevel (1), 0.2 * rise, 1.0e-6);

    for (int i = 0; i < 40; ++i)
        meter.refreshForUiFrame (frame);
    // The fall is measured from the level actually reached, so the small remainder after 40 frames
    // does not matter.
    const auto settled = meter.getLevel (0);
    source.levels.rmsLeft = 0.1f;
    meter.refreshForUiFrame (frame);
    const auto fall = 1.0 - std::pow (0.8, 1.25);
    EXPECT_NEAR (meter.getLevel (0), settled - (settled - 0.1) * fall, 1.0e-6);

    // Four failed reads give one frame of zeros: the level falls, the peak
    // decays, nothing jumps.
    source.levels.peakLeft = 0.5f;
    meter.refreshForUiFrame (frame);
    const auto before = meter.getLevel (0);
    source.fails = true;
    meter.refreshForUiFrame (frame);
    EXPECT_NEAR (meter.getLevel (0), before * std::pow (0.8, 1.25), 1.0e-6);
    // One frame was enough to hold the full peak of 0.5, which then decays to about 0.472.
    EXPECT_NEAR (meter.getPeakHold (0), 0.5 * std::pow (0.955, 1.25), 1.0e-6);

    // Non-finite levels read as silence.
    source.fails = false;
    source.levels = {};
    // Smoothing builds each level on the last one, so a NaN let in once would stay in every later
    // frame.
    source.levels.rmsLeft = std::numeric_limits<float>::quiet_NaN();
    source.levels.peakRight = std::numeric_limits<float>::infinity();
    meter.refreshForUiFrame (frame);
    EXPECT_TRUE (std::isfinite (meter.getLevel (0)) && std::isfinite (meter.getPeakHold (1)));
}

TEST (OutputMeterControl, ClipLampHoldsForOneAndAHalfSeconds)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Source source;
    OutputMeterControl meter (source.reader(), OutputMeterControl::synthGeometry());
    source.levels.clipped = true;
    meter.refreshForUiFrame (frame);
    source.levels.clipped = false;
    // The lamp runs for 1.5 s, which is 36 frames of 1/24 s: after 35 it is still lit, and the
    // next one puts it out.
    for (int i = 0; i < 35; ++i)
        meter.refreshForUiFrame (frame);
    EXPECT_GT (meter.getClipHold(), 0.0);
    EXPECT_TRUE (meter.refreshForUiFrame (frame)) << "the lamp goes out";
    // Repeated subtraction of 1/24 may leave a rounding remainder, hence the tolerance instead of
    // an exact zero.
    EXPECT_LE (meter.getClipHold(), 1.0e-9);

    // Settled silence shows nothing new: no repaint.
    for (int i = 0; i < 400; ++i)
        meter.refreshForUiFrame (frame);
    EXPECT_FALSE (meter.refreshForUiFrame (frame));
}

TEST (OutputMeterControl, SegmentsFitTheWidthWithAFloorOfEight)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Source source;
    OutputMeterControl synth (source.reader(), OutputMeterControl::synthGeometry());
    synth.setSize (246, 28);
    EXPECT_EQ (synth.getSegmentCount(), 45);
    synth.setSize (60, 28);
    // Just 8 px remain right of x = 52, room for two segments at a pitch of 4, yet the count stays
    // at eight.
    EXPECT_EQ (synth.getSegmentCount(), 8);

    auto fixed = OutputMeterControl::synthGeometry();
    fixed.fixedSegments = 42;
    OutputMeterControl effect (source.reader(), fixed);
    effect.setSize (400, 28);
    EXPECT_EQ (effect.getSegmentCount(), 42);
}

TEST (OutputMeterControl, SegmentsShowLevelPeakAndSilence)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Source source;
    OutputMeterControl meter (source.reader(), OutputMeterControl::synthGeometry());
    meter.setSize (246, 28);
    const auto count = meter.getSegmentCount();
    const juce::Colour unlit (0xff242628), peak (0xffe9e7e0);

    auto image = meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
    for (int i = 0; i < count; ++i)
        for (int row = 0; row < 2; ++row)
            ASSERT_EQ (segmentPixel (image, i, row), unlit) << "silence: segment " << i;

    // A peak just above -59 dB shows; just below it does not.
    const struct { float peakDb; bool shown; } cases[] { { -58.5f, true }, { -59.5f, false } };
    for (const auto& c : cases)
    {
        // A new meter for each case, since a peak held from -58.5 dB would still be decaying
        // during the -59.5 dB case.
        OutputMeterControl fresh (source.reader(), OutputMeterControl::synthGeometry());
        fresh.setSize (246, 28);
        source.levels = {};
        // Decibels to linear gain: -58.5 dB is about 0.00119 and -59.5 dB about 0.00106.
        source.levels.peakLeft = std::pow (10.0f, c.peakDb / 20.0f);
        fresh.refreshForUiFrame (frame);
        image = fresh.createComponentSnapshot (fresh.getLocalBounds(), false, 1.0f);
        auto peaks = 0;
        for (int i = 0; i < count; ++i)
            peaks += segmentPixel (image, i, 0) == peak ? 1 : 0;
        EXPECT_EQ (peaks, c.shown ? 1 : 0) << c.peakDb;
        EXPECT_EQ (segmentPixel (image, 1, 0) == peak, c.shown) << "the segment of -58.5 dB";
        EXPECT_EQ (segmentPixel (image, 0, 1), unlit);
    }

    // A loud left channel: green-grey low, orange above -12 dB, red above -3 dB.
    source.levels = {};
    source.levels.rmsLeft = 0.99f;
    // 60 frames, or 2.5 s, bring the smoothed level practically up to 0.99, so the top segments
    // are lit too.
    for (int i = 0; i < 60; ++i)
        meter.refreshForUiFrame (frame);
    image = meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
    EXPECT_EQ (segmentPixel (image, 0, 0), juce::Colour (0xff787d80));
    // With 45 segments this is index 37, and the red one below is index 43.
    EXPECT_EQ (segmentPixel (image, count * 4 / 5 + 1, 0), juce::Colour (0xffbe7336));
    EXPECT_EQ (segmentPixel (image, count - 2, 0), juce::Colour (0xffa92f21));
    EXPECT_EQ (segmentPixel (image, 0, 1), unlit);
}
