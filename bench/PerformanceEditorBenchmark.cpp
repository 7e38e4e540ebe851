// The performance source editor on the message thread: a refit of the
// response curve from a worst-case map (every sample off the curve, so all
// 128 points), and one editor frame with the editor open on its Key Map and
// Audio Follower pages and nothing changed (the frame re-reads the stored
// settings and curve tree and, on the follower page, appends a level). The
// editor frame needs a display: run under tests/ui/window/with_display.sh.

#include "modulation/ResponseCurveModel.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void BM_ResponseCurveLoadWorstCase (benchmark::State& state)
{
    // Alternating jumps: no power curve through two samples meets a third.
    marlume::modulation::ResponseCurveModel::Map map {};
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = (i % 2 == 0) ? 0.1f + 0.003f * (float) i : 0.9f - 0.002f * (float) i;
    marlume::modulation::ResponseCurveModel model;
    for (auto _ : state)
    {
        model.load (map);
        benchmark::DoNotOptimize (model.points.data());
    }
    state.SetLabel (std::to_string (model.points.size()) + " points");
}
BENCHMARK (BM_ResponseCurveLoadWorstCase)->Unit (benchmark::kMicrosecond);

void BM_EditorIdleFrameWithPerformanceEditor (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juceInitialiser;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }
    MARLUMEAudioProcessor processor;
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor.createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (0);
    editor->editModulationSource ((int) state.range (0));
    for (int i = 0; i < 8; ++i) // settle: resynchronisation and first caches
        editor->advanceUiFrameForTesting();

    for (auto _ : state)
        editor->advanceUiFrameForTesting();
    state.SetLabel (std::string (editor->isShowing() ? "showing" : "hidden") + (state.range (0) == 27 ? ", follower" : ", key map"));
}
BENCHMARK (BM_EditorIdleFrameWithPerformanceEditor)->Arg (28)->Arg (27)->Unit (benchmark::kMicrosecond);
} // namespace
