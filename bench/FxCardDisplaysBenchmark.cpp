// One UI frame of the animated parts of the FX cards: a multimode filter's
// response display, an OTT panel and the rotary and cassette consoles, each
// advanced (telemetry read, rotors, tape generators) and painted at scale 1
// and 2 (software rendering into an image, as the snapshot tool draws).

#include "plugin/PluginProcessor.h"
#include "parameters/ParameterIds.h"
#include "ui/fx/CassetteShellConsole.h"
#include "ui/fx/OttDynamicsPanel.h"
#include "ui/fx/ResponseDisplay.h"
#include "ui/fx/RotarySpeedConsole.h"

#include <benchmark/benchmark.h>

namespace
{
/** The card parts on one component as their cards place them. JUCE and the
    processor live until the process ends, unfreed (see FxRackPageBenchmark). */
struct CardDisplays
{
    CardDisplays()
    {
        using namespace marlume::parameters::ids;
        processor.assignFxSlot (1, "multimode_filter", -1, 1, marlume::fx::ParallelFxBranch::A);
        processor.assignFxSlot (2, "ott", -1, 1, marlume::fx::ParallelFxBranch::A);
        auto& state = processor.getParameterState();
        if (auto* mode = state.getParameter (fxRack::multimodeFilter[0][0]))
            mode->setValueNotifyingHost (mode->convertTo0to1 (7.0f)); // comb: the most peaks
        if (auto* age = state.getParameter (fxRack::cassette[2][4]))
            age->setValueNotifyingHost (1.0f);
        for (auto* id : { fxRack::cassette[2][2], fxRack::cassette[2][3] })
            state.getParameter (id)->setValueNotifyingHost (0.7f);

        frame.setBounds (0, 0, 540, 260);
        filter.setBounds (0, 0, 262, 97);
        ott.setBounds (270, 0, 262, 122);
        rotary.setBounds (0, 130, 247, 110);
        cassette.setBounds (270, 130, 262, 52);
        for (auto* c : std::initializer_list<juce::Component*> { &filter, &ott, &rotary, &cassette })
            frame.addAndMakeVisible (c);
    }

    void advance()
    {
        filter.refreshUiFrame (1.0 / 24.0);
        ott.refreshUiFrame (1.0 / 24.0);
        rotary.refreshUiFrame (1.0 / 24.0);
        cassette.refreshUiFrame (1.0 / 24.0);
    }

    juce::ScopedJuceInitialiser_GUI* library = new juce::ScopedJuceInitialiser_GUI();
    MARLUMEAudioProcessor& processor = *new MARLUMEAudioProcessor();
    juce::Component frame;
    marlume::ui::ResponseDisplay filter { processor, processor.getParameterState(), 1, marlume::parameters::ids::fxRack::multimodeFilter[0] };
    marlume::ui::OttDynamicsPanel ott { processor, processor.getParameterState(), 2, marlume::parameters::ids::fxRack::ott[1] };
    marlume::ui::RotarySpeedConsole rotary { [] { return 1; } };
    marlume::ui::CassetteShellConsole cassette { processor.getParameterState().getRawParameterValue (marlume::parameters::ids::fxRack::cassette[2][2]),
                                                 processor.getParameterState().getRawParameterValue (marlume::parameters::ids::fxRack::cassette[2][3]),
                                                 processor.getParameterState().getRawParameterValue (marlume::parameters::ids::fxRack::cassette[2][4]) };
};

CardDisplays& displays()
{
    static auto* shared = new CardDisplays();
    return *shared;
}

void BM_FxCardDisplaysFrame (benchmark::State& state)
{
    auto& d = displays();
    const auto scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, (int) ((float) d.frame.getWidth() * scale), (int) ((float) d.frame.getHeight() * scale), true);
    for (auto _ : state)
    {
        d.advance();
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        d.frame.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_FxCardDisplaysFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_FxCardDisplaysAdvanceOnly (benchmark::State& state)
{
    auto& d = displays();
    for (auto _ : state)
        d.advance();
}
BENCHMARK (BM_FxCardDisplaysAdvanceOnly)->Unit (benchmark::kMicrosecond);
} // namespace
