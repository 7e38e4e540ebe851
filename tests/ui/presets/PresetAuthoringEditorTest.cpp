/*
 * Exercises the preset authoring panel in its two modes, preset variation and macro endpoints, by
 * calling the controls' handlers directly and then reading the panel's members and labels. The
 * fixture supplies three callbacks: apply copies the proposal into a list and returns a result the
 * test can choose, capture snapshots the live parameters unless a busy flag is set, and close
 * counts. A test generates or captures, applies, and then compares the panel with what was
 * recorded. The recording apply changes no parameter, so a second apply starts from the same
 * sound. The callbacks hold the fixture's address, so a panel must not outlive its test.
 */
#include "presets/authoring/AuthoringTestKit.h"

#include "editions/effect/EffectParameterRules.h"
#include "ui/presets/PresetAuthoringEditor.h"

#include <cmath>

namespace
{
using marlume::ui::PresetAuthoringEditor;
namespace authoring = marlume::presets::authoring;

/** The panel over the product's parameters; apply and capture are recorded
    and can be made to fail. */
class PresetAuthoringPanel : public marlume::test::AuthoringFixture
{
protected:
    // One call of the apply callback. The proposal is held by value, so a test can still read it
    // after the panel has used up or replaced its own.
    struct Applied
    {
        authoring::Proposal proposal;
        juce::String name;
    };
    // Grows on refused applies too, because the callback records before it returns the result.
    std::vector<Applied> applied;
    // The answer given to each apply; a test sets a failure here to see how the panel shows it.
    juce::Result applyResult = juce::Result::ok();
    bool busy = false;
    int closes = 0;

    // Builds a panel in the given mode over the fixture's parameters. The lambdas capture this,
    // and the caller owns the panel.
    std::unique_ptr<PresetAuthoringEditor> make (PresetAuthoringEditor::Mode mode)
    {
        PresetAuthoringEditor::Callbacks callbacks;
        callbacks.apply = [this] (const authoring::Proposal& p, const juce::String& name)
        {
            applied.push_back ({ p, name });
            return applyResult;
        };
        callbacks.close = [this] { ++closes; };
        callbacks.capture = [this] (authoring::Snapshot& snapshot)
        {
            // Returns before the snapshot is assigned, so a busy capture leaves the panel's
            // snapshot as it was passed in.
            if (busy)
                return juce::Result::fail ("MARLUME is busy");
            // Reads the parameters at the moment of the click, so moves made between the two
            // capture buttons are what makes the start and end snapshots differ.
            snapshot = authoring::capture (parameterState());
            return juce::Result::ok();
        };
        return std::make_unique<PresetAuthoringEditor> (parameterState(), juce::Font (12.5f), juce::Font (12.5f), std::move (callbacks), mode);
    }

    // Takes a value from 0 to 1 and notifies as a host would. The id has to exist, since the
    // lookup is used without a check.
    void moveTo (const juce::String& id, float normalised) { parameterState().getParameter (id)->setValueNotifyingHost (normalised); }

    /** A Capture view listing filter_resonance (0.2 -> 0.7) and, for macro 1,
        env1_attack (0.1 -> 0.6) rejected by another source's enabled route. */
    std::unique_ptr<PresetAuthoringEditor> capturedPanel()
    {
        auto panel = make (PresetAuthoringEditor::macroEndpoints);
        panel->captureTab.onClick();
        // The foreign route goes in before the start capture, so both snapshots contain it and the
        // two moves below are the difference between them.
        appendRow (parameterState().state, 20, target ("env1_attack"), 0.3f, 0, true);
        moveTo ("filter_resonance", 0.2f);
        moveTo ("env1_attack", 0.1f);
        panel->captureStartButton.onClick();
        moveTo ("filter_resonance", 0.7f);
        moveTo ("env1_attack", 0.6f);
        panel->captureEndButton.onClick();
        return panel;
    }

    // Fetches the control inside a table cell, by column id and row. The table has a component
    // only for rows on screen, and the cast yields null for the wrong Control type, so a caller
    // needs a tall enough panel and the right type for the column.
    template <typename Control>
    static Control& cell (PresetAuthoringEditor& panel, int column, int row)
    {
        auto* component = dynamic_cast<PresetAuthoringEditor::CaptureCell<Control>*> (panel.targetTable.getCellComponent (column, row));
        EXPECT_NE (component, nullptr);
        return component->control;
    }

    /** Text typed into an editor (whose change message JUCE posts). */
    static void type (juce::TextEditor& editor, const juce::String& text)
    {
        // Passing false sends no change message; calling the handler by hand runs the panel's
        // reaction at once, without a message loop.
        editor.setText (text, false);
        editor.onTextChange();
    }

    // Position in the panel's target list, which is also the row in the table. Gives -1 for a
    // parameter that is not listed, so check the result before using it as an index.
    static int rowOf (const PresetAuthoringEditor& panel, const juce::String& id)
    {
        for (size_t i = 0; i < panel.targets.size(); ++i)
            if (panel.targets[i].parameterId == id)
                return (int) i;
        return -1;
    }
};

// Generate needs several things at once: a section with editable parameters, a tick on it, and a
// strength above 0. The test supplies or removes them one after the other.
TEST_F (PresetAuthoringPanel, GenerateWaitsForAnEnabledTickedSectionAndStrength)
{
    auto panel = make (PresetAuthoringEditor::presetVariation);
    for (int i = 0; i < PresetAuthoringEditor::sectionCount; ++i)
    {
        EXPECT_FALSE (panel->sectionToggles[(size_t) i].getToggleState());
        EXPECT_TRUE (panel->lockButtons[(size_t) i].getToggleState()) << "unticked sections are locked";
    }
    EXPECT_FALSE (panel->generateButton.isEnabled());

    // The rack is empty: no effect parameter can change.
    auto& fx = panel->sectionToggles[4];
    EXPECT_FALSE (fx.isEnabled());
    EXPECT_EQ (fx.getTooltip(), "No editable parameters in the captured original");
    EXPECT_FALSE (panel->lockButtons[4].isEnabled());
    // A disabled button still accepts setToggleState, so the tick goes on while the section stays
    // unavailable. Generate must therefore look at both.
    fx.setToggleState (true, juce::sendNotification);
    EXPECT_FALSE (panel->generateButton.isEnabled()) << "a disabled section's tick does not count";

    panel->sectionToggles[1].setToggleState (true, juce::sendNotification);
    EXPECT_TRUE (panel->generateButton.isEnabled());
    // Tick and lock are opposites: ticking section 1 releases its lock without a click on the lock
    // itself.
    EXPECT_FALSE (panel->lockButtons[1].getToggleState());
    EXPECT_EQ (panel->lockButtons[1].getTooltip(), "Lock Filter settings");
    // The synchronous notification runs the slider's callback before setValue returns, so the
    // check below already sees the new strength.
    panel->amountSlider.setValue (0.0, juce::sendNotificationSync);
    EXPECT_FALSE (panel->generateButton.isEnabled());

    // The lock flips its section.
    panel->lockButtons[0].onClick();
    EXPECT_TRUE (panel->sectionToggles[0].getToggleState());
    EXPECT_FALSE (panel->lockButtons[0].getToggleState());
}

// Follows one variation from seed to apply. The seed has to fit an unsigned 32-bit number:
// 4294967295 is the largest accepted, while 4294967296, one more, and an empty text get the same
// message.
TEST_F (PresetAuthoringPanel, SeedsAreCheckedAndAVariationIsPreviewedThenApplied)
{
    auto panel = make (PresetAuthoringEditor::presetVariation);
    panel->sectionToggles[2].setToggleState (true, juce::sendNotification);

    for (const auto& [seed, ok] : { std::pair ("4294967296", false), std::pair ("", false), std::pair ("4294967295", true) })
    {
        type (panel->seedEditor, seed);
        panel->generateButton.onClick();
        // The message must show exactly when the seed is bad. As the good seed comes last, it also
        // proves that an earlier message is replaced.
        EXPECT_EQ (panel->statusLabel.getText() == "Seed must be 0-4294967295", ! ok) << seed;
    }
    panel->seedEditor.clear();
    // Unlike setText, insertTextAtCaret passes the editor's input filter as typing does. The
    // letter is dropped, and of the 13 digits left the first ten stay, which is as long as the
    // largest seed.
    panel->seedEditor.insertTextAtCaret ("12a34567890123");
    EXPECT_EQ (panel->seedEditor.getText(), "1234567890");

    type (panel->seedEditor, "7");
    panel->generateButton.onClick();
    // A reference to the panel's own proposal, so what it shows follows the panel's later steps.
    const auto& proposal = panel->variationProposal;
    ASSERT_TRUE (proposal.result.wasOk());
    // Asserted rather than expected, because the first id is read by index further down.
    ASSERT_FALSE (proposal.parameterIds.isEmpty());
    EXPECT_EQ (panel->statusLabel.getText(), juce::String (proposal.parameterIds.size()) + " changed; original protected");
    EXPECT_EQ (panel->statusLabel.getTooltip(), panel->statusLabel.getText());
    // The preview has one line per changed parameter, in the order of the proposal. trimEnd
    // matters because a trailing line break would count as one more, empty line and upset the
    // comparison of sizes.
    const auto lines = juce::StringArray::fromLines (panel->previewEditor.getText().trimEnd());
    ASSERT_EQ (lines.size(), proposal.parameterIds.size());
    const auto first = proposal.parameterIds[0];
    EXPECT_TRUE (lines[0].startsWith (parameterState().getParameter (first)->getName (64) + ": ")) << lines[0];
    EXPECT_TRUE (lines[0].contains (" -> "));
    EXPECT_TRUE (panel->applyButton.isEnabled());

    // A name made of blanks counts as empty and turns Apply off, although the preview itself is
    // still good.
    type (panel->nameEditor, "   ");
    EXPECT_FALSE (panel->applyButton.isEnabled());
    type (panel->nameEditor, "  Night Drive ");
    EXPECT_TRUE (panel->applyButton.isEnabled());
    EXPECT_TRUE (panel->variationProposal.result.wasOk()) << "the name does not invalidate the preview";

    panel->applyButton.onClick();
    ASSERT_EQ (applied.size(), 1u);
    // Blanks at both ends are cut before the callback sees the name.
    EXPECT_EQ (applied[0].name, "Night Drive");
    EXPECT_EQ (applied[0].proposal.undoName, "Create preset variation");
    EXPECT_EQ (panel->statusLabel.getText(), "Applied");
    EXPECT_TRUE (panel->statusLabel.isVisible());
    EXPECT_FALSE (panel->applyButton.isEnabled()) << "the applied variation is used up";

    // A changed strength throws the preview away.
    panel->generateButton.onClick();
    panel->amountSlider.setValue (30.0, juce::sendNotificationSync);
    EXPECT_TRUE (panel->previewEditor.isEmpty());
    EXPECT_FALSE (panel->applyButton.isEnabled());
}

// An apply goes through while the sound still matches the end capture. A parameter moved
// afterwards blocks it before the callback is reached, and capturing the end again lifts the
// block.
TEST_F (PresetAuthoringPanel, CaptureFlowAppliesRoutesAndRefusesAChangedSound)
{
    auto panel = capturedPanel();
    // env1_attack counts here although it is rejected: the list holds what changed between the
    // captures, and a rejection keeps a target out of the proposal, not out of the list.
    ASSERT_EQ (panel->targets.size(), 2u);
    EXPECT_EQ (panel->statusLabel.getText(), "2 changed parameters");
    EXPECT_FALSE (panel->statusLabel.isVisible()) << "written, not pinned";
    EXPECT_TRUE (panel->applyButton.isEnabled());
    EXPECT_TRUE (panel->targetTable.isVisible());

    moveTo ("filter_drive", 0.9f); // the sound moved after "Capture 100%"
    panel->applyButton.onClick();
    EXPECT_TRUE (applied.empty());
    EXPECT_EQ (panel->statusLabel.getText(), "Preset changed; capture again");
    EXPECT_TRUE (panel->statusLabel.isVisible());
    EXPECT_TRUE (panel->captureView);

    // Only the end is taken again. The start from capturedPanel still stands, so filter_drive now
    // differs between the two and joins the proposal.
    panel->captureEndButton.onClick();
    panel->applyButton.onClick();
    ASSERT_EQ (applied.size(), 1u);
    // Captured endpoints carry no preset name, so the callback gets an empty one.
    EXPECT_EQ (applied[0].name, "");
    EXPECT_EQ (applied[0].proposal.undoName, "Capture Macro 1 endpoints");
    // env1_attack is missing because another source's route already drives it.
    EXPECT_EQ (applied[0].proposal.parameterIds, juce::StringArray ({ "filter_drive", "filter_resonance" }));
    EXPECT_FALSE (panel->captureView) << "back to the Connections view";
    EXPECT_EQ (panel->getHeight(), 316);

    // A failed apply pins its message in the Capture view.
    applyResult = juce::Result::fail ("Refused");
    // Both captures outlive a successful apply. With no parameter moved since, the second apply
    // reaches the callback without capturing again.
    panel->captureTab.onClick();
    panel->applyButton.onClick();
    EXPECT_EQ (panel->statusLabel.getText(), "Refused");
    EXPECT_TRUE (panel->statusLabel.isVisible());
    EXPECT_TRUE (panel->captureView);
}

// A refused start capture must leave nothing half done: the start snapshot stays invalid, and the
// end button stays off because an end has no start to be compared with.
TEST_F (PresetAuthoringPanel, ABusyStateCapturesNothingAndSaysSo)
{
    auto panel = make (PresetAuthoringEditor::macroEndpoints);
    panel->captureTab.onClick();
    busy = true;
    panel->captureStartButton.onClick();
    EXPECT_FALSE (panel->startSnapshot.state.isValid());
    EXPECT_EQ (panel->statusLabel.getText(), "MARLUME is busy");
    EXPECT_TRUE (panel->statusLabel.isVisible());
    EXPECT_FALSE (panel->captureEndButton.isEnabled());
}

// Edited endpoints and ticks belong to the captured targets, not to the macro they were made
// under, so they have to survive a change of macro.
TEST_F (PresetAuthoringPanel, AMacroSwitchKeepsTypedEndpointsAndTicks)
{
    auto panel = capturedPanel();
    const auto resonance = rowOf (*panel, "filter_resonance");
    const auto attack = rowOf (*panel, "env1_attack");
    ASSERT_GE (resonance, 0);
    EXPECT_EQ (panel->targets[(size_t) attack].rejection, "Target already has another enabled modulation route");

    // Written straight into the target, where a cell's commit would put it, so this test needs no
    // table cells.
    panel->targets[(size_t) resonance].start = 0.25f;
    panel->targets[(size_t) resonance].included = false;
    // Buttons count from 0 and selectedMacro from 1, so index 1 selects macro 2.
    panel->macroButtons[1].onClick();
    EXPECT_EQ (panel->selectedMacro, 2);
    // The row is looked up afresh, so the check holds even if the switch rebuilds or reorders the
    // targets.
    EXPECT_EQ (panel->targets[(size_t) rowOf (*panel, "filter_resonance")].start, 0.25f);
    EXPECT_FALSE (panel->targets[(size_t) rowOf (*panel, "filter_resonance")].included);
    // The one target that was not rejected is unticked, so nothing is left to apply.
    EXPECT_FALSE (panel->applyButton.isEnabled());
}

// Works through the table's cells by column id: 1 is the tick, 2 the name, 3 and 4 the value
// editors. An edit is written to the target first, and the cell then shows the stored value again
// rather than the typed text.
TEST_F (PresetAuthoringPanel, CellsShowRejectionsAndCommitTypedEndpoints)
{
    auto panel = capturedPanel();
    panel->setSize (552, 500); // every row on screen
    const auto attack = rowOf (*panel, "env1_attack");
    const auto resonance = rowOf (*panel, "filter_resonance");

    auto& rejectedName = cell<juce::Label> (*panel, 2, attack);
    EXPECT_TRUE (rejectedName.getText().endsWith (" (unavailable)"));
    EXPECT_EQ (rejectedName.findColour (juce::Label::textColourId), marlume::ui::ExpansionLookAndFeel::muted);
    EXPECT_FALSE (cell<juce::ToggleButton> (*panel, 1, attack).isEnabled());
    EXPECT_EQ (cell<juce::ToggleButton> (*panel, 1, attack).getTooltip(), panel->targets[(size_t) attack].rejection);
    EXPECT_FALSE (cell<juce::TextEditor> (*panel, 3, attack).isEnabled());
    EXPECT_FALSE (cell<juce::TextEditor> (*panel, 4, attack).isEnabled());
    EXPECT_EQ (cell<juce::Label> (*panel, 2, resonance).findColour (juce::Label::textColourId), marlume::ui::ExpansionLookAndFeel::ink);

    // Expected texts come from the formatter instead of fixed strings, so the test keeps working
    // if the parameter's display format changes.
    marlume::ui::ModulationDepthFormatter formatter (parameterState());
    auto* parameter = parameterState().getParameter ("filter_resonance");
    // The formatter takes the parameter's real value, so the 0 to 1 value is converted to its
    // range first.
    const auto shown = [&] (float normalised) { return formatter.parameterValueText ("filter_resonance", parameter->convertFrom0to1 (normalised)); };
    auto& start = cell<juce::TextEditor> (*panel, 3, resonance);
    // A reference into the target list. It would dangle if the list were rebuilt, so nothing below
    // captures again or switches the macro.
    auto& stored = panel->targets[(size_t) resonance].start;
    EXPECT_EQ (start.getText(), shown (stored));

    const auto before = stored;
    // The value goes out as display text and is read back from it, so the stored number depends on
    // what that text can express and need not be 0.43217.
    const auto typed = shown (0.43217f);
    start.setText (typed, false);
    start.onReturnKey();
    const auto read = formatter.parameterNormalizedValueFromText ("filter_resonance", typed, before);
    // Typed endpoints are stored rounded to four decimals: a reading of 0.43217 becomes 4321.7,
    // rounds to 4322 and is kept as 0.4322. The exact comparison needs the same steps as here,
    // rounding in double and converting to float last.
    EXPECT_EQ (stored, (float) (std::nearbyint ((double) read * 10000.0) / 10000.0));
    EXPECT_NE (stored, before);
    EXPECT_EQ (start.getText(), shown (stored));

    const auto kept = stored;
    // Text that cannot be read, or none at all, leaves the stored value alone and the cell goes
    // back to showing it.
    for (const auto* text : { "not a value", "" })
    {
        start.setText (text, false);
        start.onReturnKey();
        EXPECT_EQ (stored, kept) << text;
        EXPECT_EQ (start.getText(), shown (kept)) << text;
    }

    start.setText ("typing", false);
    // Escape discards the typed text without a commit, where Return would try to read it.
    start.onEscapeKey();
    EXPECT_EQ (start.getText(), shown (kept));

    // Unticking the only capturable target turns Apply off.
    auto& include = cell<juce::ToggleButton> (*panel, 1, resonance);
    include.setToggleState (false, juce::sendNotification);
    include.onClick();
    EXPECT_FALSE (panel->targets[(size_t) resonance].included);
    EXPECT_FALSE (panel->applyButton.isEnabled());
}

// Checks fixed pixel positions in both modes. The panel starts at its preferred size for the mode
// it was made in, and each change of mode or view needs an update before the layout is read.
TEST_F (PresetAuthoringPanel, LayoutFollowsTheModeAndView)
{
    auto panel = make (PresetAuthoringEditor::presetVariation);
    ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 720, 545));
    panel->update();
    EXPECT_EQ (panel->rowBounds[0], juce::Rectangle<int> (24, 131, 322, 31));
    EXPECT_EQ (panel->rowBounds[5].getWidth(), 322);
    EXPECT_EQ (panel->protectedLabels[0].getWidth(), 284);
    EXPECT_EQ (panel->lockButtons[0].getBounds(), juce::Rectangle<int> (315, 133, 31, 27));
    // Section 5 sits in the right-hand column: 665 + 31 = 696, which leaves the same margin of 24
    // to the panel's width of 720 as on the left.
    EXPECT_EQ (panel->lockButtons[5].getBounds(), juce::Rectangle<int> (665, 133, 31, 27));
    // The full width less both margins: 720 - 2 * 24 = 672.
    EXPECT_EQ (panel->previewEditor.getBounds().getWidth(), 672);
    EXPECT_EQ (panel->previewEditor.getBounds().getHeight(), 71);
    EXPECT_EQ (panel->statusLabel.getBounds(), juce::Rectangle<int> (24, 501, 402, 34));

    // Setting the members bypasses the tab handlers, so nothing is laid out or reported until
    // update runs.
    panel->mode = PresetAuthoringEditor::macroEndpoints;
    panel->captureView = true;
    int layoutChanges = 0;
    panel->onLayoutChanged = [&] { ++layoutChanges; };
    panel->update();
    EXPECT_EQ (layoutChanges, 1);
    // The size is set by hand here, as the owner of the panel would do after onLayoutChanged.
    panel->setSize (552, 323);
    // Buttons 61 wide at a step of 65 leave gaps of 4. The last one ends at 18 + 455 + 61 = 534,
    // in line with the table's right edge at 11 + 523.
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ (panel->macroButtons[(size_t) n].getBounds(), juce::Rectangle<int> (18 + 65 * n, 57, 61, 26));
    EXPECT_EQ (panel->targetTable.getBounds(), juce::Rectangle<int> (11, 160, 523, 74));
    EXPECT_EQ (panel->targetTable.getHeader().getColumnWidth (2), 207);
    panel->update();
    EXPECT_EQ (layoutChanges, 1) << "only a changed preferred size is reported";

    moveTo ("filter_resonance", 0.2f);
    moveTo ("env1_attack", 0.1f);
    moveTo ("lfo2_depth", 0.1f);
    panel->captureStartButton.onClick();
    moveTo ("filter_resonance", 0.7f);
    moveTo ("env1_attack", 0.6f);
    moveTo ("lfo2_depth", 0.6f);
    panel->captureEndButton.onClick();
    ASSERT_EQ (panel->targets.size(), 3u);
    // Three rows no longer fit the table's height, so the name column gives up 7 pixels, from 207
    // to 200.
    EXPECT_EQ (panel->targetTable.getHeader().getColumnWidth (2), 200) << "room for the scroll bar";
}

// Paints into a blank image and counts pixels by colour, so the drawing can change in detail
// without breaking the test.
TEST_F (PresetAuthoringPanel, LockButtonsPaintByTheirState)
{
    // Returns the orange pixels first and the other opaque ones second, for a button drawn as if
    // the pointer were over it.
    const auto orangePixels = [] (bool locked, bool enabled)
    {
        PresetAuthoringEditor::LockButton lock;
        lock.setBounds (0, 0, 31, 27);
        lock.setToggleState (locked, juce::dontSendNotification);
        lock.setEnabled (enabled);
        // Cleared to transparent, so a pixel has alpha only where the button drew.
        juce::Image image (juce::Image::ARGB, 31, 27, true);
        {
            // The inner scope ends the graphics context before the pixels are read.
            juce::Graphics g (image);
            lock.paintButton (g, true, false);
        }
        int orange = 0, ink = 0;
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 31; ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                // Blended pixels, such as soft edges, have less alpha and are left out of both
                // counts.
                if (pixel.getAlpha() > 200)
                    (std::abs (pixel.getRed() - 0xb6) < 12 && std::abs (pixel.getBlue() - 0x32) < 12 ? orange : ink)++;
            }
        return std::pair (orange, ink);
    };

    EXPECT_GT (orangePixels (true, true).first, 10);
    EXPECT_EQ (orangePixels (true, false).first, 0) << "disabled draws muted";
    EXPECT_GT (orangePixels (true, false).second, 10);
    EXPECT_EQ (orangePixels (false, true).first, 0);
    // The hover fill only on an enabled button.
    juce::Image hovered (juce::Image::ARGB, 31, 27, true);
    {
        PresetAuthoringEditor::LockButton lock;
        lock.setBounds (0, 0, 31, 27);
        lock.setEnabled (false);
        juce::Graphics g (hovered);
        lock.paintButton (g, true, false);
    }
    // A disabled button draws nothing at this spot near the left edge, so any alpha found here
    // would come from the hover fill.
    EXPECT_EQ (hovered.getPixelAt (1, 13).getAlpha(), 0);
}
} // namespace

// Sections are offered according to the panel's policy and the captured original together, so each
// change of policy is followed by a new capture before the buttons are read.
TEST_F (PresetAuthoringPanel, AnEditionsPolicyLeavesOnlyItsOwnSectionsToVary)
{
    auto panel = make (PresetAuthoringEditor::presetVariation);
    panel->policy = { marlume::product::supportsParameter, true };
    // Without an effect in the rack the FX section would be off under any policy, so a slot is
    // filled before the original is captured.
    setSlotType (parameterState().state, 1, "multimode_filter");
    panel->captureOriginalButton.onClick();

    for (int i = 0; i < PresetAuthoringEditor::sectionCount; ++i)
    {
        const auto offered = i == authoring::lfoSection || i == authoring::fxSection;
        EXPECT_EQ (panel->sectionToggles[(size_t) i].isEnabled(), offered) << i;
        EXPECT_EQ (panel->lockButtons[(size_t) i].isEnabled(), offered) << i;
        if (! offered)
        {
            EXPECT_EQ (panel->sectionToggles[(size_t) i].getTooltip(), "No editable parameters in the captured original") << i;
        }
    }

    // "Oscillator settings" alone: nothing to generate, nothing applied.
    panel->sectionToggles[0].setToggleState (true, juce::sendNotification);
    EXPECT_FALSE (panel->generateButton.isEnabled());
    EXPECT_TRUE (applied.empty());

    // The synthesiser's policy (the default) offers its oscillators again.
    panel->policy = {};
    panel->captureOriginalButton.onClick();
    EXPECT_TRUE (panel->sectionToggles[0].isEnabled());
}
