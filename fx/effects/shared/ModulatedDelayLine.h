#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace marlume::fx
{
/**
    A mono circular delay line read at fractional delays with four-point,
    third-order Lagrange interpolation; the line under both reverbs' tanks,
    pre-delays and feedback paths.

    Written once per frame (the sample goes to writeIndex, which then
    advances), so the most recent sample sits at writeIndex - 1 and a delay of
    d samples reads position writeIndex - d.

    Two reads:
    - readSample clamps the delay to [2, N - 6] and reads silence for a
      non-finite delay or a line too short to interpolate: safe for any input.
    - readPreparedSampleImpl skips the clamp (the caller guarantees
      0 <= delay < N) and can reuse the interpolation weights of the previous
      read when the fractional offset repeats exactly, which it does for lines
      read at fixed delays.

    Threads: prepare on the message thread (it allocates); reset, write and
    read on the audio thread, allocation-free.
*/
class ModulatedDelayLine
{
public:
    /** The weights of the last read at one fraction; lastFraction starts at -1
        so that the first read computes. */
    struct InterpolationCache
    {
        float lastFraction = -1.0f;
        std::array<float, 4> weights{};
    };

    /** Message thread. Sizes the line for maximumDelaySeconds at sampleRate
        (at least 1): n = ceil (rate * seconds), N = 16 when n <= 10, else n + 6. */
    void prepare (double sampleRate, double maximumDelaySeconds);

    /** Audio thread, constant time. Write position 0; every read then sees
        silence where nothing has been written since, as if the samples were
        0 (the storage itself is not touched). */
    void reset() noexcept;

    /** Audio thread. Stores x and advances the write position. */
    void writeSample (float x) noexcept
    {
        buffer[(size_t)writeIndex] = x;
        if (++writeIndex >= size)
        {
            writeIndex = 0;
            wrapped = true;
        }
    }

    /** Audio thread. The clamped read: 0 for a non-finite delay or a line
        shorter than 7 samples; otherwise the delay is held to [2, N - 6]. */
    float readSample (float delaySamples) const noexcept;

    /** Audio thread. The unclamped read for 0 <= delaySamples < N, with an
        optional weight cache (may be null). */
    float readPreparedSampleImpl (float delaySamples, InterpolationCache* cache) const noexcept;

    int getSize() const noexcept { return size; }
    int getWriteIndex() const noexcept { return writeIndex; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The four Lagrange weights for x[i-1], x[i], x[i+1], x[i+2] at fraction f. */
    static std::array<float, 4> weightsFor (float f) noexcept;

private:
    float interpolate (float position, InterpolationCache* cache) const noexcept;

    std::vector<float> buffer;
    double sampleRate = 1.0;
    int writeIndex = 0;
    int size = 0;
    /** Written all the way round since the last reset: every sample is valid.
        Until then only the indices below writeIndex are. */
    bool wrapped = true;
};
} // namespace marlume::fx
