#pragma once

#include "fx/RackEffectProcessor.h"
#include "fx/effects/stereo_delay/MarlumeStereoDelay.h"

namespace marlume::fx
{
/**
    The rack's stereo delay and ping-pong delay: one class, the kind fixed by
    the descriptor that made it, which decides the parameter indices it reads
    (bank kind 3 or 4) and the routing. A bypass (the effect's own switch or
    the rack's) lets the dry signal rise to unity over 25 ms while nothing new
    enters the lines and the echoes ring on.

    Once the rack's bypass rests (faded, the lines silent as far back as they
    are read, every smoother on its target), a bypassed block passes the
    cleaned input and a changed parameter block waits: it is applied by the
    first block back, whose smoothing then glides from the values in force,
    under the bypass fade. So what the blocks ask for while it rests leaves
    nothing behind, and a rack may stop handing them over.

    Threads: construction, prepare and destruction on the message thread;
    everything else on the audio thread, allocation- and lock-free.
*/
class StereoDelayRackProcessor final : public RackEffectProcessor
{
public:
    StereoDelayRackProcessor (const RackProcessorCreationContext& context, bool pingPong);
    ~StereoDelayRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& block) noexcept override;
    void setHostContext (const RackHostContext& context) noexcept override;
    int getParameterBankKind() const noexcept override;
    bool hasTail() const noexcept override { return true; }
    bool isTailActive() const noexcept override { return tailActive; }
    double getEstimatedTailSeconds() const noexcept override;
    int getLatencySamples() const noexcept override { return 0; }
    /** Silent for this long, it holds nothing it could still sound: the longest delay is 8 s. */
    double getIdleHoldSeconds() const noexcept override { return 8.5; }
    /** The last block left it bypassed, faded and its lines silent as far
        back as they are read: see restsBypassed. */
    bool isBypassSettled() const noexcept override { return restingBypassed; }

    /** Reads the block into parameters (forcing bypass when asked) and hands them on. */
    void applyParameterState (bool forceBypass) noexcept;

    /** Tests: false keeps a bypassed delay whose lines have fallen silent
        running sample by sample; by default it passes the cleaned input
        (the same samples) and only writes silence into its lines. */
    void setBypassPassThroughEnabled (bool enabled) noexcept { bypassPassThroughEnabled = enabled; }
    /** Whether the last block took that pass-through. */
    bool passedBypassedSilence() const noexcept { return passedSilence; }

    const StereoDelayParameters& getParameters() const noexcept { return parameters; }
    const MarlumeStereoDelay& getEngine() const noexcept { return delay; }
    bool isPrepared() const noexcept { return prepared; }
    float getLastRms() const noexcept { return lastRms; }

private:
    void applyPingPongParameterState (bool forceBypass) noexcept;
    void applyParameters (const StereoDelayParameters& p) noexcept;
    void processInternal (juce::AudioBuffer<float>& buffer, bool active) noexcept;
    void passTempo() noexcept;
    /** Bypassed, faded and silent (MarlumeStereoDelay::restsInSilence): the
        cleaned input passes as the mix would give it; false when the block
        needs the general path. */
    bool passBypassedSilence (float* left, float* right, int numSamples) noexcept;
    void updateTailState (int numSamples) noexcept;
    /** The rack's bypass rests: faded to dry, nothing ringing, nothing gliding. */
    bool restsBypassed() const noexcept;

    std::int32_t pingPongKind = 0;
    RackEffectParameterBlock parameterBlock{};
    bool appliedBlockCurrent = false; ///< parameterBlock has been applied since it last changed,
    bool appliedForceBypass = false;  ///< with this bypass forcing
    RackHostContext hostContext{};
    MarlumeStereoDelay delay;
    double sampleRate = 44100.0;

    double blockEnergy = 0.0;
    std::int32_t blockEnergyCount = 0;
    std::int32_t silentSamples = 0;
    std::int32_t tailHoldSamples = 22050;
    float lastRms = 0.0f;
    float tailThreshold = 1.0e-5f;
    bool inputActive = false;
    bool tailActive = false;

    StereoDelayParameters parameters;
    double preparedSampleRate = 0.0;
    float bypassCoefficient = 1.0f;
    float bypassGain = 0.0f;
    float bypassTarget = 0.0f;
    bool prepared = false;
    bool bypassPassThroughEnabled = true;
    bool passedSilence = false;
    bool restingBypassed = false; ///< restsBypassed as the last block left it
    bool wideScan = false; ///< the bypassed input is scanned eight samples at a time (AVX)
};
} // namespace marlume::fx
