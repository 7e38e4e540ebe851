// The effect cards on the message thread: opening the editor, whose rack
// builds all 16 cards with every effect's controls (about 1,330 knobs); the
// 16 cards alone; one card switching its effect type; and one paint of a row
// of four cards at scale 2 (software rendering, as the snapshot tool draws).

#include "bench/GuiBenchmarkRuntime.h"
#include "ui/PluginEditor.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/fx/FxSlotModule.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
MARLUMEAudioProcessor& cardProcessor()
{
    // One runtime, created on first use, serves every benchmark in this file. Changes to its
    // processor therefore carry over from one benchmark to the next.
    static marlume::bench::GuiBenchmarkRuntime runtime;
    return runtime.getProcessor();
}

std::unique_ptr<MARLUMEAudioProcessorEditor> openEditor()
{
    // The caller owns the editor. The cast has to succeed, since callers use the result without a
    // check.
    return std::unique_ptr<MARLUMEAudioProcessorEditor> (dynamic_cast<MARLUMEAudioProcessorEditor*> (cardProcessor().createEditor()));
}

int knobCount (MARLUMEAudioProcessorEditor& editor)
{
    int knobs = 0;
    // Slots are numbered from 1, so the loop runs from 1 to 16 inclusive.
    for (int slot = 1; slot <= 16; ++slot)
        knobs += (int) editor.getFxRackPage()->getRackViewport().getCard (slot).getModulatableKnobs().size();
    return knobs;
}

void BM_FxEditorOpenWith16Cards (benchmark::State& state)
{
    int knobs = 0;
    for (auto _ : state)
    {
        // The editor dies at the end of each iteration, so the time covers closing it and counting
        // its knobs as well as opening it.
        auto editor = openEditor();
        knobs = knobCount (*editor);
        benchmark::DoNotOptimize (editor.get());
    }
    state.SetLabel (std::to_string (knobs) + " card knobs");
}
BENCHMARK (BM_FxEditorOpenWith16Cards)->Unit (benchmark::kMillisecond);

void BM_FxSixteenCardsAlone (benchmark::State& state)
{
    // Opened outside the timed loop, as the cards need an editor to refer to. Only building and
    // destroying the 16 extra cards is timed.
    auto host = openEditor();
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<marlume::ui::FxSlotModule>> cards;
        for (int slot = 1; slot <= 16; ++slot)
            cards.push_back (std::make_unique<marlume::ui::FxSlotModule> (cardProcessor(), *host, slot));
        benchmark::DoNotOptimize (cards.data());
    }
}
BENCHMARK (BM_FxSixteenCardsAlone)->Unit (benchmark::kMillisecond);

void BM_FxCardTypeSwitch (benchmark::State& state)
{
    // Declared before the card so that it is destroyed after it.
    auto host = openEditor();
    marlume::ui::FxSlotModule card (cardProcessor(), *host, 1);
    marlume::fx::FxSlotSnapshot shimmer, delay;
    shimmer.slotId = delay.slotId = 1;
    shimmer.type = "shimmer_reverb";
    delay.type = "stereo_delay";
    shimmer.generation = 1;
    delay.generation = 2;
    bool flip = false;
    for (auto _ : state)
    {
        // The first pass shows the shimmer, the second the delay, and so on, so each iteration
        // really changes the type.
        flip = ! flip;
        card.setSnapshot (flip ? shimmer : delay, 1);
        // The preferred width is read after the snapshot is set, so the size follows the new type.
        card.setSize (card.getPreferredWidth(), 256);
    }
}
BENCHMARK (BM_FxCardTypeSwitch)->Unit (benchmark::kMicrosecond);

void BM_FxCardRowPaint (benchmark::State& state)
{
    auto& processor = cardProcessor();
    // The processor is shared, so the rack is emptied before the four slots are filled.
    processor.clearFxRack();
    const char* types[] { "shimmer_reverb", "algorithmic_reverb", "stereo_delay", "ping_pong_delay" };
    for (int i = 0; i < 4; ++i)
        processor.assignFxSlot (i + 1, types[i], -1, 1, marlume::fx::ParallelFxBranch::A);
    auto editor = openEditor();
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::fx);
    auto& rack = editor->getFxRackPage()->getRackViewport();
    rack.refresh();
    // After this error the timed loop does not run, but the function carries on to the clean-up at
    // its end.
    if (rack.getVisibleSlotCount() != 4)
        state.SkipWithError ("four cards are not shown");

    const auto scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, (int) ((float) rack.getWidth() * scale), (int) ((float) rack.getHeight() * scale), true);
    for (auto _ : state)
    {
        // A new context per paint keeps the transform from building up: a reused one would scale
        // by 2, then 4, then 8.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        rack.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
    // Leaves an empty rack for whichever benchmark runs next.
    processor.clearFxRack();
}
BENCHMARK (BM_FxCardRowPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
