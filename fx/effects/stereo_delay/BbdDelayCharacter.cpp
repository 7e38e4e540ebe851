/*
 * Imitates a companded delay chip in two halves, one on each side of a delay line. processWrite
 * evens out the level, saturates and low-passes; processRead low-passes again, multiplies by its
 * own envelope to undo the levelling, and removes DC. Both halves share one gliding cutoff per
 * channel: setLengths only moves its target, and the cutoff itself advances when the halves run.
 * prepare comes first, since the filter coefficients depend on the rate.
 */
#include "fx/effects/stereo_delay/BbdDelayCharacter.h"

#include "common/OnePoleSmoother.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;

float cleanState (float x) noexcept
{
    // The finite test comes first because clamp would hand a NaN back, and a NaN in a filter state
    // would stay there.
    return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
}

float onePoleCoefficient (double cornerHz, double rate) noexcept
{
    const auto corner = std::max (20.0, std::min (0.45 * rate, cornerHz));
    return (float)(1.0 - std::exp (-twoPi * corner / rate));
}
} // namespace

void BbdDelayCharacter::prepare (double rate) noexcept
{
    sampleRate = rate;
    attackCoefficient = (float)(1.0 - std::exp (-1.0 / (0.0015 * rate)));
    releaseCoefficient = (float)(1.0 - std::exp (-1.0 / (0.0047 * rate)));
    // reset derives the filter coefficients through stepCutoffs, so it must follow the new
    // sampleRate.
    reset();
}

void BbdDelayCharacter::reset() noexcept
{
    channels = {};
    lastLengthSamples = {-1.0, -1.0};
    cutoffHz = {8000.0f, 8000.0f};
    cutoffTargetHz = cutoffHz;
    coefficientCutoff = {-1.0f, -1.0f};
    stepCutoffs();
}

void BbdDelayCharacter::setLengths (const std::array<double, 2>& lengthSamples) noexcept
{
    for (size_t c = 0; c < 2; ++c)
    {
        const auto d = std::max (1.0, std::isfinite (lengthSamples[c]) ? lengthSamples[c] : 1.0);
        // The comparison is with the last accepted length, not the previous call's, so a slow
        // drift still adds up to a retarget.
        if (std::abs (d - lastLengthSamples[c]) < 0.01)
            continue;

        lastLengthSamples[c] = d;
        // At 48 kHz, 4800 samples give 1556.48 / 0.2 = 7782 Hz; 48000 samples would give 778 Hz
        // and are held at 1500.
        const auto cutoff = 0.38 * 4096.0 / (2.0 * d / sampleRate);
        cutoffTargetHz[c] = (float)(cutoff < 1500.0 ? 1500.0 : std::min (cutoff, std::min (16000.0, 0.45 * sampleRate)));
    }
}

// Both the write and the read path step the cutoff, so it glides 0.25 %
// twice per sample: that pair of steps is the glide's rate. The filter
// coefficients are recomputed only while the cutoff still moves.
void BbdDelayCharacter::stepCutoffs() noexcept
{
    for (size_t c = 0; c < 2; ++c)
    {
        dsp::OnePoleSmoother::approach (cutoffHz[c], cutoffTargetHz[c], 0.0025f);
        if (cutoffHz[c] == coefficientCutoff[c])
            continue;

        coefficientCutoff[c] = cutoffHz[c];
        writeCoefficient[c] = onePoleCoefficient (cutoffHz[c], sampleRate);
        readCoefficient[c] = onePoleCoefficient (0.92 * cutoffHz[c], sampleRate);
    }
}

float BbdDelayCharacter::followEnvelope (float envelope, float level) const noexcept
{
    envelope += (level > envelope ? attackCoefficient : releaseCoefficient) * (level - envelope);
    return std::isfinite (envelope) ? std::clamp (envelope, 0.001f, 8.0f) : 1.0f;
}

std::array<float, 2> BbdDelayCharacter::processWrite (const std::array<float, 2>& x) noexcept
{
    stepCutoffs();

    std::array<float, 2> out{};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channels[c];
        const auto u = std::isfinite (x[c]) ? x[c] : 0.0f;
        const auto level = std::abs (u) > 16.0f ? 16.0f : std::abs (u);
        ch.writeEnvelope = followEnvelope (ch.writeEnvelope, level);

        // A steady level of 0.25 gets a gain of 2 and becomes 0.5 before saturation; a read
        // envelope of 0.5 multiplies that back to 0.25. The gain limits take hold below an
        // envelope of about 0.15 and above about 4.9.
        const auto g = std::clamp (1.0f / std::sqrt (std::max (0.001f, ch.writeEnvelope)), 0.45f, 2.6f);
        auto s = std::tanh (1.12f * g * std::clamp (u, -16.0f, 16.0f)) / 1.12f;

        const auto a = writeCoefficient[c];
        for (auto& state : ch.write)
        {
            state = cleanState (state + a * (s - state));
            s = state;
        }
        out[c] = s;
    }
    return out;
}

std::array<float, 2> BbdDelayCharacter::processRead (const std::array<float, 2>& x) noexcept
{
    stepCutoffs();

    std::array<float, 2> out{};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channels[c];
        auto s = std::isfinite (x[c]) ? x[c] : 0.0f;

        const auto a = readCoefficient[c];
        for (auto& state : ch.read)
        {
            state = cleanState (state + a * (s - state));
            s = state;
        }

        ch.readEnvelope = followEnvelope (ch.readEnvelope, std::abs (s));
        const auto y = std::clamp (ch.readEnvelope, 0.35f, 1.8f) * s * 0.992f;

        // The change in y plus 0.995 of the last output: under a constant y the output shrinks by
        // 0.5 % per sample.
        auto blocked = (y - ch.previousInput) + 0.995f * ch.previousOutput;
        blocked = cleanState (blocked);
        ch.previousInput = y;
        ch.previousOutput = blocked;
        out[c] = blocked;
    }
    return out;
}
} // namespace marlume::fx
