#pragma once

#include <array>
#include <cstdint>

namespace marlume::dsp
{
/** The stages of one engine block, in the order they run. */
enum class EngineStage : std::uint8_t
{
    takeExpansionSettings,
    takeUserWavetables,
    takeCustomLfoTables,
    telemetrySwitch,
    clearOutput,
    serveResetRequest,
    transport,
    synthControlFirstPart,
    modulationScope0,
    synthControlSecondPart,
    applyControlBlock,
    arpeggiatorSettings,
    arpeggiatorRouter,
    rackMidiEvents,
    renderSynth,
    userWavetableCrossfade,
    audioFollower,
    synthTelemetry,
    modulationScope1,
    rackParameterBlocks,
    fxRack,
    outputStage,
    outputTelemetry
};

/**
    A record of the stages the engine ran, for diagnosis and tests. The engine
    writes into it only while it is attached with setStageTraceForDebug; it
    holds a fixed number of entries and counts what does not fit.

    Written by the audio thread; read once the caller knows no block runs.
*/
struct EngineStageTrace
{
    static constexpr int capacity = 256;

    std::array<EngineStage, capacity> stages {};
    int count = 0;
    int overflow = 0;

    void record (EngineStage stage) noexcept
    {
        if (count < capacity)
            stages[(size_t) count++] = stage;
        else
            ++overflow;
    }

    void clear() noexcept { count = 0; overflow = 0; }
};
} // namespace marlume::dsp
