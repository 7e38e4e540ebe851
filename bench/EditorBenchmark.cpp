// The editor's cost on the message thread: building the window up to its
// first full picture, repainting the whole window (with its artwork and knob
// strips) at scale 1 and 2, and one frame of the frame timer with nothing
// changed. Goals: construction to first paint within 300 ms; a full repaint
// at scale 2 within one 60 Hz frame (16 ms); an idle frame within 0.2 ms.
// Software rendering into an image, as the snapshot tool draws. The idle
// frame needs a display (the timer does nothing for a hidden window): run
// under xvfb-run.

#include "bench/GuiBenchmarkRuntime.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

namespace
{
MARLUMEAudioProcessor& benchmarkProcessor()
{
    static marlume::bench::GuiBenchmarkRuntime runtime;
    return runtime.getProcessor();
}

std::unique_ptr<MARLUMEAudioProcessorEditor> openEditor (MARLUMEAudioProcessor& processor)
{
    return std::unique_ptr<MARLUMEAudioProcessorEditor> (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor.createEditor()));
}

void BM_EditorConstructionToFirstPaint (benchmark::State& state)
{
    auto& processor = benchmarkProcessor();
    processor.editorWidth = 0;
    for (auto _ : state)
    {
        auto editor = openEditor (processor);
        editor->setVisible (true);
        auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (picture.getPixelAt (600, 300));
    }
}
BENCHMARK (BM_EditorConstructionToFirstPaint)->Unit (benchmark::kMillisecond);

void BM_EditorFullRepaint (benchmark::State& state)
{
    auto& processor = benchmarkProcessor();
    const auto scale = (int) state.range (0);
    auto editor = openEditor (processor);
    editor->setVisible (true);
    editor->setSize (MARLUMEAudioProcessorEditor::designWidth * scale, MARLUMEAudioProcessorEditor::designHeight * scale);
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string (scale));
}
BENCHMARK (BM_EditorFullRepaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void BM_EditorIdleFrame (benchmark::State& state)
{
    auto& processor = benchmarkProcessor();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }
    auto editor = openEditor (processor);
    editor->setVisible (true);
    editor->addToDesktop (0);
    for (int i = 0; i < 8; ++i) // settle: resynchronisation and first caches
        editor->advanceUiFrameForTesting();

    for (auto _ : state)
        editor->advanceUiFrameForTesting();
    state.SetLabel (editor->isShowing() ? "showing" : "hidden");
}
BENCHMARK (BM_EditorIdleFrame)->Unit (benchmark::kMicrosecond);

/** Counts the repaints a component (and its children) asks for and passes
    them on to the window, which then paints the area (blank: the count
    stands in for the component's picture while it is attached). */
class RepaintCount final : public juce::CachedComponentImage
{
public:
    int count = 0;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++count > 0; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++count > 0; }
    void releaseResources() override {}
};

// The idle frame of the synth page with its voice mode (mono, so the Legato
// row shows), XY pad, performance strip, sub-wave selector and routing glyph
// on screen; the label gives how many repaints they asked for over all
// measured frames (the goal: none).
void BM_EditorIdleFrameWithSynthSections (benchmark::State& state)
{
    auto& processor = benchmarkProcessor();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }
    auto& parameters = processor.getParameterState();
    auto* mode = parameters.getParameter ("voice_mode");
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f));
    auto editor = openEditor (processor);
    editor->setVisible (true);
    editor->addToDesktop (0);
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
    for (int i = 0; i < 8; ++i)
        editor->advanceUiFrameForTesting();

    std::vector<juce::Component*> sections { editor->getVoiceModeControl(), editor->getXYPad(), editor->getPerformanceStrip() };
    for (auto* child : editor->getContent().getChildren())
        if (dynamic_cast<marlume::ui::SubWaveformSelectorControl*> (child) != nullptr
            || dynamic_cast<marlume::ui::FilterRoutingButton*> (child) != nullptr)
            sections.push_back (child);
    std::vector<RepaintCount*> counts;
    for (auto* section : sections)
    {
        counts.push_back (new RepaintCount());
        section->setCachedComponentImage (counts.back());
        counts.back()->count = 0; // attaching repaints once
    }

    for (auto _ : state)
        editor->advanceUiFrameForTesting();

    int repaints = 0;
    for (auto* count : counts)
        repaints += count->count;
    for (auto* section : sections)
        section->setCachedComponentImage (nullptr);
    mode->setValueNotifyingHost (mode->convertTo0to1 (0.0f));
    state.SetLabel (std::string (editor->isShowing() ? "showing" : "hidden") + ", " + std::to_string (sections.size())
                    + " sections, repaints " + std::to_string (repaints));
}
BENCHMARK (BM_EditorIdleFrameWithSynthSections)->Unit (benchmark::kMicrosecond);

// An idle frame with the LFO panel on screen: LFO 2 selected with its drawn
// shape on (pencil and preview shown) and two routes on its rate control,
// whose pills and arcs are checked every frame. The label counts the rate
// control's frame repaints over the run (0 when idle frames draw nothing).
void BM_EditorIdleFrameLfoPanel (benchmark::State& state)
{
    auto& processor = benchmarkProcessor();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }
    auto editor = openEditor (processor);
    editor->setVisible (true);
    editor->addToDesktop (0);
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
    auto& tabs = *editor->getLfoTabs();
    tabs.selectTab (1);
    auto shape = processor.getCustomLfoShape (1);
    shape.enabled = true;
    processor.setCustomLfoShape (1, shape);
    auto& rate = tabs.getPage (1).getRateControl();
    marlume::ui::RateControlCore::ModulationBadge envelope, macro;
    envelope.source = 0;
    envelope.amount = 0.4f;
    macro.row = 1;
    macro.source = 8;
    macro.amount = -0.3f;
    macro.polarity = 1;
    rate.setModulationBadges ({ envelope, macro });
    for (int i = 0; i < 8; ++i)
        editor->advanceUiFrameForTesting();

    const auto repaints = rate.getFrameRepaintCount();
    for (auto _ : state)
        editor->advanceUiFrameForTesting();
    state.SetLabel (std::string (tabs.getPreview().isShowing() ? "panel showing" : "panel hidden") + ", rate repaints "
                    + std::to_string (rate.getFrameRepaintCount() - repaints));
    shape.enabled = false;
    processor.setCustomLfoShape (1, shape);
}
BENCHMARK (BM_EditorIdleFrameLfoPanel)->Unit (benchmark::kMicrosecond);
} // namespace
