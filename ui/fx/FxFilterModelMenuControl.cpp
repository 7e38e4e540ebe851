/*
 * Shows the filter type that two parameters decide together, and lets a menu, two arrows and the
 * arrow keys change it. parameterChanged keeps the rounded values in two atomics and marks a
 * pending update. applyPendingUpdate then rebuilds the button from them, at once on the owner
 * thread or else when it is polled. Menu results and steps only write the parameter, so the
 * display follows through that same path.
 */
#include "ui/fx/FxFilterModelMenuControl.h"

#include "parameters/FilterExpansionState.h"
#include "ui/controls/ControlHost.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
    int roundedValue (float value) noexcept
    {
        // The limits keep the value well inside int's range before the cast; narrowing it to a
        // real type is left to shownTypeFor.
        return std::isfinite (value) ? (int) juce::jlimit (-1.0e6, 1.0e6, std::nearbyint ((double) value)) : 0;
    }
} // namespace

FxFilterModelMenuControl::FxFilterModelMenuControl (juce::AudioProcessorValueTreeState& parameterState, const char* mode,
                                                    const char* model, juce::Colour colour, ControlHost& controlHost)
    : state (parameterState), modeId (mode), modelId (model), host (controlHost), button (colour)
{
    button.setName (modelId);
    button.onClick = [this] { showMenu(); };
    button.enableSteps (modelId, [this] (int delta) { step (delta); });
    // Listening to nested children as well lets a popup-menu press on either arrow reach
    // mouseDown.
    button.addMouseListener (this, true);
    addAndMakeVisible (button);
    // Read directly, since a listener hears of later changes but not of the values already held.
    if (const auto* raw = state.getRawParameterValue (modeId))
        modeValue = roundedValue (raw->load());
    if (const auto* raw = state.getRawParameterValue (modelId))
        modelValue = roundedValue (raw->load());
    state.addParameterListener (modeId, this);
    state.addParameterListener (modelId, this);
    updateButton();
}

FxFilterModelMenuControl::~FxFilterModelMenuControl()
{
    state.removeParameterListener (modeId, this);
    state.removeParameterListener (modelId, this);
    button.removeMouseListener (this);
}

const juce::StringArray& FxFilterModelMenuControl::typeNames()
{
    static const juce::StringArray names { "LP 12", "LP 18", "LP 24", "LP 36", "HP 12", "HP 24",
                                           "BP",    "Notch", "Peak",  "Comb",  "Formant" };
    return names;
}

int FxFilterModelMenuControl::shownTypeFor (int model, int mode) noexcept
{
    using parameters::filter_expansion::FilterExpansionState;
    // Model values lie one above the display index: 1 gives 0, and 11 or more gives 10. With 0 or
    // less, the mode picks one of the table's nine entries.
    if (model >= 1)
        return juce::jmin (model, numTypes) - 1;
    return FilterExpansionState::fxLegacyToVisible[(size_t) juce::jlimit (0, 8, mode)];
}

int FxFilterModelMenuControl::getShownType() const noexcept
{
    return shownTypeFor (modelValue.load (std::memory_order_relaxed), modeValue.load (std::memory_order_relaxed));
}

void FxFilterModelMenuControl::updateButton()
{
    const auto& names = typeNames();
    const auto text = names[juce::jlimit (0, names.size() - 1, getShownType())];
    button.setButtonText (text);
    button.setTooltip ("Type: " + text);
    button.repaint();
}

void FxFilterModelMenuControl::showMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("TYPE");
    const auto shown = getShownType();
    // Item ids start at 1 because a popup menu answers 0 when it is dismissed.
    for (int i = 0; i < typeNames().size(); ++i)
        menu.addItem (i + 1, typeNames()[i], true, i == shown);
    menu.setLookAndFeel (&button.getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button).withMinimumWidth (124), FxChoiceBinding::answerForOpenState (*this, state, [] (FxFilterModelMenuControl& control, int result) { control.handleMenuResult (result); }));
}

void FxFilterModelMenuControl::handleMenuResult (int result)
{
    if (result >= 1)
        writeModel (juce::jmin (result, numTypes));
}

void FxFilterModelMenuControl::step (int delta)
{
    // Adding numTypes keeps the remainder from going negative, so steps wrap: back from 0 is (-1 +
    // 0 + 11) % 11 = 10, and forward from 10 is 22 % 11 = 0.
    const auto next = juce::jlimit (0, numTypes - 1, (delta + getShownType() + numTypes) % numTypes);
    writeModel (next + 1);
}

void FxFilterModelMenuControl::writeModel (int model)
{
    FxChoiceBinding::writePlain (state, modelId, (float) model);
}

void FxFilterModelMenuControl::parameterChanged (const juce::String& id, float newValue)
{
    if (id == modeId)
        modeValue.store (roundedValue (newValue), std::memory_order_relaxed);
    else if (id == modelId)
        modelValue.store (roundedValue (newValue), std::memory_order_relaxed);
    else
        return;
    // Marked after the store. The other way round, a poll could take the mark, draw the old value
    // and have no reason to draw again.
    pendingUpdate.mark();
    if (pendingUpdate.onOwnerThread())
        applyPendingUpdate();
}

bool FxFilterModelMenuControl::applyPendingUpdate()
{
    if (! pendingUpdate.take())
        return false;
    updateButton();
    return true;
}

void FxFilterModelMenuControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        host.showMidiLearnMenu (modelId, &button);
}

void FxFilterModelMenuControl::resized()
{
    button.setBounds (getLocalBounds());
}
} // namespace marlume::ui
