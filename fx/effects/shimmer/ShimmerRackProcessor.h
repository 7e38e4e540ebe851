#pragma once

#include "common/LinearRamp.h"
#include "fx/RackEffectProcessor.h"
#include "fx/effects/shared/HardwareFxStage.h"
#include "fx/effects/shimmer/EightLineFDN.h"
#include "fx/effects/shimmer/ShimmerCharacter.h"
#include "fx/effects/shimmer/ShimmerFeedbackPath.h"
#include "fx/effects/shimmer/ShimmerInputConditioner.h"
#include "fx/effects/shimmer/ShimmerVintageDigitalStage.h"
#include "fx/effects/shimmer/StereoInputDiffuser.h"

#include <vector>

namespace marlume::fx
{
/**
    The rack's shimmer reverb: an eight-line FDN whose tail is fed back
    through a granular pitch shifter, so it climbs in pitch as it decays.

    Signal path of one sub-block (at most maximumBlockSize frames, into two
    scratch buffers sized at prepare):
      input (only while the call has any) -> hardware colour input core ->
      vintage input section -> conditioner (x0.84, DC, 90 Hz-19 kHz) ->
      diffuser -> [copy kept for the wet sum] -> EightLineFDN with its
      ShimmerFeedbackPath (runs on silence too, so the tail rings) ->
      wet sum (x1.55 plus 0.08 of the diffused input, held to ±4) ->
      vintage output section -> hardware colour output core -> width 0.8 ->
      equal-power mix with the dry signal (mix ramped over 15 ms).

    Bypassed (the rack's or its own), the dry signal stays at unity and a
    ringing tail is added at sqrt (mix) without passing the input stages,
    until half a second of quiet; then the buffer passes untouched.
    Switching fades over 20 ms: with b the fade position (0 running, 1
    bypassed) the wet path takes the input scaled by 1 - b and the dry gain
    is (1 - b) sqrt (1 - mix) + b. A bypass that meets a quiet tail takes
    effect at once.

    Block indices read: 0 mix, 1 size, 2 decay, 3 shimmer, 4 diffusion,
    5 tone, 6 motion (passed on as 0.16 x motion^2), 7 shift, 9 bypass,
    56 character ("Modern"/"Vintage"), 57 character amount; each only when
    the block's count covers it.

    Threads: construction, prepare and destruction on the message thread;
    everything else on the audio thread, allocation- and lock-free.
*/
class ShimmerRackProcessor final : public RackEffectProcessor
{
public:
    explicit ShimmerRackProcessor (const RackProcessorCreationContext& context);
    ~ShimmerRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& block) noexcept override;
    int getParameterBankKind() const noexcept override;
    bool hasTail() const noexcept override { return true; }
    bool isTailActive() const noexcept override { return tailActive; }
    bool isBypassSettled() const noexcept override
    {
        return !tailActive && bypassFade.getTargetValue() == 1.0f && !bypassFade.isSmoothing();
    }
    double getEstimatedTailSeconds() const noexcept override;
    int getLatencySamples() const noexcept override { return 0; }
    /** Silent for this long, it holds nothing it could still sound: its own tail rule covers the network and the pitch ladders; the diffuser holds under a second. */
    double getIdleHoldSeconds() const noexcept override { return 1.0; }

    /** Both process and processBypassed (active = false). */
    void processInternal (juce::AudioBuffer<float>& buffer, bool active) noexcept;

    const EightLineFDN& getNetwork() const noexcept { return network; }
    const ShimmerFeedbackPath& getFeedbackPath() const noexcept { return feedbackPath; }
    float getMixCurrent() const noexcept { return mix.getCurrentValue(); }
    bool isPrepared() const noexcept { return prepared; }

    static constexpr double bypassFadeSeconds = 0.02;
    static constexpr float hardwareDriveDb = 1.25f;
    static constexpr float hardwareTrimDb = -1.25f;

private:
    float read (int index, float fallback) const noexcept;
    ShimmerCharacter readCharacter() const noexcept;
    float readShift() const noexcept;
    float readVintageAmount() const noexcept;
    float readHardwareAmount() const noexcept;
    float readMotion() const noexcept;
    void updateParameters() noexcept;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int start, int n, bool feedInput, bool active, float& peak) noexcept;
    /** processSubBlock's steps (inline, so that processSubBlockAvx takes
        them with the same operations in three-operand forms). */
    [[gnu::always_inline]] inline void processSubBlockSteps (juce::AudioBuffer<float>& buffer, int start, int n, bool feedInput, bool active, float& peak) noexcept;
    /** processSubBlockSteps compiled for AVX, where the processor has it (chosen at prepare). */
    __attribute__ ((target ("avx"))) void processSubBlockAvx (juce::AudioBuffer<float>& buffer, int start, int n, bool feedInput, bool active, float& peak) noexcept;
    void updateBypassFade (bool active) noexcept;

    RackEffectParameterBlock parameterBlock{};
    ShimmerInputConditioner inputConditioner;
    StereoInputDiffuser diffuser;
    EightLineFDN network;
    ShimmerFeedbackPath feedbackPath;
    ShimmerVintageDigitalStage vintageStage;
    HardwareFxStage hardwareStage;
    juce::AudioBuffer<float> wetBuffer, inputCopyBuffer;
    bool wetClear = true, inputCopyClear = true;
    double sampleRate = 48000.0;
    int maximumBlockSize = 0;
    int numChannels = 0;
    dsp::LinearRamp mix;
    dsp::LinearRamp bypassFade;     ///< 0 running, 1 bypassed
    std::vector<float> bypassGains; ///< the fade position per sample of a sub-block
    int tailHoldSamples = 1;
    int silentSampleCount = 0;
    bool prepared = false;
    bool tailActive = false;
    bool useAvx = false;
};
} // namespace marlume::fx
