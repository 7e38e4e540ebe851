// The editor as a host opens it, in a process of its own: JUCE's VST3 hosting
// loads a built bundle, creates and prepares an instance, then opens, idles,
// resizes, closes and reopens its editor in a window of the host, and opens
// a second instance's editor beside it.
//
//   marlume_editor_probe <bundle> [idle seconds=3]
//   marlume_editor_probe --bare [idle seconds=3]
//
// Needs a display with a window manager (tests/ui/window/with_display.sh),
// at least 2400 x 1500 for the scale-2 window. --bare opens a plain JUCE
// window of the editor's size in place of a plug-in: the host's own cost,
// the baseline the idle figures compare with.
//
// "Shown" is read from the screen: the open time runs from createEditor
// until at least half of the window's pixels (sampled on a grid through a
// connection of the probe's own to the X server) are neither black (the
// host's empty plug-in view) nor the host window's own colour. One
// "key=value" line per step goes to stdout:
//
//   baseline_rss_mb, loaded_rss_mb (instance created and prepared)
//   idle_no_editor_cpu_percent (the instance, no window)
//   first_open_seconds, first_open_added_mb (settled, half a second after)
//   first_open_cpu_seconds, reopen_cpu_seconds, second_open_cpu_seconds
//       (processor time of the whole process over each opening: steadier
//       than the wall-clock figures on a loaded machine)
//   first_open_message_thread_cpu_seconds, reopen_message_thread_cpu_seconds,
//   second_open_message_thread_cpu_seconds (the message thread's share of it)
//   idle_scale1_cpu_percent, idle_scale2_cpu_percent (per cent of one core,
//       the whole process, nothing playing and no mouse)
//   idle_scale1_switches_per_second, idle_scale2_switches_per_second (context
//       switches of all the process's threads over the same spans: how often
//       timers wake it, far steadier than the processor time on a loaded machine)
//   closed_rss_mb, reopen_seconds
//   second_open_seconds, second_open_added_mb (a second instance's editor,
//       the first one still open)
//
// Resident figures come from /proc/self/status (VmRSS, MiB), read after
// malloc_trim so that memory an earlier step freed does not hide what a
// later one takes.
//
// Where the first opening's time goes: with MARLUME_PROBE_PERF_CONTROL and
// MARLUME_PROBE_PERF_ACK naming perf's control and acknowledgement FIFOs,
// perf's events are enabled only while the first editor opens, e.g.
//   mkfifo ctl ack; MARLUME_PROBE_PERF_CONTROL=ctl MARLUME_PROBE_PERF_ACK=ack
//   perf record -D -1 --control fifo:ctl,ack -g marlume_editor_probe <bundle>
// (MARLUME_PROBE_PERF_IDLE=1 profiles the scale-1 idle period instead,
// MARLUME_PROBE_PERF_REOPEN=1 the reopening).

#include "tests/support/PluginScanInChild.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <execinfo.h>
#include <malloc.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int designWidth = 1160, designHeight = 742;
const juce::Colour hostColour { 0xffff00ff };

/** Resident memory after the allocator returned what it holds free: what
    the process keeps, not what an earlier step freed and left mapped (which
    a later step would reuse unseen). */
double residentMegabytes()
{
    malloc_trim (0);

    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0; // kB

    return -1.0;
}

using Clock = std::chrono::steady_clock;

double since (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** Processor time so far: the whole process's, or (who = RUSAGE_THREAD)
    the calling thread's, the message thread's when the probe asks. */
double cpuSeconds (int who = RUSAGE_SELF)
{
    rusage usage {};
    getrusage (who, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** The message thread's processor time (the probe runs the message loop on
    its main thread): what the editor's own work costs, apart from the
    workers and JUCE's threads. */
double messageThreadCpuSeconds()
{
    return cpuSeconds (RUSAGE_THREAD);
}

/** Runs the message loop (timers, window events, the plug-in's run-loop
    callbacks) for a while, sleeping a millisecond whenever nothing is pending. */
void pump (double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double> (seconds);

    while (Clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Context switches so far of every live thread of the process. */
double contextSwitches()
{
    double total = 0.0;
    std::error_code error;

    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream status (task.path() / "status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stod (line.substr (line.find (':') + 1));
    }

    return total;
}

struct IdleFigures
{
    double cpuPercent = 0.0;        // of one core, the whole process
    double switchesPerSecond = 0.0; // all its threads
};

/** What the whole process spends while the message loop runs. */
IdleFigures measureIdleSpan (double seconds)
{
    const auto start = Clock::now();
    const auto cpuStart = cpuSeconds();
    const auto switchesStart = contextSwitches();
    pump (seconds);
    const auto elapsed = since (start);
    return { 100.0 * (cpuSeconds() - cpuStart) / elapsed, (contextSwitches() - switchesStart) / elapsed };
}

double idleCpuPercent (double seconds)
{
    return measureIdleSpan (seconds).cpuPercent;
}

/** Tells perf (when the environment names its FIFOs) to enable or disable
    its events, and waits for its answer. */
class PerfControl
{
public:
    PerfControl()
    {
        const char* control = std::getenv ("MARLUME_PROBE_PERF_CONTROL");
        const char* ack = std::getenv ("MARLUME_PROBE_PERF_ACK");
        const char* idle = std::getenv ("MARLUME_PROBE_PERF_IDLE");
        const char* reopen = std::getenv ("MARLUME_PROBE_PERF_REOPEN");
        idleOnly = idle != nullptr && std::string (idle) == "1";
        reopenOnly = reopen != nullptr && std::string (reopen) == "1";

        if (control != nullptr && ack != nullptr)
        {
            commands.open (control);
            answers.open (ack);
        }
    }

    void tell (const char* command)
    {
        if (commands.is_open() && answers.is_open())
        {
            commands << command << std::endl;
            std::string answer;
            std::getline (answers, answer);
        }
    }

    bool idleOnly = false, reopenOnly = false;
    bool firstOpening() const noexcept { return ! idleOnly && ! reopenOnly; }

private:
    std::ofstream commands;
    std::ifstream answers;
};

PerfControl& perf()
{
    static PerfControl control;
    return control;
}

/** The probe's own connection to the X server, for reading what is on screen. */
class ScreenReader
{
public:
    ScreenReader() : display (XOpenDisplay (nullptr)) {}
    ~ScreenReader()
    {
        releaseShared();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

    /** The share of a grid of the window's pixels that are neither black nor
        the host's colour: 0 while nothing of the editor is drawn. */
    double drawnShare (juce::Component& window)
    {
        auto* peer = window.getPeer();

        if (display == nullptr || peer == nullptr)
            return 0.0;

        const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, handle, &attributes) == 0 || attributes.map_state != IsViewable)
            return 0.0;

        // Swallow the error of a window that goes away between the calls.
        auto* previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        auto* image = readShared (handle, attributes);
        const bool shared = image != nullptr;

        if (! shared)
            image = XGetImage (display, handle, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

        XSync (display, False);
        XSetErrorHandler (previous);

        if (image == nullptr)
            return 0.0;

        const auto host = hostColour.getARGB() & 0xffffffu;
        int drawn = 0, total = 0;

        for (int y = 4; y < image->height; y += 8)
            for (int x = 4; x < image->width; x += 8, ++total)
            {
                const auto pixel = (std::uint32_t) XGetPixel (image, x, y) & 0xffffffu;
                drawn += pixel != 0 && pixel != host ? 1 : 0;
            }

        if (! shared)
            XDestroyImage (image);

        return total > 0 ? (double) drawn / total : 0.0;
    }

private:
    /** The window's pixels through a shared memory segment (kept while the
        window's size holds): the server copies them in place, where a plain
        XGetImage sends the whole window through the socket on every poll and
        keeps the server from the plug-in's own drawing meanwhile. Null when
        the server has no shared memory or the read fails. */
    XImage* readShared (::Window handle, const XWindowAttributes& attributes)
    {
        if (sharedUnavailable)
            return nullptr;

        if (sharedImage == nullptr || sharedImage->width != attributes.width || sharedImage->height != attributes.height
            || sharedDepth != attributes.depth)
        {
            releaseShared();

            if (XShmQueryExtension (display) == False)
            {
                sharedUnavailable = true;
                return nullptr;
            }

            sharedImage = XShmCreateImage (display, attributes.visual, (unsigned) attributes.depth, ZPixmap, nullptr, &segment,
                                           (unsigned) attributes.width, (unsigned) attributes.height);
            if (sharedImage == nullptr)
                return nullptr;

            segment.shmid = shmget (IPC_PRIVATE, (size_t) sharedImage->bytes_per_line * (size_t) sharedImage->height, IPC_CREAT | 0600);
            segment.shmaddr = segment.shmid >= 0 ? (char*) shmat (segment.shmid, nullptr, 0) : (char*) -1;
            segment.readOnly = False;

            if (segment.shmaddr == (char*) -1 || XShmAttach (display, &segment) == False)
            {
                releaseShared();
                sharedUnavailable = true;
                return nullptr;
            }

            XSync (display, False);
            // The segment goes once both sides let go of it, even if the probe dies.
            shmctl (segment.shmid, IPC_RMID, nullptr);
            sharedImage->data = segment.shmaddr;
            sharedDepth = attributes.depth;
            attached = true;
        }

        return XShmGetImage (display, handle, sharedImage, 0, 0, AllPlanes) ? sharedImage : nullptr;
    }

    void releaseShared()
    {
        if (attached)
        {
            XShmDetach (display, &segment);
            XSync (display, False);
            attached = false;
        }

        if (segment.shmaddr != nullptr && segment.shmaddr != (char*) -1)
            shmdt (segment.shmaddr);

        if (segment.shmid >= 0 && ! attached)
            shmctl (segment.shmid, IPC_RMID, nullptr);

        if (sharedImage != nullptr)
        {
            sharedImage->data = nullptr;
            XDestroyImage (sharedImage);
        }

        sharedImage = nullptr;
        segment = {};
        segment.shmid = -1;
    }

    Display* display = nullptr;
    XShmSegmentInfo segment { 0, -1, nullptr, False };
    XImage* sharedImage = nullptr;
    int sharedDepth = 0;
    bool attached = false, sharedUnavailable = false;
};

/** The host's window: a plain top-level component in the host's colour that
    holds the plug-in's view (or, bare, nothing). */
struct HostWindow final : juce::Component
{
    HostWindow()
    {
        setOpaque (true);
        setSize (designWidth, designHeight);
    }

    void paint (juce::Graphics& g) override { g.fillAll (hostColour); }

    void resized() override
    {
        if (content != nullptr)
            content->setBounds (getLocalBounds());
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == content.get() && child->getWidth() > 0 && child->getHeight() > 0)
            setSize (child->getWidth(), child->getHeight());
    }

    std::unique_ptr<juce::Component> content;
};

/** A bare JUCE editor's drawing: a plain gradient in place of artwork. */
struct BareContent final : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::darkslategrey, 0.0f, juce::Colours::grey, (float) getHeight()));
        g.fillAll();
    }
};

struct Opened
{
    std::unique_ptr<HostWindow> window;
    double seconds = -1.0;
    double cpuSeconds = -1.0; // the whole process's, over the same span
    double messageThreadCpuSeconds = -1.0; // the message thread's alone
};

/** Creates the view, shows it in a window and waits until it is drawn. */
Opened openWindow (ScreenReader& screen, std::function<std::unique_ptr<juce::Component>()> createView)
{
    Opened opened;
    const auto start = Clock::now();
    const auto cpuStart = cpuSeconds();
    const auto threadCpuStart = messageThreadCpuSeconds();
    opened.window = std::make_unique<HostWindow>();
    auto view = createView();

    if (view == nullptr)
        return opened;

    opened.window->content = std::move (view);
    opened.window->addAndMakeVisible (*opened.window->content);
    opened.window->setSize (std::max (10, opened.window->content->getWidth()), std::max (10, opened.window->content->getHeight()));
    opened.window->setTopLeftPosition (40, 40);
    opened.window->addToDesktop (0);
    opened.window->setVisible (true);

    while (since (start) < 20.0)
    {
        pump (0.002);

        if (screen.drawnShare (*opened.window) >= 0.5)
        {
            opened.seconds = since (start);
            opened.cpuSeconds = cpuSeconds() - cpuStart;
            opened.messageThreadCpuSeconds = messageThreadCpuSeconds() - threadCpuStart;
            break;
        }
    }

    return opened;
}

std::unique_ptr<juce::Component> editorOf (juce::AudioPluginInstance& instance)
{
    return std::unique_ptr<juce::Component> (instance.createEditorIfNeeded());
}

/** Closes a window: the editor first, as a host deletes it. What is in the
    message queue runs before: JUCE's XEmbedComponent (the host's frame for
    the plug-in's window) posts a message holding a bare pointer to itself for
    each resize of the plug-in's window that it does not follow, and one left
    in the queue would run on the deleted frame (a resize back to scale 1
    that the window system reports late, on a loaded machine). */
void closeWindow (Opened& opened)
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }

    if (opened.window != nullptr)
        opened.window->content.reset();

    opened.window.reset();
    pump (0.3);
}

using marlume::test::describeInChild;

std::unique_ptr<juce::AudioPluginInstance> createAndPrepare (const juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);

    if (instance != nullptr)
    {
        instance->enableAllBuses();
        instance->prepareToPlay (48000.0, 512);
    }

    return instance;
}

void print (const char* key, double value)
{
    std::printf ("%s=%.4f\n", key, value);
    std::fflush (stdout);
}

void printIdle (const char* cpuKey, const char* switchesKey, double seconds)
{
    const auto figures = measureIdleSpan (seconds);
    print (cpuKey, figures.cpuPercent);
    print (switchesKey, figures.switchesPerSecond);
}

/** Idle figures at scale 1 and 2, the window resized from the host's side. */
bool measureIdle (Opened& opened, double idleSeconds)
{
    pump (1.0);

    if (perf().idleOnly)
        perf().tell ("enable");

    printIdle ("idle_scale1_cpu_percent", "idle_scale1_switches_per_second", idleSeconds);

    if (perf().idleOnly)
        perf().tell ("disable");

    opened.window->setSize (designWidth * 2, designHeight * 2);

    if (opened.window->content != nullptr)
        opened.window->content->setSize (designWidth * 2, designHeight * 2);

    pump (1.0);

    if (opened.window->getWidth() != designWidth * 2)
    {
        std::fprintf (stderr, "the window did not take the scale-2 size (%d x %d)\n", opened.window->getWidth(),
                      opened.window->getHeight());
        return false;
    }

    printIdle ("idle_scale2_cpu_percent", "idle_scale2_switches_per_second", idleSeconds);

    opened.window->setSize (designWidth, designHeight);

    if (opened.window->content != nullptr)
        opened.window->content->setSize (designWidth, designHeight);

    pump (0.5);
    return true;
}

/** The host's desktop and displays, as a host that shows windows of its
    own has them. */
void hostDesktopReady()
{
    juce::ignoreUnused (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
}

int runBare (ScreenReader& screen, double idleSeconds)
{
    hostDesktopReady();
    // As long as a bundle's scan and load take: the window manager is up.
    pump (1.0);
    auto opened = openWindow (screen, [] { auto c = std::make_unique<BareContent>(); c->setSize (designWidth, designHeight); return c; });

    if (opened.seconds < 0.0)
        return 1;

    print ("first_open_seconds", opened.seconds);
    print ("first_open_message_thread_cpu_seconds", opened.messageThreadCpuSeconds);
    return measureIdle (opened, idleSeconds) ? 0 : 1;
}

int runBundle (const char* bundle, double idleSeconds)
{
    // Before this process starts any thread: it forks.
    const auto scanned = describeInChild (bundle);
    const auto xml = juce::parseXML (scanned);
    juce::PluginDescription description;

    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        std::fprintf (stderr, "no plug-in in %s\n", bundle);
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI runtime;
    ScreenReader screen;

    if (! screen.isOpen())
        return 1;

    // A host has its own windows before it opens a plug-in's: its desktop
    // and display list (which JUCE reads through child processes where no
    // settings daemon answers) are not part of the editor's opening.
    hostDesktopReady();
    print ("baseline_rss_mb", residentMegabytes());
    auto first = createAndPrepare (description);

    // Not hasEditor(): JUCE's VST3 host answers it by creating the plug-in's
    // view, which would open (and close) the editor before the measured opening.
    if (first == nullptr)
        return 1;

    pump (0.5);
    print ("loaded_rss_mb", residentMegabytes());
    print ("idle_no_editor_cpu_percent", idleCpuPercent (idleSeconds));

    const auto beforeOpen = residentMegabytes();

    if (perf().firstOpening())
        perf().tell ("enable");

    auto opened = openWindow (screen, [&first] { return editorOf (*first); });

    if (perf().firstOpening())
        perf().tell ("disable");

    if (opened.seconds < 0.0)
    {
        std::fprintf (stderr, "the editor was not drawn\n");
        return 1;
    }

    print ("first_open_seconds", opened.seconds);
    print ("first_open_cpu_seconds", opened.cpuSeconds);
    print ("first_open_message_thread_cpu_seconds", opened.messageThreadCpuSeconds);
    pump (0.5);
    print ("first_open_added_mb", residentMegabytes() - beforeOpen);

    if (! measureIdle (opened, idleSeconds))
        return 1;

    closeWindow (opened);
    print ("closed_rss_mb", residentMegabytes());
    if (perf().reopenOnly)
        perf().tell ("enable");

    opened = openWindow (screen, [&first] { return editorOf (*first); });

    if (perf().reopenOnly)
        perf().tell ("disable");

    print ("reopen_seconds", opened.seconds);
    print ("reopen_cpu_seconds", opened.cpuSeconds);
    print ("reopen_message_thread_cpu_seconds", opened.messageThreadCpuSeconds);

    auto second = createAndPrepare (description);

    if (second == nullptr)
        return 1;

    pump (0.5);
    const auto beforeSecond = residentMegabytes();
    auto secondOpened = openWindow (screen, [&second] { return editorOf (*second); });
    print ("second_open_seconds", secondOpened.seconds);
    print ("second_open_cpu_seconds", secondOpened.cpuSeconds);
    print ("second_open_message_thread_cpu_seconds", secondOpened.messageThreadCpuSeconds);
    pump (0.5);
    print ("second_open_added_mb", residentMegabytes() - beforeSecond);

    closeWindow (secondOpened);
    closeWindow (opened);
    second.reset();
    first.reset();
    return 0;
}
} // namespace

/** A crash prints where it happened (module and offset of each frame) to
    stderr before the process dies as it would have. */
void printBacktraceAndDie (int signalNumber)
{
    void* frames[64];
    const auto count = backtrace (frames, 64);
    backtrace_symbols_fd (frames, count, STDERR_FILENO);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

int main (int argc, char** argv)
{
    std::signal (SIGSEGV, printBacktraceAndDie);
    std::signal (SIGBUS, printBacktraceAndDie);
    std::signal (SIGABRT, printBacktraceAndDie);

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: marlume_editor_probe <bundle>|--bare [idle seconds]\n");
        return 2;
    }

    const double idleSeconds = argc > 2 ? std::max (0.5, std::atof (argv[2])) : 3.0;
    const bool bare = std::string (argv[1]) == "--bare";

    if (bare)
    {
        juce::ScopedJuceInitialiser_GUI runtime;
        ScreenReader screen;
        return screen.isOpen() ? runBare (screen, idleSeconds) : 1;
    }

    return runBundle (argv[1], idleSeconds);
}
