// The FX page on the message thread: the per-frame refresh with nothing
// changed (eight cards shown), and one paint of the whole page at scale 1
// and 2 (software rendering into an image, as the snapshot tool draws).

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "ui/fx/FxRackPageComponent.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
/** JUCE, the processor and its editor live until the process ends, unfreed:
    tearing them down among the other statics at exit meets JUCE's shutdown
    list already destroyed. */
marlume::ui::FxRackPageComponent& fxPage()
{
    static const auto* juceLibrary = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new MARLUMEAudioProcessor();
    static auto* editor = [] {
        auto* e = dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor());
        e->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::fx);
        const char* types[] { "shimmer_reverb", "stereo_delay", "rotary", "ott", "bbd_chorus", "cassette", "multimode_filter", "micro_grain" };
        for (int i = 0; i < 8; ++i)
            processor->assignFxSlot (i + 1, types[i], -1, 1, marlume::fx::ParallelFxBranch::A);
        return e;
    }();
    juce::ignoreUnused (juceLibrary);
    auto& page = *editor->getFxRackPage();
    page.refresh();
    return page;
}

void BM_FxPageRefreshUnchanged (benchmark::State& state)
{
    auto& page = fxPage();
    if (page.getRackViewport().getVisibleSlotCount() != 8)
        state.SkipWithError ("eight cards are not shown");
    for (auto _ : state)
        page.refresh();
}
BENCHMARK (BM_FxPageRefreshUnchanged)->Unit (benchmark::kMicrosecond);

void BM_FxPagePaint (benchmark::State& state)
{
    auto& page = fxPage();
    const auto scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, (int) ((float) page.getWidth() * scale), (int) ((float) page.getHeight() * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        page.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_FxPagePaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
