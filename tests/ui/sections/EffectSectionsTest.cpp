// The XY pad, the output meter, the LFO panel and the LFO rate menu in the
// effect edition's geometry and look.

#include "modulation/ModulationMatrix.h"
#include "parameters/ParameterLayout.h"
#include "support/ParameterHost.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/sections/LfoTabsControl.h"
#include "ui/sections/OutputMeterControl.h"
#include "ui/sections/SectionTestSupport.h"
#include "ui/sections/XYPadControl.h"

#include <cmath>
#include <limits>

namespace
{
using marlume::ui::LfoPage;
using marlume::ui::LfoPanelGeometry;
using marlume::ui::LfoTabsControl;
using marlume::ui::OutputMeterControl;
using marlume::ui::XYPadControl;
using Rect = juce::Rectangle<int>;
using namespace marlume::test;

// The member initialisers already use the processor, so the base class must have made it by the
// time they run, before SetUp. The pad is declared last because it refers to both the state and
// the host.
class EffectXYPad : public ProcessorFixture
{
protected:
    RecordingControlHost host;
    juce::AudioProcessorValueTreeState& state = processor->getParameterState();
    juce::RangedAudioParameter* x = state.getParameter ("xy_pad_x");
    juce::RangedAudioParameter* y = state.getParameter ("xy_pad_y");
    XYPadControl pad { state, host };

    void SetUp() override
    {
        pad.setGeometry (XYPadControl::effectGeometry());
        // The position inside the editor does not matter to the tests, which use coordinates local
        // to the pad.
        pad.setBounds (6, 386, 252, 293);
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { pad.mouseDown (mouseOn (pad, at, mods)); }
    void release (juce::Point<float> at = {}) { pad.mouseUp (mouseOn (pad, at, leftButton)); }
};
} // namespace

TEST_F (EffectXYPad, FieldAndHandlesSitWhereTheEffectEditorPutsThem)
{
    // The field covers x 12 to 239 and y 53 to 280, and the mouse positions in the tests below
    // follow from these edges.
    EXPECT_EQ (pad.getPadArea(), Rect (12, 53, 228, 228));
    EXPECT_EQ (pad.getSourceHandle (0).getBounds(), Rect (191, 7, 21, 12));
    EXPECT_EQ (pad.getSourceHandle (1).getBounds(), Rect (218, 7, 21, 12));
    pad.setSize (400, 400);
    EXPECT_EQ (pad.getPadArea(), Rect (12, 53, 228, 228)) << "fixed, whatever the bounds";
}

TEST_F (EffectXYPad, PressesMapTheFieldAndEveryWriteIsInsideAGesture)
{
    // The logs have to listen before the first press, or its gesture start would be missed.
    GestureLog xs (x), ys (y);
    press ({ 12.0f, 280.0f });
    EXPECT_FLOAT_EQ (x->getValue(), 0.0f);
    // The lowest row of the field is y = 280, so the value is 1 - (280 - 53) / 228 = 1 / 228 and
    // not quite 0. Only a drag below the field reaches 0.
    EXPECT_NEAR (y->getValue(), 1.0f / 228.0f, 1.0e-4f); // 0.00439, on the parameter's step
    // Far outside the field on both axes: the drag continues and the values stop at their limits.
    pad.mouseDrag (mouseOn (pad, { 900.0f, -300.0f }, leftButton));
    EXPECT_FLOAT_EQ (x->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (y->getValue(), 1.0f);
    pad.mouseDrag (mouseOn (pad, { -900.0f, 900.0f }, leftButton));
    EXPECT_FLOAT_EQ (x->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (y->getValue(), 0.0f);
    release();

    // The pixel right of and the pixel above the field start nothing.
    for (const auto at : { juce::Point<float> (240.0f, 53.0f), juce::Point<float> (12.0f, 52.0f) })
    {
        press (at);
        EXPECT_FALSE (pad.isDragging()) << at.toString();
        // A drag that follows an ignored press must write nothing either; the logs checked below
        // would show it.
        pad.mouseDrag (mouseOn (pad, { 100.0f, 100.0f }, leftButton));
        release();
    }

    for (const auto* log : { &xs, &ys })
    {
        EXPECT_EQ (log->begins, 1);
        EXPECT_EQ (log->ends, 1);
        EXPECT_EQ (log->writesOutsideGesture, 0);
        // One write for the press and one for each of the two drags, so the ignored presses added
        // none.
        EXPECT_EQ (log->values.size(), 3u);
        for (const auto v : log->values)
            EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << v;
    }
}

TEST_F (EffectXYPad, ADoubleClickCentresThePuckWhereTheCentreLinesCross)
{
    GestureLog xs (x), ys (y);
    // Moves the puck away from the centre first, so that the double click has something to change.
    // These writes are made without a gesture, which is why the logs are cleared afterwards.
    x->setValueNotifyingHost (0.1f);
    y->setValueNotifyingHost (0.9f);
    xs.values.clear();
    ys.values.clear();
    xs.writesOutsideGesture = ys.writesOutsideGesture = 0;

    pad.mouseDoubleClick (mouseOn (pad, { 50.0f, 70.0f }, leftButton, { 50.0f, 70.0f }, 2));
    for (const auto* log : { &xs, &ys })
    {
        // Exactly one write per axis, with no write for the place that was clicked.
        EXPECT_EQ (log->values, std::vector<float> { 0.5f });
        EXPECT_EQ (log->begins, 1);
        EXPECT_EQ (log->writesOutsideGesture, 0);
    }

    // The centre of the field is (12 + 114, 53 + 114) = (126, 167), and the samples below are
    // measured from there.
    const auto image = pad.createComponentSnapshot (pad.getLocalBounds());
    // The puck's light centre dot at (126, 167) inside its dark disc.
    EXPECT_GT (image.getPixelAt (126, 167).getBrightness(), 0.7f);
    EXPECT_LT (image.getPixelAt (126 + 2, 167 + 2).getBrightness(), 0.3f);
    EXPECT_GT (image.getPixelAt (126 + 20, 167 + 20).getBrightness(), 0.55f) << "field, no puck glow";
}

TEST_F (EffectXYPad, ARightClickOpensTheAxisMenuAndCtrlIsNoMenuClick)
{
    // Starting at 0.25 lets both halves show: the right click must leave it alone, and the Ctrl
    // click at x = 126 must give (126 - 12) / 228 = 0.5.
    x->setValueNotifyingHost (0.25f);
    GestureLog xs (x);
    press ({ 126.0f, 167.0f }, rightButton);
    // The drag and release after the menu press must not move the puck or open a second menu.
    pad.mouseDrag (mouseOn (pad, { 150.0f, 167.0f }, rightButton));
    pad.mouseUp (mouseOn (pad, { 150.0f, 167.0f }, rightButton));
    EXPECT_EQ (host.xyPadMenusShown, 1);
    EXPECT_TRUE (xs.values.empty());

    clickOn (pad, { 126.0f, 167.0f }, ctrlLeftButton);
    EXPECT_EQ (host.xyPadMenusShown, 1);
    EXPECT_FLOAT_EQ (x->getValue(), 0.5f) << "a Ctrl click is a press";
}

TEST (EffectXYPadWithoutParameters, DrawsThePuckAtTheCentre)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The layout holds one unrelated parameter, so the pad finds neither axis and must still build
    // and paint.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("other", 1), "Other", 0.0f, 1.0f, 0.1f));
    ParameterHost parameters (std::move (layout));
    RecordingControlHost host;
    XYPadControl pad (parameters.state, host);
    pad.setGeometry (XYPadControl::effectGeometry());
    pad.setSize (252, 293);
    const auto image = pad.createComponentSnapshot (pad.getLocalBounds());
    EXPECT_GT (image.getPixelAt (126, 167).getBrightness(), 0.7f);
    EXPECT_LT (image.getPixelAt (128, 169).getBrightness(), 0.3f);
}

//==============================================================================
namespace
{
// The reader captures this object, so the source has to be declared before the meter that uses it.
// A test changes levels between frames to feed the meter.
struct MeterSource
{
    marlume::dsp::OutputLevels levels;

    OutputMeterControl::LevelReader reader()
    {
        return [this] (marlume::dsp::OutputLevels& destination) {
            destination = levels;
            return true;
        };
    }
};

/** Settles the meter on a constant input: many frames. */
void settle (OutputMeterControl& meter, MeterSource& source, float gain, bool clipped = false)
{
    // All four level fields get the same gain, so both columns and their peaks should agree. The
    // 400 frames last about 13 seconds, which leaves rise and fall time to finish.
    source.levels = { gain, gain, gain, gain, clipped };
    for (int i = 0; i < 400; ++i)
        meter.refreshForUiFrame (1.0 / 30.0);
}

juce::Image drawn (OutputMeterControl& meter)
{
    // The image starts fully transparent, so each colour read from it was painted by the meter.
    juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
    juce::Graphics g (image);
    meter.paint (g);
    return image;
}

/** The segments lit in a column, read at the segment centres. */
std::vector<int> litSegments (const juce::Image& image, int column)
{
    std::vector<int> lit;
    for (int i = 0; i < 42; ++i)
    {
        const auto centre = OutputMeterControl::columnSegment (OutputMeterControl::columnX[column], i).getCentre();
        // A segment counts as lit when its centre is anything but the unlit grey, so lit segments
        // of either colour are found.
        if (image.getPixelAt (centre.x, centre.y) != juce::Colour (0xffb7bbbb))
            lit.push_back (i);
    }
    return lit;
}

std::vector<int> range (int from, int to)
{
    std::vector<int> r;
    for (int i = from; i < to; ++i)
        r.push_back (i);
    return r;
}

/** The rows of a column where the 5 x 2 marker colour shows between segments. */
int markerPixels (const juce::Image& image, int column, juce::Colour colour)
{
    auto count = 0;
    // Reads the middle one of the marker's five pixel columns. A marker drawn in full therefore
    // gives a count of 2, one for each of its rows.
    for (int y = 0; y < image.getHeight(); ++y)
        count += image.getPixelAt (OutputMeterControl::columnX[column] + 2, y) == colour ? 1 : 0;
    return count;
}
} // namespace

TEST (EffectOutputMeter, ColumnsLightTheirSegmentsInTheirColours)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MeterSource source;
    OutputMeterControl meter (source.reader(), OutputMeterControl::effectGeometry());
    meter.setSize (57, 240);
    EXPECT_EQ (meter.getSegmentCount(), 42);

    // A gain of about 0.708. On a 48 dB scale that is 45 / 48 of 42 segments, or 39.4, which
    // matches the 39 segments expected below.
    const auto minus3 = std::pow (10.0f, -3.0f / 20.0f);
    const struct
    {
        const char* name;
        float gain;
        std::vector<int> lit;
    } cases[] {
        { "0 dBFS", 1.0f, range (0, 42) },
        { "-3 dB", minus3, range (0, 39) },
        { "silence", 0.0f, {} },
        { "non-finite telemetry", std::numeric_limits<float>::quiet_NaN(), {} },
    };
    for (const auto& c : cases)
    {
        // Goes back to silence between cases, so that a peak left by the louder case before cannot
        // light anything.
        settle (meter, source, 0.0f);
        settle (meter, source, c.gain);
        const auto image = drawn (meter);
        for (int column = 0; column < 2; ++column)
            EXPECT_EQ (litSegments (image, column), c.lit) << c.name;
        // NaN compares unequal to 0, so the non-finite case needs its own test to be included
        // here.
        if (c.gain == 0.0f || ! std::isfinite (c.gain))
        {
            for (const auto colour : { juce::Colour (0xffa92f21), juce::Colour (0xffc16f35) })
                EXPECT_EQ (markerPixels (image, 0, colour), 0) << c.name << ": no peak marker";
        }
    }

    // At -3 dB: grey up to -12 dB, orange above it.
    settle (meter, source, minus3);
    const auto image = drawn (meter);
    // Stops at 39 because the segments above are unlit at this level.
    for (int i = 0; i < 39; ++i)
    {
        const auto centre = OutputMeterControl::columnSegment (15, i).getCentre();
        // The comparison is strict, so a segment whose threshold is exactly -12 dB counts as grey.
        const auto expected = OutputMeterControl::columnThreshold (i) > -12.0f ? 0xffbe7336u : 0xff737a78u;
        EXPECT_EQ (image.getPixelAt (centre.x, centre.y).getARGB(), expected) << i;
    }
}

TEST (EffectOutputMeter, ThePeakMarkerIsRedWhileTheClipHoldLasts)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MeterSource source;
    OutputMeterControl meter (source.reader(), OutputMeterControl::effectGeometry());
    meter.setSize (57, 240);

    settle (meter, source, 0.5f, true);
    // The flag is gone, yet the marker must stay red, since the hold runs on after the clipping
    // itself has ended.
    source.levels.clipped = false;
    meter.refreshForUiFrame (1.0 / 30.0);
    ASSERT_GT (meter.getClipHold(), 0.0);
    auto image = drawn (meter);
    EXPECT_EQ (markerPixels (image, 1, juce::Colour (0xffa92f21)), 2);

    // One long frame of two seconds uses up the rest of the hold, and the marker returns to its
    // normal colour while the level stays the same.
    meter.refreshForUiFrame (2.0);
    ASSERT_EQ (meter.getClipHold(), 0.0);
    image = drawn (meter);
    EXPECT_EQ (markerPixels (image, 1, juce::Colour (0xffc16f35)), 2);
    EXPECT_EQ (markerPixels (image, 1, juce::Colour (0xffa92f21)), 0);
    // A -6 dB peak: t = 42 / 48, y = 224 - 206 t.
    EXPECT_EQ (OutputMeterControl::columnPeakY (-6.0f), juce::roundToInt (224.0f - 206.0f * 42.0f / 48.0f));
    // Peaks above 0 dB stop at the top: t = 1 gives 224 - 206 = 18.
    EXPECT_EQ (OutputMeterControl::columnPeakY (3.0f), 18);
    // At the bottom of the scale the result is -1, meaning no marker, and not the lowest row at
    // 224.
    EXPECT_EQ (OutputMeterControl::columnPeakY (-48.0f), -1);
}

//==============================================================================
namespace
{
class EffectLfoPanel : public ProcessorFixture
{
protected:
    // Declared before the tabs, which refer to it, so that it outlives them.
    RecordingControlHost host;
    std::unique_ptr<LfoTabsControl> tabs =
        std::make_unique<LfoTabsControl> (processor->getParameterState(), host, LfoPanelGeometry::effectEdition());

    void SetUp() override { tabs->setBounds (436, 375, 470, 320); }

    /** Every parameter id bound by a control of the page, deeply. */
    static juce::StringArray boundIds (juce::Component& root)
    {
        // Collects ids depth first, each child before its own children, so controls nested inside
        // slots are found too.
        juce::StringArray ids;
        for (auto* child : root.getChildren())
        {
            if (auto* knob = dynamic_cast<marlume::ui::KnobControl*> (child))
                ids.add (knob->getParameterId());
            if (auto* toggle = dynamic_cast<marlume::ui::ToggleControl*> (child))
                ids.add (toggle->getParameterId());
            // A choice control is listed by its name under a prefix, which lets a test reject
            // every choice with one comparison.
            if (auto* choice = dynamic_cast<marlume::ui::ChoiceControl*> (child))
                ids.add ("choice:" + choice->getName());
            ids.addArray (boundIds (*child));
        }
        return ids;
    }
};
} // namespace

TEST_F (EffectLfoPanel, TabsTileTheBarAndTheCustomRowCentresOnTheWaveKnob)
{
    // 470 / 4 = 117.5, so the widths alternate between 117 and 118 to fill the bar without a gap
    // or an overlap.
    const int widths[] { 117, 118, 117, 118 };
    auto left = 0;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (tabs->getTab (i).getBounds(), Rect (left, 36, widths[i], 23)) << i;
        left += widths[i];
    }
    EXPECT_EQ (left, 470);
    EXPECT_EQ (tabs->getPreview().getBounds(), Rect (7, 109, 100, 100));

    // "Custom" centred on x 57, the pencil right after the text.
    auto& mode = tabs->getModeButton();
    auto& edit = tabs->getEditButton();
    juce::GlyphArrangement glyphs;
    // Measures the text with the font expected on the button, so the centring check follows the
    // real glyph widths instead of a fixed number.
    glyphs.addLineOfText (marlume::ui::MarlumeFonts::interSemiBold (12.5f), "Custom", 0.0f, 0.0f);
    const auto textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
    // The text starts textInset to the right of the button's edge, so the inset has to be added
    // before comparing positions.
    const auto textLeft = (float) mode.getX() + mode.textInset;
    // 57 is also the middle of the preview, 7 + 100 / 2, so the text sits centred below it.
    EXPECT_NEAR (textLeft + textWidth * 0.5f, 57.0f, 0.01f);
    EXPECT_NEAR ((float) edit.getX() + edit.textInset, textLeft + textWidth + 3.0f, 0.01f);
    // The two buttons touch, although their texts are 3 pixels apart, so no dead strip lies
    // between them.
    EXPECT_EQ (edit.getX(), mode.getRight());
    EXPECT_EQ (mode.getY(), 225);
}

TEST_F (EffectLfoPanel, PagesHoldElevenComponentsWithoutLrPhaseOrMode)
{
    for (int lfo = 0; lfo < 4; ++lfo)
    {
        auto& page = tabs->getPage (lfo);
        const auto n = juce::String (lfo + 1);
        const auto ids = boundIds (page);
        EXPECT_FALSE (ids.contains ("lfo" + n + "_lr_phase")) << ids.joinIntoString (",");
        EXPECT_FALSE (ids.contains ("lfo" + n + "_mode"));
        for (const auto& id : ids)
            EXPECT_FALSE (id.startsWith ("choice:")) << id;
        // The slots remain in place without content, so the other slots keep their indices.
        for (auto slot : { LfoPage::lrPhaseSlot, LfoPage::modeSlot })
        {
            ASSERT_NE (page.getSlot (slot), nullptr);
            EXPECT_EQ (page.getSlot (slot)->getNumChildComponents(), 0) << "an empty spacer";
        }
        // An index one past the last slot gives null instead of reading beyond the list.
        EXPECT_EQ (page.getSlot (LfoPage::slotCount), nullptr);
        EXPECT_FALSE (page.getSlot (LfoPage::waveSlot)->isVisible());
        EXPECT_FALSE (page.getSlot (LfoPage::modeSlot)->isVisible());
        EXPECT_EQ (page.getModulatableKnobs().size(), 5u);
    }

    // Page 1 belongs to LFO 2, which is why the toggle below follows lfo2_sync.
    auto& page = tabs->getPage (1);
    EXPECT_EQ (page.getRateControl().getBounds(), Rect (134, 99, 88, 87));
    EXPECT_EQ (page.getRateControl().getKnobSize(), 46);
    EXPECT_EQ (page.getSlot (LfoPage::syncSlot)->getBounds(), Rect (228, 186, 44, 16));
    EXPECT_EQ (page.getSlot (LfoPage::playbackSlot)->getBounds(), Rect (288, 186, 74, 16));

    juce::StringArray captions;
    for (size_t k = 0; k < page.getCaptions().size(); ++k)
    {
        const auto& caption = *page.getCaptions()[k];
        captions.add (caption.getText());
        // Captions fill two rows of three, 110 pixels apart. "Fade In" is k = 4, so it sits in the
        // second column at x = 138 + 110 = 248 and in the lower row at y = 211.
        EXPECT_EQ (caption.getBounds(), Rect (138 + 110 * ((int) k % 3), k < 3 ? 83 : 211, 80, 14)) << caption.getText();
    }
    EXPECT_EQ (captions.joinIntoString (","), "Rate,Depth,Phase,Delay,Fade In,Smooth");

    auto* sync = dynamic_cast<marlume::ui::ToggleControl*> (page.getSlot (LfoPage::syncSlot));
    ASSERT_NE (sync, nullptr);
    auto* syncParameter = processor->getParameterState().getParameter ("lfo2_sync");
    // Both values are set in turn, so the text is checked in each state whatever the parameter
    // held before.
    syncParameter->setValueNotifyingHost (0.0f);
    EXPECT_EQ (sync->getButton().getShownText(), "Free");
    syncParameter->setValueNotifyingHost (1.0f);
    EXPECT_EQ (sync->getButton().getShownText(), "Sync");
}

namespace
{
/** A host whose edition offers what the effect edition does: LFO 1-4,
    Macro 1-8 and sources 22 to 29. */
struct EffectOfferHost final : RecordingControlHost
{
    marlume::modulation::ModulationOffer getModulationOffer() const override
    {
        // These two ranges must agree with the expected ids in the test below; sources 16 to 21 in
        // between are refused.
        return { [] (marlume::modulation::SourceID s) { return (s.value >= 4 && s.value <= 15) || (s.value >= 22 && s.value <= 29); },
                 nullptr };
    }
};

class EffectLfoRateMenu : public ProcessorFixture
{
};
} // namespace

TEST_F (EffectLfoRateMenu, OffersTheEffectSourcesWithUnchangedIds)
{
    EffectOfferHost host;
    LfoTabsControl tabs (processor->getParameterState(), host, LfoPanelGeometry::effectEdition());
    // Kept in a local variable because the submenu pointer taken below points into it.
    const auto menu = tabs.getPage (2).getRateControl().makeAssignmentMenu();
    const juce::PopupMenu* sources = nullptr;
    for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        if (i.getItem().text == "Add Mod Source")
            sources = i.getItem().subMenu.get();
    // Everything after this reads through the pointer, so a menu without the entry has to stop the
    // test.
    ASSERT_NE (sources, nullptr);

    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator i (*sources); i.next();)
    {
        ids.push_back (i.getItem().itemID);
        // "Velocity Map" is a mapped note source the effect edition offers, not the velocity.
        const auto text = i.getItem().text.toLowerCase().replace ("velocity map", "");
        for (const auto* word : { "env", "velocity", "key track", "keytrack", "wheel", "aftertouch", "mpe", "pressure" })
            EXPECT_FALSE (text.contains (word)) << text;
        // Taking the base off the item id gives the source index again, so the label is checked
        // against the source that the id would really assign.
        const auto* descriptor = marlume::modulation::ModulationMatrix::findSource (
            marlume::modulation::SourceID (i.getItem().itemID - marlume::ui::KnobControl::addSourceItemBase));
        ASSERT_NE (descriptor, nullptr);
        EXPECT_EQ (i.getItem().text, descriptor->label);
    }
    // Gives 104 to 115 and 122 to 129: the shorter menu leaves ids out but does not renumber the
    // rest.
    std::vector<int> expected;
    for (int s = 4; s <= 15; ++s)
        expected.push_back (100 + s);
    for (int s = 22; s <= 29; ++s)
        expected.push_back (100 + s);
    EXPECT_EQ (ids, expected);

    host.assigned.clear();
    // Choosing item 122 has to reach the host as source 22, with the menu's base removed.
    tabs.getPage (2).getRateControl().handleAssignmentMenuResult (100 + 22, {});
    ASSERT_EQ (host.assigned.size(), 1u);
    EXPECT_EQ (host.assigned[0].first, 22);
}

TEST (EffectLfoPanelWithoutLrPhaseOrMode, BuildsAndBindsOnlyWhatExists)
{
    // A state without lfoN_lr_phase and lfoN_mode, as the effect edition's.
    juce::ScopedJuceInitialiser_GUI gui;
    marlume::parameters::building::LayoutRules rules;
    // Both conditions must hold, so lfo1_mode is left out while lfo1_smooth, or a mode parameter
    // of another module, stays.
    rules.supports = [] (const juce::String& id) {
        return ! (id.startsWith ("lfo") && (id.endsWith ("_lr_phase") || id.endsWith ("_mode")));
    };
    ParameterHost parameters (marlume::parameters::createParameterLayout (rules));
    // Checks the setup itself: the two parameters must really be absent and an ordinary LFO
    // parameter present, or the rest would prove nothing.
    ASSERT_EQ (parameters.state.getParameter ("lfo1_lr_phase"), nullptr);
    ASSERT_EQ (parameters.state.getParameter ("lfo4_mode"), nullptr);
    ASSERT_NE (parameters.state.getParameter ("lfo4_smooth"), nullptr);

    RecordingControlHost host;
    LfoTabsControl tabs (parameters.state, host, LfoPanelGeometry::effectEdition());
    tabs.setBounds (0, 0, 470, 320);
    for (int lfo = 0; lfo < 4; ++lfo)
    {
        tabs.selectTab (lfo);
        auto& page = tabs.getPage (lfo);
        EXPECT_EQ (page.getModulatableKnobs().size(), 5u);
        // Each knob offered for modulation must name a parameter that exists in this smaller
        // state.
        for (auto* knob : page.getModulatableKnobs())
            EXPECT_NE (parameters.state.getParameter (knob->getParameterId()), nullptr) << knob->getParameterId();
    }
    // Painting the whole panel runs the drawing code without the two parameters; the pixels are
    // not compared.
    const auto image = tabs.createComponentSnapshot (tabs.getLocalBounds());
    EXPECT_TRUE (image.isValid());
}
