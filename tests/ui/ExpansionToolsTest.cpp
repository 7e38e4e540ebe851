/*
 * Drives the editor's small tool buttons and the popups they open. A fresh editor is built over
 * the fixture's processor for each test, then pages, tabs and button callbacks are called
 * directly, without a message loop. Clicks end in one shared host component that shows a single
 * editor at a time, while loop settings travel through the processor back to the tool's lit state.
 * That return path has two forms: immediate after a tab change or a click in the popup, and
 * deferred to refreshExpansionEditors when the processor is changed from elsewhere.
 */
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

namespace
{
using Rect = juce::Rectangle<int>;

class ExpansionTools : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        // Set before createEditor, so that the new editor starts from navigation state 0.
        processor->editorNavigation = 0;
        editor.reset (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use editor without checking it again.
        ASSERT_NE (editor, nullptr);
    }

    std::unique_ptr<MARLUMEAudioProcessorEditor> editor;
};
} // namespace

TEST_F (ExpansionTools, ToolButtonsSitOnTheirPagesAndOpenTheirPopups)
{
    // Row i of the table is compared with tool i, so the rows must keep the order of
    // getExpansionToolButtons. The fixed indices used in these tests, such as 3 for the loop tool,
    // depend on the same order.
    const auto tools = editor->getExpansionToolButtons();
    const struct { const char* tooltip; Rect bounds; bool pages[4]; } table[] = {
        { "Edit performance sources", { 123, 377, 24, 24 }, { true, true, true, false } },
        { "Macro endpoints", { 302, 377, 24, 24 }, { true, true, true, false } },
        { "Preset variation", { 614, 19, 26, 26 }, { true, true, true, true } },
        { "Edit ENV 1 loop", { 1124, 377, 24, 24 }, { true, true, true, false } }, // with the envelope tabs
        { "Edit OSC 1 wavetable", { 251, 68, 22, 22 }, { true, false, false, false } },
        { "Edit OSC 2 wavetable", { 498, 68, 22, 22 }, { true, false, false, false } },
    };
    for (int page = 0; page < 4; ++page)
    {
        editor->selectMainPage (page);
        EXPECT_EQ (editor->getEnvelopeTabs()->isVisible(), table[3].pages[page]);
        for (size_t i = 0; i < tools.size(); ++i)
        {
            ASSERT_NE (tools[i], nullptr);
            const auto& row = table[i];
            EXPECT_EQ (tools[i]->getTooltip(), row.tooltip);
            EXPECT_EQ (tools[i]->getBounds(), row.bounds) << row.tooltip;
            EXPECT_EQ (tools[i]->isVisible(), row.pages[page]) << row.tooltip << " on page " << page;
            EXPECT_EQ (tools[i]->getParentComponent(), &editor->getContent());
        }
    }
    EXPECT_TRUE (tools[2]->isLight());
    EXPECT_EQ (tools[2]->getIcon(), marlume::ui::ExpansionToolButton::shuffle);

    // The popups above the tools, anchored where their editors belong.
    editor->selectMainPage (0);
    auto& host = *editor->getExpansionEditorHost();
    tools[0]->onClick();
    ASSERT_TRUE (host.isVisible());
    EXPECT_TRUE (host.shows (*editor->getPerformanceSourceEditor()));
    // Centred across the 1160 pixel canvas: 230 on the left, 700 wide, 230 left over. The 720 wide
    // panel below leaves 220 on both sides in the same way.
    EXPECT_EQ (host.getPanelBounds(), Rect (230, 141, 700, 390));
    EXPECT_EQ (host.getBounds(), editor->getContent().getLocalBounds());
    // A higher child index is painted later, so this proves that the host covers its sibling
    // tools.
    EXPECT_GT (editor->getContent().getIndexOfChildComponent (&host), editor->getContent().getIndexOfChildComponent (tools[0]));

    editor->showPresetAuthoringEditor (true);
    EXPECT_TRUE (host.shows (*editor->getPresetAuthoringEditor()));
    EXPECT_EQ (host.getPanelBounds(), Rect (220, 90, 720, 545));
    editor->showPresetAuthoringEditor (false);
    EXPECT_EQ (host.getPanelBounds(), Rect (161, 87, 552, 316));
    EXPECT_EQ (editor->getPerformanceSourceEditor()->getParentComponent(), nullptr) << "kept, not shown";

}

TEST_F (ExpansionTools, TheLoopToolFollowsTheSelectedEnvelope)
{
    auto* loop = editor->getExpansionToolButtons()[3];
    marlume::modulation::EnvelopeLoopSettings looping;
    looping.enabled = true;
    // Envelope indices count from 0, so this switches on the loop of ENV 3 and leaves the tool
    // dark for the other three tabs.
    ASSERT_TRUE (processor->setEnvelopeLoopSettings (2, looping, false).wasOk());

    for (int envelope = 0; envelope < 4; ++envelope)
    {
        editor->getEnvelopeTabs()->selectTab (envelope); // no frame in between
        EXPECT_EQ (loop->getTooltip(), "Edit ENV " + juce::String (envelope + 1) + " loop");
        EXPECT_TRUE (loop->isEnabled());
        EXPECT_EQ (loop->getToggleState(), envelope == 2) << envelope;
    }

    // A loop switch stored meanwhile (undo, a restore) shows at the next frame.
    ASSERT_TRUE (processor->setEnvelopeLoopSettings (3, looping, false).wasOk());
    // Tab 3 is still selected from the last pass of the loop above, so the stored change concerns
    // the envelope on show.
    editor->refreshExpansionEditors();
    EXPECT_TRUE (loop->getToggleState());
}

TEST_F (ExpansionTools, KnobBadgesShowTheDepthInTheTargetsUnits)
{
    EXPECT_EQ (editor->getModulationDepthText (5, false, 0.25f), "+24 st");
    // A negative target has no units to convert to, so the text is a placeholder instead of a
    // number.
    EXPECT_EQ (editor->getModulationDepthText (-3, false, 0.25f), "--");
}

TEST_F (ExpansionTools, TheLoopToolOpensTheLoopEditorOfTheShownEnvelope)
{
    editor->selectMainPage (0);
    editor->getEnvelopeTabs()->selectTab (2);
    auto* tool = editor->getExpansionToolButtons()[3];
    tool->onClick();

    auto* loopEditor = editor->getEnvelopeLoopEditor();
    ASSERT_NE (loopEditor, nullptr);
    auto& host = *editor->getExpansionEditorHost();
    EXPECT_TRUE (host.isVisible());
    EXPECT_TRUE (host.shows (*loopEditor));
    // The right edge is 719 + 425 = 1144, which keeps 16 pixels free at the edge of the canvas.
    EXPECT_EQ (host.getPanelBounds(), Rect (719, 214, 425, 188));
    EXPECT_EQ (loopEditor->envelopeIndex, 2);

    // A mode click writes ENV 3's loop as one step and lights the tool at once.
    loopEditor->modeButtons[1].onClick();
    EXPECT_TRUE (processor->getEnvelopeLoopSettings (2).enabled);
    EXPECT_TRUE (tool->getToggleState());
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Edit envelope loop");

    // Missing envelope parameters fall back to the envelope's row.
    EXPECT_EQ (loopEditor->callbacks.getEnvelopeParameters (0).sustain,
               processor->getParameterState().getRawParameterValue ("env1_sustain")->load());
}
