/*
 * Carries scope frames and output levels from the audio thread to reader threads without a lock.
 * Each block's mono mix fills a private live frame, and only a full frame is copied to the
 * published atomics, while the meter fields are rewritten for every non-empty block. Both writers
 * wrap their stores in the same pair of counter increments, which works only with a single writer
 * at a time per structure. Both readers go through one retry loop that copies into a local first,
 * so a torn copy never reaches the caller.
 */
#include "dsp/EngineTelemetry.h"

#include "common/SampleSanitiser.h"

#include <cmath>

namespace marlume::dsp
{
namespace
{
// Seqlock write bracket: the first increment is ordered before the field
// stores by the release fence, the second publishes them with release order.
void beginWrite (std::atomic<std::int32_t>& sequence) noexcept
{
    sequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
}

void endWrite (std::atomic<std::int32_t>& sequence) noexcept
{
    sequence.fetch_add (1, std::memory_order_release);
}

// Runs copyFields between two looks at the counter and accepts the copy only if they agree.
// copyFields may run several times, so it must simply overwrite its target. With maxAttempts of 0
// or less nothing is copied and the result is false.
template <typename CopyFields>
bool readConsistent (const std::atomic<std::int32_t>& sequence, int maxAttempts, CopyFields&& copyFields) noexcept
{
    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        // An odd counter means a write is under way, so this attempt is spent without copying.
        if ((before & 1) != 0)
            continue;

        copyFields();
        // Keeps the relaxed field loads from moving past the second counter load, which would let
        // a torn copy pass the check.
        std::atomic_thread_fence (std::memory_order_acquire);

        // If the counter was 6 before the copy, both 7 (a write has begun) and 8 (a write has
        // finished) reject it.
        if (sequence.load (std::memory_order_relaxed) == before)
            return true;
    }

    return false;
}

void publishFrame (SynthScopeTelemetry& scope) noexcept
{
    beginWrite (scope.sequence);

    for (int i = 0; i < SynthScopeTelemetry::frameSize; ++i)
        scope.publishedSamples[(size_t) i].store (scope.liveSamples[(size_t) i], std::memory_order_relaxed);

    endWrite (scope.sequence);
}
} // namespace

void SynthScopeTelemetry::prepare (double engineSampleRate) noexcept
{
    sampleRate.store (engineSampleRate > 0.0 && std::isfinite (engineSampleRate) ? engineSampleRate : 48000.0,
                      std::memory_order_relaxed);
    restart();
}

void SynthScopeTelemetry::restart() noexcept
{
    // The order matters: the live frame is zeroed before it is published, so readers get silence
    // instead of the frame from before the restart. The next publication then needs a full 2048
    // samples.
    writeIndex = 0;
    liveSamples.fill (0.0f);
    publishFrame (*this);
}

void publishSynthTelemetry (SynthScopeTelemetry& scope, const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() < 1 || numSamples < 1)
        return;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getNumChannels() >= 2 ? buffer.getReadPointer (1) : left;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = (left[i] + right[i]) * 0.5f;
        scope.liveSamples[(size_t) scope.writeIndex] = SampleSanitiser::finiteOrZero (x);

        // The index carries over between blocks. From index 0, a block of 3000 samples publishes
        // once and leaves the index at 952, while blocks of 512 publish on every fourth call.
        if (++scope.writeIndex == SynthScopeTelemetry::frameSize)
        {
            publishFrame (scope);
            scope.writeIndex = 0;
        }
    }
}

void publishOutputTelemetry (OutputLevelTelemetry& levels, const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() < 1 || numSamples < 1)
        return;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getNumChannels() >= 2 ? buffer.getReadPointer (1) : left;

    float sumLeft = 0.0f, sumRight = 0.0f, peakLeft = 0.0f, peakRight = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        sumLeft += left[i] * left[i];
        sumRight += right[i] * right[i];

        // Written so that a NaN sample never raises the peak.
        if (std::abs (left[i]) > peakLeft)
            peakLeft = std::abs (left[i]);
        if (std::abs (right[i]) > peakRight)
            peakRight = std::abs (right[i]);
    }

    beginWrite (levels.sequence);

    const auto n = static_cast<float> (numSamples);
    const auto rmsLeft = std::sqrt (sumLeft / n);
    const auto rmsRight = std::sqrt (sumRight / n);
    // One bad channel zeroes both. Finite samples can fail too, since squaring 1e20 overflows a
    // float to infinity. The peaks depend on this test as well, because an infinite sample does
    // raise the peak and would otherwise set the clip flag.
    const auto finite = std::isfinite (rmsLeft) && std::isfinite (rmsRight);

    levels.rmsLeft.store (finite ? rmsLeft : 0.0f, std::memory_order_relaxed);
    levels.rmsRight.store (finite ? rmsRight : 0.0f, std::memory_order_relaxed);
    levels.peakLeft.store (finite ? peakLeft : 0.0f, std::memory_order_relaxed);
    levels.peakRight.store (finite ? peakRight : 0.0f, std::memory_order_relaxed);
    levels.clipped.store (finite && (peakLeft >= OutputLevelTelemetry::clipThreshold
                                     || peakRight >= OutputLevelTelemetry::clipThreshold),
                          std::memory_order_relaxed);

    endWrite (levels.sequence);
}

bool readSynthScope (const SynthScopeTelemetry& scope,
                     std::array<float, SynthScopeTelemetry::frameSize>& destination,
                     int maxAttempts) noexcept
{
    std::array<float, SynthScopeTelemetry::frameSize> copy;

    const auto consistent = readConsistent (scope.sequence, maxAttempts, [&]
    {
        for (size_t i = 0; i < copy.size(); ++i)
            copy[i] = scope.publishedSamples[i].load (std::memory_order_relaxed);
    });

    if (consistent)
        destination = copy;

    return consistent;
}

bool readOutputLevels (const OutputLevelTelemetry& levels, OutputLevels& destination, int maxAttempts) noexcept
{
    OutputLevels copy;

    const auto consistent = readConsistent (levels.sequence, maxAttempts, [&]
    {
        copy.rmsLeft = levels.rmsLeft.load (std::memory_order_relaxed);
        copy.rmsRight = levels.rmsRight.load (std::memory_order_relaxed);
        copy.peakLeft = levels.peakLeft.load (std::memory_order_relaxed);
        copy.peakRight = levels.peakRight.load (std::memory_order_relaxed);
        copy.clipped = levels.clipped.load (std::memory_order_relaxed);
    });

    if (consistent)
        destination = copy;

    return consistent;
}

} // namespace marlume::dsp
