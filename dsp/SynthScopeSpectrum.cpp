/*
 * Turns scope frames into smoothed band levels in dB for a display. update copies a frame out of
 * the telemetry and passes it to analyse, which has computeTargets refill the targets when the
 * frame or rate has changed, then moves the levels towards them on each call. Targets and levels
 * are kept apart so that the display goes on gliding while the input stands still.
 */
#include "dsp/SynthScopeSpectrum.h"

#include "common/OnePoleSmoother.h"

#include "common/SampleSanitiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::dsp
{
namespace
{
constexpr double ln2500 = 7.8240460108562919; // ln (20000 / 8)

// Edge i is 8 * 2500^(i / 96) Hz, so edge 48 lies at 8 * 50 = 400 Hz. The table is built once, on
// first use.
const std::array<float, SynthScopeSpectrum::numBands + 1>& bandEdges()
{
    static const auto edges = [] {
        std::array<float, SynthScopeSpectrum::numBands + 1> e {};
        for (int i = 0; i < SynthScopeSpectrum::numBands; ++i)
            e[(size_t) i] = (float) (8.0 * std::exp (i * ln2500 / SynthScopeSpectrum::numBands));
        e[SynthScopeSpectrum::numBands] = 19999.992f;
        return e;
    }();
    return edges;
}
} // namespace

SynthScopeSpectrum::SynthScopeSpectrum()
{
    constexpr double twoPi = 6.283185307179586;
    for (int n = 0; n < frameSize; ++n)
    {
        const auto t = twoPi * n / (frameSize - 1);
        window[(size_t) n] = (float) (0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t));
    }
    levels.fill (floorDb);
    // Builds the shared edge table now, so that later calls find it ready.
    juce::ignoreUnused (bandEdges());
}

float SynthScopeSpectrum::bandEdge (int i) noexcept
{
    return bandEdges()[(size_t) std::clamp (i, 0, numBands)];
}

bool SynthScopeSpectrum::hasVisibleLevel() const noexcept
{
    return std::any_of (levels.begin(), levels.end(), [] (float level) { return level > drawThresholdDb; });
}

bool SynthScopeSpectrum::update (const SynthScopeTelemetry& scope, double frameSeconds)
{
    if (! readSynthScope (scope, samples, 4))
        return false;
    analyse (samples, scope.sampleRate.load (std::memory_order_relaxed), frameSeconds);
    return true;
}

void SynthScopeSpectrum::analyse (const std::array<float, frameSize>& frame, double sampleRate, double frameSeconds)
{
    // The scope holds the same frame until the audio thread writes a new
    // one (and forever while nothing plays): its band levels are known, only
    // the smoothing moves on.
    const auto rate = std::isfinite (sampleRate) ? sampleRate : 0.0;
    // targetsValid forces the first transform: a silent first frame would otherwise equal the
    // zeroed analysedFrame and leave the targets at 0 dB. Comparing bytes lets a frame containing
    // NaN match itself.
    if (! targetsValid || rate != analysedRate || std::memcmp (frame.data(), analysedFrame.data(), sizeof (analysedFrame)) != 0)
    {
        computeTargets (frame, rate);
        ++transforms;
        analysedFrame = frame;
        analysedRate = rate;
        targetsValid = true;
    }

    const auto dt = std::isfinite (frameSeconds) ? std::clamp (frameSeconds, 0.0, 1.0) : 0.0;
    for (int i = 0; i < numBands; ++i)
    {
        const auto target = targets[(size_t) i];
        auto& level = levels[(size_t) i];
        if (level == target)
            continue;
        // c is the share of the gap that remains. Rising, 1/30 s leaves 0.45 of it; 1/60 s leaves
        // about 0.67, and two such steps again 0.45, so the speed does not depend on the frame
        // rate.
        const auto c = std::pow (target > level ? 0.45 : 0.86, 30.0 * dt);
        OnePoleSmoother::approach (level, target, (float) (1.0 - c));
    }
}

void SynthScopeSpectrum::computeTargets (const std::array<float, frameSize>& frame, double rate)
{
    // The transform works in place, so the previous spectrum still fills the buffer.
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    for (int n = 0; n < frameSize; ++n)
    {
        const auto s = frame[(size_t) n];
        // Every bin sums the whole frame, so a single non-finite sample would spoil the entire
        // spectrum.
        fftBuffer[(size_t) n] = SampleSanitiser::finiteOrZero (s) * window[(size_t) n];
    }
    fft.performRealOnlyForwardTransform (fftBuffer.data());

    const auto bin = [this] (int k) {
        const auto re = fftBuffer[(size_t) (2 * k)];
        const auto im = fftBuffer[(size_t) (2 * k + 1)];
        return std::sqrt (re * re + im * im);
    };

    const auto binWidth = rate / frameSize;
    const auto& edges = bandEdges();

    for (int i = 0; i < numBands; ++i)
    {
        const double lower = 8.0 * std::exp (i * ln2500 / numBands);
        const double upper = 8.0 * std::exp ((i + 1) * ln2500 / numBands);
        float m = 0.0f;

        // At 48 kHz a bin is 48000 / 2048 = 23.4 Hz wide, which makes the bands below about 276 Hz
        // narrower than a bin.
        if (rate > 0.0 && upper - lower < binWidth)
        {
            // A band narrower than a bin reads between the two nearest bins.
            const auto pos = std::min (std::sqrt (lower * upper) / binWidth, 1023.0);
            if (pos < 1.0)
            {
                // Fades towards zero below bin 1 rather than reading bin 0, which keeps a DC
                // offset out. At 48 kHz band 0 sits at position 0.36 and takes 0.36 of bin 1.
                m = (float) std::max (pos, 0.0) * bin (1);
            }
            else
            {
                const auto k = (int) std::floor (pos);
                const auto a = bin (k);
                // The cap holds the upper neighbour at bin 1023 when k is already there.
                m = a + (bin (std::min (k, 1022) + 1) - a) * (float) (pos - k);
            }
        }
        else
        {
            int lo = 1, hi = 1;
            if (rate > 0.0)
            {
                // At 48 kHz band 48 runs from 400 to 434 Hz and covers bins 17 and 18. Bands
                // beyond half the sample rate end up on bin 1023 alone.
                lo = std::max (1, (int) (edges[(size_t) i] / binWidth));
                hi = std::min (std::max (lo, (int) (edges[(size_t) i + 1] / binWidth)), 1023);
                lo = std::min (lo, hi);
            }
            // Takes the peak, not the sum, so a sine does not read louder in a wider band.
            for (int j = lo; j <= hi; ++j)
                m = std::max (m, bin (j));
        }

        const auto amplitude = m * 0.0027221255f; // 2 / (0.35875 · 2048): coherent gain, one-sided
        auto target = amplitude > 0.0f ? std::max (20.0f * std::log10 (amplitude), floorDb) : floorDb;
        // Finiteness is tested before the cap, so an overflowed magnitude falls to the floor
        // instead of showing as 12 dB.
        targets[(size_t) i] = std::isfinite (target) ? std::min (target, 12.0f) : floorDb;
    }
}
} // namespace marlume::dsp
