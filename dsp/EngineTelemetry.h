#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::dsp
{

/** What the audio thread shows the editor: the scope of the synth output and the
    output meters.

    Both are published under a sequence counter (a seqlock). The audio thread
    increments the counter before writing (odd: write in progress) and again
    afterwards (even: consistent). A reader copies only when the counter is even
    and unchanged across the copy; it makes a bounded number of attempts and
    never waits, so the audio thread is never held up by the editor. Published
    fields are relaxed atomics so that a racing copy is defined behaviour; a
    copy that raced a write is simply discarded by the counter check.

    Threads: the publish functions run on the audio thread only (and prepare()
    / restart() while it is stopped or from the audio thread itself); the read
    functions run on any other thread.
*/
struct SynthScopeTelemetry
{
    static constexpr int frameSize = 2048;

    std::array<float, frameSize> liveSamples {};                   // audio thread only
    std::array<std::atomic<float>, frameSize> publishedSamples {}; // the last complete frame
    std::atomic<std::int32_t> sequence { 0 };                      // odd while publishedSamples is rewritten
    std::atomic<double> sampleRate { 48000.0 };                    // for the reader's frequency axis
    std::int32_t writeIndex = 0;                                   // next position in liveSamples, audio thread only

    /** Stores the rate for readers (48000 unless finite and positive) and restarts. */
    void prepare (double engineSampleRate) noexcept;

    /** Empties the live frame and publishes an empty frame. */
    void restart() noexcept;
};

struct OutputLevels
{
    float rmsLeft = 0.0f;
    float rmsRight = 0.0f;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    bool clipped = false;
};

struct OutputLevelTelemetry
{
    static constexpr float clipThreshold = 0.999f;

    std::atomic<float> rmsLeft { 0.0f };
    std::atomic<float> rmsRight { 0.0f };
    std::atomic<float> peakLeft { 0.0f };
    std::atomic<float> peakRight { 0.0f };
    std::atomic<bool> clipped { false };
    std::atomic<std::int32_t> sequence { 0 };  // odd while the five fields are written
};

/** Audio thread: appends the mono mix (L + R) / 2 of the synth output (channel 0
    alone for a mono buffer, non-finite samples as 0) to the scope and publishes
    each completed frame of 2,048 samples, however the frames fall on blocks. */
void publishSynthTelemetry (SynthScopeTelemetry& scope, const juce::AudioBuffer<float>& buffer) noexcept;

/** Audio thread: RMS and peak of the block per channel and the clip flag (a
    peak of 0.999 or more). A block whose RMS is not finite publishes zero
    levels and no clip. */
void publishOutputTelemetry (OutputLevelTelemetry& levels, const juce::AudioBuffer<float>& buffer) noexcept;

/** Any non-audio thread: copies the last published frame into destination.
    Returns false, leaving destination untouched, when every attempt met a
    write in progress. */
bool readSynthScope (const SynthScopeTelemetry& scope,
                     std::array<float, SynthScopeTelemetry::frameSize>& destination,
                     int maxAttempts = 4) noexcept;

/** Any non-audio thread: copies the last published levels. Returns false,
    leaving destination untouched, when every attempt met a write in progress. */
bool readOutputLevels (const OutputLevelTelemetry& levels, OutputLevels& destination, int maxAttempts = 4) noexcept;

} // namespace marlume::dsp
