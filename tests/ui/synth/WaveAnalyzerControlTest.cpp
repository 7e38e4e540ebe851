/*
 * Drives the analyzer control with made-up mouse events and paints it into images, using a real
 * processor's parameters. The pointer's x becomes the wave position parameter, while the source
 * parameters decide whether the stack of curves is read from tables or from discrete banks. A
 * recording source counts those reads, which shows both the chosen path and whether a repaint
 * reused the stored stack image. The static mapping functions are checked directly at their edges.
 */
#include "support/ProcessorFixture.h"
#include "ui/synth/WaveAnalyzerControl.h"
#include "ui/wavetable/WaveDisplaySource.h"

#include <cmath>

using marlume::ui::WaveAnalyzerControl;

namespace
{
/** A bank that records which reads the stack makes. */
struct RecordingSource final : marlume::ui::WaveDisplaySource
{
    // Mutable because the read functions are const in the interface, yet each read has to be
    // counted.
    mutable int tableReads = 0, discreteReads = 0, lastTable = -1;
    mutable std::set<int> selections;
    float tableSample (int table, float, double phase) const override
    {
        ++tableReads;
        lastTable = table;
        return (float) std::sin (6.283185307179586 * phase);
    }
    float discreteSample (int, int selection, double) const override
    {
        ++discreteReads;
        selections.insert (selection);
        return std::numeric_limits<float>::quiet_NaN(); // bad data must still draw
    }
    // The bank index is one less than the source parameter, which keeps 0 for the tables;
    // parameter value 1 therefore reads bank 0.
    int discreteSelectionCount (int bank) const override { return bank == 0 ? 4 : 16; }
};

class WaveAnalyzer : public marlume::test::ProcessorFixture
{
protected:
    juce::RangedAudioParameter& parameter (const char* id) { return *processor->getParameterState().getParameter (id); }
    // The host call takes a value from 0 to 1, so the plain value is converted through the
    // parameter's own range first. The id must exist, because parameter() dereferences the lookup.
    void setRaw (const char* id, float raw) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (raw)); }

    // The press point equals the current point even for a drag event, so the control is tested on
    // where the pointer is, not on how far it moved.
    juce::MouseEvent event (juce::Component& c, juce::Point<float> at)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false);
    }
};
} // namespace

TEST_F (WaveAnalyzer, InnerEdgesMapToTheWholePositionRange)
{
    // A margin of 10 on each side leaves 200 usable pixels: x = 110 gives (110 - 10) / 200 = 0.5.
    // Points outside the margins clamp to the ends, and in a 12-pixel box the inner width would be
    // negative, yet the result must stay in range.
    const juce::Rectangle<float> b { 0.0f, 0.0f, 220.0f, 100.0f };
    EXPECT_EQ (WaveAnalyzerControl::positionForX (b, 10.0f), 0.0f);
    EXPECT_EQ (WaveAnalyzerControl::positionForX (b, 210.0f), 1.0f);
    EXPECT_FLOAT_EQ (WaveAnalyzerControl::positionForX (b, 110.0f), 0.5f);
    EXPECT_EQ (WaveAnalyzerControl::positionForX (b, -50.0f), 0.0f);
    EXPECT_EQ (WaveAnalyzerControl::positionForX (b, 500.0f), 1.0f);
    EXPECT_EQ (WaveAnalyzerControl::positionForX ({ 0.0f, 0.0f, 12.0f, 10.0f }, 11.0f), 1.0f); // narrower than its margins

    RecordingSource source;
    WaveAnalyzerControl control (*processor, processor->getParameterState(), "osc1_wave_position", "VCO I", false, &source);
    control.setBounds (0, 0, 220, 100);
    // The press alone already moves the position, before any drag; the drag then carries it to the
    // other end.
    control.mouseDown (event (control, { 10.0f, 50.0f }));
    EXPECT_FLOAT_EQ (parameter ("osc1_wave_position").getValue(), parameter ("osc1_wave_position").convertTo0to1 (0.0f));
    control.mouseDrag (event (control, { 210.0f, 50.0f }));
    EXPECT_FLOAT_EQ (parameter ("osc1_wave_position").getValue(), parameter ("osc1_wave_position").convertTo0to1 (1.0f));
    control.mouseUp (event (control, { 210.0f, 50.0f }));
    EXPECT_FALSE (control.isDragging());
    control.mouseDoubleClick (event (control, { 50.0f, 50.0f }));
    EXPECT_FLOAT_EQ (parameter ("osc1_wave_position").getValue(), parameter ("osc1_wave_position").getDefaultValue());

    // An unknown parameter id must leave a control that can be built and pressed but does not
    // start a drag.
    WaveAnalyzerControl missing (*processor, processor->getParameterState(), "no_such_position", "?", false, &source);
    missing.setBounds (0, 0, 220, 100);
    missing.mouseDown (event (missing, { 50.0f, 50.0f }));
    EXPECT_FALSE (missing.isDragging());
}

TEST_F (WaveAnalyzer, DiscreteFramesSwitchAtTheSixths)
{
    // Four waveforms sit at 0, 1/3, 2/3 and 1 and the nearest one wins, so the switches fall
    // halfway between them: 1/6, 1/2 and 5/6. Probing 0.0001 to either side avoids resting the
    // test on rounding at the tie itself.
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (4, 1.0f / 6.0f - 1.0e-4f), 0);
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (4, 1.0f / 6.0f + 1.0e-4f), 1);
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (4, 0.5f - 1.0e-4f), 1);
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (4, 0.5f + 1.0e-4f), 2);
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (4, 5.0f / 6.0f - 1.0e-4f), 2);
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (4, 5.0f / 6.0f + 1.0e-4f), 3);
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (1, 0.9f), 0);
    // A position beyond the range picks the last waveform instead of indexing past it.
    EXPECT_EQ (WaveAnalyzerControl::discreteSelectionAt (4, 7.0f), 3);

    EXPECT_FLOAT_EQ (WaveAnalyzerControl::glowOf (0.3f, 0.3f), 1.0f);
    EXPECT_LE (WaveAnalyzerControl::glowOf (0.377f, 0.3f), 0.22f); // no glow strokes beyond about 0.076
}

TEST_F (WaveAnalyzer, StackReadsTheSourceTheOscillatorUses)
{
    RecordingSource source;
    WaveAnalyzerControl control (*processor, processor->getParameterState(), "osc2_wave_position", "VCO II", true, &source);
    control.setBounds (0, 0, 220, 100);
    juce::Image image (juce::Image::ARGB, 220, 100, true);

    setRaw ("osc2_discrete_source", 0.0f);
    {
        juce::Graphics g (image);
        control.paint (g);
    }
    // The exact total of 12,288 shows that one paint reads the stack once, with no extra passes.
    EXPECT_EQ (source.tableReads, 24 * 512);
    EXPECT_EQ (source.discreteReads, 0);

    setRaw ("osc2_discrete_source", 1.0f); // bank 0, four waveforms
    {
        juce::Graphics g (image);
        control.paint (g);
    }
    // These reads return values that are not numbers, so this paint also proves that such curves
    // do not stop the drawing. The stack spans the whole position range, hence each of the four
    // waveforms turns up.
    EXPECT_EQ (source.discreteReads, 24 * 512);
    EXPECT_EQ (source.selections, (std::set<int> { 0, 1, 2, 3 }));

    // Degenerate sizes draw without a fault.
    for (const auto& [w, h] : { std::pair { 0, 0 }, std::pair { 5, 3 }, std::pair { 1000, 8 } })
    {
        control.setBounds (0, 0, w, h);
        // An image needs at least one pixel each way, even when the control itself is empty.
        juce::Image small (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), true);
        juce::Graphics g (small);
        control.paint (g);
    }
}

TEST_F (WaveAnalyzer, StackIsDrawnOnceWhileItsInputsHold)
{
    RecordingSource source;
    WaveAnalyzerControl control (*processor, processor->getParameterState(), "osc1_wave_position", "VCO I", false, &source);
    control.setBounds (0, 0, 220, 100);
    setRaw ("osc1_discrete_source", 0.0f);
    // Scaling both the image and the transform imitates a denser display: at 2.0 the 220 by 100
    // control is drawn into 440 by 200 pixels.
    const auto paintAt = [&control] (float scale) {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (220 * scale), juce::roundToInt (100 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        control.paint (g);
        return image;
    };

    EXPECT_TRUE (control.refreshShownDisplay()) << "nothing drawn yet";
    const auto first = paintAt (1.0f);
    const auto reads = source.tableReads;
    // The paint has stored the inputs it drew, so with nothing changed there is nothing to
    // refresh.
    EXPECT_FALSE (control.refreshShownDisplay());
    const auto again = paintAt (1.0f);
    EXPECT_EQ (source.tableReads, reads) << "an idle repaint copies the image";
    EXPECT_EQ (control.getStackRenderCount(), 1);
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 220; x += 5)
            ASSERT_EQ (first.getPixelAt (x, y), again.getPixelAt (x, y));

    // Each input draws it afresh: position, table, bank, size, pixel density.
    const std::function<void()> changes[] = {
        [&] { setRaw ("osc1_wave_position", 0.9f); },
        [&] { setRaw ("osc1_wavetable", 5.0f); },
        [&] { setRaw ("osc1_discrete_source", 2.0f); },
        [&] { control.setBounds (0, 0, 200, 100); },
    };
    auto renders = control.getStackRenderCount();
    for (const auto& change : changes)
    {
        change();
        // The refresh call comes first so that it runs for each change. The resize is accepted
        // through the width, whatever the refresh reports.
        EXPECT_TRUE (control.refreshShownDisplay() || control.getWidth() != 220);
        paintAt (1.0f);
        // The changes pile up rather than being undone, and each must cost exactly one more
        // render.
        EXPECT_EQ (control.getStackRenderCount(), ++renders);
    }
    // Only the pixel density differs here; the second paint at the same scale must reuse the
    // image.
    paintAt (2.0f);
    EXPECT_EQ (control.getStackRenderCount(), ++renders);
    paintAt (2.0f);
    EXPECT_EQ (control.getStackRenderCount(), renders);
}
