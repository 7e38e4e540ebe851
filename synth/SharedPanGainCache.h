#pragma once

#include <cstddef>
#include <vector>

namespace marlume::synth
{
/**
    The synth engine's shared record of VCO output pan gains: for each VCO
    (1 and 2) and each sample of a block, the pan a voice last computed gains
    for there and those gains. The gains are a function of the pan's value
    alone (−0 and +0 give the same), so an entry holding a pan equal to
    another holds that pan's gains whichever voice, block or run wrote it:
    nothing is ever stale. Voices that a shared
    modulation source pans alike find their gains at the same sample
    indices, already worked out by the voice that rendered first.

    Threads: prepare on the message thread with audio stopped (it sizes the
    entries); the stretches on the audio thread, no allocation, no lock.
*/
class SharedPanGainCache
{
public:
    static constexpr int numVcos = 2;

    /** count entries from one sample index on (none when count is 0). */
    struct Stretch
    {
        float* pans = nullptr;
        float* left = nullptr;
        float* right = nullptr;
        int count = 0;

        /** The entries from offset on (none when offset reaches count). */
        Stretch from (int offset) const noexcept
        {
            if (offset < 0 || offset >= count)
                return {};
            const auto o = static_cast<std::size_t> (offset);
            return {pans + o, left + o, right + o, count - offset};
        }
    };

    /** max(samplesPerBlock, 1) entries per VCO, every pan NaN: equal to no
        pan, so no entry is taken before a voice wrote it. */
    void prepare (int samplesPerBlock);

    /** vco's (0 or 1) entries from sample index on; none out of range. */
    Stretch stretch (int vco, int index) noexcept
    {
        if (vco < 0 || vco >= numVcos || index < 0 || index >= capacity)
            return {};
        const auto o = static_cast<std::size_t> (vco * capacity + index);
        return {pans.data() + o, left.data() + o, right.data() + o, capacity - index};
    }

    int getCapacity() const noexcept { return capacity; }

private:
    std::vector<float> pans, left, right;
    int capacity = 0;
};
} // namespace marlume::synth
