/*
 * Turns a voice's knob values and the values of its modulation routes into the parameters that its
 * oscillators, sub, noise, mixer and two filters take. A group is applied when the routing's mask
 * or its bit in dirtyGroups asks for it; knob and route changes set those bits and an application
 * clears them. applyModulatedVoiceParameters walks the groups for one sample, with filter 1 ahead
 * of the stereo sides, which are measured against it. Shorter roads serve samples where little can
 * move, and cutoff or vowel runs are mapped several samples ahead. The values applied last are
 * kept, so that unchanged samples can be skipped and partial updates can build on them.
 */
#include "synth/voice/VoiceParameterApplier.h"

#include "common/SampleSanitiser.h"
#include "modulation/ModulationMatrix.h"
#include "synth/ModulatedVoiceParameters.h"
#include "synth/NoiseRuntimeCache.h"

#include <algorithm>
#include <bit>
#include <emmintrin.h>
#include <cmath>
#include <limits>

namespace marlume::synth
{
namespace
{
using Params = ModulatedVoiceParameters;
using marlume::dsp::SampleSanitiser;

// NaN equals nothing, itself included, so a stored route value of NaN makes the next comparison
// count as a move.
constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int noSharedEntry = -1; // an index the engine's shared cutoff entries never hold
constexpr std::uint32_t bit (int group) noexcept
{
    return 1u << group;
}

// A zero, negative, infinite or NaN rate becomes 44100, so the limits derived from it stay finite
// and positive.
double safeRate (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
}

float modulatedCutoffUpperFor (double rate) noexcept
{
    // Keeps a modulated cutoff below half the sample rate: at 48000 Hz the limit is 21840 Hz.
    return static_cast<float> (0.455 * safeRate (rate));
}
} // namespace

VoiceParameterApplier::VoiceParameterApplier (const VoiceModulationRouting& voiceRouting, const Parts& parts,
                                              VoiceDisplayPublisher& voiceDisplay,
                                              const parameters::filterCutoffMapping::LookupTable* cutoffTable) noexcept
    : VoiceApplicationParts (parts)
    , routing (voiceRouting)
    , display (voiceDisplay)
    , cutoffMappingCache (cutoffTable)
    , filter2CutoffMappingCache (cutoffTable)
{
    // Both mappings are later given the same shared cache, so this one has to be marked as filter
    // 2's.
    filter2CutoffMappingCache.setSharedFilter (SharedFilterCutoffMappingCache::Filter::second);
    modulatedCutoffUpperHz = modulatedCutoffUpperFor (sampleRateHz);
    lastFilterModulationValues.fill (quietNaN);
    // The smoother starts at rest on the knob's value, so that no glide runs from an unrelated
    // cutoff.
    cutoffSmoother.setCurrentAndTargetValue (filterParameters.cutoffHz);
    lastAppliedFilterParameters = filterParameters;
}

// A new rate changes the cutoff limit and the ramp's step count, so both are worked out again.
// After that, what was applied before is forgotten and all groups are dirty: the next full
// application hands everything over afresh.
void VoiceParameterApplier::prepare (double sampleRate) noexcept
{
    sampleRateHz = sampleRate;
    modulatedCutoffUpperHz = modulatedCutoffUpperFor (sampleRate);
    cutoffSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.025));
    cutoffSmoother.setCurrentAndTargetValue (filterParameters.cutoffHz);
    // Until this is set, filter1KnobsChanged lets the smoother jump to a new cutoff; from here on
    // it glides.
    cutoffSmootherReady = true;

    lastAppliedFilterParameters = filterParameters;
    lastFilterModulationValues.fill (quietNaN);
    lastAppliedStereoOffsets = {};
    dirtyGroups = VoiceModulationRouting::allGroups;
}

// Puts the cutoff on its knob at once, so a new note does not inherit a glide left over from the
// previous one. Route values are not included here; they come with the note's first sample, which
// applyFilter1 treats as a full renewal.
void VoiceParameterApplier::startNote (double sampleRate) noexcept
{
    cutoffSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.025));
    cutoffSmoother.setCurrentAndTargetValue (filterParameters.cutoffHz);
    cutoffSmootherReady = true;

    filter.setParameters (filterParameters, true);
    lastAppliedFilterParameters = filterParameters;
}

// Chooses once for a whole call which shorter roads its samples may take, so the per-sample code
// tests ready-made flags and not the routing masks.
void VoiceParameterApplier::beginCall (bool dynamicDeferred) noexcept
{
    // A run ends with its call (the next block's sample indices start again).
    vowelRun.length = 0;
    constexpr auto stereo = 1u << VoiceModulationRouting::stereoFilterGroup;
    const auto mask = routing.modulatedGroupMask;
    // When this is false the function returns early and the choices below keep their values from
    // an earlier call, so they mean something only while routesApply is true.
    callChoices.routesApply = !routing.staticVoiceRoutes && mask != 0;
    // Without routes a sample is applied only when it is not settled, and then as a whole.
    if (!callChoices.routesApply)
        return;
    callChoices.filterOnlyDeferred = dynamicDeferred && filterOnlyDeferredApplyEnabled && routing.filterOnlyModulation;
    callChoices.noiseSubOnly = !dynamicDeferred && noiseSubApplyEnabled && routing.noiseSubOnlyModulation;
    // True when no routed group lies outside the oscillators, filter 1 and the stereo sides.
    callChoices.oscillatorAndFilter1Only = oscillatorFilterApplyEnabled && (mask & ~(oscillatorAndFilterGroups | stereo)) == 0;
    callChoices.stereoSides = (mask & stereo) != 0;
    callChoices.oscillatorGroupsRouted = (mask & oscillatorGroups) != 0;
    callChoices.filter1Routed = (mask & (1u << VoiceModulationRouting::filterGroup)) != 0;
    // 32 is bit 5 alone, the vowel's place in the ids table of applyFilter1; a second routed
    // filter target would add another bit and rule this road out.
    callChoices.vowelOnly = routing.filterTargetBits == 32u && vowelOnlyApplyEnabled;
    callChoices.filter2Off = !filter2PathOn();
    refreshSettledRoad();
}

// Moves the cutoff by a glide and the other filter 1 knobs at once. The stored route values are
// reset as well, because results computed from the old knobs no longer hold even if the routes
// stand still.
void VoiceParameterApplier::filter1KnobsChanged() noexcept
{
    const auto& p = filterParameters;
    lastFilterModulationValues.fill (quietNaN);

    if (cutoffSmootherReady)
        cutoffSmoother.setTargetValue (p.cutoffHz);
    else
        cutoffSmoother.setCurrentAndTargetValue (p.cutoffHz);

    // The filter gets the cutoff the smoother has reached, not the knob's: turned from 1000 to
    // 2000 Hz, it still receives 1000 here and the ramp covers the rest sample by sample.
    auto applied = p;
    applied.cutoffHz = cutoffSmoother.getCurrentValue();
    filter.setParameters (applied, false);
    lastAppliedFilterParameters = applied;
    // The next full application rebuilds the record from the knobs, and filter 2 renews with it
    // because it reads the same bit.
    dirtyGroups |= bit (VoiceModulationRouting::filterGroup);
}

// Has to follow every change of routes. The stored values belong to the old routing, and a target
// that lost its route is no longer in the mask, so its dirty bit is what gets it applied once
// more.
void VoiceParameterApplier::routesChanged() noexcept
{
    refreshSharedCutoffPolicy();
    lastFilterModulationValues.fill (quietNaN);
    dirtyGroups = VoiceModulationRouting::allGroups;
}

void VoiceParameterApplier::refreshSharedCutoffPolicy() noexcept
{
    cutoffMappingCache.setUseSharedCache (routing.useSharedCutoffMappingCache);
    filter2CutoffMappingCache.setUseSharedCache (routing.useSharedFilter2CutoffMappingCache);
}

void VoiceParameterApplier::setSharedFilterCutoffMappingCache (SharedFilterCutoffMappingCache* cache) noexcept
{
    cutoffMappingCache.setSharedCache (cache);
    filter2CutoffMappingCache.setSharedCache (cache);
}

void VoiceParameterApplier::setNoiseRuntimeCache (const NoiseRuntimeCache* cache) noexcept
{
    noiseRuntimeCache = cache;
    // The position serves lookups in this cache, and noiseToneChanged leaves it alone while there
    // is none, so it must be caught up when a cache arrives.
    noiseTonePosition = cache != nullptr ? Params::noiseTonePosition (noiseParameters.toneHz) : 0.0f;
}

void VoiceParameterApplier::noiseToneChanged() noexcept
{
    if (noiseRuntimeCache != nullptr)
        noiseTonePosition = Params::noiseTonePosition (noiseParameters.toneHz);
}

//==============================================================================
float VoiceParameterApplier::cutoffFromModulation (float baseCutoff, float modulation, int sampleIndex) noexcept
{
    // The result is held between 8 Hz and the rate's upper limit; sampleIndex identifies the entry
    // when the mapping is shared.
    return cutoffMappingCache.apply (baseCutoff, modulation, 8.0f, modulatedCutoffUpperHz, sampleIndex);
}

float VoiceParameterApplier::sideCutoffFromModulation (float baseCutoff, float modulation) noexcept
{
    // A side's route value can differ from the centre's on the same sample, so the lookup uses an
    // index that matches no shared entry and cannot pick up the centre's cutoff.
    return cutoffMappingCache.apply (baseCutoff, modulation, 8.0f, modulatedCutoffUpperHz, noSharedEntry);
}

float VoiceParameterApplier::filter2CutoffFromModulation (float baseCutoff, float modulation, int sampleIndex) noexcept
{
    return filter2CutoffMappingCache.apply (baseCutoff, modulation, 8.0f, modulatedCutoffUpperHz, sampleIndex);
}

// Inline: the vowel-only application takes it on every sample its route moves.
inline const juce::NormalisableRange<float>* VoiceParameterApplier::findVowelKnobRange() noexcept
{
    // A registered range is never replaced: once found, it is kept.
    if (vowelKnobRange == nullptr)
        vowelKnobRange = modulation::ModulationMatrix::getTargetKnobRange (modulation::TargetID (vowelTarget));
    // Still null while no range is registered; the next call then looks again.
    return vowelKnobRange;
}

inline float VoiceParameterApplier::vowelFromModulation (float modulation) noexcept
{
    // The test for 0 comes first, so a sample without modulation skips the lookup.
    if (modulation == 0.0f || findVowelKnobRange() == nullptr)
        return Params::knobSum (vowelTarget, filterParameters.vowel, modulation, 0.0f, 4.0f);
    // The condition above has called findVowelKnobRange, so the pointer is set by the time it is
    // dereferenced here.
    return vowelKnob.apply (*vowelKnobRange, filterParameters.vowel, modulation, 0.0f, 4.0f);
}

// Applies one sample's parameters group by group. The order at the end matters: applyFilter1
// leaves the smoothed cutoff in baseCutoff and its result in lastAppliedFilterParameters, and
// applyStereoSides needs both. The block entry and the display come last, when record and offsets
// belong to the same sample. left and right may be the centre array itself, which means the sides
// do not differ.
void VoiceParameterApplier::applyModulatedVoiceParameters (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                                           double noteFrequencyHz, bool serveDisplay, bool firstSample, int sampleIndex,
                                                           DeferredFilterRenderBlock* deferred, int blockIndex) noexcept
{
    // With filter 1 in the batch at per-sample parameters, its setters are
    // not called here: the block carries the applied values instead.
    const bool deferFilter = deferred != nullptr && deferred->dynamicFilter;

    using R = VoiceModulationRouting;
    // The groups to apply, taken once: applying a group clears only its own dirty bit.
    const auto activeGroups = routing.modulatedGroupMask | dirtyGroups;
    const auto active = [activeGroups] (int group)
    { return (activeGroups & bit (group)) != 0; };
    const auto applied = [this] (int group)
    { dirtyGroups &= ~bit (group); };

    // applyOscillatorGroups handles exactly these ten groups; a group added to the mask without a
    // branch there would keep its dirty bit set.
    static_assert (oscillatorGroups == (bit (R::vco1WavePosition) | bit (R::vco2WavePosition) | bit (R::vco1Drift) | bit (R::vco2Drift)
                                        | bit (R::vco1Unison) | bit (R::vco2Unison) | bit (R::vco1Phase) | bit (R::vco2Phase)
                                        | bit (R::vco1Pan) | bit (R::vco2Pan)));
    if ((activeGroups & oscillatorGroups) != 0)
        applyOscillatorGroups (centre, activeGroups & oscillatorGroups);

    if (active (R::subGroup) || active (R::noiseGroup))
    {
        // A dirty sub group takes both its targets (3 is phase and level), a merely routed one
        // just the targets with a route, and otherwise 0 leaves the sub alone. With a route on the
        // level alone, a clean group gives 2.
        const auto subBits = (dirtyGroups & bit (R::subGroup)) != 0                  ? std::uint8_t (3)
                             : (routing.modulatedGroupMask & bit (R::subGroup)) != 0 ? routing.subTargetBits
                                                                                     : std::uint8_t (0);
        // The same choice for noise, where 7 stands for level, tone and pan together.
        const auto noiseBits = (dirtyGroups & bit (R::noiseGroup)) != 0                  ? std::uint8_t (7)
                               : (routing.modulatedGroupMask & bit (R::noiseGroup)) != 0 ? routing.noiseTargetBits
                                                                                         : std::uint8_t (0);
        applyNoiseSubModulatedParameters (centre, subBits, noiseBits);
        // Both bits may be cleared without a test: a group that was dirty has just been applied
        // with all its targets.
        applied (R::subGroup);
        applied (R::noiseGroup);
    }

    if (active (R::mixerGroup))
    {
        const auto& b = mixerParameters;
        // The mixer takes its five values as one record, so a route on a single one still
        // recomputes them all from the knobs.
        mixer.setParameters ({Params::clampedSum (b.vco1Level, Params::value (centre, 13), 0.0f, 1.0f),
                              Params::clampedSum (b.vco2Level, Params::value (centre, 14), 0.0f, 1.0f),
                              Params::knobSum (17, b.balance, Params::value (centre, 17), -1.0f, 1.0f),
                              Params::knobSum (18, b.driveDb, Params::value (centre, 18), 0.0f, 24.0f),
                              Params::clampedSum (b.outputLevel, Params::value (centre, 19), 0.0f, 1.0f)});
        ++diagnostics[6];
        applied (R::mixerGroup);
    }

    // Passed by reference: applyFilter1 replaces the knob's cutoff with the smoothed one.
    float baseCutoff = filterParameters.cutoffHz;
    // Read before applyFilter1, which clears the bit; filter 2 would otherwise miss that its knobs
    // may have changed.
    const bool filtersDirty = (dirtyGroups & bit (R::filterGroup)) != 0;
    applyFilter1 (centre, firstSample, sampleIndex, baseCutoff, deferFilter);
    applyFilter2 (centre, firstSample || filtersDirty, serveDisplay, noteFrequencyHz, firstSample, sampleIndex);
    applyStereoSides (centre, left, right, firstSample, baseCutoff, deferFilter);

    if (deferFilter)
    {
        // Written on every sample, changed or not, since the batch reads one entry per sample.
        deferred->filterParameters[(std::size_t)blockIndex] = lastAppliedFilterParameters;
        deferred->stereoOffsets[(std::size_t)blockIndex] = lastAppliedStereoOffsets;
        // Once set, the flag stays set for the block; it records that the block's very first
        // sample is also a first sample for the filter.
        deferred->forcedFirstSample = deferred->forcedFirstSample || (firstSample && blockIndex == 0);
    }

    // Published after the sides, so the display shows offsets that belong to this record.
    if (serveDisplay)
        display.publishFilter (false, lastAppliedFilterParameters, lastAppliedStereoOffsets, noteFrequencyHz, safeRate (sampleRateHz));
}

// Applies the oscillator groups named in activeGroups to both oscillators. The second oscillator's
// group numbers follow the first's by one, which lets v pick the oscillator, its knobs and its
// group together.
void VoiceParameterApplier::applyOscillatorGroups (const TargetArray& centre, std::uint32_t activeGroups) noexcept
{
    using R = VoiceModulationRouting;
    const auto active = [activeGroups] (int group)
    { return (activeGroups & bit (group)) != 0; };
    const auto applied = [this] (int group)
    { dirtyGroups &= ~bit (group); };

    VcoOscillator* vcos[2] = {&vco1, &vco2};
    const VcoParameters* bases[2] = {&vco1Parameters, &vco2Parameters};

    for (int v = 0; v < 2; ++v)
    {
        auto& vco = *vcos[v];
        const auto& b = *bases[v];

        if (const int g = R::vco1WavePosition + v; active (g))
        {
            // Targets 11 and 12 are the two wave positions. When bit v of positionsTakenAhead is
            // set, this oscillator already has its target and the setter is left out.
            const auto position = Params::clampedSum (b.wavePosition, Params::value (centre, 11 + v), 0.0f, 1.0f);
            // A route that holds its value hands the smoother its own target: nothing to do.
            if ((positionsTakenAhead & (1u << v)) == 0 && !(heldSkipsEnabled && vco.holdsWavePositionTarget (position)))
                vco.setWavePositionTarget (position);
            // Counted and cleared even when the setter was skipped, because the target is in place
            // either way.
            ++diagnostics[0];
            applied (g);
        }
    }
    // Wave positions are the routes' usual oscillator targets: nothing else, nothing more to walk.
    if ((activeGroups & ~(bit (R::vco1WavePosition) | bit (R::vco2WavePosition))) == 0)
        return;
    for (int v = 0; v < 2; ++v)
        if (const int g = R::vco1Drift + v; active (g))
        {
            // Starts from the oscillator's own record so that only the drift changes; building it
            // from the knobs would overwrite modulated values in the other fields.
            auto p = vcos[v]->getParameters();
            p.drift = Params::clampedSum (bases[v]->drift, Params::value (centre, 15 + v), 0.0f, 1.0f);
            vcos[v]->setParameters (p);
            ++diagnostics[1];
            applied (g);
        }
    for (int v = 0; v < 2; ++v)
        if (const int g = R::vco1Unison + v; active (g))
        {
            // Detune, spread and blend have consecutive target numbers: 84 to 86 for the first
            // oscillator, 87 to 89 for the second.
            const int t = v == 0 ? 84 : 87;
            const auto& b = *bases[v];
            vcos[v]->setUnisonCharacter (Params::clampedSum (b.unisonDetuneCents, Params::value (centre, t), 0.0f, 50.0f),
                                         Params::clampedSum (b.unisonSpread, Params::value (centre, t + 1), 0.0f, 1.0f),
                                         Params::clampedSum (b.unisonBlend, Params::value (centre, t + 2), 0.0f, 1.0f));
            ++diagnostics[2];
            applied (g);
        }
    for (int v = 0; v < 2; ++v)
        if (const int g = R::vco1Phase + v; active (g))
        {
            const int t = v == 0 ? 7 : 10;
            vcos[v]->setPhaseOffsetCycles (Params::phaseOffsetCycles (t, bases[v]->phaseDegrees, Params::value (centre, t)));
            ++diagnostics[3];
            applied (g);
        }
    for (int v = 0; v < 2; ++v)
        if (const int g = R::vco1Pan + v; active (g))
        {
            const int t = 105 + v;
            // The bit that covers the wave position covers the pan too, so whoever sets it must
            // have handed over both targets.
            if ((positionsTakenAhead & (1u << v)) == 0)
                vcos[v]->setPanTarget (std::clamp (Params::knobSum (t, bases[v]->pan, Params::value (centre, t), -1.0f, 1.0f), -1.0f, 1.0f));
            ++diagnostics[4];
            applied (g);
        }
}

// Applies just the targets whose bits are set. For the sub, bit 0 is the phase and bit 1 the
// level; for noise, bit 0 is the level, bit 1 the tone and bit 2 the pan. Zero for either leaves
// that source untouched.
void VoiceParameterApplier::applyNoiseSubModulatedParameters (const TargetArray& centre, std::uint8_t subBits, std::uint8_t noiseBits) noexcept
{
    if (subBits != 0)
    {
        // The sub ramps a changed phase the short way round and holds a disabled sub at level 0.
        auto p = sub.getParameters();
        // The limits span three full turns, so a modulated phase that passes 0 or 360 degrees is
        // not stopped at the edge of one turn. A sub that is not prepared keeps the phase it has.
        if ((subBits & 1u) != 0 && sub.isPrepared())
            p.phaseDegrees = Params::knobSum (237, subParameters.phaseDegrees, Params::value (centre, 237), -360.0f, 720.0f);
        if ((subBits & 2u) != 0)
            p.level = Params::subLevel (subParameters.level, Params::value (centre, 238), subParameters.enabled);
        sub.setParameters (p);
        ++diagnostics[5];
    }

    if ((noiseBits & 1u) != 0)
        noise.setLevelTarget (Params::clampedSum (noiseParameters.level, Params::value (centre, 20), 0.0f, 1.0f));
    if ((noiseBits & 2u) != 0)
    {
        const auto m = Params::value (centre, 21);
        float coefficient;
        // The cache is asked only when it is ready and the route moves the tone. A route value of
        // 0 goes the direct way, from the knob's own frequency.
        if (noiseRuntimeCache != nullptr && noiseRuntimeCache->isReady() && m != 0.0f)
            coefficient = noiseRuntimeCache->resolveToneCoefficient (noiseTonePosition, m);
        else
        {
            const auto r = noise.getSampleRate();
            // The upper limit is 0.475 of the rate, 22800 Hz at 48000 Hz.
            const auto f = Params::knobSum (21, noiseParameters.toneHz, m, 20.0f, static_cast<float> (0.475 * safeRate (sampleRateHz)));
            coefficient = Params::noiseToneCoefficient (f, r);
        }
        // A NaN would pass through std::clamp unchanged, so the finite test has to come before it.
        noise.setToneCoefficientTarget (std::isfinite (coefficient) ? std::clamp (coefficient, 0.0f, 1.0f) : 0.0f);
    }
    // A non-finite pan knob counts as centred before the route is added.
    if ((noiseBits & 4u) != 0)
        noise.setPanTarget (std::clamp (Params::knobSum (22, SampleSanitiser::finiteOr (noiseParameters.pan, 0.0f), Params::value (centre, 22), -1.0f, 1.0f), -1.0f, 1.0f));
    if (noiseBits != 0)
        ++diagnostics[7];
}

// Serves a sample on which the vowel alone has moved: the other fields stay as last applied. The
// vowel comes from the run when it has an entry for this sample and route value, and is otherwise
// mapped here. Storing m keeps applyFilter1 from seeing the same value as a change later.
void VoiceParameterApplier::applyMovedVowel (float m, int sampleIndex, bool deferFilter) noexcept
{
    const auto* mapped = vowelRunEntry (sampleIndex, m);
    lastAppliedFilterParameters.vowel = mapped != nullptr ? *mapped : vowelFromModulation (m);
    if (mapped != nullptr)
        ++vowelRun.samples;
    if (!deferFilter)
        filter.setParameters (lastAppliedFilterParameters, false);
    lastFilterModulationValues[5] = m;
    ++diagnostics[8];
}

// Maps the vowels of up to maxSamples coming samples in one go for applyMovedVowel to pick up. The
// length is 0 until everything else is filled in, so an early return leaves no half-built run
// behind.
void VoiceParameterApplier::beginVowelRun (const float* modulations, int n, int sampleIndex) noexcept
{
    vowelRun.length = 0;
    n = std::min (n, VowelRun::maxSamples);
    if (!vowelRunsEnabled || modulations == nullptr || n <= 0)
        return;

    std::copy_n (modulations, n, vowelRun.modulations.begin());
    // Without a range the condition below is decided before applyRun, so the null pointer is not
    // dereferenced and the loop fills every entry with the plain sum. With a range the loop is
    // entered only if applyRun returns true, and replaces just the entries whose route value is 0.
    const auto* range = findVowelKnobRange();
    // A route value of 0 (or no range) takes the plain knob sum, as vowelFromModulation does.
    if (range == nullptr || vowelKnob.applyRun (*range, filterParameters.vowel, modulations, vowelRun.vowels.data(), n, 0.0f, 4.0f))
        for (int s = 0; s < n; ++s)
            if (modulations[s] == 0.0f || range == nullptr)
                vowelRun.vowels[(std::size_t)s] = Params::knobSum (vowelTarget, filterParameters.vowel, modulations[s], 0.0f, 4.0f);

    // Kept as bits for an exact comparison: a NaN then matches itself, and 0 differs from -0.
    vowelRun.baseBits = std::bit_cast<std::uint32_t> (filterParameters.vowel);
    vowelRun.firstIndex = sampleIndex;
    vowelRun.length = n;
}

// Brings filter 1 up to date and leaves the smoothed, still unmodulated cutoff in h for the stereo
// sides. A lone cutoff route on an ordinary sample takes a short step that may use a prepared run;
// everything else ends the run and goes through the whole record. With deferFilter the record is
// updated but the filter's setters are not called.
void VoiceParameterApplier::applyFilter1 (const TargetArray& centre, bool firstSample, int sampleIndex, float& h, bool deferFilter) noexcept
{
    // The position in this table is the bit in filterTargetBits: cutoff, resonance, drive, key
    // tracking, output, vowel.
    static constexpr int ids[6] = {23, 24, 25, 26, 27, 903};
    const auto bits = routing.filterTargetBits;
    const bool dirty = (dirtyGroups & bit (VoiceModulationRouting::filterGroup)) != 0;
    if (bits == 1u && !firstSample && !dirty)
    {
        // The cutoff's routes alone on a sample that renews nothing: the
        // cutoff-only step below, without reading and comparing the other five.
        const auto m0 = Params::value (centre, ids[0]);
        // A gliding smoother moves the cutoff even while the route value holds still, so either
        // one calls for an update.
        const bool update = !(m0 == lastFilterModulationValues[0]) || (cutoffSmootherReady && cutoffSmoother.isSmoothing());
        // Set before the early return below, because applyStereoSides reads h on samples without
        // an update as well.
        h = smoothedCutoff (update);
        const auto k = cutoffRunStep (sampleIndex);
        // The run was mapped from assumed inputs. The first sample that departs from them drops
        // the rest, and its cutoff is mapped afresh below.
        if (k >= 0 && !cutoffRunHolds (k, update, h, m0))
            dropCutoffRun();
        if (!update)
            return;
        // k keeps its value when the run is dropped, so the length has to be tested again here.
        if (k >= 0 && cutoffRun.length > 0)
        {
            // Mapped when the run started and handed to filter 1 with the run.
            lastAppliedFilterParameters.cutoffHz = cutoffRun.cutoffs[(std::size_t)k];
            ++cutoffRun.samples;
        }
        else
        {
            const auto cutoff = cutoffFromModulation (h, m0, sampleIndex);
            lastAppliedFilterParameters.cutoffHz = cutoff;
            if (!deferFilter)
                filter.setCutoffTargetHz (cutoff);
        }
        lastFilterModulationValues[0] = m0;
        ++diagnostics[8];
        return;
    }
    // A run assumed this sample took the step above.
    endCutoffRun();

    std::array<float, 6> m{};
    for (int k = 0; k < 6; ++k)
        m[(std::size_t)k] = Params::value (centre, ids[k]);

    // Values of targets without a route are ignored, since their stored values are not maintained.
    bool changed = false;
    for (int k = 0; k < 6; ++k)
        if ((bits & (1u << k)) != 0 && !(m[(std::size_t)k] == lastFilterModulationValues[(std::size_t)k]))
            changed = true;

    const bool counting = cutoffSmootherReady && cutoffSmoother.isSmoothing();
    const bool update = changed || counting || firstSample || dirty;

    h = smoothedCutoff (update);

    if (!update)
        return;

    // (A lone cutoff route on a sample that renews nothing took the step above.)
    const bool full = firstSample || dirty;
    // A full renewal starts from the knobs, so fields without a route return to them. A partial
    // one starts from the last record: with bits = 2 only the resonance is rewritten, plus the
    // cutoff while it glides.
    auto record = full ? filterParameters : lastAppliedFilterParameters;
    const auto& base = filterParameters;
    // A glide has to reach the record even when the cutoff itself has no route.
    if (full || counting || (bits & 1u) != 0)
        record.cutoffHz = cutoffFromModulation (h, m[0], sampleIndex);
    if (full || (bits & 2u) != 0)
        record.resonance = Params::clampedSum (base.resonance, m[1], 0.0f, 1.0f);
    if (full || (bits & 4u) != 0)
        record.driveDb = Params::knobSum (25, base.driveDb, m[2], 0.0f, 24.0f);
    if (full || (bits & 8u) != 0)
        record.keyTracking = Params::clampedSum (base.keyTracking, m[3], 0.0f, 1.0f);
    if (full || (bits & 16u) != 0)
        record.output = Params::clampedSum (base.output, m[4], 0.0f, 1.0f);
    if (full || (bits & 32u) != 0)
        record.vowel = vowelFromModulation (m[5]);
    lastAppliedFilterParameters = record;
    if (!deferFilter)
        filter.setParameters (record, firstSample);
    // Unrouted slots keep their old contents; the comparison above skips them by the same bits.
    for (int k = 0; k < 6; ++k)
        if ((bits & (1u << k)) != 0)
            lastFilterModulationValues[(std::size_t)k] = m[(std::size_t)k];

    ++diagnostics[8];
    // Cleared only on this road, as the short step is closed to a dirty group.
    dirtyGroups &= ~bit (VoiceModulationRouting::filterGroup);
}

// Maps the cutoffs of several coming samples at once and hands them to filter 1 as a run, which
// applyFilter1 then confirms sample by sample. Any earlier run is ended first, so an early return
// leaves none active.
void VoiceParameterApplier::beginCutoffRun (const float* modulations, int n, int sampleIndex) noexcept
{
    endCutoffRun();
    n = std::min (n, CutoffRun::maxSamples);
    // A second routed target or a dirty group would send samples down the whole-record road, which
    // ends the run, and a glide would give each sample another base cutoff.
    if (!cutoffRunsEnabled || modulations == nullptr || n <= 0 || routing.filterTargetBits != 1u
        || (dirtyGroups & bit (VoiceModulationRouting::filterGroup)) != 0 || isCutoffGliding())
        return;

    // Without a glide the smoother holds its target: the base of every sample.
    const auto h = cutoffSmootherReady ? cutoffSmoother.getTargetValue() : filterParameters.cutoffHz;
    // Starts from the value applied last, so the first sample counts as a move only if it differs
    // from that.
    auto last = lastFilterModulationValues[0];
    // Bit s is set when sample s differs from the one before. After a last value of 0.2, the
    // values 0.2, 0.3, 0.3, 0.5 set bits 1 and 3, so moves is 10. The mask has 64 bits, so
    // maxSamples must not exceed 64.
    std::uint64_t moves = 0;
    for (int s = 0; s < n; ++s)
    {
        const auto m = modulations[s];
        cutoffRun.modulations[(std::size_t)s] = m;
        if (!(m == last))
            moves |= std::uint64_t{1} << s;
        last = m;
    }
    cutoffMappingCache.applyRun (h, modulations, moves, n, 8.0f, modulatedCutoffUpperHz, sampleIndex, cutoffRun.cutoffs.data());
    // The filter gets the same move mask as the mapping, so both agree on which samples carry a
    // new cutoff.
    filter.setCutoffTargetRun (cutoffRun.cutoffs.data(), moves, n);

    cutoffRun.moves = moves;
    cutoffRun.baseCutoff = h;
    cutoffRun.firstIndex = sampleIndex;
    cutoffRun.length = n;
}

// Tells whether sample k behaves as the run assumed. Its move bit must match update, and on a move
// the base cutoff and the route value must be the same bit for bit. If the run expected a held
// sample but the route has moved, update is true against a bit of 0 and the answer is false.
bool VoiceParameterApplier::cutoffRunHolds (int k, bool update, float baseCutoff, float modulation) const noexcept
{
    const bool moves = ((cutoffRun.moves >> k) & 1u) != 0;
    if (moves != update)
        return false;
    return !update
           || (std::bit_cast<std::uint32_t> (baseCutoff) == std::bit_cast<std::uint32_t> (cutoffRun.baseCutoff)
               && std::bit_cast<std::uint32_t> (modulation) == std::bit_cast<std::uint32_t> (cutoffRun.modulations[(std::size_t)k]));
}

void VoiceParameterApplier::dropCutoffRun() noexcept
{
    cutoffRun.length = 0;
    // The filter was given the whole run in advance, so clearing the length here is not enough; it
    // has to be told as well.
    filter.endCutoffTargetRun();
}

// Applies filter 2 and the two filter mixes, or skips them when neither knobs nor routes have
// moved for long enough. renew forces a complete application; otherwise movedInputs, one bit per
// route value, decides between everything, the cutoff alone and nothing.
void VoiceParameterApplier::applyFilter2 (const TargetArray& centre, bool renew, bool serveDisplay, double noteFrequencyHz,
                                          bool firstSample, int sampleIndex) noexcept
{
    if (!filter2PathOn())
    {
        // With the path off, filter 1 passes at full mix and filter 2 at none. The count restarts,
        // so switching the path on again begins with real applications.
        appliedFilterMix = 1.0f;
        appliedFilter2Mix = 0.0f;
        filter2RepeatedApplications = 0;
        return;
    }

    // Filter 2's knobs and mixes only move with a dirty filter group, its
    // routes only with the values they hand it. Filter 2 clamps a cutoff by
    // the resonance it held before the call, so the second call with the same
    // record can still move it; from the third on, the record and the mixes
    // are those already applied. A change of routes dirties every group, so
    // the values kept from the last routed application are never compared
    // across routings.
    std::uint32_t movedInputs = 0;
    if (routing.filter2TargetsModulated)
    {
        // The six route values sit side by side: compared as bits, four and two at once.
        constexpr auto firstSlot = modulation::voiceSlotForTarget (912);
        // The loads below read six floats straight from the array, so the targets' slots must be
        // five apart from first to last and end inside it.
        static_assert (modulation::voiceSlotForTarget (917) == firstSlot + 5 && firstSlot + 6 <= std::tuple_size_v<TargetArray>);
        const auto* inputs = reinterpret_cast<const __m128i*> (centre.data() + firstSlot);
        auto* last = reinterpret_cast<__m128i*> (lastFilter2Inputs.data());
        auto* lastTail = reinterpret_cast<__m128i*> (lastFilter2Inputs.data() + 4);
        const auto head = _mm_loadu_si128 (inputs);
        const auto tail = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (centre.data() + firstSlot + 4));
        // The tail load fills two lanes and zeroes the other two, which would compare as equal;
        // the mask of 3 drops them before the pair moves up to bits 4 and 5.
        const auto same = static_cast<std::uint32_t> (_mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (head, _mm_loadu_si128 (last)))))
                          | (static_cast<std::uint32_t> (_mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (tail, _mm_loadl_epi64 (lastTail))))) & 3u) << 4;
        // Bit k is set when the value for target 912 + k has moved. If only the cutoff's did, same
        // is 0x3e and this gives 1.
        movedInputs = ~same & 0x3fu;
        // Stored before any of the returns below, so the next sample is compared with this one
        // whether or not it was applied.
        _mm_storeu_si128 (last, head);
        _mm_storel_epi64 (lastTail, tail);
    }
    // A moved sample sets the count to 0, the next two unchanged ones are still applied and raise
    // it to 1 and 2, and the one after that returns early. A sample that serves the display goes
    // on regardless, so that the record gets published.
    if (renew || movedInputs != 0)
        filter2RepeatedApplications = 0;
    else if (filter2RepeatedApplications >= 2 && !serveDisplay && heldSkipsEnabled)
        return;
    else
        ++filter2RepeatedApplications;

    if (!renew && movedInputs == 1u && heldSkipsEnabled)
    {
        // Only the cutoff's route moved: the mixes and the rest of the record are those applied last.
        if (!filterSection.filter2Enabled)
            return;
        // Changes the cutoff inside the kept record, which therefore has to hold the last complete
        // application.
        lastFilter2Record.cutoffHz = filter2CutoffFromModulation (filter2Parameters.cutoffHz, Params::value (centre, 912), sampleIndex);
        filter2.setParameters (lastFilter2Record, false);
        if (serveDisplay)
            display.publishFilter (true, lastFilter2Record, {}, noteFrequencyHz, safeRate (sampleRateHz));
        return;
    }

    // Taken before the test for an enabled filter 2, so the mixes follow their knobs and routes
    // while that filter itself is off.
    appliedFilterMix = Params::knobSum (916, filterSection.filter1Mix, Params::value (centre, 916), 0.0f, 1.0f);
    appliedFilter2Mix = Params::knobSum (917, filterSection.filter2Mix, Params::value (centre, 917), 0.0f, 1.0f);

    if (!filterSection.filter2Enabled)
        return;

    // A reference, so this complete record is what the cutoff-only step above builds on later.
    auto& record = lastFilter2Record;
    record = filter2Parameters;
    record.cutoffHz = filter2CutoffFromModulation (filter2Parameters.cutoffHz, Params::value (centre, 912), sampleIndex);
    record.resonance = Params::knobSum (913, filter2Parameters.resonance, Params::value (centre, 913), 0.0f, 1.0f);
    record.driveDb = Params::knobSum (914, filter2Parameters.driveDb, Params::value (centre, 914), 0.0f, 24.0f);
    record.keyTracking = Params::knobSum (915, filter2Parameters.keyTracking, Params::value (centre, 915), 0.0f, 1.0f);
    filter2.setParameters (record, firstSample);

    if (serveDisplay)
        display.publishFilter (true, record, {}, noteFrequencyHz, safeRate (sampleRateHz));
}

// Hands filter 1 the left and right deviations from the centre. It must run after applyFilter1,
// because the offsets are measured against the record just applied there.
void VoiceParameterApplier::applyStereoSides (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                              bool firstSample, float h, bool deferFilter) noexcept
{
    // Compared by address: passing the centre array for both sides is how a caller says there is
    // no side modulation.
    const bool noSides = &left == &centre && &right == &centre;
    const bool zero = stereoOffsetsZero();
    const bool groupActive = ((routing.modulatedGroupMask | dirtyGroups) & bit (VoiceModulationRouting::stereoFilterGroup)) != 0;

    // Without sides and with offsets already at zero there is nothing to do after the first
    // sample. When the sides disappear while offsets remain, this runs once more to write zeros,
    // and later samples are skipped.
    if ((firstSample || groupActive) && (firstSample || !(noSides && zero)))
    {
        lastAppliedStereoOffsets = noSides ? FilterStereoModulationOffsets{} : computeStereoOffsets (centre, left, right, h);
        if (!deferFilter)
            filter.setStereoModulationOffsets (lastAppliedStereoOffsets, firstSample);
        ++diagnostics[9];
    }

    dirtyGroups &= ~bit (VoiceModulationRouting::stereoFilterGroup);
}

// Expresses each side relative to the centre: the cutoff in octaves, the drive as a difference in
// dB and the resonance as a difference of route values. Equal route values give exactly 0, and a
// result that is not finite also becomes 0, so it does not reach the filter.
FilterStereoModulationOffsets VoiceParameterApplier::computeStereoOffsets (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                                                           float h) noexcept
{
    const auto& applied = lastAppliedFilterParameters;
    const auto m0 = Params::value (centre, 23);
    const auto cutoffOffset = [&] (const TargetArray& side)
    {
        const auto sv = Params::value (side, 23);
        if (sv == m0)
            return 0.0f;
        const auto f = sideCutoffFromModulation (h, sv);
        // A side at 2000 Hz against an applied 1000 Hz gives 1 octave, a side at 500 Hz gives -1.
        const auto octaves = std::log2 (f / applied.cutoffHz);
        // The logarithm is taken before its operands are tested; a zero or negative cutoff yields
        // an infinity or NaN there, which is discarded here.
        return f > 0.0f && applied.cutoffHz > 0.0f && std::isfinite (octaves) ? octaves : 0.0f;
    };
    const auto driveOffset = [&] (const TargetArray& side)
    {
        const auto sv = Params::value (side, 25);
        if (sv == Params::value (centre, 25))
            return 0.0f;
        // The side's full drive is worked out from the knob first and the applied drive
        // subtracted, so 9 dB against 6 dB gives 3.
        return SampleSanitiser::finiteOr (Params::knobSum (25, filterParameters.driveDb, sv, 0.0f, 24.0f) - applied.driveDb, 0.0f);
    };

    FilterStereoModulationOffsets offsets;
    offsets.cutoffLeft = cutoffOffset (left);
    offsets.cutoffRight = cutoffOffset (right);
    offsets.resonanceLeft = SampleSanitiser::finiteOr (Params::value (left, 24) - Params::value (centre, 24), 0.0f);
    offsets.resonanceRight = SampleSanitiser::finiteOr (Params::value (right, 24) - Params::value (centre, 24), 0.0f);
    offsets.driveLeft = driveOffset (left);
    offsets.driveRight = driveOffset (right);
    return offsets;
}

// Updates filter 1's record and offsets straight into the block. It tests neither dirty bits nor a
// first sample and clears no bits, so it suits only samples on which nothing has to be renewed.
void VoiceParameterApplier::applyFilterOnlyDeferredParameters (const TargetArray& centre, const TargetArray& left, const TargetArray& right,
                                                               int sampleIndex, DeferredFilterRenderBlock& block, int blockIndex) noexcept
{
    // Nothing but filter 1 can change on such a sample and the batch runs
    // filter 1 from the block: no group walk, no setter, no filter 2, no display.
    static constexpr int ids[6] = {23, 24, 25, 26, 27, 903};
    // Reads the smoother where it stands, while applyFilter1 goes through smoothedCutoff.
    const auto h = cutoffSmootherReady ? cutoffSmoother.getCurrentValue() : filterParameters.cutoffHz;
    const auto bits = routing.filterTargetBits;
    if (bits == 1u)
    {
        // The cutoff's routes alone (the common case): the record applied
        // last with its cutoff moved, without walking the other five.
        const auto m = Params::value (centre, ids[0]);
        lastAppliedFilterParameters.cutoffHz = cutoffFromModulation (h, m, sampleIndex);
        lastFilterModulationValues[0] = m;
    }
    else
    {
        const auto& base = filterParameters;
        // Fields without a route keep the value applied last, so an earlier full application must
        // already have set them.
        auto record = lastAppliedFilterParameters;
        std::array<float, 6> m{};
        for (int k = 0; k < 6; ++k)
            if ((bits & (1u << k)) != 0)
                m[(std::size_t)k] = Params::value (centre, ids[k]);

        if ((bits & 1u) != 0)
            record.cutoffHz = cutoffFromModulation (h, m[0], sampleIndex);
        if ((bits & 2u) != 0)
            record.resonance = Params::clampedSum (base.resonance, m[1], 0.0f, 1.0f);
        if ((bits & 4u) != 0)
            record.driveDb = Params::knobSum (25, base.driveDb, m[2], 0.0f, 24.0f);
        if ((bits & 8u) != 0)
            record.keyTracking = Params::clampedSum (base.keyTracking, m[3], 0.0f, 1.0f);
        if ((bits & 16u) != 0)
            record.output = Params::clampedSum (base.output, m[4], 0.0f, 1.0f);
        if ((bits & 32u) != 0)
            record.vowel = vowelFromModulation (m[5]);
        lastAppliedFilterParameters = record;
        // Kept up to date here too, so that a later applyFilter1 compares against the values
        // really applied last.
        for (int k = 0; k < 6; ++k)
            if ((bits & (1u << k)) != 0)
                lastFilterModulationValues[(std::size_t)k] = m[(std::size_t)k];
    }
    ++diagnostics[8];

    if ((routing.modulatedGroupMask & bit (VoiceModulationRouting::stereoFilterGroup)) != 0)
    {
        const bool noSides = &left == &centre && &right == &centre;
        // Offsets left from earlier samples are reset once when the sides disappear; after that
        // this is skipped.
        if (!(noSides && stereoOffsetsZero()))
        {
            lastAppliedStereoOffsets = noSides ? FilterStereoModulationOffsets{} : computeStereoOffsets (centre, left, right, h);
            ++diagnostics[9];
        }
    }

    // Both entries are filled even if nothing moved, because a block slot may hold values from an
    // earlier use.
    block.filterParameters[(std::size_t)blockIndex] = lastAppliedFilterParameters;
    block.stereoOffsets[(std::size_t)blockIndex] = lastAppliedStereoOffsets;
}
} // namespace marlume::synth
