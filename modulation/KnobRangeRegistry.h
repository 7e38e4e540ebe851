#pragma once

#include "modulation/ModulationTypes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace marlume::modulation
{

// For every modulation target whose host parameter is a float parameter, the
// parameter's range: the knob space in which that target is modulated.
//
// One instance per process (getInstance), shared by every plug-in instance:
// the first processor fills it in its constructor, later ones register the
// same ranges, which are ignored (the first registration of a target wins).
// Registration is serialised by a mutex and happens on the message thread
// before any audio block; find() takes no lock and is safe on the audio
// thread. A range is published with a release store of its flag and never
// written again, so a reader that sees the flag sees the whole range.
//
// Separate instances exist only for tests and tools that must not touch the
// process-wide ranges.
class KnobRangeRegistry
{
public:
    KnobRangeRegistry();

    // The process-wide registry, built on first use, destroyed at exit.
    static KnobRangeRegistry& getInstance();

    // Records a range once per target. Ignored for ids above 1725, for
    // non-finite bounds and for a start that is not below the end. Message thread.
    void registerRange (TargetID target, const juce::NormalisableRange<float>& range);

    // The registered range, or null. Any thread.
    const juce::NormalisableRange<float>* find (TargetID target) const noexcept;

private:
    std::array<juce::NormalisableRange<float>, numTargets> ranges;
    std::array<std::atomic<bool>, numTargets> registered {};
    std::mutex registrationMutex;

    JUCE_DECLARE_NON_COPYABLE (KnobRangeRegistry)
};

} // namespace marlume::modulation
