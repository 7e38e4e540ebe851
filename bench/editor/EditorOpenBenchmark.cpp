// The editor as a host opens it, for both editions and a bare JUCE window
// beside them: each iteration runs marlume_editor_probe in a fresh process on
// a display of its own (Xvfb + openbox through with_display.sh, unless
// DISPLAY is set) and reports what it measured through JUCE's VST3 hosting.
//
//   Open:  time from createEditor until the window is drawn; counters: the
//          resident memory the first opening added, the reopen time, the
//          second instance's opening and the memory its editor added
//   Idle:  per cent of one core the whole process spends while the window
//          idles, at scale 1 and 2, with the bare window's figures beside
//
// Times are wall-clock on a machine others may be loading: read the median
// of the repetitions. The display must hold a 2320 x 1484 window.

#include "bench/support/ProbeLines.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
std::map<std::string, double> runProbe (const std::string& target)
{
    return marlume::bench::runProbeLines ("MARLUME_DISPLAY_SIZE=2560x1600x24 sh '" MARLUME_WITH_DISPLAY "' '" MARLUME_EDITOR_PROBE "' '"
                                          + target + "' 3 2>/dev/null");
}

bool has (const std::map<std::string, double>& values, std::initializer_list<const char*> keys)
{
    for (const auto* key : keys)
        if (values.count (key) == 0)
            return false;
    return true;
}

void open (benchmark::State& state, const char* bundle)
{
    for (auto _ : state)
    {
        const auto v = runProbe (bundle);

        if (! has (v, { "first_open_seconds", "first_open_added_mb", "reopen_seconds", "second_open_seconds", "second_open_added_mb" }))
        {
            state.SkipWithError ("the probe did not open the editor");
            return;
        }

        state.SetIterationTime (v.at ("first_open_seconds"));
        state.counters["first_added_MiB"] = v.at ("first_open_added_mb");
        state.counters["reopen_ms"] = 1000.0 * v.at ("reopen_seconds");
        state.counters["second_open_ms"] = 1000.0 * v.at ("second_open_seconds");
        state.counters["second_added_MiB"] = v.at ("second_open_added_mb");
    }
}

void idle (benchmark::State& state, const char* target)
{
    for (auto _ : state)
    {
        const auto v = runProbe (target);

        if (! has (v, { "idle_scale1_cpu_percent", "idle_scale2_cpu_percent" }))
        {
            state.SkipWithError ("the probe did not idle the window at both scales");
            return;
        }

        state.SetIterationTime (v.at ("first_open_seconds"));
        state.counters["scale1_cpu_pct"] = v.at ("idle_scale1_cpu_percent");
        state.counters["scale2_cpu_pct"] = v.at ("idle_scale2_cpu_percent");

        if (v.count ("idle_no_editor_cpu_percent") != 0)
            state.counters["no_editor_cpu_pct"] = v.at ("idle_no_editor_cpu_percent");
    }
}

void registerRows()
{
    for (const auto& [name, bundle] : { std::pair { "Synth", MARLUME_BENCH_VST3_BUNDLE },
                                        std::pair { "Fx", MARLUME_BENCH_FX_VST3_BUNDLE } })
    {
        benchmark::RegisterBenchmark ((std::string ("Editor/") + name + "/Open").c_str(),
                                      [bundle = bundle] (benchmark::State& s) { open (s, bundle); })
            ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3);
        benchmark::RegisterBenchmark ((std::string ("Editor/") + name + "/Idle").c_str(),
                                      [bundle = bundle] (benchmark::State& s) { idle (s, bundle); })
            ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3);
    }

    benchmark::RegisterBenchmark ("Editor/BareJuce/Idle", [] (benchmark::State& s) { idle (s, "--bare"); })
        ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3);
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
