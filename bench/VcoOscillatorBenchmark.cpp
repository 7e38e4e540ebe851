// One VCO at 48 kHz reading the factory bank: a single lane in the settled
// state and forced through the general path, a single lane on the coefficient
// cache whose wave position a slow LFO moves on every sample (steps below
// 1e-6, as a routed 0.3 Hz LFO moves it), eight unison lanes static and
// with a moving spread, on the scalar and the AVX lane backend, and eight
// static lanes without drift rendered ahead in runs from the coefficient
// cache's rows, as a held voice renders them; the same run at a pitch whose
// mip levels fade into each other, so every read takes two levels' rows (as
// the heavy patch's chord steps by the levels' spacing). Reports
// nanoseconds per sample (1e9 / items_per_second) and how many such
// oscillators one core runs in real time (oscillators_per_core).

#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "synth/VcoOscillator.h"
#include "wavetable/WavetableCoefficientCache.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

namespace
{
using namespace marlume;

const wavetable::WavetableBank& factoryBank()
{
    static const auto folder = []
    {
        const auto resources = juce::File (MARLUME_BENCH_VST3_BUNDLE).getChildFile ("Contents/Resources");
        const auto makeStore = [resources]
        {
            resources::PackIdentity id;
            id.key = resources::identity::key;
            id.expectedDigest = resources::identity::expectedDigest;
            id.product = resources::identity::product;
            return std::make_unique<resources::ProtectedResources> (resources.getChildFile ("Marlume.assets"), id);
        };
        return std::make_unique<resources::VirtualFolder> (resources.getChildFile ("Marlume.assets.content"), makeStore);
    }();
    static const wavetable::WavetableBank bank (*folder);
    return bank;
}

enum class Case
{
    monoSettled,
    monoGeneral,
    monoMovingPosition,
    lanesStatic,
    lanesMovingSpread,
    lanesRun,
    lanesRunTwoLevels,
    monoSettledRun, // one lane, settled, its runs read from coefficient rows (the init patch's path)
    lanePairsRunTwoLevels // four lanes: two samples a read, fading between two levels
};

// state.range (0): the case; range (1): the lane backend (0 scalar, 2 AVX).
void vcoSamples (benchmark::State& state)
{
    const auto which = (Case)state.range (0);
    const auto backend = (wavetable::WavetableLaneBackend)state.range (1);

    if (backend == wavetable::WavetableLaneBackend::avx && !juce::SystemStats::hasAVX())
    {
        state.SkipWithError ("no AVX on this processor");
        return;
    }

    const bool monoRun = which == Case::monoSettledRun;
    const bool pairsRun = which == Case::lanePairsRunTwoLevels;
    const bool run = which == Case::lanesRun || which == Case::lanesRunTwoLevels || pairsRun;
    const bool moving = which == Case::monoMovingPosition;
    const bool lanes = which == Case::lanesStatic || which == Case::lanesMovingSpread || run;
    synth::VcoParameters p;
    p.wavetableIndex = 3;
    p.wavePosition = 0.4f;
    p.drift = run || moving || monoRun ? 0.0f : 0.3f;
    p.unisonVoices = pairsRun ? 4 : (lanes ? 8 : 1);
    // 15 cents at 220 Hz: the highest lane sits in a level's fade.
    p.unisonDetuneCents = which == Case::lanesRunTwoLevels || pairsRun ? 15.0f : 25.0f;

    wavetable::WavetableCoefficientCache cache;
    cache.prepareStorage();
    auto vco = std::make_unique<synth::VcoOscillator>();
    if (run || moving || monoRun)
        vco->setCoefficientCache (&cache);
    vco->setParameters (p);
    vco->setWavetableBank (&factoryBank());
    vco->prepare (48000.0);
    vco->setLaneBackendForDebug (backend);
    if (which == Case::monoGeneral)
        vco->setSettledMonoEnabledForDebug (false);

    juce::Random random (1);
    vco->startNote (220.0, 0.0, random);

    constexpr int blockSize = 64;
    std::int64_t block = 0;
    float sink = 0.0f;
    std::array<synth::VcoStereoSample, blockSize> out;

    // The cache's rows are built over the first samples.
    for (int i = 0; i < 4096; ++i)
        vco->getNextStereoSampleInternal<false> (nullptr);
    if (run && !vco->canRenderStaticLanesRun())
    {
        state.SkipWithError ("the static lanes run is not available");
        return;
    }
    if (monoRun && !vco->canRenderSettledMonoRun())
    {
        state.SkipWithError ("the settled mono run is not available");
        return;
    }

    for (auto _ : state)
    {
        if (which == Case::lanesMovingSpread)
            vco->setUnisonCharacter (25.0f, 0.5f + 0.5f * std::sin (0.05f * (float)block), 1.0f);

        if (monoRun)
        {
            vco->renderSettledMonoRun (out.data(), blockSize);
            sink += out[0].left + out[blockSize - 1].right;
        }
        else if (run)
        {
            vco->renderStaticLanesRun (out.data(), blockSize);
            sink += out[0].left + out[blockSize - 1].right;
        }
        else
        {
            for (int i = 0; i < blockSize; ++i)
            {
                if (moving)
                    vco->setWavePositionTarget (0.4f + 0.02f * (float)std::sin (2.0 * 3.141592653589793 * 0.3 * (double)(block * blockSize + i) / 48000.0));

                const auto s = vco->getNextStereoSampleInternal<false> (nullptr);
                sink += s.left + s.right;
            }
        }

        ++block;
        benchmark::DoNotOptimize (sink);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["oscillators_per_core"] =
        benchmark::Counter ((double)state.iterations() * blockSize / 48000.0, benchmark::Counter::kIsRate);
}

BENCHMARK (vcoSamples)
    ->ArgNames ({"case", "backend"})
    ->ArgsProduct ({{(int)Case::monoSettled, (int)Case::monoGeneral, (int)Case::monoMovingPosition, (int)Case::lanesStatic, (int)Case::lanesMovingSpread,
                     (int)Case::lanesRun, (int)Case::lanesRunTwoLevels, (int)Case::monoSettledRun, (int)Case::lanePairsRunTwoLevels},
                    {0, 2}});
} // namespace
