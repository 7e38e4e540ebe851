// The MATRIX page on the message thread: a rebuild of the rows for 64 and
// 256 stored routes (rows made from nothing, and a refresh of existing rows,
// the cost of every edit and tree change), the same rebuild with every row's
// full target list of 1,721 items filled as an eager box would, a filter pass
// with a search text, and one idle editor frame with the page showing. The
// frame needs a display: run under tests/ui/window/with_display.sh.

#include "modulation/AssignmentState.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

namespace
{
namespace state = marlume::modulation::assignment_state;

/** A processor and editor with n routes over many targets and sources. */
struct MatrixFixture
{
    juce::ScopedJuceInitialiser_GUI gui;
    MARLUMEAudioProcessor processor;
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor { dynamic_cast<MARLUMEAudioProcessorEditor*> (processor.createEditor()) };
    juce::ValueTree routes;

    explicit MatrixFixture (int n)
    {
        auto tree = processor.getParameterState().state;
        auto root = state::getOrCreateRoot (tree, nullptr);
        for (int i = 0; i < n; ++i)
        {
            juce::ValueTree row (state::assignmentTreeType);
            state::setRowProperties (row, 4 + i % 26, 1 + (i * 37) % 1700, 0.01f * (float) (i % 90), i % 2, i % 5 != 0, nullptr);
            root.appendChild (row, nullptr);
        }
        routes = root.createCopy();
        page().refreshRows();
    }

    marlume::ui::ModMatrixControl& page() { return *editor->getModMatrix(); }
    juce::ValueTree root() { return state::getRoot (processor.getParameterState().state); }
};

void BM_MatrixRowsFromNothing (benchmark::State& bench)
{
    MatrixFixture fixture ((int) bench.range (0));
    const auto eager = bench.range (1) != 0;
    for (auto _ : bench)
    {
        bench.PauseTiming();
        fixture.root().removeAllChildren (nullptr);
        fixture.page().refreshRows();
        fixture.root().copyPropertiesAndChildrenFrom (fixture.routes, nullptr);
        bench.ResumeTiming();
        fixture.page().refreshRows();
        if (eager)
            for (const auto& row : fixture.page().getRows())
                row->targetBox.ensureAllItems();
    }
    bench.SetLabel (eager ? "every target list filled" : "target lists filled on opening");
}
BENCHMARK (BM_MatrixRowsFromNothing)->Args ({ 64, 0 })->Args ({ 256, 0 })->Args ({ 64, 1 })->Args ({ 256, 1 })->Unit (benchmark::kMillisecond);

void BM_MatrixRefreshRows (benchmark::State& bench)
{
    MatrixFixture fixture ((int) bench.range (0));
    for (auto _ : bench)
        fixture.page().refreshRows();
}
BENCHMARK (BM_MatrixRefreshRows)->Arg (64)->Arg (256)->Unit (benchmark::kMillisecond);

void BM_MatrixApplyFiltersWithSearch (benchmark::State& bench)
{
    MatrixFixture fixture ((int) bench.range (0));
    fixture.page().getSearchEditor().setText ("cutoff", juce::dontSendNotification);
    for (auto _ : bench)
        fixture.page().applyFilters();
    bench.SetLabel (std::to_string (fixture.page().getVisibleRows().size()) + " rows listed");
}
BENCHMARK (BM_MatrixApplyFiltersWithSearch)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond);

void BM_EditorIdleFrameOnMatrix (benchmark::State& bench)
{
    MatrixFixture fixture ((int) bench.range (0));
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        bench.SkipWithError ("needs a display");
        return;
    }
    auto& editor = *fixture.editor;
    editor.setVisible (true);
    editor.addToDesktop (0);
    editor.selectMainPage (3);
    for (int i = 0; i < 8; ++i) // settle: resynchronisation and the first depth texts
        editor.advanceUiFrameForTesting();
    const auto rebuilds = fixture.page().getRebuildCount();
    for (auto _ : bench)
        editor.advanceUiFrameForTesting();
    bench.SetLabel (std::string (editor.isShowing() ? "showing" : "hidden") + ", "
                    + std::to_string (fixture.page().getRebuildCount() - rebuilds) + " rebuilds");
}
BENCHMARK (BM_EditorIdleFrameOnMatrix)->Arg (64)->Unit (benchmark::kMicrosecond);
} // namespace
