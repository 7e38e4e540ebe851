/*
 * Records stereo input into a history buffer and plays slices of it back through one of four
 * engine families, then through modulation, space and filter stages into a dry/wet mixer and a
 * bypass fade. The setters only store parameters and block context; the next process call decodes
 * them, configures the selected engine, runs detectors and clock, and starts voices on the newest
 * finished slice. Voices may render later than the triggers of the same sample, so the stretch
 * arrays carry what each sample needs until renderWetUpTo catches up. Nothing is processed until
 * prepare has succeeded, and reset returns the whole chain to its freshly prepared state.
 */
#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"

#include "fx/effects/micro_grain/GranularCloudProfileTable.h"
#include "fx/effects/micro_grain/MicroLoopProfileTable.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlume::fx
{
namespace
{
// The enum values double as indices into the four-entry arrays of gains, frames and active flags,
// so their order has to agree with the order in which activeFamilies lists its results.
constexpr auto familyIndex (MicroGrainFamily family) noexcept
{
    return static_cast<std::size_t> (family);
}

// NaN would pass straight through std::clamp, hence the finite test first. Non-finite knobs become
// 0 here, while time, mix and sensitivity fall back to 0.5 where they are read.
float clampUnit (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

// Gives at least 1, so a step length or divisor taken from it is not zero: 20 ms at 48000 Hz gives
// 960, while 0 ms and non-finite products give 1. The cap at 4.0e9 comes before rounding, which
// keeps the integer inside 32 bits.
std::uint32_t samplesForMilliseconds (double ms, double rate) noexcept
{
    const auto samples = ms * rate * 0.001;
    if (!std::isfinite (samples) || samples < 1.0)
        return 1;
    return static_cast<std::uint32_t> (std::clamp<long long> (std::llround (std::min (samples, 4.0e9)), 1, std::numeric_limits<std::uint32_t>::max()));
}

/** sanitiseMicroGrainSample over `count` samples (in place too), four at a
    time: non-finite as 0 (x − x is 0 exactly for finite x), the rest clamped
    to the sample limit by selection, so that every other value keeps its
    bits (a denormal too, where denormals are read as 0). */
void sanitiseRun (const float* in, float* out, std::size_t count) noexcept
{
    // The vector loop covers whole groups of four and the scalar loop the remaining zero to three
    // samples: a count of 10 takes two vector passes for samples 0 to 7, then 8 and 9 singly.
    const auto zero = _mm_setzero_ps();
    const auto low = _mm_set1_ps (-microGrainSampleLimit), high = _mm_set1_ps (microGrainSampleLimit);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        // Unaligned loads and stores are needed because callers pass pointers offset into the
        // host's buffer.
        auto v = _mm_loadu_ps (in + k);
        // Infinity minus infinity and NaN minus NaN are both NaN, which compares unequal to zero,
        // so the mask clears those lanes to 0 and leaves finite lanes as they were.
        v = _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), zero));
        // Both masks come from the value before any replacement. The comparisons are strict, so a
        // sample exactly at the limit is kept, and no lane can be both below and above.
        const auto below = _mm_cmplt_ps (v, low), above = _mm_cmplt_ps (high, v);
        v = _mm_or_ps (_mm_and_ps (below, low), _mm_andnot_ps (below, v));
        v = _mm_or_ps (_mm_and_ps (above, high), _mm_andnot_ps (above, v));
        _mm_storeu_ps (out + k, v);
    }
    for (; k < count; ++k)
        out[k] = sanitiseMicroGrainSample (in[k]);
}

/** Clears a stolen-voice frame and a rendered frame's non-finite parts. */
MicroGrainStereoFrame toFrame (const std::array<float, 2>& x) noexcept
{
    return sanitiseMicroGrainFrame ({x[0], x[1]});
}
} // namespace

MicroGrainRackProcessor::MicroGrainRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
}

MicroGrainRackProcessor::~MicroGrainRackProcessor() = default;

//==============================================================================
void MicroGrainRackProcessor::prepare (const RackProcessSpec& spec)
{
    // Written as a negated comparison so that a NaN sample rate is refused as well; an infinite
    // one passes here and becomes the minimum rate below.
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }

    // A mono layout leaves the processor unprepared, so process returns early and the audio passes
    // through untouched.
    prepared = spec.numChannels >= 2;
    if (!prepared)
        return;

    effectiveSampleRate = std::isfinite (spec.sampleRate) ? std::clamp (spec.sampleRate, minimumSupportedSampleRate, maximumSupportedSampleRate)
                                                          : minimumSupportedSampleRate;
    const auto rate = effectiveSampleRate;

    // The hold engine has to be prepared before the restore stage, which takes its sample rate and
    // capacity from it.
    history.prepare (rate);
    holdEngine.prepare (rate);
    restoreStage.prepare (holdEngine.getSampleRate(), holdEngine.getCapacityFrames());

    transientDetector.prepare (rate);
    activityDetector.prepare (rate);
    spectralConfirmer.prepare (rate);
    triggerAnalyzer.prepare (rate);
    triggerFinalizer.prepare (rate);
    clock.reset (rate);

    prepareEngines();

    pitchModulator.prepare (rate);
    spaceProcessor.prepare (std::max (rate, 1.0));
    resonantFilter.prepare (rate);
    outputMixer.prepare (rate);
    transition.prepare (rate);
    bypassGain.reset (dsp::LinearRamp::stepsFor (rate, bypassFadeSeconds));

    // Comes last, once each stage has its new rate, so that no state from an earlier preparation
    // survives into the first block.
    reset();
}

// Leaves parameterBlock alone, so the next process call decodes the last parameters again. With
// the initialised flags cleared, that call snaps the family and the bypass ramp to their targets
// instead of fading from the defaults set here.
void MicroGrainRackProcessor::reset() noexcept
{
    history.reset();
    holdEngine.reset();

    transientDetector.clear();
    activityDetector.clear();
    spectralConfirmer.clear();
    triggerAnalyzer.clear();
    triggerFinalizer.clear();
    clock.reset (effectiveSampleRate);

    resetEngines();

    pitchModulator.reset();
    spaceProcessor.reset();
    resonantFilter.reset();
    outputMixer.reset();
    transition.reset();
    lifecycle = {};
    bypassGain.setCurrentAndTargetValue (0.0f);

    blockContext.host = RackHostContext{};
    blockContext.eventCount = 0;
    blockContext.droppedEventCount = 0;
    blockContext.latencyOffsetSamples = 0;
    blockContext.chainSerial = 0;
    // Holds defaults only until the next applyParameterState, which replaces the store before a
    // block reads it.
    store = MicroGrainParameterStore{};

    nextEventId = 1;
    selectedFamily = MicroGrainFamily::microLoop;
    lastTriggeredSliceId = 0;
    lastTriggerTime = 0;
    timeSamples = 1;
    minTriggerGapSamples = 0;
    holdWasOn = false;
    lastTriggerValid = false;
    transitionInitialised = false;
    bypassInitialised = false;
    analysisWasEnabled = true;
    // The two detectors have just been cleared, so their band splits start out equal and can be
    // shared from the first block.
    bandSplitShared = true;
    sampleClock = 0;
}

//==============================================================================
void MicroGrainRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // Has to come before processInternalImpl: store.bypassed, which decides whether triggers run,
    // is decoded here.
    applyParameterState (false);
    processInternalImpl (buffer, !store.bypassed);
}

void MicroGrainRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    // Triggers stop at once, but voices already sounding go on rendering while the bypass ramp
    // fades their mix to the dry input.
    applyParameterState (true);
    processInternalImpl (buffer, false);
}

void MicroGrainRackProcessor::processTail (juce::AudioBuffer<float>& buffer) noexcept
{
    applyParameterState (false);
    const auto wasBypassed = store.bypassed;
    // Clearing the flag for this block holds the bypass target at 0, so voices and space ring out
    // audibly even if the parameters say bypassed; without it the tail would fade to dry. The
    // decoded value is put back afterwards.
    store.bypassed = false;
    processInternalImpl (buffer, false);
    store.bypassed = wasBypassed;
}

// Only copies; decoding waits for the next process call. If it is called several times between
// blocks, the last block wins.
void MicroGrainRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    parameterBlock = block;
}

// Copies only the counted events, limited to the array's capacity. Entries past eventCount keep
// data from earlier blocks, so readers have to stop at the count.
void MicroGrainRackProcessor::setBlockContext (const RackBlockContext& context) noexcept
{
    blockContext.host = context.host;
    const auto count = std::min<std::size_t> (context.eventCount, RackMidiEventBlock::capacity);
    std::copy_n (context.events.begin(), count, blockContext.events.begin());
    blockContext.eventCount = static_cast<std::uint16_t> (count);
    blockContext.droppedEventCount = context.droppedEventCount;
    blockContext.latencyOffsetSamples = context.latencyOffsetSamples;
    blockContext.chainSerial = context.chainSerial;
}

//==============================================================================
void MicroGrainRackProcessor::applyParameterState (bool forceBypass) noexcept
{
    const auto next = MicroGrainParameterStore::fromBlock (parameterBlock, forceBypass);
    const auto family = MicroGrainParameterStore::familyOf (next.algorithm);

    // The first block after a reset has nothing to fade from, so the transition jumps to the
    // family. Later changes go through startFadeTo.
    if (!transitionInitialised)
    {
        transition.snapTo (static_cast<std::uint8_t> (family));
        lifecycle.lastRenderedTime = {};
        selectedFamily = family;
        transitionInitialised = true;
    }
    else if (next.algorithm != store.algorithm)
    {
        // Switching between two algorithms of the same family needs no crossfade: the same engine
        // goes on with new settings.
        if (static_cast<std::uint8_t> (family) != transition.getCurrentFamily())
            transition.startFadeTo (static_cast<std::uint8_t> (family));
        selectedFamily = family;
    }

    lifecycle.selectedFamily = static_cast<std::uint8_t> (selectedFamily);
    // Assigned last because the comparison above needs the algorithm of the previous block.
    store = next;
}

// A host tempo that is zero, negative or not finite gives way to the clock's own. The clamp to 1
// to 999 keeps the divisions by tempo finite in timeMilliseconds and in the hold request.
double MicroGrainRackProcessor::tempo() const noexcept
{
    const auto bpm = blockContext.host.bpm;
    return std::clamp (std::isfinite (bpm) && bpm > 0.0 ? bpm : clock.getTempo(), 1.0, 999.0);
}

double MicroGrainRackProcessor::timeMilliseconds() const noexcept
{
    const auto time = std::isfinite (store.time) ? std::clamp (store.time, 0.0f, 1.0f) : 0.5f;
    // An exponential sweep: time 0 gives 20 ms, 0.5 gives about 283 ms and 1 gives 4000 ms.
    if (store.timeMode == MicroGrainTimeMode::free)
        return 20.0 * std::pow (200.0, (double)time);

    // The knob rounds to one of 17 rows, 0 to 16, so the subdivision table needs at least that
    // many entries. Time 0.5 picks row 8; a row of one beat at 120 bpm lasts 500 ms.
    const auto row = std::min<long long> (std::llround ((double)time * 16.0), 16);
    return microGrainSubdivisions[(std::size_t)row].beats * 60000.0 / tempo();
}

//==============================================================================
void MicroGrainRackProcessor::processInternalImpl (juce::AudioBuffer<float>& buffer, bool runTriggers) noexcept
{
    if (!prepared)
        return;

    // Restores and clears from the message thread land here, between blocks.
    applyHoldRequest();

    // The hold request above is taken even for an empty or mono buffer. Such a block then returns
    // before the history, the clock and the sample count have moved.
    const auto n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || n <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    // Analysis and triggers.
    const bool analysisEnabled = store.triggerSource != MicroGrainTriggerSource::midi;
    // The confirmer sees no input while the trigger source is MIDI, so what it gathered before
    // that gap must not be joined to the audio after it.
    if (analysisEnabled != analysisWasEnabled)
        spectralConfirmer.clear();
    analysisWasEnabled = analysisEnabled;

    const auto sensitivity = std::isfinite (store.triggerSensitivity) ? std::clamp (store.triggerSensitivity, 0.0f, 1.0f) : 0.5f;
    transientDetector.setSensitivity (sensitivity);
    if (analysisEnabled)
        spectralConfirmer.setSensitivity (sensitivity);

    // The rack's own sample count is the timeline: the host's position jumps
    // at loops and would stall the detectors.
    auto& host = blockContext.host;
    // The context is corrected to the real buffer length before the analyzer and the clock read
    // it.
    host.numSamples = n;
    // A negative rack position falls back to sampleClock, which advances by n at the end of each
    // processed block whether or not it was used.
    const auto blockStart = host.rackSamplePosition >= 0 ? static_cast<std::uint64_t> (host.rackSamplePosition) : sampleClock;

    triggerAnalyzer.setTriggerSource (static_cast<std::uint8_t> (store.triggerSource));
    triggerAnalyzer.beginBlock (blockContext, blockStart);

    timeSamples = samplesForMilliseconds (timeMilliseconds(), effectiveSampleRate);
    // Zero marks the gap as not yet computed; retriggerGapSamples fills it in at the first need,
    // so changed parameters count from this block on.
    minTriggerGapSamples = 0;
    // Only the selected engine receives settings. A family that is fading out plays on with those
    // it was last given.
    configureSelectedFamily (selectedFamily, timeSamples);

    // Post chain targets.
    pitchModulator.setParameters (store.modRate, store.modDepth);
    spaceProcessor.setParameters (store.space, static_cast<std::uint8_t> (store.spaceMode));
    spaceProcessor.beginBlock();
    resonantFilter.setParameters (store.filterCutoffHz, store.filterResonance);
    outputMixer.setMix (std::isfinite (store.mix) ? std::clamp (store.mix, 0.0f, 1.0f) : 0.5f);

    const auto bypassTarget = store.bypassed ? 1.0f : 0.0f;
    // The ramp starts at its target on the first block after a reset, so a session that opens
    // bypassed does not fade out of the wet signal.
    if (bypassInitialised)
        bypassGain.setTargetValue (bypassTarget);
    else
        bypassGain.setCurrentAndTargetValue (bypassTarget);
    bypassInitialised = true;

    // Hold switch edges.
    if (store.holdEnabled && !holdWasOn)
    {
        // At 120 bpm and 48000 Hz a beat is 24000 samples, so the request carries 48000 for two
        // beats and 24000 for the half second. The capture itself proceeds at the end of this and
        // later blocks.
        const auto beatSamples = static_cast<std::uint64_t> (std::max (0ll, std::llround (60.0 * effectiveSampleRate / tempo())));
        const HoldCaptureRequest request{2 * beatSamples, static_cast<std::uint64_t> (std::llround (0.5 * effectiveSampleRate)), getCreationContext().seed};
        holdEngine.requestCapture (triggerFinalizer.getSliceHistory(), history.getWindow(), request);
    }
    else if (!store.holdEnabled && holdWasOn)
    {
        holdEngine.release();
    }
    holdWasOn = store.holdEnabled;

    clock.processBlock (blockContext, {static_cast<std::uint8_t> (store.timeMode), store.time});
    const auto& ticks = clock.getTicks();
    // The count is held to the array's size. The cursor only moves forward, so ticks have to come
    // in rising offset order; one with an offset before the current sample fires at the first
    // chance.
    const auto tickCount = static_cast<std::size_t> (std::min<std::uint64_t> (clock.getTickCount(), ticks.size()));
    std::size_t tickCursor = 0;

    // Render mode: a crossfade while the transition runs or another family still sounds.
    bool crossfade = transition.getStepsRemaining() != 0;
    if (!crossfade)
    {
        const auto active = activeFamilies();
        for (std::size_t k = 0; k < active.size(); ++k)
            crossfade = crossfade || (active[k] && k != familyIndex (selectedFamily));
    }

    // The two detectors split the input into the same bands: while their
    // splits hold the same memories, the onset detector's serves both.
    if (!bandSplitShared)
        bandSplitShared = transientDetector.getBandSplit().sameStateAs (activityDetector.getBandSplit());
    // Sharing requires the onset detector to run in this block, since its band levels are the ones
    // the activity gate will read.
    const bool shareBands = runTriggers && analysisEnabled && bandSplitShared;

    const HistoryReader reader (history);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // The voices of one family render ahead, a stretch of samples at a time:
    // the triggers of each sample run first (writing the history, the
    // analysis, starting voices), and the voices render what lies behind
    // whenever a trigger reaches the family, a stretch fills, or the next
    // history write would overwrite a frame they may still read. Crossfades
    // and the glitch family render every sample right after its triggers.
    crossfading = crossfade;
    const auto glitch = static_cast<std::uint8_t> (MicroGrainFamily::glitch);
    // A crossfade can still render in stretches when the glitch engine is idle and the transition
    // keeps its gain silent: the other three families render through pools that accept a whole
    // stretch.
    stretching = stretchLimit > 1 && selectedFamily != MicroGrainFamily::glitch
                 && (!crossfade || (!isFamilyActive (MicroGrainFamily::glitch) && transition.staysSilent (glitch)));
    oldestFrameReadKnown = false;
    // A limit of 1 makes the trigger loop render after each sample, which is the sample-by-sample
    // mode.
    const auto limit = stretching ? stretchLimit : std::size_t { 1 };

    // A bypass at rest passes the input without rendering (see bypassRests).
    const bool resting = bypassRests (runTriggers, crossfade);
    lastBlockResting = resting;
    if (resting)
        passInputWhileResting (left, right, n);

    // When resting, the bound is 0 and the loop is skipped, but the bookkeeping after it still
    // runs. Otherwise the block is cut into pieces: if longestVoiceStretch were 32, a block of 70
    // would go as 32, 32 and 6.
    for (int chunk = 0; chunk < (resting ? 0 : n); chunk += static_cast<int> (longestVoiceStretch))
    {
        const auto m = static_cast<std::size_t> (std::min (n - chunk, static_cast<int> (longestVoiceStretch)));
        // Index, within the current stretch, of the first sample whose voices have not been
        // rendered. The stretch arrays share this indexing, which restarts with each chunk.
        stretchRendered = 0;

        // The stretch's sanitised input, which every stage below reads.
        const auto* dryLeft = stretchDryLeft.data();
        const auto* dryRight = stretchDryRight.data();
        sanitiseRun (left + chunk, stretchDryLeft.data(), m);
        sanitiseRun (right + chunk, stretchDryRight.data(), m);

        // The detectors read the input alone, so they run over the whole
        // stretch first, in one tight loop; the triggers below take their
        // verdicts sample by sample.
        if (runTriggers)
            analyseStretch (m, blockStart + static_cast<std::uint64_t> (chunk), analysisEnabled, shareBands);
        std::size_t confirmationCursor = 0;

        for (std::size_t k = 0; k < m; ++k)
        {
            const auto i = chunk + static_cast<int> (k);
            const MicroGrainStereoFrame dry{dryLeft[k], dryRight[k]};
            // Must come before the write, which may replace a frame that waiting samples still
            // read. It stops short of k, whose own input is not in the history yet.
            if (stretching && stretchRendered < k && historyWriteReachesVoices())
                renderWetUpTo (k);
            history.write (dry.left, dry.right);
            // Voices may render after later samples have been written, so each sample remembers
            // where the history ended at its own time.
            stretchHistoryEnds[k] = history.getWrittenFrames();
            // Tells triggerNewestSlice how far the existing voices have to be rendered before a
            // new one may join them.
            stretchCursor = k;

            if (runTriggers)
            {
                const auto now = blockStart + static_cast<std::uint64_t> (i);
                // The count already includes the sample just written, so its own frame index is
                // one less.
                const auto frame = history.getWrittenFrames() - 1;

                // Matched by equality, so confirmations have to be in rising decisionSample order
                // and inside this stretch; one that was missed would hold back those behind it.
                while (confirmationCursor < stretchConfirmationCount && stretchConfirmations[confirmationCursor].decisionSample == now)
                    triggerAnalyzer.submitAudioConfirmation (stretchConfirmations[confirmationCursor++]);

                // Most samples have no trigger due: the queue's front tells at once.
                const auto& queue = triggerAnalyzer.getQueue();
                if (!queue.isEmpty() && queue.front().dueSample <= now)
                    consumeDueTriggers (now, frame, reader);

                const auto& gate = stretchGates[k];
                // The gate's state for this sample is set before advance, which also receives the
                // moment the gate closed. When advance returns true, the newest slice is started
                // with the sample position as its event id.
                triggerFinalizer.setActivityActive (gate.active);
                if (triggerFinalizer.advance (frame + 1, gate.becameInactive, history.getWindow(), reader))
                    triggerNewestSlice (now, now);

                // Ticks come last so that a slice finished at this very sample is already the
                // newest when a tick replays it.
                while (tickCursor < tickCount && i >= ticks[tickCursor].sampleOffset)
                    triggerNewestSlice (ticks[tickCursor++].eventId, now);
            }

            if (k + 1 - stretchRendered >= limit)
                renderWetUpTo (k + 1);
        }
        // Catches the samples left below the limit, so the wet stretch is complete before the post
        // chain reads it. It does nothing when all are rendered already.
        renderWetUpTo (m);

        // The post chain over the stretch, a stage at a time (sample by
        // sample where the stretch is one sample long: the same values).
        auto* wet = stretchWet.data();
        if (stretchLimit > 1)
        {
            pitchModulator.processBlock (wet, m);
            spaceProcessor.processBlock (wet, m);
            resonantFilter.processBlock (wet, m);
        }
        else
        {
            for (std::size_t k = 0; k < m; ++k)
                wet[k] = resonantFilter.processSample (spaceProcessor.processSample (pitchModulator.processSample (wet[k])));
        }

        // A resting mix with the bypass at rest on the mixed output: the
        // mixer's run writes the output, the same values.
        if (outputMixer.isSettled() && bypassGain.holdsValue() && !(bypassGain.getTargetValue() > 0.0f))
        {
            outputMixer.processSettledRun (left + chunk, right + chunk, wet, stretchDryGains.data(), m);
            continue;
        }

        for (std::size_t k = 0; k < m; ++k)
        {
            const auto i = chunk + static_cast<int> (k);
            const MicroGrainStereoFrame dry{dryLeft[k], dryRight[k]};
            const auto filtered = wet[k];
            const auto mixed = outputMixer.processSample (dry, filtered, stretchDryGains[k], false);

            // Bypass crossfades between the mixed output and the sanitised dry input.
            const auto b = bypassGain.getNextValue();
            auto out = mixed;
            // Full bypass copies the dry frame instead of computing it, which avoids rounding. In
            // between, b is the dry share: with b 0.25, mixed 0.8 and dry 0.4 the output is 0.7.
            if (b >= 1.0f)
                out = dry;
            else if (b > 0.0f)
                out = {mixed.left + b * (dry.left - mixed.left), mixed.right + b * (dry.right - mixed.right)};

            left[i] = out.left;
            right[i] = out.right;
        }
    }

    // The slice's frames the finaliser let wait: the history moves on
    // without it when the next block starts no triggers.
    if (runTriggers)
        triggerFinalizer.measureWaitingFrames (history.getWindow(), reader);

    // A block that starts no triggers lets the notes it was given go: queued,
    // they would all fire at once when triggers run again.
    if (!runTriggers)
    {
        // Only events due inside this block are dropped: with a start of 1000 and 256 samples, one
        // due at 1255 goes and one due at 1256 stays for the next block.
        auto& queue = triggerAnalyzer.getQueue();
        const auto blockEnd = blockStart + static_cast<std::uint64_t> (n);
        while (!queue.isEmpty() && queue.front().dueSample < blockEnd)
            queue.popFront();
    }

    // While bands are shared, the activity detector's own split stands still, so it takes over the
    // other's state to stay equal. With a MIDI source only the activity split advances, so the two
    // drift apart and must be compared again before sharing.
    if (shareBands)
        activityDetector.adoptBandSplit (transientDetector.getBandSplit());
    else if (runTriggers && !analysisEnabled)
        bandSplitShared = false;

    spaceProcessor.finishBlock();

    // Runs after this block's history writes and is given a fixed number of frames per block, so a
    // capture is spread over several blocks. It goes on under bypass too.
    if (holdEngine.isCapturing())
        holdEngine.processCapture (reader, captureFramesPerBlock);

    for (auto& t : lifecycle.lastRenderedTime)
        t = blockStart + static_cast<std::uint64_t> (n);
    sampleClock += static_cast<std::uint64_t> (n);
}

void MicroGrainRackProcessor::analyseStretch (std::size_t count, std::uint64_t firstSample, bool analysisEnabled, bool shareBands) noexcept
{
    // Each detector over the whole stretch in turn: the transient detector,
    // the confirmer on its verdicts, then the activity gate on the same band
    // levels (or on its own split's).
    const auto* dryLeft = stretchDryLeft.data();
    const auto* dryRight = stretchDryRight.data();

    // Cleared for each stretch, so that with analysis off the confirmations of an earlier stretch
    // are not submitted again.
    stretchConfirmationCount = 0;
    if (analysisEnabled)
    {
        transientDetector.processRun (dryLeft, dryRight, count, firstSample, stretchBands.data(), stretchOnsets.data());
        // Only a decision reaches the trigger queue.
        stretchConfirmationCount = spectralConfirmer.processRun (dryLeft, dryRight, stretchOnsets.data(), count, stretchConfirmations.data());
    }

    // The gate needs filled band levels either way. Sharing is only on while analysis runs, so the
    // transient detector has written them in that case.
    if (!shareBands)
        activityDetector.splitBandsRun (dryLeft, dryRight, count, stretchBands.data());
    activityDetector.processGateRun (stretchBands.data(), count, stretchGates.data());
}

// Skipping the render is only inaudible if nothing would have moved meanwhile, so the ramp must
// stand at full dry and each listed stage must be at rest. A new stage with memory needs its own
// condition here. The tail check is last because it is the most work.
bool MicroGrainRackProcessor::bypassRests (bool runTriggers, bool crossfade) const noexcept
{
    return !runTriggers && store.bypassed && restingBypassEnabled && bypassGain.getCurrentValue() >= 1.0f && !bypassGain.isSmoothing() && !crossfade
           && transition.getStepsRemaining() == 0 && glitchEngine.getGateCountdown() == 0 && pitchModulator.isSettled() && spaceProcessor.isSettled()
           && resonantFilter.isSettled() && outputMixer.isSettled() && !isTailActive();
}

// The history is written even at rest, so that slices cut after the bypass ends can reach back
// into the input that came before.
void MicroGrainRackProcessor::passInputWhileResting (float* left, float* right, int n) noexcept
{
    sanitiseRun (left, left, static_cast<std::size_t> (n));
    sanitiseRun (right, right, static_cast<std::size_t> (n));
    history.writeBlock (left, right, static_cast<std::size_t> (n));
}

//==============================================================================
void MicroGrainRackProcessor::consumeDueTriggers (std::uint64_t now, std::uint64_t historyFrame, const HistoryReader& reader) noexcept
{
    auto& queue = triggerAnalyzer.getQueue();
    while (!queue.isEmpty() && queue.front().dueSample <= now)
    {
        // Copied before popFront, since the reference to the front does not outlive the removal.
        auto event = queue.front();
        queue.popFront();

        // Rack timeline -> history frames.
        const auto age = now > event.onsetSample ? now - event.onsetSample : 0;
        // The age in samples is the same on both timelines. With now 10000, onset 9900 and history
        // frame 5000, the age is 100 and the onset becomes frame 4900. An onset older than the
        // history's beginning is held at 0 instead of wrapping.
        event.onsetSample = historyFrame > age ? historyFrame - age : 0;
        event.dueSample = historyFrame;

        // True means a slice can be started at this sample. Otherwise nothing starts here, and the
        // trigger loop goes on asking advance at each sample.
        if (triggerFinalizer.submitTrigger (event, history.getWindow(), reader))
        {
            auto id = static_cast<std::uint64_t> (event.sequenceNumber);
            // Zero counts as no id, so such an event takes one from the local counter.
            if (id == 0)
                id = nextEventId++;
            triggerNewestSlice (id, now);
        }
    }
}

// The default of 8 ms is 384 samples at 48000 Hz; the granular cloud takes its interval from its
// profile instead. The result is cached for the block, and the floor of 1 keeps a real gap
// distinct from the 0 that means not computed.
std::uint64_t MicroGrainRackProcessor::retriggerGapSamples() const noexcept
{
    if (minTriggerGapSamples == 0)
    {
        double seconds = 0.008;
        if (MicroGrainParameterStore::familyOf (store.algorithm) == MicroGrainFamily::granularCloud)
            seconds = 0.001 * (double)GranularCloudProfileTable::resolve (store.algorithm, store.variation, store.activity, store.repeats, store.shape).retriggerIntervalMs;
        const auto gap = std::llround (seconds * effectiveSampleRate);
        minTriggerGapSamples = gap >= 1 ? static_cast<std::uint64_t> (gap) : 1;
    }
    return minTriggerGapSamples;
}

void MicroGrainRackProcessor::triggerNewestSlice (std::uint64_t eventId, std::uint64_t now) noexcept
{
    const auto& slices = triggerFinalizer.getSliceHistory();
    if (slices.isEmpty())
        return;

    const auto& newest = slices.newest();
    // Only a repeat of the same slice is held back; a new slice passes at once. With a gap of 384
    // and a last trigger at 1000, sample 1383 is refused and 1384 accepted. If the timeline has
    // jumped backwards, the order test lets the trigger through before the unsigned subtraction
    // can wrap.
    if (lastTriggerValid && newest.id == lastTriggeredSliceId && now >= lastTriggerTime && now - lastTriggerTime < retriggerGapSamples())
        return;

    MicroGrainScheduledEvent event;
    // One past the newest frame, as the current sample has been written already.
    event.historyFrame = history.getWrittenFrames();
    event.eventId = eventId != 0 ? eventId : nextEventId++;
    event.sliceId = newest.id;
    event.sourceStartFrame = newest.startFrame;
    event.sourceEndFrame = newest.endFrame;
    event.algorithm = store.algorithm;
    event.variation = store.variation;
    event.family = selectedFamily;
    event.durationSamples = timeSamples;
    event.gain = MicroGrainScheduledEvent::baseGain (newest.strength);

    // The voices render up to this sample before anything starts among them.
    renderWetUpTo (stretchCursor);
    // The new voice may start from an older frame than those sounding, so the cached minimum no
    // longer holds.
    oldestFrameReadKnown = false;
    // Only a trigger the engine accepted starts the retrigger gap; after a refusal the same slice
    // may be tried again straight away.
    if (triggerFamily (selectedFamily, event))
    {
        lastTriggeredSliceId = newest.id;
        lastTriggerTime = now;
        lastTriggerValid = true;
    }
}

//==============================================================================
void MicroGrainRackProcessor::applyHoldRequest() noexcept
{
    takeHoldRequest ([this] (const Request& request)
                     {
                         bool holding = false;
                         if (request.restores)
                         {
                             // Staged when it was posted; resampled here only when the
                             // effect was prepared again since.
                             holding = restoreStage.adoptInto (holdEngine) || holdEngine.restoreSnapshot (request.audio);
                         }

                         // Reached by a request to clear and by a restore that failed both ways,
                         // so the old held audio does not stay behind.
                         if (!holding)
                             holdEngine.reset();
                         // After a restore this keeps the switch from looking newly pressed later
                         // in the same block, which would request a capture over the restored
                         // audio. After a clear, a switch still on does count as newly pressed and
                         // captures afresh.
                         holdWasOn = holding; });
}

// Both rate limits are inclusive, and a NaN rate fails the comparisons. Before prepare has
// succeeded the answer is no.
bool MicroGrainRackProcessor::acceptsHoldAudio (const HoldAudioSnapshot& audio) const
{
    return prepared && audio.isValid() && audio.sampleRate >= HoldSampleEngine::minimumSampleRate && audio.sampleRate <= HoldSampleEngine::maximumSampleRate;
}

bool MicroGrainRackProcessor::copyHeldAudio (HoldAudioSnapshot& destination) const
{
    return holdEngine.createSnapshot (destination);
}

void MicroGrainRackProcessor::stageHoldRestore (const HoldAudioSnapshot& audio)
{
    // The stage works with the rate and capacity that prepare gave it; applyHoldRequest adopts the
    // result between blocks.
    restoreStage.stage (audio);
}

//==============================================================================
// The engine families: only here does the processor tell them apart.

void MicroGrainRackProcessor::prepareEngines() noexcept
{
    // All four are prepared, not just the selected one, because a family change takes effect
    // inside process, where there is no occasion to prepare.
    microLoopEngine.prepare (effectiveSampleRate);
    granularEngine.prepare (effectiveSampleRate);
    glitchEngine.prepare (effectiveSampleRate);
    multiTapEngine.prepare (effectiveSampleRate);
}

void MicroGrainRackProcessor::resetEngines() noexcept
{
    microLoopEngine.reset();
    granularEngine.reset();
    glitchEngine.reset();
    multiTapEngine.reset();
}

void MicroGrainRackProcessor::configureSelectedFamily (MicroGrainFamily family, std::uint32_t newTimeSamples) noexcept
{
    const auto seed = getCreationContext().seed;
    // A variation outside 0 to 3 becomes a. The algorithm is checked per family below: microLoop
    // takes 0 to 2, granularCloud 3 to 5 and multiDelay 9, 10 or its default.
    const auto variation = static_cast<std::uint8_t> (store.variation) < 4 ? store.variation : MicroGrainVariation::a;
    const auto algorithm = static_cast<std::uint8_t> (store.algorithm);

    switch (family)
    {
        case MicroGrainFamily::granularCloud:
        {
            // These settings carry no step length, unlike the other three; the time is passed to
            // this engine as durationSamples in the event.
            GranularCloudEngine::Settings s;
            s.algorithm = algorithm >= 3 && algorithm <= 5 ? store.algorithm : MicroGrainAlgorithm::cloudVeil;
            s.variation = variation;
            s.holdEnabled = store.holdEnabled;
            s.seed = seed;
            s.activity = clampUnit (store.activity);
            s.repeats = clampUnit (store.repeats);
            s.shape = clampUnit (store.shape);
            granularEngine.setSettings (s);
            break;
        }
        case MicroGrainFamily::microLoop:
        {
            MicroLoopEngineSettings s;
            s.algorithm = algorithm < 3 ? store.algorithm : MicroGrainAlgorithm::layerWeave;
            s.variation = variation;
            s.holdEnabled = store.holdEnabled;
            s.seed = seed;
            s.stepSamples = newTimeSamples;
            s.activity = clampUnit (store.activity);
            s.repeats = clampUnit (store.repeats);
            s.shape = clampUnit (store.shape);
            microLoopEngine.setSettings (s);
            break;
        }
        case MicroGrainFamily::glitch:
        {
            // Glitch steps are 20 to 500 ms whatever the time knob says.
            const auto shortest = std::llround (0.02 * effectiveSampleRate);
            const auto longest = std::llround (0.5 * effectiveSampleRate);
            GlitchReconstructionSettings s;
            s.algorithm = store.algorithm;
            s.variation = store.variation;
            s.holdEnabled = store.holdEnabled ? 1 : 0;
            s.seed = seed;
            // At 48000 Hz the range is 960 to 24000 samples, so the longest free time of 4000 ms,
            // 192000 samples, is cut to 24000.
            s.stepSamples = (std::uint32_t)std::clamp<long long> (newTimeSamples, shortest, longest);
            s.activity = clampUnit (store.activity);
            s.repeats = clampUnit (store.repeats);
            s.shape = clampUnit (store.shape);
            glitchEngine.setSettings (s);
            break;
        }
        case MicroGrainFamily::multiDelay:
        {
            MultiTapWarpEngine::Settings s;
            s.algorithm = algorithm == 9 || algorithm == 10 ? store.algorithm : MicroGrainAlgorithm::tapGrid;
            s.variation = variation;
            s.holdEnabled = store.holdEnabled;
            s.seed = seed;
            s.stepSamples = newTimeSamples;
            s.activity = clampUnit (store.activity);
            s.repeats = clampUnit (store.repeats);
            s.shape = clampUnit (store.shape);
            multiTapEngine.setSettings (s);
            break;
        }
    }
}

// The result tells triggerNewestSlice whether the engine took the event. A family value outside
// the enum starts nothing.
bool MicroGrainRackProcessor::triggerFamily (MicroGrainFamily family, const MicroGrainScheduledEvent& event) noexcept
{
    switch (family)
    {
        case MicroGrainFamily::granularCloud:
            return granularEngine.trigger (event, triggerFinalizer.getSliceHistory(), history, &holdEngine);
        case MicroGrainFamily::glitch:
            return glitchEngine.trigger (event, triggerFinalizer.getSliceHistory(), history, &holdEngine);
        case MicroGrainFamily::multiDelay:
            return multiTapEngine.trigger (event, triggerFinalizer.getSliceHistory(), history, &holdEngine);
        case MicroGrainFamily::microLoop:
            return microLoopEngine.trigger (event, triggerFinalizer.getSliceHistory(), history, &holdEngine);
    }
    return false;
}

// Advances the family's voices by one sample, so it must be called once per output sample. The dry
// gain stays 1 except for glitch, which can turn the dry signal down; a gain that is not finite
// counts as 1.
MicroGrainStereoFrame MicroGrainRackProcessor::renderFamily (MicroGrainFamily family, float& dryGain) noexcept
{
    dryGain = 1.0f;
    const SampleVoiceSourceSet sources{&history, &holdEngine};
    switch (family)
    {
        case MicroGrainFamily::granularCloud:
            return toFrame (granularEngine.pool.renderSample (sources));
        case MicroGrainFamily::glitch:
        {
            const auto frame = glitchEngine.renderSample (history, &holdEngine);
            dryGain = std::isfinite (frame.dryGain) ? std::clamp (frame.dryGain, 0.0f, 1.0f) : 1.0f;
            return sanitiseMicroGrainFrame ({frame.left, frame.right});
        }
        case MicroGrainFamily::multiDelay:
            return toFrame (multiTapEngine.pool.renderSample (sources));
        case MicroGrainFamily::microLoop:
            return toFrame (microLoopEngine.pool.renderSample (sources));
    }
    return {};
}

// The sample-by-sample path. In a crossfade each call takes one step of the transition, so
// skipping or repeating a call would shift the fade. Families outside the render plan keep zero
// frames.
MicroGrainStereoFrame MicroGrainRackProcessor::renderWetSample (float& dryGain) noexcept
{
    if (!crossfading)
        return renderFamily (selectedFamily, dryGain);

    const auto gains = transition.getNextGains();
    const auto plan = lifecycle.makeRenderPlan (gains, activeFamilies());
    std::array<MicroGrainStereoFrame, 4> frames{};
    float glitchDryGain = 1.0f;
    for (std::size_t k = 0; k < frames.size(); ++k)
        if (plan[k])
        {
            float familyDryGain = 1.0f;
            frames[k] = renderFamily (static_cast<MicroGrainFamily> (k), familyDryGain);
            if (k == familyIndex (MicroGrainFamily::glitch))
                glitchDryGain = familyDryGain;
        }
    return mixFamilies (gains, frames, glitchDryGain, dryGain);
}

MicroGrainStereoFrame MicroGrainRackProcessor::mixFamilies (const MicroGrainAlgorithmTransition::Gains& gains, const std::array<MicroGrainStereoFrame, 4>& frames,
                                                            float glitchDryGain, float& dryGain) noexcept
{
    MicroGrainStereoFrame wet;
    for (std::size_t k = 0; k < frames.size(); ++k)
    {
        wet.left += gains[k] * frames[k].left;
        wet.right += gains[k] * frames[k].right;
    }
    // The glitch family's dry gain counts only as far as that family is faded in: with a glitch
    // gain of 0.25 and a glitch dry gain of 0, the dry signal keeps 0.75.
    dryGain = 1.0f - gains[familyIndex (MicroGrainFamily::glitch)] * (1.0f - glitchDryGain);
    return sanitiseMicroGrainFrame (wet);
}

// Returns false for glitch, which is rendered through its engine one sample at a time because it
// also delivers a dry gain.
template <typename Function>
bool MicroGrainRackProcessor::withStretchPool (MicroGrainFamily family, Function&& function) noexcept
{
    switch (family)
    {
        case MicroGrainFamily::granularCloud:
            function (granularEngine.pool);
            return true;
        case MicroGrainFamily::multiDelay:
            function (multiTapEngine.pool);
            return true;
        case MicroGrainFamily::microLoop:
            function (microLoopEngine.pool);
            return true;
        case MicroGrainFamily::glitch:
            return false;
    }
    return false;
}

// Outside a crossfade only the selected family is visited. Glitch is passed over without notice,
// so its row of stretchFamilyFrames is not filled and must not be read.
template <typename Function>
void MicroGrainRackProcessor::forEachStretchPool (Function&& function) noexcept
{
    for (std::size_t k = 0; k < stretchFamilyFrames.size(); ++k)
        if (crossfading || k == familyIndex (selectedFamily))
            withStretchPool (static_cast<MicroGrainFamily> (k), [&] (auto& pool) { function (k, pool); });
}

// The end is exclusive and counted within the stretch. Asking again for samples already rendered
// does nothing, so the trigger code and the loop can both call it freely without advancing a voice
// twice.
void MicroGrainRackProcessor::renderWetUpTo (std::size_t end) noexcept
{
    if (end <= stretchRendered)
        return;

    const auto from = stretchRendered;
    const auto count = end - from;
    stretchRendered = end;
    if (!stretching)
    {
        for (auto j = from; j < end; ++j)
        {
            stretchDryGains[j] = 1.0f;
            stretchWet[j] = renderWetSample (stretchDryGains[j]);
        }
        return;
    }

    // Every family that renders, a stretch each; in a crossfade the silent
    // ones give zeros, as a family outside the render plan does.
    const SampleVoiceSourceSet sources{&history, &holdEngine};
    // The offsets keep each sample at its own index: rendering from 8 to 20 passes a count of 12
    // and fills entries 8 to 19.
    forEachStretchPool ([&] (std::size_t k, auto& pool)
                        { pool.renderStretch (sources, stretchHistoryEnds.data() + from, count, stretchFamilyFrames[k].data() + from); });
    // Voices have moved on or ended during the render, so the oldest frame they read has to be
    // found again.
    oldestFrameReadKnown = false;

    if (!crossfading)
    {
        const auto& frames = stretchFamilyFrames[familyIndex (selectedFamily)];
        for (auto j = from; j < end; ++j)
        {
            stretchWet[j] = toFrame (frames[j]);
            stretchDryGains[j] = 1.0f;
        }
        return;
    }

    for (auto j = from; j < end; ++j)
    {
        std::array<MicroGrainStereoFrame, 4> frames{};
        for (std::size_t k = 0; k < frames.size(); ++k)
            if (k != familyIndex (MicroGrainFamily::glitch))
                frames[k] = toFrame (stretchFamilyFrames[k][j]);
        // Takes exactly one transition step per sample, as the other path does. The glitch dry
        // gain is passed as 1 because stretches run in a crossfade only while that family is
        // silent.
        stretchWet[j] = mixFamilies (transition.getNextGains(), frames, 1.0f, stretchDryGains[j]);
    }
}

// Inlined in the trigger loop, which asks at every sample.
bool MicroGrainRackProcessor::historyWriteReachesVoices() noexcept
{
    // The next write replaces frame written - capacity; a voice reads no
    // frame before its region's start. A margin keeps well clear of it.
    constexpr std::uint64_t margin = 64;
    const auto written = history.getWrittenFrames();
    const auto capacity = history.getCapacityFrames();
    // Until the buffer is nearly full no write replaces anything of use. The test also keeps the
    // unsigned subtraction below from wrapping.
    if (capacity == 0 || written + margin < capacity)
        return false;

    if (!oldestFrameReadKnown)
        findOldestFrameRead();
    // With capacity 1000 and 1500 frames written, the next write replaces frame 500; the margin
    // raises that to 564, so voices reading from frame 564 or earlier are rendered first.
    return written + margin - capacity >= oldestFrameRead;
}

void MicroGrainRackProcessor::findOldestFrameRead() noexcept
{
    // Starts at the largest value, so that with no pool reporting an older frame the check stays
    // false and the stretch can fill.
    oldestFrameRead = ~std::uint64_t { 0 };
    forEachStretchPool ([this] (std::size_t, const auto& pool) { oldestFrameRead = std::min (oldestFrameRead, pool.oldestHistoryFrameRead()); });
    oldestFrameReadKnown = true;
}

// Both primary and tail voices count. Glitch is also active while its gate state is non-zero, even
// with no voice sounding.
bool MicroGrainRackProcessor::isFamilyActive (MicroGrainFamily family) const noexcept
{
    const auto poolActive = [] (const auto& pool)
    { return pool.getActivePrimaryCount() != 0 || pool.getActiveTailCount() != 0; };

    switch (family)
    {
        case MicroGrainFamily::granularCloud:
            return poolActive (granularEngine.pool);
        case MicroGrainFamily::glitch:
            return poolActive (glitchEngine.pool) || glitchEngine.getGateState() != 0;
        case MicroGrainFamily::multiDelay:
            return poolActive (multiTapEngine.pool);
        case MicroGrainFamily::microLoop:
            return poolActive (microLoopEngine.pool);
    }
    return false;
}

std::array<bool, 4> MicroGrainRackProcessor::activeFamilies() const noexcept
{
    // The positions must match the enum values, since callers index this array with familyIndex.
    return {isFamilyActive (MicroGrainFamily::microLoop), isFamilyActive (MicroGrainFamily::granularCloud),
            isFamilyActive (MicroGrainFamily::glitch), isFamilyActive (MicroGrainFamily::multiDelay)};
}

//==============================================================================
bool MicroGrainRackProcessor::isTailActive() const noexcept
{
    if (!prepared)
        return false;

    for (const auto active : activeFamilies())
        if (active)
            return true;

    if (pitchModulator.getLevel() > 1.0e-10)
        return true;

    // The tanks matter only while the space amount is audible or heading there. All modes are
    // checked, because a tank whose mode is no longer selected can still hold energy.
    if (spaceProcessor.getAmountCurrent() >= 1.0e-4f || spaceProcessor.getAmountTarget() >= 1.0e-4f)
        for (int mode = 0; mode < MicroGrainSpaceProcessor::numModes; ++mode)
            if (spaceProcessor.getTank (mode).getEnergy() > 1.0e-10)
                return true;

    // The mixer follows the filtered wet signal, which the filter leaves sanitised.
    return outputMixer.getWetEnergy() > 1.0e-9;
}

// Zero while the hold is on, a held bank is active, a capture runs or a request waits. Otherwise
// it is half a second more than the history's length, so silence of that duration has replaced
// everything recorded.
double MicroGrainRackProcessor::getIdleHoldSeconds() const noexcept
{
    if (store.holdEnabled || holdWasOn || holdEngine.getActiveBank() >= 0 || holdEngine.isCapturing() || hasHoldRequestWaiting())
        return 0.0;
    return StereoHistoryBuffer::lengthSeconds + 0.5;
}

// An estimate from the current parameters, not from what is sounding. Each family's figure is
// clamped, so extreme settings still give a bounded tail.
double MicroGrainRackProcessor::getEstimatedTailSeconds() const noexcept
{
    const auto rate = effectiveSampleRate;
    double tail = 0.0;

    switch (MicroGrainParameterStore::familyOf (store.algorithm))
    {
        case MicroGrainFamily::glitch:
        {
            const auto step = std::clamp ((double)samplesForMilliseconds (timeMilliseconds(), rate) / rate, 0.02, 0.5);
            // Counts 1 to 16 steps: full repeats with a step of 0.5 s give 8 s, the ceiling, while
            // no repeats at 0.02 s are raised to 0.05 s.
            tail = std::clamp (((double)clampUnit (store.repeats) * 15.0 + 1.0) * step, 0.05, 8.0);
            break;
        }
        case MicroGrainFamily::granularCloud:
        {
            const auto profile = GranularCloudProfileTable::resolve (store.algorithm, store.variation, store.activity, store.repeats, store.shape);
            // Grain length times the number of grains spanned: 100 ms and 12 grains would give 1.2
            // s.
            tail = std::clamp ((double)profile.grainLengthMs * (double)profile.cloudSpanGrains * 0.001, 0.05, 8.0);
            break;
        }
        case MicroGrainFamily::multiDelay:
            // Reads the last tap's delay from the engine, so it reflects the settings that engine
            // was last given; 1.5 s are added for what follows that tap.
            tail = std::clamp ((double)multiTapEngine.getLastTapDelaySamples() / rate + 1.5, 0.05, 12.0);
            break;
        case MicroGrainFamily::microLoop:
        {
            const auto time = std::isfinite (store.time) ? std::clamp (store.time, 0.0f, 1.0f) : 0.5f;
            const auto cycles = MicroLoopProfileTable::resolve (store.algorithm, store.variation, store.activity, store.repeats, store.shape).cycleCount;
            // Time 1 is 4 s, so 8 cycles reach the ceiling of 32 s; time 0 with 4 cycles is 0.08 s
            // and is raised to 0.1 s.
            tail = std::clamp (20.0 * std::pow (200.0, (double)time) * 0.001 * (double)cycles, 0.1, 32.0);
            break;
        }
    }

    // The mode is limited to the last profile so that the lookup stays inside the table. The
    // longer of the engine's and the space's tails is returned.
    const auto mode = std::min<std::size_t> (spaceProcessor.getCurrentMode(), MicroGrainSpaceProcessor::profiles.size() - 1);
    return std::max (tail, MicroGrainSpaceProcessor::profiles[mode].tailSeconds);
}
} // namespace marlume::fx
