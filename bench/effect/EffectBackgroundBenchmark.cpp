// The effect editor's background: building it (image decoding and the lower
// area's socket cache, as the window's opening pays it) and one full repaint
// of the 1160 x 742 canvas at scale 1 and 2, per page.

#include "editions/effect/EffectBackgroundPainter.h"

#include <benchmark/benchmark.h>

namespace
{
void ensureJuce()
{
    static juce::ScopedJuceInitialiser_GUI runtime;
}

void effectBackgroundBuild (benchmark::State& state)
{
    ensureJuce();
    for (auto _ : state)
    {
        // Decoding is cached by juce::ImageCache after the first round; the
        // socket cache is composed every time, as each editor does once.
        auto painter = marlume::product::EffectBackgroundPainter::withEmbeddedArtwork();
        benchmark::DoNotOptimize (painter.getLowerBackground().getWidth());
    }
}
BENCHMARK (effectBackgroundBuild)->Unit (benchmark::kMillisecond);

void effectBackgroundRepaint (benchmark::State& state)
{
    ensureJuce();
    const auto scale = (int) state.range (0);
    const auto page = (int) state.range (1);
    const auto painter = marlume::product::EffectBackgroundPainter::withEmbeddedArtwork();
    juce::Image canvas (juce::Image::RGB, 1160 * scale, 742 * scale, false);
    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        painter.paint (g, page);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (effectBackgroundRepaint)->ArgNames ({ "scale", "page" })->Args ({ 1, 2 })->Args ({ 2, 2 })->Args ({ 2, 3 })->Unit (benchmark::kMillisecond);
} // namespace
