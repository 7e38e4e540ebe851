#pragma once

#include "fx/RackEffectProcessor.h"
#include "fx/RackParameterBankKind.h"
#include "fx/effects/cassette/CassetteAgeDrift.h"
#include "fx/effects/cassette/CassetteAgeModel.h"
#include "fx/effects/cassette/CassetteHighLoss.h"
#include "fx/effects/cassette/CassetteMagneticStage.h"
#include "fx/effects/cassette/CassetteMotionGenerator.h"
#include "fx/effects/cassette/CassetteNoiseModel.h"
#include "fx/effects/cassette/CassetteProfile.h"
#include "fx/effects/cassette/CassetteTransport.h"
#include "fx/effects/shared/HalfBandOversampler.h"

#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    The rack's cassette: a recording and playback path of a worn deck.

    Wet path, in order: the magnetic stage at 4× (up to 48 kHz), 2× (up to
    96 kHz) or 1× the host rate through a polyphase IIR oversampler
    (HalfBandOversampler: the samples of JUCE's at maximum quality with
    integer latency, its four all-pass chains side by side); the tape
    transport (18 ms of delay moved by wow, flutter and age drift); the
    treble loss; the ageing stage (level and tone wander, dropouts with
    dulling); hiss and rumble. The dry path is delayed by the oversampler's
    latency only, which is the latency reported: the wet path lags it by a
    further 18 ms by design. An equal-power mix and a 20 ms bypass fade
    follow.

    The slot's bypass takes the same 20 ms fade as the effect's own switch;
    once it has faded out, only the dry delay runs. The wet path's state is
    then stale, so it is cleared before the next unbypassed block; the
    transport refills from silence for 50 ms, unheard, and the wet signal
    then fades in.

    Control work runs once per tick of 16 host samples (drive and bias once
    per 16 × factor oversampled samples): smoothing, the motion generators,
    the age model and the coefficient updates, the costly ones only while
    their inputs move. All randomness comes from the slot instance's id
    and seed, so one instance repeats itself after every prepare and two
    instances differ.

    Parameter block indices 135..143: drive, bias, wow, flutter, age, noise,
    high loss, mix, bypass. A missing or non-finite value takes the fallback
    0.2 / 0 / 0 / 0 / 0 / 0 / 0.12 / 1 / off.

    A host block longer than the prepared size is processed in chunks of that
    size. prepare (message thread) is the only place that allocates; reset
    may come on the audio thread and only clears.
*/
class CassetteRackProcessor final : public RackEffectProcessor
{
public:
    static constexpr int firstParameterIndex = 135;
    static constexpr int bypassIndex = 143;

    struct Fallbacks
    {
        static constexpr float drive = 0.2f;
        static constexpr float bias = 0.0f;
        static constexpr float wow = 0.0f;
        static constexpr float flutter = 0.0f;
        static constexpr float age = 0.0f;
        static constexpr float noise = 0.0f;
        static constexpr float highLoss = 0.12f;
        static constexpr float mix = 1.0f;
    };

    explicit CassetteRackProcessor (const RackProcessorCreationContext& context);
    ~CassetteRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& parameters) noexcept override;

    int getParameterBankKind() const noexcept override { return static_cast<int> (RackParameterBankKind::cassette); }
    bool hasTail() const noexcept override { return false; }
    bool isTailActive() const noexcept override { return false; }
    bool isBypassSettled() const noexcept override { return wetStale; }
    double getEstimatedTailSeconds() const noexcept override { return 0.0; }
    int getLatencySamples() const noexcept override { return prepared ? latencySamples : 0; }
    /** Silent for this long, it holds nothing it could still sound: its hiss keeps it running while noise is on; the transport line holds under half a second. */
    double getIdleHoldSeconds() const noexcept override { return 0.5; }

    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    bool isPrepared() const noexcept { return prepared; }

    /** The parameter targets as the last block left them (bypass as 0 or 1). */
    struct Targets
    {
        float drive, bias, wow, flutter, age, noise, highLoss, mix;
        bool bypass;
    };
    Targets getTargets() const noexcept { return {drive, bias, wow, flutter, age, noise, highLoss, mix, bypass}; }

    /** The five 32-bit streams of an instance: wow, flutter, age drift, age
        model and noise, from its id and the low 32 bits of its seed. */
    static void deriveStreamSeeds (const juce::String& instanceUuid, std::uint64_t seed, std::uint32_t (&streams)[5]) noexcept;

private:
    /** Sanitises the input into the wet buffers and leaves the dry signal, delayed by the latency, in its place. */
    void stageInput (float* left, float* right, int numSamples) noexcept;
    void processChunk (float* left, float* right, int numSamples) noexcept;
    void processDryOnly (float* left, float* right, int numSamples) noexcept;
    void processWet (juce::AudioBuffer<float>& buffer) noexcept;
    void clearWetState() noexcept;
    void runTransportTick() noexcept;
    void refreshMixCache (float value) noexcept;
    /** The magnetic stage's character from the smoothed drive and bias;
        recomputed only when that pair changed. */
    void updateMagneticCharacter() noexcept { magnetic.updateCharacter (smoothedDrive.value, smoothedBias.value); }

    struct Smoothed
    {
        float value = 0.0f;
        float coefficient = 0.0f;

        void snap (float target) noexcept { value = target; }
        bool step (float target) noexcept;
    };

    CassetteProfile profile;
    CassetteMotionGenerator wowGenerator;
    CassetteMotionGenerator flutterGenerator;
    CassetteAgeDrift ageDrift;
    CassetteAgeModel ageModel;
    CassetteTransport transport;
    CassetteNoiseModel noiseModel;
    CassetteMagneticStage magnetic;
    CassetteHighLoss highLossStage;
    HalfBandOversampler oversampler;

    std::vector<float> wetLeft, wetRight;
    std::vector<float> dryDelayLeft, dryDelayRight;
    int dryDelayIndex = 0;

    float drive = Fallbacks::drive, bias = Fallbacks::bias, wow = Fallbacks::wow, flutter = Fallbacks::flutter;
    float age = Fallbacks::age, noise = Fallbacks::noise, highLoss = Fallbacks::highLoss, mix = Fallbacks::mix;
    bool bypass = false;
    bool slotBypassed = false; ///< processBypassed is fading the wet path out
    bool wetStale = false;     ///< the wet path skipped blocks and must restart from silence
    int warmUpSamples = 0, warmUpRemaining = 0; ///< the wet path refills its transport unheard before it fades in

    Smoothed smoothedDrive, smoothedBias, smoothedWow, smoothedFlutter, smoothedAge, smoothedNoise, smoothedHighLoss;
    Smoothed smoothedMix, smoothedBypass;

    float cachedMix = 0.0f, mixCos = 1.0f, mixSin = 0.0f;
    bool mixCacheValid = false;
    bool tickSmoothingActive = false;

    double sampleRate = 48000.0;
    bool prepared = false;
    int maximumBlockSize = 0;
    int oversamplingFactor = 1;
    int latencySamples = 0;
    int oversampledTickCounter = 0;
    int tickCounter = 0;
};
} // namespace marlume::fx
