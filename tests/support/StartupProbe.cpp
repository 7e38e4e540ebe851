// Start-up as a host sees it, in a process of its own: JUCE's VST3 hosting
// loads a built bundle, creates an instance and prepares it (48 kHz, 512
// samples), then does the same for further instances in the same process.
//
//   marlume_startup_probe <bundle> [instances=3]
//
// The bundle is scanned first in a child process, as a host scans once and
// keeps its list of plug-ins: JUCE's scan creates an instance to ask for its
// buses, which would otherwise load everything before the first measured
// instance. One line per instance goes to stdout:
//
//   instance=<n> seconds=<create + prepare> cpu_seconds=<processor time of
//   all threads meanwhile> rss_mb=<resident after it> peak_mb=<peak so far>
//   instance=<n> played=<1 when it sounded> rss_after_note_mb=<resident then>
//
// preceded by "baseline_rss_mb=<resident before the bundle was touched>" and
// followed by "settled_rss_mb=... peak_mb=... anon_mb=... file_mb=..." half a
// second after the last (anonymous memory, and file pages mapped).
// The first instance's seconds include loading the module. Resident figures
// come from /proc/self/status (VmRSS, VmHWM, in MiB), which counts the pages
// this process has touched, file pages it has mapped included.
//
// Where the last instance's pages come from: with MARLUME_PROBE_PERF_CONTROL
// and MARLUME_PROBE_PERF_ACK naming perf's control and acknowledgement FIFOs,
// the probe enables perf's events only while it creates and prepares the
// last instance (each command waits for perf's answer), e.g.
//   mkfifo ctl ack; MARLUME_PROBE_PERF_CONTROL=ctl MARLUME_PROBE_PERF_ACK=ack
//   perf record -D -1 --control fifo:ctl,ack -e page-faults -c 1
//       --call-graph dwarf marlume_startup_probe <bundle> 3

#include "tests/support/PluginScanInChild.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace
{
double megabytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stod (line.substr (std::strlen (field))) / 1024.0; // kB

    return -1.0;
}

using Clock = std::chrono::steady_clock;

double since (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** Processor time of every thread of this process so far. */
double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

struct Created
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    double seconds = 0.0;
    double cpu = 0.0;
};

Created createAndPrepare (const juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::String error;
    const auto start = Clock::now();
    const auto cpuStart = cpuSeconds();
    Created created;
    created.instance = format.createInstanceFromDescription (description, 48000.0, 512, error);

    if (created.instance != nullptr)
    {
        created.instance->enableAllBuses();
        created.instance->prepareToPlay (48000.0, 512);
    }

    created.seconds = since (start);
    created.cpu = cpuSeconds() - cpuStart;
    return created;
}

/** 1 when a held note (or, for an effect, a tone at its input) comes out
    audible within half a second: the figures are of a working instance. */
int producesSound (juce::AudioPluginInstance& instance)
{
    const int channels = std::max (2, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    for (int block = 0; block < 48; ++block)
    {
        midi.clear();

        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * (block * 512 + i) / 48000.0));

        instance.processBlock (buffer, midi);

        for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
            peak = std::max (peak, buffer.getMagnitude (c, 0, 512));
    }

    return peak > 1.0e-3f && std::isfinite (peak) ? 1 : 0;
}

using marlume::test::describeInChild;

/** Resident memory is read before the note, so that an instance's figure is
    what creating and preparing it cost. */
void report (int number, const Created& created)
{
    std::printf ("instance=%d seconds=%.4f cpu_seconds=%.4f rss_mb=%.1f peak_mb=%.1f\n", number, created.seconds,
                 created.cpu, megabytes ("VmRSS:"), megabytes ("VmHWM:"));
    const int played = producesSound (*created.instance);
    std::printf ("instance=%d played=%d rss_after_note_mb=%.1f\n", number, played, megabytes ("VmRSS:"));
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: marlume_startup_probe <bundle> [instances]\n");
        return 2;
    }

    const int count = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;

    // Before this process starts any thread: it forks.
    const auto scanned = describeInChild (argv[1]);
    const auto xml = juce::parseXML (scanned);
    juce::PluginDescription description;

    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        std::fprintf (stderr, "no plug-in in %s\n", argv[1]);
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI runtime;
    std::printf ("baseline_rss_mb=%.1f\n", megabytes ("VmRSS:"));
    std::vector<Created> instances;
    const char* perfControl = std::getenv ("MARLUME_PROBE_PERF_CONTROL");
    const char* perfAck = std::getenv ("MARLUME_PROBE_PERF_ACK");
    std::ofstream control;
    std::ifstream ack;

    if (perfControl != nullptr && perfAck != nullptr)
    {
        control.open (perfControl);
        ack.open (perfAck);
    }

    const auto tellPerf = [&control, &ack] (const char* command)
    {
        if (control.is_open() && ack.is_open())
        {
            control << command << std::endl;
            std::string answer;
            std::getline (ack, answer);
        }
    };

    while ((int) instances.size() < count)
    {
        const bool last = (int) instances.size() == count - 1;

        if (last)
            tellPerf ("enable");

        auto created = createAndPrepare (description);

        if (last)
            tellPerf ("disable");

        if (created.instance == nullptr)
            return 1;

        report ((int) instances.size() + 1, created);
        instances.push_back (std::move (created));
    }

    // Settled: a moment later, after anything the load left to finish.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    std::printf ("settled_rss_mb=%.1f peak_mb=%.1f anon_mb=%.1f file_mb=%.1f\n", megabytes ("VmRSS:"), megabytes ("VmHWM:"),
                 megabytes ("RssAnon:"), megabytes ("RssFile:"));
    instances.clear();
    return 0;
}
