#pragma once

#include "fx/RackEffectProcessor.h"
#include "fx/RackParameterBankKind.h"
#include "fx/effects/flexible_distortion/MarlumeFlexibleDistortion.h"

namespace marlume::fx
{
/**
    The flexible distortion in a rack slot: reads its slot's parameter block
    (indices 41–53 and 57), turns it into the engine's parameters and runs
    the engine, reporting the engine's oversampling latency. No tail; the
    character noise stays off in the rack.

    Block values, with what a block too short to hold them gives: 41 mode
    (nearest, halves to even, 0..8; Soft Clip), 42 drive (0.35), 43 bias (0),
    44 tone (0), 45 dynamics (0.35), 46 mix (0.45), 47 pre type (nearest,
    0..4; Off), 48 pre cutoff (12 kHz), 49 pre q (0.707), 50 post type (LP),
    51 post cutoff (16 kHz), 52 post q (0.707), 53 bypass (≥ 0.5; off), 57
    character amount (1). Out-of-range and non-finite values are left to the
    engine's sanitising.

    Only a stereo spec prepares it; otherwise it stays unprepared, leaves
    buffers untouched and reports no latency.

    Bypassed, it keeps taking its parameters and running the engine (whose
    lanes go on through the bypass), so it never reports a settled bypass.

    Threads: construction and prepare on the message thread; the rest on
    the audio thread, allocation- and lock-free.
*/
class FlexibleDistortionRackProcessor final : public RackEffectProcessor
{
public:
    explicit FlexibleDistortionRackProcessor (const RackProcessorCreationContext& context);
    ~FlexibleDistortionRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& block) noexcept override;

    int getParameterBankKind() const noexcept override { return static_cast<int> (RackParameterBankKind::flexibleDistortion); }
    bool hasTail() const noexcept override { return false; }
    bool isTailActive() const noexcept override { return false; }
    double getEstimatedTailSeconds() const noexcept override { return 0.0; }
    int getLatencySamples() const noexcept override { return prepared ? engine.getLatencySamples() : 0; }
    /** Silent for this long, it holds nothing it could still sound: the Tube mode settles its correction lane for up to 2 s after a reset. */
    double getIdleHoldSeconds() const noexcept override { return 2.5; }

    bool isPrepared() const noexcept { return prepared; }
    const MarlumeFlexibleDistortion& getEngine() const noexcept { return engine; }

    /** The engine parameters a block asks for (bypass forced on when asked). */
    static FlexibleDistortionParameters parametersFromBlock (const RackEffectParameterBlock& block, bool forceBypass) noexcept;

private:
    void applyParameterState (bool forceBypass) noexcept;

    RackEffectParameterBlock parameterBlock;
    MarlumeFlexibleDistortion engine;
    FlexibleDistortionParameters currentParameters;
    bool prepared = false;
};
} // namespace marlume::fx
