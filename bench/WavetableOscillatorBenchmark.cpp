// The per-sample work a VCO asks of its wavetable and discrete oscillators:
// frequency update, prepared read, 1 or 8 unison lanes, fade step. Three
// wavetable cases: a held wave position (coefficient rows attached after the
// preblend), a moving position (two frames blended and read directly, a new
// preparation every sample) and a running table crossfade (two views, both
// read). Reported as ns_per_sample (one output sample with all its lanes).

#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "wavetable/DiscreteWaveformOscillator.h"
#include "wavetable/WavetableBank.h"
#include "wavetable/WavetableCoefficientCache.h"
#include "wavetable/WavetableOscillator.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace marlume;
using namespace marlume::wavetable;

// Runs the wavetable and the discrete oscillator sample by sample, as a 110 Hz note with one or
// eight unison lanes. Each sample sets the frequency, prepares a read, reads the lanes at the
// phases held in Unison, then advances the phases and the fade. The scenario or fading argument
// decides whether the position or table changes on the way. Setup, including the first selection
// of a table or bank, is done before the timed loop, and the loaded bank is shared through a
// static.
constexpr double rate = 48000.0;
constexpr double noteHz = 110.0;
constexpr int blockSize = 256;

// The folder is built before the bank and destroyed after it. makeStore captures the path by value
// because the local variable ends with the initialiser.
const WavetableBank& oscillatorBank()
{
    static const auto folder = []
    {
        const auto resourcesFolder = juce::File (MARLUME_BENCH_VST3_BUNDLE).getChildFile ("Contents/Resources");
        const auto makeStore = [resourcesFolder]
        {
            resources::PackIdentity id;
            id.key = resources::identity::key;
            id.expectedDigest = resources::identity::expectedDigest;
            id.product = resources::identity::product;
            return std::make_unique<resources::ProtectedResources> (resourcesFolder.getChildFile ("Marlume.assets"), id);
        };
        return std::make_unique<resources::VirtualFolder> (resourcesFolder.getChildFile ("Marlume.assets.content"), makeStore);
    }();
    static const WavetableBank loaded (*folder);
    return loaded;
}

// Chooses between AVX and scalar, so on a processor without AVX the eight-lane figures come from
// the scalar reader.
WavetableLaneBackend vcoBackend()
{
    return juce::SystemStats::hasAVX() ? WavetableLaneBackend::avx : WavetableLaneBackend::scalar;
}

struct Unison
{
    double phases[8];
    double increments[8];

    Unison()
    {
        for (int lane = 0; lane < 8; ++lane)
        {
            phases[lane] = lane / 8.0;
            // Detunes the lanes evenly around the note: lane 0 gets 110 * 0.9895 = 108.85 Hz and
            // lane 7 gets 110 * 1.0105 = 111.16 Hz. Dividing by the rate gives cycles per sample,
            // about 0.0023.
            increments[lane] = noteHz * (1.0 + 0.003 * (lane - 3.5)) / rate;
        }
    }

    void advance (int lanes) noexcept
    {
        for (int lane = 0; lane < lanes; ++lane)
        {
            phases[lane] += increments[lane];
            // One subtraction is enough to keep the phase in [0, 1), because an increment is far
            // below one cycle.
            phases[lane] -= phases[lane] >= 1.0 ? 1.0 : 0.0;
        }
    }
};

enum Scenario
{
    heldPosition = 0,
    movingPosition = 1,
    tableCrossfade = 2
};

// state.range (0): lanes (1 or 8); range (1): scenario.
void wavetableOscillator (benchmark::State& state)
{
    const auto lanes = (int)state.range (0);
    const auto scenario = (Scenario)state.range (1);
    const auto backend = vcoBackend();

    // Declared before the oscillator, which keeps its address, so the cache is destroyed last.
    WavetableCoefficientCache cache;
    cache.prepareStorage();
    WavetableOscillator osc;
    osc.setBank (&oscillatorBank());
    osc.setCoefficientCache (&cache);
    osc.prepare (rate);
    osc.setTable (11);
    // Follows setTable so that timing does not begin inside the fade to the first table.
    osc.resetTransition();
    osc.setFrequency (noteHz);

    // The preblend advances through calls to prepareReadReference, so it is called at the held
    // position until complete. Without this loop the first timed samples would include that
    // one-off work.
    if (scenario == heldPosition)
        while (!osc.isPreblendComplete())
            osc.prepareReadReference (0.4f);

    Unison unison;
    float out[8]{};
    float sum = 0.0f;
    float position = 0.4f;
    WavetableID nextTable = 3;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // Moves by 0.00001 per sample, so going from 0.4 to 0.9 takes about 50000 samples, or
            // roughly a second of audio, before it jumps back to 0.1.
            if (scenario == movingPosition)
                position = position < 0.9f ? position + 1.0e-5f : 0.1f;
            else if (scenario == tableCrossfade && !osc.isTransitionRunning())
                osc.setTable (nextTable = nextTable == 3 ? 11 : 3);

            osc.setFrequency (noteHz);
            // Held by reference and used at once, before advanceTransition() moves the fade on.
            const auto& read = osc.prepareReadReference (position);

            // One lane uses the single-phase reader, which takes no backend, so the backend
            // matters here just for eight lanes.
            if (lanes == 1)
                out[0] = WavetableOscillator::readPreparedAtUnitPhase (read, unison.phases[0], WavetableInterpolation::hermite);
            else
                WavetableOscillator::readPreparedLanes8Hermite (read, unison.phases, out, true, backend);

            // Feeding an output into sum, which reaches DoNotOptimize, stops the compiler from
            // dropping the reads.
            sum += out[0];
            unison.advance (lanes);
            osc.advanceTransition();
        }

        benchmark::DoNotOptimize (sum);
    }

    osc.invalidatePreparedReadCache();
    // Lanes are not part of the count. For 1000 iterations in 5.12 ms, 256000 samples give 20 ns
    // each, whatever the number of lanes.
    state.counters["ns_per_sample"] = benchmark::Counter ((double)state.iterations() * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// state.range (0): lanes (1 or 8); range (1): 1 keeps a selection fade running.
void discreteOscillator (benchmark::State& state)
{
    const auto lanes = (int)state.range (0);
    const bool fading = state.range (1) != 0;
    const auto backend = vcoBackend();

    DiscreteWaveformOscillator osc;
    osc.setBank (&oscillatorBank());
    osc.prepare (rate);
    osc.selectBank (1);
    osc.setFrequency (noteHz);
    // Makes the requested bank current before timing, so the case without fading starts with no
    // selection fade.
    osc.snapToRequested();

    Unison unison;
    float out[8]{};
    float sum = 0.0f;
    float position = 0.0f;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // Flips the position between 0 and 1 whenever the last fade has ended, so a new one
            // starts. Without fading it stays at 0.
            if (fading && !osc.isTransitionRunning())
                position = position > 0.5f ? 0.0f : 1.0f;

            osc.setPosition (position);
            osc.setFrequency (noteHz);
            const auto read = osc.prepareRead();

            // The one-lane case goes through the two-lane reader, so its time covers two reads,
            // although just the first result is summed and just the first phase advances.
            if (lanes == 1)
                DiscreteWaveformOscillator::readPreparedLanesHermite<2> (read, unison.phases, out, true, backend);
            else
                DiscreteWaveformOscillator::readPreparedLanesHermite<8> (read, unison.phases, out, true, backend);

            sum += out[0];
            unison.advance (lanes);
            osc.advanceTransition();
        }

        benchmark::DoNotOptimize (sum);
    }

    state.counters["ns_per_sample"] = benchmark::Counter ((double)state.iterations() * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Each lane count is combined with each scenario, giving six runs. The discrete oscillator below
// gets four.
BENCHMARK (wavetableOscillator)->ArgsProduct ({{1, 8}, {heldPosition, movingPosition, tableCrossfade}})->ArgNames ({"lanes", "scenario"});
BENCHMARK (discreteOscillator)->ArgsProduct ({{1, 8}, {0, 1}})->ArgNames ({"lanes", "fading"});
