/*
 * Holds proposed onsets until a rise in the spectrum backs them up or their time runs out.
 * processStereo queues a proposal, feeds the sample to the analysis buffer and, when a frame
 * completes, takes its flux and tests the frame before it for a peak; a peak takes one waiting
 * candidate, otherwise an overdue one may expire. processRun moves whole stretches at once while
 * nothing waits. The pending count must match the pending flags, since that shortcut and the
 * expiry both rely on it. prepare has to run before processing, as it sets the window, decay and
 * candidate age.
 */
#include "fx/effects/micro_grain/SpectralOnsetConfirmer.h"

#include "fx/effects/micro_grain/Log1pLanes.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include <juce_core/juce_core.h>

namespace marlume::fx
{
namespace
{
constexpr float thresholdFloor = 0.00015f;
}

SpectralOnsetConfirmer::SpectralOnsetConfirmer() noexcept = default;

void SpectralOnsetConfirmer::prepare (double rate) noexcept
{
    analysisBuffer.prepare (rate);
    sampleRate = analysisBuffer.getSampleRate();
    const double analysisRate = analysisBuffer.getAnalysisRate();
    // The frames of 0.75 s, a 0.25 s decay of the peak hold per hop, and seven hops of age.
    fluxHistoryCapacity = (std::uint64_t)std::clamp<long long> (std::llround (analysisRate / 128.0 * 0.75), 32, fluxHistoryStorage);
    peakDecay = static_cast<float> (std::exp (-128.0 / (0.25 * analysisRate)));
    // Seven hops of 128 make 896 analysis samples; the decimation turns them into the input
    // samples that candidates are stamped in, so 1792 at a decimation of 2.
    maximumCandidateAge = 896u * (std::uint64_t)analysisBuffer.getDecimation();
    vexFlux = juce::SystemStats::hasAVX();
    clear();
}

void SpectralOnsetConfirmer::clear() noexcept
{
    analysisBuffer.clear();
    // With zeros here the first frame's flux is its whole mean log magnitude. It enters the window
    // and the peak hold but is never tested as a peak, because the first middle frame is the
    // second one.
    previousLogMagnitudes.fill (0.0f);
    fluxHistory.fill (0.0f);
    fluxSum = 0.0;
    fluxSumOfSquares = 0.0;
    fluxHistoryIndex = 0;
    fluxHistoryCount = 0;
    candidates.fill (OnsetCandidate{});
    pendingCandidates = 0;
    frames.fill (FluxFrame{});
    frameFill = 0;
    lastFlux = 0.0f;
    lastThreshold = thresholdFloor;
    peakHold = 0.0f;
}

void SpectralOnsetConfirmer::setSensitivity (float newSensitivity) noexcept
{
    sensitivity = std::isfinite (newSensitivity) ? std::clamp (newSensitivity, 0.0f, 1.0f) : 0.5f;
}

void SpectralOnsetConfirmer::enqueueCandidate (std::uint64_t sample, float strength, float level) noexcept
{
    strength = std::isfinite (strength) ? std::clamp (strength, 0.0f, 1.0f) : 0.0f;
    level = std::isfinite (level) ? std::clamp (level, 0.0f, 16.0f) : 0.0f;

    int slot = -1;
    for (int i = 0; i < candidateCapacity && slot < 0; ++i)
        if (!candidates[(size_t)i].pending)
            slot = i;

    // With all slots taken, the oldest candidate makes room and gets no decision of its own.
    if (slot < 0)
    {
        slot = 0;
        for (int i = 1; i < candidateCapacity; ++i)
            if (candidates[(size_t)i].sample < candidates[(size_t)slot].sample)
                slot = i;
    }

    if (!candidates[(size_t)slot].pending)
        ++pendingCandidates;
    candidates[(size_t)slot] = {sample, strength, level, true};
}

int SpectralOnsetConfirmer::findCandidateForPeak (std::uint64_t frameSample) const noexcept
{
    int best = candidateCapacity;
    std::uint64_t bestAge = 0;
    for (int i = 0; i < candidateCapacity; ++i)
    {
        const auto& c = candidates[(size_t)i];
        if (!c.pending || c.sample > frameSample)
            continue;
        const std::uint64_t age = frameSample - c.sample;
        if (age > maximumCandidateAge)
            continue;
        if (best == candidateCapacity || age < bestAge)
        {
            best = i;
            bestAge = age;
        }
    }
    return best;
}

void SpectralOnsetConfirmer::setVexFluxForTesting (bool enabled) noexcept
{
    vexFlux = enabled && juce::SystemStats::hasAVX();
}

FluxFrame SpectralOnsetConfirmer::calculateFluxFrame() noexcept
{
    return vexFlux ? fluxFrameVex() : fluxFrameBaseline();
}

inline FluxFrame SpectralOnsetConfirmer::fluxFrame() noexcept
{
    // log1p (24 |X|) of bins 2..255 and their rises over the previous
    // frame's, four bins at a time; the rises are summed in bin order.
    static_assert (fluxBinCount % 4 == 2);
    const float* magnitudes = analysisBuffer.getMagnitudes().data() + 2;
    float* previous = previousLogMagnitudes.data();
    float sum = 0.0f;
    const auto addRises = [&sum] (__m128 v, __m128 before) __attribute__ ((always_inline))
    {
        // std::max (rise, 0): the rise unless below 0.
        alignas (16) float rises[4];
        // The zero goes first because the maximum returns its second operand when either is NaN: a
        // NaN rise stays NaN, as with std::max.
        _mm_store_ps (rises, _mm_max_ps (_mm_setzero_ps(), _mm_sub_ps (v, before)));
        for (const float rise : rises)
            sum += rise;
    };
    int k = 0;
    for (; k + 4 <= fluxBinCount; k += 4)
    {
        const auto v = Log1pLanes::compute (_mm_mul_ps (_mm_set1_ps (24.0f), _mm_loadu_ps (magnitudes + k)));
        addRises (v, _mm_loadu_ps (previous + k));
        _mm_storeu_ps (previous + k, v);
    }
    // The last two bins in the low lanes (the high ones add 0).
    {
        // Moves two floats as one double, since a four-float load at index 252 would run past the
        // 254 stored values.
        const auto pair = [] (const float* p) __attribute__ ((always_inline)) { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))); };
        // The high lanes are zeroed after the logarithm, so they cancel against the zeros that
        // pair loads, whatever compute returns for 0.
        const auto v = _mm_movelh_ps (Log1pLanes::compute (_mm_mul_ps (_mm_set1_ps (24.0f), pair (magnitudes + k))), _mm_setzero_ps());
        addRises (v, pair (previous + k));
        _mm_store_sd (reinterpret_cast<double*> (previous + k), _mm_castps_pd (v));
    }
    const float flux = sum / (float)fluxBinCount;

    // Mean and deviation are taken before this frame joins the window, so a burst does not raise
    // them for its own threshold. The floor at 0 catches a variance that rounding made slightly
    // negative.
    double mean = 0.0, deviation = 0.0;
    if (fluxHistoryCount > 0)
    {
        const auto n = (double)fluxHistoryCount;
        mean = fluxSum / n;
        deviation = std::sqrt (std::max (fluxSumOfSquares / n - mean * mean, 0.0));
    }

    // The threshold needs the hold from before this frame: the updated one is at least as high as
    // flux, so the factor 1.04 would keep every positive flux below its own threshold.
    const float oldPeak = peakHold;
    peakHold = std::max (peakDecay * oldPeak, flux);

    // Once the window is full the index points at its oldest value, which must leave the sums
    // before it is overwritten.
    if (fluxHistoryCount == fluxHistoryCapacity)
    {
        const double leaving = fluxHistory[(size_t)fluxHistoryIndex];
        fluxSum -= leaving;
        fluxSumOfSquares -= leaving * leaving;
    }
    else
    {
        ++fluxHistoryCount;
    }
    fluxHistory[(size_t)fluxHistoryIndex] = flux;
    fluxSum += flux;
    fluxSumOfSquares += (double)flux * flux;
    fluxHistoryIndex = (fluxHistoryIndex + 1) % fluxHistoryCapacity;

    // The deviation counts 2.8 times at sensitivity 0 and 0.75 times at 1. With mean 0.02,
    // deviation 0.01, old peak 0.03 and sensitivity 0.5, adaptive is 0.03775 and beats 0.0312 and
    // 0.033; at sensitivity 1 it falls to 0.0275 and 1.65 × mean decides.
    const double adaptive = (2.8 - 2.05 * (double)sensitivity) * deviation + mean;
    const float threshold = static_cast<float> (std::max ({1.04 * (double)oldPeak, adaptive, 1.65 * mean, (double)thresholdFloor}));

    lastFlux = flux;
    lastThreshold = threshold;
    return {flux, threshold, analysisBuffer.getLastFrameSample()};
}

FluxFrame SpectralOnsetConfirmer::fluxFrameBaseline() noexcept
{
    return fluxFrame();
}

FluxFrame SpectralOnsetConfirmer::fluxFrameVex() noexcept
{
    return fluxFrame();
}

void SpectralOnsetConfirmer::makeExpiredCandidateDecision (std::uint64_t sampleIndex, SpectralOnsetConfirmation& result) noexcept
{
    if (pendingCandidates == 0)
        return;

    int oldest = -1;
    for (int i = 0; i < candidateCapacity; ++i)
    {
        const auto& c = candidates[(size_t)i];
        // A candidate at 1000 with a maximum age of 896 still waits at 1896 and expires at 1897.
        // The result holds one decision, so other overdue candidates wait for later calls.
        if (c.pending && c.sample + maximumCandidateAge < sampleIndex && (oldest < 0 || c.sample < candidates[(size_t)oldest].sample))
            oldest = i;
    }

    if (oldest < 0)
        return;

    result.decided = true;
    result.confirmed = false;
    result.onsetSample = candidates[(size_t)oldest].sample;
    result.decisionSample = sampleIndex;
    candidates[(size_t)oldest] = OnsetCandidate{};
    --pendingCandidates;
}

bool SpectralOnsetConfirmer::takeFrame (std::uint64_t sampleIndex, SpectralOnsetConfirmation& result) noexcept
{
    frames[(size_t)std::min<std::uint64_t> (frameFill, 2)] = calculateFluxFrame();
    frameFill = std::min<std::uint64_t> (frameFill + 1, 3);
    if (frameFill < 3)
        return false;

    const auto& previous = frames[0];
    const auto& middle = frames[1];
    const auto& newest = frames[2];
    // Strict on one side only, so a plateau counts once: in 0.1, 0.3, 0.3, 0.1 the first 0.3 can
    // be a peak and the second cannot.
    const bool peak = middle.flux > previous.flux && middle.flux >= newest.flux && middle.flux >= middle.threshold;
    const int slot = peak ? findCandidateForPeak (middle.frameSample) : candidateCapacity;

    if (slot < candidateCapacity)
    {
        auto& candidate = candidates[(size_t)slot];
        result.decided = true;
        result.confirmed = true;
        result.onsetSample = candidate.sample;
        result.decisionSample = sampleIndex;
        result.flux = middle.flux;
        result.threshold = middle.threshold;
        result.candidateStrength = candidate.strength;
        result.candidateLevel = candidate.level;
        // A flux of 0.06 over a threshold of 0.04 gives 0.5; twice the threshold or more gives 1.
        result.confidence = std::clamp ((middle.flux - middle.threshold) / std::max (middle.threshold, thresholdFloor), 0.0f, 1.0f);
        candidate = OnsetCandidate{};
        --pendingCandidates;
    }

    frames[0] = frames[1];
    frames[1] = frames[2];
    frameFill = 2;
    return result.decided;
}

SpectralOnsetConfirmation SpectralOnsetConfirmer::processStereo (float left, float right, bool fastTriggered,
                                                                 std::uint64_t sampleIndex, float strength, float level) noexcept
{
    SpectralOnsetConfirmation result;
    result.fastTriggered = fastTriggered;
    // Read before the sample is pushed, so a frame that it completes without a confirmation shows
    // in these values from the next sample on.
    result.flux = lastFlux;
    result.threshold = lastThreshold;
    result.decisionSample = sampleIndex;

    if (fastTriggered)
        enqueueCandidate (sampleIndex, strength, level);

    if (analysisBuffer.pushStereo (left, right, sampleIndex) && takeFrame (sampleIndex, result))
        return result;

    makeExpiredCandidateDecision (sampleIndex, result);
    return result;
}

std::size_t SpectralOnsetConfirmer::processRun (const float* left, const float* right, const FastTransientResult* onsets, std::size_t count,
                                                SpectralOnsetConfirmation* decisions) noexcept
{
    // While no candidate waits and none is proposed nothing can be decided:
    // such a stretch goes to the analysis buffer as a whole, and its frames
    // only feed the flux. Elsewhere one sample at a time.
    std::size_t decided = 0;
    for (std::size_t k = 0; k < count;)
    {
        if (pendingCandidates > 0 || onsets[k].fired)
        {
            const auto& onset = onsets[k];
            const auto result = processStereo (left[k], right[k], onset.fired, onset.sampleIndex, onset.strength, onset.level);
            if (result.decided)
                decisions[decided++] = result;
            ++k;
            continue;
        }

        auto quietEnd = k + 1;
        while (quietEnd < count && !onsets[quietEnd].fired)
            ++quietEnd;
        while (k < quietEnd)
        {
            bool frameCompleted = false;
            // Each call has to take at least one sample for the loop to advance; k - 1 is then the
            // last one taken.
            k += analysisBuffer.pushStereoRun (left + k, right + k, quietEnd - k, onsets[k].sampleIndex, frameCompleted);
            if (frameCompleted)
            {
                SpectralOnsetConfirmation unused;
                takeFrame (onsets[k - 1].sampleIndex, unused); // nothing is pending: it only feeds the flux
            }
        }
    }
    return decided;
}
} // namespace marlume::fx
