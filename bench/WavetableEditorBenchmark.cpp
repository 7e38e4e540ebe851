// The wave knobs and the wavetable editor on the message thread: the two
// oscillator wave knobs' per-frame refresh while nothing changes (the idle
// frame: a table comparison and three cache lookups, no sampling), the same
// refresh plus a repaint of the knob when the live position moves and when
// the phase-modulation amount moves, and one full repaint of the wavetable
// editor holding a 256-frame table at scale 2 (panel, graph, the thumbnails
// inside the strip's clip). Software rendering into an image, as the
// snapshot tool draws.

#include "bench/GuiBenchmarkRuntime.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "ui/wavetable/authoring/WavetableAuthoringEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using Editor = MARLUMEAudioProcessorEditor;

// Drives the real plugin editor and a standalone wavetable editor, timing their refresh calls and
// their painting into an image. One processor and one plugin editor are created on first use and
// shared, so parameter values set by one benchmark are still there for the next. The knob
// benchmarks prime or change a knob's display state, then refresh it, and two of them repaint its
// slider as well. The last benchmark builds its own document and editor and just needs the shared
// runtime to exist.
MARLUMEAudioProcessor& benchProcessor()
{
    static marlume::bench::GuiBenchmarkRuntime runtime;
    return runtime.getProcessor();
}

Editor& benchEditor()
{
    // The initialiser calls benchProcessor(), so the runtime finishes construction before this
    // static does. Statics are destroyed in reverse order, hence the editor goes before the
    // processor it belongs to.
    static std::unique_ptr<Editor> editor = [] {
        std::unique_ptr<Editor> made (dynamic_cast<Editor*> (benchProcessor().createEditor()));
        made->setVisible (true);
        return made;
    }();
    return *editor;
}

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that the host
// call expects. An unknown id is ignored without a message.
void setRaw (const juce::String& id, float raw)
{
    if (auto* p = benchProcessor().getParameterState().getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
}

// A new Graphics for each paint starts with a clean transform and clip.
void paintKnob (marlume::ui::KnobControl& knob, juce::Image& image)
{
    juce::Graphics g (image);
    knob.getSlider().paintEntireComponent (g, false);
}

void BM_WaveKnobsIdleFrame (benchmark::State& state)
{
    auto& editor = benchEditor();
    auto* osc1 = editor.findKnobControl ("osc1_wave_position");
    auto* osc2 = editor.findKnobControl ("osc2_wave_position");
    // A non-zero amount is set first, and one refresh of each display follows, so the timed loop
    // repeats calls whose inputs have not changed.
    setRaw ("osc1_pm_amount", 40.0f);
    osc1->refreshWaveDisplayPosition (0.4f, true, true);
    osc2->refreshWaveDisplayPosition (0.6f, true, true);
    osc1->refreshPmWaveDisplay (*osc1, *osc2);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (osc1->refreshWaveDisplayPosition (0.4f, true, true));
        benchmark::DoNotOptimize (osc2->refreshWaveDisplayPosition (0.6f, true, true));
        benchmark::DoNotOptimize (osc1->refreshPmWaveDisplay (*osc1, *osc2));
    }
}
BENCHMARK (BM_WaveKnobsIdleFrame)->Unit (benchmark::kMicrosecond);

void BM_WaveKnobPositionChange (benchmark::State& state)
{
    auto& editor = benchEditor();
    auto* osc2 = editor.findKnobControl ("osc2_wave_position");
    // Allocated once outside the loop, so the timing covers drawing and not image creation.
    // Repeated paints go over the previous pixels.
    juce::Image image (juce::Image::ARGB, osc2->getSlider().getWidth() + 1, osc2->getSlider().getHeight() + 1, true);
    int step = 0;

    for (auto _ : state)
    {
        // Neighbouring steps differ by 1/63, about 0.016, and the wrap jumps from 1 to 0, so each
        // refresh sees a new position.
        benchmark::DoNotOptimize (osc2->refreshWaveDisplayPosition ((float) (step++ % 64) / 63.0f, true, true));
        paintKnob (*osc2, image);
    }
}
BENCHMARK (BM_WaveKnobPositionChange)->Unit (benchmark::kMicrosecond);

void BM_WaveKnobPhaseModulationChange (benchmark::State& state)
{
    auto& editor = benchEditor();
    auto* osc1 = editor.findKnobControl ("osc1_wave_position");
    auto* osc2 = editor.findKnobControl ("osc2_wave_position");
    juce::Image image (juce::Image::ARGB, osc1->getSlider().getWidth() + 1, osc1->getSlider().getHeight() + 1, true);
    int step = 0;

    for (auto _ : state)
    {
        // The amount cycles through 10 to 73 in whole steps. Notifying the parameter's listeners
        // is part of the measured time.
        setRaw ("osc1_pm_amount", 10.0f + (float) (step++ % 64));
        benchmark::DoNotOptimize (osc1->refreshPmWaveDisplay (*osc1, *osc2));
        paintKnob (*osc1, image);
    }
    // Puts the shared parameter back to zero, so benchmarks that run later do not inherit the last
    // amount.
    setRaw ("osc1_pm_amount", 0.0f);
}
BENCHMARK (BM_WaveKnobPhaseModulationChange)->Unit (benchmark::kMicrosecond);

void BM_WavetableEditorRepaint256Frames (benchmark::State& state)
{
    // Called for its side effect: it constructs the shared runtime even when this benchmark is run
    // alone.
    benchProcessor();
    constexpr int frameSize = 2048, frames = 256;
    // 2048 * 256 gives 524288 samples, or 2 MiB of floats.
    std::vector<float> samples ((std::size_t) (frameSize * frames));
    // Each frame is a sine of level 0.6 plus a seventh harmonic that grows from 0 in frame 0 to
    // about 0.3 in frame 255. Frames therefore differ, and the sum stays below 0.9 in magnitude.
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            samples[(std::size_t) (f * frameSize + n)] =
                (float) (0.6 * std::sin (6.283185307179586 * n / frameSize) + 0.3 * f / frames * std::sin (6.283185307179586 * 7 * n / frameSize));
    marlume::wavetable::authoring::Document document;
    if (marlume::wavetable::authoring::Document::fromFrames ("Bench", frameSize, samples,
                                                             marlume::wavetable::authoring::SourceKind::newTable, {}, document)
            .failed())
    {
        // SkipWithError just marks the run as failed, so the return is needed to leave before the
        // empty document is used.
        state.SkipWithError ("no table");
        return;
    }

    using WavetableEditor = marlume::ui::WavetableAuthoringEditor;
    WavetableEditor editor (document, WavetableEditor::inter (false, 12.5f), WavetableEditor::inter (true, 12.5f));
    editor.setMode ((int) state.range (0));
    constexpr float scale = 2.0f;
    // The image is allocated at twice the editor's size to hold the scaled drawing.
    juce::Image image (juce::Image::ARGB, (int) (editor.getWidth() * scale), (int) (editor.getHeight() * scale), true);

    for (auto _ : state)
    {
        // Created anew on each pass, because addTransform accumulates and a reused context would
        // double the scale every time.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }
    state.SetLabel (state.range (0) == 0 ? "Draw, scale 2" : "Harmonics, scale 2");
}
BENCHMARK (BM_WavetableEditorRepaint256Frames)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
