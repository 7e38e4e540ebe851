// The custom LFO editor's hot paths on the message thread: one bake of two
// 32-point shapes (run on every move of a compose control), one paint of
// the curve graph at scale 2 with a highlighted segment (software rendering
// into an image, as the snapshot tool draws), and one segment hit test over
// a 32-point shape (run on every mouse move over the graph).

#include "modulation/CustomLfoComposer.h"
#include "ui/sections/CustomLfoEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using marlume::modulation::CustomLfoComposer;
using marlume::modulation::CustomLfoShape;

// A wobbly 32-point shape: every segment bent and none flat.
CustomLfoShape busyShape (float seed)
{
    CustomLfoShape shape;
    shape.enabled = true;
    shape.linked = false;
    shape.pointCount = CustomLfoShape::maxPoints;
    for (int i = 0; i < shape.pointCount; ++i)
    {
        const auto x = (float) i / (float) (shape.pointCount - 1);
        shape.points[(size_t) i] = { x, 0.9f * std::sin (seed + 11.0f * x) * (i % 2 == 0 ? 1.0f : -0.6f),
                                     0.7f * std::cos (seed * (float) i) };
    }
    return shape;
}

struct EditorRig
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    marlume::ui::CustomLfoEditor editor { marlume::ui::CustomLfoEditor::Callbacks {}, juce::Font (12.5f), juce::Font (12.5f) };

    EditorRig()
    {
        editor.setBounds (0, 0, 1160, 742);
        editor.shape = busyShape (0.3f);
        editor.selectedPoint = 7;
        editor.graph.hoveredSegment = 12;
        editor.refreshControls();
    }
};

EditorRig& rig()
{
    static EditorRig r;
    return r;
}

void BM_CustomLfoBakeTwo32PointShapes (benchmark::State& state)
{
    const auto a = busyShape (0.3f), b = busyShape (1.7f);
    const marlume::modulation::LfoComposeSettings settings { 2, 0.7f, 0.13f, 0.37f };
    for (auto _ : state)
        benchmark::DoNotOptimize (CustomLfoComposer::bake (a, b, settings));
}
BENCHMARK (BM_CustomLfoBakeTwo32PointShapes)->Unit (benchmark::kMicrosecond);

void BM_CustomLfoGraphPaintScale2 (benchmark::State& state)
{
    auto& graph = rig().editor.graph;
    juce::Image image (juce::Image::ARGB, graph.getWidth() * 2, graph.getHeight() * 2, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        graph.paint (g);
    }
}
BENCHMARK (BM_CustomLfoGraphPaintScale2)->Unit (benchmark::kMicrosecond);

void BM_CustomLfoSegmentAt32Points (benchmark::State& state)
{
    auto& graph = rig().editor.graph;
    graph.setEnabled (true);
    const auto area = graph.plotArea();
    // Below the curve near the end: every bent segment is walked before the hit.
    const juce::Point<float> position (area.getRight() - 2.0f, area.getBottom());
    for (auto _ : state)
        benchmark::DoNotOptimize (graph.segmentAt (position));
}
BENCHMARK (BM_CustomLfoSegmentAt32Points)->Unit (benchmark::kMicrosecond);
} // namespace
