#pragma once

#include "common/LinearRamp.h"
#include "synth/GreyNoiseFilter.h"
#include "synth/MetallicNoiseGenerator.h"
#include "synth/NoisePitchSourceReader.h"
#include "synth/NoiseType.h"
#include "synth/OscillatorStereoSample.h"
#include "synth/SynthControlBlock.h"

#include <array>
#include <memory>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
class NoisePitchSourceBank;
class NoiseRuntimeCache;

/**
    A voice's stereo noise source.

    Seven noise types, each with its own sample generator and source state
    (white, a pink filter, a brown integrator, blue and violet as
    differentiated pink and white noise under a 20 kHz colour low-pass and a
    DC blocker, grey through an equal-loudness equaliser, metallic from six
    pulse oscillators). Every type carries a loudness gain so that all sound
    equally loud (an RMS of 0.2 with the tone fully open, blue, violet, grey
    and metallic with a small trim). A type change is an equal-power crossfade
    of 18 ms; only the types with weight advance their state.

    After the type mix comes the optional pitched share: with key tracking on,
    each type's sample is faded (over 8 ms) into the same type read from the
    engine's pitched-noise bank at the ratio note / middle C, so the noise
    resonates at the note. Then the one-pole tone low-pass, the level and an
    equal-power pan.

    Level (5 ms), pan (10 ms), tone coefficient (20 ms) and the pitched share
    run on linear ramps; the pitch ratio on a double ramp the voice drives.
    When they have all settled and no crossfade runs, prepareStableRender and
    getNextPreparedPanOnlyStereoSample skip that work and give the same samples.

    Threads: prepare and preparePitchSourceBank run off the audio thread
    while no voice renders; everything else runs on the audio thread and
    never allocates, locks or throws. The bank and runtime cache pointed to
    are only read here.
*/
class NoiseGenerator
{
public:
    static constexpr std::uint32_t defaultSeed = 0x4C43474Du;
    static constexpr double middleCHz = 261.6255653005986;

    /** Fixed loudness trims of blue, violet, grey and metallic. */
    static constexpr std::array<float, 4> colourTrims{1.0232930f, 1.0411181f, 1.0057731f, 1.1166670f};

    /** Everything one noise type's generator needs, for all seven types alike. */
    struct SourceState
    {
        std::uint32_t generatorState = defaultSeed; // linear congruential generator
        std::array<float, 7> pink{};                // pink filter states b0..b6
        float brown = 0.0f;
        float lastPink = 0.0f;
        float lastWhite = 0.0f;
        std::array<float, 2> blueFilterState{};
        std::array<float, 2> violetFilterState{};
        std::array<float, 2> blueDcState{};   // previous input, previous output
        std::array<float, 2> violetDcState{}; // previous input, previous output
        GreyNoiseFilter grey;
        MetallicNoiseGenerator metallic;
        // Grey samples drawn and filtered ahead, a span at a time: the
        // generator state, lastWhite and the grey filter stand after the
        // last of them; greyAheadNext is the next one the type gives.
        std::array<float, 64> greyAhead{};
        int greyAheadNext = 0;
        int greyAheadCount = 0;
    };

    struct ColourCoefficients
    {
        double b0, b1, b2, a1, a2;
    };

    NoiseGenerator() noexcept;

    //==============================================================================
    // Preparation and notes

    /** A rate that is not positive and finite counts as 44,100 Hz. Off the audio thread. */
    void prepare (double sampleRate) noexcept;

    /** Seeds every source for a new note (0 takes the fixed default seed):
        sources and pitched readers restart, metallic phases are drawn from
        the seed, the tone state clears and the type crossfade ends. */
    void startNote (std::uint32_t seed) noexcept;

    /** As startNote with the stored seed, but with the metallic phases at their
        fixed start. */
    void reset() noexcept;

    /** Sanitises (non-finite fields become type White, level 0, tone 20 Hz,
        pan 0) and schedules ramps and a type crossfade. */
    void setParameters (const NoiseParameters& parameters) noexcept;

    //==============================================================================
    // Written by the voice

    /** The engine's runtime cache (may be null); the pan gains are recomputed. */
    void setRuntimeCache (const NoiseRuntimeCache* cache) noexcept;

    /** The engine's pitched-noise bank (may be null). */
    void setPitchBank (const NoisePitchSourceBank* bank) noexcept;

    /** Pan gains from the runtime cache's table instead of cos and sin. */
    void setUseRuntimePanTable (bool useTable) noexcept;
    /** The left and right gains of the pan last applied. */
    OscillatorStereoSample getPanGainsForDebug() const noexcept { return {panGainLeft, panGainRight}; }

    /** The level and pan targets of a modulated voice (0..1 and -1..1; a
        non-finite value counts as 0), ramped like a parameter change. */
    void setLevelTarget (float level) noexcept;
    void setPanTarget (float pan) noexcept;

    /** The tone coefficient target of a modulated tone, clamped to 0..1 (0 when
        not finite). */
    void setToneCoefficientTarget (float coefficient) noexcept;

    /** Playback ratio of the pitched share: note frequency / middle C, clamped
        to 1/4096..4096, 1 when not finite. With rampLength > 1 the ratio glides
        there from the previous target over rampLength samples, else it jumps. */
    void setPitchRatio (double ratio, int rampLength) noexcept;

    //==============================================================================
    // Rendering (audio thread)

    /** The full path: ramps, type crossfade, pitched share, tone, level, pan. */
    OscillatorStereoSample getNextStereoSample() noexcept;

    /** True when only the pan may move for the coming samples, so that
        getNextPreparedPanOnlyStereoSample may be used; freezes level and tone. */
    bool prepareStableRender() noexcept;

    /** True when every sample gives 0 until a setter or a pitch change: the
        level rests at or below the silence level and no level, pan or tone
        ramp moves. */
    bool isSilentAndSettled() const noexcept;
    /** What `samples` calls of getNextStereoSample() do to the generator
        while isSilentAndSettled() holds (the random sequences, the colour
        filters and the tone filter move on), without output. */
    void advanceSilent (int samples) noexcept;
    /** advanceSilent (samples[i]) on each of count generators. The tone
        filter's recursion is one long chain per generator, so generators on
        plain white noise (one type, no pitched share) move side by side in
        vector lanes, several chains at once; the others move one by one.
        Each generator ends bit for bit where its own advanceSilent leaves it.
        Every generator must satisfy isSilentAndSettled(). */
    static void advanceSilentTogether (NoiseGenerator* const* generators, const int* samples, int count) noexcept;
    OscillatorStereoSample getNextPreparedPanOnlyStereoSample() noexcept;

    /** True when one type plays with no crossfade, no pitched share and no
        ramp moving (and spans render): renderSettledRun may then stand in for
        getNextStereoSample until a setter runs. setPitchRatio does not end it. */
    bool canRenderSettledRun() const noexcept { return spanRenderEnabled && rendersSettledSingleType(); }
    /** n samples of getNextStereoSample() into out, bit for bit, the type's
        source, tone, level and pan held in registers. Only while
        canRenderSettledRun() holds. */
    void renderSettledRun (OscillatorStereoSample* out, int n) noexcept;

    /** Off: grey noise is drawn and filtered one sample at a time (after any
        drawn ahead) and every sample takes the full path; the output is the
        same bit for bit (tests compare). */
    void setSpanRenderEnabled (bool enabled) noexcept { spanRenderEnabled = enabled; }

    /** The mono noise before tone, level and pan: type mix and pitched share. */
    float getMixedTypedSample() noexcept;
    void advanceTypeTransition() noexcept;

    /** One sample of one type from a source state, advancing only that state. */
    float getUnpitchedTypedSample (NoiseType type, SourceState& state) noexcept;
    static void resetSourceState (SourceState& state, std::uint32_t seed, bool randomisePhases) noexcept;

    /** The two recursive colour filters, on one white sample. */
    static float pinkFilter (SourceState& state, float white) noexcept;
    static float brownFilter (SourceState& state, float white) noexcept;

    //==============================================================================
    // Pitched noise

    void resetPitchReaders() noexcept;

    /** Builds the engine's bank for the rate from a generator with the default
        seed (nothing when the bank is ready at that rate). Off the audio thread. */
    static void preparePitchSourceBank (NoisePitchSourceBank& bank, double sampleRate);

    /** The pitched-noise bank of a rate, built once and shared read-only by
        every engine in the process at that rate. Not the audio thread. */
    static std::shared_ptr<const NoisePitchSourceBank> sharedPitchSourceBank (double sampleRate);

    //==============================================================================
    // Loudness gains (computed in prepare)

    float calculateLegacyTypeRmsGain (NoiseType type) const noexcept;
    float calculateNewColourRmsGain (NoiseType type) const noexcept;
    static std::complex<double> getPinkTransfer (const std::complex<double>& zInverse) noexcept;

    //==============================================================================
    // State for inspection

    double getSampleRate() const noexcept { return sampleRate; }
    const NoiseParameters& getParameters() const noexcept { return parameters; }
    float getTypeWeight (NoiseType type) const noexcept { return static_cast<float> (typeWeights[(std::size_t)type]); }
    float getTypeGain (NoiseType type) const noexcept { return typeGains[(std::size_t)type]; }
    bool isTransitionActive() const noexcept { return transitionActive; }
    double getTransitionStep() const noexcept { return transitionStep; }
    float getToneState() const noexcept { return toneState; }
    float getToneCoefficientTarget() const noexcept { return toneCoefficientRamp.getTargetValue(); }
    ColourCoefficients getColourCoefficients() const noexcept { return {colourB0, colourB1, colourB2, colourA1, colourA2}; }
    float getDcBlockerCoefficient() const noexcept { return dcBlockerCoefficient; }
    int getPitchOctave() const noexcept { return pitchOctave; }
    float getPitchOctaveFraction() const noexcept { return pitchOctaveFraction; }
    const NoisePitchSourceReader& getPitchReader (NoiseType type) const noexcept { return pitchReaders[(std::size_t)type]; }
    const SourceState& getSourceState (NoiseType type) const noexcept { return sourceStates[(std::size_t)type]; }

private:
    /** advanceSilent's single-type white path applies. */
    bool advancesSilentAsPlainWhite() const noexcept;
    /** One type, no crossfade, no pitched share and no ramp moving: a sample
        is the type's sample through the tone filter at the held level and pan. */
    bool rendersSettledSingleType() const noexcept;
    /** The tone filter's output at this level and pan (0 at or below the silence level). */
    OscillatorStereoSample levelAndPan (float level, float pan) noexcept;
    /** The next grey sample of a source state, from the span drawn ahead. */
    float nextGreySample (SourceState& state) noexcept;
    void prepareCoefficients (double rate) noexcept;
    void resetSources (bool randomisePhases) noexcept;
    void makeWeightsOneHot() noexcept;
    float toneCoefficientFor (float toneHz) const noexcept;
    float applyPitchedShare (int type, float sample, float share) noexcept;
    void updatePanGains (float pan) noexcept;
    float shapeColour (float x, std::array<float, 2>& filterState, std::array<float, 2>& dcState) const noexcept;

    double sampleRate = 44100.0;
    std::uint32_t seed = defaultSeed;
    NoiseParameters parameters{};
    float toneState = 0.0f;

    double colourB0 = 1.0, colourB1 = 0.0, colourB2 = 0.0, colourA1 = 0.0, colourA2 = 0.0;
    std::array<float, 5> colourFloat{1.0f, 0.0f, 0.0f, 0.0f, 0.0f}; // b0, b1, b2, a1, a2 as run
    float dcBlockerCoefficient = 0.0f;
    float blueGain = 1.0f;
    float violetGain = 1.0f;

    float cachedPan;
    float panGainLeft = 0.70710677f;
    float panGainRight = 0.70710677f;
    float preparedLevel = 0.0f;
    float preparedToneCoefficient = 0.0f;

    const NoiseRuntimeCache* runtimeCache = nullptr;
    const NoisePitchSourceBank* pitchBank = nullptr;
    std::array<NoisePitchSourceReader, numNoiseTypes> pitchReaders{};
    dsp::LinearRamp pitchBlendRamp;
    dsp::DoubleLinearRamp pitchRatioRamp;
    double cachedPitchRatio;
    int pitchOctave = 0;
    float pitchOctaveFraction = 0.0f;

    std::array<SourceState, numNoiseTypes> sourceStates{};
    std::array<double, numNoiseTypes> typeWeights{}; // crossfade weights, kept in double (see advanceTypeTransition)
    std::array<float, numNoiseTypes> typeGains{};
    int transitionType = 0;
    double transitionStep = 1.0;
    bool transitionActive = false;

    bool prepared = false;
    bool useRuntimePanTable = false;
    bool spanRenderEnabled = true;

    dsp::LinearRamp levelRamp;
    dsp::LinearRamp panRamp;
    dsp::LinearRamp toneCoefficientRamp;

    std::array<double, numNoiseTypes> cachedPitchRatioPerType{};
    std::array<float, numNoiseTypes> blendGainPerType{};
};
} // namespace marlume::synth
