// The wavetable lane readers: 8, 4 and 2 unison lanes of one prepared view on
// the scalar, SSE and AVX backends, reading frames directly (two blended
// frames, six samples each) or through published coefficient rows; and the
// built-in bank's first-use load from the bundle's pack.

#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "wavetable/WavetableBank.h"
#include "wavetable/WavetableCoefficientCache.h"
#include "wavetable/WavetableLaneReaders.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace marlume;
using namespace marlume::wavetable;

// Measures the lane readers on one prepared view and, separately, the loading of the wavetable
// bank. The reader benchmark takes its view from a bank kept in a static, optionally attaches
// coefficient rows from a cache, and then reads and advances the phases sample by sample. The
// loading benchmark bypasses that static and builds a new folder and bank inside the timed loop,
// so its result does not depend on whether the shared bank already exists.
juce::File bundleResources()
{
    return juce::File (MARLUME_BENCH_VST3_BUNDLE).getChildFile ("Contents/Resources");
}

// Returns a new folder on each call. The caller must keep it alive for as long as the bank built
// from it.
std::unique_ptr<resources::VirtualFolder> bundleFolder()
{
    const auto makeStore = []
    {
        resources::PackIdentity id;
        id.key = resources::identity::key;
        id.expectedDigest = resources::identity::expectedDigest;
        id.product = resources::identity::product;
        return std::make_unique<resources::ProtectedResources> (bundleResources().getChildFile ("Marlume.assets"), id);
    };

    return std::make_unique<resources::VirtualFolder> (bundleResources().getChildFile ("Marlume.assets.content"), makeStore);
}

const WavetableBank& bank()
{
    static const auto folder = bundleFolder();
    static const WavetableBank loaded (*folder);
    return loaded;
}

template <int lanes>
void readLanes (const WavetablePreparedReadView& view, const double* phases, float* out, WavetableLaneBackend backend)
{
    // The lane count is a template argument, so each width is a separate instantiation with no
    // run-time choice of width.
    detail::readPreparedViewLanes<lanes> (view, phases, out, true, backend);
}

// state.range (0): backend; range (1): 1 reads published coefficient rows.
template <int lanes>
void laneReads (benchmark::State& state)
{
    const auto backend = (WavetableLaneBackend) state.range (0);
    const bool cached = state.range (1) != 0;

    // Running AVX instructions on a processor without them would crash the program, so the case is
    // reported as skipped. The return is needed because SkipWithError does not leave the function.
    if (backend == WavetableLaneBackend::avx && ! juce::SystemStats::hasAVX())
    {
        state.SkipWithError ("no AVX on this processor");
        return;
    }

    // A 110 Hz note at 48 kHz between two frames: level 11, 512-sample frames.
    auto view = WavetableBank::prepareRead (bank().getMipReadView (0, 110.0, 48000.0), 0.4f);
    // Clearing the next level and its blend leaves a single level to read, so the timing covers
    // two blended frames and no mix between levels.
    view.nextLevel = {};
    view.levelBlend = 0.0f;

    WavetableCoefficientCache cache;
    auto handle = cache.acquire (view.level, view.frameBlend, 0);

    if (cached)
    {
        // Storage has to exist before the handle is acquired, and the rows must be prepared
        // through that handle before publishedSlot() can supply them. Attaching the slot to the
        // view is what switches the reader from frames to rows.
        cache.prepareStorage();
        handle = cache.acquire (view.level, view.frameBlend, 0);
        cache.prepareThrough (handle, view.level, view.frameBlend, WavetableCoefficientCache::maxRows, 0);
        view.level.coefficients = cache.publishedSlot (handle);
    }

    double phases[8], increments[8];

    for (int lane = 0; lane < 8; ++lane)
    {
        phases[lane] = lane / 8.0;
        // With two lanes just the lowest pair is used, at about 108.85 and 109.18 Hz. Eight lanes
        // spread evenly on both sides of 110 Hz.
        increments[lane] = 110.0 * (1.0 + 0.003 * (lane - 3.5)) / 48000.0; // detuned unison
    }

    float out[8]{};
    float sum = 0.0f;
    constexpr int blockSize = 256;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            readLanes<lanes> (view, phases, out, backend);
            sum += out[0];

            for (int lane = 0; lane < lanes; ++lane)
            {
                phases[lane] += increments[lane];
                // Wraps with a single subtraction, which suffices because each increment is much
                // smaller than 1.
                phases[lane] -= phases[lane] >= 1.0 ? 1.0 : 0.0;
            }
        }

        benchmark::DoNotOptimize (sum);
    }

    // Released after the loop, since the view may read the slot's rows until then.
    cache.release (handle);
    state.SetItemsProcessed (state.iterations() * blockSize * lanes);
    // Lanes are counted here, so widths can be compared: 1000 iterations of 256 samples with 8
    // lanes are 2048000 reads, and 4.096 ms for them is 2 ns per lane.
    state.counters["ns_per_lane"] = benchmark::Counter ((double) state.iterations() * blockSize * lanes,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bankFirstUse (benchmark::State& state)
{
    for (auto _ : state)
    {
        // Both objects are local to the iteration, so their destruction is timed along with the
        // load. The bank is declared second and goes first.
        const auto folder = bundleFolder();
        const auto loaded = std::make_unique<WavetableBank> (*folder);

        // Requires both the wavetables and the discrete waveforms, so a partial load is reported
        // as an error and not as a fast result.
        if (! loaded->isReady() || ! loaded->isDiscreteReady())
            state.SkipWithError ("the bundle's wavetables did not load");

        state.counters["decoded_MiB"] = (double) loaded->getDecodedByteSize() / (1024.0 * 1024.0);
    }
}
} // namespace

// Three backends with and without cached rows make six runs for each lane width.
BENCHMARK_TEMPLATE (laneReads, 8)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->ArgNames ({ "backend", "cached" });
BENCHMARK_TEMPLATE (laneReads, 4)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->ArgNames ({ "backend", "cached" });
BENCHMARK_TEMPLATE (laneReads, 2)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->ArgNames ({ "backend", "cached" });
// Fixed at one iteration, so a first load is not averaged with repeated ones.
BENCHMARK (bankFirstUse)->Iterations (1)->Unit (benchmark::kMillisecond);
