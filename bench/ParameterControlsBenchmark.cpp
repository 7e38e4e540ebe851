// The parameter controls' cost on the message thread: rebuilding every
// knob's badges from 512 stored routes (done after each route edit, undo and
// restore), one idle frame of the live-modulation check over every knob with
// routes (done 24 times a second; nothing moves, nothing repaints), and
// painting one knob with four routes at scale 1 and 2, and one move of a
// badge drag (the amount written through the undo manager, then every
// knob's badges rebuilt). Software rendering into an image.

#include "modulation/AssignmentState.h"
#include "bench/GuiBenchmarkRuntime.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

namespace
{
namespace state = marlume::modulation::assignment_state;
using marlume::ui::KnobControl;

// The runtime is built on first use and shared by all benchmarks here, so changes to the
// processor's state carry over from one to the next.
MARLUMEAudioProcessor& benchmarkProcessor()
{
    static marlume::bench::GuiBenchmarkRuntime runtime;
    return runtime.getProcessor();
}

// Replaces the stored routes with the given number of new ones and returns an editor the caller
// owns. The old root goes first, so routes of an earlier benchmark don't add to the count. A
// ValueTree is a handle to shared data, so these edits reach the processor's own state.
std::unique_ptr<MARLUMEAudioProcessorEditor> openEditorWithRoutes (MARLUMEAudioProcessor& processor, int rows)
{
    auto tree = processor.getParameterState().state;
    tree.removeChild (state::getRoot (tree), nullptr);
    auto root = state::getOrCreateRoot (tree, nullptr);
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor.createEditor()));

    std::vector<int> targets;
    // Target numbers are taken from the editor's knobs, which is why the editor is made before the
    // rows. Names without a knob are skipped.
    for (const auto& section : { "filter_cutoff", "filter_resonance", "osc1_coarse", "stereo_width", "master_volume", "osc1_pan" })
        if (auto* knob = editor->findKnobControl (section))
            targets.push_back (knob->getTarget().value);
    for (int i = 0; i < rows; ++i)
    {
        auto row = state::ensureRow (root, i, nullptr);
        // Rows go round the targets in turn: with all six found, 24 rows give each knob four
        // routes and 512 rows give 85 or 86. The list size is the divisor, so at least one target
        // must exist when rows is above zero.
        state::setRowProperties (row, i % 30, targets[(size_t) i % targets.size()], 0.1f + 0.001f * (float) i, i % 2, true, nullptr);
    }
    return editor;
}

void BM_BadgeRebuild512Rows (benchmark::State& benchmarkState)
{
    auto& processor = benchmarkProcessor();
    auto editor = openEditorWithRoutes (processor, 512);
    for (auto _ : benchmarkState)
        editor->updateKnobModulationBadges();
    benchmarkState.SetLabel ("512 rows");
}
BENCHMARK (BM_BadgeRebuild512Rows)->Unit (benchmark::kMicrosecond);

void BM_IdleLiveModulationFrame (benchmark::State& benchmarkState)
{
    auto& processor = benchmarkProcessor();
    auto editor = openEditorWithRoutes (processor, 24);
    // The routes were written after the editor was created, so the badges are built here before
    // they are read below.
    editor->updateKnobModulationBadges();
    std::vector<std::pair<KnobControl*, std::vector<float>>> knobs;
    for (const auto* id : { "filter_cutoff", "filter_resonance", "osc1_coarse", "stereo_width", "master_volume", "osc1_pan" })
        if (auto* knob = editor->findKnobControl (id))
            knobs.push_back ({ knob, {} });
    // Each knob's last values start empty; this untimed pass keeps that first comparison out of
    // the measurement.
    for (auto& [knob, last] : knobs)
        KnobControl::liveModulationMoved (*editor, knob->getModulationBadges(), last);

    for (auto _ : benchmarkState)
    {
        bool moved = false;
        // The call stands left of the ||, so it runs for every knob; the other way round, one
        // moved knob would skip the rest.
        for (auto& [knob, last] : knobs)
            moved = KnobControl::liveModulationMoved (*editor, knob->getModulationBadges(), last) || moved;
        benchmark::DoNotOptimize (moved);
    }
    benchmarkState.SetLabel (std::to_string (knobs.size()) + " knobs, 24 routes");
}
BENCHMARK (BM_IdleLiveModulationFrame)->Unit (benchmark::kMicrosecond);

void BM_KnobPaintFourRoutes (benchmark::State& benchmarkState)
{
    auto& processor = benchmarkProcessor();
    // No routes are stored: the four badges are made by hand, so their number doesn't depend on
    // the tree.
    auto editor = openEditorWithRoutes (processor, 0);
    auto* knob = editor->findKnobControl ("filter_cutoff");
    std::vector<KnobControl::ModulationBadge> badges (4);
    for (int i = 0; i < 4; ++i)
    {
        badges[(size_t) i].row = i;
        badges[(size_t) i].source = i * 5;
        badges[(size_t) i].amount = 0.2f + 0.15f * (float) i;
        badges[(size_t) i].polarity = i % 2;
    }
    knob->setSize (64, 98);
    knob->setModulationBadges (badges);
    const auto scale = (int) benchmarkState.range (0);
    // Scale 2 gives 128 by 196 pixels, four times the area of scale 1.
    juce::Image image (juce::Image::ARGB, knob->getWidth() * scale, knob->getHeight() * scale, true);

    for (auto _ : benchmarkState)
    {
        // A new context for each paint starts without the scale, which would otherwise build up
        // from one iteration to the next.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        knob->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    benchmarkState.SetLabel ("scale " + std::to_string (scale));
}
BENCHMARK (BM_KnobPaintFourRoutes)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_BadgeDragMove (benchmark::State& benchmarkState)
{
    auto& processor = benchmarkProcessor();
    auto editor = openEditorWithRoutes (processor, 24);
    editor->updateKnobModulationBadges();
    auto* knob = editor->findKnobControl ("filter_cutoff");
    // Checked before badge 0 is fetched, as the drag needs an existing route on this knob.
    if (knob == nullptr || knob->getModulationBadges().empty())
    {
        benchmarkState.SkipWithError ("no route on the cutoff knob");
        return;
    }
    auto& handle = knob->getBadgeHandle (0);
    const auto now = juce::Time::getCurrentTime();
    // Builds an event dy pixels below a fixed press point at (4, 4). The last argument marks it as
    // a drag only when dy isn't zero.
    const auto at = [&] (float dy) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 4.0f, 4.0f + dy },
                                 juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &handle, &handle, now,
                                 { 4.0f, 4.0f }, now, 1, dy != 0.0f);
    };
    // The press must come before the drags and the release after them, so the whole timed loop is
    // a single gesture.
    handle.mouseDown (at (0.0f));
    // The counter makes the offset run from -19 up to 19, jump to -20 and climb again, so each
    // move differs from the one before.
    int step = 0;
    for (auto _ : benchmarkState)
        handle.mouseDrag (at ((float) (++step % 40) - 20.0f));
    handle.mouseUp (at (0.0f));
    // The processor outlives this benchmark, so the undo steps left by the drag are dropped, after
    // the release so that its own are included.
    processor.getUndoManager().clearUndoHistory();
    benchmarkState.SetLabel ("24 rows");
}
BENCHMARK (BM_BadgeDragMove)->Unit (benchmark::kMicrosecond);
} // namespace
