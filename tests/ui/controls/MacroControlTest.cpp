/*
 * Checks how a macro knob passes renames to its host and how its caption follows the pointer. A
 * name typed while the host is busy is kept in the control until a retry succeeds or the parameter
 * state is replaced. The recording host stands between the two, holding the stored names, the busy
 * switch and a count of rename attempts.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/MacroControl.h"
#include "ui/controls/RecordingControlHost.h"

namespace
{
using marlume::ui::MacroControl;

class MacroControlTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    static juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, { 2.0f, 2.0f }, now, 1, false };
    }
};
} // namespace

TEST_F (MacroControlTest, RenamesGoThroughTheHostAndABusyStateKeepsTheTypedName)
{
    // The host's names count from 0, so index 2 belongs to macro3. It is set first because the
    // control reads it while being built.
    host.macroNames[2] = "Old";
    MacroControl macro (processor->getParameterState(), "macro3", "Macro 3", host, 10);
    macro.setSize (80, 80);
    auto& name = macro.getNameLabel();
    EXPECT_EQ (name.getText(), "Old");
    EXPECT_EQ (name.getTooltip(), "Macro 3: Old\nDouble-click to rename");

    host.busy = true;
    // The synchronous notification runs the rename before setText returns, so the result can be
    // checked on the next line.
    name.setText ("Bass", juce::sendNotificationSync);
    EXPECT_TRUE (macro.hasPendingRename());
    EXPECT_EQ (name.getText(), "Bass") << "the typed name stays on screen";
    macro.retryPendingRename();
    EXPECT_EQ (host.macroNames[2], "Old");

    host.busy = false;
    macro.retryPendingRename();
    EXPECT_FALSE (macro.hasPendingRename());
    EXPECT_EQ (host.macroNames[2], "Bass");
    EXPECT_EQ (name.getTooltip(), "Macro 3: Bass\nDouble-click to rename");

    // A replaced state drops a rename that was still waiting.
    host.busy = true;
    name.setText ("Lead", juce::sendNotificationSync);
    // The copy holds the same values, so it is the replacement itself that drops the waiting name.
    processor->getParameterState().replaceState (processor->getParameterState().copyState().createCopy());
    host.busy = false;
    // Counted after the replacement, so that only an attempt made by the retry would change it.
    const auto attempts = host.renameAttempts;
    macro.retryPendingRename();
    EXPECT_EQ (host.renameAttempts, attempts);
    EXPECT_FALSE (macro.hasPendingRename());
    EXPECT_EQ (name.getText(), "Bass");

    host.macroNames[2] = {};
    macro.refreshMacroName();
    // With an empty name the tooltip leaves out the colon and the name.
    EXPECT_EQ (name.getTooltip(), "Macro 3\nDouble-click to rename");
}

TEST_F (MacroControlTest, TheCaptionReadsTheKnobAsAPercentWhileHovered)
{
    MacroControl macro (processor->getParameterState(), "macro1", "Macro 1", host, 8);
    macro.enableSynth36FilmstripStyle();
    macro.setSynth36LayoutBounds ({ 40, 60, 36, 36 }, { 80, 70, 6, 10 }, { 30, 100, 56, 14 });
    EXPECT_EQ (macro.getBounds().getY(), 60 - 22) << "the name sits above the knob";
    EXPECT_TRUE (macro.getCaptionLabel().isVisible());
    EXPECT_EQ (macro.getSlider().getMouseDragSensitivity(), 420);

    auto& knob = macro.getSlider();
    knob.setValue (0.5, juce::sendNotificationSync);
    macro.mouseEnter (eventOn (knob, { 2.0f, 2.0f }, {}));
    // The caption shows 0.5 as a percentage with one decimal, and the macro's title returns when
    // the pointer leaves.
    EXPECT_EQ (macro.getCaptionLabel().getText(), "50.0%");
    macro.mouseExit (eventOn (knob, { 2.0f, 2.0f }, {}));
    EXPECT_EQ (macro.getCaptionLabel().getText(), "Macro 1");
}
