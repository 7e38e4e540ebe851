/*
 * Decides when a lane's sample frames are rendered several at a time, leaving the cursor where
 * single reads would. refill runs when read has no usable frame: it adapts the span length, then
 * either makes one plain read or fills left and right and returns the first frame. readRun drains
 * the span, has the bank write the rest straight to the output, and goes back to read per frame if
 * that is not rendered.
 */
#include "synth/EmbeddedSampleReadAhead.h"

namespace marlume::synth
{
OscillatorStereoSample EmbeddedSampleReadAhead::refill (const EmbeddedSampleBank& bank, int sampleNumber,
                                                        EmbeddedSampleBank::Cursor& cursor, double increment,
                                                        bool render) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t> (increment);
    const auto held = bits == incrementBits && sampleNumber == sample;

    // Frames left over halve the span, 16 to 8 but not below 4; a used-up one doubles, 16 to 32,
    // and stays there.
    if (next < count)
        span = std::max (firstSpan, span / 2);
    else if (count > 0 && count == span)
        span = std::min (capacity, span * 2);

    next = count = 0;
    incrementBits = bits;
    sample = sampleNumber;

    // The first read at an increment goes alone: only one that holds is
    // worth a span.
    if (!render || !held)
        return bank.readAndAdvance (sampleNumber, cursor, increment, render);

    const auto ahead = bank.renderAhead (sampleNumber, cursor, increment, left.data(), right.data(), span);

    // count is still zero here, so the next read returns to refill.
    if (!ahead.rendered)
        return bank.readAndAdvance (sampleNumber, cursor, increment, render);

    step = ahead.step;
    limit = ahead.limit;
    cursor.kernelIndex = ahead.kernelIndex;
    count = span;
    next = 1;
    position = cursor.position = std::min (cursor.position + step, limit);
    return {left[0], right[0]};
}

void EmbeddedSampleReadAhead::readRun (const EmbeddedSampleBank& bank, int sampleNumber, EmbeddedSampleBank::Cursor& cursor,
                                       double increment, bool render, float* outLeft, float* outRight, int frames) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t> (increment);
    int s = 0;

    // The span's frames while it holds, as read hands them out.
    for (; s < frames && next < count && render && bits == incrementBits && sampleNumber == sample && cursor.position == position; ++s)
    {
        outLeft[s] = left[(std::size_t)next];
        outRight[s] = right[(std::size_t)next];
        ++next;
        position = cursor.position = std::min (position + step, limit);
    }

    if (s < frames && render)
    {
        // The rest at one increment: the bank's frames, the cursor stepped
        // one output sample at a time. No span is left to hand out.
        const auto ahead = bank.renderAhead (sampleNumber, cursor, increment, outLeft + s, outRight + s, frames - s);
        if (ahead.rendered)
        {
            cursor.kernelIndex = ahead.kernelIndex;
            // Adding step frame by frame, not frames times step, keeps the rounding and clamping
            // of single reads.
            auto p = cursor.position;
            for (; s < frames; ++s)
                p = std::min (p + ahead.step, ahead.limit);
            cursor.position = p;
            // Frames of an older span may remain after a mismatch above.
            next = count = 0;
            incrementBits = bits;
            sample = sampleNumber;
            return;
        }
    }

    for (; s < frames; ++s)
    {
        const auto frame = read (bank, sampleNumber, cursor, increment, render);
        outLeft[s] = frame.left;
        outRight[s] = frame.right;
    }
}
} // namespace marlume::synth
