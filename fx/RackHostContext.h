#pragma once

#include "common/GlobalPitchTrackingState.h"

#include <cstdint>

namespace marlume::fx
{
/** What every effect in the rack knows of the host for one block. The DSP
    engine builds it from the block's resolved transport (field for field where
    the names agree); the rack engine keeps its own copy and writes
    rackSamplePosition and numSamples for the buffer or chunk it processes.
    The default is the rack's context before any block and after a reset. */
struct RackHostContext
{
    double sampleRate = 44100.0;
    double bpm = 120.0;               ///< 1..999: the host's tempo when valid, else the last valid one
    double ppqPosition = 0.0;         ///< quarter notes at the block's first sample
    double beatsPerSample = 0.0;      ///< quarter notes per sample
    double loopStartPpq = 0.0;        ///< 0 without a valid loop
    double loopEndPpq = 0.0;
    double barStartPpq = 0.0;
    std::int64_t rackSamplePosition = 0;
    std::int64_t hostTimeInSamples = 0; ///< 0 when the host reports none
    std::int32_t numSamples = 0;
    std::int32_t timeSignatureNumerator = 4;
    std::int32_t timeSignatureDenominator = 4;
    GlobalPitchTrackingState globalPitchTracking {};
    bool bpmValid = false;            ///< the host reported a valid, finite, positive tempo this block

    bool hasPlayHeadPosition = false;
    bool hasPpqPosition = false;
    bool hasTimeInSamples = false;
    bool hasValidLoop = false;
    bool isPlaying = false;
    bool isLooping = false;
    bool isNonRealtime = false;
    // One-shot events of this block.
    bool transportStarted = false;
    bool transportStopped = false;
    bool loopWrapped = false;
    bool positionJumped = false;
};
} // namespace marlume::fx
