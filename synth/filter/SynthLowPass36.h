#pragma once

#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"
#include "synth/filter/VariablePoleTptLadder.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    The clean 36 dB low-pass (LP 36): a six-pole ladder whose user cutoff names
    a frequency of the whole cascade (the product cutoff). The pole cutoff lies
    above it: tan(pi·pole/rate) = tan(pi·product/rate) / ratio, the ratio
    falling along a smoothstep from 0.8046 without feedback to 1/sqrt(3) at
    full feedback, where the six-pole oscillation lands exactly on the product
    cutoff. The product is limited so that the pole never exceeds
    0.455 × rate. Feedback h × 64/27 (h the shaped resonance, so about 2.489 at
    r = 1 against the threshold 64/27), saturation 0.27.

    Threads: prepare on the message thread with audio stopped; everything else
    audio thread only, no allocation, no lock.
*/
class SynthLowPass36
{
public:
    SynthLowPass36() noexcept = default;

    void setMathCache (FilterMathCache* cache) noexcept;

    /** Stores the rate (44,100 when not positive), clears and recomputes both channels. */
    void prepare (double sampleRate) noexcept;

    /** Clears the ladder and re-applies both channels. */
    void reset() noexcept;

    /** The owner's per-channel update: cutoff 8 Hz .. 0.455 × rate (NaN → 8),
        resonance 0..1 (NaN → 0); re-applies the channel when either changed. */
    void update (int channel, float cutoffHz, float resonance) noexcept;

    /** Recomputes the ladder of one channel from its stored controls. */
    void applyChannelParameters (int channel) noexcept;

    static double poleCutoffForProductCutoff (double productCutoffHz, float resonance, double sampleRate,
                                              FilterMathCache* cache) noexcept;

    /** The resonance's share of the pole cutoff: the pole ratio and the
        highest product cutoff. */
    struct PoleLimit
    {
        double ratio = 1.0;
        double highestProduct = 0.0;
    };
    static PoleLimit poleLimitFor (float resonance, double sampleRate, FilterMathCache* cache) noexcept;

    /** poleCutoffForProductCutoff with the resonance's limit already found. */
    static double poleCutoffWithin (double productCutoffHz, const PoleLimit& limit, double sampleRate,
                                    FilterMathCache* cache) noexcept;

    /** Left through channel 0 and right through channel 1, side by side. */
    FilterStereoSample processStereo (float left, float right) noexcept;

    /** One sample of four filters on one channel; bit for bit the channel's
        half of processStereo for each. */
    static void processBatch (const std::array<SynthLowPass36*, 4>& filters,
                              const std::array<float, 4>& inputs,
                              std::array<float, 4>& outputs,
                              int channel) noexcept;

    VariablePoleTptLadder<6>& getLadder() noexcept { return ladder; }

    float getProductCutoffHz (int channel) const noexcept { return productCutoffHz[channel > 0 ? 1 : 0]; }

    using ControlState = VariablePoleLowPassControl<6>;
    ControlState getControlState() const noexcept { return ControlState::capture (ladder, productCutoffHz, resonance); }
    void setControlState (const ControlState& control) noexcept { control.restore (ladder, productCutoffHz, resonance); }

private:
    double sampleRate = 44100.0;
    VariablePoleTptLadder<6> ladder;
    std::array<float, 2> productCutoffHz{20000.0f, 20000.0f};
    std::array<float, 2> resonance{0.1f, 0.1f};

    struct RememberedPoleLimit
    {
        std::uint32_t resonanceBits = 0;
        PoleLimit limit;
        bool valid = false;
    };
    std::array<RememberedPoleLimit, 2> poleLimits{};

    // The pole cutoff each channel last applied and the product cutoff and
    // resonance it came from: a channel given the other's pair takes its pole.
    struct RememberedPole
    {
        std::uint32_t cutoffBits = 0;
        std::uint32_t resonanceBits = 0;
        double pole = 0.0;
        bool valid = false;
    };
    std::array<RememberedPole, 2> poles{};
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};
} // namespace marlume::synth
