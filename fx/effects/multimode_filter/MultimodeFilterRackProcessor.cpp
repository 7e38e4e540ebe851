#include "fx/effects/multimode_filter/MultimodeFilterRackProcessor.h"

#include "common/OnePoleSmoother.h"

#include "common/SampleSanitiser.h"
#include "common/Numbers.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "fx/effects/shared/MagnitudeRangeScan.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
using Config = MultimodeFilterConfig;

float unitOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : fallback;
}

/** The input guard on a channel in place: runs of 64 that need nothing
    (most) are only scanned, the others guarded four lanes at a time. */
void passGuarded (float* x, int n, bool wideScan) noexcept
{
    // A clean channel (the usual case) is one scan, not one per run.
    if (MagnitudeRangeScan::allWithin (x, n, Sanitise::tiny, Sanitise::Limit::plus30dB, wideScan))
        return;

    constexpr int run = 64;
    for (int start = 0; start < n; start += run)
    {
        const auto count = std::min (run, n - start);
        auto* y = x + start;
        if (MagnitudeRangeScan::allWithin (y, count, Sanitise::tiny, Sanitise::Limit::plus30dB, wideScan))
            continue;
        int i = 0;
        for (; i + 4 <= count; i += 4)
            _mm_storeu_ps (y + i, Sanitise::flushedAndClamped (_mm_loadu_ps (y + i), Sanitise::Limit::plus30dB));
        for (; i < count; ++i)
            y[i] = Sanitise::flushedAndClamped (y[i], Sanitise::Limit::plus30dB);
    }
}
} // namespace

MultimodeFilterRackProcessor::MultimodeFilterRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
    hostContext.sampleRate = 44100.0;
    hostContext.bpm = 120.0;
}

MultimodeFilterRackProcessor::~MultimodeFilterRackProcessor()
{
    auto* bank = getCreationContext().filterTelemetry;
    const auto& identity = getIdentity();
    if (bank == nullptr || identity.slotId < 1 || identity.slotId > MultimodeFilterTelemetryBank::numSlots)
        return;

    // Only the slot's current writer may leave it idle: a successor in the
    // same slot has a newer generation and keeps its entry.
    if (identity.generation > 0 && bank->read (identity.slotId, 0).generation != identity.generation)
        return;

    MultimodeFilterTelemetryBank::Values idle;
    idle.generation = identity.generation;
    idle.mode = static_cast<std::int32_t> (FxFilterMode::lowPass24);
    idle.resonance = 0.0f;
    idle.drive = 0.0f;
    bank->write (identity.slotId, idle);
}

void MultimodeFilterRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    parameterBlock = block;
}

void MultimodeFilterRackProcessor::setHostContext (const RackHostContext& context) noexcept
{
    hostContext = context;
    const auto& p = filter.getParameters();
    filter.setCutoffControl (p.cutoffHz, filter.getCutoffSemitoneOffset(), hostContext.globalPitchTracking, p.keyTrack);
}

void MultimodeFilterRackProcessor::applyParameterState (bool bypassed, bool publish) noexcept
{
    const auto& v = parameterBlock.values;
    const auto count = parameterBlock.count;
    const auto read = [&] (int index, float fallback)
    { return count > index ? v[(size_t)index] : fallback; };

    int rawMode = 1;
    if (count >= 78)
    {
        const auto m = v[77];
        rawMode = std::isfinite (m) ? common::roundHalfToEvenToInt (std::clamp (m, -1.0f, 1000.0f)) : 1;
    }
    const auto mode = std::clamp (rawMode, 0, 10);

    const auto cutoff = read (78, 8000.0f);
    const auto resonance = read (79, 0.18f);
    const auto drive = read (80, 0.05f);
    const auto keyTrack = read (81, 0.0f);
    const auto mix = read (82, 1.0f);
    const auto vowelRaw = count >= 84 ? v[83] : 0.0f;
    const auto bypass = bypassed || (count >= 85 && v[84] >= 0.5f);

    auto highest = MultimodeFilterConfig::highestCutoffHz (MultimodeFilterConfig::sanitiseSampleRate (sampleRate));
    if (rawMode == 7)
        highest = std::min (highest, 10000.0f);

    params.mode = static_cast<FxFilterMode> (mode);
    params.cutoffHz = Config::sanitiseCutoff (cutoff, highest);
    params.resonance = unitOr (resonance, 0.18f);
    params.drive = unitOr (drive, 0.05f);
    params.keyTrack = unitOr (keyTrack, 0.0f);
    params.mix = unitOr (mix, 1.0f);
    params.vowel = (std::uint8_t)std::clamp (std::isfinite (vowelRaw) ? common::roundHalfToEvenToInt (std::clamp (vowelRaw, -1.0f, 8.0f)) : 0, 0, 4);
    params.bypass = bypass;

    const auto offset = count >= 86 ? v[85] : 0.0f;
    cutoffSemitoneOffset = std::isfinite (offset) ? std::clamp (offset, -120.0f, 120.0f) : 0.0f;

    auto filterParams = params;
    filterParams.bypass = false;
    filter.setParametersWithContinuousVowel (filterParams, std::isfinite (vowelRaw) ? vowelRaw : 0.0f);
    filter.setCutoffControl (params.cutoffHz, cutoffSemitoneOffset, hostContext.globalPitchTracking, params.keyTrack);

    bypassTarget = bypass ? 1.0f : 0.0f;
    if (publish)
        publishTelemetry();
}

void MultimodeFilterRackProcessor::prepare (const RackProcessSpec& spec)
{
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize == 0 || spec.numChannels != 2)
    {
        prepared = false;
        return;
    }

    sampleRate = spec.sampleRate;
    wideScan = juce::SystemStats::hasAVX();
    bypassCoefficient = (float)(1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    applyParameterState (false, false);
    filter.prepare (sampleRate, params);
    filter.setCutoffControl (filter.getParameters().cutoffHz, cutoffSemitoneOffset, hostContext.globalPitchTracking, filter.getParameters().keyTrack);
    bypassMix = bypassTarget = params.bypass ? 1.0f : 0.0f;
    combTailRetired = false;
    prepared = true;
    publishTelemetry();
}

void MultimodeFilterRackProcessor::reset() noexcept
{
    filter.reset();
    bypassMix = bypassTarget = params.bypass ? 1.0f : 0.0f;
    combTailRetired = false;
    publishTelemetry();
}

void MultimodeFilterRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    applyParameterState (false, true);
    processInternal (buffer, !params.bypass);
}

void MultimodeFilterRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    // Settled, the block would only set targets nothing moves towards: the
    // first block back applies its own parameters.
    if (!isBypassSettled())
        applyParameterState (true, true);
    processInternal (buffer, false);
}

void MultimodeFilterRackProcessor::processTail (juce::AudioBuffer<float>& buffer) noexcept
{
    applyParameterState (true, false);
    processInternal (buffer, false);
}

bool MultimodeFilterRackProcessor::processesBypassedAsGuardedInput() const noexcept
{
    return bypassPassThroughEnabled && bypassMix == 1.0f && bypassTarget == 1.0f && !filter.isCombTailActive();
}

bool MultimodeFilterRackProcessor::isBypassSettled() const noexcept
{
    return prepared && processesBypassedAsGuardedInput() && !getCreationContext().isTelemetryAllowed();
}

void MultimodeFilterRackProcessor::processInternal (juce::AudioBuffer<float>& buffer, bool active) noexcept
{
    if (!prepared || buffer.getNumChannels() < 2 || buffer.getNumSamples() < 1)
        return;

    // Inactive: the comb takes no more input (every block, because the
    // parameter update switches it back on for a filter that is not bypassed).
    if (active)
        combTailRetired = false;
    else
    {
        filter.retireCombInput();
        combTailRetired = true;
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto n = buffer.getNumSamples();

    // Settled and fully in: the filter takes the block at once, guarding
    // its input as the loop below does (in its own input pass). The bypass
    // blend at 0 leaves the wet sample, which comes back finished (finite,
    // within ±24, nothing under 1e-25): the output guard would leave every
    // sample as it is.
    if (active && bypassMix == 0.0f && bypassTarget == 0.0f && filter.canProcessSettledBlock())
    {
        filter.processSettledBlock (left, right, n, MarlumeMultimodeFilter::InputGuard::rack);
        return;
    }

    // Bypassed, faded to dry and nothing left ringing: the loop below would
    // give each guarded input sample back as it is (no wet, no tail, a blend
    // of 1, and the guard leaves a guarded sample unchanged), so the filter
    // is not touched.
    if (!active && processesBypassedAsGuardedInput())
    {
        passGuarded (left, n, wideScan);
        passGuarded (right, n, wideScan);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto x0 = Sanitise::flushedAndClamped (left[i], Sanitise::Limit::plus30dB);
        const auto x1 = Sanitise::flushedAndClamped (right[i], Sanitise::Limit::plus30dB);
        std::pair<float, float> wet{x0, x1}, tail{0.0f, 0.0f};
        if (active)
            wet = filter.processStereo (x0, x1);
        else if (bypassMix < 1.0f)
        {
            // Fading to dry: the filter still plays, and what its comb
            // rings stays at full level, as it will after the fade.
            wet = filter.processStereo (x0, x1);
            tail = filter.getLastCombContribution();
        }
        else
            tail = filter.processCombTailStereo();

        // Near its target a float one-pole's step falls under half an ulp
        // (some 3e-5 short of 1 here) and stops moving it: the fade then
        // ends on the target, as it does within 1e-7.
        const auto previousMix = bypassMix;
        dsp::OnePoleSmoother::approach (bypassMix, bypassTarget, bypassCoefficient, {1.0e-7f, true});
        if (bypassMix == previousMix)
            bypassMix = bypassTarget;

        left[i] = Sanitise::flushedAndClamped ((x0 + tail.first - wet.first) * bypassMix + wet.first, Sanitise::Limit::plus30dB);
        right[i] = Sanitise::flushedAndClamped ((x1 + tail.second - wet.second) * bypassMix + wet.second, Sanitise::Limit::plus30dB);
    }
}

double MultimodeFilterRackProcessor::getEstimatedTailSeconds() const noexcept
{
    if (!prepared)
        return 0.0;
    const auto involvesComb = filter.getAudibleMode() == FxFilterMode::comb || filter.getDepartingMode() == FxFilterMode::comb;
    if (!involvesComb && !filter.isCombTailActive())
        return 0.0;

    const auto& comb = filter.getComb();
    auto f = comb.getCutoffHz();
    if (!std::isfinite (f))
        f = 8000.0f;
    const auto period = f < 20.0f ? 0.05 : 1.0 / std::min ((double)f, 10000.0);
    const auto r = std::isfinite (comb.getResonance()) ? std::clamp ((double)comb.getResonance(), 0.0, 1.0) : 0.0;
    const auto fb = 0.985 * r * r;
    if (fb <= 0.0)
        return period;
    auto t = (std::log (1.0e-5) / std::log (fb)) * period;
    if (!std::isfinite (t))
        t = 0.0;
    return std::clamp (t, period, 30.0);
}

MultimodeFilterTelemetryBank::Values MultimodeFilterRackProcessor::makeTelemetry() const noexcept
{
    const auto& p = filter.getParameters();
    const auto note = std::clamp (Config::trackedNote (filter.getPitch()), 0.0f, 127.0f);
    MultimodeFilterTelemetryBank::Values v;
    v.generation = getIdentity().generation;
    v.mode = static_cast<std::int32_t> (filter.getAudibleMode());
    v.sampleRate = (float)sampleRate;
    v.cutoffHz = p.cutoffHz;
    v.cutoffOffsetSemitones = cutoffSemitoneOffset;
    v.trackedNote = note;
    v.keyTrackSemitones = params.keyTrack * (note - 60.0f);
    v.effectiveCutoffHz = filter.getSoundingCutoffHz();
    v.resonance = params.resonance;
    v.drive = params.drive;
    v.mix = params.mix;
    v.vowel = filter.getVowelPosition();
    v.flags = MultimodeFilterTelemetryBank::liveFlag | (params.bypass ? MultimodeFilterTelemetryBank::bypassedFlag : 0);
    return v;
}

void MultimodeFilterRackProcessor::publishTelemetry() noexcept
{
    const auto& context = getCreationContext();
    const auto slot = getIdentity().slotId;
    if (context.filterTelemetry == nullptr || !prepared || !context.isTelemetryAllowed() || slot < 1 || slot > MultimodeFilterTelemetryBank::numSlots)
        return;
    context.filterTelemetry->write (slot, makeTelemetry());
}
} // namespace marlume::fx
