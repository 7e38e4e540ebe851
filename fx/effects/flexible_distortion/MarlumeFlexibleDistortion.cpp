#include "fx/effects/flexible_distortion/MarlumeFlexibleDistortion.h"

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionRates.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace marlume::fx
{
namespace
{
constexpr float halfPi = 1.57079632679489661923f;

float clampedOr (float x, float low, float high, float fallback) noexcept
{
    return std::isfinite (x) ? std::clamp (x, low, high) : fallback;
}

using distortion::Float4;
namespace lanes = distortion::lanes;

/** applySafety on a buffer: four samples at a time while they are within
    ±8 (the flush only), the knee through the scalar call. */
__attribute__ ((always_inline)) inline void applySafetyTo (float* x, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto v = lanes::load (x + i);
        const auto magnitude = lanes::magnitude (v);
        const auto within = magnitude <= 8.0f;
        if (within[0] && within[1] && within[2] && within[3])
            lanes::store (x + i, lanes::select (magnitude < 1.0e-25f, lanes::splat<Float4> (0.0f), v));
        else
            for (int j = i; j < i + 4; ++j)
                x[j] = MarlumeFlexibleDistortion::applySafety (x[j]);
    }
    for (; i < n; ++i)
        x[i] = MarlumeFlexibleDistortion::applySafety (x[i]);
}

/** The lane's base-rate stages after the shaper (DC blocker, tone tilt,
    post-filter and level) while none of them glides: one stereo frame at a
    time through all four, each stage's own step on the frame's lanes, so the
    same samples as the stages one after the other. */
template <int response>
__attribute__ ((always_inline)) inline void runSettledStages (DistortionDcBlocker& dcBlocker, DistortionToneTilt& tilt, DistortionMultimodeFilter& filter, const DistortionMultimodeFilter::CoreCoefficients& c,
                       float gain, float* left, float* right, int n) noexcept
{
    auto dc = dcBlocker.loadLanes();
    auto lowPass = tilt.loadLanes();
    auto svf = filter.loadLanes();
    const auto pole = dcBlocker.getPole();
    const auto coefficient = tilt.getCoefficient(), low = tilt.getLowGain(), high = tilt.getHighGain();
    const auto frame = [&] (Float4 x) __attribute__ ((always_inline))
    {
        // Each stage's output is finite: the next takes it without its input check.
        x = DistortionDcBlocker::step (dc.x1, dc.y1, x, pole);
        x = DistortionToneTilt::stepSide<Float4, true> (lowPass, x, coefficient, low, high);
        return DistortionMultimodeFilter::settledFrame<response, true> (svf.ic1, svf.ic2, x, c) * gain;
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 frames[4];
        distortion::lanes::toStereoFrames (left + i, right + i, frames);
        for (auto& f : frames)
            f = frame (f);
        distortion::lanes::fromStereoFrames (frames, left + i, right + i);
    }
    for (; i < n; ++i)
    {
        const auto out = frame (Float4{left[i], right[i], left[i], right[i]});
        left[i] = out[0];
        right[i] = out[1];
    }
    dcBlocker.storeLanes (dc);
    tilt.storeLanes (lowPass);
    filter.storeLanes (svf);
}

/** runSettledStages in the VEX encoding (where the processor has AVX): the same samples. */
template <int response>
__attribute__ ((target ("avx"))) void runSettledStagesVex (DistortionDcBlocker& dcBlocker, DistortionToneTilt& tilt, DistortionMultimodeFilter& filter,
                                                          const DistortionMultimodeFilter::CoreCoefficients& c, float gain, float* left, float* right, int n) noexcept
{
    runSettledStages<response> (dcBlocker, tilt, filter, c, gain, left, right, n);
}

template <int response>
void settledStages (bool vex, DistortionDcBlocker& dcBlocker, DistortionToneTilt& tilt, DistortionMultimodeFilter& filter, const DistortionMultimodeFilter::CoreCoefficients& c,
                    float gain, float* left, float* right, int n) noexcept
{
    if (vex)
        runSettledStagesVex<response> (dcBlocker, tilt, filter, c, gain, left, right, n);
    else
        runSettledStages<response> (dcBlocker, tilt, filter, c, gain, left, right, n);
}

void ensureSize (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != numSamples)
        buffer.setSize (2, numSamples);
}
} // namespace

//==============================================================================
void MarlumeFlexibleDistortion::LinearSmoother::prepare (double rate, double seconds, float initial) noexcept
{
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
    rampSeconds = seconds > 0.0 ? seconds : 0.0;
    reset (initial);
}

void MarlumeFlexibleDistortion::LinearSmoother::reset (float value) noexcept
{
    ramp.setCurrentAndTargetValue (std::isfinite (value) ? value : 0.0f);
}

void MarlumeFlexibleDistortion::LinearSmoother::setTarget (float value) noexcept
{
    if (!std::isfinite (value))
        value = 0.0f;
    if (std::abs (value - ramp.getTargetValue()) <= 1.0e-7f)
        return;
    ramp.restart (value, (int)std::lround (sampleRate * rampSeconds));
}

//==============================================================================
MarlumeFlexibleDistortion::MarlumeFlexibleDistortion() = default;
MarlumeFlexibleDistortion::~MarlumeFlexibleDistortion() = default;

FlexibleDistortionParameters MarlumeFlexibleDistortion::sanitiseParameters (FlexibleDistortionParameters p, double rate) noexcept
{
    p.mode = toDistortionMode (static_cast<int> (p.mode));
    p.drive = clampedOr (p.drive, 0.0f, 1.0f, 0.0f);
    p.bias = clampedOr (p.bias, -1.0f, 1.0f, 0.0f);
    p.tone = clampedOr (p.tone, -1.0f, 1.0f, 0.0f);
    p.dynamics = clampedOr (p.dynamics, 0.0f, 1.0f, 0.0f);
    p.mix = clampedOr (p.mix, 0.0f, 1.0f, 0.0f);
    p.characterAmount = clampedOr (p.characterAmount, 0.0f, 1.0f, 1.0f);
    if (p.noiseMode < 0 || p.noiseMode > 2)
        p.noiseMode = 0;
    p.preFilter = DistortionFilterParameters::sanitised (p.preFilter, rate);
    p.postFilter = DistortionFilterParameters::sanitised (p.postFilter, rate);
    return p;
}

float MarlumeFlexibleDistortion::applySafety (float x) noexcept
{
    if (!std::isfinite (x))
        return 0.0f;
    const auto magnitude = std::abs (x);
    if (magnitude <= 8.0f)
        return distortion::flush (x);
    return std::copysign (8.0f + 8.0f * std::tanh ((magnitude - 8.0f) / 8.0f), x);
}

float MarlumeFlexibleDistortion::getModeCrossfadePosition() const noexcept
{
    return crossfadeRemaining > 0 ? 1.0f - (float)crossfadeRemaining / (float)crossfadeLength : 1.0f;
}

void MarlumeFlexibleDistortion::prepare (double rate, int blockSize, FlexibleDistortionParameters newParameters, std::uint64_t seed)
{
    sampleRate = distortion::sanitisedRate (rate);
    maximumBlockSize = std::max (1, blockSize);
    parameters = sanitiseParameters (newParameters, sampleRate);
    vexEncoding = avxAllowed && juce::SystemStats::hasAVX();

    preFilter.prepare (sampleRate, parameters.preFilter);
    for (auto& lane : lanes)
        lane.prepare (sampleRate, maximumBlockSize, parameters);

    dryDelayLatency = std::max (0, lanes[0].getLatencySamples());
    dryDelayLength = (size_t)dryDelayLatency + 1;
    dryDelayLeft.assign (dryDelayLength, 0.0f);
    dryDelayRight.assign (dryDelayLength, 0.0f);
    dryDelayWriteIndex = 0;
    dryDelayEnabled = true;

    ensureSize (dryBuffer, maximumBlockSize);
    ensureSize (wetInputBuffer, maximumBlockSize);
    for (auto& b : laneBuffers)
        ensureSize (b, maximumBlockSize);

    mixSmoother.prepare (sampleRate, 0.03, parameters.mix);
    bypassSmoother.prepare (sampleRate, 0.02, parameters.bypass ? 1.0f : 0.0f);

    characterNoise.amountTarget = parameters.characterAmount;
    characterNoise.prepare (sampleRate, seed, noiseSalt, 0, 0.025, 0.12, 5400.0);
    characterNoise.mode = parameters.noiseMode;

    activeLane = 0;
    pendingLane = 1;
    crossfadeLength = distortion::samplesFor (0.06, sampleRate);
    crossfadeRemaining = 0;
    prepared = true;
    reset();
}

void MarlumeFlexibleDistortion::reset() noexcept
{
    preFilter.reset();
    std::fill (dryDelayLeft.begin(), dryDelayLeft.end(), 0.0f);
    std::fill (dryDelayRight.begin(), dryDelayRight.end(), 0.0f);
    dryDelayWriteIndex = 0;
    for (auto& lane : lanes)
        lane.reset();
    dryBuffer.clear();
    wetInputBuffer.clear();
    for (auto& b : laneBuffers)
        b.clear();
    mixSmoother.reset (parameters.mix);
    bypassSmoother.reset (parameters.bypass ? 1.0f : 0.0f);
    characterNoise.reset();
    crossfadeRemaining = 0;
}

void MarlumeFlexibleDistortion::setParameters (FlexibleDistortionParameters newParameters) noexcept
{
    parameters = sanitiseParameters (newParameters, sampleRate);
}

void MarlumeFlexibleDistortion::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const auto total = buffer.getNumSamples();
    if (!prepared || buffer.getNumChannels() < 2 || total < 1)
        return;

    for (int start = 0; start < total; start += maximumBlockSize)
        processChunk (buffer, start, std::min (maximumBlockSize, total - start));
}

void MarlumeFlexibleDistortion::beginModeTransitionIfNeeded() noexcept
{
    if (crossfadeRemaining > 0 || parameters.mode == lanes[(size_t)activeLane].getMode())
        return;
    pendingLane = 1 - activeLane;
    lanes[(size_t)pendingLane].configureMode (parameters.mode, parameters);
    crossfadeRemaining = crossfadeLength;
}

void MarlumeFlexibleDistortion::delayDry (float* dryLeft, float* dryRight, int n) noexcept
{
    // The dry pair comes out dryDelayLatency samples later.
    if (!dryDelayEnabled || dryDelayLatency == 0)
        return;

    for (int i = 0; i < n; ++i)
    {
        auto next = dryDelayWriteIndex + 1;
        if (next == dryDelayLength)
            next = 0;
        const auto outLeft = dryDelayLeft[next];
        const auto outRight = dryDelayRight[next];
        dryDelayLeft[dryDelayWriteIndex] = dryLeft[i];
        dryDelayRight[dryDelayWriteIndex] = dryRight[i];
        dryDelayWriteIndex = next;
        dryLeft[i] = outLeft;
        dryRight[i] = outRight;
    }
}

__attribute__ ((always_inline)) inline void MarlumeFlexibleDistortion::processChunkBody (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    auto* dryLeft = dryBuffer.getWritePointer (0);
    auto* dryRight = dryBuffer.getWritePointer (1);

    beginModeTransitionIfNeeded();
    preFilter.setParameters (parameters.preFilter);
    mixSmoother.setTarget (parameters.mix);
    bypassSmoother.setTarget (parameters.bypass ? 1.0f : 0.0f);

    characterNoise.amountTarget = parameters.characterAmount;
    characterNoise.mode = parameters.noiseMode;
    if (characterNoise.mode == 0)
        characterNoise.envelope = characterNoise.gate = 0.0f;

    // Inputs: the dry pair as it came, the wet input 6 dB down.
    auto* wetLeft = wetInputBuffer.getWritePointer (0);
    auto* wetRight = wetInputBuffer.getWritePointer (1);
    if (buffer.hasBeenCleared())
    {
        std::fill (dryLeft, dryLeft + n, 0.0f);
        std::fill (dryRight, dryRight + n, 0.0f);
    }
    else
    {
        std::copy_n (buffer.getReadPointer (0, start), n, dryLeft);
        std::copy_n (buffer.getReadPointer (1, start), n, dryRight);
    }

    for (int i = 0; i < n; ++i)
    {
        wetLeft[i] = dryLeft[i] * wetInputGain;
        wetRight[i] = dryRight[i] * wetInputGain;
    }

    delayDry (dryLeft, dryRight, n);

    preFilter.processBlock (wetLeft, wetRight, n);

    const auto runLane = [&] (int index)
    {
        auto& lane = lanes[(size_t)index];
        auto& laneBuffer = laneBuffers[(size_t)index];
        lane.setContinuousParameters (parameters);
        laneBuffer.copyFrom (0, 0, wetInputBuffer, 0, 0, n);
        laneBuffer.copyFrom (1, 0, wetInputBuffer, 1, 0, n);
        lane.process (juce::dsp::AudioBlock<float> (laneBuffer).getSubBlock (0, (size_t)n), dryLeft, dryRight, n);
    };
    const auto fading = crossfadeRemaining > 0;
    runLane (activeLane);
    if (fading)
        runLane (pendingLane);

    auto* outLeft = buffer.getWritePointer (0, start);
    auto* outRight = buffer.getWritePointer (1, start);

    // No crossfade, no noise and both smoothers at rest: the mix and the
    // bypass blend take constant gains, four samples at a time.
    if (!fading && characterNoise.mode == 0 && !mixSmoother.isRamping() && !bypassSmoother.isRamping())
    {
        const auto m = std::clamp (mixSmoother.next(), 0.0f, 1.0f);
        const auto dryGain = std::sqrt (1.0f - m), wetGain = std::sqrt (m);
        const auto b = std::clamp (bypassSmoother.next(), 0.0f, 1.0f);
        const auto* wetL = laneBuffers[(size_t)activeLane].getReadPointer (0);
        const auto* wetR = laneBuffers[(size_t)activeLane].getReadPointer (1);
        const auto blend = [dryGain, wetGain, b] (auto dry, auto wet)
        {
            auto out = dry * dryGain + wet * wetGain;
            return out + (dry - out) * b;
        };
        int i = 0;
        if (b >= 1.0f)
        {
            std::copy_n (dryLeft, n, outLeft);
            std::copy_n (dryRight, n, outRight);
        }
        else
        {
            for (; i + 4 <= n; i += 4)
            {
                lanes::store (outLeft + i, blend (lanes::load (dryLeft + i), lanes::load (wetL + i)));
                lanes::store (outRight + i, blend (lanes::load (dryRight + i), lanes::load (wetR + i)));
            }
            for (; i < n; ++i)
            {
                outLeft[i] = blend (dryLeft[i], wetL[i]);
                outRight[i] = blend (dryRight[i], wetR[i]);
            }
        }
        applySafetyTo (outLeft, n);
        applySafetyTo (outRight, n);
        return;
    }

    auto gainsMix = 0.0f, dryGain = 1.0f, wetGain = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto* active = &laneBuffers[(size_t)activeLane];
        auto wl = active->getSample (0, i);
        auto wr = active->getSample (1, i);
        if (crossfadeRemaining > 0)
        {
            const auto& pending = laneBuffers[(size_t)pendingLane];
            const auto p = 1.0f - (float)crossfadeRemaining / (float)crossfadeLength;
            const auto fadeOut = std::cos (p * halfPi), fadeIn = std::sin (p * halfPi);
            wl = wl * fadeOut + pending.getSample (0, i) * fadeIn;
            wr = wr * fadeOut + pending.getSample (1, i) * fadeIn;
            if (--crossfadeRemaining == 0)
                activeLane = pendingLane;
        }

        if (characterNoise.mode != 0)
            characterNoise.processWetSample (wl, wr, wl, wr, !parameters.bypass);

        // The equal-power gains change only while the mix moves.
        const auto m = std::clamp (mixSmoother.next(), 0.0f, 1.0f);
        if (m != gainsMix)
        {
            gainsMix = m;
            dryGain = std::sqrt (1.0f - m);
            wetGain = std::sqrt (m);
        }
        auto l = dryLeft[i] * dryGain + wl * wetGain;
        auto r = dryRight[i] * dryGain + wr * wetGain;

        // At a full bypass the dry sample itself, not a blend that rounds near it.
        const auto b = std::clamp (bypassSmoother.next(), 0.0f, 1.0f);
        if (b >= 1.0f)
        {
            l = dryLeft[i];
            r = dryRight[i];
        }
        else
        {
            l += (dryLeft[i] - l) * b;
            r += (dryRight[i] - r) * b;
        }

        outLeft[i] = applySafety (l);
        outRight[i] = applySafety (r);
    }
}

void MarlumeFlexibleDistortion::processChunk (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    if (vexEncoding)
        processChunkVex (buffer, start, n);
    else
        processChunkBody (buffer, start, n);
}

// The same operations in the VEX encoding (where the processor has AVX): the same samples.
__attribute__ ((target ("avx"))) void MarlumeFlexibleDistortion::processChunkVex (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    processChunkBody (buffer, start, n);
}

//==============================================================================
double MarlumeFlexibleDistortion::WetLane::coreRate() const noexcept
{
    return runsAtBaseRate (mode) ? sampleRate : sampleRate * oversampling.getFactor();
}

void MarlumeFlexibleDistortion::WetLane::prepare (double rate, int blockSize, const FlexibleDistortionParameters& parameters)
{
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
    maximumBlockSize = std::max (1, blockSize);
    vexEncoding = avxAllowed && juce::SystemStats::hasAVX();
    oversampling.prepare (sampleRate, maximumBlockSize);
    shadowOversampling.prepare (sampleRate, maximumBlockSize);
    if (shadowBuffer.getNumChannels() != 2 || shadowBuffer.getNumSamples() != maximumBlockSize)
        shadowBuffer.setSize (2, maximumBlockSize);

    const auto analogueRate = sampleRate * oversampling.getFactor();
    diodeTable = diodeTables->forRate (analogueRate);
    core.prepareCircuitRestStates (analogueRate, sampleRate, diodeTable.get());

    // The down-sampler's step response, on the shadow's oversampler (reset after).
    downStepResponse.clear();
    if (shadowOversampling.isEnabled())
    {
        constexpr size_t longest = 8192;
        downStepResponse.reserve (longest);
        juce::AudioBuffer<float> chunk (2, maximumBlockSize);
        while (downStepResponse.size() < longest)
        {
            chunk.clear();
            auto block = juce::dsp::AudioBlock<float> (chunk);
            auto up = shadowOversampling.processUp (block);
            up.fill (1.0f);
            shadowOversampling.processDown (block);
            const auto* y = chunk.getReadPointer (0);
            downStepResponse.insert (downStepResponse.end(), y, y + maximumBlockSize);
            const auto settledFrom = std::find_if (downStepResponse.rbegin(), downStepResponse.rend(), [] (float v) { return std::abs (v - 1.0f) > 1.0e-7f; });
            if (settledFrom != downStepResponse.rbegin() && std::distance (downStepResponse.rbegin(), settledFrom) >= 64)
            {
                downStepResponse.resize ((size_t)std::distance (settledFrom, downStepResponse.rend()));
                break;
            }
        }
        shadowOversampling.reset();
    }
    mode = toDistortionMode (static_cast<int> (parameters.mode));
    prepareStages (parameters);
}

void MarlumeFlexibleDistortion::WetLane::setAvxEnabled (bool allowed) noexcept
{
    avxAllowed = allowed;
    oversampling.setVexEncoding (allowed);
    shadowOversampling.setVexEncoding (allowed);
    core.setEightLanes (allowed);
    postFilter.setVexEncoding (allowed);
    dynamicsRestorer.setVexEncoding (allowed);
}

void MarlumeFlexibleDistortion::WetLane::configureMode (DistortionMode newMode, const FlexibleDistortionParameters& parameters) noexcept
{
    mode = toDistortionMode (static_cast<int> (newMode));
    oversampling.reset();
    prepareStages (parameters);
    shadowOversampling.reset();
}

void MarlumeFlexibleDistortion::WetLane::prepareStages (const FlexibleDistortionParameters& p) noexcept
{
    core.prepare (coreRate(), mode, p.drive, p.bias, p.characterAmount);
    dcBlocker.prepare (sampleRate, mode);
    toneTilt.prepare (sampleRate, p.tone);
    postFilter.prepare (sampleRate, p.postFilter);
    levelCompensator.prepare (sampleRate, mode, p.drive, p.bias);
    dynamicsRestorer.prepare (sampleRate, p.dynamics);
    captureTransient = true;
    cancellingTransient = false;
}

void MarlumeFlexibleDistortion::WetLane::setContinuousParameters (const FlexibleDistortionParameters& p) noexcept
{
    core.setMode (mode);
    core.setTargets (p.drive, p.bias, p.characterAmount);
    dcBlocker.setMode (mode);
    toneTilt.setTone (p.tone);
    postFilter.setParameters (p.postFilter);
    levelCompensator.setControls (mode, p.drive, p.bias);
    dynamicsRestorer.setAmount (p.dynamics);
}

void MarlumeFlexibleDistortion::WetLane::reset() noexcept
{
    oversampling.reset();
    core.reset();
    dcBlocker.reset();
    toneTilt.reset();
    postFilter.reset();
    levelCompensator.reset();
    dynamicsRestorer.reset();
    shadowOversampling.reset();
    captureTransient = true;
    cancellingTransient = false;
}

void MarlumeFlexibleDistortion::WetLane::runShaper (DistortionOversamplingStage& stage, DistortionNonlinearCore& shaper, juce::dsp::AudioBlock<float>& block) noexcept
{
    if (!stage.isEnabled())
        return;

    // The base-rate shapes still pass the oversampling filters, so every mode has the same latency.
    auto up = stage.processUp (block);
    if (!runsAtBaseRate (mode))
        shaper.processBlock (up);
    stage.processDown (block);
    if (runsAtBaseRate (mode))
        shaper.processBlock (block);
}

void MarlumeFlexibleDistortion::WetLane::captureShadow() noexcept
{
    shadowCore = core;
    shadowDcBlocker = dcBlocker;
    transientSamples = quietSamples = 0;
    shadowPrevious = {};
    captureTransient = false;
    cancellingTransient = true;

    // A memoryless shape with settled controls turns silence into a
    // constant: one sample of it is the whole shaper's part of the shadow.
    shadowIsConstant = !isAnalogueMode (mode) && shadowCore.isSettled();
    if (shadowIsConstant)
    {
        float left = 0.0f, right = 0.0f;
        float* channels[]{&left, &right};
        auto one = juce::dsp::AudioBlock<float> (channels, 2, 1);
        auto probe = shadowCore;
        probe.processBlock (one);
        shadowLevels = {left, right};
    }
}

void MarlumeFlexibleDistortion::WetLane::cancelTransient (juce::dsp::AudioBlock<float>& block, int n) noexcept
{
    // The shadow path hears silence from the state the lane started from: its
    // output is the lane's own start-up response (the bias offset's DC step
    // decaying through the DC blocker), which is taken off the main path.
    auto shadow = juce::dsp::AudioBlock<float> (shadowBuffer).getSubBlock (0, (size_t)n);
    if (shadowIsConstant)
    {
        // The constant through the down-sampler (linear: its step response
        // scaled, the same within float rounding); the base-rate shapes come
        // after it, so theirs is the constant from the first sample.
        const auto oversampled = !runsAtBaseRate (mode) && oversampling.isEnabled();
        for (int c = 0; c < 2; ++c)
        {
            auto* y = shadow.getChannelPointer ((size_t)c);
            for (int i = 0; i < n; ++i)
            {
                const auto k = (size_t)transientSamples + (size_t)i;
                y[i] = shadowLevels[(size_t)c] * (oversampled && k < downStepResponse.size() ? downStepResponse[k] : 1.0f);
            }
        }
    }
    else
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (shadowBuffer.getWritePointer (c), n);
        runShaper (shadowOversampling, shadowCore, shadow);
    }
    shadowDcBlocker.processBlock (shadow.getChannelPointer (0), shadow.getChannelPointer (1), n);

    const auto hold = std::max (1, (int)std::floor (2.0 * sampleRate));
    const auto fade = std::max (1, (int)std::floor (0.01 * sampleRate));
    const auto quietLimit = std::max (1, (int)std::floor (0.02 * sampleRate));
    const auto steady = shadowCore.isSettled();

    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);
    const auto* shadowLeft = shadow.getChannelPointer (0);
    const auto* shadowRight = shadow.getChannelPointer (1);
    // Quiet: the shadow under 1e-9, or only a toggle of a few float steps at
    // Nyquist (a settled constant the down-sampler's rounding turns into
    // ±1 step for ever: its neighbours cancel within 1e-9).
    auto [previousLeft, previousRight] = shadowPrevious;
    for (int i = 0; i < n; ++i)
    {
        const auto w = std::clamp ((float)(transientSamples + i - hold) / (float)fade, 0.0f, 1.0f);
        const auto g = 1.0f - w * w * (3.0f - 2.0f * w);
        const auto sl = shadowLeft[i], sr = shadowRight[i];
        left[i] -= g * sl;
        right[i] -= g * sr;
        const auto size = std::max (std::abs (sl), std::abs (sr));
        const auto quiet = size < 1.0e-9f || (size < 1.0e-7f && std::max (std::abs (sl + previousLeft), std::abs (sr + previousRight)) < 1.0e-9f);
        quietSamples = steady && quiet ? quietSamples + 1 : 0;
        previousLeft = sl;
        previousRight = sr;
    }
    shadowPrevious = {previousLeft, previousRight};

    transientSamples += n;
    if (quietSamples >= quietLimit || transientSamples >= hold + fade)
        cancellingTransient = false;
}

__attribute__ ((always_inline)) inline void MarlumeFlexibleDistortion::WetLane::processBody (juce::dsp::AudioBlock<float> block, const float* dryLeft, const float* dryRight, int n) noexcept
{
    if (n <= 0 || block.getNumChannels() != 2)
        return;
    n = std::min ({n, (int)block.getNumSamples(), maximumBlockSize});
    block = block.getSubBlock (0, (size_t)n);

    if (captureTransient)
        captureShadow();

    runShaper (oversampling, core, block);

    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);

    // The level compensation, and +6 dB to undo the engine's −6 dB on the wet input.
    constexpr float restoreInputLevel = 1.9952623f;
    DistortionMultimodeFilter::CoreCoefficients filterCoefficients;
    if (settledStagesEnabled && !cancellingTransient && dcBlocker.isEnabled() && dcBlocker.isAtRest() && toneTilt.isEnabled() && toneTilt.isAtRest()
        && levelCompensator.isAtRest() && postFilter.getSettledCoefficients (filterCoefficients))
    {
        const auto gain = levelCompensator.getCurrentGain() * restoreInputLevel;
        // By response (the filter's type: 0 off, 1 LP, 2 HP, 3 BP, 4 notch).
        using Run = void (*) (bool, DistortionDcBlocker&, DistortionToneTilt&, DistortionMultimodeFilter&, const DistortionMultimodeFilter::CoreCoefficients&, float, float*, float*, int) noexcept;
        static constexpr Run byResponse[]{settledStages<0>, settledStages<1>, settledStages<2>, settledStages<3>, settledStages<4>};
        const auto response = std::min<size_t> ((size_t)postFilter.getType(), std::size (byResponse) - 1);
        byResponse[response](vexEncoding, dcBlocker, toneTilt, postFilter, filterCoefficients, gain, left, right, n);
    }
    else
    {
        dcBlocker.processBlock (left, right, n);

        if (cancellingTransient)
            cancelTransient (block, n);

        toneTilt.processBlock (left, right, n);

        postFilter.processBlock (left, right, n);

        int i = 0;
        if (levelCompensator.isAtRest())
        {
            const auto gain = levelCompensator.getCurrentGain() * restoreInputLevel;
            for (; i + 4 <= n; i += 4)
            {
                lanes::store (left + i, lanes::finiteOrZero (lanes::load (left + i)) * gain);
                lanes::store (right + i, lanes::finiteOrZero (lanes::load (right + i)) * gain);
            }
        }
        for (; i < n; ++i)
        {
            const auto gain = levelCompensator.nextGain() * restoreInputLevel;
            left[i] = (std::isfinite (left[i]) ? left[i] : 0.0f) * gain;
            right[i] = (std::isfinite (right[i]) ? right[i] : 0.0f) * gain;
        }
    }

    if (dynamicsRestorer.isEnabled() && dryLeft != nullptr && dryRight != nullptr)
        dynamicsRestorer.processBlock (dryLeft, dryRight, left, right, n);

    applySafetyTo (left, n);
    applySafetyTo (right, n);
}

void MarlumeFlexibleDistortion::WetLane::process (juce::dsp::AudioBlock<float> block, const float* dryLeft, const float* dryRight, int n) noexcept
{
    if (vexEncoding)
        processVex (block, dryLeft, dryRight, n);
    else
        processBody (block, dryLeft, dryRight, n);
}

// The same operations in the VEX encoding (where the processor has AVX): the same samples.
__attribute__ ((target ("avx"))) void MarlumeFlexibleDistortion::WetLane::processVex (juce::dsp::AudioBlock<float> block, const float* dryLeft, const float* dryRight, int n) noexcept
{
    processBody (block, dryLeft, dryRight, n);
}
} // namespace marlume::fx
