#pragma once

#include <array>
#include <cstddef>

namespace marlume::fx
{
/**
    The bucket-brigade character of the delay: a compander around a chip
    whose band limit follows the delay length. The write side compresses
    (1.5 ms attack, 4.7 ms release), saturates and low-passes three times;
    the read side low-passes five times, expands and blocks DC. The cutoff is
    0.38 times the clock of a 4096-stage chip whose delay is the line length,
    1.5 kHz at the least.

    Threads: the delay's audio thread; prepare in its prepare.
*/
class BbdDelayCharacter
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** Retargets the cutoff of each channel from its delay length in samples. */
    void setLengths (const std::array<double, 2>& lengthSamples) noexcept;

    std::array<float, 2> processWrite (const std::array<float, 2>& x) noexcept;
    std::array<float, 2> processRead (const std::array<float, 2>& x) noexcept;

    float getCutoffHz (int channel) const noexcept { return cutoffHz[(std::size_t)channel]; }
    float getCutoffTargetHz (int channel) const noexcept { return cutoffTargetHz[(std::size_t)channel]; }

private:
    struct Channel
    {
        std::array<float, 3> write{};
        std::array<float, 5> read{};
        float writeEnvelope = 1.0f;
        float readEnvelope = 1.0f;
        float previousInput = 0.0f;
        float previousOutput = 0.0f;
    };

    void stepCutoffs() noexcept;
    float followEnvelope (float envelope, float level) const noexcept;

    std::array<Channel, 2> channels{};
    std::array<double, 2> lastLengthSamples{-1.0, -1.0};
    std::array<float, 2> cutoffTargetHz{8000.0f, 8000.0f};
    std::array<float, 2> cutoffHz{8000.0f, 8000.0f};
    std::array<float, 2> writeCoefficient{};
    std::array<float, 2> readCoefficient{};
    std::array<float, 2> coefficientCutoff{-1.0f, -1.0f};
    double sampleRate = 48000.0;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
};
} // namespace marlume::fx
