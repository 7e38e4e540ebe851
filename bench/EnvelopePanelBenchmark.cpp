// The envelope panel on the message thread: one editor frame with the
// synthesiser page and an envelope page shown and nothing changed (beside
// the shell's idle frame row: goal within 0.2 ms), the graph's own per-frame
// check with nothing changed, one paint of the graph with its loop and
// playback dot at scale 1 and 2, and one drag event of a stage handle (the
// 24 layouts of its bisection). Software rendering into an image, as the
// snapshot tool draws. The editor frame needs a display: run under
// tests/ui/window/with_display.sh.

#include "bench/GuiBenchmarkRuntime.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "tests/ui/controls/RecordingControlHost.h"
#include "ui/sections/EnvelopeAnalyzerControl.h"

#include <benchmark/benchmark.h>

namespace
{
MARLUMEAudioProcessor& envelopeProcessor()
{
    static marlume::bench::GuiBenchmarkRuntime runtime;
    return runtime.getProcessor();
}

/** A graph of ENV 3 at its page size, with a loop and a voice in its decay. */
struct GraphRig
{
    marlume::test::RecordingControlHost host;
    marlume::ui::EnvelopeAnalyzerControl graph;

    explicit GraphRig (MARLUMEAudioProcessor& processor)
        : graph (processor.getParameterState(), host,
                 { [] (int) { return marlume::modulation::EnvelopeLoopSettings { true, 0, 2, 0, 0 }; },
                   [] (int) { return marlume::modulation::EnvelopePlaybackSnapshot { 3, 0.4f }; } },
                 marlume::ui::EnvelopeAnalyzerControl::idsForEnvelope (2))
    {
        graph.setBounds (0, 0, 394, 114);
        graph.refreshForUiFrame();
    }
};

juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::Point<float> down)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f,
             0.0f, &component, &component, now, down, now, 1, true };
}

void BM_EditorIdleFrameWithEnvelopePage (benchmark::State& state)
{
    auto& processor = envelopeProcessor();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }
    processor.setEnvelopeLoopSettings (2, { true, 0, 2, 0, 0 }, false);
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor.createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (0);
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
    editor->getEnvelopeTabs()->selectTab (2);
    for (int i = 0; i < 8; ++i) // settle: resynchronisation and first caches
        editor->advanceUiFrameForTesting();

    for (auto _ : state)
        editor->advanceUiFrameForTesting();
    state.SetLabel (editor->isShowing() ? "showing" : "hidden");
    processor.setEnvelopeLoopSettings (2, {}, false);
}
BENCHMARK (BM_EditorIdleFrameWithEnvelopePage)->Unit (benchmark::kMicrosecond);

void BM_EnvelopeGraphIdleRefresh (benchmark::State& state)
{
    GraphRig rig (envelopeProcessor());
    for (auto _ : state)
        benchmark::DoNotOptimize (rig.graph.refreshForUiFrame());
}
BENCHMARK (BM_EnvelopeGraphIdleRefresh)->Unit (benchmark::kNanosecond);

void BM_EnvelopeGraphPaint (benchmark::State& state)
{
    GraphRig rig (envelopeProcessor());
    const auto scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, (int) (394 * scale), (int) (114 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        rig.graph.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_EnvelopeGraphPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_EnvelopeGraphDragEvent (benchmark::State& state)
{
    GraphRig rig (envelopeProcessor());
    auto& graph = rig.graph;
    const auto decay = graph.getEditorPoints()[marlume::ui::EnvelopeAnalyzerControl::decay];
    graph.mouseDown (eventOn (graph, decay, decay));
    float offset = 0.0f;
    for (auto _ : state)
    {
        offset = offset > 30.0f ? -30.0f : offset + 1.0f;
        graph.mouseDrag (eventOn (graph, decay + juce::Point<float> (offset, 0.0f), decay));
    }
    graph.mouseUp (eventOn (graph, decay, decay));
}
BENCHMARK (BM_EnvelopeGraphDragEvent)->Unit (benchmark::kMicrosecond);
} // namespace
