#include "dsp/synth/DspEngine.h"
#include "tests/support/ProductParameterFixture.h"

using marlume::dsp::EngineStage;
using marlume::dsp::EngineStageTrace;

namespace
{
class DspEngineBlock : public marlume::test::ProductParameterFixture
{
protected:
    void SetUp() override
    {
        dspEngine->prepare (48000.0, 512, 2);
        engine().setStageTraceForDebug (&stageTrace);
    }

    void TearDown() override { engine().setStageTraceForDebug (nullptr); }

    marlume::dsp::DspEngine& engine() { return *dspEngine; }

    std::unique_ptr<marlume::dsp::DspEngine> dspEngine = std::make_unique<marlume::dsp::DspEngine>();

    void runBlock (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, juce::jmax (1, numSamples));
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, numSamples);
        juce::MidiBuffer midi;
        marlume::arp::HostTransportInfo transport;
        engine().process (view, midi, parameterState(), transport, nullptr);
    }

    std::vector<EngineStage> recorded() const
    {
        return { stageTrace.stages.begin(), stageTrace.stages.begin() + stageTrace.count };
    }

    int countOf (EngineStage stage) const
    {
        const auto stages = recorded();
        return (int) std::count (stages.begin(), stages.end(), stage);
    }

    EngineStageTrace stageTrace;
};
} // namespace

TEST_F (DspEngineBlock, StagesRunInTheirFixedOrder)
{
    engine().setUiTelemetryEnabled (true);
    engine().requestReset();
    runBlock (256);

    const std::vector<EngineStage> expected {
        EngineStage::takeExpansionSettings, EngineStage::takeUserWavetables, EngineStage::takeCustomLfoTables,
        EngineStage::telemetrySwitch, EngineStage::clearOutput, EngineStage::serveResetRequest,
        EngineStage::transport, EngineStage::synthControlFirstPart, EngineStage::modulationScope0,
        EngineStage::synthControlSecondPart, EngineStage::applyControlBlock, EngineStage::arpeggiatorSettings,
        EngineStage::arpeggiatorRouter, EngineStage::rackMidiEvents, EngineStage::renderSynth,
        EngineStage::userWavetableCrossfade, EngineStage::audioFollower, EngineStage::synthTelemetry,
        EngineStage::modulationScope1, EngineStage::rackParameterBlocks, EngineStage::fxRack,
        EngineStage::outputStage, EngineStage::outputTelemetry
    };
    EXPECT_EQ (recorded(), expected);
    EXPECT_EQ (stageTrace.overflow, 0);
}

TEST_F (DspEngineBlock, SeveralResetRequestsAreServedOnce)
{
    engine().requestReset();
    engine().requestReset();
    EXPECT_TRUE (engine().isResetRequested());

    runBlock (64);
    runBlock (64);
    EXPECT_EQ (countOf (EngineStage::serveResetRequest), 1);
    EXPECT_FALSE (engine().isResetRequested());
}

TEST_F (DspEngineBlock, AnEmptyBlockRunsEveryStageButWritesNoTelemetry)
{
    engine().setUiTelemetryEnabled (true);
    runBlock (128);
    marlume::dsp::OutputLevels before;
    ASSERT_TRUE (engine().readOutputLevels (before));

    stageTrace.clear();
    engine().requestReset();
    runBlock (0);

    EXPECT_EQ (countOf (EngineStage::serveResetRequest), 1);
    EXPECT_EQ (countOf (EngineStage::fxRack), 1);
    EXPECT_EQ (countOf (EngineStage::outputStage), 1);
    EXPECT_EQ (countOf (EngineStage::synthTelemetry), 0);
    EXPECT_EQ (countOf (EngineStage::outputTelemetry), 0);

    marlume::dsp::OutputLevels after;
    ASSERT_TRUE (engine().readOutputLevels (after));
    EXPECT_EQ (after.peakLeft, before.peakLeft);
    EXPECT_EQ (after.rmsRight, before.rmsRight);
}

TEST_F (DspEngineBlock, HostTempoFallsBackToTheLastValidOne)
{
    engine().setUiTelemetryEnabled (true);
    marlume::arp::HostTransportInfo transport;
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    engine().process (buffer, midi, parameterState(), transport, nullptr);
    EXPECT_EQ (engine().getTelemetryTempo(), 120.0);

    transport.hasBpm = true;
    transport.bpm = 150.0;
    engine().process (buffer, midi, parameterState(), transport, nullptr);
    EXPECT_EQ (engine().getTelemetryTempo(), 150.0);

    for (const auto bad : { 0.0, -10.0, std::numeric_limits<double>::quiet_NaN() })
    {
        transport.bpm = bad;
        engine().process (buffer, midi, parameterState(), transport, nullptr);
        EXPECT_EQ (engine().getTelemetryTempo(), 150.0);
    }
}
