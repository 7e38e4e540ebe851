#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/sections/CustomLfoEditor.h"
#include "ui/sections/ExpansionEditorHost.h"
#include "ui/sections/SectionTestSupport.h"

// The panels with tooltips of their own (the custom LFO editor, the
// performance source editor) keep a tooltip window, which polls the mouse,
// only while they are on screen: a window that once showed them idles with
// none, and showing one again brings its tooltips back.
namespace
{
using Editor = MARLUMEAudioProcessorEditor;

int tooltipWindowsIn (const juce::Component& component)
{
    auto count = dynamic_cast<const juce::TooltipWindow*> (&component) != nullptr ? 1 : 0;
    for (auto* child : component.getChildren())
        count += tooltipWindowsIn (*child);
    return count;
}

class TooltipWindows : public marlume::test::ProcessorFixture
{
public:
    std::unique_ptr<Editor> editor;

    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->advanceUiFrameForTesting();
    }

    void TearDown() override
    {
        marlume::test::dispatchPendingMessages();
        editor.reset();
    }

    int tooltipWindows() const { return tooltipWindowsIn (*editor); }
};
} // namespace

TEST_F (TooltipWindows, APanelKeepsItsTooltipWindowOnlyWhileItShows)
{
    EXPECT_EQ (tooltipWindows(), 0);

    editor->editCustomLfo (1);
    auto* lfo = editor->getCustomLfoEditor();
    ASSERT_NE (lfo, nullptr);
    ASSERT_TRUE (lfo->isShowing());
    EXPECT_EQ (tooltipWindowsIn (*lfo), 1);
    lfo->setVisible (false);
    EXPECT_EQ (tooltipWindows(), 0) << "the closed custom LFO editor";

    // The performance source editor closes with its host, itself left visible.
    editor->selectMainPage (Editor::MainPage::matrix);
    editor->showPerformanceSourceEditor();
    auto* host = editor->getExpansionEditorHost();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->isShowing());
    EXPECT_EQ (tooltipWindows(), 1);
    host->setVisible (false);
    EXPECT_EQ (tooltipWindows(), 0) << "the closed performance source editor";

    // Hiding the whole window takes them away too; showing it brings back the shown panel's.
    editor->editCustomLfo (2);
    EXPECT_EQ (tooltipWindows(), 1);
    editor->setVisible (false);
    EXPECT_EQ (tooltipWindows(), 0);
    editor->setVisible (true);
    EXPECT_EQ (tooltipWindows(), 1);
}
