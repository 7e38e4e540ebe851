#include "synth/EmbeddedSampleReadAhead.h"

namespace marlume::synth
{
OscillatorStereoSample EmbeddedSampleReadAhead::refill (const EmbeddedSampleBank& bank, int sampleNumber,
                                                        EmbeddedSampleBank::Cursor& cursor, double increment,
                                                        bool render) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t> (increment);
    const auto held = bits == incrementBits && sampleNumber == sample;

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
} // namespace marlume::synth
