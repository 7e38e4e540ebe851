#pragma once

#include "common/LinearRamp.h"
#include "synth/filter/StateVariableStage.h"
#include "synth/filter/SynthFormantFilter.h"
#include "synth/filter/SynthLowPass18.h"
#include "synth/filter/SynthLowPass36.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    The control refreshes of one synth engine's voice filters, remembered by
    their inputs: the voices of a chord under a shared modulation source ask
    for the same refresh, sample for sample, so one voice computes it and the
    others copy it.

    A refresh's inputs are every smoothed control, the two effective-cutoff
    ramps (their whole state), the ramping mask, the key-tracking frequency
    and amount, the type, the snap flag and the sample rate; its result is
    everything the refresh writes: the per-channel control, the two ramps,
    their last values and the mask, and the running core's settings and
    coefficients. A lookup hits only on identical key bytes, so a copied
    refresh is the very one the filter would compute. The voice filter
    stores only refreshes that leave no trace beyond that result (a clean
    core below the resonance at which it seeds itself).

    A direct-mapped table of 1024 entries (a 512-sample block asks for up to
    128 refreshes per filter while its controls move, and a smaller table
    loses a good share of them to collisions before the next voice asks;
    a block touches only the entries it asks for); a store overwrites its
    slot.

    Threads: audio thread only, like the FilterMathCache that holds it; the
    engine clears it with that cache in its prepare.
*/
class FilterControlMemo
{
public:
    static constexpr std::uint32_t tableSize = 1024;

    /** Compared and hashed as bytes: make it with makeKey, which clears the padding. */
    struct Key
    {
        double keyTrackingFrequencyHz;
        double sampleRate;
        std::array<dsp::LinearRamp, 2> effectiveCutoffRamps;
        std::array<float, 13> smoothedValues;
        float keyTracking;
        std::uint16_t rampingMask;
        std::uint8_t type;
        std::uint8_t snapEffectiveCutoff;
    };

    /** A key with every byte zero, padding included. */
    static Key makeKey() noexcept;

    /** The running core's part of a result: the member of the key's type. */
    union CoreControl
    {
        CoreControl() noexcept
            : stateVariable{}
        {
        }

        StateVariableStage::ControlState stateVariable;
        SynthLowPass18::ControlState lowPass18;
        SynthLowPass36::ControlState lowPass36;
        SynthFormantFilter::ControlState formant;
    };

    struct Result
    {
        std::array<float, 2> effectiveCutoffHz{}, effectiveResonance{}, driveGain{}, inputGain{}, outputGain{};
        float vowel = 0.0f;
        std::array<dsp::LinearRamp, 2> effectiveCutoffRamps{};
        std::array<float, 2> effectiveCutoffValues{};
        std::uint16_t rampingMask = 0;
        CoreControl core;
    };

    /** The result remembered for exactly this key, or null. */
    const Result* find (const Key& key) noexcept;

    void store (const Key& key, const Result& result) noexcept;

    void invalidate() noexcept;

    std::uint64_t getHits() const noexcept { return hits; }
    std::uint64_t getMisses() const noexcept { return misses; }

    static std::uint32_t slotIndex (const Key& key) noexcept;

private:
    struct Entry
    {
        Key key;
        bool valid = false;
        Result result;
    };

    std::array<Entry, tableSize> entries{};
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
};
} // namespace marlume::synth
