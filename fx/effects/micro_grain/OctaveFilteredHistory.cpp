/*
 * Builds and clears the filters behind the two filtered copies of the history. Preparing takes
 * both filter sets from one design, packs them into shared four-lane vectors, sizes the copies and
 * ends in the reset.
 */
#include "fx/effects/micro_grain/OctaveFilteredHistory.h"

namespace marlume::fx
{
void OctaveFilteredHistory::prepare (double rate, std::uint64_t capacityFrames)
{
    // The readers' own filter designs the sets, so a reader's sections and
    // these are the same numbers.
    PlaybackRateAntiAliasFilter design;
    design.prepare (rate);
    sampleRate = design.getSampleRate();

    const auto& two = design.getBankEntry (firstBankIndex);
    const auto& four = design.getBankEntry (lastBankIndex);
    // Lanes 0 and 1 carry ratio 2, lanes 2 and 3 ratio 4, matching the halves that write stores
    // into each copy.
    for (std::size_t k = 0; k < 3; ++k)
        coefficients[k] = {_mm_setr_ps (two[k].b0, two[k].b0, four[k].b0, four[k].b0),
                           _mm_setr_ps (two[k].b1, two[k].b1, four[k].b1, four[k].b1),
                           _mm_setr_ps (two[k].b2, two[k].b2, four[k].b2, four[k].b2),
                           _mm_setr_ps (two[k].a1, two[k].a1, four[k].a1, four[k].a1),
                           _mm_setr_ps (two[k].a2, two[k].a2, four[k].a2, four[k].a2)};

    capacity = capacityFrames;
    octave.assign (static_cast<std::size_t> (capacity * 2), 0.0f);
    twoOctaves.assign (static_cast<std::size_t> (capacity * 2), 0.0f);
    reset();
}

void OctaveFilteredHistory::reset() noexcept
{
    // Frames already stored stay until write replaces them.
    for (auto& section : memory)
        for (auto& z : section)
            z = _mm_setzero_ps();
}
} // namespace marlume::fx
