/*
 * Tests two overlays laid over a 1160 x 742 content area: a host that frames one borrowed panel at
 * a time, and a confirmation that asks a question and passes the answer to a callback. Geometry is
 * compared as rectangles, while dimming and the header line are read from pixels of a rendered
 * snapshot. Presses and keys are handed directly to the handlers; button clicks and confirmation
 * answers arrive as posted messages, so the queue is drained before those results are checked.
 */
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/sections/ExpansionConfirmation.h"
#include "ui/sections/ExpansionEditorHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace juce
{
// JUCE's own dispatch step: plug-in builds have no modal loops, so the tests
// pump posted messages with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using marlume::ui::ExpansionConfirmation;
using marlume::ui::ExpansionEditorHost;
using marlume::ui::ExpansionLookAndFeel;
using Rect = juce::Rectangle<int>;

// Drains the queue until it reports nothing pending, including messages posted by the ones just
// handled.
void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// The position is in the component's own coordinates, and press and current position are the same.
// As the tests pass the event straight to mouseDown, the handler alone decides whether it lies
// inside the panel.
juce::MouseEvent pressAt (juce::Component& component, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f,
             0.0f, 0.0f, &component, &component, now, at, now, 1, false };
}

// Member order matters: JUCE is initialised before the first component and shut down after the
// last is gone. The panels are declared after the host, so they are destroyed first and can leave
// a parent that still exists.
class ExpansionPopup : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::Component contentArea; // the editor's 1160 x 742 content
    ExpansionEditorHost host { juce::Font (17.0f) };
    juce::Component panel, otherPanel;

    void SetUp() override
    {
        contentArea.setBounds (0, 0, 1160, 742);
        contentArea.setVisible (true);
        // Added without being made visible, so a visible host later on is the work of show().
        contentArea.addChildComponent (host);
        host.setBounds (contentArea.getLocalBounds());
    }

    // Scale 1.0 makes one image pixel equal one component unit, so layout coordinates can be used
    // as pixel positions.
    juce::Image picture() { return contentArea.createComponentSnapshot (contentArea.getLocalBounds(), false, 1.0f); }
};
} // namespace

TEST_F (ExpansionPopup, CentredPanelsLeaveTheHeaderAndFooterFree)
{
    // Laid out before any show, to pin the default size: x is (1160 - 760) / 2 = 200 and the
    // height 560 + 57 = 617.
    host.resized();
    EXPECT_EQ (host.getPanelBounds(), Rect (200, 71, 760, 617)) << "the default 760 x 560 with its 57 px header";

    host.show (panel, "Knob connections", 760, 560, false);
    EXPECT_TRUE (host.isVisible());
    EXPECT_TRUE (host.shows (panel));
    EXPECT_EQ (host.getPanelBounds(), Rect (200, 71, 760, 617));
    // The size passed to show is that of the content: the panel starts below the header at 71 + 57
    // = 128 and keeps its full 560. The close button ends 20 px from the right edge: 960 - 20 - 28
    // = 912.
    EXPECT_EQ (panel.getBounds(), Rect (200, 128, 760, 560));
    EXPECT_TRUE (host.getCloseButton().isVisible());
    EXPECT_EQ (host.getCloseButton().getBounds(), Rect (912, 85, 28, 28));
    EXPECT_EQ (host.getCloseButton().getTooltip(), "Hide editor");

    // Header strip with its line; the page behind is dimmed below the editor's header only.
    auto image = picture();
    // Row 56 is the last of the 57 px header, directly above the content.
    EXPECT_EQ (image.getPixelAt (300, 71 + 56), ExpansionLookAndFeel::line);
    EXPECT_EQ (image.getPixelAt (5, 10).getAlpha(), 0) << "the editor's header stays clear";
    EXPECT_GT (image.getPixelAt (5, 100).getAlpha(), 0) << "dimmed";
    EXPECT_EQ (image.getPixelAt (5, 742 - 20).getAlpha(), 0) << "the footer stays clear";

    // Chromeless: no header, title or close button; the content takes the whole panel.
    host.show (panel, "Knob connections", 400, 300, true);
    EXPECT_FALSE (host.getCloseButton().isVisible());
    EXPECT_EQ (panel.getBounds(), host.getPanelBounds());
    EXPECT_EQ (host.getPanelBounds(), Rect (380, 229, 400, 300));
    image = picture();
    // The frame now starts at y = 229, so a header line would be at 229 + 56 = 285, inside the
    // rows scanned here.
    for (int y = 230; y < 300; ++y)
        ASSERT_EQ (image.getPixelAt (500, y), ExpansionLookAndFeel::background) << "no header line at " << y;
}

TEST_F (ExpansionPopup, AnchoredPanelsMoveInsideWithoutBeingCut)
{
    // The limits follow from the 8 px margin: 1160 - 8 - 200 = 952 and 742 - 8 - 100 = 634 for the
    // second case, 1160 - 16 = 1144 and 742 - 16 = 726 for the size of the last.
    const struct { Rect anchor, expected; } cases[] = {
        { { 230, 141, 700, 390 }, { 230, 141, 700, 390 } },  // fits: kept
        { { 1100, 700, 200, 100 }, { 952, 634, 200, 100 } }, // moved in, 8 px from the edges
        { { -50, -20, 100, 50 }, { 8, 8, 100, 50 } },
        { { 0, 0, 2000, 1000 }, { 8, 8, 1144, 726 } },      // larger than the host: cut to it, at 8, 8
    };
    for (const auto& c : cases)
    {
        // Each show drops the anchor of the round before, which is why the background counts as
        // dimmed again until anchorTo is called.
        host.show (panel, {}, c.anchor.getWidth(), c.anchor.getHeight(), true);
        EXPECT_TRUE (host.dimsBackground());
        host.anchorTo (c.anchor);
        EXPECT_FALSE (host.dimsBackground());
        EXPECT_EQ (host.getPanelBounds(), c.expected) << c.anchor.toString();
        EXPECT_EQ (panel.getBounds(), c.expected);
    }
    host.anchorTo (cases[0].anchor);
    EXPECT_EQ (picture().getPixelAt (5, 100).getAlpha(), 0) << "anchored popups do not dim the page";

    // A later show is centred again.
    host.show (panel, {}, 760, 560, false);
    EXPECT_FALSE (host.isAnchored());
    EXPECT_EQ (host.getPanelBounds(), Rect (200, 71, 760, 617));
}

TEST_F (ExpansionPopup, PressesOutsideAndEscapeHideOtherKeysPass)
{
    juce::TextButton below ("below");
    contentArea.addAndMakeVisible (below);
    below.setBounds (10, 100, 80, 30);
    // The button was added after the host and would otherwise lie above it, so the hit test below
    // would find the button. False leaves the keyboard focus alone.
    host.toFront (false);
    host.show (panel, {}, 400, 300, true);
    host.anchorTo ({ 300, 200, 400, 300 });

    // The host lies over the page: a press outside the panel reaches it, not the control below.
    EXPECT_EQ (contentArea.getComponentAt (20, 110), &host);
    host.mouseDown (pressAt (host, { 400.0f, 250.0f }));
    EXPECT_TRUE (host.isVisible()) << "inside the panel";
    host.mouseDown (pressAt (host, { 20.0f, 110.0f }));
    EXPECT_FALSE (host.isVisible());

    host.show (panel, {}, 400, 300, true);
    // Returning false tells JUCE the key was not used, so it can go on to other handlers; only
    // Escape is consumed.
    EXPECT_FALSE (host.keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (host.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (host.isVisible());
    EXPECT_TRUE (host.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (host.isVisible());

    host.show (panel, "Title", 400, 300, false);
    host.getCloseButton().triggerClick();
    pumpMessages();
    EXPECT_FALSE (host.isVisible());
}

TEST_F (ExpansionPopup, ShowingAnotherEditorDetachesTheFirstAndAGoneEditorIsForgotten)
{
    host.show (panel, "A", 400, 300, true);
    // The host borrows its content: showing another panel removes the first from the host without
    // deleting it.
    host.show (otherPanel, "B", 500, 300, false);
    EXPECT_EQ (panel.getParentComponent(), nullptr) << "detached, still its owner's";
    EXPECT_EQ (otherPanel.getParentComponent(), &host);
    EXPECT_EQ (host.getTitle(), "B");

    {
        // Destroyed at the end of the block while still shown. The host must then report no
        // content rather than keep a dangling pointer.
        juce::Component shortLived;
        host.show (shortLived, "C", 300, 200, true);
    }
    EXPECT_EQ (host.getContent(), nullptr);
    host.setBounds (0, 0, 800, 600); // lays out without the content
    EXPECT_FALSE (host.shows (panel));
}

TEST_F (ExpansionPopup, ConfirmationsAnswerOnceAndLater)
{
    ExpansionConfirmation confirmation (juce::Font (12.5f), juce::Font (12.5f));
    contentArea.addChildComponent (confirmation);
    confirmation.setBounds (contentArea.getLocalBounds());

    std::vector<bool> answers;
    confirmation.show ("Delete route", "The route goes.", "Delete", [&answers] (bool ok) { answers.push_back (ok); });
    EXPECT_TRUE (confirmation.isVisible());
    EXPECT_EQ (confirmation.getName(), "Delete route");
    // Centred in the full area, unlike the host's panels: (1160 - 500) / 2 = 330 and (742 - 244) /
    // 2 = 249. The buttons line up from the right: confirm ends at 806, 24 px inside the panel,
    // and cancel ends at 694, 12 px before confirm.
    EXPECT_EQ (confirmation.getPanelBounds(), Rect (330, 249, 500, 244));
    EXPECT_EQ (confirmation.getCloseButton().getBounds(), Rect (782, 263, 28, 28));
    EXPECT_EQ (confirmation.getConfirmButton().getBounds(), Rect (706, 449, 100, 29));
    EXPECT_EQ (confirmation.getCancelButton().getBounds(), Rect (596, 449, 98, 29));
    EXPECT_EQ (confirmation.getConfirmButton().getButtonText(), "Delete");
    EXPECT_TRUE (confirmation.getCancelButton().isVisible());

    confirmation.getConfirmButton().triggerClick();
    pumpMessages();
    // The first answer has used up the request, so this must not add a second entry.
    confirmation.finish (false); // a second finish does nothing
    pumpMessages();
    EXPECT_EQ (answers, std::vector<bool> { true });
    EXPECT_FALSE (confirmation.isVisible());

    // A notice: only "Done"; Escape still answers false, and only after the key returned.
    confirmation.show ("Saved", "Done.", {}, [&answers] (bool ok) { answers.push_back (ok); });
    EXPECT_EQ (confirmation.getConfirmButton().getButtonText(), "Done");
    EXPECT_FALSE (confirmation.getCancelButton().isVisible());
    EXPECT_FALSE (confirmation.keyPressed (juce::KeyPress ('x')));
    EXPECT_TRUE (confirmation.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (answers.size(), 1u) << "posted, not called from the key handler";
    pumpMessages();
    EXPECT_EQ (answers, (std::vector<bool> { true, false }));

    // A request replaced while pending is dropped unanswered; an answer may open the next request.
    confirmation.show ("First", {}, "OK", [&answers] (bool ok) { answers.push_back (ok); });
    // Replaces "First" before it was answered. Its own callback opens "Third" from inside the
    // answer, so the confirmation must not hide itself or clear the new request once the callback
    // returns.
    confirmation.show ("Second", {}, "OK", [&] (bool) {
        confirmation.show ("Third", {}, {}, nullptr);
    });
    confirmation.getCloseButton().triggerClick();
    pumpMessages();
    EXPECT_EQ (answers.size(), 2u) << "the first caller is not called";
    EXPECT_TRUE (confirmation.isVisible());
    EXPECT_EQ (confirmation.getName(), "Third");
    // "Third" came with a null callback, so nothing is pending although the panel is visible.
    EXPECT_FALSE (confirmation.hasPendingRequest());
    confirmation.finish (true); // without a callback: simply hides
    EXPECT_FALSE (confirmation.isVisible());
}
