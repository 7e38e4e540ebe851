/*
 * Puts whole effect cards on a real processor and checks what is visible, where it sits and how it
 * answers clicks, automation and frames. show() assigns an effect to the card's slot and hands the
 * card the slot's snapshot, after which the card must lay itself out for that effect. One card
 * object serves several effects in turn, so the tests also check that controls of the other
 * effects are hidden. Positions are compared in card coordinates, whatever the nesting of the
 * components.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/fx/FxSlotModule.h"
#include "ui/sections/SectionTestSupport.h"

#include <map>
#include <set>

using marlume::fx::ParallelFxBranch;
using marlume::ui::FxSlotModule;
using Kind = marlume::ui::MicroGrainMenuControl::Kind;
using namespace marlume::test;

namespace
{
// One expected knob: x, y and size describe its filmstrip in card coordinates, not the bounds of
// the whole knob with its label.
struct KnobRow
{
    const char* label;
    const char* id;
    int x, y, size;
    // Marks knobs whose label must be exactly 62 px wide; for the others the label's bounds are
    // not compared.
    bool narrowLabel = false;
};

/** The knobs of the seven cards as a person sees them (slot 1). */
const std::map<juce::String, std::vector<KnobRow>> cardKnobs {
    { "flexible_distortion",
      { { "Mix", "fx_slot_01_distortion_mix", 33, 113, 50 },
        { "Drive", "fx_slot_01_distortion_drive", 127, 37, 40 },
        { "Bias", "fx_slot_01_distortion_bias", 211, 37, 40 },
        { "Tone", "fx_slot_01_distortion_tone", 295, 37, 40 },
        { "Pre Cut", "fx_slot_01_distortion_pre_cutoff", 127, 115, 40 },
        { "Pre Q", "fx_slot_01_distortion_pre_q", 211, 115, 40 },
        { "Dynamics", "fx_slot_01_distortion_dynamics", 295, 115, 40 },
        { "Post Cut", "fx_slot_01_distortion_post_cutoff", 127, 193, 40 },
        { "Post Q", "fx_slot_01_distortion_post_q", 211, 193, 40 },
        { "Character", "fx_slot_01_character_amount", 295, 193, 40 } } },
    { "multimode_filter",
      { { "Mix", "fx_slot_01_filter_mix", 34, 93, 50 },
        { "Cutoff", "fx_slot_01_filter_cutoff", 124, 165, 40 },
        { "Res", "fx_slot_01_filter_resonance", 195, 165, 40 },
        { "Drive", "fx_slot_01_filter_drive", 266, 165, 40 },
        { "Keytrack", "fx_slot_01_filter_key_track", 337, 165, 40 } } },
    { "ott",
      { { "Mix", "fx_slot_01_ott_mix", 34, 110, 50 },
        { "Amount", "fx_slot_01_ott_depth", 124, 185, 40 },
        { "Time", "fx_slot_01_ott_time", 195, 185, 40 },
        { "Input", "fx_slot_01_ott_in_gain", 266, 185, 40 },
        { "Output", "fx_slot_01_ott_out_gain", 337, 185, 40 } } },
    { "bbd_chorus", { { "Width", "fx_slot_01_bbd_width", 39, 188, 40 }, { "Mix", "fx_slot_01_bbd_mix", 126, 188, 40 } } },
    { "rotary",
      { { "Width", "fx_slot_01_rotary_width", 36, 185, 40 },
        { "Balance", "fx_slot_01_rotary_balance", 117, 185, 40 },
        { "Mix", "fx_slot_01_rotary_mix", 198, 185, 40 } } },
    { "cassette",
      { { "Mix", "fx_slot_01_cassette_mix", 34, 110, 50 },
        { "Drive", "fx_slot_01_cassette_drive", 121, 119, 40 },
        { "Bias", "fx_slot_01_cassette_bias", 192, 119, 40 },
        { "Wow", "fx_slot_01_cassette_wow", 263, 119, 40 },
        { "Flutter", "fx_slot_01_cassette_flutter", 334, 119, 40 },
        { "Age", "fx_slot_01_cassette_age", 147, 194, 40 },
        { "Noise", "fx_slot_01_cassette_noise", 228, 194, 40 },
        { "High Loss", "fx_slot_01_cassette_high_loss", 309, 194, 40 } } },
    { "micro_grain",
      { { "Activity", "fx_slot_01_micro_grain_activity", 162, 37, 40, true },
        { "Repeats", "fx_slot_01_micro_grain_repeats", 246, 37, 40, true },
        { "Shape", "fx_slot_01_micro_grain_shape", 330, 37, 40, true },
        { "Mod Rate", "fx_slot_01_micro_grain_mod_rate", 162, 115, 40, true },
        { "Mod Depth", "fx_slot_01_micro_grain_mod_depth", 246, 115, 40 },
        { "Time", "fx_slot_01_micro_grain_time", 330, 115, 40, true },
        { "Cutoff", "fx_slot_01_micro_grain_filter_cutoff", 162, 193, 40 },
        { "Resonance", "fx_slot_01_micro_grain_filter_resonance", 246, 193, 40 },
        { "Space", "fx_slot_01_micro_grain_space", 330, 193, 40, true },
        { "Mix", "fx_slot_01_micro_grain_mix", 48, 153, 50 } } },
};
} // namespace

// The order of the members matters: the card is built by an initializer that uses the host, so the
// host must come first, and it then also outlives the card. The processor is used there too, so
// the base fixture must have it ready on construction.
class FxCardDisplays : public ProcessorFixture
{
protected:
    std::unique_ptr<FxSlotModule> makeCard (int slot)
    {
        // The card works on a given slot number, which is also the number in its parameter ids:
        // slot 4 uses ids starting with "fx_slot_04".
        auto card = std::make_unique<FxSlotModule> (*processor, host, slot);
        // A starting size only; show() replaces the width with the one the card prefers for its
        // effect.
        card->setSize (409, 256);
        // A JUCE component starts out hidden, so the card is made visible by hand as it has no
        // parent here to do it.
        card->setVisible (true);
        return card;
    }

    // Call this before looking at a card's content, and again to change the effect or its
    // collapsed state. A failed assertion in here ends this helper but not the calling test.
    void show (FxSlotModule& card, const char* type, bool collapsed = false)
    {
        // Emptying the slot first makes even the same effect a new assignment, so nothing from the
        // earlier one is kept.
        processor->removeFxSlot (card.getSlotId());
        ASSERT_TRUE (processor->assignFxSlot (card.getSlotId(), type, -1, 1, ParallelFxBranch::A).isValid()) << type;
        // The loop variable is a copy, so the collapsed flag set below reaches the card but does
        // not change the processor's own slot.
        for (auto s : processor->getOrderedFxSlots())
            if (s.slotId == card.getSlotId())
            {
                s.collapse = collapsed;
                card.setSnapshot (s, 1);
                // The preferred width is asked for after the snapshot is in place, so that it is
                // the width for the new effect and state.
                card.setSize (card.getPreferredWidth(), 256);
            }
    }

    // Walks up from the component and fails at the first hidden parent, because isVisible()
    // reports a component's own flag and not its parents'. A null pointer, or a component outside
    // the card, ends the walk at null and gives false. The card's own flag is not looked at.
    static bool shownOnCard (FxSlotModule& card, juce::Component* c)
    {
        for (; c != nullptr && c != &card; c = c->getParentComponent())
            if (! c->isVisible())
                return false;
        return c == &card;
    }

    // A component's bounds are relative to its direct parent, so that parent is the source of the
    // conversion, not the component itself.
    static juce::Rectangle<int> onCard (FxSlotModule& card, juce::Component& c) { return card.getLocalArea (c.getParentComponent(), c.getBounds()); }

    RecordingControlHost host;
    std::unique_ptr<FxSlotModule> card = makeCard (1);
};

TEST_F (FxCardDisplays, TheSevenCardsShowTheirKnobsWhereTheTablesPutThem)
{
    for (const auto& [type, rows] : cardKnobs)
    {
        show (*card, type.toRawUTF8());
        // Sets make the order of the knobs irrelevant, and comparing them whole catches a missing
        // knob, an extra one and a moved one alike.
        std::set<std::tuple<juce::String, juce::String, int, int, int>> expected, seen;
        for (const auto& r : rows)
            expected.emplace (r.label, r.id, r.x, r.y, r.size);
        // The list can hold knobs of effects that are not showing, so it is filtered by what is
        // visible on the card.
        for (auto* knob : card->getModulatableKnobs())
            if (shownOnCard (*card, knob))
            {
                // The slider's bounds are local to its knob, so the conversion starts from the
                // knob and not from the knob's parent.
                const auto strip = card->getLocalArea (knob, knob->getSlider().getBounds());
                seen.emplace (knob->getNameLabel().getText(), knob->getParameterId(), strip.getX(), strip.getY(), strip.getWidth());
            }
        EXPECT_EQ (seen, expected) << type;

        for (const auto& r : rows)
            if (r.narrowLabel)
            {
                auto* knob = card->findKnob (r.id);
                ASSERT_NE (knob, nullptr) << r.id;
                // The label is centred over the 40 px strip: 11 px more on either side make 62.
                // For "Activity" at 162, 37 that is x 151 and y 13, which leaves 10 px between the
                // label's bottom at 27 and the strip.
                EXPECT_EQ (card->getLocalArea (knob, knob->getNameLabel().getBounds()), juce::Rectangle<int> (r.x - 11, r.y - 24, 62, 14)) << r.id;
            }
    }
}

TEST_F (FxCardDisplays, DisplaysConsolesAndDiscreteControlsSitOnTheirCardsOnly)
{
    using Area = juce::Rectangle<int>;
    // Ties a control to the one effect it may appear with and to its area in card coordinates.
    struct Placed
    {
        const char* type;
        juce::Component* control;
        Area area;
    };
    auto& c = *card;
    // The areas also fit together: the two rotary speed buttons at 155 and 208, each 53 wide, end
    // at 261, which is the right edge of the console at 14 + 247.
    const Placed placed[] {
        { "multimode_filter", &c.getFilterDisplay(), { 121, 31, 262, 97 } },
        { "ott", &c.getOttPanel(), { 121, 25, 262, 122 } },
        { "bbd_chorus", &c.getChorusModeButton (0), { 28, 72, 62, 73 } },
        { "bbd_chorus", &c.getChorusModeButton (1), { 114, 72, 62, 73 } },
        { "rotary", &c.getRotaryConsole(), { 14, 47, 247, 110 } },
        { "rotary", &c.getRotarySpeedButton (0), { 155, 47, 53, 110 } },
        { "rotary", &c.getRotarySpeedButton (1), { 208, 47, 53, 110 } },
        { "cassette", &c.getCassetteConsole(), { 117, 36, 262, 52 } },
        { "micro_grain", &c.getMicroGrainStyleControl(), { 9, 70, 128, 32 } },
        { "micro_grain", &c.getMicroGrainMenu (Kind::algorithm), { 392, 50, 96, 26 } },
        { "micro_grain", &c.getMicroGrainMenu (Kind::triggerSource), { 392, 98, 96, 26 } },
        { "micro_grain", &c.getMicroGrainMenu (Kind::timeMode), { 392, 146, 96, 26 } },
        { "micro_grain", &c.getMicroGrainMenu (Kind::spaceMode), { 392, 194, 96, 26 } },
    };
    // The last effect has no row in the table, so with it in the slot all of these controls must
    // be hidden.
    for (const auto* type : { "multimode_filter", "ott", "bbd_chorus", "rotary", "cassette", "micro_grain", "shimmer_reverb" })
    {
        show (c, type);
        for (const auto& p : placed)
        {
            // Checked for every pair of effect and control, so a control left over from the effect
            // shown before fails here.
            EXPECT_EQ (shownOnCard (c, p.control), juce::String (type) == p.type) << p.control->getName() << " on " << type;
            // The position is compared only on the control's own card; while it is hidden its
            // bounds do not matter.
            if (juce::String (type) == p.type)
            {
                EXPECT_EQ (onCard (c, *p.control), p.area) << p.control->getName();
            }
        }
    }

    EXPECT_EQ (c.getChorusModeButton (0).getName(), "fx_slot_01_bbd_mode_i");
    EXPECT_EQ (c.getChorusModeButton (1).getName(), "fx_slot_01_bbd_mode_ii");
    EXPECT_EQ (c.getRotarySpeedButton (1).getName(), "rotary_speed_FAST");
    // Full transparency is not the same as hidden: the button still counts as visible and still
    // takes clicks, while what the user sees there comes from what lies beneath it.
    EXPECT_EQ (c.getRotarySpeedButton (0).getAlpha(), 0.0f);
    EXPECT_EQ (c.getMicroGrainMenu (Kind::timeMode).getButton().getName(), "fx_slot_01_micro_grain_time_mode");

    // The filter card's look of its display.
    EXPECT_FALSE (c.getFilterDisplay().drawsBackground);
    // The colours are compared with their alpha, so the grid must stay partly transparent over the
    // card's art.
    EXPECT_EQ (c.getFilterDisplay().curveColour, juce::Colour (0xfffff1c1));
    EXPECT_EQ (c.getFilterDisplay().gridColour, juce::Colour (0x59331a08));
}

TEST_F (FxCardDisplays, ACollapsedOttCardKeepsOnlyMixAndItsBypass)
{
    show (*card, "ott", true);
    std::set<juce::String> shown;
    for (auto* knob : card->getModulatableKnobs())
        if (shownOnCard (*card, knob))
            shown.insert (knob->getParameterId());
    // Comparing the whole set proves that the mix knob stays and that the other four knobs of this
    // effect go.
    EXPECT_EQ (shown, std::set<juce::String> { "fx_slot_01_ott_mix" });
    EXPECT_FALSE (shownOnCard (*card, &card->getOttPanel()));
    EXPECT_TRUE (shownOnCard (*card, card->getBypassButton ("ott")));

    // Opening the card again must bring the panel back, so collapsing may hide it but not leave it
    // hidden for good.
    show (*card, "ott", false);
    EXPECT_TRUE (shownOnCard (*card, &card->getOttPanel()));
}

TEST_F (FxCardDisplays, TheDisplaysTakeTheSlotsGeneration)
{
    show (*card, "ott");
    // Kept as a value, because the next show() replaces the card's snapshot and the last check
    // needs the old number.
    const auto generation = card->getSnapshot().generation;
    EXPECT_GT (generation, 0);
    // The display must carry the number of the slot's current assignment, as that is what tells
    // one effect in the slot from the next.
    EXPECT_EQ (card->getOttPanel().generation, generation);
    show (*card, "multimode_filter");
    EXPECT_EQ (card->getFilterDisplay().slotGeneration, card->getSnapshot().generation);
    EXPECT_NE (card->getSnapshot().generation, generation) << "a new effect, a new generation";
}

TEST_F (FxCardDisplays, FastWritesOneGestureAndSpinsTheConsoleBeforeTheParameterAnswers)
{
    // A second card on slot 4 shows that the ids follow the slot and are not fixed to the first
    // one.
    auto slot4 = makeCard (4);
    show (*slot4, "rotary");
    auto* speed = processor->getParameterState().getParameter ("fx_slot_04_rotary_speed");
    // The log starts once the card is showing its effect, so it holds just the gesture made by the
    // click.
    GestureLog log (speed);

    // The parameter's own answer is kept away: the card must not wait for it.
    processor->getParameterState().removeParameterListener ("fx_slot_04_rotary_speed", slot4.get());
    clickOn (slot4->getRotarySpeedButton (1), { 20.0f, 50.0f });
    // The listener has to be back before the automation step at the end, which relies on the card
    // hearing the parameter.
    processor->getParameterState().addParameterListener ("fx_slot_04_rotary_speed", slot4.get());

    EXPECT_FLOAT_EQ (speed->convertFrom0to1 (speed->getValue()), 1.0f);
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.ends, 1);
    EXPECT_EQ (log.writesOutsideGesture, 0);
    // With the listener away during the click, these states can only come from the click's own
    // handling. The two buttons must also stay opposite to each other.
    EXPECT_TRUE (slot4->getRotarySpeedButton (1).getToggleState());
    EXPECT_FALSE (slot4->getRotarySpeedButton (0).getToggleState());
    EXPECT_TRUE (slot4->getRotaryConsole().showsFast());
    // The switch sets the aim, and the horn's speed moves when a frame passes. Half a second is
    // enough to bring it above 3.
    slot4->getRotaryConsole().refreshUiFrame (0.5);
    EXPECT_GT (slot4->getRotaryConsole().getHorn().currentHz, 3.0f);

    // Clears the writes of the left click, so the emptiness checked below speaks for the right
    // presses alone.
    log.values.clear();
    rightPressOn (slot4->getRotarySpeedButton (1));
    rightPressOn (slot4->getRotarySpeedButton (0));
    EXPECT_EQ (host.midiMenuIds, juce::StringArray ({ "fx_slot_04_rotary_speed", "fx_slot_04_rotary_speed" }));
    EXPECT_TRUE (log.values.empty()) << "a right press on FAST or SLOW writes nothing";

    // Automation moves the switch and the buttons with the card's state update.
    setPlainValue (processor->getParameterState(), "fx_slot_04_rotary_speed", 0.0f);
    // The write is on this thread, so the console and the buttons have followed by the time it
    // returns, with no frame or message loop in between.
    EXPECT_FALSE (slot4->getRotaryConsole().showsFast());
    EXPECT_TRUE (slot4->getRotarySpeedButton (0).getToggleState());
}

TEST_F (FxCardDisplays, ChorusModeButtonsToggleTheirParameterAndLearnOnARightPress)
{
    show (*card, "bbd_chorus");
    auto& modeTwo = card->getChorusModeButton (1);
    // The start value is read and not assumed, so the test holds whether the mode is on or off by
    // default.
    const auto before = processor->getParameterState().getRawParameterValue ("fx_slot_01_bbd_mode_ii")->load();
    clickOn (modeTwo, { 30.0f, 30.0f });
    // Runs whatever the click has queued before the parameter is read.
    dispatchPendingMessages();
    EXPECT_NE (processor->getParameterState().getRawParameterValue ("fx_slot_01_bbd_mode_ii")->load(), before);

    const auto after = processor->getParameterState().getRawParameterValue ("fx_slot_01_bbd_mode_ii")->load();
    rightPressOn (modeTwo);
    // Needed here as well: without it a late write caused by the right press could slip past the
    // comparison.
    dispatchPendingMessages();
    EXPECT_EQ (processor->getParameterState().getRawParameterValue ("fx_slot_01_bbd_mode_ii")->load(), after);
    // Compares the whole list, so the left click before it must not have asked for the learn menu.
    EXPECT_EQ (host.midiMenuIds, juce::StringArray ("fx_slot_01_bbd_mode_ii"));
}

TEST_F (FxCardDisplays, TheMicroGrainTimeKnobFollowsItsMode)
{
    show (*card, "micro_grain");
    auto* time = card->findKnob ("fx_slot_01_micro_grain_time");
    ASSERT_NE (time, nullptr);
    // The stored time stays at 0.625 for both modes. What changes is how it reads: a note value in
    // mode 0 and milliseconds in mode 1, so the text must be renewed when the mode changes even
    // though the time does not.
    setPlainValue (processor->getParameterState(), "fx_slot_01_micro_grain_time", 0.625f);
    setPlainValue (processor->getParameterState(), "fx_slot_01_micro_grain_time_mode", 0.0f);
    EXPECT_EQ (time->getValueText(), "1/4");
    setPlainValue (processor->getParameterState(), "fx_slot_01_micro_grain_time_mode", 1.0f);
    EXPECT_EQ (time->getValueText(), "548 ms");

    // Starts at a value the parser should not return, so a parser that reports success without
    // setting a result is caught.
    double result = -1.0;
    // The parser is optional, and calling an empty one would throw, so its presence is asserted
    // first.
    ASSERT_TRUE (time->getSlider().numericValueParser);
    // Typed text goes back to the knob's 0 to 1 range: with the mode still at 1, "10 s" lands on
    // 1.0, the top of it. The 0.625 passed in is the knob's present value.
    EXPECT_TRUE (time->getSlider().numericValueParser ("10 s", 0.625, result));
    EXPECT_DOUBLE_EQ (result, 1.0);
}

TEST_F (FxCardDisplays, OnlyTheShownCardsAnimationsRunPerFrame)
{
    std::atomic<float>* age = processor->getParameterState().getRawParameterValue ("fx_slot_01_cassette_age");
    ASSERT_NE (age, nullptr);
    show (*card, "cassette");
    // Both phases are taken after the card is laid out and before the frame, so a difference can
    // only come from the refresh below.
    const auto reel = card->getCassetteConsole().getReelPhase (0);
    const auto horn = card->getRotaryConsole().getHorn().phase;
    // One frame of 0.1 seconds goes to the whole card. The walk through the children skips hidden
    // ones, so the reel turns while the horn's phase stays exactly equal.
    marlume::ui::refreshVisibleUiChildren (*card, 0.1);
    EXPECT_NE (card->getCassetteConsole().getReelPhase (0), reel);
    EXPECT_EQ (card->getRotaryConsole().getHorn().phase, horn) << "the hidden rotary console costs nothing";
}
