#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <future>
#include <thread>

namespace marlume::test
{
/** A mouse event on a component at (x, y) with the modifiers given. */
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::ModifierKeys mods, juce::Point<float> at = { 5.0f, 5.0f },
                                      juce::Point<float> downAt = { 5.0f, 5.0f })
{
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return { source, at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, downAt, now, 1, false };
}

inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

/** Holds the processor's state lock on another thread, as a host save or
    restore does, until destroyed. */
class HostHoldsState
{
public:
    explicit HostHoldsState (MARLUMEAudioProcessor& processor)
        : holder ([this, &processor] {
              const juce::ScopedLock lock (processor.getStateLock());
              held.set_value();
              release.get_future().wait();
          })
    {
        held.get_future().wait();
    }

    ~HostHoldsState()
    {
        release.set_value();
        holder.join();
    }

private:
    std::promise<void> held, release;
    std::thread holder;
};

/** Writes a parameter's plain value as the host would. */
inline void setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    if (auto* parameter = state.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace marlume::test
