// The effect edition's editor on the message thread: opening the window up
// to its first full picture (the lower area's background cache included, as
// every new window builds it), a full repaint at scale 1 and 2, and one
// frame of the frame timer with nothing changed. Software rendering into an
// image, as the snapshot tool draws. The idle frame needs a display (the
// timer does nothing for a hidden window): run through
// tests/ui/window/with_display.sh.

#include "editions/effect/EffectEditionDescription.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

namespace
{
/** JUCE's GUI runtime and one effect-edition processor, torn down in the
    order JUCE needs (see bench/GuiBenchmarkRuntime.h: the desktop first, so
    the shutdown list outlives the runtime; the processor before the
    runtime). */
class EffectBenchmarkRuntime
{
public:
    EffectBenchmarkRuntime() : shutdownListFirst ((juce::Desktop::getInstance(), true)) {}

    MARLUMEAudioProcessor& get() noexcept { return processor; }

private:
    juce::ScopedJuceInitialiser_GUI juceLibrary;
    bool shutdownListFirst;
    MARLUMEAudioProcessor processor { marlume::product::makeEffectEditionDescription() };
};

MARLUMEAudioProcessor& effectProcessor()
{
    static EffectBenchmarkRuntime runtime;
    return runtime.get();
}

std::unique_ptr<juce::AudioProcessorEditor> openEditor (MARLUMEAudioProcessor& processor)
{
    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
}

void BM_EffectEditorOpeningToFirstPaint (benchmark::State& state)
{
    auto& processor = effectProcessor();
    processor.editorWidth = 0;
    for (auto _ : state)
    {
        auto editor = openEditor (processor);
        editor->setVisible (true);
        auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (picture.getPixelAt (600, 500));
    }
}
BENCHMARK (BM_EffectEditorOpeningToFirstPaint)->Unit (benchmark::kMillisecond);

void BM_EffectEditorFullRepaint (benchmark::State& state)
{
    auto& processor = effectProcessor();
    const auto scale = (int) state.range (0);
    auto editor = openEditor (processor);
    editor->setVisible (true);
    editor->setSize (1160 * scale, 742 * scale);
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel (std::to_string (editor->getWidth()) + " x " + std::to_string (editor->getHeight()));
}
BENCHMARK (BM_EffectEditorFullRepaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void BM_EffectEditorIdleFrame (benchmark::State& state)
{
    auto& processor = effectProcessor();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }
    auto window = openEditor (processor);
    auto* editor = dynamic_cast<MARLUMEAudioProcessorEditor*> (window.get());
    if (editor == nullptr)
    {
        state.SkipWithError ("the effect edition's window is not the shared editor");
        return;
    }
    editor->setVisible (true);
    editor->addToDesktop (0);
    for (int i = 0; i < 8; ++i) // settle: resynchronisation and first caches
        editor->advanceUiFrameForTesting();

    for (auto _ : state)
        editor->advanceUiFrameForTesting();
    state.SetLabel (editor->isShowing() ? "showing" : "hidden");
}
BENCHMARK (BM_EffectEditorIdleFrame)->Unit (benchmark::kMicrosecond);
} // namespace
