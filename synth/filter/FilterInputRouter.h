#pragma once

#include "common/LinearRamp.h"
#include "synth/SynthControlBlock.h"

#include <array>

namespace marlume::synth
{
/**
    Which of a voice's four sources (sub oscillator, oscillator 1, oscillator
    2, noise) feed one of its filters, as four gains between 0 and 1. A source
    switched in or out while a note sounds ramps over 5 ms, so the switch never
    clicks; a repeated choice does not restart a ramp.

    Threads: prepare on the message thread with audio stopped (or in the
    voice's prepare); everything else audio thread only, no allocation, no
    lock.
*/
class FilterInputRouter
{
public:
    static constexpr int numSources = 4; // sub, vco1, vco2, noise

    FilterInputRouter() noexcept;

    /** Rate (44,100 when not a positive number) and ramp length; the gains
        jump to the stored routing. */
    void prepare (double sampleRate) noexcept;

    /** A new choice; immediate jumps instead of ramping (note start). */
    void setParameters (FilterInputRoutingParameters routing, bool immediate) noexcept;

    /** Advances each gain by one sample: sub, vco1, vco2, noise, each 0..1. */
    std::array<float, numSources> getNextGains() noexcept;

    /** True while any gain ramps; otherwise getNextGains() changes nothing. */
    bool isRamping() const noexcept
    {
        return gains[0].isSmoothing() || gains[1].isSmoothing() || gains[2].isSmoothing() || gains[3].isSmoothing();
    }

    const FilterInputRoutingParameters& getRouting() const noexcept { return routing; }

private:
    double sampleRate = 44100.0;
    FilterInputRoutingParameters routing{};
    std::array<dsp::LinearRamp, numSources> gains{};
};
} // namespace marlume::synth
