/*
 * Tests a single effect card on a real processor, with a recording host in place of the editor.
 * The card does not fetch its slot: a test changes the processor, then passes the slot as the rack
 * reads it to the card, which picks knobs, art, colours and width by effect type. Parameters also
 * reach the card directly and switch its delay time controls. Edits that meet a busy state wait in
 * the host until the test asks for a retry. The last test uses the full editor to check that it
 * finds the cards' knobs.
 */
#include "fx/FxRackState.h"
#include "modulation/ModulationTargets.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/fx/FxSlotModule.h"
#include "ui/sections/SectionTestSupport.h"

#include <map>
#include <set>
#include <thread>

using marlume::fx::ParallelFxBranch;
using marlume::test::mouseOn;
using marlume::test::rightButton;
using marlume::test::setPlainValue;
using marlume::ui::FxSlotModule;
using marlume::ui::KnobControl;

namespace
{
/** One knob as a card shows it: its label, its parameter (slot 1) and its
    film strip area in card pixels. */
struct KnobRow
{
    const char* label;
    const char* id;
    int x, y, size;
};

// What the first test expects, by effect type. The ids are those of slot 1, so the table fits a
// card made for slot 1 only. The rows are compared as a set, so their order is free, but an extra
// knob on the card fails as surely as a missing one. The delay rows hold for free time, and the
// stereo delay's for unlinked sides.
const std::map<juce::String, std::vector<KnobRow>> shownKnobs {
    { "shimmer_reverb",
      { { "Mix", "fx_slot_01_shimmer_mix", 34, 103, 50 },
        { "Decay", "fx_slot_01_shimmer_decay", 124, 66, 40 },
        { "Shimmer", "fx_slot_01_shimmer_shimmer", 195, 66, 40 },
        { "Diffusion", "fx_slot_01_shimmer_diffusion", 266, 66, 40 },
        { "Shift", "fx_slot_01_shimmer_shift_semitones", 337, 66, 40 },
        { "Size", "fx_slot_01_shimmer_size", 124, 165, 40 },
        { "Motion", "fx_slot_01_shimmer_motion", 195, 165, 40 },
        { "Tone", "fx_slot_01_shimmer_tone", 266, 165, 40 },
        { "Character", "fx_slot_01_character_amount", 337, 165, 40 } } },
    { "algorithmic_reverb",
      { { "Mix", "fx_slot_01_reverb_mix", 40, 81, 50 },
        { "Decay", "fx_slot_01_reverb_decay", 136, 41, 40 },
        { "Pre-Delay", "fx_slot_01_reverb_pre_delay", 220, 41, 40 },
        { "Diffusion", "fx_slot_01_reverb_diffusion", 304, 41, 40 },
        { "Size", "fx_slot_01_reverb_size", 136, 119, 40 },
        { "Low Cut", "fx_slot_01_reverb_low_cut", 220, 119, 40 },
        { "High Cut", "fx_slot_01_reverb_high_cut", 304, 119, 40 },
        { "Damping", "fx_slot_01_reverb_damping", 136, 197, 40 },
        { "Modulation", "fx_slot_01_reverb_modulation", 220, 197, 40 },
        { "Character", "fx_slot_01_character_amount", 304, 197, 40 } } },
    { "stereo_delay", // unlinked, free time
      { { "Mix", "fx_slot_01_delay_mix", 40, 81, 50 },
        { "Feedback", "fx_slot_01_delay_feedback", 136, 41, 40 },
        { "Cross FB", "fx_slot_01_delay_cross_feedback", 136, 119, 40 },
        { "Low Cut", "fx_slot_01_delay_low_cut", 220, 119, 40 },
        { "High Cut", "fx_slot_01_delay_high_cut", 304, 119, 40 },
        { "Width", "fx_slot_01_delay_width", 136, 197, 40 },
        { "Duck", "fx_slot_01_delay_ducking", 220, 197, 40 },
        { "Character", "fx_slot_01_character_amount", 304, 197, 40 },
        { "Time L", "fx_slot_01_delay_free_time_left", 220, 41, 40 },
        { "Time R", "fx_slot_01_delay_free_time_right", 304, 41, 40 } } },
    { "ping_pong_delay", // free time
      { { "Mix", "fx_slot_01_ping_pong_mix", 34, 93, 50 },
        { "Feedback", "fx_slot_01_ping_pong_feedback", 124, 66, 40 },
        { "Width", "fx_slot_01_ping_pong_width", 266, 66, 40 },
        { "Duck", "fx_slot_01_ping_pong_ducking", 337, 66, 40 },
        { "Cross FB", "fx_slot_01_ping_pong_cross", 124, 165, 40 },
        { "Low Cut", "fx_slot_01_ping_pong_low_cut", 195, 165, 40 },
        { "High Cut", "fx_slot_01_ping_pong_high_cut", 266, 165, 40 },
        { "Character", "fx_slot_01_ping_pong_char_amt", 337, 165, 40 },
        { "Time", "fx_slot_01_ping_pong_time", 195, 66, 40 } } },
};
} // namespace

// Makes cards without an editor around them, so the tests do by hand what the page does on a
// frame: read the slots and pass them on.
class FxSlotCard : public marlume::test::ProcessorFixture
{
protected:
    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    juce::UndoManager& undo() { return processor->getUndoManager(); }

    std::unique_ptr<FxSlotModule> makeCard (int slot)
    {
        auto card = std::make_unique<FxSlotModule> (*processor, host, slot);
        // The default card size; a type with another width changes it at the next refresh. JUCE
        // components start hidden and have no parent here to show them.
        card->setSize (409, 256);
        card->setVisible (true);
        return card;
    }

    /** Puts an effect into the card's slot and hands the card its snapshot. */
    void show (FxSlotModule& card, const char* type)
    {
        // Emptying the slot first means that the effect is always a new one, even when the same
        // type is shown twice in a row.
        processor->removeFxSlot (card.getSlotId());
        ASSERT_TRUE (processor->assignFxSlot (card.getSlotId(), type, -1, 1, ParallelFxBranch::A).isValid()) << type;
        // The card has to get its slot before the history is cleared, so that a test starts with
        // the effect on screen and no steps.
        refresh (card);
        undo().clearUndoHistory();
    }

    void refresh (FxSlotModule& card)
    {
        // Takes the slot as the rack reads it, which can differ from the stored tree while a
        // bypass is automated. If the slot is empty nothing matches, and the card keeps what it
        // showed before.
        for (const auto& s : processor->getOrderedFxSlots())
            if (s.slotId == card.getSlotId())
            {
                card.setSnapshot (s, 1);
                // The width belongs to the type, 397 or 409, so it can be asked for only after the
                // snapshot is set.
                card.setSize (card.getPreferredWidth(), 256);
            }
    }

    marlume::fx::FxSlotSnapshot slot (int id)
    {
        // The stored slot, without the live parameters. Comparing it with getOrderedFxSlots tells
        // a value that was written from one that is merely read.
        return marlume::fx::FxRackState::snapshotFromTree (marlume::fx::FxRackState::getSlotState (state().state, id));
    }

    /** Visible with every parent up to the card. */
    static bool shownOnCard (FxSlotModule& card, juce::Component* c)
    {
        // Climbs until it meets the card or runs out of parents; a component that is not inside
        // the card ends at null and counts as hidden. The card's own visibility is not asked, and
        // unlike isShowing this needs no window.
        for (; c != nullptr && c != &card; c = c->getParentComponent())
            if (! c->isVisible())
                return false;
        return c == &card;
    }

    /** The knobs a person sees on the card: label, id and strip area. */
    static std::set<std::tuple<juce::String, juce::String, int, int, int>> visibleKnobs (FxSlotModule& card)
    {
        std::set<std::tuple<juce::String, juce::String, int, int, int>> seen;
        for (auto* knob : card.getModulatableKnobs())
            if (shownOnCard (card, knob))
            {
                // The slider's bounds are relative to its knob. Converting them to the card's
                // pixels makes them comparable with the table, however deeply the knob is nested.
                const auto strip = card.getLocalArea (knob, knob->getSlider().getBounds());
                seen.emplace (knob->getNameLabel().getText(), knob->getParameterId(), strip.getX(), strip.getY(), strip.getWidth());
            }
        return seen;
    }

    static std::set<juce::Component*> visibleChildren (juce::Component& c)
    {
        // Direct children by their own flag only; what is nested inside them is not looked at.
        std::set<juce::Component*> seen;
        for (auto* child : c.getChildren())
            if (child->isVisible())
                seen.insert (child);
        return seen;
    }

    // Outlives the cards that were made with it, since those are locals of the test bodies.
    marlume::test::RecordingControlHost host;
};

TEST_F (FxSlotCard, EachTypeShowsExactlyItsOwnKnobsWhereItsArtHasThem)
{
    // One card goes through all the types, so a knob left over from the type before would show up
    // as an extra entry.
    auto card = makeCard (1);
    for (const auto& [type, rows] : shownKnobs)
    {
        SCOPED_TRACE (type);
        show (*card, type.toRawUTF8());
        // Link 0 and time mode 0 bring up the knobs the table lists: separate left and right
        // times, in free time. They are set on each pass, after the effect has been assigned.
        setPlainValue (state(), "fx_slot_01_delay_link", 0.0f);
        setPlainValue (state(), "fx_slot_01_delay_time_mode", 0.0f);
        setPlainValue (state(), "fx_slot_01_ping_pong_time_mode", 0.0f);
        std::set<std::tuple<juce::String, juce::String, int, int, int>> expected;
        for (const auto& r : rows)
            expected.emplace (r.label, r.id, r.x, r.y, r.size);
        EXPECT_EQ (visibleKnobs (*card), expected);
        EXPECT_TRUE (card->getBypassButton (type)->isVisible());
        EXPECT_EQ (card->getPreferredWidth(), type == "algorithmic_reverb" || type == "stereo_delay" ? 397 : 409);
        // Each type has its own bypass switch, and only that of the shown type may be visible. The
        // list also holds two types that have no rows in the table.
        for (const auto* other : { "shimmer_reverb", "algorithmic_reverb", "stereo_delay", "ping_pong_delay", "ott", "micro_grain" })
            EXPECT_EQ (card->getBypassButton (other)->isVisible(), type == other) << other;
    }
}

// The character knob is a single component that several types share. Each change of type must set
// its own style and also take the previous one off.
TEST_F (FxSlotCard, TheSharedCharacterKnobTakesEachTypesStyle)
{
    auto card = makeCard (1);
    auto& character = card->getCharacterKnob();
    show (*card, "stereo_delay");
    EXPECT_EQ (character.getNameLabel().findColour (juce::Label::textColourId), juce::Colour (0xff222314));
    // A property that was never set reads as false, so these checks cover both a missing flag and
    // a cleared one.
    EXPECT_TRUE ((bool) character.getSlider().getProperties()["fxWhite40Filmstrip"]);
    show (*card, "shimmer_reverb");
    EXPECT_EQ (character.getNameLabel().findColour (juce::Label::textColourId), juce::Colour (0xff000000));
    show (*card, "algorithmic_reverb");
    EXPECT_TRUE ((bool) character.getSlider().getProperties()["fxBrown40Filmstrip"]);
    // The stereo delay set this flag earlier in the test, so it has to be gone by now.
    EXPECT_FALSE ((bool) character.getSlider().getProperties()["fxWhite40Filmstrip"]);
    show (*card, "ping_pong_delay");
    // The ping-pong delay has a character parameter and knob of its own, so the shared one is
    // hidden.
    EXPECT_FALSE (character.isVisible());
}

TEST_F (FxSlotCard, AnEqualSnapshotChangesNothingAndACountAloneReruns)
{
    auto card = makeCard (2);
    show (*card, "shimmer_reverb");
    const auto changes = card->getSnapshotChangeCount();
    // The rack holds a single effect, so the front one is this card's.
    const auto shown = processor->getOrderedFxSlots().front();
    card->setSnapshot (shown, 1);
    EXPECT_EQ (card->getSnapshotChangeCount(), changes);
    // Nothing in the slot differs here; going from 1 to 3 in the second argument alone must count
    // as a change.
    card->setSnapshot (shown, 3);
    EXPECT_EQ (card->getSnapshotChangeCount(), changes + 1);

    // Collapsed, the shimmer card loses its gain strip and nothing else.
    const auto expanded = visibleChildren (*card);
    auto folded = shown;
    folded.collapse = true;
    card->setSnapshot (folded, 3);
    // Built from the expanded card by removing one child, so anything else that appears or
    // disappears when folding fails the comparison.
    auto expectedFolded = expanded;
    expectedFolded.erase (&card->getOutputGainControl());
    EXPECT_EQ (visibleChildren (*card), expectedFolded);

    // An OTT card collapsed keeps only its Mix knob of its knobs.
    show (*card, "ott");
    auto ott = processor->getOrderedFxSlots().front();
    ott.collapse = true;
    card->setSnapshot (ott, 1);
    std::set<juce::String> ids;
    for (auto* knob : card->getModulatableKnobs())
        if (shownOnCard (*card, knob))
            ids.insert (knob->getParameterId());
    // The id carries the card's slot number, 2, written with two digits.
    EXPECT_EQ (ids, std::set<juce::String> { "fx_slot_02_ott_mix" });
    EXPECT_FALSE (card->getOutputGainControl().isVisible());
}

TEST_F (FxSlotCard, AnUnknownTypeShowsNoControlAndKeepsTheDefaultWidth)
{
    auto card = makeCard (12);
    // The component name has the plain number, "fx_slot_3", while parameter ids pad it to two
    // digits, "fx_slot_03_".
    EXPECT_EQ (card->getName(), "fx_slot_12");
    EXPECT_EQ (makeCard (3)->getName(), "fx_slot_3");
    // Built by hand and given straight to the card, so the type does not have to exist anywhere
    // else.
    marlume::fx::FxSlotSnapshot odd;
    odd.slotId = 12;
    odd.type = "theremin";
    card->setSnapshot (odd, 1);
    EXPECT_EQ (card->getPreferredWidth(), 409);
    for (auto* knob : card->getModulatableKnobs())
        EXPECT_FALSE (shownOnCard (*card, knob)) << knob->getParameterId();
    EXPECT_FALSE (card->getCardBypassOverlay().isVisible());
    // This returns a reference and so needs some button even for an unknown type; the shimmer
    // reverb's is the fallback.
    EXPECT_EQ (&card->activeBypassButton(), card->getBypassButton ("shimmer_reverb"));
    EXPECT_TRUE (card->getDragDescription().isEmpty());
}

TEST_F (FxSlotCard, EveryKnobOfEverySlotFindsTheTargetOfItsParameter)
{
    // One digit, the highest id with one digit, and the last slot, so both the zero padding and
    // the end of the range are covered.
    for (const int slotId : { 1, 9, 16 })
    {
        auto card = makeCard (slotId);
        std::set<int> targets;
        for (auto* knob : card->getModulatableKnobs())
        {
            const auto* row = marlume::modulation::findTargetDescriptor (knob->getTarget());
            ASSERT_NE (row, nullptr) << knob->getParameterId();
            // A synced time knob edits its division parameter, but modulation acts on the time
            // behind it. Its target therefore names the time parameter, while other knobs have
            // their own parameter as the target.
            if (knob->getParameterId().contains ("sync_division") || knob->getParameterId().endsWith ("ping_pong_sync"))
                EXPECT_TRUE (juce::String (row->parameterId).contains ("time")) << knob->getParameterId();
            else
                EXPECT_EQ (juce::String (row->parameterId), knob->getParameterId());
            EXPECT_TRUE (knob->getParameterId().startsWith ("fx_slot_" + juce::String (slotId).paddedLeft ('0', 2) + "_"));
        }
        EXPECT_NE (card->findKnob ("fx_slot_" + juce::String (slotId).paddedLeft ('0', 2) + "_shimmer_mix"), nullptr);
    }
    // An id without a target gives an invalid one, which a caller can test for.
    EXPECT_FALSE (FxSlotModule::targetFor ("no_such_parameter").isValid());
}

TEST_F (FxSlotCard, AClickBypassesInOneStepAndTheSwitchShowsTheSlotAsTheRackReadsIt)
{
    auto card = makeCard (1);
    show (*card, "stereo_delay");
    auto& button = *card->getBypassButton ("stereo_delay");

    // JUCE posts this click as a message, so it takes effect only once the pending messages are
    // dispatched.
    button.triggerClick();
    marlume::test::dispatchPendingMessages();
    // One click has to reach both places, the parameter and the flag stored in the slot, and still
    // count as one step.
    EXPECT_EQ (state().getRawParameterValue ("fx_slot_01_delay_bypass")->load(), 1.0f);
    EXPECT_TRUE (slot (1).bypass);
    EXPECT_EQ (undo().getUndoDescriptions().joinIntoString ("|"), "Bypass effect");
    refresh (*card); // the page's frame hands the card the slot
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (card->getCardBypassOverlay().isVisible());

    processor->commitPendingParameterSyncs(); // what the parameter state's timer does
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (slot (1).bypass);
    refresh (*card);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (card->getCardBypassOverlay().isVisible());
    EXPECT_EQ (undo().getRedoDescription(), "Bypass effect");

    // Automation: the card writes nothing (no step, redo kept, the stored
    // flag untouched); the slot as the rack reads it follows the parameter.
    std::thread ([this] { setPlainValue (state(), "fx_slot_01_delay_bypass", 1.0f); }).join();
    EXPECT_FALSE (card->applyPendingUpdate()) << "the card leaves the bypass to the slot it is handed";
    // The two readings differ here on purpose: the stored flag is still off, while the rack's
    // reading of the slot follows the parameter and says on. The empty undo list and the kept redo
    // show that nothing was written.
    EXPECT_FALSE (slot (1).bypass);
    EXPECT_TRUE (processor->getOrderedFxSlots()[0].bypass);
    EXPECT_TRUE (undo().getUndoDescriptions().isEmpty());
    EXPECT_TRUE (undo().canRedo());
    refresh (*card);
    EXPECT_TRUE (card->getCardBypassOverlay().isVisible());

    // A click while a host save holds the state runs when it lets go; one
    // whose effect a restore replaced meanwhile is dropped.
    {
        marlume::test::HostHoldsState hold (*processor);
        button.triggerClick();
        marlume::test::dispatchPendingMessages();
    }
    host.retryEdits();
    // The bypass was on, so the delayed click switches it off, 1 to 0.
    EXPECT_EQ (state().getRawParameterValue ("fx_slot_01_delay_bypass")->load(), 0.0f);
    refresh (*card);
    {
        marlume::test::HostHoldsState hold (*processor);
        button.triggerClick();
        marlume::test::dispatchPendingMessages();
    }
    processor->removeFxSlot (1);
    // Slot and type are the same as before, so just the identity of the effect can tell the
    // waiting click that its target is gone. If it ran all the same, the bypass would go to 1.
    processor->assignFxSlot (1, "stereo_delay", -1, 1, ParallelFxBranch::A);
    host.retryEdits();
    EXPECT_EQ (state().getRawParameterValue ("fx_slot_01_delay_bypass")->load(), 0.0f);
    EXPECT_FALSE (slot (1).bypass);
}

TEST_F (FxSlotCard, ARightClickOnABypassLearnsItsParameter)
{
    auto card = makeCard (4);
    show (*card, "shimmer_reverb");
    auto& button = *card->getBypassButton ("shimmer_reverb");
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (392, 239, 14, 14));
    // Fully transparent, so the art below shows the switch, yet the button still receives the
    // mouse.
    EXPECT_EQ (button.getAlpha(), 0.0f);
    // The event goes to the card with the button as its source, and from that the card finds the
    // parameter to offer.
    card->mouseDown (mouseOn (button, { 5.0f, 5.0f }, rightButton));
    ASSERT_EQ (host.midiMenuIds.size(), 1);
    EXPECT_EQ (host.midiMenuIds[0], "fx_slot_04_shimmer_bypass");
    card->mouseDown (mouseOn (card->getOutputGainControl(), { 5.0f, 5.0f }, rightButton));
    // The gain control is no bypass switch, so the number of menus stays at 1.
    EXPECT_EQ (host.midiMenuIds.size(), 1);
    EXPECT_EQ (slot (4).bypass, false);
}

TEST_F (FxSlotCard, TheDelayTimesFollowLinkAndTimeMode)
{
    auto card = makeCard (1);
    show (*card, "stereo_delay");
    setPlainValue (state(), "fx_slot_01_delay_link", 1.0f);
    setPlainValue (state(), "fx_slot_01_delay_time_mode", 0.0f);
    setPlainValue (state(), "fx_slot_01_ping_pong_time_mode", 0.0f);
    // Index 0 is the left time, 1 the right, 2 the common one for linked sides and 3 the ping-pong
    // delay's.
    auto &left = card->getDelayTimeControl (0), &right = card->getDelayTimeControl (1), &common = card->getDelayTimeControl (2);
    EXPECT_TRUE (common.isVisible());
    EXPECT_FALSE (left.isVisible());
    EXPECT_FALSE (right.isVisible());
    // The common knob takes the place the left one has when unlinked, (220, 41) in the table.
    EXPECT_EQ (card->getLocalArea (common.freeTimeKnob.get(), common.freeTimeKnob->getSlider().getBounds()).getPosition(),
               juce::Point<int> (220, 41));

    // No new snapshot is needed: a parameter changed on the message thread rearranges the times at
    // once.
    setPlainValue (state(), "fx_slot_01_delay_link", 0.0f);
    EXPECT_FALSE (common.isVisible());
    EXPECT_TRUE (left.isVisible());
    EXPECT_TRUE (right.isVisible());
    EXPECT_EQ (card->getLocalArea (right.freeTimeKnob.get(), right.freeTimeKnob->getSlider().getBounds()).getPosition(),
               juce::Point<int> (304, 41));

    // The hidden common control has to follow too, or linking the sides later would bring it up in
    // the wrong mode.
    setPlainValue (state(), "fx_slot_01_delay_time_mode", 1.0f);
    for (auto* time : { &left, &right, &common })
        EXPECT_TRUE (time->isSyncMode());
    EXPECT_FALSE (card->getDelayTimeControl (3).isSyncMode()); // the ping-pong follows its own mode
    EXPECT_EQ (card->getDelayTimeModeToggle().getButton().getButtonText(), "SYNC");
}

TEST_F (FxSlotCard, TheGainTextReadsOnTheArt)
{
    EXPECT_EQ (FxSlotModule::outputGainTextColourFor (juce::Colour (0xff2d2f2c)), juce::Colour (0xfff0f1e9));
    EXPECT_EQ (FxSlotModule::outputGainTextColourFor (juce::Colour (0xffc9d3da)), juce::Colour (0xff252923));
    // Luminance 0.19 sits between these two greys.
    EXPECT_EQ (FxSlotModule::outputGainTextColourFor (juce::Colour::greyLevel (0.46f)), juce::Colour (0xfff0f1e9));
    // As raw levels both greys are far above 0.19. Linearised by the sRGB curve, 0.46 gives about
    // 0.18 and 0.49 about 0.21, one on each side of the limit, so light text turns dark between
    // them.
    EXPECT_EQ (FxSlotModule::outputGainTextColourFor (juce::Colour::greyLevel (0.49f)), juce::Colour (0xff252923));
}

TEST_F (FxSlotCard, TheArtDecidesTheGainColourAndCarriesTheOverlays)
{
    auto card = makeCard (5);
    show (*card, "micro_grain");
    EXPECT_TRUE (card->getMicroGrainModule().isVisible());
    EXPECT_FALSE (card->getCardBypassOverlay().isVisible());
    // At two art pixels to one card pixel this is card point (12, 245), which lies inside the gain
    // text's bounds of (4, 238, 80, 16). The colour is thus chosen from the art right behind the
    // text.
    const auto pixel = card->getMicroGrainModule().getImage().getPixelAt (24, 490);
    EXPECT_EQ (card->getOutputGainControl().getTextColour(), FxSlotModule::outputGainTextColourFor (pixel));
    EXPECT_EQ (card->getOutputGainControl().getTextColour(), juce::Colour (0xfff0f1e9));
    EXPECT_EQ (card->getOutputGainControl().getBounds(), juce::Rectangle<int> (4, 238, 80, 16));

    setPlainValue (state(), "fx_slot_05_micro_grain_bypass", 1.0f);
    refresh (*card);
    EXPECT_TRUE (card->getMicroGrainBypassOverlay().isVisible());
    // As a child of the module the overlay is hidden along with it when the card changes to
    // another type.
    EXPECT_EQ (card->getMicroGrainBypassOverlay().getParentComponent(), &card->getMicroGrainModule());

    show (*card, "shimmer_reverb");
    EXPECT_FALSE (card->getMicroGrainModule().isVisible());
    // Back to dark text: the colour is chosen again for each type and does not stay as the dark
    // art left it.
    EXPECT_EQ (card->getOutputGainControl().getTextColour(), juce::Colour (0xff252923));
    EXPECT_TRUE (card->getCustomCardBackground().isValid());
    // Twice the card's width of 409.
    EXPECT_EQ (card->getCustomCardBackground().getWidth(), 818);
    EXPECT_EQ (card->getDragHandle().getBounds(), juce::Rectangle<int> (369, 4, 14, 14));
    EXPECT_EQ (card->getRemoveButton().getBounds(), juce::Rectangle<int> (391, 4, 14, 14));
    EXPECT_EQ (card->getRemoveButton().getKind(), marlume::ui::IconButton::cross);
    EXPECT_EQ (card->getRemoveButton().getTooltip(), "Remove effect");
}

TEST_F (FxSlotCard, ParameterCallbacksOffTheMessageThreadTakeNoLockAndAllocateNothing)
{
    auto card = makeCard (1);
    show (*card, "stereo_delay");
    // Built before the thread starts, as making the strings allocates. Copying them inside the
    // loop only raises a reference count.
    const juce::String ids[] { "fx_slot_01_delay_link", "fx_slot_01_delay_time_mode", "fx_slot_01_delay_bypass",
                               "fx_slot_01_rotary_speed", "fx_slot_01_reverb_mode", "fx_slot_01_filter_model" };
    // Starting at 1 makes the test fail if the thread never wrote its results.
    std::size_t locks = 1, allocations = 1;
    std::thread ([&] {
        marlume::test::ScopedLockCounter lockCounter;
        marlume::test::ScopedAllocationCounter allocationCounter;
        for (const auto& id : { ids[0], ids[1], ids[2], ids[3] })
            card->parameterChanged (id, 1.0f);
        // The link toggle and the two menus have callbacks of their own, apart from the card's, so
        // they are called separately.
        card->getDelayLinkToggle().parameterChanged (ids[0], 1.0f);
        card->getSpaceMenu().parameterChanged (ids[4], 7.0f);
        card->getFilterModelMenu().parameterChanged (ids[5], 5.0f);
        // Read before the thread ends, so that its shutdown is not part of the counts.
        locks = lockCounter.getCount();
        allocations = allocationCounter.getCount();
    }).join();
    EXPECT_EQ (locks, 0u);
    EXPECT_EQ (allocations, 0u);

    // Nothing changed on screen from that thread (the editor's frame shows it).
    EXPECT_TRUE (card->isDelayLinked());
    EXPECT_FALSE (card->getDelayTimeControl (2).isVisible());
}

TEST_F (FxSlotCard, TheEditorListsEveryCardKnobForItsRouteBadges)
{
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
    // The rack is empty here; the viewport has a card for slot 9 even so, with its knobs ready to
    // be found.
    auto& card = editor->getFxRackPage()->getRackViewport().getCard (9);
    auto* mix = card.findKnob ("fx_slot_09_shimmer_mix");
    ASSERT_NE (mix, nullptr);
    auto& time = card.getDelayTimeControl (0);
    // Must be the very knob on the card and not another control for the same parameter, as the
    // badges are put on the object that is found.
    EXPECT_EQ (editor->findKnobControl ("fx_slot_09_shimmer_mix"), mix);

    editor->assignModulationFromDrag (4, mix->getTarget());
    editor->assignModulationFromDrag (5, time.freeTimeKnob->getTarget());
    // Called by hand, so the badges are up to date without waiting for a frame.
    editor->updateKnobModulationBadges();
    EXPECT_EQ (mix->getModulationBadges().size(), 1u);
    EXPECT_EQ (time.freeTimeKnob->getModulationBadges().size(), 1u);
    EXPECT_EQ (time.syncedKnob->getModulationBadges().size(), 1u); // the synced knob shows the free time's routes
}
