/*
 * Checks the control that switches between poly (0), mono (1) and legato (2) and shows either the
 * voice count knob or the Legato button below. The rectangles are tested first through a static
 * function that needs no control. The other tests change the parameter or click a button, and
 * after a parameter change they call refreshUiFrame before reading the control, because that call
 * brings the parts in line with the stored value. Clicks are also checked for their gestures, and
 * right presses for the menu they request.
 */
#include "support/ParameterHost.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/SectionTestSupport.h"
#include "ui/sections/VoiceModeControl.h"

namespace
{
using marlume::ui::VoiceModeControl;
using Rect = juce::Rectangle<int>;
using namespace marlume::test;

class VoiceMode : public ProcessorFixture
{
protected:
    RecordingControlHost host;
    juce::AudioProcessorValueTreeState& state = processor->getParameterState();
    juce::RangedAudioParameter* mode = state.getParameter ("voice_mode");

    // Changes the parameter alone; the control follows at its next refreshUiFrame.
    void setMode (int value) { mode->setValueNotifyingHost (mode->convertTo0to1 ((float) value)); }
    int storedMode() const { return juce::roundToInt (mode->convertFrom0to1 (mode->getValue())); }
};
} // namespace

// An empty rectangle means the part has no place in that mode: the knob belongs to mode 0, Legato
// to modes 1 and 2, and the compact look has no label. At width 200 the two 61 px buttons start at
// (200 - 122) / 2 = 39. At width 100 they start at -11, because parts keep their size and overhang
// a narrow panel. Compact widths 132 and 133 both give 14, the second from 14.5.
TEST (VoiceModeLayout, RegularAndCompactRectangles)
{
    // Halves truncate toward zero, also when rows are shorter than 28 px.
    const struct { int w, h, mode; bool compact; Rect poly, mono, legato, label, knob; } cases[] = {
        { 200, 80, 0, false, { 39, 5, 61, 28 }, { 100, 5, 61, 28 }, {}, { 54, 38, 54, 32 }, { 108, 38, 38, 32 } },
        { 200, 80, 1, false, { 39, 5, 61, 28 }, { 100, 5, 61, 28 }, { 62, 41, 76, 27 }, {}, {} },
        { 100, 25, 2, false, { -11, -1, 61, 28 }, { 50, -1, 61, 28 }, { 12, 7, 76, 27 }, {}, {} },
        { 10, 5, 0, false, { -54, -9, 61, 28 }, { 7, -9, 61, 28 }, {}, { -39, -11, 54, 32 }, { 15, -11, 38, 32 } },
        { 132, 62, 0, true, { 14, 0, 52, 20 }, { 66, 0, 52, 20 }, {}, {}, { 14, 42, 104, 20 } },
        { 132, 62, 1, true, { 14, 0, 52, 20 }, { 66, 0, 52, 20 }, { 14, 32, 52, 20 }, {}, {} },
        { 133, 62, 2, true, { 14, 0, 52, 20 }, { 66, 0, 52, 20 }, { 14, 32, 52, 20 }, {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto l = VoiceModeControl::layoutFor (c.w, c.h, c.mode, c.compact);
        const auto where = juce::String (c.w) + " x " + juce::String (c.h) + " mode " + juce::String (c.mode);
        EXPECT_EQ (l.poly, c.poly) << where;
        EXPECT_EQ (l.mono, c.mono) << where;
        EXPECT_EQ (l.legato, c.legato) << where;
        EXPECT_EQ (l.label, c.label) << where;
        EXPECT_EQ (l.knob, c.knob) << where;
    }
}

TEST_F (VoiceMode, TheCompactPanelPlacesItsPartsByMode)
{
    VoiceModeControl control (state, host);
    control.setBounds (11, 411, 132, 62);
    control.setSynthCompactMode (true);
    EXPECT_TRUE ((bool) control.getVoicesKnob().getProperties()["synthCompactVoiceCount"]);

    // Set explicitly so the test doesn't depend on the parameter's default.
    setMode (0);
    control.refreshUiFrame (0.0);
    EXPECT_EQ (control.getVoicesKnob().getBounds(), Rect (14, 42, 104, 20));
    EXPECT_TRUE (control.getVoicesKnob().isVisible());
    EXPECT_FALSE (control.getLegatoButton().isVisible());
    EXPECT_FALSE (control.getVoicesLabel().isVisible()) << "the panel paints its own caption";

    // Going from 0 to 2 makes the knob and Legato trade places, so both must change visibility in
    // the same refresh.
    setMode (2);
    control.refreshUiFrame (0.0);
    EXPECT_EQ (control.getLegatoButton().getBounds(), Rect (14, 32, 52, 20));
    EXPECT_TRUE (control.getLegatoButton().isVisible());
    EXPECT_FALSE (control.getVoicesKnob().isVisible());
    // Legato is a variant of mono, so mode 2 lights both buttons.
    EXPECT_TRUE (control.getLegatoButton().getToggleState());
    EXPECT_TRUE (control.getMonoButton().getToggleState());
    EXPECT_FALSE (control.getPolyButton().getToggleState());
}

TEST_F (VoiceMode, EachClickWritesOneGesture)
{
    VoiceModeControl control (state, host);
    control.setBounds (0, 0, 200, 80);
    // Columns are the starting mode, the index into the buttons array below, and the mode expected
    // after the click. Legato switches between 1 and 2, while Mono leads to 1 from either
    // neighbour. The last row clicks Poly in poly mode, which still has to produce a full gesture.
    // No row clicks Legato from mode 0, where it is hidden.
    const struct { int from; int button; int to; } cases[] = {
        { 1, 2, 2 }, // Legato in mono: legato
        { 2, 2, 1 }, // Legato in legato: mono
        { 0, 1, 1 }, { 2, 1, 1 }, { 2, 0, 0 }, { 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        setMode (c.from);
        control.refreshUiFrame (0.0);
        juce::Button* buttons[] { &control.getPolyButton(), &control.getMonoButton(), &control.getLegatoButton() };
        auto& button = *buttons[c.button];
        ASSERT_TRUE (button.isVisible()) << c.from << " " << c.button;
        // Created after setMode, whose write has no gesture around it and would otherwise count as
        // a write outside one.
        GestureLog log (mode);
        clickOn (button, button.getLocalBounds().getCentre().toFloat());
        EXPECT_EQ (storedMode(), c.to) << c.from << " " << c.button;
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
        EXPECT_EQ (log.writesOutsideGesture, 0);
        // No refreshUiFrame runs between the click and these checks, so the click itself must
        // update the buttons.
        EXPECT_EQ (control.getPolyButton().getToggleState(), c.to == 0) << "the buttons show the parameter";
        EXPECT_EQ (control.getLegatoButton().getToggleState(), c.to == 2) << "Legato never toggles itself";
    }
}

TEST_F (VoiceMode, PopupClicksOpenTheLearnMenuOfTheirParameterAndWriteNothing)
{
    VoiceModeControl control (state, host);
    control.setBounds (0, 0, 200, 80);
    // Mono mode makes Legato visible, so the three mode buttons can be pressed in one go.
    setMode (1);
    control.refreshUiFrame (0.0);
    GestureLog log (mode);
    GestureLog voices (state.getParameter ("polyphony"));

    rightPressOn (control.getPolyButton());
    rightPressOn (control.getMonoButton());
    rightPressOn (control.getLegatoButton());
    // The control's own background requests the same menu as its mode buttons.
    rightPressOn (control);
    // Must come before setMode (0), which writes to the watched parameter.
    EXPECT_TRUE (log.values.empty());
    EXPECT_EQ (log.begins, 0);
    // The knob appears in poly mode, and its menu belongs to "polyphony", the fifth entry in the
    // list.
    setMode (0);
    control.refreshUiFrame (0.0);
    rightPressOn (control.getVoicesKnob());

    EXPECT_EQ (host.midiMenuIds, juce::StringArray ({ "voice_mode", "voice_mode", "voice_mode", "voice_mode", "polyphony" }));
    EXPECT_EQ (voices.values.size(), 0u);
    EXPECT_EQ (voices.begins, 0);

    // A plain click, with or without Ctrl, opens no menu.
    clickOn (control.getMonoButton(), { 5.0f, 5.0f }, ctrlLeftButton);
    // The count stays at the five right presses, and the stored mode moves from 0 to 1, so Ctrl
    // doesn't keep the click from selecting Mono.
    EXPECT_EQ (host.midiMenuIds.size(), 5);
    EXPECT_EQ (storedMode(), 1);
}

TEST_F (VoiceMode, RawValuesAreRoundedAndClampedAndTheCompactPanelRepaintsOnlyOnChange)
{
    VoiceModeControl control (state, host);
    control.setBounds (11, 411, 132, 62);
    control.setSynthCompactMode (true);
    control.setVisible (true);
    auto& repaints = RepaintCounter::attachTo (control);

    // Storing into the raw atomic bypasses the parameter's range and listeners. That lets 7, -3
    // and NaN reach the control, which has to find them by reading the value at the next frame.
    auto* raw = state.getRawParameterValue ("voice_mode");
    // 1.4 and 1.6 fall on either side of a rounding step, 7 clamps to 2, -3 clamps to 0, and NaN
    // shows poly.
    const struct { float raw; int shown; } cases[] = {
        { 1.4f, 1 }, { 1.6f, 2 }, { 7.0f, 2 }, { -3.0f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 }, { 0.6f, 1 },
    };
    for (const auto& c : cases)
    {
        raw->store (c.raw);
        control.refreshUiFrame (0.0);
        EXPECT_EQ (control.getDisplayedMode(), c.shown) << c.raw;
        EXPECT_EQ (control.getPolyButton().getToggleState(), c.shown == 0) << c.raw;
        EXPECT_EQ (control.getLegatoButton().isVisible(), c.shown != 0) << c.raw;
    }

    // The first frame absorbs the change to mode 2 before the count is zeroed, so the ten that
    // follow are truly idle.
    raw->store (2.0f);
    control.refreshUiFrame (0.0);
    repaints.count = 0;
    for (int i = 0; i < 10; ++i)
        control.refreshUiFrame (0.0);
    EXPECT_EQ (repaints.count, 0) << "idle frames";
    raw->store (0.0f);
    control.refreshUiFrame (0.0);
    control.refreshUiFrame (0.0);
    // At least one rather than exactly one, because moving and hiding children may invalidate the
    // panel several times. The count taken afterwards must then stand still.
    EXPECT_GE (repaints.count, 1) << "a mode change";
    const auto afterChange = repaints.count;
    control.refreshUiFrame (0.0);
    EXPECT_EQ (repaints.count, afterChange);
}

TEST (VoiceModeWithoutParameters, ShowsPolyAndWritesNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Without "voice_mode" and "polyphony" the control has nothing to read or write.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("other", 1), "Other", 0.0f, 1.0f, 0.5f));
    ParameterHost parameters (std::move (layout));
    RecordingControlHost host;
    VoiceModeControl control (parameters.state, host);
    control.setBounds (0, 0, 132, 62);
    EXPECT_EQ (control.getDisplayedMode(), 0);
    // The click lands on a mode that can't be stored, so even after a frame the control must still
    // show poly.
    clickOn (control.getMonoButton(), { 5.0f, 5.0f });
    control.refreshUiFrame (0.0);
    EXPECT_EQ (control.getDisplayedMode(), 0);
    EXPECT_TRUE (control.getPolyButton().getToggleState());
    EXPECT_FALSE (control.getVoicesKnob().isEnabled()) << "no voice count to edit";
}
