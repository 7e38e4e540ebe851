#pragma once

#include "fx/RackEffectProcessor.h"
#include "fx/effects/bbd_chorus/BbdChorusModulationEngine.h"
#include "fx/effects/bbd_chorus/BbdChorusProfile.h"
#include "fx/effects/bbd_chorus/BbdDelayVoice.h"
#include "fx/effects/bbd_chorus/BbdNoiseModel.h"
#include "fx/effects/shared/SlotBypassFade.h"

#include <array>

namespace marlume::fx
{
/**
    The rack's two-voice bucket-brigade chorus with modes I, II and I+II: the
    input's mid plus a little of its side feeds two voices delayed a few ms
    under antiphase triangle modulation; a width control spreads them and a
    power law mixes them with the dry signal. No tail, no latency. The
    effect's own bypass parameter crossfades to dry over 20 ms, and so does
    the rack's bypass, which then passes the buffer untouched; back from it,
    the voices refill their delays from silence for 50 ms, unheard, and
    fade in.

    Threads: construction, prepare and destruction on the message thread;
    everything else on the audio thread, allocation- and lock-free.
*/
class BbdChorusRackProcessor final : public RackEffectProcessor
{
public:
    explicit BbdChorusRackProcessor (const RackProcessorCreationContext& context);
    ~BbdChorusRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& block) noexcept override;
    int getParameterBankKind() const noexcept override;
    bool hasTail() const noexcept override { return false; }
    bool isTailActive() const noexcept override { return false; }
    bool isBypassSettled() const noexcept override { return slotBypass.isPassingUntouched(); }
    double getEstimatedTailSeconds() const noexcept override { return 0.0; }
    int getLatencySamples() const noexcept override { return 0; }
    /** Silent for this long, it holds nothing it could still sound: the delay voices hold tens of milliseconds. */
    double getIdleHoldSeconds() const noexcept override { return 0.25; }

    /** Mode weights, voice characters and noise from the switches and the current blend. */
    void updateControlTargets() noexcept;

    /** The two voices' delays of the last sample, in ms. */
    const std::array<float, 2>& getLastDelaysMs() const noexcept { return lastDelaysMs; }
    float getDryGain() const noexcept { return dryGain; }
    float getWetGain() const noexcept { return wetGain; }

private:
    /** One block of the effect; the bypass fade heads for dry while either
        the effect's own switch or the slot's bypass is on. */
    void render (juce::AudioBuffer<float>& buffer) noexcept;

    SlotBypassFade slotBypass;

    bool modeI = true;
    bool modeII = false;
    float width = 1.0f;
    float mix = 1.0f;
    bool bypass = false;

    BbdChorusProfile profile;
    BbdChorusModulationEngine modulation;
    BbdDelayVoice voiceA, voiceB;
    BbdNoiseModel noise;
    double sampleRate = 48000.0;
    bool prepared = false;
    bool wideScan = juce::SystemStats::hasAVX(); ///< the bypass's input scan takes eight samples per vector

    float maxModulatedDelayMs = 29.0f;
    float centreDelayMs = 3.26f;
    float depthMs = 1.95f;

    float smoothedWidth = 1.0f;
    float smoothedMix = 1.0f;
    float bypassGain = 0.0f;
    float widthCoefficient = 0.0f;
    float mixCoefficient = 0.0f;
    float bypassCoefficient = 0.0f;

    float cachedWidth = 0.0f;
    std::array<float, 2> spreadGains{1.0f, 0.0f};
    float spreadNormaliser = 1.0f;
    float cachedMix = 0.0f;
    float cachedWetFactor = 0.0f;
    float dryGain = 1.0f;
    float wetGain = 0.0f;
    bool spreadValid = false;
    bool mixValid = false;

    std::array<float, 2> lastDelaysMs{};
};
} // namespace marlume::fx
