#pragma once

#include "fx/RackEffectProcessor.h"
#include "fx/effects/rotary/RotaryCabinetReflections.h"
#include "fx/effects/rotary/RotaryCrossover.h"
#include "fx/effects/rotary/RotaryGeometryModel.h"
#include "fx/effects/rotary/RotaryProfile.h"
#include "fx/effects/rotary/RotaryRotorVoice.h"
#include "fx/effects/shared/SlotBypassFade.h"

namespace marlume::fx
{
/**
    The rack's rotary speaker: a soft preamp, an 800 Hz crossover, a treble
    horn and a bass drum turning at slow or fast speed with their own inertia
    (0.5/0.9 s and 2/3 s), heard through two microphones with Doppler delay,
    beam gain and directional tone evaluated every 16 samples and ramped in
    between, then balance, cabinet reflections and a dry/wet mix. Rotor
    angles start from the slot's seed and instance, and survive reset. The
    effect's own bypass parameter crossfades to dry over 20 ms, and so does
    the rack's bypass, which then passes the buffer untouched with the rotors
    standing where they are; back from it, the rotor voices refill their
    delays from silence for 50 ms, unheard, and fade in.

    Idle in the rack. Silent for a quarter of a second with its settings
    unchanged, it holds nothing it could still sound, and the rack may skip
    it. The rotors keep turning through the skipped blocks: the rack's sample
    position (setBlockContext) tells how many samples went past unprocessed,
    and the rotors, the control smoothing and the microphones' ramps are
    carried forward by as many samples before the next block, so the horn
    faces where it would have faced had every block run.

    Threads: construction, prepare and destruction on the message thread;
    everything else on the audio thread, allocation- and lock-free.
*/
class RotaryRackProcessor final : public RackEffectProcessor
{
public:
    explicit RotaryRackProcessor (const RackProcessorCreationContext& context);
    ~RotaryRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& block) noexcept override;
    int getParameterBankKind() const noexcept override;
    bool hasTail() const noexcept override { return false; }
    bool isTailActive() const noexcept override { return false; }
    double getEstimatedTailSeconds() const noexcept override { return 0.0; }
    int getLatencySamples() const noexcept override { return 0; }
    /** Silent for this long, it holds nothing it could still sound: the horn and drum lines hold a few milliseconds. */
    double getIdleHoldSeconds() const noexcept override { return 0.25; }
    /** Keeps the rack's sample position, so blocks the rack skipped can be caught up. */
    void setBlockContext (const RackBlockContext& context) noexcept override;
    /** The slot's bypass passes blocks untouched: nothing moves until it is
        lifted, and the block after it reads its settings afresh. */
    bool isBypassSettled() const noexcept override { return slotBypass.isPassingUntouched(); }

    /** Rotor speeds, microphone placement and the voices' next targets. */
    void runControlTick() noexcept;

    float getHornHz() const noexcept { return horn.currentHz; }
    float getDrumHz() const noexcept { return drum.currentHz; }
    double getHornAngle() const noexcept { return horn.angle; }
    double getDrumAngle() const noexcept { return drum.angle; }
    float getHornMicDelayMs (int mic) const noexcept { return hornVoice.getCurrentDelayMs (mic); }

private:
    /** One block of the effect; the bypass fade heads for dry while either
        the effect's own switch or the slot's bypass is on. */
    void render (juce::AudioBuffer<float>& buffer) noexcept;

    /** Before a block: carries the rotors over the samples the rack skipped
        since the last block it gave (none outside a rack). */
    void catchUpSkippedSamples (int numSamples) noexcept;

    /** Runs the control side for samples that are not heard: rotor angles and
        speeds, smoothing, the next control ticks and the voices' ramps. */
    void skipSamples (std::int64_t samples) noexcept;

    int controlInterval() const noexcept { return profile.controlIntervalSamples < 2 ? 16 : profile.controlIntervalSamples; }

    SlotBypassFade slotBypass;

    struct RotorDynamics
    {
        RotaryRotorProfile profile{};
        double sampleRate = 48000.0;
        double angle = 0.0;
        double angleIncrement = 0.0;
        float currentHz = 0.0f;
        float targetHz = 0.0f;
        float maxHz = 0.0f;
        bool settled = false;
        double accelerationCoefficient = 0.0;
        double decelerationCoefficient = 0.0;
        int coefficientInterval = 0;
        bool coefficientsValid = false;

        void setTarget (float hz) noexcept;
        void tick (int interval) noexcept;
        void advanceAngle() noexcept;
        /** As `ticks` ticks each followed by `interval` samples turn the rotor. */
        void skipTicks (std::int64_t ticks, int interval) noexcept;
    };

    bool fast = false;
    float width = 0.7f;
    float balance = 0.0f;
    float mix = 1.0f;
    bool bypass = false;

    RotaryProfile profile;
    RotorDynamics horn, drum;
    float envelopeAttack = 0.0f, envelopeRelease = 0.0f, envelope = 0.0f;
    RotaryCrossover crossover;
    RotaryGeometryModel geometry;
    float hornMinimumGain = 0.0f, drumMinimumGain = 0.0f;
    float cachedWidth = -1.0f;
    bool micPositionsValid = false;
    RotaryRotorVoice hornVoice, drumVoice;
    RotaryCabinetReflections cabinet;
    double sampleRate = 48000.0;
    bool prepared = false;
    bool wideScan = juce::SystemStats::hasAVX(); ///< the bypass's input scan takes eight samples per vector
    int controlCounter = 0;

    float smoothedWidth = 0.7f, smoothedBalance = 0.0f, smoothedMix = 1.0f, bypassGain = 0.0f;
    float widthCoefficientPerTick = 0.0f, widthCoefficient = 0.0f, balanceCoefficient = 0.0f, mixCoefficient = 0.0f, bypassCoefficient = 0.0f;
    float cachedBalance = 0.0f, drumGain = 0.0f, hornGain = 0.0f, cachedMix = 0.0f, dryGain = 0.0f, wetGain = 1.0f;
    bool balanceValid = false, mixValid = false;

    std::int64_t contextPosition = 0, expectedPosition = 0;
    bool contextFresh = false, positionKnown = false;
};
} // namespace marlume::fx
