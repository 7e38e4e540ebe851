#pragma once

#include "common/FractionalDelayLine.h"
#include "fx/effects/cassette/CassetteProfile.h"

#include <vector>

namespace marlume::fx
{
/**
    The tape path: one modulated delay line per channel. The delay is the
    nominal tape delay (baseDelayMs) plus wow, flutter and drift, set once per
    control tick and approached in a straight line over the tick's samples.
    The first tick after prepare or reset jumps to its target.

    Per sample the effect calls processSample: step, read, then write.
    prepare allocates (message thread); everything else is audio-thread safe.
*/
class CassetteTransport
{
public:
    void prepare (const CassetteProfile& profile, double sampleRate);
    void reset() noexcept;

    /** Once per tick: deviations in ms, and the ticks over which to ramp. */
    void setTransportTargets (float wowMs, float flutterMs, float driftCommonMs, float driftLeftMs, float driftRightMs, int ticks) noexcept;

    /** Steps both delays, reads the lines, then writes the inputs; the
        outputs replace the samples. */
    void processSample (float& left, float& right) noexcept
    {
        currentDelay[0] += delayStep[0];
        currentDelay[1] += delayStep[1];
        const auto outLeft = lines[0].readFilled (currentDelay[0]);
        const auto outRight = lines[1].readFilled (currentDelay[1]);
        lines[0].write (left);
        lines[1].write (right);
        left = outLeft;
        right = outRight;
    }

    /** processSample over n samples, the delays held in registers; once both
        lines are written all the way round, the two reads side by side
        (FractionalDelayLine::readFilledPair's: the same samples), in runs
        of runLength read stage by stage where the run allows it (see
        processRunInStages). */
    void processBlock (float* left, float* right, int n) noexcept;

    static constexpr int runLength = 64;

    double getCurrentDelaySamples (int channel) const noexcept { return currentDelay[channel & 1]; }
    double getTargetDelaySamples (int channel) const noexcept { return targetDelay[channel & 1]; }
    double getBaseDelaySamples() const noexcept { return baseDelaySamples; }
    int getBufferLength() const noexcept { return static_cast<int> (storage[0].size()); }

private:
    void restart() noexcept;

    /** processBlock's run sample by sample: each sample steps, reads, then writes. */
    void processRunInTurn (float* left, float* right, int n) noexcept;

    /** processBlock's run of at most runLength samples on full lines, all
        the reads first and then all the writes: the same samples where
        every read lands inside its ring and more than the run's length
        back from where it reads (no earlier write of the run can reach
        its taps). False, with nothing changed, where a delay does not. */
    bool processRunInStages (float* left, float* right, int n) noexcept;

    CassetteProfile profile{};
    float samplesPerMs = 48.0f;
    double baseDelaySamples = 0.0;
    std::vector<float> storage[2];
    FractionalDelayLine lines[2];
    double currentDelay[2]{};
    double targetDelay[2]{};
    double delayStep[2]{};
    bool firstTick = true;
};
} // namespace marlume::fx
