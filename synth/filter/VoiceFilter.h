#pragma once

#include "common/LinearRamp.h"
#include "synth/SynthControlBlock.h"
#include "synth/filter/FilterControlMemo.h"
#include "synth/filter/FilterCutoffRampRun.h"
#include "synth/filter/FilterDriveStage.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypeTransition.h"
#include "synth/filter/FilterTypes.h"
#include "synth/filter/FourPoleLadder.h"
#include "synth/filter/StateVariableStage.h"
#include "synth/filter/SynthCombFilter.h"
#include "synth/filter/SynthFormantFilter.h"
#include "synth/filter/SynthLowPass18.h"
#include "synth/filter/SynthLowPass36.h"
#include "synth/filter/VoiceFilterAnalogPath.h"
#include "synth/filter/VoiceFilterCutoffLimits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace marlume::synth
{
/**
    The per-voice stereo filter of the synthesiser: nine types, each on its own
    core held by value, a clean (digital) and an analog-modelled path, and a
    raised-cosine crossfade whenever the type or the path changes mid-note.

    Control. Parameters, the modulated cutoff and the per-side modulation
    offsets arrive once per block (or more often) and only store targets.
    advanceControlState, once per sample before the sample is filtered, steps
    the ramps (LinearRamp: cutoff 1 ms, effective cutoff 0.25 ms, offsets 1 ms,
    resonance, drive and vowel 20 ms, output 5 ms) and, every fourth sample
    while anything moves, turns them into per-channel cutoff, resonance, Q and
    gains and pushes those into the cores. Nothing moves → only a countdown
    runs (idle skip). Key tracking and cutoff offsets are memoised per channel;
    transcendental values come from the engine's FilterMathCache when one is
    attached, and with it a refresh of a clean, settled type below its
    self-oscillation is shared between the engine's filters: one whose
    inputs match a refresh another filter made takes that result, the
    core's coefficients included (FilterControlMemo). Every memo, the idle skip and every fast path give the bits the
    direct computation gives (the Diagnostics switches exist to prove it).

    Cutoff limits: VoiceFilterCutoffLimits (8 Hz up to a ceiling that falls
    with the resonance, lower for Comb, Formant and LP 36; the LP 12 / HP
    compensation).

    Type changes. A new type crossfades from the running core into the freshly
    reset destination core over 60 ms (100 ms with Comb or Formant); a request
    during a crossfade starts when it ends. Between two state-variable types
    the destination runs in a second stage copied from the first (clean and
    analog alike), so neither advances twice per sample.

    Analog path. "filter_analog" on a type 0..6 runs the analog side
    (VoiceFilterAnalogPath) instead; set before a note's first sample it
    switches at once, later it fades over 0.1 s. The analog side ends in a
    5 Hz DC blocker, after its output gain and clamp; the clean path has none.
    A change to Comb or Formant mixes the analog side out over the type
    crossfade and then stays clean.

    Mono. While left and right signals and controls are identical, a core runs
    channel 0 alone and channel 1 is brought up to date (copied from 0) when
    the channels first differ; the result equals the stereo path bit for bit.

    Four-voice batches: see VoiceFilterBatch.cpp.

    Threads: construction and prepare on the message thread with audio stopped
    (prepare allocates the comb's delay memory when the rate changes);
    everything else audio thread only, no allocation, no lock. Outputs are
    finite and within ±3; the analog path's, after its DC blocker, within
    ±6 (`analogOutputLimit`).
*/
class VoiceFilter
{
public:
    /** Switches fixed at construction; the defaults are the product's. The
        other settings exist to prove that each memo and fast path changes
        nothing, and to measure what the analog path's DC blocker changes. */
    struct Diagnostics
    {
        bool memoBypass = false;
        bool vectorisedDrive = true;
        bool idleSkip = true;
        bool monoFastPaths = true;
        bool asymmetricStereoBatch = true;
        bool analogDcBlocker = true;
        bool recordShortcuts = true;
        bool monoDecidedAtRefresh = true;
    };

    struct MemoStatistics
    {
        std::uint64_t effectiveCutoffHits = 0;
        std::uint64_t effectiveCutoffMisses = 0;
        std::uint64_t effectiveCutoffBypasses = 0;
        std::uint64_t cutoffOffsetHits = 0;
        std::uint64_t cutoffOffsetMisses = 0;
        std::uint64_t cutoffOffsetBypasses = 0;
    };

    using Group = std::array<VoiceFilter*, 4>;
    using LaneSamples = std::array<float, 4>;

    static constexpr double middleCHz = 261.6255653005986;
    static constexpr float analogOutputLimit = VoiceFilterAnalogPath::outputLimit;

    VoiceFilter() noexcept;
    explicit VoiceFilter (Diagnostics diagnostics) noexcept;

    /** Attaches the engine's shared math cache (or none) to the filter and its
        clean cores. Before prepare. */
    void setMathCache (FilterMathCache* cache) noexcept;

    /** Rate (44,100 when not a positive number), cores, ramps and type state. */
    void prepare (double sampleRate);

    /** A new note: the current core, the analog cores and the offsets start
        from rest; the other ramps keep moving. */
    void reset() noexcept;

    /** Clamps and stores the parameters; drive gain 10^(dB/20). A caller
        that hands a record on every sample mostly repeats the last one or
        moves its cutoff alone: a repeat that would change nothing returns
        at once, a record whose other fields than the cutoff and the vowel
        are the bits already held sets those two alone (both give the full
        call's state). */
    void setParameters (const FilterParameters& parameters, bool immediate) noexcept;

    /** As setParameters with the caller's map from drive in dB to linear gain. */
    template <typename Resolver>
    void setParametersWithDriveGainResolver (FilterParameters parameters, bool immediate, const Resolver& resolver) noexcept
    {
        endCutoffTargetRun();
        const auto clamped = clampParameters (parameters);
        if (!immediate && equalsStoredParameters (clamped))
            return;
        // The gain is only read when the drive moves or everything jumps.
        const auto driveMoves = immediate || clamped.driveDb != this->parameters.driveDb;
        applyParameters (clamped, immediate, driveMoves ? static_cast<float> (resolver (clamped.driveDb)) : 0.0f);
    }

    /** The voice's modulated cutoff, clamped like the parameter's. */
    void setCutoffTargetHz (float cutoffHz) noexcept;

    /** The modulated cutoffs of the next n (1 .. 64) control steps, known
        ahead: control step k takes targetsHz[k] as setCutoffTargetHz would
        just before it, when bit k of targetMask is set. The ramp's steps are
        worked out here at once (FilterCutoffRampRun). setCutoffTargetHz,
        setParameters, reset, prepare and a new run end a run first. */
    void setCutoffTargetRun (const float* targetsHz, std::uint64_t targetMask, int n) noexcept;

    /** Ends a run of cutoff targets: the steps not taken are dropped. */
    void endCutoffTargetRun() noexcept
    {
        if (cutoffRun.active())
            smoothers[cutoffRamp] = cutoffRun.settle();
    }

    void setStereoModulationOffsets (FilterStereoModulationOffsets offsets, bool immediate) noexcept;

    /** As above for the pairs of activeMask only (bit 0 cutoff, 1 resonance,
        2 drive); immediate moves all six. Handed on every sample, mostly
        again: a call whose active fields hold the bits already requested
        returns at once (as the full call, it changes nothing). */
    void setActiveStereoModulationOffsets (const FilterStereoModulationOffsets& offsets, unsigned char activeMask, bool immediate) noexcept
    {
        // Every requested field is a clamped one (in range, never NaN): an
        // active field with its bits clamps to itself and moves nothing.
        if (!immediate && diagnostics.recordShortcuts && activeOffsetsAlreadyRequested (offsets, activeMask))
            return;
        setActiveStereoModulationOffsetsFully (offsets, activeMask, immediate);
    }

    /** The voice's current pitch for key tracking (negative → 0, non-finite →
        middle C). */
    void setKeyTrackingFrequencyHz (double hz) noexcept;
    double getKeyTrackingFrequencyHz() const noexcept { return keyTrackingFrequencyHz; }

    /** Once per sample before the sample is filtered (or through a batch entry).
        Inline for the settled case, which only counts down. */
    void advanceControlState() noexcept
    {
        // A cutoff run's step moves the cutoff ramp (while the ramp moves,
        // the control is not settled); the other ramps move below.
        const auto moved = cutoffRun.pending() ? takeCutoffRunStep() : 0u;
        if (isControlSettled())
            countDownControlRefresh();
        else
            advanceMovingControlState (moved);
    }

    /** Inline for a filter on its clean path with no analog side to start or
        fade, as most samples find it; the rest out of line. */
    FilterStereoSample processStereoWithCurrentControl (float left, float right) noexcept
    {
        if (!analogActive && analogFadeRemaining <= 0 && !(parameters.analog && filterTypeHasAnalogCore (types.current)))
        {
            hasProcessed = true;
            return processCleanPath (left, right);
        }
        return processStereoChoosingPath (left, right);
    }

    /** The key-tracked, clamped cutoff of a channel (memoised). */
    float getEffectiveCutoffHz (float cutoffHz, float resonance, int channel) noexcept;

    /** cutoffHz moved by offsetOctaves, within 8 Hz and the type's maximum. */
    float calculateCutoffOffset (float cutoffHz, float offsetOctaves, float resonance) noexcept;

    float getMaximumEffectiveCutoffHz (FilterType type, float resonance) noexcept;

    const FilterParameters& getParameters() const noexcept { return parameters; }
    MemoStatistics getMemoStatistics() const noexcept { return statistics; }

    void setAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept { diagnostics.asymmetricStereoBatch = enabled; }

    // Four-voice batches (VoiceFilterBatch.cpp). Lane i belongs to filter i.

    /** The type the cores run now (the requested one once a crossfade ends). */
    FilterType getCurrentType() const noexcept { return types.current; }

    /** The requested type is running and no type crossfade is under way. */
    bool isSettledOnRequestedType() const noexcept { return !types.active && types.current == types.requested; }

    /** advanceControlState would only count down: idle skip on, nothing
        pending, no ramp moving. */
    bool isControlSettled() const noexcept { return diagnostics.idleSkip && !controlDirty && !controlRamping; }

    /** What advanceControlState does for a settled filter (isControlSettled). */
    void countDownControlRefresh() noexcept
    {
        if (controlCountdown > 0)
            --controlCountdown;
    }

    /** countDownControlRefresh, samples times. */
    void countDownControlRefresh (int samples) noexcept
    {
        controlCountdown = samples < controlCountdown ? controlCountdown - samples : 0;
    }

    /** Whether this filter may run in the mono batch for an input pair.
        Asked per sample and filter by the synthesiser's batch, so inline. */
    bool canProcessCurrentSymmetricFilterBatch (float left, float right) const noexcept
    {
        return left == right && qualifiesForSymmetricBatch();
    }

    /** Whether this filter may run in the mono batch for any input pair whose
        sides are equal. A settled filter keeps the answer while only mono
        batches run on it. */
    bool qualifiesForSymmetricBatch() const noexcept
    {
        const auto type = types.current;
        const auto core = monoCoreFor (type);
        if (core == noMonoCore)
            return false;
        // No analog side and no analog fade for any type: a formant left with a
        // stale analog flag goes through the per-voice path once, which clears it.
        if (!diagnostics.monoFastPaths || types.active || analogActive || analogFadeRemaining > 0)
            return false;
        if (filterTypeHasAnalogCore (type) && parameters.analog)
            return false;
        if (!mono[(std::size_t)core].symmetricValid)
            return false;
        if (!controlPairsEqual (true))
            return false;
        return withinBatchResonanceLimit (type, effectiveResonance[0]);
    }

    /** Whether this filter may run in the stereo batch: its switch on, clean,
        no crossfade, both sides' resonance within the type's limit. */
    bool canProcessCurrentStereoFilterBatch() const noexcept { return qualifiesForStereoBatch(); }

    /** The core kernel of filter 0's type on one channel of all four. */
    static void processCoreFilterBatch (const Group& filters, const LaneSamples& inputs, LaneSamples& outputs, int channel) noexcept;

    /** The mono batch over a run of samples, for four settled filters of one
        type that each qualify for it (qualifiesForSymmetricBatch): lane i reads
        inputs[i][0 .. numSamples) and writes its common left and right result
        to outputs[i] (which may be inputs[i]). Equal, state and output, to
        numSamples rounds of countDownControlRefresh and
        processCurrentSymmetricFilterBatch; the ladder keeps its state in
        registers across the run. */
    static void processCurrentSymmetricFilterBatchRun (const Group& filters, const std::array<const float*, 4>& inputs,
                                                       const std::array<float*, 4>& outputs, int numSamples) noexcept;

    /** processCurrentSymmetricFilterBatchRun on two groups of four (no
        filter in both), all of them LP 24: the same results, the two groups'
        ladders run side by side so their chains of operations interleave,
        or, with eightLanes (only where juce::SystemStats::hasAVX()), in one
        eight-lane AVX register, one chain of half the instructions. */
    static void processCurrentSymmetricLadderBatchRuns (const Group& first, const std::array<const float*, 4>& firstInputs,
                                                        const std::array<float*, 4>& firstOutputs, const Group& second,
                                                        const std::array<const float*, 4>& secondInputs,
                                                        const std::array<float*, 4>& secondOutputs, int numSamples,
                                                        bool eightLanes = false) noexcept;

    /** The stereo batch over a run of samples, for four settled filters of
        one type that each qualify for it (canProcessCurrentStereoFilterBatch):
        lane i reads left[i][k] and right[i][k] for k in 0 .. numSamples and
        writes its results there. Equal, state and output, to numSamples
        rounds of countDownControlRefresh and processCurrentStereoFilterBatch.
        With avx (only where juce::SystemStats::hasAVX()) the run and the
        ladders' runs take AVX's three-operand encoding of the same 128-bit
        operations: the same results with fewer register copies. */
    static void processCurrentStereoFilterBatchRun (const Group& filters, const std::array<float*, 4>& left,
                                                    const std::array<float*, 4>& right, int numSamples, bool avx = false) noexcept;

    /** processCurrentStereoFilterBatchRun on two groups of four (no filter
        in both) of one type: the same results, the ladders of both groups
        and both channels run side by side so their chains of operations
        interleave. */
    static void processCurrentStereoFilterBatchRuns (const Group& first, const std::array<float*, 4>& firstLeft,
                                                     const std::array<float*, 4>& firstRight, const Group& second,
                                                     const std::array<float*, 4>& secondLeft,
                                                     const std::array<float*, 4>& secondRight, int numSamples, bool avx = false) noexcept;

    /** Mono batch: outputs hold the common left and right result. */
    static void processCurrentSymmetricFilterBatch (const Group& filters, const LaneSamples& inputs, LaneSamples& outputs) noexcept;
    static void processCurrentSymmetricLowpass24Batch (const Group& filters, const LaneSamples& inputs, LaneSamples& outputs) noexcept;

    static void processCurrentStereoFilterBatch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                                 LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept;
    static void processCurrentStereoLowpass24Batch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                                    LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept;

    /** Advance each filter's control, then the mono batch, the stereo batch or
        the per-voice path; true when a batch ran. Null lanes are skipped (their
        outputs are 0) and keep the group per voice. */
    static bool processDynamicLowpass24Batch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                              LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept;
    static bool processDynamicFilterBatch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                           LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept;

    /** One voice's filter settings over a run of samples: before sample k
        its filter takes setParameters (parameters[k], false) and
        setActiveStereoModulationOffsets (offsets[k], sideMask, false). */
    struct DynamicRun
    {
        const FilterParameters* parameters = nullptr;
        const FilterStereoModulationOffsets* offsets = nullptr;
        unsigned char sideMask = 0;
    };

    /** numSamples rounds of: each filter takes its run's settings for the
        sample, then processDynamicFilterBatch on left[i][k] and right[i][k],
        the results written back in place. Only for four Formant filters
        that move in step: settled and clean, sharing the engine's control
        refreshes, without key tracking, their control states and their
        runs holding the same bits, and far enough below self-oscillation
        that no refresh seeds a band. The first filter then takes the
        settings and steps its control alone; the other three take from
        each of its refreshes what their samples read, and the whole of its
        control at the end of the run. Returns false, having done nothing,
        for any other group. */
    static bool processDynamicFormantRunInStep (const Group& filters, const std::array<DynamicRun, 4>& runs,
                                                const std::array<float*, 4>& left, const std::array<float*, 4>& right,
                                                int numSamples) noexcept;

private:
    // Inlined into the baseline entries and into the AVX one.
    template <int Groups, bool Avx>
    [[gnu::always_inline]] static inline void runCurrentStereoGroups (const Group* groups, const std::array<float*, 4>* left,
                                                                      const std::array<float*, 4>* right, int numSamples) noexcept;
    template <int Groups>
    __attribute__ ((target ("avx"))) static void runCurrentStereoGroupsAvx (const Group* groups, const std::array<float*, 4>* left,
                                                                         const std::array<float*, 4>* right, int numSamples) noexcept;
    template <int Groups>
    static void runCurrentSymmetricGroups (const Group* groups, const std::array<const float*, 4>* inputs,
                                           const std::array<float*, 4>* outputs, int numSamples, bool eightLanes) noexcept;
    enum Smoother : int
    {
        cutoffRamp = 0,
        effectiveCutoffLeftRamp = 1,
        effectiveCutoffRightRamp = 2,
        resonanceRamp = 3,
        driveGainRamp = 4,
        outputRamp = 5,
        vowelRamp = 6,
        firstOffsetRamp = 7,
        numSmoothers = 13
    };

    /** The five cores with a single-channel fast path. */
    enum MonoCore : int
    {
        ladderCore = 0,
        stateVariableCore = 1,
        lowPass18Core = 2,
        lowPass36Core = 3,
        formantCore = 4,
        numMonoCores = 5,
        noMonoCore = -1
    };

    struct MonoFlags
    {
        bool symmetricValid = true;      // both channels hold identical state
        bool channelCopyPending = false; // channel 0 ran alone; copy it into 1 before a stereo sample
    };

    struct EffectiveCutoffMemo
    {
        bool valid = false;
        float cutoff = 0.0f;
        float resonance = 0.0f;
        double keyTrackingFrequency = 0.0;
        float keyTracking = 0.0f;
        FilterType type = FilterType::lowPass24;
        float result = 0.0f;

        bool holds (float cutoffHz, float r, double trackingHz, float tracking, FilterType t) const noexcept
        {
            return valid && cutoff == cutoffHz && resonance == r && keyTrackingFrequency == trackingHz && keyTracking == tracking && type == t;
        }
    };

    struct CutoffOffsetMemo
    {
        bool valid = false;
        float cutoff = 0.0f;
        float offset = 0.0f;
        float resonance = 0.0f;
        FilterType type = FilterType::lowPass24;
        float result = 0.0f;

        bool holds (float effectiveCutoff, float offsetOctaves, float r, FilterType t) const noexcept
        {
            return valid && cutoff == effectiveCutoff && offset == offsetOctaves && resonance == r && type == t;
        }
    };

    // Parameters and control.
    /** The core the clean path's mono shortcut may take, from what it asks of
        the control state and the type (the rest it asks per sample). */
    void decideCleanMonoCore() noexcept;
    /** As above with controlAllowsMono's answer known (a shared refresh keeps it). */
    void decideCleanMonoCore (bool controlAllowsMonoCore) noexcept;
    /** What the mono shortcut asks of the per-channel control: equal sides
        below the type's batch resonance limit. */
    bool controlAllowsMono() const noexcept
    {
        return controlPairsEqual (true) && withinBatchResonanceLimit (types.current, effectiveResonance[0]);
    }
    FilterParameters clampParameters (FilterParameters parameters) noexcept;
    bool equalsStoredParameters (const FilterParameters& clamped) const noexcept;
    /** setParameters without its shortcuts. */
    void setParametersFully (const FilterParameters& parameters, bool immediate) noexcept;
    /** Bit i set: byte i of the two records holds the same bits (bytes 29 to 31 are padding). */
    static std::uint32_t fieldBitsMatching (const FilterParameters& a, const FilterParameters& b) noexcept;
    static constexpr std::uint32_t everyFieldByte = 0x1fffffffu; // bytes 0 to 28
    static constexpr std::uint32_t vowelBytes = 0x0f000000u;
    /** Every field but the cutoff and the vowel (and withCutoffAndVowel, they too) holds the same bits. */
    static bool sameFieldBits (const FilterParameters& a, const FilterParameters& b, bool withCutoffAndVowel) noexcept;
    /** The cutoff and the vowel of a record whose other fields are those stored, as the full call stores them. */
    void applyCutoffAndVowel (float cutoffHz, float vowel) noexcept;
    /** applyCutoffAndVowel for a record whose cutoff clamps to the one stored. */
    void applyVowel (float vowel) noexcept;
    void applyParameters (const FilterParameters& clamped, bool immediate, float driveGainValue) noexcept;
    /** The fields of activeMask's pairs hold the bits already requested.
        Asked per sample and filter, so inline. */
    bool activeOffsetsAlreadyRequested (const FilterStereoModulationOffsets& offsets, unsigned char activeMask) const noexcept
    {
        static_assert (sizeof (FilterStereoModulationOffsets) == 6 * sizeof (float));
        // The six fields compared as bits, four and two at once; lane i is field i.
        const auto head = _mm_cmpeq_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (&offsets.cutoffLeft)),
                                           _mm_loadu_si128 (reinterpret_cast<const __m128i*> (&requestedOffsets.cutoffLeft)));
        const auto tail = _mm_cmpeq_epi32 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&offsets.driveLeft)),
                                           _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&requestedOffsets.driveLeft)));
        const auto same = static_cast<unsigned> (_mm_movemask_ps (_mm_castsi128_ps (head)))
                          | (static_cast<unsigned> (_mm_movemask_ps (_mm_castsi128_ps (tail))) & 3u) << 4;
        // The fields of each mask pair p: 2p and 2p + 1.
        static constexpr std::array<unsigned char, 8> pairFields{0x00, 0x03, 0x0c, 0x0f, 0x30, 0x33, 0x3c, 0x3f};
        return (pairFields[activeMask & 7u] & ~same) == 0;
    }
    void setActiveStereoModulationOffsetsFully (FilterStereoModulationOffsets offsets, unsigned char activeMask, bool immediate) noexcept;
    FilterType keyType() const noexcept { return types.keyType(); }
    void setSmootherTarget (int index, float value) noexcept;
    void jumpSmoother (int index, float value) noexcept;
    void refreshSmootherValueCache() noexcept;
    /** advanceControlState for a filter that is not settled; the ramps in
        moved (smoother bits) have had this step already. */
    void advanceMovingControlState (unsigned moved) noexcept;
    /** A cutoff run's step into the control state, as setCutoffTargetHz
        and the ramp's move leave it; returns the cutoff ramp's bit. */
    unsigned takeCutoffRunStep() noexcept
    {
        const auto& step = cutoffRun.take();
        if (step.retargeted)
        {
            parameters.cutoffHz = step.storedHz;
            handedRecordHeld = false;
            controlDirty = true;
        }
        smoothedValue[cutoffRamp] = step.value;
        rampingMask = static_cast<std::uint16_t> ((rampingMask & ~(1u << cutoffRamp)) | (step.ramping ? 1u << cutoffRamp : 0u));
        if (!cutoffRun.pending())
            smoothers[cutoffRamp] = cutoffRun.settle();
        return 1u << cutoffRamp;
    }
    void refreshControl() noexcept;
    void computeControl() noexcept;
    void packStereoGains() noexcept;

    // Control refreshes shared between the engine's filters (FilterControlMemo).
    FilterControlMemo* sharedControlMemo() const noexcept;
    FilterControlMemo::Key controlKey() const noexcept;
    /** kept holds the bytes controlKey() would make, compared field by
        field where the state lies. */
    bool controlKeyIs (const FilterControlMemo::Key& kept) const noexcept;
    bool controlLeavesNoTrace() const noexcept;
    FilterControlMemo::Result capturedControl() const noexcept;
    void takeControl (const FilterControlMemo::Result& result) noexcept;
    float offsetCutoff (int channel, float effectiveCutoff, float offsetOctaves, float resonance) noexcept;
    /** The right side's cutoff target takes the left's arguments: no library
        or math cache call on the way (no key tracking power, no offset). */
    bool rightCutoffMirrorsLeft() const noexcept;
    /** getEffectiveCutoffHz and offsetCutoff for the right side with the
        left's arguments, whose results (effective, target) are known: their
        memos and counts as those calls leave them. Returns target. */
    float mirrorLeftCutoff (float cutoffHz, float resonance, float offsetOctaves, float effective, float target) noexcept;

    /** Left and right controls are identical (the analog path has no input gain). */
    bool controlPairsEqual (bool includeInputGain) const noexcept
    {
        return effectiveCutoffHz[0] == effectiveCutoffHz[1] && effectiveResonance[0] == effectiveResonance[1] && driveGain[0] == driveGain[1] && (!includeInputGain || inputGain[0] == inputGain[1]) && outputGain[0] == outputGain[1];
    }

    // Type changes and resets.
    void startModeTransition (FilterType type) noexcept;
    void beginTransition (FilterType type) noexcept;
    void advanceModeTransition() noexcept;
    void prepareDestinationCore (FilterType type) noexcept;
    void setAllTypes (FilterType type) noexcept;
    void resetAllCores() noexcept;
    void resetCoreForType (FilterType type) noexcept;
    void resetAnalogCores() noexcept;
    void setAllMonoFlags() noexcept;
    void restartMonoPeriod (MonoCore core) noexcept;
    void performPendingChannelCopies() noexcept
    {
        // Most samples find nothing to copy: one test of every core's flag.
        if (anyChannelCopyPending())
            performChannelCopies();
    }
    bool anyChannelCopyPending() const noexcept
    {
        auto pending = false;
        for (const auto& flags : mono)
            pending |= flags.channelCopyPending;
        return pending;
    }
    void performChannelCopies() noexcept;

    // Core updates.
    void updateFilterType (FilterType type, bool isDestination, float qLeft, float qRight) noexcept;
    StateVariableStage& stageFor (bool isDestination) noexcept { return isDestination && destinationUsesSecondStage ? svfDestination : svf; }

    // Clean path.
    FilterStereoSample processCleanPath (float left, float right) noexcept;
    // Inlined into the clean path, its one caller.
    [[gnu::always_inline]] inline FilterStereoSample processDriveStereoSimd (float left, float right) const noexcept;
    // Inlined into the clean path, its one caller.
    [[gnu::always_inline]] inline FilterStereoSample processFilterType (FilterType type, bool isDestination, float left, float right) noexcept;

    // Analog path.
    /** processStereoWithCurrentControl where the analog side may start, fade or run. */
    FilterStereoSample processStereoChoosingPath (float left, float right) noexcept;
    FilterStereoSample processAnalogPath (float left, float right, FilterStereoSample clean, bool blendWithClean, bool leavingAnalogTypes) noexcept;

    // Batches.
    bool qualifiesForStereoBatch() const noexcept
    {
        return diagnostics.asymmetricStereoBatch && !types.active && !analogActive && analogFadeRemaining < 1 && !(parameters.analog && filterTypeHasAnalogCore (types.current)) && withinBatchResonanceLimit (types.current, effectiveResonance[0]) && withinBatchResonanceLimit (types.current, effectiveResonance[1]);
    }
    static void processStereoBatchCore (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                        LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept;
    /** The Formant cores of four voices on both channels (lane i: voice i), voice by voice. */
    static void processFormantStereoPairs (const Group& filters, filterlanes::Lanes& left, filterlanes::Lanes& right) noexcept;
    static void processBatchChannel (const Group& filters, const LaneSamples& inputs, LaneSamples& outputs, int channel) noexcept;
    static void processSymmetricBatchCore (const Group& filters, const LaneSamples& inputs, LaneSamples& outputs) noexcept;
    static void processGroupPerVoice (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                      LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept;
    /** The dynamic entries after the control step: the mono batch, the
        stereo batch or the per-voice path, as the tests found; true when a
        batch ran. Inlined into the dynamic entries, as before it was split out. */
    [[gnu::always_inline]] static inline bool processGroupAfterControl (const Group& filters, bool mono, bool stereo, const LaneSamples& leftInputs,
                                          const LaneSamples& rightInputs, LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept;

    // In-step Formant runs (processDynamicFormantRunInStep).
    /** This filter may lead an in-step run over these settings: see
        processDynamicFormantRunInStep. */
    bool canLeadFormantRun (const DynamicRun& run, int numSamples) const noexcept;
    /** Every control value a run's steps read or write holds the leader's
        bits (the memos and their counts aside: they only save work). */
    bool controlInStepWith (const VoiceFilter& leader) const noexcept;
    /** What the samples of a run read of the leader's last refresh: the
        per-channel control, the clean path's choices and the Formant's bands. */
    void followRefreshOf (const VoiceFilter& leader) noexcept;
    /** Takes the leader's control: afterwards controlInStepWith (leader). */
    void followControlOf (const VoiceFilter& leader) noexcept;
    /** What processStereoBatchCore does to the filters before a Formant
        stereo step: the pending channel copies, the mono period's end. */
    static void beginFormantStereoInStep (const Group& filters) noexcept;
    /** processStereoBatchCore's Formant path on samples begin .. begin +
        count of an in-step run, in place, for samples that read one control
        (no refresh between them): the four filters' gains are the first one's. */
    static void processFormantStereoInStep (const Group& filters, const std::array<float*, 4>& left,
                                            const std::array<float*, 4>& right, std::size_t begin, std::size_t count) noexcept;
    /** The first count records of two runs hold the same field bits. */
    static bool sameRecords (const DynamicRun& a, const DynamicRun& b, std::size_t count) noexcept;

    static MonoCore monoCoreFor (FilterType type) noexcept
    {
        switch (type)
        {
            case FilterType::lowPass24:
                return ladderCore;
            case FilterType::lowPass18:
                return lowPass18Core;
            case FilterType::lowPass36:
                return lowPass36Core;
            case FilterType::formant:
                return formantCore;
            case FilterType::comb:
                return noMonoCore;
            default:
                return stateVariableCore;
        }
    }

    /** Below these resonances a core adds no dither, does not prime itself and
        arms no primer, so one channel may stand for both and four voices may
        share a noise-free kernel. */
    static bool withinBatchResonanceLimit (FilterType type, float resonance) noexcept
    {
        switch (type)
        {
            case FilterType::lowPass24:
            {
                const auto r = std::min (std::max (resonance, 0.0f), 1.0f);
                return 4.8f * (r * r) <= 4.0f;
            }
            case FilterType::lowPass18:
            case FilterType::lowPass36:
                return resonance <= 0.9128709f;
            case FilterType::comb:
            case FilterType::formant:
                return resonance <= 0.9284767f;
            default:
                return resonance <= 0.88f;
        }
    }

    // The analog side and the choice of path.
    VoiceFilterAnalogPath analog;
    bool analogActive = false;
    bool hasProcessed = false;
    bool analogFadeTarget = false;
    int analogFadeRemaining = 0;
    int analogFadeLength = 0;

    double sampleRate = 44100.0;
    VoiceFilterCutoffLimits limits;
    double keyTrackingFrequencyHz = middleCHz;
    FilterParameters parameters{};
    // The record of the last setParameters call, while handing it again
    // would change nothing: that call left the resonance its cutoff was
    // clamped by, and nothing has written the parameters or the limits since.
    FilterParameters handedRecord{};
    bool handedRecordHeld = false;
    // The handed record's fields but the cutoff and the vowel hold the bits
    // stored (sameFieldBits): while it is held, a record that moves its
    // vowel alone takes the vowel's shortcut.
    bool handedFieldsStored = false;

    // Clean cores.
    StateVariableStage svf;
    StateVariableStage svfDestination; // second stage of a crossfade between two state-variable types
    FourPoleLadder ladder;
    SynthLowPass18 lowPass18;
    SynthLowPass36 lowPass36;
    SynthCombFilter comb;
    SynthFormantFilter formant;
    FilterMathCache* mathCache = nullptr;
    bool prepared = false;

    // Types and the crossfade between them.
    FilterTypeTransition types;
    bool destinationUsesSecondStage = false;

    int controlCountdown = 0;
    bool controlDirty = true;
    bool controlRamping = false;
    bool snapEffectiveCutoff = false;

    std::array<MonoFlags, numMonoCores> mono{};
    // Set at each control refresh and type change (decideCleanMonoCore).
    MonoCore cleanMonoCore = noMonoCore;
    // The core whose stereo sample the clean path runs drive to clamp in
    // registers (a ladder or Formant, settled, vectorised drive on), or none.
    // Decided with cleanMonoCore.
    MonoCore cleanStereoKernel = noMonoCore;

    // Per-channel control (0 left, 1 right), written by the control step.
    std::array<float, 2> effectiveCutoffHz{20000.0f, 20000.0f};
    std::array<float, 2> effectiveResonance{0.1f, 0.1f};
    std::array<float, 2> driveGain{1.0f, 1.0f};
    std::array<float, 2> inputGain{1.0f, 1.0f};
    std::array<float, 2> outputGain{0.85f, 0.85f};
    float vowel = 0.0f;
    // The gains above as the clean path's stereo kernels read them: left in
    // lane 0, right in lane 1, the drive's other lanes 1 and the output's 0.
    // Written with them (packStereoGains).
    filterlanes::Lanes stereoDriveGain = _mm_setr_ps (1.0f, 1.0f, 1.0f, 1.0f);
    filterlanes::Lanes stereoInputGain = _mm_setr_ps (1.0f, 1.0f, 1.0f, 1.0f);
    filterlanes::Lanes stereoOutputGain = _mm_setr_ps (0.85f, 0.85f, 0.0f, 0.0f);
    filterlanes::DriveConstants driveConstants;

    std::array<dsp::LinearRamp, numSmoothers> smoothers{};
    std::array<float, numSmoothers> smoothedValue{};
    std::uint16_t rampingMask = 0;
    // While a run of cutoff targets is planned, smoothers[cutoffRamp] holds
    // the run's start; the other cutoff fields follow the steps taken.
    FilterCutoffRampRun cutoffRun;
    FilterStereoModulationOffsets requestedOffsets{};

    std::array<EffectiveCutoffMemo, 2> effectiveCutoffMemo{};
    FilterControlMemo::Cursor controlCursor{};
    // Off while the filter leads an in-step run: its refreshes then go
    // straight to the filters that follow it, not through the memo.
    bool refreshesShared = true;
    std::array<CutoffOffsetMemo, 2> cutoffOffsetMemo{};
    MemoStatistics statistics{};
    Diagnostics diagnostics;

    friend struct VoiceFilterTestAccess;
};
} // namespace marlume::synth
