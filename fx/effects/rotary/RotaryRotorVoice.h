#pragma once

#include "common/FractionalDelayLine.h"
#include "fx/effects/rotary/RotaryDirectionalFilter.h"
#include "fx/effects/rotary/RotaryGeometryModel.h"

#include <array>
#include <vector>

namespace marlume::fx
{
/**
    One rotor (horn or drum) heard through two microphones: a short line per
    microphone read at the Doppler delay of the geometry, with the gain and
    the directional tone ramped linearly from one control tick to the next.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
class RotaryRotorVoice
{
public:
    void prepare (double sampleRate, const RotaryProfile& profile, bool isHorn);
    void release();
    void reset() noexcept;

    /** Ramps to the targets over rampSamples samples (the next tick lands on them). */
    void setTargets (const RotaryGeometryModel::RotorTargets& targets, int rampSamples) noexcept;

    /** One input pair in, the two microphones out. */
    std::array<float, 2> processSample (float left, float right) noexcept;

    /** n processSample calls at once, the microphones into mic0 and mic1.
        With both lines written all the way round and the two filters' ramps
        in step (as the control ticks set them), both microphones run side
        by side in float lanes, the same operations as renderMic's, so the
        same samples. */
    void processBlock (const float* left, const float* right, float* mic0, float* mic1, int n) noexcept;

    /** processBlock of a horn and a drum voice at once, all four
        microphones side by side when both voices can run theirs so and their
        lines and ramps go in step (prepared alike, as the rotary prepares
        them); else each voice's own processBlock. */
    static void processBoth (RotaryRotorVoice& horn, RotaryRotorVoice& drum, const float* highL, const float* highR, const float* lowL,
                             const float* lowR, float* horn0, float* horn1, float* drum0, float* drum1, int n) noexcept;

    /** Moves the gain, delay and tone ramps on by samples that are not heard
        (the lines and filters keep what they hold). */
    void skipRamps (int samples) noexcept;

    float renderMic (int mic, const RotaryGeometryModel::MicTargets& targets) noexcept;

    /** The current (ramped) delay of a microphone in ms. */
    float getCurrentDelayMs (int mic) const noexcept { return current[(size_t)mic].delayMs; }

private:
    /** Both lines written all the way round, in step, and both filters' ramps in step. */
    bool canRunSideBySide() const noexcept;

    /** processSample of one or two voices (each able to run side by side,
        and the two in step), their microphones in the four lanes of one
        register: inputs are each voice's left and right, outputs each
        voice's microphones 0 and 1 (with one voice, only the first two of
        each are used). */
    static void renderSideBySide (RotaryRotorVoice* const (&voices)[2], int voiceCount, const float* const (&inputs)[4], float* const (&outputs)[4],
                                  int n) noexcept;

    /** The clamp of every read: every tap strictly before the write position. */
    static constexpr float minimumDelaySamples = (float)FractionalDelayLine::minimumSafeDelaySamples;

    RotaryProfile profile;
    bool isHorn = true;
    double sampleRate = 48000.0;
    std::vector<float> storage;
    std::array<FractionalDelayLine, 2> lines{};
    float maxMicDelayMs = 11.0f;
    float samplesPerMs = 48.0f;
    float shortestDelaySamples = 9.6f;   ///< 0.2 ms
    float longestDelaySamples = 3.0f;    ///< the lines' maximum read delay
    float crossfeed = 0.2f;
    float directFeed = 0.8f;
    float outputGain = 1.0f;
    std::array<RotaryDirectionalFilter, 2> filters{};
    RotaryGeometryModel::RotorTargets last{};
    std::array<RotaryGeometryModel::MicTargets, 2> current{};
    std::array<RotaryGeometryModel::MicTargets, 2> increments{RotaryGeometryModel::MicTargets{0.0f, 0.0f}, RotaryGeometryModel::MicTargets{0.0f, 0.0f}};
};
} // namespace marlume::fx
