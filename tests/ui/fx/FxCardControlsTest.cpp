/*
 * Checks the small controls of an effect card one at a time: step buttons with menus, text
 * toggles, the filter type menu, the gain strip, filmstrip knobs and the delay time pair. Most
 * tests build a control as a local on the fixture's parameter state, drive it by a direct call or
 * a made-up mouse event, then compare the parameter's plain value with the text or bounds the
 * control shows. Parameter writes made on the test's own thread reach a control at once, so the
 * tests read its text straight after. The recording host stands in for the MIDI learn menu and
 * keeps the parameter ids it was asked for.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/FxFilmstripLayout.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/fx/DelayTimeControl.h"
#include "ui/fx/FxChoiceButton.h"
#include "ui/fx/FxFilterModelMenuControl.h"
#include "ui/fx/FxOutputGainControl.h"
#include "ui/fx/FxTextMenuControl.h"
#include "ui/fx/FxTextToggleControl.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/sections/MarlumeSegmentButton.h"
#include "ui/sections/SectionTestSupport.h"

#include <cmath>
#include <thread>

using marlume::test::GestureLog;
using marlume::test::mouseOn;
using marlume::test::rightButton;
using marlume::test::setPlainValue;
using namespace marlume::ui;

namespace
{
// The tests need this to be a real choice parameter, because plain() looks it up without a null
// check.
constexpr const char* spaceId = "fx_slot_01_reverb_mode";
// The order is the parameter's value: 0 is "Room" and 4 is "Infinite", so a step forward from 4
// wraps to 0.
const juce::StringArray spaces { "Room", "Hall", "Plate", "Bloom", "Infinite" };
} // namespace

// Controls are locals of the test bodies and hold references to the host and the state, so they
// are gone before these fixture members are destroyed.
class FxCardControls : public marlume::test::ProcessorFixture
{
protected:
    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    // Turns the stored 0 to 1 value back into the parameter's own range, so a choice can be
    // compared with its index. The id must exist, since the pointer is used unchecked.
    float plain (const char* id)
    {
        auto* p = state().getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    marlume::test::RecordingControlHost host;
};

TEST (FxChoiceBindingRule, RoundsTiesToEvenAndClampsIntoTheChoices)
{
    struct Case
    {
        float raw;
        int count, expected;
    };
    // Ties go to the even neighbour, so 1.5 and 2.5 both give 2, while 3.5 rounds to 4 and is then
    // clamped to 3, the last of four. Infinity gives 0 and not the last choice, because non-finite
    // values are not clamped like 99. With no choices the result is still 0, so a caller must
    // check for an empty list before using it as an index.
    for (const auto& c : { Case { 2.5f, 4, 2 }, Case { 3.5f, 4, 3 }, Case { 1.5f, 4, 2 }, Case { -3.0f, 4, 0 }, Case { 99.0f, 4, 3 },
                           Case { NAN, 4, 0 }, Case { INFINITY, 4, 0 }, Case { 2.0f, 0, 0 } })
        EXPECT_EQ (FxChoiceBinding::indexFor (c.raw, c.count), c.expected) << c.raw << " of " << c.count;
}

TEST_F (FxCardControls, AChoiceButtonPlacesItsArrowsAroundA48PixelBox)
{
    FxChoiceButton button ("menu", juce::Colours::red, MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f));
    button.setSize (100, 26);
    // The arrows stay hidden until enableSteps() is called; a button without steps is just a menu
    // button.
    EXPECT_FALSE (button.getPreviousButton().isVisible());

    int stepped = 0;
    button.enableSteps ("menu", [&] (int delta) { stepped += delta; });
    // The 100 px width splits into 26 + 48 + 26: the arrow areas take what the text box leaves,
    // half on each side.
    EXPECT_EQ (button.getPreviousButton().getBounds(), juce::Rectangle<int> (0, 0, 26, 26));
    EXPECT_EQ (button.getNextButton().getBounds(), juce::Rectangle<int> (74, 0, 26, 26));
    // The arrow centre is local to its button, so the button's x is added. 21 is 5 px left of the
    // box edge at 26, and 79 is 5 px right of the edge at 74, which makes the pair symmetric.
    EXPECT_FLOAT_EQ (button.getPreviousButton().getX() + button.getPreviousButton().getArrowCentre(), 21.0f);
    EXPECT_FLOAT_EQ (button.getNextButton().getX() + button.getNextButton().getArrowCentre(), 79.0f);
    EXPECT_EQ (button.getNextButton().getName(), "menu_next");
    EXPECT_EQ (button.getPreviousButton().getTooltip(), "Previous option");

    // Arrow keys step only with steps on; a narrow button never goes negative.
    EXPECT_TRUE (button.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (button.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_TRUE (button.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    // Right, left and right add up to 1 - 1 + 1 = 1, so a key that stepped twice or in the wrong
    // direction would show in the sum.
    EXPECT_EQ (stepped, 1);
    FxChoiceButton plainButton ("plain", juce::Colours::red, juce::Font (12.0f));
    EXPECT_FALSE (plainButton.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    // With 20 px there is less than the 48 px box, and half the remainder would be -14, so the
    // arrow widths must stop at 0.
    button.setSize (20, 10);
    EXPECT_EQ (button.getPreviousButton().getWidth(), 0);
    EXPECT_EQ (button.getNextButton().getWidth(), 0);
}

TEST_F (FxCardControls, LongNamesAreShortenedOnlyWhenTheyDoNotFit)
{
    const auto font = MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f);
    // Measures the glyphs' bounding box for the whole line (-1 means to the end) with white space
    // counted, to compare with the 48 px box.
    const auto width = [&] (const juce::String& text) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };
    // The short name is expected only if the full one is too wide. This stops the test when the
    // font does not meet that condition, so the next check cannot mislead.
    ASSERT_GT (width ("Downsample"), 48.0f);
    EXPECT_EQ (compactFxChoiceName ("Downsample", font), "Decim.");
    // The expected text follows the measured width, so the check holds on either side of the 48 px
    // limit.
    EXPECT_EQ (compactFxChoiceName ("Bit Crush", font), width ("Bit Crush") > 48.0f ? "Crush" : "Bit Crush");
    EXPECT_EQ (compactFxChoiceName ("Room", font), "Room");
    // A name without a listed short form comes back whole even when it is long; nothing is cut or
    // given dots.
    EXPECT_EQ (compactFxChoiceName ("An Unlisted Long Name", font), "An Unlisted Long Name");
    // In a tiny font the name fits and stays whole.
    EXPECT_EQ (compactFxChoiceName ("Downsample", juce::Font (5.0f)), "Downsample");

    FxChoiceButton button ("menu", juce::Colours::red, font);
    button.setSize (100, 26);
    button.setButtonText ("Downsample");
    EXPECT_EQ (button.getCompactText(), "Downsample"); // no steps: the full text
    // Turning steps on is what limits the text to the 48 px box. The text was set earlier, so the
    // short form must follow the change of mode and not just a new text.
    button.enableSteps ("menu", [] (int) {});
    EXPECT_EQ (button.getCompactText(), "Decim.");
    // The short form is for display; the button's own text stays whole, and code that reads it
    // still gets the full name.
    EXPECT_EQ (button.getButtonText(), "Downsample");
}

TEST_F (FxCardControls, InkCentringPutsTheGlyphsMeanRowOnTheBoxMiddle)
{
    const auto font = MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f);
    // Empty text has no ink to take a mean of, so the offset must be exactly 0 and not the result
    // of a division by zero.
    EXPECT_EQ (FxChoiceButton::inkCentringOffset ("", font), 0.0f);
    // Capitals sit higher than a descending word: their offsets differ, each
    // bringing its own ink's mean row to 7.5.
    const auto caps = FxChoiceButton::inkCentringOffset ("HALL", font);
    const auto low = FxChoiceButton::inkCentringOffset ("gyp", font);
    // Bounds the shift to less than 4 px either way, so centring nudges the text and cannot push
    // it out of its row.
    EXPECT_LT (std::abs (caps), 4.0f);
    EXPECT_LT (low, caps);
}

TEST_F (FxCardControls, AMenuStepsFromTheParameterAndWritesOneGesture)
{
    setPlainValue (state(), spaceId, 4.0f);
    FxTextMenuControl menu (state(), spaceId, "Space", spaces, juce::Colour (0xffa16a44), host);
    menu.setSize (96, 26);
    EXPECT_EQ (menu.getButton().getButtonText(), "Infinite");
    EXPECT_EQ (menu.getButton().getTooltip(), "Space: Infinite");
    EXPECT_EQ (menu.getButton().getName(), spaceId);

    // The log starts after the value was set up, so it counts the menu's own gestures and writes
    // and not the preparation.
    GestureLog log (state().getParameter (spaceId));
    menu.step (1);
    EXPECT_EQ (plain (spaceId), 0.0f); // wraps to "Room"
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.writesOutsideGesture, 0);
    EXPECT_EQ (menu.getButton().getButtonText(), "Room"); // the callback, on this thread
    // The wrap works backwards too: 0 - 1 becomes 4, not a negative index.
    menu.step (-1);
    EXPECT_EQ (plain (spaceId), 4.0f);

    // A value written on another thread waits for the frame; a step still starts from it.
    std::thread ([this] { setPlainValue (state(), spaceId, 2.0f); }).join();
    // The thread has been joined, so the parameter already holds 2 while the text still shows the
    // 4 from the last step. getCurrentIndex() reads the parameter and not the text, which is why
    // the next step lands on 3 and not on 0.
    EXPECT_EQ (menu.getButton().getButtonText(), "Infinite");
    EXPECT_EQ (menu.getCurrentIndex(), 2);
    menu.step (1);
    EXPECT_EQ (plain (spaceId), 3.0f);
    EXPECT_EQ (menu.getButton().getButtonText(), "Bloom");

    // Menu results are one above the choice index, because a popup menu returns 0 when it is
    // dismissed. Result 2 therefore selects index 1, "Hall".
    menu.handleMenuResult (2);
    EXPECT_EQ (plain (spaceId), 1.0f);
    // Counting writes also catches a dismissal that writes the same value again, which a
    // comparison of values would miss.
    const auto writes = log.values.size();
    menu.handleMenuResult (0); // dismissed
    EXPECT_EQ (log.values.size(), writes);
}

TEST_F (FxCardControls, AShortenedChoiceKeepsItsFullNameInTheTooltip)
{
    // 8 is the ninth and last name in the list below, "Downsample", which is too wide for the text
    // box.
    setPlainValue (state(), "fx_slot_01_distortion_mode", 8.0f);
    FxTextMenuControl menu (state(), "fx_slot_01_distortion_mode", "Mode",
                            { "Soft Clip", "Hard Clip", "Tube", "Diode", "Fold", "Rectify", "Asymmetric", "Bit Crush", "Downsample" },
                            juce::Colour (0xffa16a44), host);
    menu.setSize (96, 26);
    EXPECT_EQ (menu.getButton().getCompactText(), "Decim.");
    EXPECT_EQ (menu.getButton().getTooltip(), "Mode: Downsample");
}

TEST_F (FxCardControls, ARightClickOnAnArrowLearnsAndNeverSteps)
{
    setPlainValue (state(), spaceId, 0.0f);
    FxTextMenuControl menu (state(), spaceId, "Space", spaces, juce::Colour (0xffa16a44), host);
    menu.setSize (96, 26);
    auto& next = menu.getButton().getNextButton();
    int clicks = 0;
    // Counts changes into the down state, since a press that put the arrow down could go on to
    // become a step.
    next.onStateChange = [&] { clicks += next.isDown() ? 1 : 0; };
    marlume::test::rightPressOn (next);
    menu.mouseDown (mouseOn (next, { 5.0f, 5.0f }, rightButton)); // what the control hears as listener
    EXPECT_EQ (clicks, 0);
    EXPECT_EQ (plain (spaceId), 0.0f);
    // Two calls deliver the press, one to the arrow and one to the control, yet the learn menu may
    // be asked for just once. The size is asserted because the next line reads the first entry.
    ASSERT_EQ (host.midiMenuIds.size(), 1);
    EXPECT_EQ (host.midiMenuIds[0], spaceId);
}

TEST_F (FxCardControls, ControlsOnMissingParametersStayInert)
{
    // A known start value lets the last check on this parameter prove that the empty menu wrote
    // nothing.
    setPlainValue (state(), spaceId, 0.0f);
    FxTextMenuControl menu (state(), "fx_slot_01_no_such_thing", "Space", spaces, juce::Colours::red, host);
    menu.step (1);
    menu.handleMenuResult (3);
    EXPECT_EQ (menu.getCurrentIndex(), 0);
    // Here the parameter exists but the list is empty, so a step has no count to wrap by and must
    // leave both text and value alone.
    FxTextMenuControl empty (state(), spaceId, "Space", {}, juce::Colours::red, host);
    empty.step (1);
    EXPECT_EQ (empty.getButton().getButtonText(), "");
    EXPECT_EQ (plain (spaceId), 0.0f);

    FxTextToggleControl toggle (state(), "fx_slot_01_missing", { "FREE", "SYNC" }, juce::Colours::red, host);
    toggle.advance();
    FxFilterModelMenuControl model (state(), "fx_slot_01_nope", "fx_slot_01_nope_either", juce::Colours::red, host);
    model.step (1);
    model.handleMenuResult (2);
    // With neither parameter present the menu falls back to the first type name and does not stay
    // blank.
    EXPECT_EQ (model.getButton().getButtonText(), "LP 12");
}

TEST_F (FxCardControls, TextTogglesCycleAndTheLampDims)
{
    // The number of labels picks the behaviour: two labels show the state by changing the text,
    // while a single label keeps its text and shows the state by its opacity.
    FxTextToggleControl mode (state(), "fx_slot_01_delay_time_mode", { "FREE", "SYNC" }, juce::Colour (0xffd9cd4f), host);
    FxTextToggleControl link (state(), "fx_slot_01_delay_link", { "L/R LINK" }, juce::Colour (0xffd9cd4f), host);

    setPlainValue (state(), "fx_slot_01_delay_time_mode", 1.0f);
    EXPECT_EQ (mode.getButton().getButtonText(), "SYNC");
    mode.advance();
    EXPECT_EQ (plain ("fx_slot_01_delay_time_mode"), 0.0f);
    EXPECT_EQ (mode.getButton().getButtonText(), "FREE");
    // The value is now 0, but a toggle with two labels stays fully opaque; dimming belongs to the
    // single label.
    EXPECT_EQ (mode.getButton().getAlpha(), 1.0f);

    setPlainValue (state(), "fx_slot_01_delay_link", 0.0f);
    EXPECT_EQ (link.getButton().getButtonText(), "L/R LINK");
    // A component keeps its opacity as a byte, so 0.45 comes back as 115 / 255, about 0.451. The
    // tolerance covers that step.
    EXPECT_NEAR (link.getButton().getAlpha(), 0.45f, 0.002f);
    link.advance();
    EXPECT_EQ (plain ("fx_slot_01_delay_link"), 1.0f);
    EXPECT_FLOAT_EQ (link.getButton().getAlpha(), 1.0f);

    link.mouseDown (mouseOn (link.getButton(), { 5.0f, 5.0f }, rightButton));
    EXPECT_EQ (host.midiMenuIds[0], "fx_slot_01_delay_link");
}

TEST_F (FxCardControls, TheFilterTypeFollowsTheModelElseTheOlderMode)
{
    struct Case
    {
        int model, mode;
        const char* shown;
    };
    // A model above 0 decides the type and is one above its index in typeNames(): model 2 is "LP
    // 18". Model 0 hands over to the older mode, which counts differently: mode 1 is "LP 24".
    // Values out of range go to the nearest end, so mode -4 gives "LP 12", and mode 12 or model 20
    // gives "Formant".
    for (const auto& c : { Case { 0, 1, "LP 24" }, Case { 0, 0, "LP 12" }, Case { 0, 8, "Formant" }, Case { 0, 12, "Formant" },
                           Case { 20, 0, "Formant" }, Case { 2, 1, "LP 18" }, Case { 0, -4, "LP 12" } })
        EXPECT_EQ (FxFilterModelMenuControl::typeNames()[FxFilterModelMenuControl::shownTypeFor (c.model, c.mode)], c.shown)
            << c.model << "/" << c.mode;

    constexpr const char* modeId = "fx_slot_01_filter_mode";
    constexpr const char* modelId = "fx_slot_01_filter_model";
    setPlainValue (state(), modelId, 0.0f);
    setPlainValue (state(), modeId, 1.0f);
    FxFilterModelMenuControl menu (state(), modeId, modelId, juce::Colour (0xfffff1c1), host);
    EXPECT_EQ (menu.getButton().getButtonText(), "LP 24");
    EXPECT_EQ (menu.getButton().getTooltip(), "Type: LP 24");

    GestureLog modeLog (state().getParameter (modeId));
    // The step starts from the type shown, not from the stored model 0. "LP 24" comes from the
    // mode and is model 3, so the next one is 4.
    menu.step (1);
    EXPECT_EQ (plain (modelId), 4.0f); // "LP 36"
    // Menu results and model values both start at 1 here, so result 2 is written as model 2.
    menu.handleMenuResult (2);
    EXPECT_EQ (plain (modelId), 2.0f); // "LP 18"
    EXPECT_EQ (menu.getButton().getButtonText(), "LP 18");
    setPlainValue (state(), modelId, 11.0f);
    // The wrap goes from 11 to 1 and skips 0, because 0 would give the choice back to the older
    // mode.
    menu.step (1);
    EXPECT_EQ (plain (modelId), 1.0f); // wraps "Formant" -> "LP 12"
    // The older mode is read as a fallback and stays unwritten through two steps and a menu
    // choice.
    EXPECT_TRUE (modeLog.values.empty());
}

TEST_F (FxCardControls, TheGainStripReadsInDecibelsWithoutANegativeZero)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The sign depends on the rounded value: -0.04 and 0.04 both round to zero and carry no sign,
    // while 2.0 gets an explicit plus.
    for (const auto& c : { Case { -0.04, "0.0 dB" }, Case { 0.04, "0.0 dB" }, Case { 2.0, "+2.0 dB" }, Case { -24.0, "-24.0 dB" },
                           Case { 24.0, "+24.0 dB" } })
        EXPECT_EQ (FxOutputGainControl::formatGain (c.value), c.text) << c.value;

    FxOutputGainControl gain (state(), 7);
    EXPECT_EQ (gain.getName(), "fx_slot_07_output_gain");
    EXPECT_EQ (gain.getTooltip(), "Output gain (-24 to +24 dB)");
    setPlainValue (state(), "fx_slot_07_output_gain", -24.0f);
    EXPECT_EQ (gain.getGainText(), "-24.0 dB");
}

TEST_F (FxCardControls, AFilmstripKnobCoversItsStripAndLabel)
{
    // The strip grows by the margin of 8 at the left, top and right and by 14 at the bottom, then
    // joins the label. Across, 92..148 and 86..154 give 86..154, which is 68 wide; down, 42..104
    // and 26..40 give 26..104, which is 78 high.
    EXPECT_EQ (FxFilmstripLayout::cover ({ 100, 50, 40, 40 }, { 86, 26, 68, 14 }, 8), juce::Rectangle<int> (86, 26, 68, 78));
    // An empty label must not pull the union to the origin, so the result is just the grown strip.
    EXPECT_EQ (FxFilmstripLayout::cover ({ 100, 50, 40, 40 }, {}, 8), juce::Rectangle<int> (92, 42, 56, 62));
    // A strip of negative size is left out, and the label alone sets the bounds.
    EXPECT_EQ (FxFilmstripLayout::cover ({ 0, 0, -40, -40 }, { 5, 5, 10, 10 }, 8), juce::Rectangle<int> (5, 5, 10, 10));

    KnobControl knob (state(), "fx_slot_01_shimmer_decay", "Decay", host, true, marlume::modulation::TargetID (-1));
    knob.enableFxWhiteFilmstripStyle (false, juce::Colour (0xff000000));
    knob.setFxFilmstripLayoutBounds ({ 100, 50, 40, 40 }, { 86, 26, 68, 14 });
    EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (86, 26, 68, 78));
    // The layout is given in the parent's coordinates but the children sit inside the knob, so its
    // origin is taken off: 100 - 86 = 14 and 50 - 26 = 24.
    EXPECT_EQ (knob.getSlider().getBounds(), juce::Rectangle<int> (14, 24, 40, 40));
    EXPECT_EQ (knob.getNameLabel().getBounds(), juce::Rectangle<int> (0, 0, 68, 14));
    EXPECT_TRUE (knob.getNameLabel().isVisible());
    EXPECT_EQ (knob.getNameLabel().findColour (juce::Label::textColourId), juce::Colour (0xff000000));
    // The style reaches the slider as a named property, and the false passed above selects the 40
    // px strip.
    EXPECT_TRUE ((bool) knob.getSlider().getProperties()["fxWhite40Filmstrip"]);

    // Restyled to the 50 px brown strip: one property on, the margin 12.
    knob.enableFxBrownFilmstripStyle (true);
    const auto& properties = knob.getSlider().getProperties();
    // These are the five other strips. A property left on from the earlier style would leave the
    // slider with two strips to choose from.
    for (const auto* name : { "fxWhite40Filmstrip", "fxWhite50Filmstrip", "fxBrown40Filmstrip", "fxBlack40Filmstrip", "fxBlack50Filmstrip" })
        EXPECT_FALSE ((bool) properties[name]) << name;
    EXPECT_TRUE ((bool) properties["fxBrown50Filmstrip"]);
    // This style call takes no colour and sets its own, replacing the black given to the white
    // style.
    EXPECT_EQ (knob.getNameLabel().findColour (juce::Label::textColourId), juce::Colour (0xff222314));
    knob.setFxFilmstripLayoutBounds ({ 100, 50, 50, 50 }, { 90, 22, 70, 14 });
    // With the margin of 12 the strip spans 88..162 across, now wider than the label's 90..160.
    // The bottom still gets 14, so the height runs from the label's top at 22 to 114, which is 92.
    EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (88, 22, 74, 92));

    knob.setValueFormatter ([] (double v) { return juce::String (v * 10.0, 1) + " u"; });
    EXPECT_EQ (knob.getSlider().getTextFromValue (0.5), "5.0 u");
    // The value text and the slider's text must both go through the formatter, or the two readings
    // could disagree.
    EXPECT_EQ (knob.getValueText(), knob.getSlider().getTextFromValue (knob.getSlider().getValue()));
}

TEST_F (FxCardControls, ADelayTimeSwapsItsKnobsAndKeepsTheLastLayout)
{
    DelayTimeControl time (state(), "fx_slot_01_delay_free_time_left", "fx_slot_01_delay_sync_division_left", "Time L", host,
                           marlume::modulation::TargetID (-1));
    EXPECT_FALSE (time.isSyncMode());
    EXPECT_TRUE (time.freeTimeKnob->isVisible());
    EXPECT_FALSE (time.syncedKnob->isVisible());
    // Both knobs share one modulation target, so a swap does not change what a modulation is aimed
    // at.
    EXPECT_EQ (time.syncedKnob->getTarget(), time.freeTimeKnob->getTarget());

    time.freeTimeKnob->enableFxWhiteFilmstripStyle (false, juce::Colour (0xff222314));
    time.syncedKnob->enableFxWhiteFilmstripStyle (false, juce::Colour (0xff222314));
    // The layout is set once, while the synced knob is hidden. The later checks need it to hold
    // for that knob as well when it comes into view.
    time.setFxFilmstripLayoutBounds ({ 220, 41, 40, 40 }, { 206, 17, 68, 14 });
    EXPECT_EQ (time.getBounds(), juce::Rectangle<int> (206, 17, 68, 78));
    // The pair's control takes the covering bounds in the card, and the knob fills it from its own
    // origin.
    EXPECT_EQ (time.freeTimeKnob->getBounds(), juce::Rectangle<int> (0, 0, 68, 78));

    time.setSyncMode (true);
    EXPECT_TRUE (time.syncedKnob->isVisible());
    EXPECT_FALSE (time.freeTimeKnob->isVisible());
    EXPECT_EQ (time.syncedKnob->getSlider().getBounds(), juce::Rectangle<int> (14, 24, 40, 40));
    const auto before = time.syncedKnob->getBounds();
    time.setSyncMode (true); // unchanged: nothing
    EXPECT_EQ (time.syncedKnob->getBounds(), before);
    time.setSyncMode (false);
    EXPECT_TRUE (time.freeTimeKnob->isVisible());
    EXPECT_EQ (time.freeTimeKnob->getSlider().getBounds(), juce::Rectangle<int> (14, 24, 40, 40));
}

TEST_F (FxCardControls, TheSegmentButtonPaintsNothingWhileSuppressed)
{
    MarlumeSegmentButton segment ("POLY");
    segment.setSize (40, 20);
    // The segment is switched on so that it has a fill to paint; otherwise an empty picture would
    // prove little.
    segment.setToggleState (true, juce::dontSendNotification);
    const auto render = [&] {
        // Each call starts from a new, cleared image, so an alpha of 0 means nothing was painted
        // and no earlier render can show through.
        juce::Image image (juce::Image::ARGB, 40, 20, true);
        juce::Graphics g (image);
        segment.paintEntireComponent (g, false);
        return image.getPixelAt (1, 1);
    };
    EXPECT_EQ (render(), juce::Colour (0xff4b4f51));
    // Compact is the state that suppresses painting, even though the segment is still switched on.
    segment.setCompact (true);
    EXPECT_EQ (render().getAlpha(), 0);
}
