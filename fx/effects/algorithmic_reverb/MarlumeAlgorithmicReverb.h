#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbEngine.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbParameters.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbToneSection.h"
#include "fx/effects/shared/HardwareFxStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace marlume::fx
{
/**
    The algorithmic reverb: two complete engines, of which one is active and
    the other idle, so a mode change never rebuilds anything on the audio
    thread. The change configures and resets the idle engine for the new
    mode and crossfades to it over 0.35 s with equal-power gains, while the
    old engine stops taking input and its tail fades out. A second change
    during a fade waits for it to end, then starts its own.

    Wet path per chunk:

        input → hardware input colour → tone (−3 dB, DC block, low cut)
              → engine(s) → tone (high cut) → hardware output colour
        out = dry × √(1 − mix) + wet × √mix

    For a tail without input (the rack's bypass and ring-out) the dry signal
    stays at unity and nothing enters the engines.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class MarlumeAlgorithmicReverb
{
public:
    static constexpr double crossfadeSeconds = 0.35;
    static constexpr float hardwareDriveDb = 1.5f;
    static constexpr float hardwareTrimDb = -1.5f;

    /** Message thread; sizes both engines and scratch buffers. */
    void prepare (const AlgorithmicReverbProcessSpec& spec);

    /** Once per block; clamps every field. A mode change starts at the next chunk. */
    void setParameters (AlgorithmicReverbParameters parameters) noexcept;

    /** Both engines configured for the stored mode and cleared; no fade. */
    void reset() noexcept;

    void configureEngine (AlgorithmicReverbEngine& engine, AlgorithmicReverbMode mode) noexcept;

    /** Frames [startSample, startSample + numSamples) of a stereo buffer, at most
        maximumBlockSize of them, in place. */
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, bool feedInput, bool addWet) noexcept;

    /** Tests: the dry and wet sum runs eight frames per vector where the
        processor has AVX (chosen at prepare); false forces four, which
        gives the same samples. */
    void setEightFrames (bool enabled) noexcept;

    /** Tests: false hands every setParameters call on to the stages, even
        with the values they already hold (the same samples). */
    void setSkipsRepeatedParameters (bool enabled) noexcept { skipRepeatedParameters = enabled; }

    bool isPrepared() const noexcept { return prepared; }
    bool isWetActive() const noexcept { return wetActive; }
    bool isCrossfading() const noexcept { return crossfading; }
    int getCrossfadeLengthSamples() const noexcept { return crossfadeLengthSamples; }
    int getMaximumBlockSize() const noexcept { return spec.maximumBlockSize; }
    AlgorithmicReverbMode getActiveMode() const noexcept { return activeMode; }
    AlgorithmicReverbMode getTargetMode() const noexcept { return targetMode; }
    const AlgorithmicReverbParameters& getParameters() const noexcept { return parameters; }
    const AlgorithmicReverbEngine& getEngine (int index) const noexcept { return engines[(std::size_t)index]; }
    int getActiveEngineIndex() const noexcept { return activeEngine; }
    const AlgorithmicReverbToneSection& getToneSection() const noexcept { return toneSection; }

    /** The parameters as the reverb keeps them. */
    static AlgorithmicReverbParameters clampParameters (AlgorithmicReverbParameters parameters) noexcept;

    /** Every field equal (clamped parameters, so no NaN). */
    static bool sameParameters (const AlgorithmicReverbParameters& a, const AlgorithmicReverbParameters& b) noexcept;

private:
    void applyEngineParameters (AlgorithmicReverbEngine& engine) noexcept;
    void feedScratch (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int engine) noexcept;
    HardwareFxStageParameters hardwareParameters() const noexcept;

    std::array<AlgorithmicReverbEngine, 2> engines;
    std::array<juce::AudioBuffer<float>, 2> scratchBuffers;
    dsp::LinearRamp crossfade;
    int crossfadeLengthSamples = 0;
    AlgorithmicReverbToneSection toneSection;
    HardwareFxStage hardwareStage;
    AlgorithmicReverbProcessSpec spec;
    AlgorithmicReverbParameters parameters;
    AlgorithmicReverbMode activeMode = AlgorithmicReverbMode::Hall;
    AlgorithmicReverbMode targetMode = AlgorithmicReverbMode::Hall;
    AlgorithmicReverbMode fadingFromMode = AlgorithmicReverbMode::Hall;
    AlgorithmicReverbMode fadingToMode = AlgorithmicReverbMode::Hall;
    int activeEngine = 0;
    int incomingEngine = 1;
    bool wetActive = false;
    bool crossfading = false;
    bool prepared = false;
    /** setParameters has handed `parameters` on to the prepared stages. */
    bool parametersHandedOn = false;
    bool skipRepeatedParameters = true;
    bool useEightFrames = false;
};
} // namespace marlume::fx
