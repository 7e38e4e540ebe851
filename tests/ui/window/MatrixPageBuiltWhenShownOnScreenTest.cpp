#include "modulation/AssignmentState.h"
#include "support/HostThreadWrite.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/sections/ModMatrixControl.h"
#include "ui/sections/SectionTestSupport.h"

// The MATRIX page is built when it is first shown. A host's automation
// written while the page did not exist yet shows in it from its first frame,
// and the page follows the host from then on, as any page does.
namespace
{
namespace state = marlume::modulation::assignment_state;
using Editor = MARLUMEAudioProcessorEditor;

constexpr int macroOne = 8;
constexpr int cutoffTarget = 23; // "filter_cutoff"
constexpr int bipolar = 1;

class MatrixPageBuiltWhenShown : public marlume::test::ProcessorFixture
{
public:
    std::unique_ptr<Editor> editor;

    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        // Macro 1 moves the cutoff; the route's depth reads in the cutoff's
        // own units around its current value.
        auto tree = processor->getParameterState().state;
        juce::ValueTree row (state::assignmentTreeType);
        state::setRowProperties (row, macroOne, cutoffTarget, 0.5f, bipolar, true, nullptr);
        state::getOrCreateRoot (tree, nullptr).appendChild (row, nullptr);

        processor->editorNavigation.store (0); // opens on SYNTH
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        frame();
    }

    void TearDown() override
    {
        marlume::test::dispatchPendingMessages();
        editor.reset();
    }

    void frame() { editor->advanceUiFrameForTesting(); }

    void writeCutoffOnHostThread (float normalised)
    {
        auto* cutoff = processor->getParameterState().getParameter ("filter_cutoff");
        ASSERT_NE (cutoff, nullptr);
        const auto cost = marlume::test::writeOnHostThread (*cutoff, normalised);
        EXPECT_EQ (cost.allocations, 0u);
    }

    /** What the first row's depth box shows. */
    static juce::String shownDepth (marlume::ui::ModMatrixControl& page)
    {
        if (page.getRows().empty())
            return {};
        for (auto* child : page.getRows().front()->depthSlider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                return box->getText();
        return {};
    }

    juce::String depthAtCurrentCutoff() const { return editor->getDepthFormatter().depthText (cutoffTarget, true, 0.5f); }
};
} // namespace

TEST_F (MatrixPageBuiltWhenShown, AHostWriteBeforeTheFirstShowingIsShownByItsFirstFrameAndLaterOnesFollow)
{
    ASSERT_EQ (editor->getCurrentPage(), Editor::MainPage::synth);
    EXPECT_FALSE (editor->isMatrixPageBuilt()) << "a page not shown is not built with the window";

    const auto depthBefore = depthAtCurrentCutoff();
    writeCutoffOnHostThread (0.2f);
    marlume::test::dispatchPendingMessages();
    frame();
    EXPECT_FALSE (editor->isMatrixPageBuilt()) << "a frame builds no hidden page";
    const auto depthAfterWrite = depthAtCurrentCutoff();
    ASSERT_NE (depthAfterWrite, depthBefore) << "the fixture's route must read the cutoff";

    // The user's click on the page button.
    auto& matrixButton = editor->getPageButton (Editor::MainPage::matrix);
    ASSERT_TRUE (matrixButton.isShowing());
    marlume::test::clickOn (matrixButton, matrixButton.getLocalBounds().getCentre().toFloat());
    marlume::test::dispatchPendingMessages();
    frame();

    ASSERT_TRUE (editor->isMatrixPageBuilt());
    auto& page = *editor->getModMatrix();
    ASSERT_TRUE (page.isShowing());
    ASSERT_EQ (page.getRows().size(), 1u);
    EXPECT_EQ (shownDepth (page), depthAfterWrite);

    // Once built, the page follows the host like the others.
    writeCutoffOnHostThread (0.8f);
    marlume::test::dispatchPendingMessages();
    frame();
    const auto depthLater = depthAtCurrentCutoff();
    ASSERT_NE (depthLater, depthAfterWrite);
    EXPECT_EQ (shownDepth (page), depthLater);

    // Leaving and coming back shows the same page, not a new one.
    marlume::test::clickOn (editor->getPageButton (Editor::MainPage::synth), { 5.0f, 5.0f });
    frame();
    EXPECT_FALSE (page.isShowing());
    marlume::test::clickOn (matrixButton, { 5.0f, 5.0f });
    frame();
    EXPECT_EQ (editor->getModMatrix(), &page);
    EXPECT_TRUE (page.isShowing());
}
