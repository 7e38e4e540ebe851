#pragma once

#include "fx/effects/micro_grain/FastTransientDetector.h"
#include "fx/effects/micro_grain/FixedFftAnalysisBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** One onset the transient detector proposed, waiting for a flux peak. */
struct OnsetCandidate
{
    std::uint64_t sample = 0; ///< where the transient detector fired
    float strength = 0.0f;    ///< 0..1
    float level = 0.0f;       ///< 0..16
    bool pending = false;
};

/** The positive log-spectral flux of one frame and its adaptive threshold. */
struct FluxFrame
{
    float flux = 0.0f;
    float threshold = 0.00015f;
    std::uint64_t frameSample = 0;
};

/** What the confirmer decided at one sample: at most one candidate, either
    confirmed by a flux peak or expired. */
struct SpectralOnsetConfirmation
{
    bool fastTriggered = false;
    bool decided = false;
    bool confirmed = false;  ///< false with decided: the candidate expired
    float confidence = 0.0f; ///< 0..1 margin of the peak over its threshold
    float flux = 0.0f;       ///< the confirming frame's, else the last frame's
    float threshold = 0.0f;
    float candidateStrength = 0.0f;
    float candidateLevel = 0.0f;
    std::uint64_t onsetSample = 0; ///< the decided candidate's sample
    std::uint64_t decisionSample = 0;
};

/**
    Turns the transient detector's proposals into confirmed onsets. Each
    proposal waits as a candidate (up to sixteen) while the analysis buffer
    produces a spectrum every 128 analysis samples. The flux of a frame is the
    mean rise of the log magnitudes of bins 2..255 over the previous frame;
    its threshold follows the mean and deviation of the last 0.75 s of flux
    and a peak hold that decays over 0.25 s. A frame whose flux exceeds the
    frame before it, is not below the frame after it and reaches its own
    threshold is a peak (known one hop late); the peak confirms the youngest
    candidate at or before it and at most seven hops older. A candidate
    nothing confirms within seven hops expires, one per sample.

    Threads: prepare on the message thread; clear on the message thread or
    from the owner's reset and trigger-source switch; setSensitivity and
    processStereo on the audio thread. No allocation.
*/
class SpectralOnsetConfirmer
{
public:
    static constexpr int candidateCapacity = 16;
    static constexpr int fluxBinCount = 254; ///< bins 2..255
    static constexpr int fluxHistoryStorage = 1024;

    SpectralOnsetConfirmer() noexcept;

    /** Prepares the analysis buffer and the rate-dependent values (the flux
        window of 0.75 s, the peak decay, the candidate age of seven hops),
        then clears. */
    void prepare (double sampleRate) noexcept;

    /** Back to no frames, no candidates and an empty flux window; rates,
        tables and sensitivity stay. */
    void clear() noexcept;

    /** 0..1 (non-finite as 0.5): a higher value lowers the flux threshold. */
    void setSensitivity (float newSensitivity) noexcept;

    /** One sanitised stereo sample with the transient detector's verdict for it. */
    SpectralOnsetConfirmation processStereo (float left, float right, bool fastTriggered,
                                             std::uint64_t sampleIndex, float strength, float level) noexcept;

    /** processStereo over `count` samples with the transient detector's
        verdicts for them (fired, strength, level and a sampleIndex that
        counts up by one, as the detector's runs give them): the decisions,
        in sample order, go to `decisions` (room for `count`); returns how
        many. The same decisions and state as one sample at a time. */
    std::size_t processRun (const float* left, const float* right, const FastTransientResult* onsets, std::size_t count,
                            SpectralOnsetConfirmation* decisions) noexcept;

    /** The slot of the youngest pending candidate at or before frameSample
        and no more than the maximum age before it (lowest slot on a tie), or
        candidateCapacity for none. */
    int findCandidateForPeak (std::uint64_t frameSample) const noexcept;

    std::uint64_t getMaximumCandidateAge() const noexcept { return maximumCandidateAge; }
    std::uint64_t getFluxHistoryCapacity() const noexcept { return fluxHistoryCapacity; }
    const FixedFftAnalysisBuffer& getAnalysisBuffer() const noexcept { return analysisBuffer; }
    float getLastFlux() const noexcept { return lastFlux; }
    float getLastThreshold() const noexcept { return lastThreshold; }

    /** Test seam: false takes the baseline form of the flux on a processor
        with AVX too (prepare chooses the other). */
    void setVexFluxForTesting (bool enabled) noexcept;

private:
    void enqueueCandidate (std::uint64_t sample, float strength, float level) noexcept;
    FluxFrame calculateFluxFrame() noexcept;
    /** calculateFluxFrame's body, compiled twice: as is, and for a processor
        with AVX in its three-operand encoding (fewer register copies; the
        same operations, so the same values). */
    [[gnu::always_inline]] inline FluxFrame fluxFrame() noexcept;
    FluxFrame fluxFrameBaseline() noexcept;
    __attribute__ ((target ("avx"))) FluxFrame fluxFrameVex() noexcept;
    /** The flux of the frame just completed at sampleIndex and the peak it
        may show; true when that confirmed a candidate into `result`. */
    bool takeFrame (std::uint64_t sampleIndex, SpectralOnsetConfirmation& result) noexcept;
    void makeExpiredCandidateDecision (std::uint64_t sampleIndex, SpectralOnsetConfirmation& result) noexcept;

    FixedFftAnalysisBuffer analysisBuffer;
    std::array<float, fluxBinCount> previousLogMagnitudes{};
    std::array<float, fluxHistoryStorage> fluxHistory{};
    std::array<OnsetCandidate, candidateCapacity> candidates{};
    int pendingCandidates = 0; ///< how many of the candidates are pending
    std::array<FluxFrame, 3> frames{};
    double sampleRate = 44100.0;
    double fluxSum = 0.0;
    double fluxSumOfSquares = 0.0;
    std::uint64_t fluxHistoryCapacity = 32;
    std::uint64_t fluxHistoryIndex = 0;
    std::uint64_t fluxHistoryCount = 0;
    std::uint64_t frameFill = 0;
    std::uint64_t maximumCandidateAge = 0;
    float sensitivity = 0.5f;
    float lastFlux = 0.0f;
    float lastThreshold = 0.00015f;
    float peakHold = 0.0f;
    float peakDecay = 0.0f;
    bool vexFlux = false; ///< calculateFluxFrame takes fluxFrameVex (AVX, found at prepare)
};
} // namespace marlume::fx
