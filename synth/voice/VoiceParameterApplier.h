#pragma once

#include "common/LinearRamp.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/ModulationTargets.h"
#include "synth/FilterCutoffKnobMappingCache.h"
#include "synth/NoiseGenerator.h"
#include "synth/OscillatorMixer.h"
#include "synth/SubOscillator.h"
#include "synth/SynthControlBlock.h"
#include "synth/VcoOscillator.h"
#include "synth/VoiceModulationRouting.h"
#include "synth/filter/FilterKnobPositionMemo.h"
#include "synth/filter/VoiceFilter.h"
#include "synth/voice/DeferredFilterRenderBlock.h"
#include "synth/voice/VoiceDisplayPublisher.h"

#include <array>
#include <bit>
#include <cstdint>

namespace marlume::parameters::filterCutoffMapping
{
class LookupTable;
}

namespace marlume::synth
{
class NoiseRuntimeCache;
class SharedFilterCutoffMappingCache;

/** What a voice's parameter application sets, and the knobs it adds the
    routes to: the voice's own parts, held by reference. */
struct VoiceApplicationParts
{
    VcoOscillator& vco1;
    VcoOscillator& vco2;
    SubOscillator& sub;
    NoiseGenerator& noise;
    OscillatorMixer& mixer;
    VoiceFilter& filter;
    VoiceFilter& filter2;
    const VcoParameters& vco1Parameters;
    const VcoParameters& vco2Parameters;
    const SubParameters& subParameters;
    const NoiseParameters& noiseParameters;
    const OscillatorMixerParameters& mixerParameters;
    const FilterParameters& filterParameters;
    const FilterParameters& filter2Parameters;
    const SynthFilterSectionParameters& filterSection;
};

/**
    The parameter application of a voice: the routes' values on a sample
    added to the knobs' (the base parameters the engine hands the voice) and
    set on the VCOs, the sub, the noise, the mixer and both filters.

    Work is done per route group, and only for groups that a route
    modulates or that owe an application (dirty: a base parameter changed,
    a note started, the routes changed). Filter 1's cutoff glides over
    25 ms towards a new base and maps its modulation through the cutoff
    knob's curve; the values last applied to filter 1 are kept, for the
    synthesiser's batch (which then runs filter 1 from the block rather than
    through the filter's setters) and for filter 1's display, published on
    the call's last sample.

    The voice owns the oscillators, the filters and the base parameters; the
    applier keeps references to them.

    Threads: audio thread only. No allocation, no lock.
*/
class VoiceParameterApplier : private VoiceApplicationParts
{
public:
    using Parts = VoiceApplicationParts;
    using TargetArray = modulation::VoiceTargetStateArray<float>;


    VoiceParameterApplier (const VoiceModulationRouting& routing, const Parts& parts, VoiceDisplayPublisher& display,
                           const parameters::filterCutoffMapping::LookupTable* cutoffTable) noexcept;

    void prepare (double sampleRate) noexcept;
    /** A note starts: the cutoff glide restarts at the knob and filter 1 takes its knobs at once. */
    void startNote (double sampleRate) noexcept;

    //==============================================================================
    // Changes the next application takes up
    void markAllGroupsDirty() noexcept { dirtyGroups = VoiceModulationRouting::allGroups; }
    void markGroupDirty (int group) noexcept { dirtyGroups |= 1u << group; }
    /** Route groups that owe an application. */
    std::uint32_t getDirtyGroups() const noexcept { return dirtyGroups; }
    /** Filter 1's knobs changed: the cutoff glides to the new one, the rest applies now. */
    void filter1KnobsChanged() noexcept;
    /** The routes changed. */
    void routesChanged() noexcept;
    /** The routes or the LFOs changed whether the cutoff mapping may use the engine's shared cache. */
    void refreshSharedCutoffPolicy() noexcept;
    void setSharedFilterCutoffMappingCache (SharedFilterCutoffMappingCache* cache) noexcept;
    void setNoiseRuntimeCache (const NoiseRuntimeCache* cache) noexcept;
    /** The noise tone knob changed. */
    void noiseToneChanged() noexcept;
    void setFilterOnlyDeferredApplyEnabled (bool enabled) noexcept { filterOnlyDeferredApplyEnabled = enabled; }
    /** Off: a voice whose routes reach only the noise and the sub takes the whole application. */
    void setNoiseSubApplyEnabled (bool enabled) noexcept { noiseSubApplyEnabled = enabled; }
    /** Off: a sample on which only the VCOs and filter 1 can move takes the whole application. */
    void setOscillatorFilterApplyEnabled (bool enabled) noexcept { oscillatorFilterApplyEnabled = enabled; }
    /** Off: a sample on which only filter 1's vowel route can move filter 1 takes filter 1's whole application. */
    void setVowelOnlyApplyEnabled (bool enabled) noexcept { vowelOnlyApplyEnabled = enabled; }
    /** Off: every application sets what it would set even when it is what the parts already hold (tests compare). */
    void setHeldSkipsEnabled (bool enabled) noexcept { heldSkipsEnabled = enabled; }
    /** The VCOs (bit k: VCO k + 1) that took this sample's wave position and pan ahead: they are not handed over again. */
    void setWavePositionsTakenAhead (unsigned vcos) noexcept
    {
        using R = VoiceModulationRouting;
        positionsTakenAhead = vcos & 3u;
        const auto vco1 = (vcos & 1u) != 0 ? (1u << R::vco1WavePosition) | (1u << R::vco1Pan) : 0u;
        const auto vco2 = (vcos & 2u) != 0 ? (1u << R::vco2WavePosition) | (1u << R::vco2Pan) : 0u;
        groupsTakenAhead = (vco1 | vco2) & routing.modulatedGroupMask;
        const auto oscillatorMask = routing.modulatedGroupMask & oscillatorGroups;
        oscillatorGroupsTakenAhead = oscillatorMask != 0 && oscillatorMask == groupsTakenAhead;
        // What a sample that finds these groups taken counts as applied: two
        // bits each, by shifts (std::popcount is a library call on the
        // baseline instruction set).
        const auto taken = [this] (int group) { return (std::uint64_t)((groupsTakenAhead >> group) & 1u); };
        positionsCountedAhead = taken (R::vco1WavePosition) + taken (R::vco2WavePosition);
        pansCountedAhead = taken (R::vco1Pan) + taken (R::vco2Pan);
    }
    /** The same VCOs as the last call of setWavePositionsTakenAhead in this render call: nothing to do. */
    void keepWavePositionsTakenAhead (unsigned vcos) noexcept
    {
        if ((vcos & 3u) != positionsTakenAhead)
            setWavePositionsTakenAhead (vcos);
    }

    /** Before a render call's per-sample loop, after its last change of
        routing, switches or filter section: the application's choices that
        hold for the whole call are taken once here, so that each sample
        tests only what can change from sample to sample (dynamicDeferred:
        filter 1 runs in the batch with per-sample parameters). */
    void beginCall (bool dynamicDeferred) noexcept;

    //==============================================================================
    // Cutoff runs
    /** On the first sample of a route run, before its application, for a
        voice that filters its own output (no deferred block): when each of
        the run's samples will take filter 1's lone cutoff route (the cutoff
        its only filter 1 route, the filter group not dirty, no glide), the
        cutoffs of the samples whose route value moves are mapped at once
        from the route's smoothed values (modulations[0 .. n), from
        sampleIndex on) and handed to filter 1 as a run of cutoff targets.
        Each sample then takes its cutoff; one that finds anything else
        than what the run assumed ends the run and is applied alone. */
    void beginCutoffRun (const float* modulations, int n, int sampleIndex) noexcept;
    /** The call's samples end: a run not taken to its end is dropped, filter 1's too. */
    void endCutoffRun() noexcept
    {
        if (cutoffRun.length > 0)
            dropCutoffRun();
    }
    /** Off: each sample maps its cutoff and hands it to filter 1 itself (tests compare). */
    void setCutoffRunsEnabled (bool enabled) noexcept { cutoffRunsEnabled = enabled; }
    /** Samples whose cutoff a run took. */
    std::uint64_t getCutoffRunSamplesForDebug() const noexcept { return cutoffRun.samples; }

    //==============================================================================
    // Vowel runs
    /** On the first sample of a route run whose routes reach filter 1's
        vowel alone: the vowels of the run's route values (modulations[0 ..
        n), from sampleIndex on) mapped at once, with the knob's travel and
        limits taken once for the run. A sample whose route value and vowel
        knob are bit for bit those the run mapped takes its vowel; any other
        maps its own. */
    void beginVowelRun (const float* modulations, int n, int sampleIndex) noexcept;
    /** Off: each sample maps its vowel itself (tests compare). */
    void setVowelRunsEnabled (bool enabled) noexcept { vowelRunsEnabled = enabled; }
    /** Samples whose vowel a run gave. */
    std::uint64_t getVowelRunSamplesForDebug() const noexcept { return vowelRun.samples; }

    //==============================================================================
    // Per sample
    /** The sample's parameters where something may have changed (centre,
        left and right: the route values; sampleIndex in the engine's block,
        blockIndex in the call). A voice whose filter 1 runs in the batch with
        per-sample parameters (dynamicDeferred) hands them over in the block
        on every sample. */
    [[gnu::always_inline]] void applySample (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                             double noteFrequencyHz, bool serveDisplay, bool firstSample, int sampleIndex,
                                             DeferredFilterRenderBlock* deferred, bool dynamicDeferred, int blockIndex) noexcept
    {
        const bool settled = !firstSample && !serveDisplay && !cutoffSmoother.isSmoothing() && dirtyGroups == 0;
        if (!settled || callChoices.routesApply)
        {
            auto road = settled ? settledRoad : SettledRoad::whole;
            // Stereo sides apart from the centre on this sample: their offsets move.
            if (road == SettledRoad::oscillatorsAndCentredFilter1 && !(&left == &centre && &right == &centre))
                road = SettledRoad::whole;

            switch (road)
            {
                case SettledRoad::filterOnlyDeferred:
                    applyFilterOnlyDeferredParameters (centre, left, right, sampleIndex, *deferred, blockIndex);
                    refreshSettledRoad();
                    break;
                case SettledRoad::noiseAndSub:
                    // Nothing but the noise and the sub can move: filter 1 holds its
                    // knobs, filter 2 and the mixes were applied and held since.
                    applyNoiseSubModulatedParameters (centre, routing.subTargetBits, routing.noiseTargetBits);
                    break;
                case SettledRoad::oscillatorsAndFilter1:
                case SettledRoad::oscillatorsAndCentredFilter1:
                    // (Neither filter 2, the mixes nor the stereo offsets move on this road.)
                    applyOscillatorAndFilter1Parameters (centre, sampleIndex, dynamicDeferred);
                    if (dynamicDeferred)
                    {
                        deferred->filterParameters[(std::size_t)blockIndex] = lastAppliedFilterParameters;
                        deferred->stereoOffsets[(std::size_t)blockIndex] = lastAppliedStereoOffsets;
                    }
                    break;
                case SettledRoad::whole:
                    applyModulatedVoiceParameters (centre, left, right, noteFrequencyHz, serveDisplay, firstSample, sampleIndex, deferred, blockIndex);
                    refreshSettledRoad();
                    break;
            }
        }
        else if (dynamicDeferred)
        {
            deferred->filterParameters[(std::size_t)blockIndex] = lastAppliedFilterParameters;
            deferred->stereoOffsets[(std::size_t)blockIndex] = lastAppliedStereoOffsets;
        }
    }

    /** Filter 1's cutoff alone into the block: for a voice whose only route
        moves filter 1's cutoff (modulation: its smoothed value), without
        stereo sides, on a sample where the whole application would take the
        filter-only road. */
    void applySingleCutoffDeferredFilterParameters (float modulation, int sampleIndex, DeferredFilterRenderBlock& block,
                                                    int blockIndex) noexcept
    {
        const auto h = cutoffSmootherReady ? cutoffSmoother.getCurrentValue() : filterParameters.cutoffHz;
        lastAppliedFilterParameters.cutoffHz = cutoffFromModulation (h, modulation, sampleIndex);
        lastFilterModulationValues[0] = modulation;
        ++diagnostics[8];
        block.filterParameters[(std::size_t)blockIndex] = lastAppliedFilterParameters;
        block.stereoOffsets[(std::size_t)blockIndex] = lastAppliedStereoOffsets;
    }

    //==============================================================================
    // Queries
    /** Filter 1's cutoff glides towards a new knob value. */
    bool isCutoffGliding() const noexcept { return cutoffSmootherReady && cutoffSmoother.isSmoothing(); }
    /** The filter mixes applied with the parameters (filter 1 dry/wet, filter 2's). */
    float getFilter1Mix() const noexcept { return appliedFilterMix; }
    float getFilter2Mix() const noexcept { return appliedFilter2Mix; }
    float getNoiseTonePositionForDebug() const noexcept { return noiseTonePosition; }
    std::array<std::uint64_t, 10> getDiagnosticsForDebug() const noexcept { return diagnostics; }
    /** Filter 1's cutoffs taken from the engine's shared entries. */
    std::uint64_t getSharedCutoffHitsForDebug() const noexcept { return cutoffMappingCache.getSharedHitsForDebug(); }
    /** Filter 2's cutoffs taken from the engine's shared entries. */
    std::uint64_t getSharedFilter2CutoffHitsForDebug() const noexcept { return filter2CutoffMappingCache.getSharedHitsForDebug(); }

private:
    /** The whole application would leave filter 2 and the mixes as they are:
        their path is off, or the same record was applied twice in a row and
        held since (see applyFilter2). */
    bool filter2Settled() const noexcept
    {
        return !filter2PathOn() ? appliedFilter2Mix == 0.0f && appliedFilterMix == 1.0f
                     : !routing.filter2TargetsModulated && filter2RepeatedApplications >= 2 && heldSkipsEnabled;
    }
    /** The cutoff smoother's next value on a sample whose cutoff updates, its
        current one on a sample that holds; the knob's cutoff until it is ready. */
    float smoothedCutoff (bool update) noexcept
    {
        if (!cutoffSmootherReady)
            return filterParameters.cutoffHz;
        return update ? cutoffSmoother.getNextValue() : cutoffSmoother.getCurrentValue();
    }
    static constexpr std::uint32_t oscillatorGroups = 0x3ffu; // wave positions, drifts, unison, phases, pans
    static constexpr std::uint32_t oscillatorAndFilterGroups = oscillatorGroups | (1u << VoiceModulationRouting::filterGroup);
    /** A settled sample (not a note's first, nothing dirty, no display, filter 2
        settled) whose routes reach only the VCO groups and filter 1, without
        stereo sides on it: those groups alone, as the whole application would
        set them (deferFilter: filter 1 runs in the batch, its setters are not
        called). */
    void applyOscillatorAndFilter1Parameters (const TargetArray& centre, int sampleIndex, bool deferFilter) noexcept
    {
        const auto mask = routing.modulatedGroupMask;
        // Positions and pans taken ahead alone: counted as applied, nothing to walk.
        if (oscillatorGroupsTakenAhead)
        {
            diagnostics[0] += positionsCountedAhead;
            diagnostics[4] += pansCountedAhead;
        }
        else if (callChoices.oscillatorGroupsRouted)
            applyOscillatorGroups (centre, mask & oscillatorGroups);
        if (callChoices.filter1Routed)
        {
            // Settled: no glide and nothing dirty, so a lone vowel route moves the vowel alone.
            float baseCutoff = 0.0f;
            if (callChoices.vowelOnly)
                applyFilter1Vowel (centre, baseCutoff, sampleIndex, deferFilter);
            else if (!takeCutoffRunSample (centre, sampleIndex))
                applyFilter1 (centre, false, sampleIndex, baseCutoff, deferFilter);
        }
        if (callChoices.filter2Off)
        {
            appliedFilterMix = 1.0f;
            appliedFilter2Mix = 0.0f;
            filter2RepeatedApplications = 0;
        }
    }
    /** The road of a settled sample: the call's choices with what the last
        application left (filter 2 settled, no stereo offsets applied), which
        only the whole and the filter-only applications change. */
    void refreshSettledRoad() noexcept
    {
        const auto& c = callChoices;
        // Without routes no settled sample is applied: the road is not read.
        if (!c.routesApply)
            return;
        if (c.filterOnlyDeferred)
            settledRoad = SettledRoad::filterOnlyDeferred;
        else if (c.noiseSubOnly && filter2Settled())
            settledRoad = SettledRoad::noiseAndSub;
        else if (c.oscillatorAndFilter1Only && filter2Settled())
            settledRoad = !c.stereoSides        ? SettledRoad::oscillatorsAndFilter1
                          : stereoOffsetsZero() ? SettledRoad::oscillatorsAndCentredFilter1
                                                : SettledRoad::whole;
        else
            settledRoad = SettledRoad::whole;
    }
    bool stereoOffsetsZero() const noexcept
    {
        const auto& o = lastAppliedStereoOffsets;
        return o.cutoffLeft == 0.0f && o.cutoffRight == 0.0f && o.resonanceLeft == 0.0f && o.resonanceRight == 0.0f
               && o.driveLeft == 0.0f && o.driveRight == 0.0f;
    }
    /** Filter 2 or the filter mixes take part: filter 2 is on, filter 1 is mixed dry, or routes reach filter 2. */
    bool filter2PathOn() const noexcept
    {
        return filterSection.filter2Enabled || filterSection.filter1Mix < 1.0f || routing.filter2TargetsModulated;
    }
    void applyModulatedVoiceParameters (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                        double noteFrequencyHz, bool serveDisplay, bool firstSample, int sampleIndex,
                                        DeferredFilterRenderBlock* deferred, int blockIndex) noexcept;
    /** Filter 1 alone, for a voice whose only modulation is filter 1's and whose filter runs in the batch. */
    void applyFilterOnlyDeferredParameters (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                            int sampleIndex, DeferredFilterRenderBlock& block, int blockIndex) noexcept;
    /** The VCO groups in activeGroups (no other bits): wave positions, drifts, unison, phases, pans. */
    void applyOscillatorGroups (const TargetArray& centre, std::uint32_t activeGroups) noexcept;
    void applyNoiseSubModulatedParameters (const TargetArray& centre, std::uint8_t subBits, std::uint8_t noiseBits) noexcept;
    void applyFilter1 (const TargetArray& centre, bool firstSample, int sampleIndex, float& baseCutoff, bool deferFilter) noexcept;
    /** applyFilter1 on a settled sample (no glide, nothing dirty) whose only
        filter 1 route is the vowel's. Inline: it runs on every sample of a
        swept vowel, and a vowel the run mapped needs no more than a look-up. */
    void applyFilter1Vowel (const TargetArray& centre, float& baseCutoff, int sampleIndex, bool deferFilter) noexcept
    {
        // Only the vowel's route reaches filter 1 and the cutoff holds: the
        // record applied last with its vowel moved, when its route moved.
        const auto m = centre[vowelSlot];
        const bool changed = !(m == lastFilterModulationValues[5]);
        baseCutoff = smoothedCutoff (changed);
        if (!changed)
            return;
        if (const auto* mapped = vowelRunEntry (sampleIndex, m); mapped != nullptr && deferFilter)
        {
            lastAppliedFilterParameters.vowel = *mapped;
            lastFilterModulationValues[5] = m;
            ++diagnostics[8];
            ++vowelRun.samples;
            return;
        }
        applyMovedVowel (m, sampleIndex, deferFilter);
    }
    /** applyFilter1Vowel's moved vowel where filter 1 takes it here or the run has none. */
    void applyMovedVowel (float modulation, int sampleIndex, bool deferFilter) noexcept;
    /** The run's vowel for this sample's route value, or null when the run
        did not map this very value with this very knob. */
    const float* vowelRunEntry (int sampleIndex, float modulation) const noexcept
    {
        const auto k = static_cast<unsigned> (sampleIndex - vowelRun.firstIndex);
        if (k < static_cast<unsigned> (vowelRun.length)
            && std::bit_cast<std::uint32_t> (vowelRun.modulations[k]) == std::bit_cast<std::uint32_t> (modulation)
            && std::bit_cast<std::uint32_t> (filterParameters.vowel) == vowelRun.baseBits)
            return &vowelRun.vowels[k];
        return nullptr;
    }
    /** renew: the first sample or a dirty filter group (filter 2's knobs or the section may have moved). */
    void applyFilter2 (const TargetArray& centre, bool renew, bool serveDisplay, double noteFrequencyHz, bool firstSample,
                       int sampleIndex) noexcept;
    void applyStereoSides (const TargetArray& centre, const TargetArray& left, const TargetArray& right, bool firstSample,
                           float baseCutoff, bool deferFilter) noexcept;
    FilterStereoModulationOffsets computeStereoOffsets (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                                        float baseCutoff) noexcept;
    /** Filter 1's cutoff: the engine's shared entry at sampleIndex holds it
        (and only it), so voices on the same modulation compute it once. */
    float cutoffFromModulation (float baseCutoff, float modulation, int sampleIndex) noexcept;
    /** A stereo side's cutoff of filter 1: through the voice's own cache
        alone. Filter 1 has one shared entry per sample; were the sides
        stored there, each would overwrite the centre's entry and the next
        voice would miss it. */
    float sideCutoffFromModulation (float baseCutoff, float modulation) noexcept;
    /** Filter 1's vowel: the knob sum of its route, the base's knob position kept. */
    float vowelFromModulation (float modulation) noexcept;
    /** The vowel knob's registered range (null when it has none), looked up once. */
    const juce::NormalisableRange<float>* findVowelKnobRange() noexcept;
    static constexpr int vowelTarget = 903;
    /** Filter 2's cutoff: through filter 2's own shared entry at sampleIndex
        (apart from filter 1's), so voices on the same modulation compute it once. */
    float filter2CutoffFromModulation (float baseCutoff, float modulation, int sampleIndex) noexcept;

    /** applyFilter1's lone cutoff step on a settled sample (not a note's
        first) that a cutoff run covers and whose route value is the one
        the run assumed: the cutoff mapped ahead, already handed to filter 1
        with the run. False (nothing done) for any other sample. */
    bool takeCutoffRunSample (const TargetArray& centre, int sampleIndex) noexcept
    {
        const auto k = static_cast<unsigned> (sampleIndex - cutoffRun.firstIndex);
        if (k >= static_cast<unsigned> (cutoffRun.length) || (dirtyGroups & (1u << VoiceModulationRouting::filterGroup)) != 0)
            return false;
        // The samples before it in the run took their values (any other
        // ends the run), so the route's last value is the run's before k:
        // the sample's value moves exactly where the run's does.
        const auto m0 = centre[cutoffSlot];
        if (std::bit_cast<std::uint32_t> (m0) != std::bit_cast<std::uint32_t> (cutoffRun.modulations[k]))
            return false;
        if (((cutoffRun.moves >> k) & 1u) != 0)
        {
            lastAppliedFilterParameters.cutoffHz = cutoffRun.cutoffs[k];
            lastFilterModulationValues[0] = m0;
            ++diagnostics[8];
            ++cutoffRun.samples;
        }
        return true;
    }
    /** A run's sample: the run's index of sampleIndex, or -1 when no run covers it. */
    int cutoffRunStep (int sampleIndex) const noexcept
    {
        const auto k = sampleIndex - cutoffRun.firstIndex;
        return k >= 0 && k < cutoffRun.length ? k : -1;
    }
    /** Step k of the run is the sample the run assumed: it moves the cutoff
        exactly when the run does, from the same base and route value. */
    bool cutoffRunHolds (int k, bool update, float baseCutoff, float modulation) const noexcept;
    void dropCutoffRun() noexcept;

    const VoiceModulationRouting& routing;
    VoiceDisplayPublisher& display;

    static constexpr std::size_t cutoffSlot = modulation::voiceSlotForTarget (23);
    // A route run's filter 1 cutoffs, mapped when it started (beginCutoffRun).
    struct CutoffRun
    {
        static constexpr int maxSamples = 64;
        std::array<float, maxSamples> modulations{};
        std::array<float, maxSamples> cutoffs{};
        std::uint64_t moves = 0; // bit k: sample k's route value moved, so it maps and hands over a cutoff
        float baseCutoff = 0.0f;
        int firstIndex = 0;
        int length = 0;
        std::uint64_t samples = 0;
    };
    CutoffRun cutoffRun;
    bool cutoffRunsEnabled = true;

    static constexpr std::size_t vowelSlot = modulation::voiceSlotForTarget (vowelTarget);
    static_assert (vowelSlot < modulation::numVoiceSlots);
    // A route run's filter 1 vowels, mapped when it started (beginVowelRun).
    struct VowelRun
    {
        static constexpr int maxSamples = 64;
        std::array<float, maxSamples> modulations{};
        std::array<float, maxSamples> vowels{};
        std::uint32_t baseBits = 0; // the vowel knob they were mapped from
        int firstIndex = 0;
        int length = 0;
        std::uint64_t samples = 0;
    };
    VowelRun vowelRun;
    bool vowelRunsEnabled = true;

    double sampleRateHz = 0.0;
    // The highest modulated cutoff at sampleRateHz, taken once per rate: every modulated sample maps to it.
    float modulatedCutoffUpperHz = 0.0f;
    std::uint32_t dirtyGroups = VoiceModulationRouting::allGroups;
    std::array<float, 6> lastFilterModulationValues{};
    FilterParameters lastAppliedFilterParameters{};
    FilterStereoModulationOffsets lastAppliedStereoOffsets{};
    std::array<std::uint64_t, 10> diagnostics{};
    float appliedFilterMix = 1.0f;
    float appliedFilter2Mix = 1.0f;
    const NoiseRuntimeCache* noiseRuntimeCache = nullptr;
    float noiseTonePosition = 0.0f;
    bool filterOnlyDeferredApplyEnabled = true;
    bool noiseSubApplyEnabled = true;
    bool oscillatorFilterApplyEnabled = true;
    bool vowelOnlyApplyEnabled = true;
    // How many calls in a row handed filter 2 the same record (see applyFilter2).
    int filter2RepeatedApplications = 0;
    // Filter 2's route values (cutoff to the mixes) at the last application, as bits.
    std::array<std::uint32_t, 6> lastFilter2Inputs{};
    // The record filter 2 was last handed in full.
    FilterParameters lastFilter2Record{};
    bool heldSkipsEnabled = true;
    unsigned positionsTakenAhead = 0;
    std::uint32_t groupsTakenAhead = 0; // the modulated position and pan groups of the VCOs in positionsTakenAhead
    std::uint64_t positionsCountedAhead = 0, pansCountedAhead = 0; // of groupsTakenAhead: wave position groups, pan groups
    bool oscillatorGroupsTakenAhead = false; // the routed VCO groups are those taken ahead, and there are some

    // The choices of applySample that the routing, the switches and the filter section fix for a call (beginCall).
    struct CallChoices
    {
        bool routesApply = false;        // the routes may move a parameter on any sample
        bool filterOnlyDeferred = false; // a settled sample takes the filter-only application into the block
        bool noiseSubOnly = false;       // the routes reach only the noise and the sub
        bool oscillatorAndFilter1Only = false; // the routes reach only the VCO groups, filter 1 and its stereo sides
        bool stereoSides = false;        // ... filter 1's stereo sides among them
        bool oscillatorGroupsRouted = false;
        bool filter1Routed = false;
        bool vowelOnly = false;          // filter 1's only route is the vowel's, and its road is on
        bool filter2Off = false;         // neither filter 2 nor the mixes take part
    };
    CallChoices callChoices;
    // What a settled sample (not a note's first, no display, no glide, nothing dirty) applies.
    enum class SettledRoad : std::uint8_t
    {
        whole,
        filterOnlyDeferred,
        noiseAndSub,
        oscillatorsAndFilter1,
        oscillatorsAndCentredFilter1 // ... on a sample whose stereo sides are the centre's, else whole
    };
    SettledRoad settledRoad = SettledRoad::whole;

    dsp::MultiplicativeRamp cutoffSmoother;
    bool cutoffSmootherReady = false;
    FilterCutoffKnobMappingCache cutoffMappingCache;
    // Filter 2 keeps its own, and its own shared entries: one cache for both
    // would take a logarithm for each filter on every modulated sample, as
    // the two bases take turns.
    FilterCutoffKnobMappingCache filter2CutoffMappingCache;
    FilterKnobPositionMemo vowelKnob;
    const juce::NormalisableRange<float>* vowelKnobRange = nullptr;
};
} // namespace marlume::synth
