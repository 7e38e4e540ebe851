#pragma once

#include "synth/EmbeddedSampleBank.h"
#include "synth/OscillatorStereoSample.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace marlume::synth
{
/**
    One sample-layer lane's output rendered ahead. While the lane's read
    increment holds (bit for bit) from one sample to the next, read hands out
    frames of a span the bank rendered in one go (EmbeddedSampleBank::
    renderAhead) and steps the cursor as readAndAdvance would: the same bits
    and the same cursor, without choosing the kernels and checking the read
    on every sample. Any other read (a new increment, another sample, a quiet
    lane, a cursor moved elsewhere) goes to readAndAdvance and drops the span.

    Spans start short and double, up to capacity, each time one is used up;
    one dropped with frames left halves the next, so an increment that
    changes every few samples wastes about as much as it reads.

    Owned by value by its lane; its thread only. Allocates, locks and throws
    nothing.
*/
class EmbeddedSampleReadAhead
{
public:
    static constexpr int capacity = 32;
    static constexpr int firstSpan = 4;

    /** What bank.readAndAdvance (sampleNumber, cursor, increment, render) returns, with the same effect on cursor. */
    OscillatorStereoSample read (const EmbeddedSampleBank& bank, int sampleNumber, EmbeddedSampleBank::Cursor& cursor,
                                 double increment, bool render) noexcept
    {
        if (next < count && render && std::bit_cast<std::uint64_t> (increment) == incrementBits && sampleNumber == sample
            && cursor.position == position)
        {
            const OscillatorStereoSample out{left[(std::size_t)next], right[(std::size_t)next]};
            ++next;
            position = cursor.position = std::min (position + step, limit);
            return out;
        }

        return refill (bank, sampleNumber, cursor, increment, render);
    }

    /** frames calls of read with the same arguments, their frames into left
        and right: what is left of the span first, then the rest rendered by
        the bank straight into the output, the cursor stepped as those reads
        step it. */
    void readRun (const EmbeddedSampleBank& bank, int sampleNumber, EmbeddedSampleBank::Cursor& cursor, double increment, bool render,
                  float* outLeft, float* outRight, int frames) noexcept;

    /** Forgets the span (its cursor moved or restarted some other way). */
    void drop() noexcept { next = count = 0; }

    int getSpanLength() const noexcept { return span; }

private:
    OscillatorStereoSample refill (const EmbeddedSampleBank& bank, int sampleNumber, EmbeddedSampleBank::Cursor& cursor,
                                   double increment, bool render) noexcept;

    std::array<float, capacity> left{};
    std::array<float, capacity> right{};
    double position = 0.0; // the cursor position the frame at next was rendered for
    double step = 0.0;
    double limit = 0.0;
    std::uint64_t incrementBits = 0; // the increment of the last read
    int sample = 0;                  // the sample number of the last read
    int next = 0;
    int count = 0;
    int span = firstSpan;
};
} // namespace marlume::synth
