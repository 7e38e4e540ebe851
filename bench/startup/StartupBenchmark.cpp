// Start-up rows for both editions: each iteration runs marlume_startup_probe
// in a fresh process (so nothing of an earlier load is left in the process;
// the system's file cache is warm after the first run) and reports what it
// measured through JUCE's VST3 hosting.
//
//   first instance:   time to create and prepare it (module load included),
//                     the processor time of all threads meanwhile, peak and
//                     settled resident memory of the whole process (MiB)
//   further instance: the same for a third instance while two exist, and the
//                     resident memory it added
//
// Times are wall-clock on a machine others may be loading: read the median
// of the repetitions. Resident memory does not depend on the load.

#include "bench/support/ProbeLines.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace
{
/** The probe's "key=value" lines, keyed "<instance>.<key>" for instance lines. */
std::map<std::string, double> runProbe (const char* bundle)
{
    return marlume::bench::runProbeLines (std::string ("'") + MARLUME_STARTUP_PROBE + "' '" + bundle + "' 3");
}

void firstInstance (benchmark::State& state, const char* bundle)
{
    for (auto _ : state)
    {
        const auto v = runProbe (bundle);

        if (v.count ("1.seconds") == 0 || v.at ("1.played") != 1.0)
        {
            state.SkipWithError ("the probe did not load a working instance");
            return;
        }

        state.SetIterationTime (v.at ("1.seconds"));
        state.counters["cpu_s"] = v.at ("1.cpu_seconds");
        state.counters["peak_MiB"] = v.at ("1.peak_mb");
        state.counters["settled_MiB"] = v.at ("1.rss_mb");
        state.counters["host_MiB"] = v.at ("baseline_rss_mb");
    }
}

void furtherInstance (benchmark::State& state, const char* bundle)
{
    for (auto _ : state)
    {
        const auto v = runProbe (bundle);

        if (v.count ("3.seconds") == 0 || v.at ("3.played") != 1.0)
        {
            state.SkipWithError ("the probe did not load three working instances");
            return;
        }

        state.SetIterationTime (v.at ("3.seconds"));
        state.counters["cpu_s"] = v.at ("3.cpu_seconds");
        state.counters["added_MiB"] = v.at ("3.rss_mb") - v.at ("2.rss_after_note_mb");
        state.counters["peak_MiB"] = v.at ("3.peak_mb");
    }
}

void registerRows()
{
    for (const auto& [name, bundle] : { std::pair { "Synth", MARLUME_BENCH_VST3_BUNDLE },
                                        std::pair { "Fx", MARLUME_BENCH_FX_VST3_BUNDLE } })
    {
        benchmark::RegisterBenchmark ((std::string ("Startup/") + name + "/FirstInstance").c_str(),
                                      [bundle = bundle] (benchmark::State& s) { firstInstance (s, bundle); })
            ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3);
        benchmark::RegisterBenchmark ((std::string ("Startup/") + name + "/FurtherInstance").c_str(),
                                      [bundle = bundle] (benchmark::State& s) { furtherInstance (s, bundle); })
            ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3);
    }
}
} // namespace

int main (int argc, char** argv)
{
    registerRows();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
