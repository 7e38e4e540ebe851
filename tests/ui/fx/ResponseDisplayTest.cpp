/*
 * Checks ResponseDisplay first through its static functions, then as a live component.
 * makeResponse merges a telemetry snapshot with a parameter reading into one curve with markers
 * and peaks; it takes pitch offsets from telemetry that isUsable accepts and otherwise works from
 * the parameters alone. The later tests use a fixture that binds a 200 by 100 display to slot 1 of
 * a processor, send it mouse events and check normalised values and automation gestures. Painting
 * is judged by the colours of pixels in an image.
 */
#include "parameters/ParameterIds.h"
#include "support/ProcessorFixture.h"
#include "ui/fx/ResponseDisplay.h"
#include "ui/sections/SectionTestSupport.h"

#include <cmath>
#include <limits>

using marlume::fx::MultimodeFilterTelemetrySnapshot;
using marlume::ui::ResponseDisplay;
using namespace marlume::test;

namespace
{
/** What a running filter in slot 1 publishes. */
MultimodeFilterTelemetrySnapshot liveTelemetry (float cutoff, float offset, float keyTrack)
{
    // Passes isUsable as built, so a test can break one field at a time.
    MultimodeFilterTelemetrySnapshot t;
    t.live = true;
    t.slotId = 1;
    t.generation = 5;
    t.mode = 0;
    t.sampleRate = 48000.0f;
    t.cutoffHz = cutoff;
    t.cutoffOffsetSemitones = offset;
    t.keyTrackSemitones = keyTrack;
    // Semitones become a factor: offset 5 plus key track 7 is 12, one octave, so 700 Hz turns into
    // 1400.
    t.effectiveCutoffHz = cutoff * std::exp2 ((offset + keyTrack) / 12.0f);
    t.resonance = 0.2f;
    return t;
}

// Leaves the model at its default, under which the mode parameter decides.
ResponseDisplay::ParameterReading parametersAt (float cutoff, double sampleRate = 48000.0)
{
    ResponseDisplay::ParameterReading p;
    p.hasMode = true;
    p.mode = 0.0f;
    p.cutoffHz = cutoff;
    p.sampleRate = sampleRate;
    return p;
}

/** A read that failed: the empty snapshot. */
const MultimodeFilterTelemetrySnapshot refused {};
} // namespace

TEST (ResponseDisplayResponse, ValidTelemetryAddsItsPitchOffsetsToTheCutoffParameter)
{
    // The two sources disagree on purpose. Only the 12 semitones come from the telemetry, so the
    // result is 1000 * 2 = 2000 Hz and not 1400.
    const auto shifted = ResponseDisplay::makeResponse (liveTelemetry (700.0f, 5.0f, 7.0f), parametersAt (1000.0f), 1, 0);
    EXPECT_NEAR (shifted.telemetry.effectiveCutoffHz, 2000.0f, 0.01f) << "the parameter's 1000 Hz, not the reported 700 Hz";
    EXPECT_EQ (ResponseDisplay::cutoffText (shifted.telemetry.effectiveCutoffHz), "2.00 kHz");
    EXPECT_TRUE (ResponseDisplay::showsBaseCutoff (shifted)) << "a faint line marks 1000 Hz";
    // The axis is logarithmic from 20 Hz to 20 kHz, so 1000 Hz lies at ln (50) / ln (1000), about
    // 0.566. This position belongs to the unshifted cutoff; the shifted one has its own,
    // effectiveCutoffPosition.
    EXPECT_NEAR (shifted.cutoffPosition, std::log (50.0f) / std::log (1000.0f), 1.0e-4f);

    const auto plain = ResponseDisplay::makeResponse (liveTelemetry (1000.0f, 0.0f, 0.0f), parametersAt (1000.0f), 1, 0);
    EXPECT_NEAR (plain.telemetry.effectiveCutoffHz, 1000.0f, 0.01f);
    EXPECT_FALSE (ResponseDisplay::showsBaseCutoff (plain));

    // Refused telemetry keeps the parameter curve: no offsets.
    auto stale = liveTelemetry (700.0f, 5.0f, 7.0f);
    // Only the flag changes. The offsets are still in the snapshot and must be ignored along with
    // it.
    stale.live = false;
    EXPECT_NEAR (ResponseDisplay::makeResponse (stale, parametersAt (1000.0f), 1, 0).telemetry.effectiveCutoffHz, 1000.0f, 0.01f);
}

TEST (ResponseDisplayResponse, OnlyCompleteTelemetryCounts)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Each entry breaks one field, so a missing check shows up by its index. Slot ids 0 and 17 lie
    // just outside 1 to 16, and mode 11 is one past the highest mode, 10.
    std::vector<std::function<void (MultimodeFilterTelemetrySnapshot&)>> faults {
        [] (auto& t) { t.live = false; },
        [] (auto& t) { t.slotId = 0; },
        [] (auto& t) { t.slotId = 17; },
        [] (auto& t) { t.generation = 0; },
        [] (auto& t) { t.mode = 11; },
        [nan] (auto& t) { t.sampleRate = nan; },
        [] (auto& t) { t.sampleRate = 0.0f; },
        [nan] (auto& t) { t.cutoffHz = nan; },
        [] (auto& t) { t.effectiveCutoffHz = 0.0f; },
        [nan] (auto& t) { t.effectiveCutoffHz = nan; },
        [nan] (auto& t) { t.resonance = nan; },
    };
    // The intact snapshot has to pass, otherwise the rejections below would prove nothing.
    EXPECT_TRUE (ResponseDisplay::isUsable (liveTelemetry (1000.0f, 1.0f, 0.0f)));
    for (size_t i = 0; i < faults.size(); ++i)
    {
        // The 12 semitones make a wrongly accepted snapshot visible: its curve would sit at 2000
        // Hz instead of 1000.
        auto t = liveTelemetry (1000.0f, 12.0f, 0.0f);
        faults[i] (t);
        EXPECT_FALSE (ResponseDisplay::isUsable (t)) << "fault " << i;
        const auto response = ResponseDisplay::makeResponse (t, parametersAt (1000.0f), 1, 0);
        EXPECT_NEAR (response.telemetry.effectiveCutoffHz, 1000.0f, 0.01f) << "fault " << i;
        // A NaN in the resonance or the sample rate must not leak into the curve by a way around
        // the cutoff.
        for (const auto& point : response.points)
            ASSERT_TRUE (std::isfinite (point.magnitudeDb)) << "fault " << i;
    }
}

TEST (ResponseDisplayResponse, TheCutoffStaysOnTheAxisAndBelowTheLimitOfTheRate)
{
    const struct
    {
        float cutoff;
        double sampleRate;
        int model; // 10: comb
        // 19845 is 0.45 * 44100. The 32 kHz row has the same limit, so a lower rate does not pull
        // it down further. At 48 kHz the factor would allow 21600, and the axis end of 20000
        // applies first. The comb has a lower ceiling of 10000, and 20 is the floor.
        float effective, sampleRateUsed;
    } cases[] {
        { 30000.0f, 32000.0, 0, 19845.0f, 32000.0f },
        { 30000.0f, 48000.0, 0, 20000.0f, 48000.0f },
        { 30000.0f, 44100.0, 0, 19845.0f, 44100.0f },
        { 30000.0f, 48000.0, 10, 10000.0f, 48000.0f },
        { 10.0f, 48000.0, 0, 20.0f, 48000.0f },
        { 1000.0f, 1000.0, 0, 1000.0f, 44100.0f }, // a rate not reported yet
        { 1000.0f, 0.0, 0, 1000.0f, 44100.0f },
    };
    for (const auto& c : cases)
    {
        auto p = parametersAt (c.cutoff, c.sampleRate);
        p.model = (float) c.model;
        const auto response = ResponseDisplay::makeResponse (refused, p, 3, 0);
        EXPECT_FLOAT_EQ (response.telemetry.effectiveCutoffHz, c.effective) << c.cutoff << " Hz at " << c.sampleRate;
        EXPECT_FLOAT_EQ (response.telemetry.sampleRate, c.sampleRateUsed);
        // The fallback names the slot it was asked for and generation 1, although the refused
        // snapshot supplies neither.
        EXPECT_EQ (response.telemetry.slotId, 3);
        EXPECT_EQ (response.telemetry.generation, 1);
    }

    // 10 Hz is raised to 20, the start of the axis, where ln (20 / 20) = 0.
    const auto low = ResponseDisplay::makeResponse (refused, parametersAt (10.0f), 1, 0);
    EXPECT_FLOAT_EQ (low.effectiveCutoffPosition, 0.0f) << "the marker at the left edge";
    EXPECT_EQ (ResponseDisplay::cutoffText (low.telemetry.effectiveCutoffHz), "20.0 Hz");
}

TEST (ResponseDisplayResponse, CutoffTexts)
{
    // Decimals shrink as the number grows, to keep about three digits: one below 100 Hz, none up
    // to 1 kHz, then two, and one again from 10 kHz.
    const std::pair<float, const char*> cases[] {
        { 1500.0f, "1.50 kHz" }, { 12500.0f, "12.5 kHz" }, { 440.0f, "440 Hz" }, { 55.5f, "55.5 Hz" },
        { 100.0f, "100 Hz" },    { 999.4f, "999 Hz" },     { 20000.0f, "20.0 kHz" },
    };
    for (const auto& [hz, text] : cases)
        EXPECT_EQ (ResponseDisplay::cutoffText (hz), juce::String (text)) << hz;
}

TEST (ResponseDisplayResponse, WithoutTelemetryTheParametersPickTheMode)
{
    const struct
    {
        // Model 0 leaves the choice to the mode parameter. Higher models count from 1 through a
        // display list whose order differs from the mode numbers: model 2 is entry 1 and means
        // mode 9, model 4 is entry 3 and means mode 10. Both inputs are clamped, so a value out of
        // range still picks an existing mode.
        float model, mode;
        bool hasMode;
        int expected;
    } cases[] {
        { 0.0f, 7.0f, true, 7 },    // "Comb"
        { 0.0f, 8.0f, true, 8 },    // "Formant"
        { 0.0f, 1.0f, true, 1 },    // "LP 24"
        { 0.0f, 3.0f, false, 1 },   // no mode parameter: LP 24
        { 0.0f, 40.0f, true, 8 },   // clamped to the last choice
        { 4.0f, 7.0f, true, 10 },   // the model wins: display index 3, LP 36
        { 2.0f, 0.0f, true, 9 },    // LP 18
        { 30.0f, 0.0f, true, 8 },   // model clamped to 11: Formant
    };
    for (const auto& c : cases)
    {
        auto p = parametersAt (2000.0f);
        p.model = c.model;
        p.mode = c.mode;
        p.hasMode = c.hasMode;
        EXPECT_EQ ((int) ResponseDisplay::makeResponse (refused, p, 1, 0).telemetry.mode, c.expected) << c.model << ", " << c.mode;
    }

    auto comb = parametersAt (1000.0f);
    comb.mode = 7.0f;
    const auto response = ResponseDisplay::makeResponse (refused, comb, 1, 0);
    EXPECT_GT (response.peakCount, 5u) << "the comb's harmonics";
    // The first peak lies at the cutoff itself, and the harmonics follow it.
    EXPECT_FLOAT_EQ (response.peaks[0].frequencyHz, 1000.0f);
}

TEST (ResponseDisplayResponse, AtMostAboutEighteenPeaksAreDrawn)
{
    // A step of n draws every n-th peak. The values fit an integer division by 18 with a minimum
    // of 1: 60 / 18 = 3 leaves 20 peaks, 64 / 18 = 3 leaves 22, and 17 / 18 = 0 is raised to 1,
    // because a step of 0 would never advance.
    EXPECT_EQ (ResponseDisplay::peakStep (60), 3);
    EXPECT_EQ (ResponseDisplay::peakStep (17), 1);
    EXPECT_EQ (ResponseDisplay::peakStep (0), 1);
    EXPECT_EQ (ResponseDisplay::peakStep (64), 3);
}

// The logs attach to the processor's parameters and not to the display, so a test can destroy the
// display and still read the counts.
class ResponseDisplayDrag : public ProcessorFixture
{
protected:
    ResponseDisplayDrag()
    {
        // At this size 2 pixels across or 1 pixel up is 1% of a parameter's normalised range.
        display.setBounds (0, 0, 200, 100);
        display.setVisible (true);
    }

    void set (const char* id, float plain) { setPlainValue (processor->getParameterState(), id, plain); }
    juce::RangedAudioParameter& parameter (const char* id) { return *processor->getParameterState().getParameter (id); }

    std::unique_ptr<ResponseDisplay> owned = std::make_unique<ResponseDisplay> (
        *processor, processor->getParameterState(), 1, marlume::parameters::ids::fxRack::multimodeFilter[0]);
    ResponseDisplay& display = *owned;
    GestureLog cutoff { &parameter ("fx_slot_01_filter_cutoff") };
    GestureLog resonance { &parameter ("fx_slot_01_filter_resonance") };
};

TEST_F (ResponseDisplayDrag, DragsMoveCutoffAcrossTheWidthAndResonanceUpInOneGesture)
{
    const struct
    {
        juce::Point<float> to;
        juce::ModifierKeys mods;
        // Normalised changes. 50 of 200 pixels to the right is 0.25 of the cutoff range, and a
        // fifth of that with Ctrl. 100 pixels up is the whole height and takes resonance from 0 to
        // 1.
        float cutoffChange, resonanceChange;
    } cases[] {
        { { 150.0f, 60.0f }, leftButton, 0.25f, 0.0f },
        { { 150.0f, 60.0f }, ctrlLeftButton, 0.05f, 0.0f },
        { { 100.0f, -40.0f }, leftButton, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        set ("fx_slot_01_filter_cutoff", 1000.0f);
        set ("fx_slot_01_filter_resonance", 0.0f);
        const auto startCutoff = parameter ("fx_slot_01_filter_cutoff").getValue();
        const auto begins = cutoff.begins;
        // Taken after the two set calls, which are themselves writes outside a gesture.
        const auto outside = cutoff.writesOutsideGesture + resonance.writesOutsideGesture;

        display.mouseDown (mouseOn (display, { 100.0f, 60.0f }, c.mods));
        // The first two rows pass through y = 50 and end at the press height again, so whatever
        // resonance gained on the way must be gone at the end.
        display.mouseDrag (mouseOn (display, { 120.0f, 50.0f }, c.mods, { 100.0f, 60.0f }));
        display.mouseDrag (mouseOn (display, c.to, c.mods, { 100.0f, 60.0f }));
        display.mouseUp (mouseOn (display, c.to, c.mods, { 100.0f, 60.0f }));

        EXPECT_NEAR (parameter ("fx_slot_01_filter_cutoff").getValue() - startCutoff, c.cutoffChange, 1.0e-4f);
        EXPECT_NEAR (parameter ("fx_slot_01_filter_resonance").getValue(), c.resonanceChange, 1.0e-4f);
        EXPECT_EQ (cutoff.begins, begins + 1);
        // Neither parameter may be left with an open gesture, not even the one whose value stayed
        // put.
        EXPECT_EQ (cutoff.open, 0);
        EXPECT_EQ (resonance.open, 0);
        EXPECT_EQ (cutoff.writesOutsideGesture + resonance.writesOutsideGesture, outside);
    }
}

TEST_F (ResponseDisplayDrag, AGestureEndsOnceOnReleaseHideOrDestruction)
{
    // The move is purely horizontal, yet both parameters take part in the gesture, so resonance is
    // expected to end as often as cutoff.
    const auto press = [this] {
        display.mouseDown (mouseOn (display, { 50.0f, 50.0f }, leftButton));
        display.mouseDrag (mouseOn (display, { 60.0f, 50.0f }, leftButton, { 50.0f, 50.0f }));
    };

    press();
    display.setVisible (false);
    EXPECT_EQ (cutoff.ends, 1) << "hidden mid-drag";
    display.mouseUp (mouseOn (display, { 60.0f, 50.0f }, leftButton));
    EXPECT_EQ (cutoff.ends, 1) << "the late release closes nothing more";
    display.setVisible (true);

    press();
    // `display` dangles from here on; only the logs are read.
    owned.reset();
    EXPECT_EQ (cutoff.ends, 2) << "destroyed mid-drag";
    EXPECT_EQ (resonance.ends, 2);
    EXPECT_EQ (cutoff.begins, 2);
}

TEST_F (ResponseDisplayDrag, RightPressesDoNothingAndADoubleClickResetsBoth)
{
    set ("fx_slot_01_filter_cutoff", 300.0f);
    set ("fx_slot_01_filter_resonance", 0.7f);
    // The set above was logged too, and would spoil the check that the right press writes nothing.
    cutoff.values.clear();
    const auto outside = cutoff.writesOutsideGesture;
    display.mouseDown (mouseOn (display, { 50.0f, 50.0f }, rightButton));
    display.mouseDrag (mouseOn (display, { 90.0f, 10.0f }, rightButton, { 50.0f, 50.0f }));
    EXPECT_FALSE (display.isDragging());
    EXPECT_TRUE (cutoff.values.empty());
    EXPECT_EQ (cutoff.begins, 0);

    // No press comes before this, so the reset has to open and close a gesture of its own.
    display.mouseDoubleClick (mouseOn (display, { 50.0f, 50.0f }, leftButton, { 50.0f, 50.0f }, 2));
    EXPECT_FLOAT_EQ (parameter ("fx_slot_01_filter_cutoff").getValue(), parameter ("fx_slot_01_filter_cutoff").getDefaultValue());
    EXPECT_FLOAT_EQ (parameter ("fx_slot_01_filter_resonance").getValue(), parameter ("fx_slot_01_filter_resonance").getDefaultValue());
    EXPECT_EQ (cutoff.begins, 1);
    EXPECT_EQ (cutoff.open, 0);
    EXPECT_EQ (cutoff.writesOutsideGesture, outside);
}

TEST_F (ResponseDisplayDrag, PaintsTheParameterCurveWithoutAudioAndNothingWhenTiny)
{
    set ("fx_slot_01_filter_mode", 7.0f); // comb
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    {
        // The block ends the Graphics before the pixels are read, so drawing that the context may
        // hold back is finished.
        juce::Graphics g (image);
        display.paint (g);
    }
    int curvePixels = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const auto pixel = image.getPixelAt (x, y); // the curve's blue stands out of the grey
            if ((int) pixel.getBlue() - (int) pixel.getRed() > 25)
                ++curvePixels;
        }
    // 200 columns times 1.8 pixels is about 360 for a flat curve; 250 leaves room for soft edges
    // too pale to be counted.
    EXPECT_GT (curvePixels, 250) << "a 1.8 pixel stroke across the width";
    // This overload gathers its own readings. With no audio running, mode 7 can only come from the
    // parameter.
    EXPECT_EQ (display.makeResponse().telemetry.mode, 7);

    display.setBounds (0, 0, 5, 80);
    // Starts fully transparent, so zero alpha in each pixel shows that paint drew nothing at a
    // width of 5.
    juce::Image tiny (juce::Image::ARGB, 5, 80, true);
    {
        juce::Graphics g (tiny);
        display.paint (g);
    }
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ (tiny.getPixelAt (x, y).getAlpha(), 0);
}
