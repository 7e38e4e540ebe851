/*
 * Runs the delay engine for both rack effects and mixes its echoes into the host buffer in place.
 * A new parameter block is only stored when it arrives; the next processed block translates it by
 * index, has it sanitised and hands it to the engine. Audio then goes in chunks through cleaning,
 * the engine and the mix, while the wet energy decides whether a tail is still sounding. A settled
 * bypass takes a shorter path that gives the same samples. Audio is left untouched until prepare
 * has accepted a stereo layout.
 */
#include "fx/effects/stereo_delay/StereoDelayRackProcessor.h"

#include "common/Numbers.h"
#include "fx/RackParameterBankKind.h"
#include "fx/effects/shared/MagnitudeRangeScan.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace marlume::fx
{
namespace
{
// Non-finite samples and magnitudes below 1e-30 become +0, and so does -0; everything else is
// limited to ±32. Infinity therefore turns into silence, not into 32.
float cleanInput (float x) noexcept
{
    if (!std::isfinite (x) || std::abs (x) < 1.0e-30f)
        return 0.0f;
    return std::clamp (x, -32.0f, 32.0f);
}

/** cleanInput on four lanes (a NaN lane fails both comparisons). */
inline __m128 cleanInputFour (__m128 x) noexcept
{
    const auto a = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    // The upper bound is there for infinity, which must give 0 as in cleanInput; without it the
    // limiter below would turn it into 32.
    const auto keep = _mm_and_ps (_mm_cmpge_ps (a, _mm_set1_ps (1.0e-30f)), _mm_cmple_ps (a, _mm_set1_ps (FLT_MAX)));
    return _mm_and_ps (keep, _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-32.0f)), _mm_set1_ps (32.0f)));
}

/** cleanInput on every sample: runs of 64 that need nothing (most) are
    only scanned, the others cleaned four at a time. */
void cleanInPlace (float* x, int n, bool wideScan) noexcept
{
    // A clean channel (the usual case) is one scan, not one per run.
    if (MagnitudeRangeScan::allWithin (x, n, 1.0e-30f, 32.0f, wideScan))
        return;

    constexpr int run = 64;
    for (int start = 0; start < n; start += run)
    {
        const auto count = std::min (run, n - start);
        auto* y = x + start;
        if (MagnitudeRangeScan::allWithin (y, count, 1.0e-30f, 32.0f, wideScan))
            continue;
        // A last run of 30 samples goes as 28 in fours and 2 one at a time, so nothing past the
        // end is touched.
        const auto whole = count & ~3;
        for (int i = 0; i < whole; i += 4)
            _mm_storeu_ps (y + i, cleanInputFour (_mm_loadu_ps (y + i)));
        for (int i = whole; i < count; ++i)
            y[i] = cleanInput (y[i]);
    }
}

// Reads a parameter block by index; an index at or past the block's count gives the fallback, so
// short blocks are fine. value hands non-finite numbers on unchanged, and applyParameters sends
// the result through sanitiseParameters. The block is held by reference and must outlive the
// reader.
struct BlockReader
{
    const RackEffectParameterBlock& block;

    bool has (int index) const noexcept { return block.count >= index + 1; }
    float value (int index, float fallback) const noexcept { return has (index) ? block.values[(size_t)index] : fallback; }
    bool toggle (int index) const noexcept { return has (index) && block.values[(size_t)index] >= 0.5f; }

    std::int32_t division (int index, std::int32_t fallback) const noexcept
    {
        if (!has (index))
            return fallback;
        // A missing value takes the caller's fallback, a non-finite one the fixed fallback of
        // StereoDelayConfig. Anything else is rounded and held to the valid indices, so -3 gives
        // 0.
        const auto v = block.values[(size_t)index];
        if (!std::isfinite (v))
            return StereoDelayConfig::fallbackDivision;
        return std::clamp (common::roundHalfToEvenToInt (v), 0, StereoDelayConfig::numDivisions - 1);
    }

    std::int32_t timeMode (int index) const noexcept
    {
        if (!has (index))
            return 1;
        const auto v = block.values[(size_t)index];
        // Mode 0 needs a finite value that rounds to 0: 0.3 gives 0, while 0.8, -1 and NaN give 1.
        return (!std::isfinite (v) || common::roundHalfToEvenToInt (v) != 0) ? 1 : 0;
    }

    std::int32_t character (int index) const noexcept
    {
        if (!has (index))
            return 0;
        const auto v = block.values[(size_t)index];
        if (!std::isfinite (v))
            return 0;
        const auto r = common::roundHalfToEvenToInt (v);
        // Unknown numbers fall back to 0 instead of being clamped, so 3 gives 0 and not 2.
        return (r == 1 || r == 2) ? r : 0;
    }
};

// Returns 0 when the host gives no usable tempo, which passTempo takes as a sign to leave the
// engine alone. A tempo of 0.5 comes back as 1.
double tempoFrom (const RackHostContext& context) noexcept
{
    if (context.bpmValid && context.bpm > 0.0 && std::isfinite (context.bpm))
        return std::clamp (context.bpm, 1.0, 999.0);
    return 0.0;
}
} // namespace

StereoDelayRackProcessor::StereoDelayRackProcessor (const RackProcessorCreationContext& context, bool pingPong)
    : RackEffectProcessor (context)
    , pingPongKind (pingPong ? 1 : 0)
{
    if (pingPong)
    {
        // The same link, routing and division that applyPingPongParameterState gives for an empty
        // block, so the state before the first block agrees with it in these.
        parameters.link = true;
        parameters.routing = 1;
        parameters.syncDivisionLeft = parameters.syncDivisionRight = parameters.syncDivisionCommon = 9;
    }
    delay.setParameters (parameters);
}

StereoDelayRackProcessor::~StereoDelayRackProcessor()
{
    delay.release();
}

int StereoDelayRackProcessor::getParameterBankKind() const noexcept
{
    return (int)(pingPongKind == 1 ? RackParameterBankKind::pingPongDelay : RackParameterBankKind::stereoDelay);
}

void StereoDelayRackProcessor::applyParameterState (bool forceBypass) noexcept
{
    // Both flags are recorded so that process and processBypassed can tell whether the block in
    // force was applied with the bypass forcing they need; moving from one to the other applies it
    // again even if no value changed.
    appliedBlockCurrent = true;
    appliedForceBypass = forceBypass;
    if (pingPongKind == 1)
    {
        applyPingPongParameterState (forceBypass);
        return;
    }

    const BlockReader r{parameterBlock};
    // Supplies the defaults for values the block doesn't reach. With a count of 30, index 29 is
    // still read, while the low cut at 30 and the values after it keep their defaults.
    const StereoDelayParameters d;
    StereoDelayParameters p;
    p.mix = r.value (21, d.mix);
    p.feedback = r.value (22, d.feedback);
    p.crossFeedback = r.value (23, d.crossFeedback);
    p.freeTimeLeftMs = r.value (24, d.freeTimeLeftMs);
    p.freeTimeRightMs = r.value (25, d.freeTimeRightMs);
    p.freeTimeCommonMs = r.value (26, d.freeTimeCommonMs);
    p.syncDivisionLeft = r.division (27, d.syncDivisionLeft);
    p.syncDivisionRight = r.division (28, d.syncDivisionRight);
    p.syncDivisionCommon = r.division (29, d.syncDivisionCommon);
    p.lowCutHz = r.value (30, d.lowCutHz);
    p.highCutHz = r.value (31, d.highCutHz);
    p.width = r.value (32, d.width);
    p.ducking = r.value (33, d.ducking);
    p.link = r.toggle (34);
    p.bypass = forceBypass || r.toggle (35);
    p.timeMode = r.timeMode (36);
    p.timeOffsetLeftMs = r.value (38, 0.0f);
    p.timeOffsetRightMs = r.value (39, 0.0f);
    p.timeOffsetCommonMs = r.value (40, 0.0f);
    p.routing = 0;
    p.character = r.character (54);
    p.characterAmount = r.value (57, d.characterAmount);
    applyParameters (p);
}

void StereoDelayRackProcessor::applyPingPongParameterState (bool forceBypass) noexcept
{
    const BlockReader r{parameterBlock};
    const StereoDelayParameters d;
    StereoDelayParameters p;
    p.mix = r.value (86, d.mix);
    p.feedback = r.value (87, d.feedback);
    p.crossFeedback = r.value (88, d.crossFeedback);
    // One free time sets left, right and common alike, and the offset and division below do the
    // same, so the ping-pong kind has no separate times per side.
    p.freeTimeLeftMs = r.value (89, d.freeTimeLeftMs);
    p.freeTimeRightMs = r.value (89, d.freeTimeRightMs);
    p.freeTimeCommonMs = r.value (89, d.freeTimeCommonMs);
    p.timeOffsetLeftMs = p.timeOffsetRightMs = p.timeOffsetCommonMs = r.value (99, 0.0f);
    p.syncDivisionLeft = p.syncDivisionRight = p.syncDivisionCommon = r.division (90, 9);
    p.lowCutHz = r.value (91, d.lowCutHz);
    p.highCutHz = r.value (92, d.highCutHz);
    p.width = r.value (93, d.width);
    p.ducking = r.value (94, d.ducking);
    p.link = true;
    p.bypass = forceBypass || r.toggle (95);
    p.timeMode = r.timeMode (96);
    p.routing = 1;
    p.character = r.character (97);
    p.characterAmount = r.value (98, d.characterAmount);
    applyParameters (p);
}

// Both parameter paths end here. The sanitised copy is kept because the bypass switch and the tail
// estimate read it. Only the bypass target moves; the gain follows sample by sample in
// processInternal, so a switch doesn't jump.
void StereoDelayRackProcessor::applyParameters (const StereoDelayParameters& p) noexcept
{
    parameters = StereoDelayConfig::sanitiseParameters (p);
    delay.setParameters (parameters);
    bypassTarget = parameters.bypass ? 1.0f : 0.0f;
}

void StereoDelayRackProcessor::passTempo() noexcept
{
    if (const auto bpm = tempoFrom (hostContext); bpm > 0.0)
        delay.setBeatsPerMinute (bpm);
}

void StereoDelayRackProcessor::prepare (const RackProcessSpec& spec)
{
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }
    // Any layout but stereo leaves the processor unprepared, and processInternal then returns
    // without changing the buffer.
    prepared = spec.numChannels == 2;
    if (!prepared)
        return;

    preparedSampleRate = spec.sampleRate;
    wideScan = juce::SystemStats::hasAVX();
    sampleRate = StereoDelayConfig::clampSampleRate (spec.sampleRate);
    // One-pole step for a 25 ms time constant. At 44.1 kHz that is 1102.5 samples and a
    // coefficient of about 0.0009; after 25 ms some 63% of the fade is done.
    bypassCoefficient = (float)(1.0 - std::exp (-1.0 / (0.025 * sampleRate)));

    // Has to come before the bypass gains are set further down, which read parameters.bypass.
    applyParameterState (false);
    delay.prepare (sampleRate, getCreationContext().seed);
    passTempo();

    // Half a second of quiet ends a tail, 22050 samples at 44.1 kHz.
    tailHoldSamples = (int)std::lround (sampleRate / 2.0);
    if (tailHoldSamples < 2)
        tailHoldSamples = 1;
    lastRms = 0.0f;
    tailThreshold = 1.0e-5f;
    inputActive = tailActive = false;
    blockEnergy = 0.0;
    blockEnergyCount = 0;
    silentSamples = 0;
    // The gain starts on its target, so the first block after prepare has no bypass fade.
    bypassGain = bypassTarget = parameters.bypass ? 1.0f : 0.0f;
    restingBypassed = false;
}

// Drops the sounding state but keeps the parameters, the tempo and the applied flags. A bypass
// fade in progress is cut short to its end.
void StereoDelayRackProcessor::reset() noexcept
{
    delay.reset();
    lastRms = 0.0f;
    inputActive = tailActive = false;
    blockEnergy = 0.0;
    blockEnergyCount = 0;
    silentSamples = 0;
    bypassGain = bypassTarget = parameters.bypass ? 1.0f : 0.0f;
    restingBypassed = false;
}

void StereoDelayRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // A block last applied by processBypassed has bypass forced on, so it must be applied again
    // without the forcing before parameters.bypass is read below.
    if (!appliedBlockCurrent || appliedForceBypass)
        applyParameterState (false);
    processInternal (buffer, !parameters.bypass);
}

void StereoDelayRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    // Resting, a changed block waits for the first block back (see the class comment).
    if ((!appliedBlockCurrent || !appliedForceBypass) && !restingBypassed)
        applyParameterState (true);
    processInternal (buffer, false);
}

// The same conditions under which passBypassedSilence accepts a block, plus prepared. Comparing
// the gain with exactly 1 works because the fade in processInternal sets it to the target once it
// is close enough.
bool StereoDelayRackProcessor::restsBypassed() const noexcept
{
    return prepared && bypassPassThroughEnabled && bypassGain == 1.0f && bypassTarget == 1.0f && delay.isPrepared() && delay.restsInSilence();
}

void StereoDelayRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    // The same block again (bit for bit) changes nothing: applying it once
    // is enough, as every step of the application is idempotent.
    if (block.count == parameterBlock.count && std::memcmp (block.values.data(), parameterBlock.values.data(), sizeof (block.values)) == 0)
        return;
    // Nothing reaches the engine yet, so several changes between two audio blocks cost one
    // application and the last one wins.
    parameterBlock = block;
    appliedBlockCurrent = false;
}

void StereoDelayRackProcessor::setHostContext (const RackHostContext& context) noexcept
{
    hostContext = context;
    passTempo();
}

// With active false the engine is fed zeros, so existing echoes ring on, while the input still
// reaches the output through the dry path.
void StereoDelayRackProcessor::processInternal (juce::AudioBuffer<float>& buffer, bool active) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    // Cleared before the early return, so a block that isn't processed can't leave an old claim of
    // rest standing.
    restingBypassed = false;
    if (!prepared || buffer.getNumChannels() < 2 || numSamples < 1)
        return;

    juce::ScopedNoDenormals noDenormals;
    // JUCE may skip work on a buffer that is still flagged clear, which would lose echoes written
    // over a silent input.
    buffer.setNotClear();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    inputActive = false;
    passedSilence = !active && passBypassedSilence (left, right, numSamples);
    if (passedSilence)
    {
        // A silent block still counts towards the hold, so that a tail can end while this path is
        // in use.
        blockEnergy = 0.0;
        blockEnergyCount = numSamples;
        updateTailState (numSamples);
        // What passBypassedSilence found still holds: a silent advance moves
        // only the write positions and the silent count.
        restingBypassed = true;
        return;
    }
    // Runs on the raw input before cleaning, hence its own finite test. It stops at the first
    // sample above 1e-7 in either channel. A bypassed block leaves the flag false, so only echoes
    // can keep its tail going.
    if (active)
        for (int i = 0; i < numSamples && !inputActive; ++i)
            inputActive = (std::isfinite (left[i]) && std::abs (left[i]) > 1.0e-7f) || (std::isfinite (right[i]) && std::abs (right[i]) > 1.0e-7f);

    // Compared after the loop to find out whether the engine had to recover somewhere within this
    // block.
    const auto recoveriesBefore = delay.getRecoveryCount();
    blockEnergy = 0.0;
    blockEnergyCount = 0;

    // Chunk by chunk: the cleaned input (kept in the buffer for the mix), the
    // delay's wet pairs and gains, then the mix.
    constexpr int chunk = MarlumeStereoDelay::maximumRun;
    // The aligned loads and stores below need 16-byte alignment. The host's buffer has no such
    // guarantee and is accessed with the unaligned forms.
    alignas (16) float inL[chunk], inR[chunk], wetL[chunk], wetR[chunk], dryGains[chunk], wetGains[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = std::min (chunk, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;
        // Four lanes at a time, then the rest.
        const auto whole = n & ~3;
        // All bits set or none: the AND passes the sample as it is or gives exactly +0, with no
        // branch per sample.
        const auto gate = _mm_castsi128_ps (_mm_set1_epi32 (active ? -1 : 0));
        for (int i = 0; i < whole; i += 4)
        {
            const auto xL = cleanInputFour (_mm_loadu_ps (l + i));
            const auto xR = cleanInputFour (_mm_loadu_ps (r + i));
            _mm_storeu_ps (l + i, xL);
            _mm_storeu_ps (r + i, xR);
            // The engine gets at most ±8 while the dry signal keeps its ±32: an input of 20 enters
            // the delay as 8 and the mix as 20.
            _mm_store_ps (inL + i, _mm_and_ps (gate, _mm_min_ps (_mm_max_ps (xL, _mm_set1_ps (-8.0f)), _mm_set1_ps (8.0f))));
            _mm_store_ps (inR + i, _mm_and_ps (gate, _mm_min_ps (_mm_max_ps (xR, _mm_set1_ps (-8.0f)), _mm_set1_ps (8.0f))));
        }
        for (int i = whole; i < n; ++i)
        {
            l[i] = cleanInput (l[i]);
            r[i] = cleanInput (r[i]);
            inL[i] = active ? std::clamp (l[i], -8.0f, 8.0f) : 0.0f;
            inR[i] = active ? std::clamp (r[i], -8.0f, 8.0f) : 0.0f;
        }

        if (delay.isPrepared())
        {
            delay.processBlock (inL, inR, wetL, wetR, dryGains, wetGains, n);
        }
        else
        {
            // Without a prepared engine these gains make the mix return the cleaned input.
            std::fill_n (wetL, n, 0.0f);
            std::fill_n (wetR, n, 0.0f);
            std::fill_n (dryGains, n, 1.0f);
            std::fill_n (wetGains, n, 0.0f);
        }

        // The wet energy, in double lanes (left, right). The delay's wet
        // samples are finite, within ±32 and 0 below 1e-30 (it recovers or
        // flushes otherwise), so cleanInput would leave their squares as
        // they are.
        auto energy = _mm_setzero_pd();
        for (int i = 0; i < whole; i += 4)
        {
            const auto eL = _mm_load_ps (wetL + i);
            const auto eR = _mm_load_ps (wetR + i);
            // Interleaves to L0 R0 L1 R1 and L2 R2 L3 R3; movehl then brings the upper pair down
            // for widening. Squaring in double matters for faint echoes: 1e-30 squared is 1e-60,
            // which a float can't hold.
            const auto low = _mm_unpacklo_ps (eL, eR), high = _mm_unpackhi_ps (eL, eR);
            const auto a = _mm_cvtps_pd (low), b = _mm_cvtps_pd (_mm_movehl_ps (low, low));
            const auto c = _mm_cvtps_pd (high), d = _mm_cvtps_pd (_mm_movehl_ps (high, high));
            energy = _mm_add_pd (energy, _mm_add_pd (_mm_add_pd (_mm_mul_pd (a, a), _mm_mul_pd (b, b)), _mm_add_pd (_mm_mul_pd (c, c), _mm_mul_pd (d, d))));
        }
        alignas (16) double lanes[2];
        _mm_store_pd (lanes, energy);
        blockEnergy += lanes[0] + lanes[1];
        for (int i = whole; i < n; ++i)
        {
            const auto eL = cleanInput (wetL[i]);
            const auto eR = cleanInput (wetR[i]);
            blockEnergy += (double)eL * eL + (double)eR * eR;
        }
        // Counts stereo pairs, not single samples; updateTailState doubles it for the mean.
        blockEnergyCount += n;

        const auto mixChannel = [] (float x, float w, float dryGain, float wetGain, float bypass)
        {
            // The bypass raises the dry part to unity and leaves the wet part alone. With x = 1, w
            // = 0.5, dry gain 0.6 and wet gain 0.4, y is 0.8; full bypass gives 1.2 and half
            // bypass 1.0.
            const auto y = dryGain * x + wetGain * w;
            return cleanInput (y + bypass * ((x + wetGain * w) - y));
        };
        if (bypassGain == bypassTarget)
        {
            // The bypass fade at rest stays where it is: four lanes at a time.
            const auto b = bypassGain;
            const auto bypass = _mm_set1_ps (b);
            for (int i = 0; i < whole; i += 4)
            {
                const auto dryGain = _mm_load_ps (dryGains + i), wetGain = _mm_load_ps (wetGains + i);
                // Follows mixChannel's order of operations. Changing one without the other would
                // make a sample's value depend on whether it falls in a group of four or in the
                // rest.
                for (auto [io, w] : {std::pair{l, wetL}, std::pair{r, wetR}})
                {
                    const auto x = _mm_loadu_ps (io + i);
                    const auto wet = _mm_mul_ps (wetGain, _mm_load_ps (w + i));
                    const auto y = _mm_add_ps (_mm_mul_ps (dryGain, x), wet);
                    _mm_storeu_ps (io + i, cleanInputFour (_mm_add_ps (y, _mm_mul_ps (bypass, _mm_sub_ps (_mm_add_ps (x, wet), y)))));
                }
            }
            for (int i = whole; i < n; ++i)
            {
                l[i] = mixChannel (l[i], wetL[i], dryGains[i], wetGains[i], b);
                r[i] = mixChannel (r[i], wetR[i], dryGains[i], wetGains[i], b);
            }
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            // Within 1e-7 of the target, or where a step no longer moves it
            // (near 1 the float glide stalls some 4e-5 short), it lands.
            const auto previous = bypassGain;
            // One step per pair, shared by both channels, so left and right fade together.
            bypassGain += bypassCoefficient * (bypassTarget - bypassGain);
            if (std::abs (bypassTarget - bypassGain) <= 1.0e-7f || bypassGain == previous)
                bypassGain = bypassTarget;
            l[i] = mixChannel (l[i], wetL[i], dryGains[i], wetGains[i], bypassGain);
            r[i] = mixChannel (r[i], wetR[i], dryGains[i], wetGains[i], bypassGain);
        }
    }

    if (delay.getRecoveryCount() == recoveriesBefore)
        updateTailState (numSamples);
    else
    {
        // After a recovery the tail is over at once, without the half-second hold, and the energy
        // measured in this block is dropped.
        lastRms = 0.0f;
        inputActive = tailActive = false;
        blockEnergy = 0.0;
        blockEnergyCount = 0;
        silentSamples = 0;
    }
    // Taken last, when the fade and the engine have moved on, so it describes the state the next
    // block will meet.
    restingBypassed = !active && restsBypassed();
}

void StereoDelayRackProcessor::updateTailState (int numSamples) noexcept
{
    {
        // Mean over both channels, hence the factor 2; the maximum keeps an empty count from
        // dividing by zero.
        lastRms = (float)std::sqrt (blockEnergy / (2.0 * std::max (1, blockEnergyCount)));
        if (inputActive || lastRms > tailThreshold)
        {
            tailActive = true;
            silentSamples = 0;
        }
        else if (tailActive)
        {
            // Counts whole blocks, so a tail ends on a block boundary: at 44.1 kHz with blocks of
            // 512 it takes 44 quiet blocks, 22528 samples. Any sound in between starts the count
            // again.
            silentSamples += numSamples;
            if (silentSamples >= tailHoldSamples)
                tailActive = false;
        }
    }
}

bool StereoDelayRackProcessor::passBypassedSilence (float* left, float* right, int numSamples) noexcept
{
    // Declines before anything has been changed, so the caller can send the same input down the
    // general path.
    if (!bypassPassThroughEnabled || bypassGain != 1.0f || bypassTarget != 1.0f || !delay.isPrepared() || !delay.restsInSilence())
        return false;

    // The wet pair is +0, so the mix gives y + ((x + 0) - y) with y = dryGain × x
    // for the cleaned input x: x itself while dryGain >= 1/2 (then y lies
    // within [x / 2, x] and x - y is exact), the cleaned input passing as it
    // is. The blocks here are chunks of the general path's length.
    const auto dryGain = delay.getDryGain();
    for (int start = 0; start < numSamples; start += MarlumeStereoDelay::maximumRun)
    {
        const auto n = std::min (MarlumeStereoDelay::maximumRun, numSamples - start);
        // The engine has to move on by the same number of samples as in the general path, or its
        // write positions would differ when the effect comes back.
        delay.advanceInSilence (n);
        for (auto* x : {left + start, right + start})
        {
            if (dryGain >= 0.5f)
            {
                cleanInPlace (x, n, wideScan);
                continue;
            }
            // Below one half, x - y may round, so the sum need not return x exactly; the whole mix
            // is computed to give the general path's samples. The added zeros stand for the silent
            // wet signal and turn -0 into +0.
            const auto gain = _mm_set1_ps (dryGain);
            const auto whole = n & ~3;
            for (int i = 0; i < whole; i += 4)
            {
                const auto v = cleanInputFour (_mm_loadu_ps (x + i));
                const auto y = _mm_add_ps (_mm_mul_ps (gain, v), _mm_setzero_ps());
                _mm_storeu_ps (x + i, cleanInputFour (_mm_add_ps (y, _mm_sub_ps (_mm_add_ps (v, _mm_setzero_ps()), y))));
            }
            for (int i = whole; i < n; ++i)
            {
                const auto v = cleanInput (x[i]);
                const auto y = dryGain * v + 0.0f;
                x[i] = cleanInput (y + ((v + 0.0f) - y));
            }
        }
    }
    return true;
}

// Estimates how long the echoes take to fall by 60 dB: the longer target delay times the number of
// repeats needed. At 0.5 s and feedback 0.5, q is 0.4975, which takes about 9.9 repeats or 4.9 s.
// Cross feedback isn't considered.
double StereoDelayRackProcessor::getEstimatedTailSeconds() const noexcept
{
    if (!prepared)
        return 0.0;

    const auto& controller = delay.getTimeController();
    const auto& targets = controller.getTargetSamples();
    auto t = std::max (targets[0], targets[1]) / controller.getSampleRate();
    // Also catches a division by a zero sample rate, which gives infinity or NaN.
    if (!std::isfinite (t) || t < 0.0)
        t = 0.0;
    t = std::min (t, StereoDelayConfig::maximumDelaySeconds);
    if (!(t > 0.0))
        return 0.0;

    const auto f = parameters.feedback;
    if (!std::isfinite (f) || f < 0.0f)
        return t;
    // The factor keeps q below 1 even at full feedback, so the logarithm is never 0. Full feedback
    // at 0.5 s would come to some 689 s and is cut to 30.
    const auto q = std::min (1.0, (double)f) * 0.995;
    if (q <= 1.0e-6)
        return t;
    // For q below 0.001 less than one repeat would be enough, but the first echo still has to
    // sound, so one delay is the least.
    const auto tail = std::max (1.0, -3.0 / std::log10 (q)) * t;
    if (!std::isfinite (tail))
        return 30.0;
    return std::clamp (tail, t, 30.0);
}
} // namespace marlume::fx
