#pragma once

#include "arp/InputLaneSelectionSettings.h"
#include "arp/ResampledPlaybackSettings.h"
#include "arp/SourcePatternSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marlume::arp
{
/** The generative lane arpeggiator.

    prepare: message thread with audio stopped. reset: the same, or the audio
    thread serving a reset request; no allocation. The setters and getters:
    audio thread, once per block before the router runs; they only store
    values (no allocation, no lock). */
class NuvraArpEngine
{
public:
    void prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        blockSize = maximumBlockSize;
        reset();
    }

    /** Back to the start state: the pattern restarts from its first step. The
        stored pattern and settings stay. */
    void reset() noexcept { patternRestartPending = true; }

    /** Copies the pattern in; restartPattern is ORed into the pending restart. */
    void setSourcePatternSnapshot (const SourcePatternSnapshot& snapshot, bool restartPattern) noexcept
    {
        sourcePattern = snapshot;
        patternRestartPending = patternRestartPending || restartPattern;
        ++sourcePatternUpdateCount;
    }

    /** Stores the lane settings with the maximum lanes clamped to 1..16 and
        the low 24 bits of the seed. */
    void setInputLaneSelectionSettings (const InputLaneSelectionSettings& settings, std::uint32_t seed) noexcept
    {
        inputLaneSettings = settings;
        inputLaneSettings.maximumLanes = std::clamp (settings.maximumLanes, 1, 16);
        inputLaneSeed = seed & 0xFFFFFFu;
    }

    /** 0 off, 1 on, 2 add, 3 replace; clamped to 0..3. */
    void setLatchMode (int mode) noexcept { latchMode = std::clamp (mode, 0, 3); }

    /** 0 reset on chord, 1 free run, 2 legato reset, 3 bar sync; clamped to 0..3. */
    void setPatternResetMode (int mode) noexcept { patternResetMode = std::clamp (mode, 0, 3); }

    /** Factor on generated velocities, 1 = unchanged; a negative value gives 0,
        a non-finite one 1. */
    void setGlobalVelocityScale (float scale) noexcept
    {
        globalVelocityScale = std::isfinite (scale) ? std::max (scale, 0.0f) : 1.0f;
    }

    void setResampledPlaybackSettings (const ResampledPlaybackSettings& settings) noexcept { resampledPlayback = settings; }

    double getSampleRate() const noexcept { return sampleRate; }
    const SourcePatternSnapshot& getSourcePattern() const noexcept { return sourcePattern; }
    /** How many patterns have been handed in since construction. */
    std::uint64_t getSourcePatternUpdateCount() const noexcept { return sourcePatternUpdateCount; }
    bool isPatternRestartPending() const noexcept { return patternRestartPending; }
    const InputLaneSelectionSettings& getInputLaneSelectionSettings() const noexcept { return inputLaneSettings; }
    std::uint32_t getInputLaneSeed() const noexcept { return inputLaneSeed; }
    int getLatchMode() const noexcept { return latchMode; }
    int getPatternResetMode() const noexcept { return patternResetMode; }
    float getGlobalVelocityScale() const noexcept { return globalVelocityScale; }
    const ResampledPlaybackSettings& getResampledPlaybackSettings() const noexcept { return resampledPlayback; }

private:
    double sampleRate = 44100.0;
    int blockSize = 0;
    bool patternRestartPending = true;
    SourcePatternSnapshot sourcePattern {};
    std::uint64_t sourcePatternUpdateCount = 0;
    InputLaneSelectionSettings inputLaneSettings {};
    std::uint32_t inputLaneSeed = 5489;
    int latchMode = 0;
    int patternResetMode = 2;
    float globalVelocityScale = 1.0f;
    ResampledPlaybackSettings resampledPlayback {};
};
} // namespace marlume::arp
