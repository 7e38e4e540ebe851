#pragma once

#include "plugin/PluginProcessor.h"
#include "support/HostHoldsState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace marlume::test
{
/** Delivers the messages already posted (asynchronous updates). */
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** A mouse event on a component at a point, with buttons and modifiers. */
inline juce::MouseEvent mouseOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods,
                                 juce::Point<float> pressedAt = { -1.0f, -1.0f }, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             at,
             mods,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &component,
             &component,
             now,
             pressedAt.x < 0.0f ? at : pressedAt,
             now,
             clicks,
             false };
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys ctrlLeftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };

/** A press and release at one point. */
inline void clickOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods = leftButton)
{
    component.mouseDown (mouseOn (component, at, mods));
    component.mouseUp (mouseOn (component, at, mods));
}

/** A right-button press that also drags before its release: a JUCE button
    arms itself on such a drag. */
inline void rightPressOn (juce::Component& component)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    component.mouseDown (mouseOn (component, centre, rightButton));
    component.mouseDrag (mouseOn (component, centre + juce::Point<float> (1.0f, 0.0f), rightButton, centre));
    component.mouseUp (mouseOn (component, centre, rightButton, centre));
}

/** What one host parameter saw: gestures and the values written. */
struct GestureLog final : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter* watched) : parameter (watched)
    {
        if (parameter != nullptr)
            parameter->addListener (this);
    }
    ~GestureLog() override
    {
        if (parameter != nullptr)
            parameter->removeListener (this);
    }

    void parameterValueChanged (int, float value) override
    {
        values.push_back (value);
        if (open != 1)
            ++writesOutsideGesture;
    }
    void parameterGestureChanged (int, bool starting) override
    {
        ++(starting ? begins : ends);
        open += starting ? 1 : -1;
    }

    juce::AudioProcessorParameter* parameter;
    std::vector<float> values;
    int begins = 0, ends = 0, open = 0, writesOutsideGesture = 0;
};

/** Counts the repaints of a component and its children without a window:
    JUCE hands every repaint to the component's cached image first. */
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    static RepaintCounter& attachTo (juce::Component& component)
    {
        auto* counter = new RepaintCounter();
        component.setCachedComponentImage (counter);
        return *counter;
    }

    int count = 0;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}
};
/** A mouse event on a component at (x, y) with the modifiers given. */
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::ModifierKeys mods, juce::Point<float> at = { 5.0f, 5.0f },
                                      juce::Point<float> downAt = { 5.0f, 5.0f })
{
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return { source, at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, downAt, now, 1, false };
}

/** Writes a parameter's plain value as the host would. */
inline void setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    if (auto* parameter = state.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace marlume::test
