/*
 * Drives the LFO and arp rate controls, which share a core that keeps a free-rate knob and a
 * division knob in one place and shows one of them according to a sync parameter. The parameter
 * tests write a value, call refreshUiFrame so that the control picks it up, and then read the
 * knobs, the caption or the modulation arcs. Menu results, drops and badge clicks end in the
 * recording host. The last test connects that host to the processor's real routes and undo
 * history, so that a badge drag can be followed into the state and back.
 */
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "plugin/ModulationRouteOperations.h"
#include "support/HostThreadWrite.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/LfoRateControl.h"
#include "ui/sections/NuvraArpRateControl.h"
#include "ui/sections/SectionTestSupport.h"

#include <cmath>

namespace
{
using marlume::ui::LfoRateControl;
using marlume::ui::NuvraArpRateControl;
using marlume::ui::RateControlCore;

RateControlCore::ModulationBadge badgeOf (int row, int source, float amount, int polarity)
{
    RateControlCore::ModulationBadge badge;
    badge.row = row;
    badge.source = source;
    badge.amount = amount;
    badge.polarity = polarity;
    return badge;
}

/** A pointer event on a pill handle `dy` pixels below the press. */
juce::MouseEvent pillEvent (juce::Component& handle, juce::ModifierKeys mods, float dy = 0.0f, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> down (5.0f, 5.0f);
    // Only the current position moves by dy; the press position stays at (5, 5), so the event's
    // offset from the drag start is dy. A positive dy points down the screen.
    return { juce::Desktop::getInstance().getMainMouseSource(), down.translated (0.0f, dy), mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &handle, &handle, now, down, now, 1, dragged };
}

juce::DragAndDropTarget::SourceDetails dragOf (const juce::var& description)
{
    // SourceDetails only refers to its component, so a local one would be gone by the time the
    // caller reads the details.
    static juce::Component sourceComponent;
    return { description, &sourceComponent, {} };
}

// Builds both kinds of rate control on the processor's parameter state. Tests keep the controls as
// locals, so they are gone before the host and the caption label they were given.
class RateControlTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    juce::AudioProcessorValueTreeState& state = processor->getParameterState();
    juce::Label caption;

    std::unique_ptr<LfoRateControl> makeLfoRate()
    {
        auto rate = std::make_unique<LfoRateControl> (state, "lfo1_rate", "lfo1_sync", "lfo1_sync_rate", host,
                                                      marlume::modulation::TargetID (48));
        rate->enableSynth36FilmstripStyle (caption);
        rate->setKnobSize (44);
        rate->setBounds (0, 0, 88, 85);
        return rate;
    }

    // The caller passes no parameter ids: classic selects the classic_arp_rate parameters,
    // otherwise the control uses nuvra_arp_rate for the division and nuvra_arp_rate_hz for the
    // free rate.
    std::unique_ptr<NuvraArpRateControl> makeArpRate (bool classic)
    {
        auto rate = std::make_unique<NuvraArpRateControl> (state, host, classic);
        rate->setExternalValueLabel (&caption, "Rate");
        rate->enableNuvraArp64FilmstripStyle();
        rate->setBounds (0, 0, 84, 107);
        return rate;
    }

    // Both controls live at the same time with one host and one caption label, so the loops over
    // them leave the caption unchecked. Their parameter ids differ, so setting one control's sync
    // leaves the other's alone.
    std::vector<std::unique_ptr<RateControlCore>> bothTwins()
    {
        std::vector<std::unique_ptr<RateControlCore>> twins;
        twins.push_back (makeLfoRate());
        twins.push_back (makeArpRate (false));
        return twins;
    }
};
} // namespace

TEST_F (RateControlTest, TheSyncParameterSwapsTheKnobsAtTheNextFrame)
{
    for (auto& rate : bothTwins())
    {
        const auto& twin = rate->getTwin();
        // Sync is set rather than assumed, and the first frame settles the control on the free
        // knob, so the later frame has one change to show.
        marlume::test::setPlainValue (state, twin.syncId, 0.0f);
        rate->refreshUiFrame (0.0);
        rate->setModulationBadges ({ badgeOf (0, 0, 0.5f, 0) });
        const auto pill = rate->getBadgeHandle (0).getBounds();
        EXPECT_TRUE (rate->getFreeKnob().isVisible()) << twin.freeId;
        EXPECT_FALSE (rate->getModulationVisualStates().empty());

        marlume::test::setPlainValue (state, twin.syncId, 1.0f);
        // Read after the parameter write, so that a higher count can only come from the frame
        // itself.
        const auto repaints = rate->getFrameRepaintCount();
        rate->refreshUiFrame (1.0 / 24.0);
        EXPECT_FALSE (rate->getFreeKnob().isVisible()) << twin.freeId;
        EXPECT_TRUE (rate->getDivisionKnob().isVisible()) << twin.freeId;
        EXPECT_GT (rate->getFrameRepaintCount(), repaints);
        EXPECT_EQ (rate->getBadgeHandle (0).getBounds(), pill) << "both knobs share one place";
        // The LFO's rate target is the free rate: no arcs on the division.
        EXPECT_EQ (rate->getModulationVisualStates().empty(), ! twin.arcsOnDivision) << twin.freeId;

        const auto settled = rate->getFrameRepaintCount();
        rate->refreshUiFrame (1.0 / 24.0);
        EXPECT_EQ (rate->getFrameRepaintCount(), settled) << "an unchanged frame repaints nothing";
    }
}

TEST_F (RateControlTest, TheArpSyncSwitchFollowsAHostThreadAtTheNextFrame)
{
    auto rate = makeArpRate (false);
    auto* sync = state.getParameter (rate->getTwin().syncId);
    ASSERT_NE (sync, nullptr);
    auto& button = rate->getSyncSwitch();
    const auto was = button.getToggleState();

    // The value is flipped from whatever it is now, so a change is certain. Writing it from the
    // host's thread must not allocate memory.
    EXPECT_EQ (marlume::test::writeOnHostThread (*sync, was ? 0.0f : 1.0f).allocations, 0u);
    // Runs whatever the write may have posted; without this, an update sent as a message would go
    // unnoticed by the next check.
    marlume::test::dispatchPendingMessages();
    EXPECT_EQ (button.getToggleState(), was) << "nothing was posted: the switch waits for the frame";
    rate->refreshUiFrame (1.0 / 24.0);
    EXPECT_NE (button.getToggleState(), was);
    EXPECT_EQ (rate->getDivisionKnob().isVisible(), ! was) << "the shown knob follows in the same frame";
}

TEST_F (RateControlTest, TheLfoCaptionShowsTheRateWhileHoveredAndRestsAtOnce)
{
    auto rate = makeLfoRate();
    marlume::test::setPlainValue (state, "lfo1_sync", 0.0f);
    marlume::test::setPlainValue (state, "lfo1_rate", 2.5f);
    rate->refreshUiFrame (0.0);
    auto& knob = rate->getFreeKnob();

    rate->mouseEnter (marlume::test::mouseEventOn (knob, {}));
    EXPECT_EQ (caption.getText(), "2.50 Hz");
    rate->mouseExit (marlume::test::mouseEventOn (knob, {}));
    EXPECT_EQ (caption.getText(), "Rate");

    // No mouseEnter comes before this press, so the knob is not hovered on release and the caption
    // returns at once, unlike the arp's, which holds.
    rate->mouseDown (marlume::test::mouseEventOn (knob, marlume::test::leftButton));
    rate->mouseUp (marlume::test::mouseEventOn (knob, marlume::test::leftButton));
    EXPECT_EQ (caption.getText(), "Rate") << "released away from the knob";

    marlume::test::setPlainValue (state, "lfo1_sync", 1.0f);
    marlume::test::setPlainValue (state, "lfo1_sync_rate", 7.0f);
    // The frame brings up the division knob before it is hovered; its value 7 then reads as 1/32.
    rate->refreshUiFrame (0.0);
    rate->mouseEnter (marlume::test::mouseEventOn (rate->getDivisionKnob(), {}));
    EXPECT_EQ (caption.getText(), "1/32");
}

TEST_F (RateControlTest, TheArpCaptionHoldsHalfASecondAndANewPressKeepsIt)
{
    auto rate = makeArpRate (true);
    marlume::test::setPlainValue (state, "classic_arp_rate_sync", 1.0f);
    marlume::test::setPlainValue (state, "classic_arp_rate", 15.0f);
    rate->refreshUiFrame (0.0);
    auto& knob = rate->getDivisionKnob();
    const auto press = [&] { rate->mouseDown (marlume::test::mouseEventOn (knob, marlume::test::leftButton)); };
    const auto release = [&] { rate->mouseUp (marlume::test::mouseEventOn (knob, marlume::test::leftButton)); };

    // A sleep can last longer than asked on a busy machine: what is checked
    // inside the hold is checked only when the clock says it still runs.
    const auto since = [] (juce::uint32 start) { return juce::Time::getMillisecondCounter() - start; };
    press();
    release();
    auto releasedAt = juce::Time::getMillisecondCounter();
    EXPECT_EQ (caption.getText(), "1/64T");
    juce::Thread::sleep (300);
    // The limit lies 20 ms under the half second to leave time for the refresh itself. The
    // unsigned subtraction in since stays right even when the millisecond counter wraps to 0.
    if (since (releasedAt) < 480)
    {
        rate->refreshUiFrame (0.0);
        EXPECT_EQ (caption.getText(), "1/64T");
    }
    // 300 + 260 = 560 ms is past the half second, and a longer sleep does no harm, so this check
    // needs no look at the clock.
    juce::Thread::sleep (260);
    rate->refreshUiFrame (0.0);
    EXPECT_EQ (caption.getText(), "Rate");

    // A release with no press before it is enough to start a new hold.
    release();
    releasedAt = juce::Time::getMillisecondCounter();
    juce::Thread::sleep (200);
    const auto pressedWithinTheHold = since (releasedAt) < 480;
    press(); // within the hold: the reset is cancelled
    // After this at least 200 + 400 = 600 ms have passed since the release, so only a cancelled
    // reset still leaves the value in the caption.
    juce::Thread::sleep (400);
    rate->refreshUiFrame (0.0);
    if (pressedWithinTheHold)
    {
        EXPECT_EQ (caption.getText(), "1/64T");
    }

    marlume::test::setPlainValue (state, "classic_arp_rate", 0.0f);
    rate->refreshUiFrame (0.0);
    EXPECT_EQ (caption.getText(), "1/1") << "the caption follows the value while pressed";
}

TEST_F (RateControlTest, CompactFrequencyTexts)
{
    // These texts keep at most three significant digits, drop trailing zeros and use kHz from 1000
    // on: 12.34 becomes 12.3 Hz, 12345 is 12.345 kHz and becomes 12.3 kHz, and 1000 gives 1 kHz.
    // NaN reads as 0.
    const struct { double hz; const char* text; } cases[] = {
        { 0.25, "0.25 Hz" }, { 2.5, "2.5 Hz" }, { 12.0, "12 Hz" }, { 12.34, "12.3 Hz" }, { 150.0, "150 Hz" },
        { 1250.0, "1.25 kHz" }, { 12345.0, "12.3 kHz" }, { 1000.0, "1 kHz" }, { std::nan (""), "0 Hz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NuvraArpRateControl::formatCompactFrequency (c.hz), c.text) << c.hz;
}

TEST_F (RateControlTest, DropsOfSourcesAssignTheRateTargetAndOthersAreRefused)
{
    for (auto& rate : bothTwins())
    {
        host.assigned.clear();
        const auto target = rate->getTarget().value;
        EXPECT_TRUE (rate->isInterestedInDragSource (dragOf ("marlume_env:2")));
        rate->itemDragEnter (dragOf ("marlume_env:2"));
        EXPECT_TRUE (rate->isDropHoverActive());
        rate->itemDropped (dragOf ("marlume_env:2"));
        EXPECT_FALSE (rate->isDropHoverActive());
        rate->itemDropped (dragOf ("marlume_source:5"));
        for (const auto* junk : { "lfo", "source:4", "" })
        {
            EXPECT_FALSE (rate->isInterestedInDragSource (dragOf (juce::String (junk)))) << junk;
            // The drop is delivered although interest was refused, so itemDropped has to check the
            // description itself. "source:4" carries a number without the expected prefix, so no 4
            // may appear in the list below.
            rate->itemDropped (dragOf (juce::String (junk)));
        }
        EXPECT_EQ (host.assigned, (std::vector<std::pair<int, int>> { { 2, target }, { 5, target } }));
    }
}

TEST_F (RateControlTest, MenuLearnItemsFollowTheKnobShown)
{
    auto lfo = makeLfoRate();
    auto arp = makeArpRate (false);
    const struct { RateControlCore* rate; const char* sync; float synced; const char* learned; } cases[] = {
        { lfo.get(), "lfo1_sync", 0.0f, "lfo1_rate" },
        { lfo.get(), "lfo1_sync", 1.0f, "lfo1_sync_rate" },
        { arp.get(), "nuvra_arp_rate_sync", 0.0f, "nuvra_arp_rate_hz" },
        { arp.get(), "nuvra_arp_rate_sync", 1.0f, "nuvra_arp_rate" },
    };
    for (const auto& c : cases)
    {
        marlume::test::setPlainValue (state, c.sync, c.synced);
        // The frame has to run first: it swaps the shown knob, and the menu results act on that
        // knob's parameter.
        c.rate->refreshUiFrame (0.0);
        host.midiLearn.clear();
        c.rate->handleAssignmentMenuResult (marlume::ui::KnobControl::midiLearnItem, {});
        c.rate->handleAssignmentMenuResult (marlume::ui::KnobControl::clearMidiLearnItem, {});
        ASSERT_EQ (host.midiLearn.size(), 2u);
        EXPECT_EQ (host.midiLearn[0].first, c.learned);
        EXPECT_EQ (host.midiLearn[1].first, c.learned);
    }

    // Add Mod Source is there even without routes; results act on the target.
    const auto menu = arp->makeAssignmentMenu();
    bool hasSources = false;
    // The iterator stays on the top level of the menu, so the item must be there and not inside a
    // submenu.
    for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        hasSources = hasSources || i.getItem().text == "Add Mod Source";
    EXPECT_TRUE (hasSources);
    host.assigned.clear();
    // The item id is the base plus the source number, so base + 4 assigns source 4 to 90, the arp
    // rate's target.
    arp->handleAssignmentMenuResult (marlume::ui::KnobControl::addSourceItemBase + 4, {});
    EXPECT_EQ (host.assigned, (std::vector<std::pair<int, int>> { { 4, 90 } }));
}

TEST_F (RateControlTest, ArpArcsMoveTheDivisionInStepsAndTheFreeRateInOctaves)
{
    auto rate = makeArpRate (false);
    const auto* descriptor = marlume::modulation::ModulationMatrix::findTarget (rate->getTarget());
    ASSERT_NE (descriptor, nullptr);
    rate->setModulationBadges ({ badgeOf (0, 0, 0.25f, 0) });
    const auto scaled = marlume::modulation::ModulationMatrix::scaleNormalisedAmount (0.25f, *descriptor);

    marlume::test::setPlainValue (state, "nuvra_arp_rate_sync", 1.0f);
    marlume::test::setPlainValue (state, "nuvra_arp_rate", 2.0f);
    rate->refreshUiFrame (0.0);
    auto& division = rate->getDivisionKnob();
    auto states = rate->getModulationVisualStates();
    ASSERT_EQ (states.size(), 1u);
    // The scaled amount is added to the division's value: an amount of 1 would move the end from 2
    // to 3. The sum is limited to the knob's range and then turned into a position along its
    // travel.
    const auto expectedEnd = (float) division.valueToProportionOfLength (juce::jlimit (division.getMinimum(), division.getMaximum(),
                                                                                        2.0 + scaled));
    EXPECT_FLOAT_EQ (states[0].base, (float) division.valueToProportionOfLength (2.0));
    EXPECT_FLOAT_EQ (states[0].rangeEnd, expectedEnd);

    marlume::test::setPlainValue (state, "nuvra_arp_rate_sync", 0.0f);
    marlume::test::setPlainValue (state, "nuvra_arp_rate_hz", 4.0f);
    rate->refreshUiFrame (0.0);
    auto& free = rate->getFreeKnob();
    states = rate->getModulationVisualStates();
    ASSERT_EQ (states.size(), 1u);
    // For the free rate the same scaled amount is an exponent of 2: 1 would take 4 Hz to 8 Hz, and
    // -1 to 2 Hz.
    EXPECT_NEAR (states[0].rangeEnd, free.valueToProportionOfLength (juce::jlimit (free.getMinimum(), free.getMaximum(),
                                                                                   4.0 * std::exp2 (scaled))), 1.0e-6);
    // Source 0 is the badge's source. Its NaN must not reach the arc, and no frame is needed for
    // the states to reflect it.
    host.sourceValues[0] = std::numeric_limits<float>::quiet_NaN();
    states = rate->getModulationVisualStates();
    EXPECT_FLOAT_EQ (states[0].live, states[0].base) << "a non-finite source reads as 0";
}

TEST_F (RateControlTest, TheArpSyncSwitchLearnsOnARightClickAndNeverToggles)
{
    auto rate = makeArpRate (false);
    rate->getSyncSwitch().setVisible (true);
    auto& button = rate->getSyncSwitch();
    const auto before = button.getToggleState();
    button.mouseDown (marlume::test::mouseEventOn (button, marlume::test::rightButton));
    // juce::Button declares mouseUp protected, so it is called through Component; the call is
    // virtual and still reaches the button. The release matters because a button normally toggles
    // on it.
    static_cast<juce::Component&> (button).mouseUp (marlume::test::mouseEventOn (button, marlume::test::rightButton));
    EXPECT_EQ (host.midiMenusShown, 1);
    EXPECT_EQ (button.getToggleState(), before);
    EXPECT_EQ (state.getRawParameterValue ("nuvra_arp_rate_sync")->load(), before ? 1.0f : 0.0f);
}

TEST_F (RateControlTest, ABadgeClickShowsTheConnectionsAndAMissingRateWritesNothing)
{
    auto rate = makeLfoRate();
    rate->setModulationBadges ({ badgeOf (0, 4, 0.5f, 1) });
    auto& handle = rate->getBadgeHandle (0);
    // A press and a release without a move between them count as a click, which is what opens the
    // connections.
    handle.mouseDown (marlume::test::mouseEventOn (handle, marlume::test::leftButton));
    handle.mouseUp (marlume::test::mouseEventOn (handle, marlume::test::leftButton));
    EXPECT_EQ (host.connectionsShown, 1);
    rate->setModulationBadges ({});
    handle.mouseDown (marlume::test::mouseEventOn (handle, marlume::test::leftButton));
    handle.mouseUp (marlume::test::mouseEventOn (handle, marlume::test::leftButton));
    EXPECT_EQ (host.connectionsShown, 1) << "a handle without its badge does nothing";

    // Ids the state does not have: unbound, disabled knobs; the twin's reading of sync.
    const auto stored = state.getRawParameterValue ("lfo1_rate")->load();
    LfoRateControl missing (state, "lfo9_rate", "lfo9_sync", "lfo9_sync_rate", host, marlume::modulation::TargetID (48));
    EXPECT_FALSE (missing.isSynced());
    EXPECT_FALSE (missing.getFreeKnob().isBound());
    EXPECT_FALSE (missing.getFreeKnob().isEnabled());
    // The knob still takes a value, but with no parameter behind it neither this nor the next
    // frame may change lfo1_rate.
    missing.getFreeKnob().setValue (5.0);
    missing.refreshUiFrame (0.0);
    EXPECT_EQ (state.getRawParameterValue ("lfo1_rate")->load(), stored);
}

// The pills drag their route's amount as a knob's do, against the real
// route state: up raises, Ctrl is fine, one undo step per drag, and a row
// that meanwhile holds another route is left alone.
TEST_F (RateControlTest, BadgeHandlesDragTheirRouteAmountInOneUndoStep)
{
    namespace assignment = marlume::modulation::assignment_state;
    marlume::product::ModulationRouteOperations operations (*processor);
    // These callbacks pass the control's requests on to the real undo manager and route
    // operations. operations is captured by reference, so it is declared ahead of the controls
    // that lead to it.
    host.openTransaction = [this] (const juce::String& name) { return processor->beginUndoTransaction (name); };
    host.writeAmount = [&operations] (marlume::test::RecordingControlHost::RowKey key, float amount) {
        return operations.setAmount (key, amount);
    };
    auto& undo = processor->getUndoManager();
    const auto ctrlLeft = marlume::test::leftButton.withFlags (juce::ModifierKeys::ctrlModifier);

    // 200 pixels are worth 1.0, and Ctrl divides that by ten. From 0.2, 100 pixels up give 0.2 +
    // 0.5 = 0.7, or 0.2 + 0.05 = 0.25 with Ctrl; 0.8 + 0.5 = 1.3 stops at 1.0; 60 pixels down give
    // 0.2 - 0.3 = -0.1, so a drag may cross zero.
    const struct { float start; int distance; bool fine; float expected; } cases[] = {
        { 0.2f, -100, false, 0.7f }, { 0.2f, -100, true, 0.25f }, { 0.8f, -100, false, 1.0f }, { 0.2f, 60, false, -0.1f },
    };
    for (auto& rate : bothTwins())
        for (const auto& c : cases)
        {
            // A ValueTree copy shares its data, so writes through tree change the processor's
            // state. The set-up passes no undo manager and the history is cleared after it, so
            // undo can find nothing but the drag.
            auto tree = state.state;
            auto root = assignment::getOrCreateRoot (tree, nullptr);
            auto row = assignment::ensureRow (root, 0, nullptr);
            assignment::setRowProperties (row, 4, rate->getTarget().value, c.start, 0, true, nullptr);
            undo.clearUndoHistory();
            rate->setModulationBadges ({ badgeOf (0, 4, c.start, 0) });

            auto& handle = rate->getBadgeHandle (0);
            const auto mods = c.fine ? ctrlLeft : marlume::test::leftButton;
            handle.mouseDown (pillEvent (handle, mods));
            // The amount follows the distance from the press and is not summed per move: in the
            // first case -50 and then -100 end at 0.7, where adding both moves would give 0.95.
            for (const auto step : { c.distance / 2, c.distance })
                handle.mouseDrag (pillEvent (handle, mods, (float) step, true));
            EXPECT_EQ (rate->getBadgeDrag().getIndex(), 0);
            handle.mouseUp (pillEvent (handle, mods, (float) c.distance, true));
            EXPECT_FALSE (rate->getBadgeDrag().isActive());

            EXPECT_NEAR ((float) root.getChild (0)["amount"], c.expected, 1.0e-5f) << c.start << " " << c.distance;
            EXPECT_EQ (undo.getUndoDescription(), "Modulation amount");
            EXPECT_TRUE (undo.undo());
            EXPECT_NEAR ((float) root.getChild (0)["amount"], c.start, 1.0e-6f);
            EXPECT_FALSE (undo.canUndo()) << "the whole drag was one step";
        }
    EXPECT_EQ (host.connectionsShown, 0) << "a drag opens no connections";

    // Mid-drag the row comes to hold another route (a restore): it keeps its amount.
    auto rate = makeLfoRate();
    auto tree = state.state;
    auto root = assignment::getOrCreateRoot (tree, nullptr);
    auto row = assignment::ensureRow (root, 0, nullptr);
    assignment::setRowProperties (row, 4, rate->getTarget().value, 0.2f, 0, true, nullptr);
    rate->setModulationBadges ({ badgeOf (0, 4, 0.2f, 0) });
    auto& handle = rate->getBadgeHandle (0);
    handle.mouseDown (pillEvent (handle, marlume::test::leftButton));
    handle.mouseDrag (pillEvent (handle, marlume::test::leftButton, -10.0f, true));
    // The same row now holds source 9 on another target. The drag begun for source 4 would write
    // 0.2 + 0.25 = 0.45 at the next move, so the 0.7 set here shows whether it was stopped.
    assignment::setRowProperties (row, 9, rate->getTarget().value + 1, 0.7f, 0, true, nullptr);
    handle.mouseDrag (pillEvent (handle, marlume::test::leftButton, -50.0f, true));
    handle.mouseUp (pillEvent (handle, marlume::test::leftButton, -50.0f, true));
    EXPECT_NEAR ((float) row["amount"], 0.7f, 1.0e-6f);
    EXPECT_TRUE (rate->getBadgeDrag().wasStoppedByRowChange());
}
