#pragma once

#include <cmath>

namespace marlume::fx
{
/**
    The slot-bypass side of an effect whose wet path is a delay network (the
    chorus, the rotary speaker): a slot bypass fades the wet signal out on the
    effect's own bypass fade and, once it has faded, lets blocks pass
    untouched. Coming back after such untouched blocks, the network restarts
    from silence, refills its delays unheard for warmUpSeconds and only then
    fades in, so no delayed signal starts abruptly inside the fade.

    The effect keeps its bypass gain (0 = wet mix, 1 = dry) and its own
    bypass switch; this class keeps what the slot's bypass adds to them.

    Threads: prepare on the message thread with audio stopped; the rest on the
    audio thread, allocation-free.
*/
class SlotBypassFade
{
public:
    static constexpr double warmUpSeconds = 0.05;

    /** The fade position from which the slot's bypass leaves the buffer
        untouched: the wet signal is then 80 dB down. */
    static constexpr float settledGain = 0.9999f;

    void prepare (double sampleRate) noexcept
    {
        slotBypassed = wetStale = rendered = false;
        warmUpSamples = (int)std::lround (warmUpSeconds * sampleRate);
        warmUpRemaining = 0;
    }

    /** At the start of an ordinary block. True when blocks went past untouched
        since the last one: the caller then restarts its network from silence
        with its bypass gain at 1 (dry), and the warm-up begins. */
    bool beginProcess (bool prepared) noexcept
    {
        const auto restart = wetStale && prepared;
        if (restart)
        {
            warmUpRemaining = warmUpSamples;
            wetStale = false;
        }
        slotBypassed = false;
        return restart;
    }

    /** At the start of a slot-bypassed block. True while the wet signal is
        still fading out, when the caller renders the block as usual; false
        when the buffer passes untouched (faded out, or nothing heard since
        prepare). */
    bool beginBypassed (bool prepared, float bypassGain) noexcept
    {
        if (wetStale || !prepared || !rendered || bypassGain >= settledGain)
        {
            wetStale = prepared;
            return false;
        }
        slotBypassed = true;
        return true;
    }

    /** The last slot-bypassed block passed untouched, and so will every
        further one: nothing of the effect's state moves until it is back. */
    bool isPassingUntouched() const noexcept { return wetStale; }

    /** A block has been rendered since prepare. */
    void markRendered() noexcept { rendered = true; }

    /** One sample of the bypass fade: towards dry while the effect's own
        switch or the slot's bypass is on, towards the wet mix otherwise;
        held during the warm-up. */
    void advance (bool effectBypass, float& bypassGain, float coefficient) noexcept
    {
        const auto target = effectBypass || slotBypassed ? 1.0f : 0.0f;
        if (warmUpRemaining > 0)
            --warmUpRemaining;
        else
            bypassGain = target + coefficient * (bypassGain - target);
    }

private:
    bool slotBypassed = false; ///< the slot's bypass is fading the wet signal out
    bool wetStale = false;     ///< blocks went past untouched: the network restarts from silence
    bool rendered = false;     ///< a block has run since prepare
    int warmUpSamples = 0, warmUpRemaining = 0;
};
} // namespace marlume::fx
