#pragma once

#include "common/LinearRamp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlume::synth
{
/**
    The synth engine's shared record of VCO output pans: for each VCO (1 and
    2) and each sample of a block, the pan a voice last computed gains for
    there and those gains, and the route value and base pan a voice last
    turned into a pan there and that pan. The gains are a function of the pan's value
    alone (−0 and +0 give the same), and a route's pan on its value and its
    base's bits alone, so an entry holding equal inputs holds their result
    whichever voice, block or run wrote it: nothing is ever stale. Voices
    that a shared modulation source pans alike find their pans and gains at
    the same sample indices, already worked out by the voice that rendered
    first. The same holds for a pan ramp's run of steps from one sample
    index: the pans handed over and the ramp they started from give the
    values and the ramp they leave, so a voice whose ramp and pans hold the
    bits of a run kept there takes its results.

    Threads: prepare on the message thread with audio stopped (it sizes the
    entries); the stretches on the audio thread, no allocation, no lock.
*/
class SharedPanGainCache
{
public:
    static constexpr int numVcos = 2;

    /** A pan ramp's run of length steps from one sample index: the ramp
        before and after it, and the last pan the run stored (when it stored
        one). The pans handed over and the ramp's values are the stretch's
        rampPans and rampValues from that index on. */
    struct RampRun
    {
        dsp::LinearRamp start, end;
        float storedPan = 0.0f;
        bool stored = false;
        int length = 0; // 0: none kept
    };

    /** count entries from one sample index on (none when count is 0). */
    struct Stretch
    {
        float* pans = nullptr;
        float* left = nullptr;
        float* right = nullptr;
        int count = 0;
        RampRun* rampRuns = nullptr;
        float* rampPans = nullptr;
        float* rampValues = nullptr;

        /** The entries from offset on (none when offset reaches count). */
        Stretch from (int offset) const noexcept
        {
            if (offset < 0 || offset >= count)
                return {};
            const auto o = static_cast<std::size_t> (offset);
            return {pans + o, left + o, right + o, count - offset, rampRuns + o, rampPans + o, rampValues + o};
        }
    };

    /** count route entries from one sample index on: the base pan's bits,
        the route value and the pan they gave. */
    struct RouteStretch
    {
        std::uint32_t* baseBits = nullptr;
        float* values = nullptr;
        float* pans = nullptr;
        int count = 0;
    };

    /** max(samplesPerBlock, 1) entries per VCO, every pan and route value
        NaN and no ramp run kept: equal to none, so no entry is taken before
        a voice wrote it. */
    void prepare (int samplesPerBlock);

    /** vco's (0 or 1) entries from sample index on; none out of range. */
    Stretch stretch (int vco, int index) noexcept
    {
        if (vco < 0 || vco >= numVcos || index < 0 || index >= capacity)
            return {};
        const auto o = static_cast<std::size_t> (vco * capacity + index);
        return {pans.data() + o, left.data() + o, right.data() + o, capacity - index, rampRuns.data() + o, rampPans.data() + o, rampValues.data() + o};
    }

    /** vco's route entries from sample index on; none out of range. */
    RouteStretch routeStretch (int vco, int index) noexcept
    {
        if (vco < 0 || vco >= numVcos || index < 0 || index >= capacity)
            return {};
        const auto o = static_cast<std::size_t> (vco * capacity + index);
        return {routeBaseBits.data() + o, routeValues.data() + o, routePans.data() + o, capacity - index};
    }

    int getCapacity() const noexcept { return capacity; }

private:
    std::vector<float> pans, left, right;
    std::vector<std::uint32_t> routeBaseBits;
    std::vector<float> routeValues, routePans;
    std::vector<RampRun> rampRuns;
    std::vector<float> rampPans, rampValues;
    int capacity = 0;
};
} // namespace marlume::synth
