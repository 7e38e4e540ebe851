#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::bench
{
/**
    JUCE's GUI runtime and a processor for the benchmarks that draw, kept in
    one function-local static per benchmark file and torn down at exit in the
    order JUCE needs.

    Statics die in the reverse order of their construction. JUCE's shutdown
    (the last initialiser's destructor) runs DeletedAtShutdown::deleteAll,
    which walks a list that is itself a function-local static, built when the
    first DeletedAtShutdown object (the desktop, a look and feel, a cache)
    appears. Built only inside a benchmark run, that list comes after the
    runtime and is destroyed before it, and the shutdown then walks a
    destroyed list. The desktop is made here, inside the runtime's own
    construction, so the list outlives the runtime; the processor goes
    before the runtime shuts JUCE down.
*/
class GuiBenchmarkRuntime
{
public:
    GuiBenchmarkRuntime() : shutdownListFirst ((juce::Desktop::getInstance(), true)) {}

    MARLUMEAudioProcessor& getProcessor() noexcept { return processor; }

private:
    juce::ScopedJuceInitialiser_GUI juceLibrary;
    bool shutdownListFirst;
    MARLUMEAudioProcessor processor;
};
} // namespace marlume::bench
