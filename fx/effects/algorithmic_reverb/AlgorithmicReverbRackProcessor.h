#pragma once

#include "common/LinearRamp.h"
#include "fx/RackEffectProcessor.h"
#include "fx/effects/algorithmic_reverb/MarlumeAlgorithmicReverb.h"

namespace marlume::fx
{
/**
    The rack's five-mode algorithmic reverb ("Room", "Hall", "Plate",
    "Bloom", "Infinite"). It reads indices 10-20, 55 and 57 of its slot's
    block, hands them to the reverb once per block and runs the reverb in
    chunks of at most the prepared block size.

    Bypass (the effect's own switch or the rack's) keeps the dry signal at
    unity and lets the tail ring out at √mix with no new input; the tail
    counts as active until the network has been quiet (energy ≤ 1e-9) for
    0.5 s, after which the buffer passes untouched.

    Switching between the two fades over 20 ms (linear, like the delay,
    filter and distortion): with b the fade position (0 running, 1
    bypassed), the reverb takes the input scaled by 1 − b and b × input is
    added back after it, so the dry gain glides from √(1 − mix) to 1 and
    the input leaves the network without a step. A bypass that meets a
    quiet tail takes effect at once; there is nothing to fade.

    Threads: construction, prepare and destruction on the message thread;
    everything else on the audio thread, allocation- and lock-free.
*/
class AlgorithmicReverbRackProcessor final : public RackEffectProcessor
{
public:
    /** The host defaults, which the processor and the reverb start from. */
    static const AlgorithmicReverbParameters defaults;

    /** The length of the fade between running and bypassed. */
    static constexpr double bypassFadeSeconds = 0.02;

    explicit AlgorithmicReverbRackProcessor (const RackProcessorCreationContext& context);
    ~AlgorithmicReverbRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& block) noexcept override;
    int getParameterBankKind() const noexcept override;
    bool hasTail() const noexcept override { return true; }
    bool isTailActive() const noexcept override { return tailActive; }
    bool isBypassSettled() const noexcept override { return bypassed && !tailActive && !bypassFade.isSmoothing(); }
    double getEstimatedTailSeconds() const noexcept override;
    int getLatencySamples() const noexcept override { return 0; }
    /** Silent for this long, it holds nothing it could still sound: its own tail rule covers the network; the pre-delay holds up to 250 ms. */
    double getIdleHoldSeconds() const noexcept override { return 1.0; }

    /** Reads the stored block into the parameters (bypassed when forced) and hands them on. */
    void applyParameterState (bool forceBypass) noexcept;
    void processActive (juce::AudioBuffer<float>& buffer) noexcept;
    void processTailOnly (juce::AudioBuffer<float>& buffer) noexcept;

    const AlgorithmicReverbParameters& getParameters() const noexcept { return parameters; }
    const MarlumeAlgorithmicReverb& getReverb() const noexcept { return reverb; }
    bool isBypassed() const noexcept { return bypassed; }
    bool isPrepared() const noexcept { return prepared; }

private:
    void updateTail (int numSamples) noexcept;
    void runChunks (juce::AudioBuffer<float>& buffer, bool feedInput) noexcept;
    void processWithBypassFade (juce::AudioBuffer<float>& buffer) noexcept;
    void processFading (juce::AudioBuffer<float>& buffer) noexcept;

    RackEffectParameterBlock parameterBlock{};
    /** The block applyParameterState read last, and with which forced bypass. */
    RackEffectParameterBlock appliedBlock{};
    bool appliedForceBypass = false;
    bool blockApplied = false;
    MarlumeAlgorithmicReverb reverb;
    AlgorithmicReverbParameters parameters = defaults;
    bool bypassed = false;
    double sampleRate = 48000.0;
    std::int32_t tailHoldSamples = 24000;
    std::int32_t silentSampleCount = 0;
    bool prepared = false;
    bool tailActive = false;
    dsp::LinearRamp bypassFade; ///< 0 running, 1 bypassed
    juce::AudioBuffer<float> bypassedDry; ///< b × input of the chunk being faded
};
} // namespace marlume::fx
