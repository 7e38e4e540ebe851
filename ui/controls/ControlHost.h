#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    What a parameter control asks of the window that holds it: the menus that
    act on the processor's state. The editor implements it; controls never
    see the editor itself. Message thread.
*/
class ControlHost
{
public:
    virtual ~ControlHost() = default;

    /** The MIDI-learn menu of a parameter, next to the component. */
    virtual void showMidiLearnMenu (const juce::String& parameterId, juce::Component* component) = 0;

    /** The destinations menu of a modulation source (0 to 29), with the
        MIDI-learn items of the control's parameter. */
    virtual void showSourceAssignmentsMenu (int source, juce::Component* component, const juce::String& parameterId) = 0;
};
} // namespace marlume::ui
