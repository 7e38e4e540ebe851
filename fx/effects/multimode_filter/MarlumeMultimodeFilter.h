#pragma once

#include "common/GlobalPitchTrackingState.h"
#include "fx/effects/multimode_filter/CascadedFourPoleFilter.h"
#include "common/LinearRamp.h"
#include "fx/effects/multimode_filter/CombFilterCore.h"
#include "fx/effects/multimode_filter/FormantFilterCore.h"
#include "fx/effects/multimode_filter/FxFilterMode.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "fx/effects/multimode_filter/MultimodeSvfCore.h"
#include "fx/effects/multimode_filter/RackVariablePoleLowPass.h"

#include <array>
#include <limits>
#include <utility>

namespace marlume::fx
{
/**
    The stereo filter inside the multimode filter effect: eleven modes, a
    tanh drive before the filter, a per-mode output compensation after it,
    an equal-power dry/wet mix and a 20 ms enable fade.

    Mode changes never click. The filter owns two identical processing
    engines, each holding one core of every kind. A new mode is prepared on
    the idle engine and the two are cross-faded with a raised cosine over
    60 ms (100 ms into or out of comb or formant). A mode asked for during a
    transition waits and starts a second transition when the first ends, so
    any number of requests within one transition make exactly two.

    The comb exists once and is shared by both engines: its memory is the
    only allocation (in prepare). When the comb mode is left the comb's input
    is retired and it rings on silently until its tail ends, so that coming
    back to it resumes the ring and the rack processor can still play it
    out after a bypass.

    Data flow per block: the rack processor hands over the sanitised
    parameters (setParametersWithContinuousVowel) and the cutoff control
    with the synth's pitch state (setCutoffControl); per sample it calls
    processStereo, or processCombTailStereo while bypassed. Targets are
    computed once per block; per sample only ramps advance and the cores run.

    Threads: prepare on the message thread with audio stopped (it allocates
    the comb); everything else on the audio thread, without locks or
    allocation.
*/
class MarlumeMultimodeFilter
{
public:
    class ProcessingEngine
    {
    public:
        void prepare (double sampleRate, const MultimodeFilterParameters& p, float vowelPosition, const GlobalPitchTrackingState& pitch,
                      float semitoneOffset) noexcept;
        void activateMode (FxFilterMode mode, const MultimodeFilterParameters& p, float vowelPosition, const GlobalPitchTrackingState& pitch,
                           float semitoneOffset) noexcept;
        void prepareSelectedCore (const GlobalPitchTrackingState& pitch, float semitoneOffset) noexcept;
        void setCutoffControl (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;
        void setResonanceAndDrive (float resonance, float drive) noexcept;

        /** The vowel position (0..4); rebuilds the formant targets over 80 ms
            unless old, new and intermediate positions all agree. */
        void setVowelPosition (float position, float intermediate) noexcept;

        /** One sample of the drive stage, in place. */
        void drive (float& left, float& right) noexcept;

        /** One sample of the engine's own core; not for the comb. */
        std::pair<float, float> processCore (float left, float right) noexcept;

        /** The drive and compensation ramps hold their values: a block may
            take processSettledBlock (in comb mode, while the comb is settled). */
        bool canProcessSettledBlock() const noexcept;

        /** Drive and core on two buffers in place, sample for sample what
            drive and processCore (or the shared comb's processStereo) give;
            the core's kernel is chosen once for the block. Returns the output
            compensation (what nextCompensation gives through the block) for
            the caller to apply. */
        float processSettledBlock (float* left, float* right, int numSamples, CombFilterCore& comb, bool combTakesInput) noexcept;

        /** Tests: false keeps the settled block's drive in four lanes on a
            processor with AVX (chosen at prepare). */
        void setWideLanes (bool enabled) noexcept;
        bool usesWideLanes() const noexcept { return wideLanes; }

        /** Advances the output compensation and returns it. */
        float nextCompensation() noexcept { return compensation.getNextValue(); }

        FxFilterMode getMode() const noexcept { return mode; }

        /** The current cutoff of the engine's core (the comb's is the filter's). */
        float getCoreCutoffHz() const noexcept;

        const FormantFilterCore& getFormantCore() const noexcept { return formantCore; }

        /** The drive stage's gain for a mode and drive: +30 dB at drive 1 (+24 dB for comb and formant). */
        static float driveGain (FxFilterMode mode, float drive) noexcept;

        /** The output compensation target of a mode at a resonance and drive. */
        static float compensationTarget (FxFilterMode mode, float resonance, float drive) noexcept;

    private:
        /** The settled drive on one channel eight samples per AVX vector:
            returns how many it did (a multiple of eight). */
        __attribute__ ((target ("avx"))) static int driveEights (float* x, int numSamples, float halfGain, float amount, float twiceNorm) noexcept;

        MultimodeSvfCore svfCore;
        CascadedFourPoleFilter fourPoleCore;
        RackVariablePoleLowPass<3> lowPass18Core;
        RackVariablePoleLowPass<6> lowPass36Core;
        FormantFilterCore formantCore;

        dsp::LinearRamp driveGainRamp, driveAmountRamp;
        double driveSampleRate = 44100.0;
        float driveAmount = 0.0f, driveGainValue = 1.0f;
        /** The drive's level correction for the gain driveNormGain (NaN: none yet). */
        float driveNormGain = std::numeric_limits<float>::quiet_NaN(), driveNorm = 1.0f;
        FxFilterMode driveMode = FxFilterMode::lowPass24;

        dsp::LinearRamp compensation;
        /** The compensation target for compensationMode, compensationResonance
            and compensationDrive (NaN: none yet). */
        FxFilterMode compensationMode = FxFilterMode::lowPass24;
        float compensationResonance = std::numeric_limits<float>::quiet_NaN(), compensationDrive = std::numeric_limits<float>::quiet_NaN();
        float compensationValue = 1.0f;
        /** n(0.04) at the engine's rate: the drive's and compensation's ramps. */
        int driveRampLength = MultimodeFilterConfig::rampSamples (0.04, 44100.0);

        double sampleRate = 44100.0;
        float cutoffHz = 8000.0f, resonance = 0.18f, driveSetting = 0.05f, keyTrack = 0.0f, vowelPosition = 0.0f;
        FxFilterMode mode = FxFilterMode::lowPass24;
        bool wideLanes = false;
    };

    /** Message thread, audio stopped: allocates the comb. */
    void prepare (double sampleRate, const MultimodeFilterParameters& p);
    void reset() noexcept;

    void setParametersWithContinuousVowel (const MultimodeFilterParameters& p, float vowelPosition) noexcept;
    void setCutoffControl (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;
    void setParameterResonanceAndDrive (float resonance, float drive) noexcept;
    void setVowelPositionThroughIntermediate (float intermediatePosition, float position) noexcept;
    void startModeTransition (FxFilterMode mode) noexcept;
    void applyCombControls() noexcept;

    std::pair<float, float> processStereo (float left, float right) noexcept;
    std::pair<float, float> processCombTailStereo() noexcept;

    /** No transition, the mix and enable ramps and the sounding engine
        settled (see ProcessingEngine::canProcessSettledBlock), and the comb
        settled where it sounds or silent where it does not. */
    bool canProcessSettledBlock() const noexcept;

    /** What processSettledBlock does to its inputs first: the filter's own
        sanitising (processStereo's), or the rack's guard (finite, flushed
        below 1e-30, within ±32), after which the filter's changes nothing. */
    enum class InputGuard
    {
        filter,
        rack
    };

    /** Two buffers in place, sample for sample what processStereo gives
        while canProcessSettledBlock holds (it holds for the whole block), on
        inputs taken through the guard. */
    void processSettledBlock (float* left, float* right, int numSamples, InputGuard guard = InputGuard::filter) noexcept;

    /** Tests: false keeps the settled block's passes, drive and comb in SSE
        on a processor with AVX (chosen at prepare). */
    void setWideLanes (bool enabled) noexcept;
    std::pair<float, float> processEngine (int engine, float left, float right) noexcept;

    /** The part of the last processStereo output that came from the comb
        (after compensation, transition weight, mix and enable): what would
        ring on if the input stopped now. */
    std::pair<float, float> getLastCombContribution() const noexcept { return lastCombContribution; }

    /** Switches the comb's input off (its ring decays on its own). */
    void retireCombInput() noexcept { comb.setAcceptInput (false); }

    bool isPrepared() const noexcept { return prepared; }
    bool isTransitioning() const noexcept { return transitioning; }
    bool isCombTailActive() const noexcept { return comb.isTailActive(); }
    const CombFilterCore& getComb() const noexcept { return comb; }
    const MultimodeFilterParameters& getParameters() const noexcept { return params; }
    const GlobalPitchTrackingState& getPitch() const noexcept { return pitch; }
    float getCutoffSemitoneOffset() const noexcept { return cutoffSemitoneOffset; }
    float getVowelPosition() const noexcept { return vowelPosition; }
    FxFilterMode getRequestedMode() const noexcept { return requestedMode; }

    /** The mode heard now, or the one being faded to. */
    FxFilterMode getAudibleMode() const noexcept;

    /** The mode of the engine being left during a transition (else the audible mode). */
    FxFilterMode getDepartingMode() const noexcept;

    /** The current cutoff of the core that sounds (the comb's in comb mode). */
    float getSoundingCutoffHz() const noexcept;

    const ProcessingEngine& getEngine (int index) const noexcept { return engines[(size_t)(index & 1)]; }

    /** The sanitised version of a parameter set at the filter's rate. */
    MultimodeFilterParameters sanitise (const MultimodeFilterParameters& p) const noexcept;

private:
    void setMixImmediately() noexcept;
    float combTone() const noexcept;

    std::array<ProcessingEngine, 2> engines;
    CombFilterCore comb;
    dsp::LinearRamp dryGain, wetGain, enable;
    double mixSampleRate = 44100.0;
    /** n(0.015) and n(0.02) at the filter's rate: the mix's and enable's ramps. */
    int mixRampLength = MultimodeFilterConfig::rampSamples (0.015, 44100.0), enableRampLength = MultimodeFilterConfig::rampSamples (0.02, 44100.0);
    float mix = 1.0f;
    MultimodeFilterParameters params;
    GlobalPitchTrackingState pitch;
    double sampleRate = 44100.0;
    float cutoffSemitoneOffset = 0.0f;
    float vowelPosition = 0.0f;
    float transitionPosition = 1.0f;
    int activeEngine = 0, transitionFrom = 0, transitionTo = 1;
    int transitionLength = 0, transitionRemaining = 0;
    bool prepared = false, transitioning = false;
    bool wideLanes = false;
    FxFilterMode requestedMode = FxFilterMode::lowPass24;
    std::pair<float, float> lastCombContribution{};

    /** The last setCutoffControl's arguments and the mode it limited the
        cutoff for: the same call again changes nothing, and the rack makes
        it twice per block. Cleared wherever an engine or the comb is set up
        anew. */
    struct CutoffControlCall
    {
        float cutoffHz, semitoneOffset, keyTrack;
        GlobalPitchTrackingState pitch;
        FxFilterMode mode;
    };
    CutoffControlCall lastCutoffControl{};
    bool cutoffControlCurrent = false;
};
} // namespace marlume::fx
