// The filter and wave displays on the message thread: one filter-analyzer
// paint (grid, curve with fill, handle and stereo curves, soft edges) at
// scale 1 and 2 and, apart, the frame's spectrum update (the control skips
// it while it is not on screen, as here), one paint of an oscillator's wave
// stack while its inputs hold (a copy of its image) and while its position
// moves (drawn afresh), and 250 preview steps of each of the four poly LFOs
// (the most a frame may run). Software rendering into an image, as the
// snapshot tool draws.

#include "dsp/SynthScopeSpectrum.h"
#include "bench/GuiBenchmarkRuntime.h"
#include "plugin/PluginProcessor.h"
#include "ui/synth/FilterAnalyzerControl.h"
#include "ui/controls/IdleLfoWavePreview.h"
#include "ui/synth/WaveAnalyzerControl.h"

#include <benchmark/benchmark.h>

namespace
{
MARLUMEAudioProcessor& displayProcessor()
{
    static marlume::bench::GuiBenchmarkRuntime runtime;
    return runtime.getProcessor();
}

void setRaw (MARLUMEAudioProcessor& processor, const juce::String& id, float raw)
{
    if (auto* p = processor.getParameterState().getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
}

void BM_FilterAnalyzerFrame (benchmark::State& state)
{
    auto& processor = displayProcessor();
    setRaw (processor, "filter_model", 3.0f); // LP 24
    setRaw (processor, "filter_resonance", 0.6f);
    const auto scale = (float) state.range (0);
    marlume::ui::FilterAnalyzerControl control (processor, processor.getParameterState());
    control.setBounds (0, 0, 318, 132);
    auto shown = control.getTargetSnapshot();
    shown.cutoffHz = 900.0f;
    shown.cutoffLeftHz = 1100.0f;
    shown.cutoffRightHz = 760.0f;
    control.setDisplayedState (shown);
    juce::Image image (juce::Image::ARGB, (int) (318 * scale), (int) (132 * scale), true);

    for (auto _ : state)
    {
        control.refreshDisplay (1.0 / 24.0);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        control.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_FilterAnalyzerFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_ScopeSpectrumUpdate (benchmark::State& state)
{
    marlume::dsp::SynthScopeSpectrum spectrum;
    std::array<float, marlume::dsp::SynthScopeSpectrum::frameSize> frame {};
    juce::Random random (7);
    for (auto& s : frame)
        s = random.nextFloat() - 0.5f;
    for (auto _ : state)
    {
        spectrum.analyse (frame, 48000.0, 1.0 / 24.0);
        benchmark::DoNotOptimize (spectrum.getBandLevels()[40]);
    }
}
BENCHMARK (BM_ScopeSpectrumUpdate)->Unit (benchmark::kMicrosecond);

void BM_WaveStackPaint (benchmark::State& state)
{
    auto& processor = displayProcessor();
    setRaw (processor, "osc1_discrete_source", 0.0f);
    marlume::ui::WaveAnalyzerControl control (processor, processor.getParameterState(), "osc1_wave_position", "VCO I", false);
    control.setBounds (0, 0, 250, 120);
    juce::Image image (juce::Image::ARGB, 250, 120, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        control.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_WaveStackPaint)->Unit (benchmark::kMicrosecond);

// The same paint while the wave position moves every frame (a drag or
// automation): the stack is drawn afresh each time.
void BM_WaveStackPaintMoving (benchmark::State& state)
{
    auto& processor = displayProcessor();
    setRaw (processor, "osc1_discrete_source", 0.0f);
    marlume::ui::WaveAnalyzerControl control (processor, processor.getParameterState(), "osc1_wave_position", "VCO I", false);
    control.setBounds (0, 0, 250, 120);
    juce::Image image (juce::Image::ARGB, 250, 120, true);
    int frame = 0;
    for (auto _ : state)
    {
        setRaw (processor, "osc1_wave_position", (float) (++frame % 100) / 100.0f);
        juce::Graphics g (image);
        control.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_WaveStackPaintMoving)->Unit (benchmark::kMicrosecond);

void BM_IdleLfoPreview250Steps (benchmark::State& state)
{
    auto& processor = displayProcessor();
    for (int k = 1; k <= 4; ++k)
        setRaw (processor, "lfo" + juce::String (k) + "_mode", 1.0f);
    marlume::ui::IdleLfoWavePreview preview (processor.getParameterState());
    std::uint64_t notes = 0;
    for (auto _ : state)
    {
        preview.advance (0.25, 128.0, ++notes, 0xFu);
        benchmark::DoNotOptimize (preview.getOutputs (3).centre);
    }
    state.SetLabel ("4 LFOs x 250 steps");
}
BENCHMARK (BM_IdleLfoPreview250Steps)->Unit (benchmark::kMicrosecond);
} // namespace
