#pragma once

#include "common/FractionalDelayLine.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace marlume::fx
{
/**
    A FractionalDelayLine with storage of its own, sized for a longest delay,
    read in float: the line under both reverbs' tanks, pre-delays and
    feedback paths.

    Written once per frame, so the most recent sample sits one behind the
    write position and a delay of d samples reads d frames back.

    Reads (the line's float reads, the clamp stated here):
    - readSample clamps the delay to [2, N - 6] and reads silence for a
      non-finite delay or a line too short to interpolate: safe for any input.
    - readPreparedSampleImpl skips the clamp (the caller guarantees
      0 <= delay < N) and can reuse the interpolation weights of the previous
      read when the fractional offset repeats exactly, which it does for lines
      read at fixed delays.
    - readWholeSample, a plain load for a whole-sample delay: what the
      interpolating reads return there, without the arithmetic.

    Threads: prepare on the message thread (it allocates); reset, write and
    read on the audio thread, allocation-free.
*/
class ModulatedDelayLine
{
public:
    using InterpolationCache = FractionalDelayLine::InterpolationCache;

    ModulatedDelayLine() = default;
    ModulatedDelayLine (const ModulatedDelayLine&) = delete;
    ModulatedDelayLine& operator= (const ModulatedDelayLine&) = delete;

    /** Message thread. Sizes the line for maximumDelaySeconds at sampleRate
        (at least 1): n = ceil (rate * seconds), N = 16 when n <= 10, else n + 6. */
    void prepare (double sampleRate, double maximumDelaySeconds);

    /** Audio thread, allocation-free: a ring of `samples` (at least 16)
        within the storage prepare allocated (never longer), reset. For
        owners whose longest delay follows a setting. */
    void useLength (int samples) noexcept;

    /** Audio thread, constant time. Write position 0; every read then sees
        silence where nothing has been written since, as if the samples were
        0 (the storage itself is not touched). */
    void reset() noexcept { line.clear(); }

    /** Audio thread. Stores x as it is and advances the write position. */
    void writeSample (float x) noexcept { line.writeUnchecked (x); }

    /** Audio thread. writeSample of four samples, oldest in lane 0, for a
        write position at least four before the end of the line (unchecked). */
    void writeFourSamples (__m128 samples) noexcept { line.writeFourUnchecked (samples); }

    /** Audio thread. The clamped read: 0 for a non-finite delay or a line
        shorter than 7 samples; otherwise the delay is held to [2, N - 6]. */
    float readSample (float delaySamples) const noexcept
    {
        const auto size = getSize();
        if (!std::isfinite (delaySamples) || size < 7)
            return 0.0f;

        const auto d = delaySamples < 2.0f ? 2.0f : std::min (delaySamples, (float)(size - 6));
        return line.read (d);
    }

    /** Audio thread. The unclamped read for 0 <= delaySamples < N, with an
        optional weight cache (may be null). */
    float readPreparedSampleImpl (float delaySamples, InterpolationCache* cache) const noexcept { return line.read (delaySamples, cache); }

    /** Audio thread. The sample written `delaySamples` frames ago, for
        1 <= delaySamples <= N (unchecked). */
    float readWholeSample (int delaySamples) const noexcept { return line.readWhole (delaySamples); }

    /** The store, for owners that read many whole-sample taps of lines
        sharing one length and write position; a sample is valid when
        isWrittenAround(), or its index is below getWriteIndex(). */
    const float* getData() const noexcept { return storage.data(); }
    bool isWrittenAround() const noexcept { return line.isFull(); }

    /** For owners that write several lines sharing one length and write
        position straight into their stores (getWritableData), keeping the
        position themselves: brings the line's own position and fill back in
        line with theirs before the line is read through its own calls. */
    float* getWritableData() noexcept { return storage.data(); }
    void setWriteState (int writePosition, bool writtenAround) noexcept
    {
        line.writePosition = (std::uint64_t)writePosition;
        line.validCount = writtenAround ? line.size : (std::uint64_t)writePosition;
    }

    int getSize() const noexcept { return (int)line.size; }
    int getWriteIndex() const noexcept { return (int)line.writePosition; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Audio thread. The line's readFour over the lines of four owners: lane
        k reads lines[k] at lane k's delay (each 0 <= delay < its N), without
        a weight cache. */
    static __m128 readFour (const ModulatedDelayLine* const* lines, __m128 delays) noexcept
    {
        return FractionalDelayLine::readFour (lines, delays, [] (const ModulatedDelayLine* owner) noexcept -> const FractionalDelayLine& { return owner->line; });
    }

private:
    FractionalDelayLine line;
    std::vector<float> storage;
    double sampleRate = 1.0;
};
} // namespace marlume::fx
