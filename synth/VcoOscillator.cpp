#include "synth/VcoOscillator.h"

#include "common/SampleSanitiser.h"
#include "common/PhaseRunSkip.h"
#include "synth/AudibleLaneMix.h"
#include "synth/SmoothstepFade.h"
#include "synth/VcoParameterRules.h"
#include "wavetable/WavetableLaneReaders.h"
#include "wavetable/WavetableMetadata.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>
#include <limits>
#include <numbers>
#include <optional>

namespace marlume::synth
{
namespace
{
using wavetable::DiscreteWaveformOscillator;
using wavetable::WavetableInterpolation;
using dsp::SampleSanitiser;
using wavetable::WavetableLaneBackend;
using wavetable::WavetableOscillator;

constexpr float audibleWeight = VcoUnisonMix::audibleWeight;
constexpr float tapScale = 0.70710677f;

/** How recomputeReadIncrement takes a lane's read increment: its increment
    (no rate), its frequency over the rate, or that with the drift's factor. */
enum class ReadIncrementRoad
{
    increment,
    frequency,
    drifting
};

/** Two neighbouring lanes' read increments by recomputeReadIncrement's
    product, minimum and quotient, the road taken once for a pass over the
    lanes. */
struct ReadIncrementPairs
{
    ReadIncrementPairs (double sampleRate, double nyquistHz, const VcoDrift& drift, const double* increments) noexcept
        : road (sampleRate <= 0.0 ? ReadIncrementRoad::increment : (drift.isActive() ? ReadIncrementRoad::drifting : ReadIncrementRoad::frequency)),
          rate (_mm_set1_pd (sampleRate)), nyquist (_mm_set1_pd (nyquistHz)), multipliers (drift.multipliers().data()), increments (increments)
    {
    }

    /** Lanes i and i + 1 at these frequencies. */
    [[gnu::always_inline]] __m128d operator() (std::size_t i, __m128d frequency) const noexcept
    {
        if (road == ReadIncrementRoad::increment)
            return _mm_loadu_pd (increments + i);
        if (road == ReadIncrementRoad::drifting)
            // std::min (f * m, nyquist) keeps the product unless nyquist is less.
            return _mm_div_pd (_mm_min_pd (nyquist, _mm_mul_pd (frequency, _mm_loadu_pd (multipliers + i))), rate);
        return _mm_div_pd (frequency, rate);
    }

    ReadIncrementRoad road;
    __m128d rate, nyquist;
    const double* multipliers;
    const double* increments;
};

double wrapOnce (double phase, double period) noexcept
{
    return phase >= period ? phase - period : phase;
}

/** Each sample's sums of audible (values: four lane values a sample) times its
    pans, into out. Four samples take one SSE lane each, so every
    sample's sums keep sum's lane order. */
void mixPanned (const AudibleLaneMix& audible, const float* values, const float* panLeft, const float* panRight, VcoStereoSample* out,
                int samples) noexcept
{
    int k = 0;
    for (; k + 4 <= samples; k += 4)
    {
        // Rows (a sample's lanes) to columns (a lane's samples).
        __m128 lane[4] = {_mm_loadu_ps (values + 4 * k), _mm_loadu_ps (values + 4 * k + 4), _mm_loadu_ps (values + 4 * k + 8),
                          _mm_loadu_ps (values + 4 * k + 12)};
        _MM_TRANSPOSE4_PS (lane[0], lane[1], lane[2], lane[3]);
        auto left = _mm_setzero_ps(), right = _mm_setzero_ps();
        for (std::size_t j = 0; j < audible.count; ++j)
        {
            const auto v = lane[audible.lanes[j] & 3];
            left = _mm_add_ps (left, _mm_mul_ps (_mm_set1_ps (audible.gains[j][0]), v));
            right = _mm_add_ps (right, _mm_mul_ps (_mm_set1_ps (audible.gains[j][1]), v));
        }
        left = _mm_mul_ps (left, _mm_loadu_ps (panLeft + k));
        right = _mm_mul_ps (right, _mm_loadu_ps (panRight + k));
        auto* pairs = reinterpret_cast<float*> (out + k);
        _mm_storeu_ps (pairs, _mm_unpacklo_ps (left, right));
        _mm_storeu_ps (pairs + 4, _mm_unpackhi_ps (left, right));
    }
    for (; k < samples; ++k)
    {
        const auto s = audible.sum (values + 4 * k);
        out[k] = {s[0] * panLeft[k], s[1] * panRight[k]};
    }
}

/** The lane phases stepped without drift, two at a time: p + increment, less
    one from 1 on, as wrapOnce does. */
void stepLanePhases (double* phases, const double* increments, int laneCount) noexcept
{
    std::size_t k = 0;
    for (; k + 1 < (std::size_t)laneCount; k += 2)
    {
        const auto p = _mm_add_pd (_mm_loadu_pd (phases + k), _mm_loadu_pd (increments + k));
        const auto wrap = _mm_cmpge_pd (p, _mm_set1_pd (1.0));
        _mm_storeu_pd (phases + k, _mm_or_pd (_mm_and_pd (wrap, _mm_sub_pd (p, _mm_set1_pd (1.0))), _mm_andnot_pd (wrap, p)));
    }
    for (; k < (std::size_t)laneCount; ++k)
        phases[k] = wrapOnce (phases[k] + increments[k], 1.0);
}

/** The lane count a batch read of laneCount lanes takes: 2, 4 or 8. */
int batchLanesFor (int laneCount) noexcept
{
    return laneCount <= 2 ? 2 : (laneCount <= 4 ? 4 : 8);
}

/** A unison run (see WavetableLaneRun) of the audible lanes, into stereo
    samples, pointing to the lane list and gains audible keeps. */
struct AudibleLaneRun
{
    wavetable::WavetableLaneRun run;

    AudibleLaneRun (const AudibleLaneMix& audible, const double* increments, int advancedLanes, double phaseOffset, float panLeft,
                    float panRight) noexcept
    {
        run.increments = increments;
        run.advancedLanes = advancedLanes;
        run.phaseOffset = phaseOffset;
        run.mixLanes = audible.runLanes.data();
        run.gainLeft = audible.runGainsLeft.data();
        run.gainRight = audible.runGainsRight.data();
        run.mixCount = (std::int32_t)audible.count;
        run.panLeft = panLeft;
        run.panRight = panRight;

        // Straight into the stereo samples: a left and a right float each.
        static_assert (sizeof (VcoStereoSample) == 2 * sizeof (float) && offsetof (VcoStereoSample, right) == sizeof (float));
        run.outputStride = 2;
    }

    AudibleLaneRun (const AudibleLaneRun&) = delete;
    AudibleLaneRun& operator= (const AudibleLaneRun&) = delete;
};

/** Reads lanes (2, 4 or 8) table lanes at once. */
void readTableLanes (const WavetableOscillator::PreparedRead& read, const double* phases, float* out, bool unit, int lanes,
                     WavetableLaneBackend backend) noexcept
{
    // Without a table crossfade the read is the current view's alone: its
    // lane reader directly, as the oscillator's lane reads call it.
    if (read.previous.level.frameA == nullptr)
    {
        if (lanes == 2)
            wavetable::detail::readPreparedViewLanes<2> (read.current, phases, out, unit, backend);
        else if (lanes == 4)
            wavetable::detail::readPreparedViewLanes<4> (read.current, phases, out, unit, backend);
        else
            wavetable::detail::readPreparedViewLanes<8> (read.current, phases, out, unit, backend);
        return;
    }

    if (lanes == 2)
        WavetableOscillator::readPreparedLanes2Hermite (read, phases, out, unit, backend);
    else if (lanes == 4)
        WavetableOscillator::readPreparedLanes4Hermite (read, phases, out, unit, backend);
    else
        WavetableOscillator::readPreparedLanes8Hermite (read, phases, out, unit, backend);
}
} // namespace

VcoOscillator::VcoOscillator() noexcept
    : cachedTotalSemitones (std::numeric_limits<double>::quiet_NaN())
{
    laneRatio.fill (1.0);
    drift.reset (sampleRate);
    parameters = VcoParameterRules::limited (parameters);
    wavePositionSmoother.setCurrentAndTargetValue (parameters.wavePosition);
    driftSmoother.setCurrentAndTargetValue (parameters.drift);
    panSmoother.setCurrentAndTargetValue (parameters.pan);
    spreadSmoother.setCurrentAndTargetValue (parameters.unisonSpread);
    blendSmoother.setCurrentAndTargetValue (parameters.unisonBlend);
    updateUnisonMixGains (parameters.unisonSpread, parameters.unisonBlend, parameters.unisonVoices);
    unisonMix.updatePan (parameters.pan);
}

// --- Queries -------------------------------------------------------------------

int VcoOscillator::effectiveDiscreteSource() const noexcept
{
    return hasUserWavetable() ? 0 : parameters.discreteSource;
}

int VcoOscillator::wantedSampleIndex() const noexcept
{
    return hasUserWavetable() ? 0 : parameters.sampleSource;
}

int VcoOscillator::discreteSelectionCount (int bankId) const noexcept
{
    const auto id = std::clamp (bankId, 0, wavetable::discreteAsset::numBanks - 1);
    if (wavetableBank != nullptr)
        return wavetableBank->getDiscreteSelectionCount (id);
    return wavetable::discreteAsset::metadata[(std::size_t)id].selectionCount;
}

float VcoOscillator::requestedSelectionPosition() const noexcept
{
    const auto count = discreteSelectionCount (discreteOscillator.getRequestedBankId());
    if (count < 2)
        return 0.0f;
    return (float)discreteOscillator.getRequestedSelection() / (float)(count - 1);
}

bool VcoOscillator::discreteSourceMaySound() const noexcept
{
    return (!hasUserWavetable() && parameters.discreteSource > 0) || discreteMixSmoother.getCurrentValue() > 0.0f || discreteMixSmoother.getTargetValue() > 0.0f;
}

bool VcoOscillator::discreteReadable() const noexcept
{
    return wavetableBank != nullptr && wavetableBank->isDiscreteReady() && DiscreteWaveformOscillator::viewIsValid (discreteOscillator.getCurrentView());
}

bool VcoOscillator::isSilent() const noexcept
{
    if (laneIncrement[0] <= 0.0)
        return true;
    if (sampleLayer.isActive())
        return false;
    if (!wavetableOscillator.isReady())
        return true;
    return effectiveDiscreteSource() > 0 && !discreteReadable();
}

bool VcoOscillator::smoothersAtRest() const noexcept
{
    return !(wavePositionSmoother.isSmoothing() || discreteMixSmoother.isSmoothing() || driftSmoother.isSmoothing() || panSmoother.isSmoothing() || spreadSmoother.isSmoothing() || blendSmoother.isSmoothing());
}

bool VcoOscillator::gainsCurrentFor (int laneCount) const noexcept
{
    return unisonMix.isCurrentFor (laneCount, spreadSmoother.getCurrentValue(), blendSmoother.getCurrentValue(), panSmoother.getCurrentValue());
}

bool VcoOscillator::staticConditionsHold() const noexcept
{
    return (hasUserWavetable() || parameters.sampleSource == 0) && sampleLayer.isIdle() && smoothersAtRest() && gainsCurrentFor (parameters.unisonVoices);
}

bool VcoOscillator::movingPositionConditionsHold (bool positionMoved) const noexcept
{
    // Every smoother but the wave position's and the pan's rests (with the
    // lane gains computed for them), no sample switch waits or fades, and
    // either the table alone is heard (no discrete weight, no sample), its
    // lanes read together, while the wave position ramps, or a sample plays
    // in the oscillator's place. Then a sample takes stepControls' short way
    // and reads the table (readOscillatorMix's short ways) or the sample
    // alone. Only setters that leave the fast paths change any of this, but
    // for the position's ramp, which each sample checks.
    const auto n = parameters.unisonVoices;
    const auto index = sampleLayer.getIndex();
    const auto table = index == 0 && (wavePositionSmoother.isSmoothing() || positionMoved) && effectiveDiscreteSource() <= 0
                    && SmoothstepFade::weight (discreteMixSmoother.getTargetValue()) <= 0.0f
                    && (n == 1 || (batchLaneReadsEnabled && unisonMix.weights()[1] > audibleWeight));
    return movingPositionStepsEnabled
        && !(discreteMixSmoother.isSmoothing() || driftSmoother.isSmoothing() || spreadSmoother.isSmoothing() || blendSmoother.isSmoothing())
        && unisonMix.gainsCurrentFor (n, spreadSmoother.getTargetValue(), blendSmoother.getTargetValue())
        && wantedSampleIndex() == index && sampleLayer.getFadeRemaining() <= 0 && (table || (index > 0 && sampleLayer.isActive()));
}

bool VcoOscillator::staticTableConditionsHold() const noexcept
{
    // On the static lanes, the general path's checks that can only change
    // through a setter that leaves the fast paths: the table alone is heard
    // (no discrete source or weight, no sample, no crossfade) and its lanes
    // are read together, so a sample reads the prepared read and steps on.
    return staticTableStepsEnabled && parameters.unisonVoices > 1 && staticControl.discreteWeight <= 0.0f && effectiveDiscreteSource() <= 0
        && sampleLayer.isIdle() && wantedSampleIndex() == 0 && batchLaneReadsEnabled && unisonMix.weights()[1] > audibleWeight
        && !wavetableOscillator.isTransitionRunning() && !discreteOscillator.isTransitionRunning();
}

bool VcoOscillator::settledConditionsHold() const noexcept
{
    return parameters.unisonVoices == 1 && !wavetableOscillator.isTransitionRunning() && !discreteOscillator.isTransitionRunning() && staticConditionsHold();
}

float VcoOscillator::getCurrentWavePosition() const noexcept
{
    if (effectiveDiscreteSource() <= 0)
        return wavePositionSmoother.getCurrentValue();
    return requestedSelectionPosition();
}

VcoOscillator::ProgressState VcoOscillator::getProgressState() const noexcept
{
    ProgressState s;
    s.lanePhase = lanePhase;
    s.laneIncrement = laneIncrement;
    s.laneReadIncrement = laneReadIncrement;
    s.laneFrequencyHz = laneFrequencyHz;
    s.driftPhaseA = drift.phasesA();
    s.driftPhaseB = drift.phasesB();
    s.driftMultiplier = drift.multipliers();
    s.driftCountdown = drift.getCountdown();
    s.mixGainCountdown = unisonMix.getCountdown();
    s.pitchRampRemaining = pitchRampRemaining;
    s.sampleIndex = sampleLayer.getIndex();
    s.sampleFadeRemaining = sampleLayer.getFadeRemaining();
    for (std::size_t k = 0; k < (std::size_t)maxLanes; ++k)
        s.sampleCursor[k] = sampleLayer.getCursorPosition ((int)k);
    s.driftActive = drift.isActive();
    return s;
}

// --- Set-up --------------------------------------------------------------------

void VcoOscillator::prepare (double newSampleRate) noexcept
{
    clearFastPaths();
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    nyquistHz = sampleRate * 0.5;

    wavetableOscillator.prepare (sampleRate);
    discreteOscillator.prepare (sampleRate);
    preblendedFrames.prepare (wavetable::maxFrameSize);

    if (!backendOverridden)
        laneBackend = juce::SystemStats::hasAVX() ? WavetableLaneBackend::avx : WavetableLaneBackend::scalar;

    wavePositionSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.002));
    discreteMixSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.015));
    driftSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.040));
    panSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.005));
    spreadSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.020));
    blendSmoother.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.020));

    wavePositionSmoother.setCurrentAndTargetValue (parameters.wavePosition);
    discreteMixSmoother.setCurrentAndTargetValue (!hasUserWavetable() && parameters.discreteSource >= 1 ? 1.0f : 0.0f);
    driftSmoother.setCurrentAndTargetValue (parameters.drift);
    panSmoother.setCurrentAndTargetValue (parameters.pan);
    spreadSmoother.setCurrentAndTargetValue (parameters.unisonSpread);
    blendSmoother.setCurrentAndTargetValue (parameters.unisonBlend);

    unisonMix.restartCountdown();
    updateUnisonMixGains (parameters.unisonSpread, parameters.unisonBlend, parameters.unisonVoices);
    unisonMix.updatePan (parameters.pan);

    drift.setSampleRate (sampleRate);
    refreshFrequencyState();
}

void VcoOscillator::setWavetableBank (const wavetable::WavetableBank* bank) noexcept
{
    clearFastPaths();
    preblendedFrames.invalidate();
    wavetableBank = bank;
    wavetableOscillator.setBank (bank);
    discreteOscillator.setBank (bank);
    wavetableOscillator.setTable (parameters.wavetableIndex);

    if (!hasUserWavetable() && parameters.discreteSource >= 1)
    {
        discreteOscillator.selectBank (std::min (parameters.discreteSource - 1, 4));
        discreteOscillator.setPosition (parameters.wavePosition);
    }

    if (deferMipRefresh)
    {
        mipRefreshPending = true;
    }
    else
    {
        wavetableOscillator.setFrequency (mipFrequencyHz);
        discreteOscillator.setFrequency (mipFrequencyHz);
    }

    updateDiscreteModeTarget (true);
}

void VcoOscillator::finishUserWavetableTransition() noexcept
{
    if (! wavetableOscillator.hasPreviousUserWavetable())
        return;

    clearFastPaths();
    settledReadValid = false;
    wavetableOscillator.clearPreviousUserWavetable();
}

void VcoOscillator::setUserWavetable (const wavetable::UserWavetable* table) noexcept
{
    if (table == userWavetable)
        return;

    const auto hadUserWavetable = hasUserWavetable();
    userWavetable = table;

    clearFastPaths();
    settledReadValid = false;
    preblendedFrames.invalidate();
    wavetableOscillator.invalidatePreparedReadCache();
    wavetableOscillator.setUserWavetable (table);

    if (table != nullptr)
    {
        discreteMixSmoother.setCurrentAndTargetValue (0.0f);
        discreteOscillator.snapToRequested();
        sampleLayer.resetNow (0);
        if (!hadUserWavetable)
            wavePositionSmoother.setCurrentAndTargetValue (parameters.wavePosition);
        return;
    }

    if (parameters.discreteSource > 0)
    {
        discreteOscillator.selectBank (std::min (parameters.discreteSource - 1, 4));
        discreteOscillator.setPosition (parameters.wavePosition);
        wavePositionSmoother.setCurrentAndTargetValue (requestedSelectionPosition());

        if (deferMipRefresh)
            mipRefreshPending = true;
        else
            discreteOscillator.setFrequency (mipFrequencyHz);
    }

    updateDiscreteModeTarget (!isPlaying());

    if (!isPlaying())
        resetSampleLayerNow();
    else
        takeSampleSourceSwitch();
}

void VcoOscillator::releaseCoefficientRows() noexcept
{
    settledMonoReady = settledReadValid = staticLanesReady = movingPositionReady = false;
    wavetableOscillator.invalidatePreparedReadCache();
}

void VcoOscillator::setCoefficientCache (wavetable::WavetableCoefficientCache* cache) noexcept
{
    clearFastPaths();
    settledReadValid = false;
    wavetableOscillator.setCoefficientCache (cache);
}

void VcoOscillator::setSampleBank (const EmbeddedSampleBank* bank) noexcept
{
    clearFastPaths();
    sampleLayer.setBank (bank);
}

// --- Control -------------------------------------------------------------------

void VcoOscillator::takeSampleSourceSwitch() noexcept
{
    if (sampleLayer.takeSwitch (wantedSampleIndex(), sampleRate))
        clearFastPaths();
}

VcoSampleLayer::Lanes VcoOscillator::sampleLanes (int laneCount) const noexcept
{
    return {laneReadIncrement.data(), unisonMix.weights().data(), unisonMix.gainsLeft().data(), unisonMix.gainsRight().data(), laneCount};
}

void VcoOscillator::reset() noexcept
{
    resetSampleLayerNow();

    if (hasUserWavetable() || wavetableOscillator.hasPreviousUserWavetable())
        wavetableOscillator.invalidatePreparedReadCache();

    settledMonoReady = settledReadValid = staticLanesReady = movingPositionReady = false;
    noteFrequencyHz = baseFrequencyHz = mipFrequencyHz = highestAudibleHz = 0.0;
    modulationSemitones = 0.0;
    pitchRampRemaining = 0;
    lanePhase = {};
    laneIncrement = {};
    laneReadIncrement = {};
    laneFrequencyHz = {};
    drift.reset (sampleRate);
    unisonMix.restartCountdown();
    driftSmoother.setCurrentAndTargetValue (parameters.drift);
    panSmoother.setCurrentAndTargetValue (parameters.pan);
    spreadSmoother.setCurrentAndTargetValue (parameters.unisonSpread);
    blendSmoother.setCurrentAndTargetValue (parameters.unisonBlend);
    phaseOffsetCycles = 0.0;
    wavetableOscillator.resetTransition();
    discreteOscillator.snapToRequested();
    updateDiscreteModeTarget (true);
}

void VcoOscillator::setParameters (const VcoParameters& newParameters) noexcept
{
    clearFastPaths();

    const auto previousSource = effectiveDiscreteSource();
    const auto previous = parameters;

    parameters = VcoParameterRules::limited (newParameters);

    const auto playing = isPlaying();

    if (!playing)
        resetSampleLayerNow();

    if (parameters.wavetableIndex != previous.wavetableIndex)
        wavetableOscillator.setTable (parameters.wavetableIndex);

    const auto source = effectiveDiscreteSource();

    if (source >= 1)
    {
        if (source != previousSource)
        {
            discreteOscillator.selectBank (std::min (source - 1, 4));

            if (previousSource == 0)
            {
                if (deferMipRefresh)
                    mipRefreshPending = true;
                else
                    discreteOscillator.setFrequency (mipFrequencyHz);
            }
        }

        if (!(playing && previousSource >= 1 && parameters.wavePosition == previous.wavePosition))
        {
            discreteOscillator.setPosition (parameters.wavePosition);
            if (!playing)
                discreteOscillator.snapToRequested();
        }

        if (!(playing && previousSource >= 1))
            wavePositionSmoother.setCurrentAndTargetValue (requestedSelectionPosition());
    }
    else if (previousSource == 0)
    {
        // While the note plays, a block that leaves the wave position as it
        // was keeps the target a route set (setWavePositionTarget): the voice
        // sends its drift and pan routes through whole blocks, after the
        // wave position's.
        if (!(playing && parameters.wavePosition == previous.wavePosition))
            wavePositionSmoother.setTargetValue (parameters.wavePosition);
    }
    else
    {
        wavePositionSmoother.setCurrentAndTargetValue (parameters.wavePosition);
    }

    if (source != previousSource)
        updateDiscreteModeTarget (!playing);

    driftSmoother.setTargetValue (parameters.drift);

    if (playing)
    {
        panSmoother.setTargetValue (parameters.pan);
        spreadSmoother.setTargetValue (parameters.unisonSpread);
        blendSmoother.setTargetValue (parameters.unisonBlend);
    }
    else
    {
        panSmoother.setCurrentAndTargetValue (parameters.pan);
        spreadSmoother.setCurrentAndTargetValue (parameters.unisonSpread);
        blendSmoother.setCurrentAndTargetValue (parameters.unisonBlend);
    }

    if (parameters.coarseSemitones != previous.coarseSemitones || parameters.fineCents != previous.fineCents || parameters.tuningOffsetCents != previous.tuningOffsetCents || parameters.unisonVoices != previous.unisonVoices || parameters.unisonDetuneCents != previous.unisonDetuneCents || parameters.drift != previous.drift)
    {
        refreshFrequencyState();
        if (parameters.unisonVoices != previous.unisonVoices)
            unisonMix.restartCountdown();
    }

    if (!playing)
    {
        unisonMix.restartCountdown();
        updateUnisonMixGains (parameters.unisonSpread, parameters.unisonBlend, parameters.unisonVoices);
        unisonMix.updatePan (parameters.pan);
    }
}

bool VcoOscillator::setPanTarget (float pan) noexcept
{
    const auto value = VcoParameterRules::limitedPan (pan);
    if (value == panSmoother.getTargetValue())
        return false;

    // The moving-position state steps the pan on every sample: it stays.
    settledMonoReady = staticLanesReady = false;
    parameters.pan = value;

    if (isPlaying())
    {
        panSmoother.setTargetValue (value);
        return true;
    }

    panSmoother.setCurrentAndTargetValue (value);
    unisonMix.updatePan (value);
    return true;
}

void VcoOscillator::stepPanRun (const float* pans, float* values, int n, const SharedPanGainCache::Stretch& shared) noexcept
{
    if (n <= 0)
        return;

    // The run's values and the ramp it leaves follow from the ramp's bits
    // and the pans alone (the oscillator plays).
    static_assert (sizeof (dsp::LinearRamp) == 5 * sizeof (float));
    const auto bytes = sizeof (float) * static_cast<std::size_t> (n);
    auto* kept = n <= shared.count ? shared.rampRuns : nullptr;
    if (kept != nullptr && kept->length == n && std::memcmp (&kept->start, &panSmoother, sizeof (dsp::LinearRamp)) == 0
        && std::memcmp (shared.rampPans, pans, bytes) == 0)
    {
        std::memcpy (values, shared.rampValues, bytes);
        panSmoother = kept->end;
        if (kept->stored)
        {
            settledMonoReady = staticLanesReady = false;
            parameters.pan = kept->storedPan;
        }
        return;
    }

    const auto start = panSmoother;
    bool stored = false;
    for (int k = 0; k < n; ++k)
    {
        stored = setPanTarget (pans[k]) || stored;
        values[k] = panSmoother.getNextValue();
    }

    if (kept != nullptr)
    {
        *kept = {start, panSmoother, parameters.pan, stored, n};
        std::memcpy (shared.rampPans, pans, bytes);
        std::memcpy (shared.rampValues, values, bytes);
    }
}

void VcoOscillator::startNote (double frequencyHz, double semitones, juce::Random& random) noexcept
{
    resetSampleLayerNow();
    clearFastPaths();

    noteFrequencyHz = (std::isfinite (frequencyHz) && frequencyHz > 0.0) ? frequencyHz : 0.0;
    modulationSemitones = std::isfinite (semitones) ? std::clamp (semitones, -144.0, 144.0) : 0.0;

    const auto n = parameters.unisonVoices;
    const auto base = parameters.randomPhase ? 0.0 : (double)parameters.phaseDegrees / 360.0;

    for (int k = 0; k < maxLanes; ++k)
    {
        const auto i = (std::size_t)k;
        const auto r = parameters.randomPhase ? random.nextDouble() : 0.0;
        const auto start = r + base + (n >= 2 ? (double)k / (double)n : 0.0);
        const auto wrapped = start - std::floor (start);
        lanePhase[i] = (std::isfinite (wrapped) && wrapped < 1.0) ? wrapped : 0.0;
        drift.drawLane (k, random);
    }

    drift.setSampleRate (sampleRate);
    refreshFrequencyState();
    unisonMix.restartCountdown();
}

void VcoOscillator::refreshDetuneTables() noexcept
{
    const auto n = parameters.unisonVoices;
    const auto d = parameters.unisonDetuneCents;

    laneDetuneSemitones[0] = 0.0;
    laneRatio[0] = 1.0;

    for (int k = 1; k < maxLanes; ++k)
    {
        const auto i = (std::size_t)k;
        if (k < n)
        {
            const auto x = VcoUnisonMix::lanePosition (k, n);
            const auto sign = x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
            laneDetuneSemitones[i] = sign * std::pow (std::abs (x), 1.15) * (double)d / 100.0;
            laneRatio[i] = std::pow (2.0, laneDetuneSemitones[i] / 12.0);
        }
        else
        {
            laneDetuneSemitones[i] = 0.0;
            laneRatio[i] = 1.0;
        }
    }

    detuneCacheVoices = n;
    detuneCacheCents = d;
}

void VcoOscillator::recomputeReadIncrement (int lane) noexcept
{
    const auto k = (std::size_t)lane;
    if (sampleRate <= 0.0)
        laneReadIncrement[k] = laneIncrement[k];
    else if (drift.isActive())
        laneReadIncrement[k] = std::min (laneFrequencyHz[k] * drift.getMultiplier (lane), nyquistHz) / sampleRate;
    else
        laneReadIncrement[k] = laneFrequencyHz[k] / sampleRate;
}

double VcoOscillator::highestAudibleFrequency() const noexcept
{
    auto h = std::max (baseFrequencyHz, laneFrequencyHz[0]);
    if (parameters.unisonBlend > audibleWeight)
        for (int k = 1; k < parameters.unisonVoices; ++k)
            h = std::max (h, laneFrequencyHz[(std::size_t)k]);
    return h;
}

void VcoOscillator::refreshFrequencyState() noexcept
{
    refreshFrequencyState (nullptr);
}

bool VcoOscillator::refreshFrequencyState (const std::array<double, maxLanes>* rampFrom) noexcept
{
    pitchRampRemaining = 0;
    const auto wasSettled = settledMonoReady;
    // The views may change with the band limit: the moving-position state
    // checks again that the table can be read.
    settledMonoReady = movingPositionReady = false;
    forcePitchRefresh = false;

    auto total = (double)parameters.coarseSemitones + (double)parameters.fineCents / 100.0 + (double)parameters.tuningOffsetCents / 100.0 + modulationSemitones;
    total = std::isfinite (total) ? std::clamp (total, -144.0, 144.0) : 0.0;

    if (total != cachedTotalSemitones)
    {
        cachedPitchRatio = std::pow (2.0, total / 12.0);
        cachedTotalSemitones = total;
    }

    const auto base = noteFrequencyHz * cachedPitchRatio;
    baseFrequencyHz = std::isfinite (base) ? std::clamp (base, 0.0, nyquistHz) : 0.0;

    if (parameters.unisonVoices != detuneCacheVoices || parameters.unisonDetuneCents != detuneCacheCents)
        refreshDetuneTables();

    const auto n = parameters.unisonVoices;
    // Two lanes at a time over all lanes: those past the count fall silent
    // (their read increments too). min (nyquist, f) then max (0, f) pick as
    // std::clamp does (a lane at -0 stays -0); a lane that is not finite
    // (f - f unordered) comes out 0.
    const auto zero = _mm_setzero_pd();
    const auto baseHz = _mm_set1_pd (baseFrequencyHz), nyquist = _mm_set1_pd (nyquistHz), rate = _mm_set1_pd (sampleRate);
    const auto count = _mm_set1_pd ((double)n);
    const bool hasRate = sampleRate > 0.0;
    for (std::size_t i = 0; i < (std::size_t)maxLanes; i += 2)
    {
        const auto sounding = _mm_cmplt_pd (_mm_set_pd ((double)(i + 1), (double)i), count);
        const auto f = _mm_mul_pd (baseHz, _mm_loadu_pd (laneRatio.data() + i));
        const auto kept = _mm_and_pd (sounding, _mm_cmpord_pd (_mm_sub_pd (f, f), zero));
        const auto frequency = _mm_and_pd (kept, _mm_max_pd (zero, _mm_min_pd (nyquist, f)));
        _mm_storeu_pd (laneFrequencyHz.data() + i, frequency);
        _mm_storeu_pd (laneIncrement.data() + i, hasRate ? _mm_div_pd (frequency, rate) : zero);
        _mm_storeu_pd (laneReadIncrement.data() + i, _mm_and_pd (sounding, _mm_loadu_pd (laneReadIncrement.data() + i)));
    }

    // A ramp that starts from other increments sets the read increments of
    // its first step itself: the target's would be overwritten unread.
    bool incrementsChanged = false;
    if (rampFrom != nullptr)
        for (int k = 0; k < n; ++k)
            incrementsChanged = incrementsChanged || laneIncrement[(std::size_t)k] != (*rampFrom)[(std::size_t)k];
    if (!incrementsChanged)
        recomputeReadIncrements (n);

    if (deferMipRefresh)
    {
        mipRefreshPending = true;
        return incrementsChanged;
    }

    applyMipFrequency (highestAudibleFrequency());

    if (wasSettled && settledMonoEnabled && settledConditionsHold())
        enterSettledMonoState (true);
    return incrementsChanged;
}

void VcoOscillator::applyMipFrequency (double highestHz) noexcept
{
    highestAudibleHz = highestHz;

    if (parameters.drift != marginDriftAmount)
    {
        marginFactor = std::pow (2.0, (double)parameters.drift * 8.0 / 1200.0);
        marginDriftAmount = parameters.drift;
    }

    mipFrequencyHz = std::min (highestHz * marginFactor, nyquistHz);
    wavetableOscillator.setFrequency (mipFrequencyHz);

    if (discreteSourceMaySound())
        discreteOscillator.setFrequency (mipFrequencyHz);

    mipRefreshPending = false;
}

void VcoOscillator::synchroniseOutputReadFrequency() noexcept
{
    if (!mipRefreshPending)
        return;

    applyMipFrequency (highestAudibleFrequency());
    settledMonoReady = movingPositionReady = false;
}

void VcoOscillator::setPitchStateRampedInFull (double frequencyHz, double semitones, int samples) noexcept
{
    const auto frequency = (std::isfinite (frequencyHz) && frequencyHz > 0.0) ? frequencyHz : 0.0;
    const auto semis = std::isfinite (semitones) ? std::clamp (semitones, -144.0, 144.0) : 0.0;

    // The sanitised pitch may still be the one held (setPitchStateRamped
    // compared the values as they came).
    if (frequency == noteFrequencyHz && semis == modulationSemitones && !forcePitchRefresh)
    {
        if (samples <= 1)
            pitchRampRemaining = 0;
        return;
    }

    noteFrequencyHz = frequency;
    modulationSemitones = semis;

    if (samples <= 1)
    {
        pitchRampRemaining = 0;
        refreshFrequencyState();
        return;
    }

    const auto n = parameters.unisonVoices;
    const auto oldIncrement = laneIncrement;
    const auto oldFrequency = laneFrequencyHz;
    const auto remainingBefore = pitchRampRemaining;

    if (!refreshFrequencyState (&oldIncrement))
    {
        // Lane increments that come out the same: a glide already running goes on.
        pitchRampRemaining = remainingBefore;
        return;
    }

    for (int k = 0; k < n; ++k)
    {
        const auto i = (std::size_t)k;
        laneIncrementStep[i] = (laneIncrement[i] - oldIncrement[i]) / (double)samples;
        laneFrequencyStep[i] = (laneFrequencyHz[i] - oldFrequency[i]) / (double)samples;
        laneIncrement[i] = oldIncrement[i];
        laneFrequencyHz[i] = oldFrequency[i];
    }
    recomputeReadIncrements (n);

    pitchRampRemaining = samples;
}

template <typename Reads>
[[gnu::always_inline]] inline void VcoOscillator::stepPitchRamp (const Reads& reads) noexcept
{
    // Two lanes at a time: each lane's sums, and then its read increment.
    const auto n = parameters.unisonVoices;
    int k = 0;
    for (; k + 1 < n; k += 2)
    {
        const auto i = (std::size_t)k;
        const auto increment = _mm_add_pd (_mm_loadu_pd (laneIncrement.data() + i), _mm_loadu_pd (laneIncrementStep.data() + i));
        const auto frequency = _mm_add_pd (_mm_loadu_pd (laneFrequencyHz.data() + i), _mm_loadu_pd (laneFrequencyStep.data() + i));
        _mm_storeu_pd (laneIncrement.data() + i, increment);
        _mm_storeu_pd (laneFrequencyHz.data() + i, frequency);
        _mm_storeu_pd (laneReadIncrement.data() + i, reads (i, frequency));
    }

    if (k < n)
    {
        const auto i = (std::size_t)k;
        laneIncrement[i] += laneIncrementStep[i];
        laneFrequencyHz[i] += laneFrequencyStep[i];
        recomputeReadIncrement (k);
    }

    --pitchRampRemaining;
}

int VcoOscillator::advancePitchRamp() noexcept
{
    if (pitchRampRemaining > 0)
        stepPitchRamp (ReadIncrementPairs (sampleRate, nyquistHz, drift, laneIncrement.data()));

    return pitchRampRemaining;
}

void VcoOscillator::setUnisonCharacter (float detuneCents, float spread, float blend) noexcept
{
    const auto detune = SampleSanitiser::clampedOr (detuneCents, 0.0f, 50.0f, parameters.unisonDetuneCents);
    const auto s = SampleSanitiser::clampedOr (spread, 0.0f, 1.0f, parameters.unisonSpread);
    const auto b = SampleSanitiser::clampedOr (blend, 0.0f, 1.0f, parameters.unisonBlend);

    if (detune == parameters.unisonDetuneCents && s == parameters.unisonSpread && b == parameters.unisonBlend)
        return;

    clearFastPaths();
    if (detune != parameters.unisonDetuneCents)
        forcePitchRefresh = true;

    parameters.unisonDetuneCents = detune;
    parameters.unisonSpread = s;
    parameters.unisonBlend = b;

    if (deferMipRefresh)
        mipRefreshPending = true;

    spreadSmoother.setTargetValue (s);
    blendSmoother.setTargetValue (b);
}

void VcoOscillator::updateUnisonMixGains (float spread, float blend, int laneCount) noexcept
{
    unisonMix.update (spread, blend, laneCount);
}

void VcoOscillator::recomputeReadIncrements (int laneCount) noexcept
{
    // Two lanes at a time, then the odd lane alone.
    const auto n = std::clamp (laneCount, 1, maxLanes);
    const ReadIncrementPairs reads (sampleRate, nyquistHz, drift, laneIncrement.data());
    int k = 0;
    for (; k + 1 < n; k += 2)
    {
        const auto i = (std::size_t)k;
        _mm_storeu_pd (laneReadIncrement.data() + i, reads (i, _mm_loadu_pd (laneFrequencyHz.data() + i)));
    }
    for (; k < n; ++k)
        recomputeReadIncrement (k);
}

void VcoOscillator::setDiscreteSelectionTarget (float position) noexcept
{
    const auto p = SampleSanitiser::clampedOr (position, 0.0f, 1.0f, parameters.wavePosition);
    clearFastPaths();
    discreteOscillator.setPosition (p);
    wavePositionSmoother.setCurrentAndTargetValue (requestedSelectionPosition());
}

void VcoOscillator::updateDiscreteModeTarget (bool immediate) noexcept
{
    const auto target = !hasUserWavetable() && parameters.discreteSource > 0 && discreteReadable() ? 1.0f : 0.0f;

    if (immediate)
        discreteMixSmoother.setCurrentAndTargetValue (target);
    else
        discreteMixSmoother.setTargetValue (target);
}

void VcoOscillator::setPhaseOffsetCycles (double cycles) noexcept
{
    phaseOffsetCycles = std::isfinite (cycles) ? cycles : 0.0;
}

void VcoOscillator::setDeferMipRefresh (bool shouldDefer) noexcept
{
    deferMipRefresh = shouldDefer;
}

void VcoOscillator::invalidateFastPaths() noexcept
{
    clearFastPaths();
}

// --- Diagnosis -----------------------------------------------------------------

void VcoOscillator::setSettledMonoEnabledForDebug (bool enabled) noexcept
{
    settledMonoEnabled = enabled;
    settledMonoReady = false;
}

void VcoOscillator::setStaticLanesEnabledForDebug (bool enabled) noexcept
{
    staticLanesEnabled = enabled;
    staticLanesReady = false;
}

void VcoOscillator::setBatchLaneReadsEnabledForDebug (bool enabled) noexcept
{
    batchLaneReadsEnabled = enabled;
    movingPositionReady = false;
}

void VcoOscillator::setLaneBackendForDebug (WavetableLaneBackend backend) noexcept
{
    if (backend == WavetableLaneBackend::avx && !juce::SystemStats::hasAVX())
        backend = WavetableLaneBackend::sse;

    laneBackend = backend;
    backendOverridden = true;
}

// --- Rendering -----------------------------------------------------------------

VcoOscillator::Control VcoOscillator::stepControls (int laneCount) noexcept
{
    // With every smoother but the wave position's and the pan's at rest (each
    // step then returns the value it holds) and the lane gains computed for
    // those values, the gain update only counts down; a pan that a route moves
    // on every sample steps alone (its gains touch nothing else).
    if (movingPositionStepsEnabled && !(discreteMixSmoother.isSmoothing() || driftSmoother.isSmoothing() || spreadSmoother.isSmoothing() || blendSmoother.isSmoothing()) && unisonMix.gainsCurrentFor (laneCount, spreadSmoother.getTargetValue(), blendSmoother.getTargetValue()))
    {
        Control c;
        c.wavePosition = wavePositionSmoother.getNextValue();
        const auto m = discreteMixSmoother.getNextValue();
        c.drift = driftSmoother.getNextValue();
        c.discreteWeight = SmoothstepFade::weight (m);
        unisonMix.tick();
        updateDriftMultipliers (c.drift, laneCount);
        unisonMix.updatePan (panSmoother.getNextValue());
        return c;
    }

    Control c;
    c.wavePosition = wavePositionSmoother.getNextValue();
    const auto m = discreteMixSmoother.getNextValue();
    c.drift = driftSmoother.getNextValue();
    const auto spread = spreadSmoother.getNextValue();
    const auto blend = blendSmoother.getNextValue();
    const auto pan = panSmoother.getNextValue();
    c.discreteWeight = SmoothstepFade::weight (m);

    updateUnisonMixGains (spread, blend, laneCount);
    updateDriftMultipliers (c.drift, laneCount);
    unisonMix.updatePan (pan);
    return c;
}

DiscreteWaveformOscillator::PreparedRead VcoOscillator::makeDiscreteRead() const noexcept
{
    DiscreteWaveformOscillator::PreparedRead read;
    read.current = discreteOscillator.getCurrentView();

    const auto length = discreteOscillator.getTransitionLength();
    if (discreteOscillator.isTransitionRunning() && length > 0 && DiscreteWaveformOscillator::viewIsValid (discreteOscillator.getPreviousView()))
    {
        read.previous = discreteOscillator.getPreviousView();
        read.currentWeight = SmoothstepFade::weightAt (discreteOscillator.getTransitionRemaining(), length);
    }

    return read;
}

float VcoOscillator::readDiscreteLane (const DiscreteWaveformOscillator::PreparedRead& read, double phase) noexcept
{
    const auto current = wavetable::WavetableBank::getDiscreteSample (read.current, phase, WavetableInterpolation::hermite);
    if (read.previous.samples == nullptr)
        return current;

    const auto previous = wavetable::WavetableBank::getDiscreteSample (read.previous, phase, WavetableInterpolation::hermite);
    return previous + (current - previous) * read.currentWeight;
}

[[gnu::always_inline]] inline const std::array<double, VcoOscillator::maxLanes>& VcoOscillator::readPhases (std::array<double, maxLanes>& scratch) const noexcept
{
    // Without a phase offset the lane phases are read where they are.
    if (phaseOffsetCycles == 0.0)
        return lanePhase;

    for (std::size_t k = 0; k < (std::size_t)maxLanes; ++k)
        scratch[k] = lanePhase[k] + phaseOffsetCycles;
    return scratch;
}

[[gnu::always_inline]] inline OscillatorStereoSample VcoOscillator::mixLaneValues (const float* values, int laneCount) const noexcept
{
    OscillatorStereoSample mix;
    for (std::size_t k = 0; k < (std::size_t)laneCount; ++k)
    {
        if (unisonMix.weights()[k] > audibleWeight)
        {
            mix.left += unisonMix.gainsLeft()[k] * values[k];
            mix.right += unisonMix.gainsRight()[k] * values[k];
        }
    }

    return mix;
}

[[gnu::always_inline]] inline OscillatorStereoSample VcoOscillator::mixTableLanes (const WavetableOscillator::PreparedRead& read,
                                                                               int laneCount) noexcept
{
    OscillatorStereoSample mix;

    if (laneCount == 1)
    {
        // One lane: the lane-by-lane read and mix, for lane 0 alone.
        lastBatchLanes = 0;
        if (unisonMix.weights()[0] > audibleWeight)
        {
            const auto phase = phaseOffsetCycles == 0.0 ? lanePhase[0] : lanePhase[0] + phaseOffsetCycles;
            const auto value = WavetableOscillator::readPrepared (read, phase, WavetableInterpolation::hermite);
            mix.left += unisonMix.gainsLeft()[0] * value;
            mix.right += unisonMix.gainsRight()[0] * value;
        }
        return mix;
    }

    // Wavetable lanes alone, read together: the reader writes the lane values directly.
    const auto unit = phaseOffsetCycles == 0.0;
    std::array<double, maxLanes> offsetPhases;
    const auto& phases = readPhases (offsetPhases);

    std::array<float, maxLanes> values{};
    lastBatchLanes = batchLanesFor (laneCount);
    readTableLanes (read, phases.data(), values.data(), unit, lastBatchLanes, laneBackend);
    return mixLaneValues (values.data(), laneCount);
}

OscillatorStereoSample VcoOscillator::readOscillatorMix (const Control& control, int laneCount) noexcept
{
    const auto w = control.discreteWeight;

    if (w <= 0.0f && ((laneCount == 1 && movingPositionStepsEnabled) || (batchLaneReadsEnabled && laneCount > 1 && unisonMix.weights()[1] > audibleWeight)))
        return mixTableLanes (wavetableOscillator.prepareReadReference (control.wavePosition), laneCount);

    const WavetableOscillator::PreparedRead* tableRead = nullptr;
    // Built only when the discrete waveform is heard: clearing it costs more
    // per sample than a pure wavetable's whole mix.
    std::optional<DiscreteWaveformOscillator::PreparedRead> discreteRead;

    if (w < 1.0f)
        tableRead = &wavetableOscillator.prepareReadReference (control.wavePosition);
    if (w > 0.0f)
        discreteRead.emplace (makeDiscreteRead());

    const auto unit = phaseOffsetCycles == 0.0;
    std::array<double, maxLanes> offsetPhases;
    const auto& phases = readPhases (offsetPhases);

    std::array<float, maxLanes> values{};

    if (batchLaneReadsEnabled && laneCount > 1 && unisonMix.weights()[1] > audibleWeight)
    {
        const auto lanes = batchLanesFor (laneCount);
        std::array<float, maxLanes> table{}, discrete{};
        lastBatchLanes = lanes;

        if (w < 1.0f)
            readTableLanes (*tableRead, phases.data(), table.data(), unit, lanes, laneBackend);

        if (w > 0.0f)
        {
            if (lanes == 2)
                DiscreteWaveformOscillator::readPreparedLanesHermite<2> (*discreteRead, phases.data(), discrete.data(), unit,
                                                                         laneBackend);
            else if (lanes == 4)
                DiscreteWaveformOscillator::readPreparedLanesHermite<4> (*discreteRead, phases.data(), discrete.data(), unit,
                                                                         laneBackend);
            else
                DiscreteWaveformOscillator::readPreparedLanesHermite<8> (*discreteRead, phases.data(), discrete.data(), unit,
                                                                         laneBackend);
        }

        for (std::size_t k = 0; k < (std::size_t)laneCount; ++k)
            values[k] = w <= 0.0f ? table[k] : (w >= 1.0f ? discrete[k] : table[k] + (discrete[k] - table[k]) * w);
    }
    else
    {
        lastBatchLanes = 0;

        for (std::size_t k = 0; k < (std::size_t)laneCount; ++k)
        {
            if (!(unisonMix.weights()[k] > audibleWeight))
                continue;

            const auto table = w < 1.0f ? WavetableOscillator::readPrepared (*tableRead, phases[k], WavetableInterpolation::hermite)
                                        : 0.0f;
            const auto discrete = w > 0.0f ? readDiscreteLane (*discreteRead, phases[k]) : 0.0f;
            values[k] = w <= 0.0f ? table : (w >= 1.0f ? discrete : table + (discrete - table) * w);
        }
    }

    return mixLaneValues (values.data(), laneCount);
}

void VcoOscillator::advanceLanePhases (float driftAmount, int laneCount) noexcept
{
    for (std::size_t k = 0; k < (std::size_t)laneCount; ++k)
    {
        if (driftAmount > 0.0f)
            drift.advance ((int)k);

        lanePhase[k] = wrapOnce (lanePhase[k] + laneReadIncrement[k], 1.0);
    }
}

void VcoOscillator::advanceTransitions() noexcept
{
    wavetableOscillator.advanceTransition();
    discreteOscillator.advanceTransition();
}

template <bool WithTap>
VcoStereoSample VcoOscillator::getNextMovingPositionSample (float* tap) noexcept
{
    // stepControls' short way: the other smoothers rest on their targets.
    wavePositionMoved = false;
    const auto n = parameters.unisonVoices;
    const auto position = wavePositionSmoother.getNextValue();
    const auto driftAmount = driftSmoother.getTargetValue();
    unisonMix.tick();
    updateDriftMultipliers (driftAmount, n);
    unisonMix.updatePan (panSmoother.getNextValue());

    // An idle sample layer passes the table's mix through; a playing one
    // reads the sample alone, and the tap (the oscillator alone) is silent.
    OscillatorStereoSample mix;
    if (sampleLayer.getIndex() == 0)
    {
        mix = mixTableLanes (wavetableOscillator.prepareReadReference (position), n);
        if constexpr (WithTap)
            *tap = (mix.left + mix.right) * tapScale;
    }
    else
    {
        mix = sampleLayer.mix ({}, sampleLanes (n));
        if constexpr (WithTap)
            *tap = 0.0f;
    }

    advanceLanePhases (driftAmount, n);
    if (pitchRampRemaining > 0)
        advancePitchRamp();
    if (wavetableOscillator.isTransitionRunning() || discreteOscillator.isTransitionRunning())
        advanceTransitions();

    return {mix.left * unisonMix.getPanLeft(), mix.right * unisonMix.getPanRight()};
}

void VcoOscillator::renderWavePositionRun (const float* positions, VcoStereoSample* out, int samples) noexcept
{
    for (int k = 0; k < samples;)
    {
        if (const auto taken = renderMovingPositionChunk (positions + k, out + k, samples - k); taken > 0)
        {
            k += taken;
            continue;
        }

        // A position handed over again changes nothing: the chunk may have done so.
        setWavePositionTarget (positions[k]);
        out[k] = getNextStereoSampleInternal<false> (nullptr);
        ++k;
    }
}

void VcoOscillator::renderRouteRun (const float* positions, const float* pans, VcoStereoSample* out, int samples,
                                    const SharedPanGainCache::Stretch& shared) noexcept
{
    if (pans == nullptr && positions != nullptr && sampleLayer.getIndex() == 0)
    {
        renderWavePositionRun (positions, out, samples);
        return;
    }

    for (int k = 0; k < samples;)
    {
        const auto* p = positions != nullptr ? positions + k : nullptr;
        const auto* q = pans != nullptr ? pans + k : nullptr;
        // A drift at 0 that has ended changes nothing on its updates.
        const auto stretch = shared.from (k);
        const auto taken = driftSmoother.getTargetValue() <= 0.0f && drift.rests() ? renderMovingSampleChunk<false> (p, q, out + k, samples - k, stretch)
                                                                                   : renderMovingSampleChunk<true> (p, q, out + k, samples - k, stretch);
        if (taken > 0)
        {
            k += taken;
            continue;
        }

        // Values handed over again change nothing: the chunk may have done so.
        if (p != nullptr)
            setWavePositionTarget (*p);
        if (q != nullptr)
            setPanTarget (*q);
        out[k] = getNextStereoSampleInternal<false> (nullptr);
        ++k;
    }
}

template <bool Drifting>
int VcoOscillator::renderMovingSampleChunk (const float* positions, const float* pans, VcoStereoSample* out, int samples,
                                             const SharedPanGainCache::Stretch& shared) noexcept
{
    // What stays as it is while samples take the moving-position state with
    // a sample playing: the note plays, the sample (no switch or fade), the
    // lanes' read increments but for the drift's updates (no glide), the
    // lane gains (only the pan steps), and a position handed over reaches the
    // smoother alone (no discrete bank). Then a sample's steps touch nothing
    // the sample reads depend on but the read increments, and the frames of
    // each stretch at one set of increments are read after its steps.
    if (!sampleChunksEnabled || deferMipRefresh || mipRefreshPending || !(laneIncrement[0] > 0.0) || !isPlaying() || sampleLayer.getIndex() == 0
        || sampleLayer.getFadeRemaining() > 0 || !sampleLayer.isActive() || pitchRampRemaining > 0 || wavetableOscillator.isTransitionRunning()
        || discreteOscillator.isTransitionRunning() || (positions != nullptr && !(hasUserWavetable() || parameters.discreteSource <= 0)))
        return 0;

    constexpr int chunk = VcoSampleLayer::maxRunFrames;
    float panValue[chunk], panLeft[chunk], panRight[chunk];
    OscillatorStereoSample mixes[chunk];
    const auto n = parameters.unisonVoices;
    const auto driftAmount = driftSmoother.getTargetValue();
    auto increments = laneReadIncrement; // those of the stretch from first on
    int done = 0;

    const auto readStretch = [&] (int from, int to)
    {
        if (to > from)
            sampleLayer.renderPlaying ({increments.data(), unisonMix.weights().data(), unisonMix.gainsLeft().data(), unisonMix.gainsRight().data(), n},
                                       mixes + from, to - from);
    };

    while (done < samples)
    {
        const int m = std::min (chunk, samples - done);
        int k = 0, first = 0;
        for (; k < m; ++k)
        {
            if (positions != nullptr)
                setWavePositionTarget (positions[done + k]);

            // The first sample as getNextStereoSampleInternal takes it; the
            // setters leave the other fast paths, so the state holds after it.
            // (stepPanRun below hands its pan over again, which changes nothing.)
            if (done + k == 0)
            {
                if (pans != nullptr)
                    setPanTarget (pans[0]);
                if (!(movingPositionReady && !settledMonoReady && !(staticLanesReady && staticTableDirect && !wavePositionMoved)))
                    break;
            }

            // getNextMovingPositionSample's steps. A drift update that moves
            // the read increments ends the stretch read with the old ones.
            wavePositionMoved = false;
            wavePositionSmoother.getNextValue();
            unisonMix.tick();
            if (Drifting && drift.update (driftAmount, std::clamp (n, 1, maxLanes)))
            {
                recomputeReadIncrements (n);
                if (std::memcmp (laneReadIncrement.data(), increments.data(), sizeof (increments)) != 0)
                {
                    readStretch (first, k);
                    first = k;
                    increments = laneReadIncrement;
                }
            }
            advanceLanePhases (Drifting ? driftAmount : 0.0f, n);
        }

        // Nothing in the steps reads the pan or its gains: the pan's steps
        // and the gains of the stretch at once.
        if (pans != nullptr)
            stepPanRun (pans + done, panValue, k, shared.from (done));
        else
            for (int j = 0; j < k; ++j)
                panValue[j] = panSmoother.getNextValue();
        unisonMix.updatePanRun (panValue, panLeft, panRight, k, shared.from (done));
        readStretch (first, k);
        for (int j = 0; j < k; ++j)
            out[done + j] = {mixes[j].left * panLeft[j], mixes[j].right * panRight[j]};

        done += k;
        if (k < m)
            break;
    }

    return done;
}

int VcoOscillator::renderMovingPositionChunk (const float* positions, VcoStereoSample* out, int samples) noexcept
{
    // What stays as it is while samples take the moving-position state: the
    // table is read (a position reaches the smoother), no drift update can
    // change the read increments, no glide or fade steps, no sample plays.
    // Then a sample's steps (getNextMovingPositionSample's) touch nothing its
    // lane reads depend on but the position and the pan gains, which are
    // kept for the reads made after the chunk's steps.
    if (!(hasUserWavetable() || parameters.discreteSource <= 0) || deferMipRefresh || mipRefreshPending || !(laneIncrement[0] > 0.0)
        || sampleLayer.getIndex() != 0 || driftSmoother.getTargetValue() > 0.0f || !drift.rests() || pitchRampRemaining > 0
        || wavetableOscillator.isTransitionRunning() || discreteOscillator.isTransitionRunning())
        return 0;

    constexpr int chunk = 64;
    float steps[chunk], blends[chunk], panLeft[chunk], panRight[chunk];
    WavetableOscillator::PreparedRead read;
    bool panSet = false; // a pan at rest is taken once: it changes nothing after
    int done = 0;

    while (done < samples)
    {
        const int n = std::min (chunk, samples - done);
        int k = 0;
        for (; k < n; ++k)
        {
            if (done + k == 0)
            {
                // The first sample as getNextStereoSampleInternal takes it.
                setWavePositionTarget (positions[0]);
                if (!(movingPositionReady && !settledMonoReady && !(staticLanesReady && staticTableDirect && !wavePositionMoved)
                      && (wavePositionSmoother.isSmoothing() || wavePositionMoved)))
                    break;
                wavePositionMoved = false;
            }
            else
            {
                // Then the moving state holds (the other fast paths are left)
                // while the ramp runs or the target moves: setWavePositionTarget's
                // table branch, whose flags the sample would clear at once.
                const auto position = positions[done + k];
                const auto p = std::isfinite (position) ? std::clamp (position, 0.0f, 1.0f) : parameters.wavePosition;
                const auto target = wavePositionSmoother.getTargetValue();
                const auto remaining = wavePositionSmoother.getRemainingSteps();
                wavePositionSmoother.setTargetValue (p);
                const bool moved = !(remaining == wavePositionSmoother.getRemainingSteps()
                                     && std::bit_cast<std::uint32_t> (target) == std::bit_cast<std::uint32_t> (wavePositionSmoother.getTargetValue()));
                if (!(moved || wavePositionSmoother.isSmoothing()))
                    break;
            }

            steps[k] = wavePositionSmoother.getNextValue();
            unisonMix.tick();
            if (panSmoother.isSmoothing() || !panSet)
            {
                unisonMix.updatePan (panSmoother.getNextValue());
                panSet = true;
            }
            panLeft[k] = unisonMix.getPanLeft();
            panRight[k] = unisonMix.getPanRight();
        }

        // The reads: the samples whose position moves only the frame blend
        // read together; a read prepared anew waits for those before it.
        int first = 0;
        for (int j = 0; j < k;)
        {
            if (j > 0 && (j += wavetableOscillator.moveFrameBlends (steps + j, blends + j, k - j)) >= k)
                break;
            readMovingPositionSamples (read, blends + first, panLeft + first, panRight + first, out + done + first, j - first);
            first = j;
            read = wavetableOscillator.prepareReadReference (steps[j]);
            blends[j++] = read.current.frameBlend;
        }
        readMovingPositionSamples (read, blends + first, panLeft + first, panRight + first, out + done + first, k - first);

        done += k;
        if (k < n)
            break;
    }

    return done;
}

void VcoOscillator::readMovingPositionSamples (WavetableOscillator::PreparedRead& read, const float* frameBlends, const float* panLeft,
                                               const float* panRight, VcoStereoSample* out, int samples) noexcept
{
    const auto n = parameters.unisonVoices;

    // Four lanes with AVX (the lane reader's two ways, a level or two levels
    // read from frames): the lanes' phases and steps stay in registers for
    // the whole stretch, and a read of one level takes two samples at once.
    if (constexpr int most = 64; samples > 0 && samples <= most && n > 2 && n <= 4 && laneBackend == WavetableLaneBackend::avx
                                 && read.previous.level.frameA == nullptr)
    {
        alignas (16) float values[4 * most];
        if (wavetable::detail::renderPreparedViewLanes4MovingBlendRunAvx (read.current, frameBlends, lanePhase.data(), laneReadIncrement.data(),
                                                                         n, phaseOffsetCycles, values, samples))
        {
            // mixLaneValues with the audible lanes and their gains picked once.
            lastBatchLanes = 4;
            AudibleLaneMix audible;
            audible.take (unisonMix, n);
            mixPanned (audible, values, panLeft, panRight, out, samples);
            return;
        }
    }

    // One lane with AVX: eight samples to a read, as the settled run reads.
    if (constexpr int most = 64; samples > 0 && samples <= most && n == 1 && laneBackend == WavetableLaneBackend::avx
                                 && read.previous.level.frameA == nullptr && unisonMix.weights()[0] > audibleWeight)
    {
        alignas (16) float values[most];
        wavetable::detail::renderPreparedViewBlendRunAvx (read.current, frameBlends, lanePhase[0], laneReadIncrement[0], phaseOffsetCycles,
                                                          values, samples);
        lastBatchLanes = 0;
        const auto gainLeft = unisonMix.gainsLeft()[0], gainRight = unisonMix.gainsRight()[0];
        for (int k = 0; k < samples; ++k)
        {
            OscillatorStereoSample mix;
            mix.left += gainLeft * values[k];
            mix.right += gainRight * values[k];
            out[k] = {mix.left * panLeft[k], mix.right * panRight[k]};
        }
        return;
    }

    for (int k = 0; k < samples; ++k)
    {
        read.current.frameBlend = frameBlends[k];
        const auto mix = mixTableLanes (read, n);
        advanceLanePhases (0.0f, n);
        out[k] = {mix.left * panLeft[k], mix.right * panRight[k]};
    }
}

template <bool WithTap>
VcoStereoSample VcoOscillator::getNextStaticTableSample (float* tap) noexcept
{
    // The static branch of getNextStereoSampleInFull under
    // staticTableConditionsHold: the sample switch, the idle sample layer and
    // the transitions change nothing; of the silence checks only the table's
    // can change (a band-limit change selects the views again).
    if (!wavetableOscillator.isReady())
        return {};

    const auto n = parameters.unisonVoices;
    const auto driftAmount = staticControl.drift;
    unisonMix.tick();
    if (driftAmount > 0.0f)
        updateDriftMultipliers (driftAmount, n);

    const auto mix = mixTableLanes (wavetableOscillator.prepareReadReference (staticControl.wavePosition), n);
    if constexpr (WithTap)
        *tap = (mix.left + mix.right) * tapScale;

    advanceLanePhases (driftAmount, n);
    if (pitchRampRemaining > 0)
        advancePitchRamp();

    return {mix.left * unisonMix.getPanLeft(), mix.right * unisonMix.getPanRight()};
}

template <bool WithTap>
VcoStereoSample VcoOscillator::getNextStereoSampleInFull (float* tap) noexcept
{
    // getNextStereoSampleInternal took the settled and the moving-position
    // states when they could go straight on.
    const auto positionMoved = std::exchange (wavePositionMoved, false);
    takeSampleSourceSwitch();

    if (deferMipRefresh)
    {
        deferMipRefresh = false;
        clearFastPaths();
        synchroniseOutputReadFrequency();
    }
    else if (mipRefreshPending)
    {
        synchroniseOutputReadFrequency();
    }

    if (isSilent())
        return {};

    if (settledMonoReady)
        return getNextSettledMonoStereoSample<WithTap> (tap);

    // A position handed over anew, even one that jumps to it (its ramp too
    // short to step), keeps the moving state rather than settling for a sample.
    if (positionMoved && movingPositionConditionsHold (true))
    {
        staticLanesReady = false;
        movingPositionReady = true;
        return getNextMovingPositionSample<WithTap> (tap);
    }

    if (settledMonoEnabled && settledConditionsHold())
    {
        enterSettledMonoState (true);
        return getNextSettledMonoStereoSample<WithTap> (tap);
    }

    const auto n = parameters.unisonVoices;
    Control control;

    if (n > 1 && staticLanesReady)
    {
        staticTableDirect = staticTableConditionsHold();
        control = staticControl;
        unisonMix.tick();
        if (control.drift > 0.0f)
            updateDriftMultipliers (control.drift, n);
    }
    else if (n > 1 && staticLanesEnabled && staticConditionsHold())
    {
        const auto m = discreteMixSmoother.getCurrentValue();
        staticControl = {wavePositionSmoother.getCurrentValue(), SmoothstepFade::weight (m), driftSmoother.getCurrentValue()};

        if (staticControl.drift <= 0.0f && drift.stop())
            recomputeReadIncrements (n);

        staticLanesReady = true;
        movingPositionReady = false;
        staticTableDirect = staticTableConditionsHold();
        control = staticControl;
        unisonMix.tick();
        if (control.drift > 0.0f)
            updateDriftMultipliers (control.drift, n);
    }
    else if (movingPositionConditionsHold (false))
    {
        staticLanesReady = false;
        movingPositionReady = true;
        return getNextMovingPositionSample<WithTap> (tap);
    }
    else
    {
        staticLanesReady = movingPositionReady = false;
        control = stepControls (n);
    }

    const auto readOscillator = sampleLayer.readsOscillator();
    const auto oscillatorMix = readOscillator ? readOscillatorMix (control, n) : OscillatorStereoSample{};

    if constexpr (WithTap)
        *tap = (oscillatorMix.left + oscillatorMix.right) * tapScale;

    const auto mix = sampleLayer.mix (oscillatorMix, sampleLanes (n));

    advanceLanePhases (control.drift, n);
    advancePitchRamp();
    advanceTransitions();

    return {mix.left * unisonMix.getPanLeft(), mix.right * unisonMix.getPanRight()};
}

void VcoOscillator::enterSettledMonoState (bool prepareReads) noexcept
{
    movingPositionReady = false;
    settledWavePosition = wavePositionSmoother.getCurrentValue();
    settledDrift = driftSmoother.getCurrentValue();

    if (settledDrift <= 0.0f && drift.stop())
        laneReadIncrement[0] = sampleRate > 0.0 ? std::min (laneFrequencyHz[0], nyquistHz) / sampleRate : laneIncrement[0];

    discreteOnly = discreteMixSmoother.getCurrentValue() >= 1.0f;

    if (!prepareReads)
    {
        settledReadValid = false;
    }
    else if (!discreteOnly)
    {
        settledRead = wavetableOscillator.prepareRead (settledWavePosition);
        settledReadValid = wavetableOscillator.isPreblendComplete();
    }
    else
    {
        settledDiscreteRead = makeDiscreteRead();
    }

    settledMonoReady = true;
}

template <bool WithTap>
VcoStereoSample VcoOscillator::getNextSettledMonoStereoSample (float* tap) noexcept
{
    if (!discreteOnly && !settledReadValid)
    {
        settledRead = wavetableOscillator.prepareRead (settledWavePosition);
        settledReadValid = wavetableOscillator.isPreblendComplete();
    }

    if (settledDrift > 0.0f)
        updateDriftMultipliers (settledDrift, 1);

    const auto phase = lanePhase[0] + phaseOffsetCycles;
    const auto value = discreteOnly ? readDiscreteLane (settledDiscreteRead, phase)
                                    : WavetableOscillator::readPrepared (settledRead, phase, WavetableInterpolation::hermite);

    unisonMix.tick();

    double increment = laneIncrement[0];
    if (settledDrift > 0.0f)
    {
        drift.advance (0);
        increment = laneReadIncrement[0];
    }

    lanePhase[0] = wrapOnce (lanePhase[0] + increment, 1.0);

    const auto left = unisonMix.gainsLeft()[0] * value;
    const auto right = unisonMix.gainsRight()[0] * value;
    advancePitchRamp();

    if constexpr (WithTap)
        *tap = (left + right) * tapScale;

    return {left * unisonMix.getPanLeft(), right * unisonMix.getPanRight()};
}

bool VcoOscillator::canRenderSettledMonoRun() const noexcept
{
    // The conditions under which getNextStereoSampleInternal goes straight to
    // the settled read and that read neither re-prepares, drifts nor ramps.
    return settledMonoReady && !deferMipRefresh && !mipRefreshPending && laneIncrement[0] > 0.0 && (discreteOnly || settledReadValid) && !(settledDrift > 0.0f) && pitchRampRemaining <= 0;
}

void VcoOscillator::renderSettledMonoRun (VcoStereoSample* out, int samples) noexcept
{
    constexpr int chunk = 64;
    double phases[chunk];
    float values[chunk];
    const auto increment = laneIncrement[0];
    for (int start = 0; start < samples; start += chunk)
    {
        const int n = std::min (chunk, samples - start);
        unisonMix.tick (n);

        // A discrete bank reads its own run. With AVX the table's phase steps
        // in a register and eight samples are read at once; otherwise the
        // chunk's phases are laid out first.
        if (discreteOnly)
            DiscreteWaveformOscillator::renderPreparedPhaseRunHermite (settledDiscreteRead, lanePhase[0], increment, phaseOffsetCycles, values, n);
        else if (!WavetableOscillator::renderPreparedPhaseRunHermite (settledRead, lanePhase[0], increment, phaseOffsetCycles, values,
                                                                 n, laneBackend))
        {
            auto phase = lanePhase[0];
            for (int k = 0; k < n; ++k)
            {
                phases[k] = phase + phaseOffsetCycles;
                phase = wrapOnce (phase + increment, 1.0);
            }
            lanePhase[0] = phase;
            WavetableOscillator::readPreparedRunHermite (settledRead, phases, values, n, laneBackend);
        }

        for (int k = 0; k < n; ++k)
        {
            const auto left = unisonMix.gainsLeft()[0] * values[k];
            const auto right = unisonMix.gainsRight()[0] * values[k];
            out[start + k] = {left * unisonMix.getPanLeft(), right * unisonMix.getPanRight()};
        }
    }
}

bool VcoOscillator::canRenderStaticLanesRun() const noexcept
{
    // getNextStereoSampleInternal would take the static lanes on every
    // sample, read the table alone and step nothing but the lane phases.
    const auto n = parameters.unisonVoices;
    return n > 1 && staticLanesReady && !settledMonoReady && !deferMipRefresh && !mipRefreshPending && laneIncrement[0] > 0.0 && sampleLayer.isIdle() && wantedSampleIndex() == 0 && pitchRampRemaining <= 0 && !(staticControl.drift > 0.0f) && staticControl.discreteWeight <= 0.0f && !wavetableOscillator.isTransitionRunning() && !discreteOscillator.isTransitionRunning() && wavetableOscillator.hasCompletePreparedRead (staticControl.wavePosition) && !isSilent();
}

bool VcoOscillator::canRenderSampleRun() const noexcept
{
    // getNextStereoSampleInternal would take the moving-position state with
    // a sample playing, and renderRouteRun's chunks would take the samples.
    return sampleChunksEnabled && movingPositionReady && !settledMonoReady && !(staticLanesReady && staticTableDirect && !wavePositionMoved)
        && !deferMipRefresh && !mipRefreshPending && laneIncrement[0] > 0.0 && isPlaying() && sampleLayer.getIndex() != 0
        && sampleLayer.getFadeRemaining() <= 0 && sampleLayer.isActive() && wantedSampleIndex() == sampleLayer.getIndex() && pitchRampRemaining <= 0
        && !wavetableOscillator.isTransitionRunning() && !discreteOscillator.isTransitionRunning();
}

void VcoOscillator::renderStaticLanesRun (VcoStereoSample* out, int samples) noexcept
{
    // readOscillatorMix for a table-only control, with its checks made once.
    const auto n = parameters.unisonVoices;
    const auto& read = wavetableOscillator.prepareReadReference (staticControl.wavePosition);
    const bool batch = batchLaneReadsEnabled && unisonMix.weights()[1] > audibleWeight;
    const auto lanes = n <= 2 ? 2 : (n <= 4 ? 4 : 8);
    const auto unit = phaseOffsetCycles == 0.0;
    lastBatchLanes = batch ? lanes : 0;

    AudibleLaneMix audible;
    audible.take (unisonMix, n);

    if (batch && samples > 0 && WavetableOscillator::canRenderPreparedLanesRun (read, laneBackend))
    {
        // With AVX the lanes stay in registers for the whole run: reads,
        // lane-ordered sums and phase steps as below, eight samples at a time.
        const AudibleLaneRun lanesRun (audible, laneReadIncrement.data(), n, phaseOffsetCycles, unisonMix.getPanLeft(),
                                       unisonMix.getPanRight());
        WavetableOscillator::renderPreparedLanesRunHermite (read, lanesRun.run, lanePhase.data(), &out[0].left, &out[0].right, samples,
                                                            laneBackend);

        unisonMix.tick (samples);
        return;
    }

    for (int s = 0; s < samples; ++s)
    {
        unisonMix.tick();

        std::array<double, maxLanes> offsetPhases;
        if (!unit)
            for (std::size_t k = 0; k < (std::size_t)maxLanes; ++k)
                offsetPhases[k] = lanePhase[k] + phaseOffsetCycles;
        const auto& phases = unit ? lanePhase : offsetPhases;

        std::array<float, maxLanes> values{};
        if (batch)
        {
            if (lanes == 2)
                WavetableOscillator::readPreparedLanes2Hermite (read, phases.data(), values.data(), unit, laneBackend);
            else if (lanes == 4)
                WavetableOscillator::readPreparedLanes4Hermite (read, phases.data(), values.data(), unit, laneBackend);
            else
                WavetableOscillator::readPreparedLanes8Hermite (read, phases.data(), values.data(), unit, laneBackend);
        }
        else
        {
            for (std::size_t j = 0; j < audible.count; ++j)
                values[audible.lanes[j]] = WavetableOscillator::readPrepared (read, phases[audible.lanes[j]], WavetableInterpolation::hermite);
        }

        const auto sum = audible.sum (values.data());
        stepLanePhases (lanePhase.data(), laneReadIncrement.data(), n);
        out[s] = {sum[0] * unisonMix.getPanLeft(), sum[1] * unisonMix.getPanRight()};
    }
}

void VcoOscillator::renderStaticTableRun (VcoStereoSample* out, int samples) noexcept
{
    // getNextStaticTableSample on each sample, its checks and the prepared
    // read's calls made once for a run: the sample counts that keep the read
    // as it is (a pitch ramp changes nothing of it) and that keep lane 0's
    // increment above 0 as the ramp steps it, then the same reads, lane-
    // ordered sums, phase steps and ramp steps sample by sample.
    const auto n = parameters.unisonVoices;
    const auto lanes = batchLanesFor (n);
    const auto unit = phaseOffsetCycles == 0.0;
    auto& audible = staticRunAudible;
    bool mixTaken = false;

    for (int k = 0; k < samples;)
    {
        int taken = 0;
        if (canRenderStaticTableRun() && wavetableOscillator.isReady())
            taken = wavetableOscillator.countUnchangedPreparedReads (staticControl.wavePosition, samples - k);

        if (taken == 0)
        {
            // This sample changes the read or leaves the short way: on its own.
            out[k++] = getNextStereoSampleInternal<false> (nullptr);
            mixTaken = false;
            continue;
        }

        // Lane 0's increment as the ramp steps it (the same sums): the run
        // ends before a sample that finds it not above 0.
        auto increment = laneIncrement[0];
        for (int j = 1, ramp = pitchRampRemaining; j < taken; ++j)
        {
            if (ramp > 0)
            {
                increment += laneIncrementStep[0];
                --ramp;
            }
            if (!(increment > 0.0))
            {
                taken = j;
                break;
            }
        }
        // Fewer calls than counted, the read untouched since: as many are taken.
        wavetableOscillator.takeCountedPreparedReads (taken);

        if (!mixTaken)
        {
            audible.refresh (unisonMix, n);
            mixTaken = true;
        }

        const auto& read = preblendedFrames.readFor (wavetableOscillator.getUnchangedPreparedRead(), taken);
        const auto panLeft = unisonMix.getPanLeft(), panRight = unisonMix.getPanRight();
        const ReadIncrementPairs reads (sampleRate, nyquistHz, drift, laneIncrement.data());
        const int end = k + taken;
        if (lanes == maxLanes && reads.road == ReadIncrementRoad::frequency && WavetableOscillator::canRenderPreparedLanesRun (read, laneBackend))
        {
            // Eight lanes with AVX: the loop below with the lanes held in
            // registers, the ramp's steps (frequency / rate) included.
            const AudibleLaneRun lanesRun (audible, laneReadIncrement.data(), n, phaseOffsetCycles, panLeft, panRight);
            wavetable::WavetableLanePitchRamp ramp{laneIncrement.data(), laneIncrementStep.data(), laneFrequencyHz.data(),
                                                  laneFrequencyStep.data(), laneReadIncrement.data(), sampleRate, pitchRampRemaining};
            WavetableOscillator::renderPreparedLanesRampRunHermite (preblendedFrames.withRows (read), lanesRun.run, ramp, lanePhase.data(), &out[k].left, &out[k].right,
                                                                    taken, laneBackend);
            pitchRampRemaining = ramp.remaining;
            k = end;
        }
        for (; k < end; ++k)
        {
            std::array<double, maxLanes> offsetPhases;
            const auto& phases = readPhases (offsetPhases);
            std::array<float, maxLanes> values; // every lane read writes
            readTableLanes (read, phases.data(), values.data(), unit, lanes, laneBackend);

            const auto sum = audible.sum (values.data());
            stepLanePhases (lanePhase.data(), laneReadIncrement.data(), n);
            if (pitchRampRemaining > 0)
                stepPitchRamp (reads);

            out[k] = {sum[0] * panLeft, sum[1] * panRight};
        }
        unisonMix.tick (taken);
        lastBatchLanes = lanes;
    }
}

void VcoOscillator::advanceWithoutOutput() noexcept
{
    takeSampleSourceSwitch();

    if (isSilent())
        return;

    if (!settledMonoReady && settledMonoEnabled && settledConditionsHold())
        enterSettledMonoState (!deferMipRefresh);

    if (settledMonoReady)
    {
        advancePreparedSettledMonoWithoutOutput();
        return;
    }

    const auto n = parameters.unisonVoices;
    const auto control = stepControls (n);

    sampleLayer.advance (sampleLanes (n));

    advanceLanePhases (control.drift, n);
    advancePitchRamp();
    advanceTransitions();
}

void VcoOscillator::advanceWithoutOutputRun (int samples) noexcept
{
    if (samples <= 0)
        return;

    // Each step takes a pending source switch first; a second take finds
    // nothing to take. In the settled mono state with no drift and no glide,
    // each step then finds the same silence and the same state: it only
    // ticks the mix's countdown and steps lane 0's phase by the same
    // increment. Any other state takes the steps one by one.
    takeSampleSourceSwitch();
    if (!(settledMonoReady && !(settledDrift > 0.0f) && pitchRampRemaining <= 0 && !isSilent()))
    {
        for (int k = 0; k < samples; ++k)
            advanceWithoutOutput();
        return;
    }

    const auto increment = laneIncrement[0];
    auto phase = lanePhase[0];
    for (int k = 0; k < samples; ++k)
        phase = wrapOnce (phase + increment, 1.0);
    lanePhase[0] = phase;
    unisonMix.tick (samples);
}

bool VcoOscillator::prepareSettledMonoAdvanceWithoutOutput() noexcept
{
    if ((!hasUserWavetable() && parameters.sampleSource > 0) || !sampleLayer.isIdle())
        return false;
    if (laneIncrement[0] <= 0.0 || !wavetableOscillator.isReady())
        return false;
    if (effectiveDiscreteSource() > 0 && !discreteReadable())
        return false;
    if (settledMonoReady)
        return true;
    if (!settledMonoEnabled || !settledConditionsHold() || pitchRampRemaining > 0)
        return false;

    enterSettledMonoState (!deferMipRefresh);
    return true;
}

void VcoOscillator::advancePreparedSettledMonoWithoutOutput() noexcept
{
    if (settledDrift > 0.0f)
        updateDriftMultipliers (settledDrift, 1);

    unisonMix.tick();

    double increment = laneIncrement[0];
    if (settledDrift > 0.0f)
    {
        drift.advance (0);
        increment = laneReadIncrement[0];
    }

    lanePhase[0] = wrapOnce (lanePhase[0] + increment, 1.0);
    advancePitchRamp();
}

void VcoOscillator::advancePreparedSettledMonoWithoutOutput (int samples) noexcept
{
    if (samples <= 0)
        return;

    if (!(settledDrift > 0.0f))
    {
        updateDriftMultipliers (settledDrift, 1);
        const auto increment = laneReadIncrement[0];
        lanePhase[0] = common::PhaseRunSkip::advance (lanePhase[0], increment, samples,
                                                      [increment] (double phase) { return wrapOnce (phase + increment, 1.0); });
        unisonMix.tick (samples);
        return;
    }

    for (int left = samples; left > 0;)
    {
        updateDriftMultipliers (settledDrift, 1);
        const auto count = std::min (drift.getCountdown() + 1, left);
        const auto increment = laneReadIncrement[0];

        for (int i = 0; i < count; ++i)
        {
            drift.advance (0);
            lanePhase[0] = wrapOnce (lanePhase[0] + increment, 1.0);
            unisonMix.tick();
        }

        drift.skipCountdown (count - 1);
        left -= count;
    }
}

template VcoStereoSample VcoOscillator::getNextStereoSampleInFull<true> (float*) noexcept;
template VcoStereoSample VcoOscillator::getNextStereoSampleInFull<false> (float*) noexcept;
template VcoStereoSample VcoOscillator::getNextMovingPositionSample<true> (float*) noexcept;
template VcoStereoSample VcoOscillator::getNextMovingPositionSample<false> (float*) noexcept;
template VcoStereoSample VcoOscillator::getNextStaticTableSample<true> (float*) noexcept;
template VcoStereoSample VcoOscillator::getNextStaticTableSample<false> (float*) noexcept;
template VcoStereoSample VcoOscillator::getNextSettledMonoStereoSample<true> (float*) noexcept;
template VcoStereoSample VcoOscillator::getNextSettledMonoStereoSample<false> (float*) noexcept;
} // namespace marlume::synth
