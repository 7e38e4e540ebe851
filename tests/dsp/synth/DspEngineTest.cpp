#include "dsp/OutputRamps.h"
#include "dsp/synth/DspEngine.h"
#include "modulation/ModulationMatrix.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "tests/dsp/synth/EngineDoubles.h"
#include "tests/modulation/TestRoutes.h"
#include "tests/support/ProductParameterFixture.h"

namespace
{
using marlume::dsp::DspEngine;
using marlume::test::CallLog;
using marlume::test::RecordingArpeggiators;
using marlume::test::RecordingEffect;
using marlume::test::RecordingRack;
using marlume::test::RecordingSynth;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** The engine with recording doubles behind its three seams. */
class DspEngineGlue : public marlume::test::ProductParameterFixture
{
protected:
    void SetUp() override
    {
        // The output targets are modulated in the knob space of their parameters.
        marlume::product::registerModulationKnobRanges (parameterState());

        auto synthDouble = std::make_unique<RecordingSynth> (log);
        auto arpsDouble = std::make_unique<RecordingArpeggiators> (log);
        auto rackDouble = std::make_unique<RecordingRack> (log);
        synth = synthDouble.get();
        arps = arpsDouble.get();
        rack = rackDouble.get();
        engine = std::make_unique<DspEngine> (DspEngine::Parts { std::move (synthDouble), std::move (arpsDouble), std::move (rackDouble) });
        engine->prepare (sampleRate, blockSize, 2);
    }

    void runBlock (int numSamples, const marlume::modulation::AssignmentSnapshot* routes = nullptr,
                   const marlume::arp::HostTransportInfo& transport = {})
    {
        output.setSize (2, juce::jmax (1, numSamples), false, false, true);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, numSamples);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
        engine->process (view, midi, parameterState(), transport, routes);
    }

    /** Runs blocks until the 20 ms output ramps have settled. */
    void settle (const marlume::modulation::AssignmentSnapshot* routes = nullptr)
    {
        for (int i = 0; i < 4; ++i)
            runBlock (blockSize, routes);
    }

    /** The parameter's value with the given share of its knob's travel added. */
    float knobValue (const char* id, float travel = 0.0f)
    {
        const auto& range = parameterState().getParameter (id)->getNormalisableRange();
        const auto* value = parameterState().getRawParameterValue (id);
        return range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (value->load()) + travel));
    }

    /** The output gain of the master volume at rest, with the given knob travel added. */
    float outputGain (float travel = 0.0f)
    {
        return knobValue ("master_volume", travel) * marlume::dsp::OutputRamps::masterVolumeFullScaleGain;
    }

    static marlume::modulation::AssignmentSnapshot compile (const std::vector<marlume::modulation::Assignment>& routes)
    {
        return marlume::modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    }

    CallLog log;
    RecordingSynth* synth = nullptr;
    RecordingArpeggiators* arps = nullptr;
    RecordingRack* rack = nullptr;
    std::unique_ptr<DspEngine> engine;
    juce::AudioBuffer<float> output;
    juce::MidiBuffer midi;
};

std::shared_ptr<const marlume::wavetable::UserWavetable> fakeUserWavetable()
{
    // The engine only passes table pointers on; the double never reads them.
    static const char storage = 0;
    return { reinterpret_cast<const marlume::wavetable::UserWavetable*> (&storage), [] (const auto*) {} };
}
} // namespace

TEST_F (DspEngineGlue, StagesReachThePartsInTheirFixedOrder)
{
    RecordingEffect plain (log, false, 0.0f), tracking (log, true, 0.0f);
    rack->addEffect (plain, 0);
    rack->addEffect (tracking, 1);

    marlume::modulation::ExpansionControlState settings;
    settings.stateRestoreGeneration = 1;
    engine->publishExpansionControlState (settings);
    engine->publishUserWavetables (fakeUserWavetable(), nullptr);
    engine->setUiTelemetryEnabled (true);
    engine->requestReset();
    EXPECT_EQ (log.count ("synth.setUiTelemetryEnabled"), 1); // only prepare's: the switch follows in the block

    const auto start = log.calls.size();
    runBlock (256);

    const std::vector<std::string> expected {
        // The user wavetables, then the expansion settings.
        "synth.setUserWavetables", "synth.setExpansionSettings", "synth.setAudioFollowerValue", "synth.restartPerformanceNotes",
        // The telemetry switch, on the audio thread.
        "synth.setUiTelemetryEnabled", "rack.setUiTelemetryEnabled",
        // The reset request.
        "synth.reset", "synth.setAudioFollowerValue", "arps.serveResetRequest", "rack.requestReset",
        // Arpeggiator-scope modulation and the control block, then the arpeggiators.
        "synth.setModulationAssignments", "synth.getModulationSourceValues", "synth.applyControlBlock", "arps.process",
        // One chain for the block: the pitch-tracking scan stops at the first effect that asks.
        "rack.copyPublishedSnapshot", "effect.requiresGlobalPitchTracking", "effect.requiresGlobalPitchTracking",
        "synth.setGlobalPitchTrackingRequired", "synth.renderNextBlock",
        // Effect-scope modulation from the rendered sources, then the rack.
        "synth.getGlobalPitchTrackingState", "synth.getModulationSourceValues", "rack.processInternal",
        "effect.process", "effect.process"
    };
    EXPECT_EQ (log.since (start), expected);
    EXPECT_TRUE (synth->telemetryEnabled);
    EXPECT_NE (synth->userWavetables[0], nullptr);
    EXPECT_EQ (synth->userWavetables[1], nullptr);

    // The crossfade to the new tables ends after 20 ms, in the block that reaches it.
    runBlock (512);
    EXPECT_EQ (log.count ("synth.finishUserWavetableTransitions"), 0);
    runBlock (512);
    EXPECT_EQ (log.count ("synth.finishUserWavetableTransitions"), 1);
}

// The voices follow their output power for the rack's pitch tracking only
// while an effect that asks for it can hear it: not while each such effect
// rests in a settled bypass (unless the diagnosis switch reads every slot).
TEST_F (DspEngineGlue, ASettledBypassAsksNoPitchTracking)
{
    RecordingEffect plain (log, false, 0.0f), tracking (log, true, 0.0f);
    rack->addEffect (plain, 0);
    auto& entry = rack->addEffect (tracking, 1);
    tracking.settlesWhenBypassed = true;
    tracking.resetRackOutputGain (sampleRate);

    const auto required = [this]
    {
        runBlock (blockSize);
        return synth->pitchTrackingRequired;
    };
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();

    entry.bypassed = true;
    EXPECT_TRUE (required()) << "bypassed, not yet settled";
    tracking.processBypassedInRack (block);
    EXPECT_FALSE (required());

    engine->setSettledBypassSkippingEnabledForDebug (false);
    EXPECT_TRUE (required()) << "a rack that reads every slot";
    engine->setSettledBypassSkippingEnabledForDebug (true);
    EXPECT_FALSE (required());

    tracking.settlesWhenBypassed = false;
    tracking.processBypassedInRack (block);
    EXPECT_TRUE (required()) << "bypassed but still fading";

    tracking.settlesWhenBypassed = true;
    tracking.processBypassedInRack (block);
    entry.bypassed = false;
    EXPECT_TRUE (required()) << "the first block back";
}

TEST_F (DspEngineGlue, CustomLfoTablesReachTheControlBlockWithTheirGeneration)
{
    marlume::modulation::CustomLfoTableSet first {};
    first[2].enabled = true;
    first[2].generation = 7;
    for (int i = 0; i < marlume::modulation::CustomLfoTable::numSamples; ++i)
        first[2].samples[(size_t) i] = (float) i / 1024.0f;
    engine->publishCustomLfoTables (first);

    // The tables are taken when the control block is filled: a set published
    // while the block evaluates its first modulation scope still makes it.
    auto second = first;
    second[2].generation = 8;
    second[2].samples[512] = -1.0f;
    log.onCall = [&] (const std::string& call)
    {
        if (call == "synth.setModulationAssignments" && synth->controlBlocks.empty())
            engine->publishCustomLfoTables (second);
    };

    runBlock (256);
    ASSERT_EQ (synth->controlBlocks.size(), 1u);
    const auto& lfos = synth->controlBlocks.back().lfos;
    ASSERT_NE (lfos[2].customShape, nullptr);
    EXPECT_EQ (lfos[2].customShapeGeneration, 8u);
    EXPECT_TRUE (lfos[2].customShape->enabled);
    EXPECT_EQ (lfos[2].customShape->samples, second[2].samples);

    for (const auto other : { 0, 1, 3 })
    {
        ASSERT_NE (lfos[(size_t) other].customShape, nullptr);
        EXPECT_EQ (lfos[(size_t) other].customShapeGeneration, 0u);
        EXPECT_FALSE (lfos[(size_t) other].customShape->enabled);
    }
}

TEST_F (DspEngineGlue, ExpansionSettingsReachTheSynthAndARestoreRestartsItsNotes)
{
    marlume::modulation::ExpansionControlState settings;
    settings.performanceSources.randomSeed = 99;
    settings.stateRestoreGeneration = 1;
    engine->publishExpansionControlState (settings);

    runBlock (128);
    ASSERT_EQ (synth->expansionSettings.size(), 1u);
    EXPECT_EQ (synth->expansionSettings.back(), settings);
    EXPECT_EQ (log.count ("synth.restartPerformanceNotes"), 1);

    // Nothing new: the synth is not told again; the follower value goes every block.
    runBlock (128);
    EXPECT_EQ (synth->expansionSettings.size(), 1u);
    EXPECT_EQ (synth->followerValues.size(), 2u);

    // New settings from the same restore: handed on, the note sequence goes on.
    settings.performanceSources.randomSeed = 100;
    engine->publishExpansionControlState (settings);
    runBlock (128);
    ASSERT_EQ (synth->expansionSettings.size(), 2u);
    EXPECT_EQ (synth->expansionSettings.back().performanceSources.randomSeed, 100u);
    EXPECT_EQ (log.count ("synth.restartPerformanceNotes"), 1);

    // A later restore restarts it once more.
    settings.stateRestoreGeneration = 2;
    engine->publishExpansionControlState (settings);
    runBlock (128);
    runBlock (128);
    EXPECT_EQ (log.count ("synth.restartPerformanceNotes"), 2);
}

TEST_F (DspEngineGlue, OutputStageReadsItsTargetsFromTheEffectScope)
{
    // LFO 1 raises the master volume and LFO 2 the stereo width by a quarter of
    // their knobs' travel. The sources are 0 until the synth renders and 1
    // after: only the evaluation after rendering moves the output.
    using marlume::modulation::test::route;
    const auto routes = compile ({ route (4, 100, 0.25f), route (5, 107, 0.25f) });
    synth->sourcesAfterRender[4] = 1.0f;
    synth->sourcesAfterRender[5] = 1.0f;
    synth->level = { 0.5f, 0.1f };

    settle (&routes);

    const auto gain = outputGain (0.25f);
    const auto width = knobValue ("stereo_width", 0.25f);
    ASSERT_NE (gain, outputGain());
    ASSERT_NE (width, knobValue ("stereo_width"));
    const auto mid = 0.3f, side = 0.2f * width;
    for (int i = 0; i < blockSize; i += 97)
    {
        EXPECT_NEAR (output.getSample (0, i), (mid + side) * gain, 1.0e-5f) << i;
        EXPECT_NEAR (output.getSample (1, i), (mid - side) * gain, 1.0e-5f) << i;
    }
}

TEST_F (DspEngineGlue, AServedResetFadesFromTheLastOutputSample)
{
    synth->level = { 0.5f, -0.25f };
    settle();
    const auto lastLeft = output.getSample (0, blockSize - 1);
    ASSERT_NEAR (lastLeft, 0.5f * outputGain(), 1.0e-5f);

    // Without a request a jump in the synth's output goes straight through.
    synth->level = { 0.25f, 0.0f };
    runBlock (blockSize);
    EXPECT_NEAR (output.getSample (0, 0), lastLeft * 0.5f, 1.0e-5f);

    const auto heardLeft = output.getSample (0, blockSize - 1);
    const auto heardRight = output.getSample (1, blockSize - 1);
    ASSERT_NE (heardLeft, 0.0f);

    // The served reset silences the synth; the de-click starts from the last
    // sample heard and reaches 0 after 3 ms (144 samples at 48 kHz).
    engine->requestReset();
    runBlock (blockSize);
    EXPECT_EQ (output.getSample (0, 0), heardLeft);
    EXPECT_EQ (output.getSample (1, 0), heardRight);
    for (int i = 1; i < 144; ++i)
        ASSERT_LE (std::abs (output.getSample (0, i)), std::abs (output.getSample (0, i - 1))) << i;
    EXPECT_NEAR (output.getSample (0, 143), 0.0f, 1.0e-6f);
    for (int i = 144; i < blockSize; ++i)
        ASSERT_EQ (output.getSample (0, i), 0.0f) << i;
}

TEST_F (DspEngineGlue, OneRackChainServesTheWholeBlock)
{
    RecordingEffect first (log, false, 0.05f), second (log, true, 0.15f);
    rack->addEffect (first, 2);
    rack->addEffect (second, 5);
    synth->level = { 0.1f, 0.1f };
    synth->pitchTracking = { 40.0f, 70.0f, 0.5f, 2, true };

    settle();
    EXPECT_EQ (log.count ("rack.copyPublishedSnapshot"), 4);
    ASSERT_NE (rack->processedSnapshot, nullptr);
    EXPECT_EQ (rack->processedSnapshot->chain.count, 2);
    EXPECT_EQ (rack->processedSnapshot->chain.entries[1].processor, &second);
    EXPECT_TRUE (synth->pitchTrackingRequired);
    EXPECT_EQ (rack->lastContext.globalPitchTracking.note, 40.0f);
    EXPECT_EQ (rack->lastContext.globalPitchTracking.latestNote, 70.0f);
    EXPECT_TRUE (rack->lastContext.globalPitchTracking.valid);

    // Parameter blocks for the two slots that hold an effect, none for the others.
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_EQ (rack->lastBlocks[(size_t) slot].count, (slot == 2 || slot == 5) ? 145 : 0) << slot;

    // The synth and the rack both see the MIDI the arpeggiators rewrote.
    ASSERT_EQ (synth->renderedMidi.size(), 2u);
    EXPECT_EQ (synth->renderedMidi[1][1], RecordingArpeggiators::addedNote);
    ASSERT_EQ (rack->lastMidiEvents.count, 2);
    EXPECT_EQ (rack->lastMidiEvents.events[1].data[1], RecordingArpeggiators::addedNote);

    // The rack runs before the output stage: its offsets are scaled with the synth.
    EXPECT_NEAR (output.getSample (0, 100), (0.1f + 0.05f + 0.15f) * outputGain(), 1.0e-5f);
}

TEST_F (DspEngineGlue, SeveralResetRequestsAreServedOnce)
{
    engine->requestReset();
    engine->requestReset();
    EXPECT_TRUE (engine->isResetRequested());

    runBlock (64);
    runBlock (64);
    EXPECT_EQ (log.count ("synth.reset"), 1);
    EXPECT_EQ (log.count ("arps.serveResetRequest"), 1);
    EXPECT_EQ (log.count ("rack.requestReset"), 1);
    EXPECT_FALSE (engine->isResetRequested());
}

TEST_F (DspEngineGlue, AnEmptyBlockRunsEveryStageButWritesNoTelemetry)
{
    synth->level = { 0.5f, 0.5f };
    engine->setUiTelemetryEnabled (true);
    runBlock (128);
    marlume::dsp::OutputLevels before;
    ASSERT_TRUE (engine->readOutputLevels (before));
    ASSERT_GT (before.peakLeft, 0.0f);

    const auto start = log.calls.size();
    engine->requestReset();
    runBlock (0);

    const auto calls = log.since (start);
    for (const auto* call : { "synth.reset", "synth.applyControlBlock", "arps.process", "synth.renderNextBlock", "rack.processInternal" })
        EXPECT_EQ (std::count (calls.begin(), calls.end(), call), 1) << call;

    marlume::dsp::OutputLevels after;
    ASSERT_TRUE (engine->readOutputLevels (after));
    EXPECT_EQ (after.peakLeft, before.peakLeft);
    EXPECT_EQ (after.rmsRight, before.rmsRight);
}

TEST_F (DspEngineGlue, HostTempoFallsBackToTheLastValidOne)
{
    marlume::arp::HostTransportInfo transport;
    runBlock (64, nullptr, transport);
    EXPECT_EQ (rack->lastContext.bpm, 120.0);
    EXPECT_FALSE (rack->lastContext.bpmValid);

    transport.hasBpm = true;
    transport.bpm = 150.0;
    runBlock (64, nullptr, transport);
    EXPECT_EQ (rack->lastContext.bpm, 150.0);
    EXPECT_TRUE (rack->lastContext.bpmValid);

    for (const auto bad : { 0.0, -10.0, std::numeric_limits<double>::quiet_NaN() })
    {
        transport.bpm = bad;
        runBlock (64, nullptr, transport);
        EXPECT_EQ (rack->lastContext.bpm, 150.0) << bad;
        EXPECT_FALSE (rack->lastContext.bpmValid) << bad;
    }
}

//==============================================================================
// The parameter reader's cache, warmed at prepare, against what blocks read
// with every conditional reader on: filter 2, the classic arpeggiator and an
// effect of every kind in every slot.
class DspEngineParameterCache : public marlume::test::ProductParameterFixture
{
protected:
    void SetUp() override
    {
        for (const auto* id : { "filter2_type", "arp_mode", "nuvra_arp_power" })
            parameterState().getParameter (id)->setValueNotifyingHost (1.0f);
    }

    std::unique_ptr<DspEngine> makeEngine (CallLog& log)
    {
        auto rackDouble = std::make_unique<RecordingRack> (log);
        for (int slot = 0; slot < 16; ++slot)
            rackDouble->addEffect (effect, slot);

        auto engine = std::make_unique<DspEngine> (DspEngine::Parts { nullptr, nullptr, std::move (rackDouble) });
        engine->prepare (sampleRate, blockSize, 2);
        return engine;
    }

    void runBlock (DspEngine& engine)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        engine.process (buffer, midi, parameterState(), {}, nullptr);
    }

    CallLog effectLog;
    RecordingEffect effect { effectLog, false, 0.0f };
};

TEST_F (DspEngineParameterCache, WarmingResolvesEveryIdABlockReads)
{
    CallLog coldLog, warmLog;
    auto cold = makeEngine (coldLog);
    auto warm = makeEngine (warmLog);

    warm->warmParameterReader (parameterState());
    const auto warmed = warm->countCachedParameterIds();
    EXPECT_GT (warmed, 2000);

    runBlock (*cold);
    EXPECT_EQ (cold->countCachedParameterIds(), warmed);

    runBlock (*warm);
    runBlock (*warm);
    EXPECT_EQ (warm->countCachedParameterIds(), warmed);
}

//==============================================================================
TEST_F (DspEngineGlue, SlotCardsReadTheRacksTelemetryBanks)
{
    marlume::fx::MultimodeFilterTelemetryBank::Values filter;
    filter.generation = 3;
    filter.cutoffHz = 440.0f;
    filter.flags = marlume::fx::MultimodeFilterTelemetryBank::liveFlag;
    rack->filterTelemetry.write (4, filter);

    marlume::fx::OttMeterBank::Values meters;
    meters.generation = 2;
    meters.active = true;
    rack->ottMeters.write (9, meters);

    EXPECT_EQ (engine->getMultimodeFilterTelemetry (4, 3).cutoffHz, 440.0f);
    EXPECT_EQ (engine->getMultimodeFilterTelemetry (4, 2).slotId, 0);

    // The response curve is drawn from the same state over 20 Hz..20 kHz:
    // LP 24 at its default 8 kHz (the writer's effective cutoff) is flat low down.
    const auto response = engine->getMultimodeFilterResponse (4, 3);
    EXPECT_EQ (response.telemetry.cutoffHz, 440.0f);
    EXPECT_EQ (response.minHz, 20.0f);
    EXPECT_EQ (response.maxHz, 20000.0f);
    EXPECT_NEAR (response.points.front().magnitudeDb, 0.0f, 0.01f);
    EXPECT_LT (response.points.back().magnitudeDb, -20.0f);
    EXPECT_EQ (engine->getMultimodeFilterTelemetry (17, 0).slotId, 0);
    EXPECT_TRUE (engine->getOttMeters (9, 2).active);
    EXPECT_FALSE (engine->getOttMeters (9, 1).active);
}

TEST_F (DspEngineGlue, TheRackHearsTheTransportsEvents)
{
    marlume::arp::HostTransportInfo transport;
    transport.hasPlayHeadPosition = true;
    transport.hasPpqPosition = true;
    transport.isPlaying = false;
    runBlock (64, nullptr, transport);
    EXPECT_TRUE (rack->lastContext.hasPlayHeadPosition);
    EXPECT_TRUE (rack->lastContext.hasPpqPosition);
    EXPECT_FALSE (rack->lastContext.isPlaying);

    transport.isPlaying = true;
    transport.isNonRealtime = true;
    runBlock (64, nullptr, transport);
    EXPECT_TRUE (rack->lastContext.isPlaying);
    EXPECT_TRUE (rack->lastContext.transportStarted);
    EXPECT_TRUE (rack->lastContext.isNonRealtime);

    transport.isPlaying = false;
    runBlock (64, nullptr, transport);
    EXPECT_TRUE (rack->lastContext.transportStopped);
    EXPECT_FALSE (rack->lastContext.transportStarted);
}
