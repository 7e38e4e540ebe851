#pragma once

#include "common/LinearRamp.h"
#include "modulation/AssignmentSnapshot.h"
#include "synth/NoiseGenerator.h"
#include "synth/SubOscillator.h"
#include "synth/SynthControlBlock.h"
#include "synth/VcoOscillator.h"
#include "synth/VoiceModulationRouting.h"
#include "synth/VoiceStateSoA.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace marlume::synth
{
struct GlideContext;

/**
    A voice's pitch: the glide from the last note, the per-note and global
    pitch wheels with their bend ranges, the MPE key-tracking ratio, and the
    pitches they give the VCOs, the sub and key-tracked noise.

    Per sample the render asks advance() for the glide's frequency and what
    the wheels did, and updateIfDue() sets the oscillators' pitch every
    fourth sample while something moves (at once when a step lands or a
    refresh is due); a pitch that holds still is not touched. The
    oscillators and their parameters are the voice's; the stage keeps
    references to them.

    Threads: audio thread only. No allocation, no lock.
*/
class VoicePitchStage
{
public:
    using TargetArray = modulation::VoiceTargetStateArray<float>;

    /** What the pitch moves, and the settings it reads. */
    struct Oscillators
    {
        VcoOscillator& vco1;
        VcoOscillator& vco2;
        SubOscillator& sub;
        NoiseGenerator& noise;
        const VcoParameters& vco1Parameters;
        const VcoParameters& vco2Parameters;
        const SubParameters& subParameters;
        const NoiseParameters& noiseParameters;
    };

    /** One sample's glide and wheels. */
    struct Step
    {
        double rampFrequency = 0.0; // the glide's frequency
        double frequency = 0.0;     // with the MPE key-tracking ratio: filter key tracking
        bool glideCounting = false;
        bool wheelCounting = false;
        bool wheelReachedTarget = false;
        bool ratioRecomputed = false;
    };

    VoicePitchStage (VoiceStateSoA& sharedState, std::size_t index, const Oscillators& oscillators) noexcept;

    void prepare (double sampleRate) noexcept;

    //==============================================================================
    // Settings
    /** noteSounding: the voice plays a note (an MPE voice then glides to the new value). */
    void setGlobalPitchWheel (int value, bool noteSounding) noexcept;
    void pitchWheelMoved (int value, bool noteSounding) noexcept;
    void setMpeEnabled (bool enabled) noexcept;
    bool isMpeEnabled() const noexcept { return mpeEnabled; }
    void setBendRange (int up, int down) noexcept;
    void setGlideTimeMilliseconds (float milliseconds) noexcept;
    void setGlideLegatoOnly (bool legatoOnly) noexcept { glideLegatoOnly = legatoOnly; }
    void setGlideContext (GlideContext* context) noexcept { glideContext = context; }
    /** The engine's pitch tracker reads the voices' pitches (else they are not written). */
    void setGlobalTrackingRequired (bool required) noexcept { globalTrackingRequired = required; }
    bool isGlobalTrackingRequired() const noexcept { return globalTrackingRequired; }
    /** Off: the pitch is recomputed on the general road's cadence even while it holds still. */
    void setStaticFastPathEnabled (bool enabled) noexcept
    {
        staticFastPathEnabled = enabled;
        refreshPending = true;
    }
    bool isStaticFastPathEnabled() const noexcept { return staticFastPathEnabled; }

    /** Something the pitch reads changed: the next sample recomputes it. */
    void requestRefresh() noexcept { refreshPending = true; }
    bool isRefreshPending() const noexcept { return refreshPending; }

    //==============================================================================
    // Notes
    /** A note starts at noteHz: wheels and glide restart; returns the glide's start frequency. */
    double startNote (double noteHz, int wheel, int channel, double sampleRate) noexcept;
    /** A legato note at noteHz: the glide restarts from where it is; returns the
        frequency filter 1's key tracking starts from. */
    double legatoToNote (double noteHz, int wheel, int channel, double sampleRate) noexcept;
    /** The note's frequency becomes the next glide's start. */
    void recordNoteForGlide (double noteHz) noexcept;
    /** The voice goes idle. */
    void clearNote() noexcept;
    /** Both wheels back at the centre (before clearNote). */
    void resetWheels() noexcept;

    //==============================================================================
    // Per sample
    [[gnu::always_inline]] Step advance() noexcept
    {
        Step step;
        step.glideCounting = glideFrequency.isSmoothing();
        step.rampFrequency = glideFrequency.getNextValue();
        for (auto* wheel : {&perNoteWheelSmoother, &globalWheelSmoother})
            if (wheel->isSmoothing())
            {
                step.wheelCounting = true;
                wheel->getNextValue();
                step.wheelReachedTarget |= !wheel->isSmoothing();
            }
        if (step.wheelCounting)
        {
            if (step.wheelReachedTarget || bendRatioCountdown <= 0)
            {
                refreshMpeKeyTrackingRatio();
                bendRatioCountdown = 3;
                step.ratioRecomputed = true;
            }
            else
                --bendRatioCountdown;
        }
        step.frequency = trackedFrequency (step.rampFrequency);
        return step;
    }

    /** What advance() gives on every sample while holdsStill(): the glide
        rests on its target, no wheel counts and the ratio stays. Nothing in a
        render call starts the glide or a wheel, so a call that begins still
        takes this step throughout. */
    Step stillStep() const noexcept
    {
        Step step;
        step.rampFrequency = glideFrequency.getTargetValue();
        step.frequency = trackedFrequency (step.rampFrequency);
        return step;
    }

    /** True (and remembered) when filter key tracking must follow frequency. */
    bool takeKeyTrackingChange (double frequency, bool firstSample) noexcept
    {
        if (!(firstSample || frequency != lastKeyTrackingFrequencyHz))
            return false;
        lastKeyTrackingFrequencyHz = frequency;
        return true;
    }

    /** A call that starts with stillStep() and with no pitch route and no
        refresh owed leaves the oscillators' pitch alone on every sample:
        updateIfDue() returns at once throughout (nothing in a call owes a
        refresh or starts the glide or a wheel). */
    bool leavesPitchAloneWhileStill (const VoiceModulationRouting& routing) const noexcept
    {
        return staticFastPathEnabled && !refreshPending && !routing.pitchTargetsModulated;
    }

    /** The oscillators' pitch on this sample under the voice's routes, when due (sampleIndex: in the render call,
        whose first sample starts the four-sample cadence). */
    [[gnu::always_inline]] void updateIfDue (const VoiceModulationRouting& routing, const Step& step, const TargetArray& targets,
                                             bool firstSample, int sampleIndex) noexcept
    {
        const bool pitchStatic = !step.glideCounting && !refreshPending && !step.wheelCounting && !routing.pitchTargetsModulated;
        if (staticFastPathEnabled && pitchStatic)
            return;

        int ramp = -1;
        if (firstSample || refreshPending || routing.getSnapshot().semitoneStepPitchMask != 0 || step.wheelReachedTarget)
            ramp = 0;
        else if (step.wheelCounting ? step.ratioRecomputed : (sampleIndex % 4) == 0)
            ramp = 4;
        if (ramp >= 0)
            updateOscillatorPitch (routing, step.rampFrequency, targets, step.glideCounting, ramp);
    }

    /** Sets the oscillators' pitch for frequencyHz and the pitch targets of the voice's routes,
        ramped over rampSamples (< 2: at once). */
    void updateOscillatorPitch (const VoiceModulationRouting& routing, double frequencyHz, const TargetArray& targets,
                                bool forceUncached, int rampSamples) noexcept;
    /** The pitch after a settings change: the note's, or none (canUpdate false: no note or no rate). */
    void updateOscillatorFrequency (const VoiceModulationRouting& routing, bool canUpdate) noexcept;

    //==============================================================================
    // Queries
    /** The glide, the wheels and the MPE wheel hold still for the call. */
    bool holdsStill() const noexcept
    {
        return !glideFrequency.isSmoothing() && !perNoteWheelSmoother.isSmoothing() && !globalWheelSmoother.isSmoothing();
    }
    bool isGliding() const noexcept { return glideFrequency.isSmoothing(); }
    /** Neither pitch wheel moves: nothing but the glide and the routes moves the pitch in a call. */
    bool wheelsHoldStill() const noexcept { return !perNoteWheelSmoother.isSmoothing() && !globalWheelSmoother.isSmoothing(); }
    /** The pitch updates leave the sub's frequency as it is: the sub is off
        and its level rests (see updateOscillatorPitch). */
    bool leavesSubFrequencyAlone() const noexcept { return !oscillators.subParameters.enabled && !oscillators.sub.isLevelRamping(); }
    bool isMpeWheelMoving() const noexcept { return mpeEnabled && perNoteWheelSmoother.isSmoothing(); }
    /** The key-tracking frequency the general road would hand filter 1 is the one it already has. */
    bool keyTrackingSettled() const noexcept
    {
        return trackedFrequency (glideFrequency.getTargetValue()) == lastKeyTrackingFrequencyHz;
    }
    double glideFrequencyHz() const noexcept { return glideFrequency.getCurrentValue(); }
    /** The glide's frequency times the MPE ratio (MPE on), unsanitised. */
    double mpeScaledGlideFrequencyHz() const noexcept
    {
        auto tracking = glideFrequency.getCurrentValue();
        if (mpeEnabled)
            tracking *= mpeKeyTrackingRatio;
        return tracking;
    }
    double filterKeyTrackingFrequencyHz (double frequencyHz) const noexcept;
    double currentBendSemitones (const TargetArray& targets) const noexcept;

    int getPerNoteWheelForDebug() const noexcept { return perNotePitchWheel; }
    int getGlobalWheelForDebug() const noexcept { return globalPitchWheel; }
    std::pair<int, int> getBendRangesForDebug() const noexcept { return {bendUpSemitones, bendDownSemitones}; }
    float getGlideTimeForDebug() const noexcept { return glideTimeMilliseconds; }
    std::array<std::uint64_t, 6> getMathCacheDiagnosticsForDebug() const noexcept { return mathCacheCounters; }
    std::uint64_t getUpdateCountForDebug() const noexcept { return updateCount; }
    int getLastUpdateRampForDebug() const noexcept { return lastUpdateRamp; }

private:
    /** The glide's frequency with the MPE ratio; the glide's alone when the product is not a positive finite number. */
    [[gnu::always_inline]] double trackedFrequency (double rampFrequency) const noexcept
    {
        const auto frequency = rampFrequency * (mpeEnabled ? mpeKeyTrackingRatio : 1.0);
        return std::isfinite (frequency) && frequency > 0.0 ? frequency : rampFrequency;
    }
    double glideStartFrequencyHz (double noteFrequencyHz) const noexcept;
    void refreshMpeKeyTrackingRatio() noexcept;
    bool ownsSlot() const noexcept { return voiceIndex < VoiceStateSoA::maxVoices; }

    VoiceStateSoA& voiceState;
    std::size_t voiceIndex;
    Oscillators oscillators;
    GlideContext* glideContext = nullptr;

    int perNotePitchWheel = 8192;
    int globalPitchWheel = 8192;
    int bendUpSemitones = 2;
    int bendDownSemitones = 2;
    bool mpeEnabled = false;
    double mpeKeyTrackingRatio = 1.0;
    bool globalTrackingRequired = true;
    float glideTimeMilliseconds = 0.0f;
    bool glideLegatoOnly = false;
    bool staticFastPathEnabled = true;
    bool refreshPending = true;
    double lastKeyTrackingFrequencyHz = -1.0;

    dsp::DoubleLinearRamp glideFrequency;
    dsp::DoubleLinearRamp perNoteWheelSmoother;
    dsp::DoubleLinearRamp globalWheelSmoother;
    int bendRatioCountdown = 0;

    struct Cache
    {
        bool valid = false;
        double input = 0.0;
        double result = 0.0;
    };
    Cache midiPitchCache, subRatioCache;
    std::array<std::uint64_t, 6> mathCacheCounters{};
    double lastNoisePitchSemitones = std::numeric_limits<double>::quiet_NaN();
    double noisePitchRatio = 1.0;

    std::uint64_t updateCount = 0;
    int lastUpdateRamp = -1;
};
} // namespace marlume::synth
