#pragma once

#include "synth/filter/FilterMathCache.h"
#include "synth/filter/VariablePoleTptLadder.h"

#include <array>

namespace marlume::synth
{
/**
    The clean 18 dB low-pass (LP 18): a three-pole ladder whose user cutoff
    names a frequency of the whole cascade (the product cutoff). The pole
    cutoff of the stages lies below it by a divisor that grows with the
    feedback, kc^(1/3)·cos(pi/6) with kc = 8·h, never below 1.1719, so that at
    full resonance the cascade's oscillation lands exactly on the product
    cutoff. Feedback 8·h (h the shaped resonance, about 1.05 at r = 1 against
    the threshold 8), saturation 0.27.

    Threads: prepare on the message thread with audio stopped; everything else
    audio thread only, no allocation, no lock. The owner runs the signal
    through getLadder() directly.
*/
class SynthLowPass18
{
public:
    SynthLowPass18() noexcept = default;

    void setMathCache (FilterMathCache* cache) noexcept;

    /** Stores the rate (44,100 when not positive), clears and recomputes both channels. */
    void prepare (double sampleRate) noexcept;

    /** Clears the ladder and recomputes both channels from the stored
        controls, so a silent LP 18 at high resonance seeds itself again. */
    void reset() noexcept;

    /** cutoff 8 Hz .. 0.455 × rate (NaN → 8), resonance 0..1 (NaN → 0); the
        ladder is recomputed when either changed. */
    void update (int channel, float cutoffHz, float resonance) noexcept;

    /** The pole cutoff in Hz for a product cutoff; a null cache computes directly. */
    static double poleCutoffForProductCutoff (double productCutoffHz, float resonance, double sampleRate,
                                              FilterMathCache* cache) noexcept;

    VariablePoleTptLadder<3>& getLadder() noexcept { return ladder; }

    float getProductCutoffHz (int channel) const noexcept { return productCutoffHz[channel > 0 ? 1 : 0]; }

    using ControlState = VariablePoleLowPassControl<3>;
    ControlState getControlState() const noexcept { return ControlState::capture (ladder, productCutoffHz, resonance); }
    void setControlState (const ControlState& control) noexcept { control.restore (ladder, productCutoffHz, resonance); }

private:
    void applyChannel (std::size_t channel) noexcept;

    double sampleRate = 44100.0;
    VariablePoleTptLadder<3> ladder;
    std::array<float, 2> productCutoffHz{20000.0f, 20000.0f};
    std::array<float, 2> resonance{0.1f, 0.1f};
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};
} // namespace marlume::synth
