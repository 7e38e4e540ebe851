/*
 * Drives the idle LFO preview with frame times, a tempo, a running note count and a bit mask of
 * LFOs, and checks what its models then hold. The first test runs a second ModulationLFO beside
 * it, fed from the preview's own parameters and table, and expects equal output after each frame.
 * The others pin down how frame time becomes whole steps of 1 ms, and what odd tempos, odd frame
 * times and a damaged stored shape turn into.
 */
#include "modulation/CustomLfoShape.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/IdleLfoWavePreview.h"

#include <cmath>

using marlume::modulation::ModulationLFO;
using marlume::ui::IdleLfoWavePreview;

namespace
{
class IdlePreview : public marlume::test::ProcessorFixture
{
protected:
    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    // Takes the value in the parameter's own units and converts it to the 0 to 1 form that the
    // notifying call expects. The id must name an existing parameter, as the lookup result is used
    // directly.
    void setRaw (const juce::String& id, float raw)
    {
        auto& p = *state().getParameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (raw));
    }
    // The index counts from 0 but the parameter ids count from 1, so makePoly (2) sets lfo3_mode.
    void makePoly (int lfo, bool poly = true) { setRaw ("lfo" + juce::String (lfo + 1) + "_mode", poly ? 1.0f : 0.0f); }

    /** One step of the engine's model fed as the preview feeds it. */
    static void feed (ModulationLFO& model, const IdleLfoWavePreview& preview, int lfo, double tempo)
    {
        auto p = preview.readParameters (lfo);
        // The model gets a pointer into the preview's table, so the preview has to outlive the
        // model's use of it.
        p.customShape = &preview.getTable (lfo);
        p.customShapeGeneration = preview.getTable (lfo).generation;
        model.setParameters (p);
        if (model.getTempoBpm() != tempo)
            model.setTempoBpm (tempo);
    }
};
} // namespace

TEST_F (IdlePreview, MatchesTheEngineModelFedAlikeWithACustomShape)
{
    makePoly (0);
    setRaw ("lfo1_rate", 3.0f);
    setRaw ("lfo1_retrigger", 1.0f);
    marlume::modulation::CustomLfoShape shape;
    shape.enabled = true;
    shape.linked = false;
    shape.pointCount = 3;
    shape.points[0] = { 0.0f, 0.2f, 0.5f };
    shape.points[1] = { 0.4f, 1.0f, -0.3f };
    shape.points[2] = { 1.0f, 0.0f, 0.0f };
    auto lfos = state().state.getOrCreateChildWithName ("custom_lfos", nullptr);
    lfos.setProperty ("version", 1, nullptr);
    lfos.appendChild (shape.toState (0), nullptr);

    IdleLfoWavePreview preview (state());
    ModulationLFO engine;
    engine.setSampleRate (1000.0);
    engine.updateCachedControlValues();

    std::uint64_t notes = 0;
    bool started = false;
    double remainder = 0.0;
    for (int frame = 0; frame < 60; ++frame)
    {
        const auto dt = frame == 20 ? 1.0 : 1.0 / 24.0; // one long gap: 250 steps only
        if (frame % 17 == 5)
            notes += 3; // several notes between two frames restart it once
        preview.advance (dt, 90.0, notes, 0x1u);

        // Mirrors the step count expected of the preview. A frame of 1/24 s is 41.67 steps: 41 run
        // and 0.67 carries over, so the next frame runs 42.
        const auto s = std::min (dt, 0.25) * 1000.0 + remainder;
        const auto steps = (int) s;
        remainder = s - steps;
        feed (engine, preview, 0, 90.0);
        // The reset comes after the first feed and before any step, so the engine starts with its
        // parameters already set.
        if (! started)
            engine.reset(), started = true;
        if (frame % 17 == 5)
            engine.noteOn();
        for (int i = 0; i < steps; ++i)
            engine.getNextOutput();

        // Exact equality holds only if both sides took the same steps in the same order. The loop
        // stops at the first frame that differs, as later ones would only repeat the error.
        ASSERT_EQ (preview.getOutputs (0).centre, engine.getOutputs().centre) << frame;
        EXPECT_NEAR (preview.getStepRemainder(), remainder, 1.0e-9);
    }
    EXPECT_TRUE (preview.getTable (0).enabled);
    std::array<float, marlume::modulation::CustomLfoTable::numSamples> rendered {};
    shape.render (rendered);
    EXPECT_EQ (preview.getTable (0).samples, rendered);
}

TEST_F (IdlePreview, StepCapRemainderMaskAndMonoMode)
{
    makePoly (0);
    makePoly (1, false); // Mono: never moves
    setRaw ("lfo1_rate", 1.0f);
    IdleLfoWavePreview preview (state());

    // 0.0125 s is 12.5 steps, so 12 run and half a step is kept. The mask 0x3 selects the first
    // two LFOs.
    preview.advance (0.0125, 120.0, 0, 0x3u);
    EXPECT_NEAR (preview.getStepRemainder(), 0.5, 1.0e-9);
    const auto phaseAfter12 = preview.getModel (0).getPhase();
    preview.advance (0.0125, 120.0, 0, 0x3u); // 12.5 + 0.5 → 13 steps, nothing left over
    EXPECT_NEAR (preview.getStepRemainder(), 0.0, 1.0e-9);
    EXPECT_NEAR (preview.getModel (0).getPhase() - phaseAfter12, 13 * preview.getModel (0).getPhaseIncrement(), 1.0e-9);

    const auto before = preview.getModel (0).getPhase();
    preview.advance (5.0, 120.0, 0, 0x3u);
    // The 5 s frame is cut to 0.25 s, which is 250 steps. Adding 1 before fmod keeps the
    // difference positive when the phase has wrapped past 1 in between.
    EXPECT_NEAR (std::fmod (preview.getModel (0).getPhase() - before + 1.0, 1.0), std::fmod (250 * preview.getModel (0).getPhaseIncrement(), 1.0), 1.0e-9);
    // A freshly built preview gives the starting phase to compare the mono LFO with.
    EXPECT_EQ (preview.getModel (1).getPhase(), IdleLfoWavePreview (state()).getModel (1).getPhase());

    const auto masked = preview.getModel (0).getPhase();
    preview.advance (0.1, 120.0, 0, 0x2u); // LFO 1 outside the mask
    EXPECT_EQ (preview.getModel (0).getPhase(), masked);
}

TEST_F (IdlePreview, TempoFallsBackAndClamps)
{
    makePoly (2);
    setRaw ("lfo3_sync", 1.0f);
    IdleLfoWavePreview preview (state());
    // Zero, negative and NaN tempos become 120, while real ones are held between 20 and 300.
    const std::pair<double, double> cases[] = { { 0.0, 120.0 }, { -4.0, 120.0 }, { std::nan (""), 120.0 }, { 5.0, 20.0 }, { 900.0, 300.0 }, { 140.0, 140.0 } };
    for (const auto& [given, used] : cases)
    {
        preview.advance (0.01, given, 0, 0x4u);
        EXPECT_EQ (preview.getModel (2).getTempoBpm(), used) << given;
    }
    for (const auto dt : { std::nan (""), -1.0, 1.0e300 })
    {
        preview.advance (dt, 120.0, 0, 0x4u);
        EXPECT_TRUE (std::isfinite (preview.getOutputs (2).centre));
    }
}

TEST_F (IdlePreview, MalformedShapeReadsAsTheDefault)
{
    makePoly (3);
    auto lfos = state().state.getOrCreateChildWithName ("custom_lfos", nullptr);
    lfos.setProperty ("version", 1, nullptr);
    juce::ValueTree bad ("shape");
    bad.setProperty ("index", 3, nullptr);
    bad.setProperty ("enabled", true, nullptr);
    // The impossible point count makes the whole entry count as damaged, so its enabled flag is
    // dropped along with its points.
    bad.setProperty ("point_count", 99, nullptr);
    lfos.appendChild (bad, nullptr);
    IdleLfoWavePreview preview (state());
    preview.advance (0.1, 120.0, 1, 0x8u);
    std::array<float, marlume::modulation::CustomLfoTable::numSamples> fallback {};
    marlume::modulation::CustomLfoShape().render (fallback);
    EXPECT_EQ (preview.getTable (3).samples, fallback);
    EXPECT_FALSE (preview.getTable (3).enabled);
}
