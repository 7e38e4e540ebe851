/*
 * Drives the badge handles of a knob with hand-built mouse events and checks how vertical movement
 * becomes a modulation amount. The knob sends its transaction requests and amount writes to a
 * recording host, whose lists the tests read and whose switches they set. A drag runs as press,
 * moves and release: the press asks for a transaction, a move writes an amount once one is open,
 * and the release ends the drag or, without movement, shows the connections. The last test
 * connects the host to the processor's state to check undo and restored rows. One test also pumps
 * the message queue, because a caption returns after a delay.
 */
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "plugin/ModulationRouteOperations.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/RecordingControlHost.h"

#include <cmath>
#include <set>

namespace juce
{
// JUCE defines this function but leaves it out of its public headers, so it is declared here, in
// JUCE's own namespace, for the linker to find.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::ui::KnobControl;
using marlume::ui::BadgeAmountDrag;
using marlume::modulation::TargetID;
namespace state = marlume::modulation::assignment_state;

// Walks the target table for the entry with this parameter id. An id without an entry gives target
// 0, which is also the first entry's index, so a result of 0 does not prove a match.
TargetID targetOf (const juce::String& parameterId)
{
    const auto* targets = marlume::modulation::ModulationMatrix::getTargets();
    for (int i = 0; i < marlume::modulation::numTargets; ++i)
        if (parameterId == targets[i].parameterId)
            return TargetID (i);
    return TargetID (0);
}

// Keeps the message queue running on the test's own thread, so that delayed work of a control can
// happen during the wait. A plain sleep would hold those messages back. When the queue is empty
// the loop sleeps for 2 ms instead of spinning.
void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

// Polarity 0 is a unipolar route and 1 a bipolar one; the badge's remaining fields keep their
// defaults.
KnobControl::ModulationBadge badgeOf (int row, int source, float amount, int polarity)
{
    KnobControl::ModulationBadge badge;
    badge.row = row;
    badge.source = source;
    badge.amount = amount;
    badge.polarity = polarity;
    return badge;
}

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);

class BadgeAmountDragTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    // The target is looked up from the same id as the parameter, so the id has to be a modulation
    // target for the write keys to mean anything. The knob reports to the fixture's host, which is
    // where the tests find what it wrote.
    std::unique_ptr<KnobControl> makeKnob (const juce::String& id, std::vector<KnobControl::ModulationBadge> badges)
    {
        auto knob = std::make_unique<KnobControl> (processor->getParameterState(), id, "Caption", host, true, targetOf (id));
        knob->setSize (80, 110);
        knob->setVisible (true);
        knob->setModulationBadges (std::move (badges));
        return knob;
    }

    /** A pointer event on a badge handle, `dy` pixels below the press. */
    static juce::MouseEvent handleEvent (juce::Component& handle, float dy, juce::ModifierKeys mods, bool dragged)
    {
        // One time stamp serves for both press and event, so no result depends on how fast the
        // test runs.
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> down (4.0f, 4.0f);
        // Upward movement is a negative dy, as y grows downwards. The last argument is what
        // mouseWasDraggedSinceMouseDown() reports, so a click has to pass false and a drag true.
        return { juce::Desktop::getInstance().getMainMouseSource(), down.translated (0.0f, dy), mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &handle, &handle, now, down, now, 1, dragged };
    }

    /** Presses pill 0, moves through the distances and returns the amounts written. */
    std::vector<float> dragPill (KnobControl& knob, std::initializer_list<int> distances, juce::ModifierKeys mods = left)
    {
        // There is no mouseUp here: the drag is still open on return, so that callers can check
        // its state and release it themselves. An empty list of distances makes this a bare press.
        auto& handle = knob.getBadgeHandle (0);
        // The host's list keeps growing across calls, so its size before the press marks where
        // this drag's writes begin. Writes that the host refused are in the list too.
        const auto before = host.amountWrites.size();
        handle.mouseDown (handleEvent (handle, 0.0f, mods, false));
        for (const auto d : distances)
            handle.mouseDrag (handleEvent (handle, (float) d, mods, true));
        std::vector<float> written;
        for (auto i = before; i < host.amountWrites.size(); ++i)
            written.push_back (host.amountWrites[i].amount);
        return written;
    }
};
} // namespace

TEST_F (BadgeAmountDragTest, DraggingUpRaisesTheAmountAndCommandMakesItFine)
{
    // A pixel is worth 0.005, or 0.0005 in fine mode: 40 pixels up from 0.1 give 0.3 or 0.12. The
    // 400 pixel cases would reach 2.5 and -2.9 and stop at 1 and -1. The ctrl flag stands for the
    // command key, which is what JUCE makes of it outside macOS.
    const struct { float start; int distance; bool fine; float expected; } cases[] = {
        { 0.1f, -40, false, 0.3f },  { 0.1f, -40, true, 0.12f }, { 0.1f, 40, false, -0.1f },
        { 0.5f, -400, false, 1.0f }, { -0.9f, 400, false, -1.0f }, { 0.0f, -20, true, 0.01f },
    };
    for (const auto& c : cases)
    {
        // The host is shared by all the cases, so both lists are emptied for the counts below to
        // belong to one drag.
        host.amountWrites.clear();
        host.transactionAttempts.clear();
        auto knob = makeKnob ("filter_cutoff", { badgeOf (6, 4, c.start, 1) });
        // Moving in three steps sums as one move: the drag follows the distance from the press.
        const auto written = dragPill (*knob, { c.distance / 4, c.distance / 2, c.distance },
                                       c.fine ? left.withFlags (juce::ModifierKeys::ctrlModifier) : left);
        ASSERT_EQ (written.size(), 3u);
        EXPECT_NEAR (written.back(), c.expected, 1.0e-5f) << c.start << " " << c.distance;
        EXPECT_TRUE (knob->isBadgeDragActive());
        knob->getBadgeHandle (0).mouseUp (handleEvent (knob->getBadgeHandle (0), (float) c.distance, left, true));
        EXPECT_FALSE (knob->isBadgeDragActive());

        ASSERT_EQ (host.transactionAttempts.size(), 1u) << "one transaction per drag";
        EXPECT_EQ (host.transactionAttempts[0], "Modulation amount");
        // The key names row, source and target together, so that a write can be refused once the
        // row holds a different route.
        const auto& key = host.amountWrites.back().row;
        EXPECT_EQ (key.row, 6);
        EXPECT_EQ (key.source, 4);
        EXPECT_EQ (key.target, knob->getTarget().value);
    }
    // None of the releases above may count as a click, since each one followed a movement.
    EXPECT_EQ (host.connectionsShown, 0);
}

TEST_F (BadgeAmountDragTest, CoarsePitchRoutesLandOnWholeSemitones)
{
    // The numbers below rest on this range: it spans 96 semitones, so a unipolar amount of 1/96 is
    // one semitone.
    const auto* range = marlume::modulation::ModulationMatrix::getTargetKnobRange (targetOf ("osc1_coarse"));
    ASSERT_NE (range, nullptr);
    ASSERT_EQ (range->start, -48.0f);
    ASSERT_EQ (range->end, 48.0f);

    // Declared before the knob, which is given its address, so that the label is destroyed after
    // it.
    juce::Label pageCaption;
    auto knob = makeKnob ("osc1_coarse", { badgeOf (2, 8, 0.0f, 0) });
    knob->setExternalValueLabel (&pageCaption, "Coarse");

    // Pixel by pixel, a unipolar route moves in steps of 1/96: whole semitones.
    std::initializer_list<int> distances = { -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16,
                                             -17, -18, -19, -20, -21, -22, -23, -24, -25 };
    // One pixel is 0.005 * 96 = 0.48 semitones and rounds to 0, while two are 0.96 and round to 1.
    // If each move started from the snapped amount, single pixels would round away and the drag
    // would never leave its start.
    const auto written = dragPill (*knob, distances);
    ASSERT_EQ (written.size(), distances.size());
    std::set<int> semitones;
    for (const auto amount : written)
    {
        const auto steps = amount * 96.0f;
        EXPECT_NEAR (steps, std::round (steps), 1.0e-4f) << amount;
        semitones.insert ((int) std::round (steps));
    }
    // The 25 pixels cover 0 to 12 semitones, so at most 13 different steps can appear.
    EXPECT_GE (semitones.size(), 10u) << "a slow drag still walks from one step to the next";
    EXPECT_NEAR (written.back(), 12.0f / 96.0f, 1.0e-6f);
    EXPECT_EQ (pageCaption.getText(), "> +12 st");
    EXPECT_EQ (knob->getNameLabel().getText(), "> +12 st");

    // Command: unsnapped, the readout stays.
    const auto fine = left.withFlags (juce::ModifierKeys::ctrlModifier);
    // Going fine in the middle of a drag counts from where the pointer was, not from the press:
    // the 25 coarse pixels keep their 0.125 and the two further ones add 0.001. That is 0.126 * 96
    // = 12.096 semitones, shown as 12.10.
    knob->getBadgeHandle (0).mouseDrag (handleEvent (knob->getBadgeHandle (0), -27.0f, fine, true));
    EXPECT_NEAR (host.amountWrites.back().amount, 0.125f + 2.0f * 0.0005f, 1.0e-5f);
    EXPECT_EQ (pageCaption.getText(), "> +12.10 st");

    // The release keeps the readout for half a second, then the caption returns.
    knob->getBadgeHandle (0).mouseUp (handleEvent (knob->getBadgeHandle (0), -27.0f, left, true));
    EXPECT_EQ (pageCaption.getText(), "> +12.10 st");
    EXPECT_FALSE (knob->isCoarseModulationRangeShown());
    // The extra 150 ms leave room for a timer that fires late.
    runMessagesFor (KnobControl::externalCaptionHoldMs + 150);
    EXPECT_EQ (pageCaption.getText(), "Coarse");

    // A press inside the half second keeps the readout of the new drag.
    knob->setModulationBadges ({ badgeOf (2, 8, 0.125f, 0) });
    // One pixel makes 0.125 + 0.005 = 0.13, or 12.48 semitones, which snaps back to 12.
    dragPill (*knob, { -1 });
    knob->getBadgeHandle (0).mouseUp (handleEvent (knob->getBadgeHandle (0), -1.0f, left, true));
    runMessagesFor (200);
    // This bare press comes 200 ms into the hold of the release above. The wait after it runs past
    // the end of that hold, so a hold left running would have put "Coarse" back by then.
    dragPill (*knob, {});
    runMessagesFor (KnobControl::externalCaptionHoldMs + 100);
    EXPECT_EQ (pageCaption.getText(), "> +12 st");
}

TEST_F (BadgeAmountDragTest, PitchReachText)
{
    // A unipolar route shows where it lands: amount * 96 plus the knob's value, so -0.125 at 5
    // gives -12 + 5 = -7, and 1.0 at 10 stops at the top, 48. A bipolar route shows its swing to
    // either side, 0.25 * 48 = 12, without sign and without the knob's value, which is why a NaN
    // value does no harm there. A NaN amount counts as 0.
    const struct { float amount; int polarity; double value; const char* text; } cases[] = {
        { 0.125f, 0, 0.0, "> +12 st" },    { 0.25f, 1, 0.0, "\xc2\xb1" "12 st" }, { -0.25f, 1, 5.0, "\xc2\xb1" "12 st" },
        { 0.0f, 0, 0.0, "> 0 st" },        { -0.125f, 0, 5.0, "> -7 st" },        { 1.0f, 0, 10.0, "> +48 st" },
        { 0.13f, 0, 0.0, "> +12.48 st" },  { std::nanf (""), 0, 3.0, "> +3 st" }, { 0.25f, 1, std::nan (""), "\xc2\xb1" "12 st" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BadgeAmountDrag::formatPitchReach (c.amount, c.polarity, -48.0f, 48.0f, c.value), juce::String::fromUTF8 (c.text))
            << c.amount << " " << c.polarity << " " << c.value;

    // A bipolar route on a coarse knob reads through the knob.
    auto knob = makeKnob ("osc1_coarse", { badgeOf (0, 4, 0.25f, 1) });
    // The press alone is enough to put the reach text into the name label.
    dragPill (*knob, {});
    EXPECT_EQ (knob->formatCoarseModulationRangeText (0.25f), juce::String::fromUTF8 ("\xc2\xb1" "12 st"));
    EXPECT_EQ (knob->getNameLabel().getText(), juce::String::fromUTF8 ("\xc2\xb1" "12 st"));

    // Landings outside the range or with no range leave the amount alone.
    EXPECT_NEAR (BadgeAmountDrag::snapToWholeLanding (0.9f, 1.0f, -48.0f, 48.0f, 10.0), 38.0f / 96.0f, 1.0e-6f);
    EXPECT_EQ (BadgeAmountDrag::snapToWholeLanding (0.3f, 1.0f, 1.0f, 1.0f, 0.0), 0.3f);
}

TEST_F (BadgeAmountDragTest, NothingIsWrittenUntilTheTransactionOpens)
{
    auto knob = makeKnob ("filter_cutoff", { badgeOf (1, 4, 0.2f, 0) });
    // While busy, the host turns down transactions and writes but still records the attempts.
    host.busy = true;
    auto& handle = knob->getBadgeHandle (0);
    handle.mouseDown (handleEvent (handle, 0.0f, left, false));
    handle.mouseDrag (handleEvent (handle, -10.0f, left, true));
    EXPECT_TRUE (host.amountWrites.empty()) << "no write while no transaction is open";
    // The press asked once and the move asked again, so a transaction refused at the press does
    // not lose the drag.
    EXPECT_EQ (host.transactionAttempts.size(), 2u);

    host.busy = false;
    handle.mouseDrag (handleEvent (handle, -20.0f, left, true));
    ASSERT_EQ (host.amountWrites.size(), 1u);
    // The pixels moved while the host was busy still count: 20 from the press make 0.2 + 0.1.
    EXPECT_NEAR (host.amountWrites[0].amount, 0.3f, 1.0e-6f);
    EXPECT_EQ (host.transactionAttempts.size(), 3u);

    // A write that finds the state busy is made by the release.
    host.busy = true;
    handle.mouseDrag (handleEvent (handle, -30.0f, left, true));
    host.busy = false;
    handle.mouseUp (handleEvent (handle, -30.0f, left, true));
    // The three entries are the write of 0.3, the refused one of 0.35 and its repeat by the
    // release.
    ASSERT_EQ (host.amountWrites.size(), 3u);
    EXPECT_NEAR (host.amountWrites.back().amount, 0.35f, 1.0e-6f);
    EXPECT_EQ (host.transactionAttempts.size(), 3u) << "the open transaction is kept";
}

TEST_F (BadgeAmountDragTest, AClickOpensTheConnectionsAndOnlyAClick)
{
    // The second pill is used because its index, 1, differs from its row, 3, so a mix-up of the
    // two would show.
    auto knob = makeKnob ("filter_cutoff", { badgeOf (1, 4, 0.2f, 0), badgeOf (3, 9, 0.4f, 0) });
    auto& handle = knob->getBadgeHandle (1);
    EXPECT_TRUE (handle.isVisible());
    EXPECT_EQ (handle.getName(), "Modulation badge 2");

    handle.mouseDown (handleEvent (handle, 0.0f, left, false));
    handle.mouseUp (handleEvent (handle, 0.0f, left, false));
    EXPECT_EQ (host.connectionsShown, 1);
    EXPECT_TRUE (host.amountWrites.empty());
    // The press has already asked for a transaction, although a click writes nothing into it.
    EXPECT_EQ (host.transactionAttempts.size(), 1u);

    handle.mouseDown (handleEvent (handle, 0.0f, left, false));
    handle.mouseDrag (handleEvent (handle, -6.0f, left, true));
    handle.mouseUp (handleEvent (handle, -6.0f, left, true));
    EXPECT_EQ (host.connectionsShown, 1) << "a drag opens nothing";
    ASSERT_EQ (host.amountWrites.size(), 1u);
    EXPECT_EQ (host.amountWrites[0].row.row, 3);

    // The release of a context click (whose press opened the menu) opens no
    // connections. Ctrl is the fine mode here, never a menu click.
    handle.mouseUp (handleEvent (handle, 0.0f, juce::ModifierKeys::rightButtonModifier, false));
    EXPECT_EQ (host.connectionsShown, 1);

    // A drag moved by a pill that shows no route does nothing.
    knob->dragBadgeAmount (2, handleEvent (handle, -30.0f, left, true));
    knob->beginBadgeAmountDrag (3, handleEvent (handle, 0.0f, left, false));
    EXPECT_FALSE (knob->isBadgeDragActive());
    EXPECT_EQ (host.amountWrites.size(), 1u);
}

TEST_F (BadgeAmountDragTest, ARowThatHoldsAnotherRouteStopsTheDrag)
{
    auto knob = makeKnob ("filter_cutoff", { badgeOf (1, 4, 0.2f, 0) });
    // From now on the host answers that row 1 no longer holds the route that is written to it.
    host.rowHolds = [] (marlume::test::RecordingControlHost::RowKey key) { return key.row != 1; };
    const auto written = dragPill (*knob, { -10, -20, -30 });
    EXPECT_EQ (written.size(), 1u) << "the first refused write ends the drag";
    EXPECT_FALSE (knob->isBadgeDragActive());
    EXPECT_TRUE (knob->getBadgeDrag().wasStoppedByRowChange());

    // On a coarse knob the reach readout still leaves with the release.
    auto coarse = makeKnob ("osc1_coarse", { badgeOf (1, 4, 0.2f, 0) });
    // The first move is refused and ends the drag, yet the readout stays because the button is
    // still down; taking it away is the release's task.
    dragPill (*coarse, { -10 });
    EXPECT_FALSE (coarse->isBadgeDragActive());
    EXPECT_TRUE (coarse->isCoarseModulationRangeShown());
    coarse->getBadgeHandle (0).mouseUp (handleEvent (coarse->getBadgeHandle (0), -10.0f, left, true));
    EXPECT_FALSE (coarse->isCoarseModulationRangeShown());
    EXPECT_EQ (coarse->getNameLabel().getText(), "Caption");
}

// The drag against the processor's real state: one undo step, and a restore
// that puts another route into the row mid-drag leaves that route alone.
TEST_F (BadgeAmountDragTest, RealRowsTakeOneUndoStepAndSurviveARestore)
{
    // Declared before the knob so that it outlives it, since the knob's writes reach it through
    // the host's callback.
    marlume::product::ModulationRouteOperations operations (*processor);
    host.openTransaction = [this] (const juce::String& name) { return processor->beginUndoTransaction (name); };
    host.writeAmount = [&operations] (marlume::test::RecordingControlHost::RowKey key, float amount) {
        return operations.setAmount (key, amount);
    };

    const auto target = targetOf ("filter_cutoff").value;
    auto tree = processor->getParameterState().state;
    auto root = state::getOrCreateRoot (tree, nullptr);
    auto first = state::ensureRow (root, 0, nullptr), second = state::ensureRow (root, 1, nullptr);
    // Both rows are filled before the history is cleared, so that the undo step found below can
    // come only from the drag. Row 1 is a bystander whose amount must not change.
    state::setRowProperties (first, 4, target, 0.2f, 0, true, nullptr);
    state::setRowProperties (second, 9, 7, 0.6f, 0, true, nullptr);
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();

    auto knob = makeKnob ("filter_cutoff", { badgeOf (0, 4, 0.2f, 0) });
    dragPill (*knob, { -10, -20, -40 });
    knob->getBadgeHandle (0).mouseUp (handleEvent (knob->getBadgeHandle (0), -40.0f, left, true));
    EXPECT_NEAR ((float) root.getChild (0)["amount"], 0.4f, 1.0e-6f);
    EXPECT_EQ (undo.getUndoDescription(), "Modulation amount");
    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR ((float) root.getChild (0)["amount"], 0.2f, 1.0e-6f);
    EXPECT_FALSE (undo.canUndo()) << "the whole drag was one step";

    // Mid-drag a restore puts another route into row 0.
    auto& handle = knob->getBadgeHandle (0);
    // The badge still says 0.2, which is also what undo brought back, so this drag starts in step
    // with the row.
    handle.mouseDown (handleEvent (handle, 0.0f, left, false));
    handle.mouseDrag (handleEvent (handle, -10.0f, left, true));
    // Row 0 now has another source and target, so the key of the running drag no longer fits it.
    // The next move would otherwise write 0.2 + 0.3 = 0.5 over the 0.7.
    state::setRowProperties (first, 9, target + 1, 0.7f, 0, true, nullptr);
    handle.mouseDrag (handleEvent (handle, -60.0f, left, true));
    handle.mouseUp (handleEvent (handle, -60.0f, left, true));
    EXPECT_NEAR ((float) root.getChild (0)["amount"], 0.7f, 1.0e-6f);
    EXPECT_NEAR ((float) root.getChild (1)["amount"], 0.6f, 1.0e-6f);
    EXPECT_TRUE (knob->getBadgeDrag().wasStoppedByRowChange());
}
