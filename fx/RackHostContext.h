#pragma once

#include "common/GlobalPitchTrackingState.h"

#include <cstdint>

namespace marlume::fx
{
/** What every effect in the rack knows of the host for one block. */
struct RackHostContext
{
    double sampleRate = 44100.0;
    double tempoBpm = 120.0;
    double ppqPosition = 0.0;
    double beatsPerSample = 120.0 / (60.0 * 44100.0);
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    double barStartPpq = 0.0;
    std::int64_t runningSampleCount = 0;
    std::int64_t hostTimeInSamples = 0;
    std::int32_t blockLength = 0;
    std::int32_t timeSignatureNumerator = 4;
    std::int32_t timeSignatureDenominator = 4;
    GlobalPitchTrackingState pitchTracking {};
    bool hostTempoValid = false;
    bool isPlaying = false;
    bool hasHostPosition = false;
    bool hasHostTempo = false;
    bool hasHostPpqPosition = false;
    bool hasHostTimeSignature = false;
    bool isLooping = false;
};
} // namespace marlume::fx
