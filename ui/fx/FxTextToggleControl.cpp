/*
 * Cycles one choice parameter with each click. advance writes the next index to the parameter, and
 * the button's text or alpha follows once parameterChanged has stored that index and
 * applyPendingUpdate has run. Reading, converting and writing all use cycleLength, so they agree
 * on the number of states.
 */
#include "ui/fx/FxTextToggleControl.h"

#include "ui/controls/ControlHost.h"

namespace marlume::ui
{
FxTextToggleControl::FxTextToggleControl (juce::AudioProcessorValueTreeState& parameterState, const char* id,
                                          juce::StringArray toggleLabels, juce::Colour colour, ControlHost& controlHost)
    : state (parameterState), parameterId (id), labels (std::move (toggleLabels)), host (controlHost), button (colour)
{
    button.setName (parameterId);
    button.onClick = [this] { advance(); };
    button.addMouseListener (this, false);
    addAndMakeVisible (button);
    // Uses cycleLength rather than the label count, because a single label still stands for two
    // states, 0 and 1.
    currentIndex = FxChoiceBinding::read (state, parameterId, cycleLength());
    state.addParameterListener (parameterId, this);
    updateButton();
}

FxTextToggleControl::~FxTextToggleControl()
{
    state.removeParameterListener (parameterId, this);
    button.removeMouseListener (this);
}

void FxTextToggleControl::updateButton()
{
    const auto index = currentIndex.load (std::memory_order_relaxed);
    // Two or more labels name the state themselves, so alpha stays full; a lone label reads the
    // same in both states and shows them by alpha.
    if (labels.size() > 1)
    {
        button.setButtonText (labels[juce::jlimit (0, labels.size() - 1, index)]);
        button.setAlpha (1.0f);
    }
    else
    {
        button.setButtonText (labels.isEmpty() ? juce::String() : labels[0]);
        button.setAlpha (index != 0 ? 1.0f : 0.45f);
    }
    button.repaint();
}

void FxTextToggleControl::advance()
{
    if (state.getParameter (parameterId) == nullptr)
        return;
    // cycleLength is at least 2, so the remainder is well defined. Three labels go from 2 to 3 % 3
    // = 0, and a single label goes from 1 to 2 % 2 = 0.
    const auto next = (currentIndex.load (std::memory_order_relaxed) + 1) % cycleLength();
    FxChoiceBinding::write (state, parameterId, next, cycleLength());
}

void FxTextToggleControl::parameterChanged (const juce::String&, float newValue)
{
    // The index must be in place before the mark, since taking the mark leads straight to drawing
    // it.
    currentIndex.store (FxChoiceBinding::indexFor (newValue, cycleLength()), std::memory_order_relaxed);
    pendingUpdate.mark();
    if (pendingUpdate.onOwnerThread())
        applyPendingUpdate();
}

bool FxTextToggleControl::applyPendingUpdate()
{
    if (! pendingUpdate.take())
        return false;
    updateButton();
    return true;
}

void FxTextToggleControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        host.showMidiLearnMenu (parameterId, &button);
}

void FxTextToggleControl::resized()
{
    button.setBounds (getLocalBounds());
}
} // namespace marlume::ui
