/*
 * Compiles a Document into a playable table and hands out read views of it. compile() validates,
 * draws a generation number and runs build(), which takes the source frames to spectra, mixes
 * those into the table's frames, finds one gain from the richest level and writes every level as
 * guarded rows. The caller's pointer is set only after all of this has succeeded, and running out
 * of memory becomes a failed result. getMipReadViewWithBand() then only points into the finished
 * levels.
 */
#include "wavetable/UserWavetable.h"

#include "common/Numbers.h"
#include "wavetable/MipSelection.h"
#include "wavetable/SpectrumRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <new>

namespace marlume::wavetable
{
namespace
{
constexpr double targetPeak = 0.94;
constexpr double clipLevel = 0.98;
constexpr double quantisationScale = 32767.0;
constexpr double silenceThreshold = 1e-9;
constexpr int peakLevelSize = 2048;
constexpr int peakLevelLimit = 921;
constexpr std::uint64_t lastGeneration = std::numeric_limits<std::uint64_t>::max();

// Starting at 1 keeps 0 free to mean that no number is left.
std::atomic<std::uint64_t>& generationCounter() noexcept
{
    static std::atomic<std::uint64_t> counter{1};
    return counter;
}

juce::Result outOfMemory()
{
    return juce::Result::fail ("Not enough memory to compile user wavetable.");
}

/** The spectrum of every source frame: bins 1 .. S / 2 - 1 of its transform
    divided by S, so bin k holds half the complex amplitude of harmonic k;
    DC, the bin at S / 2 and everything above stay zero. */
std::vector<Spectrum> sourceSpectra (const authoring::Document& document)
{
    const int size = document.frameSize;
    const int frames = document.getFrameCount();
    std::vector<Spectrum> spectra ((std::size_t)frames);
    std::vector<std::complex<double>> buffer ((std::size_t)size);

    for (int f = 0; f < frames; ++f)
    {
        const auto* frame = document.samples.data() + (std::size_t)f * (std::size_t)size;

        for (int n = 0; n < size; ++n)
            buffer[(std::size_t)n] = {(double)frame[n], 0.0};

        // The transform overwrites the buffer, so the loop above refills all of it, imaginary
        // parts included, for each frame.
        userWavetableDetail::fft (buffer, false);

        auto& spectrum = spectra[(std::size_t)f];
        spectrum.fill ({});

        for (int k = 1; k < size / 2; ++k)
            spectrum[(std::size_t)k] = buffer[(std::size_t)k] / (double)size;
    }

    return spectra;
}

/** Table frame i is the spectral mix at position i (F - 1) / 255 of the
    source frames; real and imaginary parts are interpolated separately. */
std::vector<Spectrum> tableSpectra (const std::vector<Spectrum>& source)
{
    const int frames = (int)source.size();
    std::vector<Spectrum> spectra ((std::size_t)framesPerTable);

    for (int i = 0; i < framesPerTable; ++i)
    {
        // With 3 source frames, i = 100 gives p = 200 / 255 = 0.784, a mix of frames 0 and 1 with
        // t = 0.784. At i = 255, p = 2 and hi is held at 2, so the last frame is copied and
        // nothing is read past the end. A single source frame gives p = 0 throughout, hence
        // identical table frames.
        const double p = (double)(i * (frames - 1)) / (double)(framesPerTable - 1);
        const int lo = (int)p;
        const int hi = std::min (lo + 1, frames - 1);
        const double t = p - lo;
        const auto& a = source[(std::size_t)lo];
        const auto& b = source[(std::size_t)hi];
        auto& mixed = spectra[(std::size_t)i];
        mixed[0] = {};

        for (std::size_t k = 1; k < (std::size_t)spectrumBins; ++k)
            mixed[k] = {a[k].real() + (b[k].real() - a[k].real()) * t, a[k].imag() + (b[k].imag() - a[k].imag()) * t};
    }

    return spectra;
}

/** One guarded row: cycle samples N - 2 and N - 1, the cycle, then cycle
    samples 0, 1 and 2, each scaled, limited and quantised to 16-bit steps. */
void writeRow (const double* cycle, int size, double gain, float* row) noexcept
{
    float* samples = row + guardSamplesBefore;

    for (int n = 0; n < size; ++n)
    {
        // The gain puts the peak of level 0 at 0.94, which becomes step 30801 of 32767. Removing
        // harmonics can raise a waveform's peak, so poorer levels may exceed that, and the limit
        // catches them.
        const double limited = std::clamp (cycle[n] * gain, -clipLevel, clipLevel);
        samples[n] = (float)common::roundHalfToEven (limited * quantisationScale) / (float)quantisationScale;
    }

    // The guards are copied after quantisation, so they equal the cycle samples they repeat bit
    // for bit and a read across the wrap meets no step.
    row[0] = samples[size - 2];
    row[1] = samples[size - 1];
    samples[size] = samples[0];
    samples[size + 1] = samples[1];
    samples[size + 2] = samples[2];
}
} // namespace

juce::Result UserWavetable::compile (const authoring::Document& document, std::shared_ptr<const UserWavetable>& out)
{
    // Validation comes first because the steps below rely on the frame size and count, and so that
    // a rejected Document uses up no generation.
    if (auto result = document.validate(); result.failed())
        return result;

    try
    {
        auto table = std::make_shared<UserWavetable>();
        table->document = document;
        // A number drawn here is not returned if build() fails; generations are unique but may
        // have gaps.
        table->generation = nextGeneration();
        table->gain = 1.0;

        if (table->generation == 0)
            return juce::Result::fail ("User wavetable generation space exhausted.");

        if (auto result = table->build(); result.failed())
            return result;

        out = std::move (table);
        return juce::Result::ok();
    }
    catch (const std::bad_alloc&)
    {
        return outOfMemory();
    }
}

// A plain atomic increment would wrap past the maximum and hand out old numbers again, so the
// limit is tested before each exchange. A failed exchange reloads value and the loop tests it
// afresh. Relaxed order is enough because only the uniqueness of the number matters; no other data
// is published through the counter.
std::uint64_t UserWavetable::nextGeneration() noexcept
{
    auto& counter = generationCounter();
    auto value = counter.load (std::memory_order_relaxed);

    for (;;)
    {
        if (value == lastGeneration)
            return 0;

        if (counter.compare_exchange_weak (value, value + 1, std::memory_order_relaxed))
            return value;
    }
}

// After storing 2^64 - 2, one more draw succeeds and the following ones return 0. Storing a value
// below the current one makes later draws repeat numbers.
void UserWavetable::setNextGenerationForDebug (std::uint64_t value) noexcept
{
    generationCounter().store (value, std::memory_order_relaxed);
}

// Works in local storage and moves the result into levels and gain at the end, so a failure on the
// way leaves both members as they were.
juce::Result UserWavetable::build()
{
    try
    {
        const auto spectra = tableSpectra (sourceSpectra (document));
        SpectrumRenderer renderer;

        // The richest level sets the gain; its renders are kept, since level
        // 0 is exactly that rendering.
        static_assert (mipTableSizes[0] == peakLevelSize && mipHarmonicLimits[0] == peakLevelLimit);
        std::vector<double> richest ((std::size_t)framesPerTable * peakLevelSize);
        double peak = 0.0;
        bool finite = true;

        for (int i = 0; i < framesPerTable; ++i)
        {
            auto* cycle = richest.data() + (std::size_t)i * peakLevelSize;
            renderer.render (spectra[(std::size_t)i], peakLevelSize, peakLevelLimit, cycle);

            for (int n = 0; n < peakLevelSize; ++n)
            {
                // std::max keeps the old peak when compared with a NaN, so peak alone would not
                // reveal one; the flag does.
                finite = finite && std::isfinite (cycle[n]);
                peak = std::max (peak, std::abs (cycle[n]));
            }
        }

        // DC was dropped with bin 0, so a Document of constant frames ends here too. The threshold
        // also keeps the division below from producing an enormous gain out of rounding noise.
        if (!finite || !std::isfinite (peak) || peak <= silenceThreshold)
            return juce::Result::fail ("User wavetable has no non-silent harmonic content.");

        // A peak of 0.5 gives a gain of 1.88. Using one gain for all frames and levels keeps their
        // loudness relative to each other.
        const double newGain = targetPeak / peak;
        std::array<std::vector<float>, numMipLevels> newLevels;
        std::vector<double> cycle ((std::size_t)maxFrameSize);

        for (int level = 0; level < numMipLevels; ++level)
        {
            const int size = mipTableSizes[(std::size_t)level];
            const int limit = mipHarmonicLimits[(std::size_t)level];
            const auto stride = (std::size_t) (size + guardSamples);
            auto& rows = newLevels[(std::size_t)level];
            rows.resize ((std::size_t)framesPerTable * stride);

            for (int i = 0; i < framesPerTable; ++i)
            {
                const double* rendered = cycle.data();

                if (level == 0)
                    rendered = richest.data() + (std::size_t)i * peakLevelSize;
                else
                    renderer.render (spectra[(std::size_t)i], size, limit, cycle.data());

                writeRow (rendered, size, newGain, rows.data() + (std::size_t)i * stride);
            }
        }

        levels = std::move (newLevels);
        gain = newGain;
        return juce::Result::ok();
    }
    catch (const std::bad_alloc&)
    {
        return outOfMemory();
    }
}

WavetableMipReadView UserWavetable::getMipReadViewWithBand (double frequency, double sampleRate, double& bandLow,
                                                            double& bandHigh) const noexcept
{
    // With low above high no frequency lies in the band, so a caller that tests it has to ask
    // again. These values stand on both early returns.
    bandLow = 1e308;
    bandHigh = -1e308;

    const MipSelection selection (frequency, sampleRate);
    const auto levelStart = [this] (int level)
    { return levels[(std::size_t)level].data() + guardSamplesBefore; };

    if (levels[(std::size_t)selection.level].empty())
        return {};

    WavetableMipReadView view;
    // Points at cycle sample 0 of table frame 0, past the leading guards; adding stride moves to
    // the same sample of the next frame. The view borrows this storage, so the table must outlive
    // it.
    view.samples = levelStart (selection.level);
    view.size = mipTableSizes[(std::size_t)selection.level];
    view.harmonicLimit = mipHarmonicLimits[(std::size_t)selection.level];
    view.stride = view.size + guardSamples;
    view.hasWrapGuards = true;

    // blends() is tested first, so the level after the selected one is looked up only when a blend
    // is wanted. The blend amount depends on the frequency, which is why this branch returns with
    // the band still empty.
    if (selection.blends() && !levels[(std::size_t)selection.level + 1].empty())
    {
        const int next = selection.level + 1;
        view.nextSamples = levelStart (next);
        view.nextSize = mipTableSizes[(std::size_t)next];
        view.nextHarmonicLimit = mipHarmonicLimits[(std::size_t)next];
        view.nextStride = view.nextSize + guardSamples;
        view.nextHasWrapGuards = true;
        view.levelBlend = selection.blend();
        return view;
    }

    // Without a blend the view depends only on the chosen level, so it can be reused for as long
    // as the frequency stays within the selection's band.
    bandLow = selection.bandLow();
    bandHigh = selection.bandHigh();
    return view;
}
} // namespace marlume::wavetable
