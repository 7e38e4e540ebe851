/*
 * Ties one parameter to one of the MicroGrainChoices lists, which supplies its names, stepping and
 * menu. A pick or an arrow step writes the parameter through setChoice. The change returns through
 * parameterChanged, which stores the index and marks an update, and applyPendingUpdate then
 * refreshes the button.
 */
#include "ui/fx/MicroGrainMenuControl.h"

#include "ui/controls/ControlHost.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
MicroGrainMenuControl::MenuButton::MenuButton()
    : FxChoiceButton ("MICRO GRAIN menu", juce::Colour (0xffa16a44), MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f))
{
}

MicroGrainMenuControl::MicroGrainMenuControl (juce::AudioProcessorValueTreeState& parameterState, const char* id, Kind menuKind,
                                              ControlHost& controlHost)
    : state (parameterState), parameterId (id), kind (menuKind), host (controlHost)
{
    button.setName (parameterId);
    button.setTooltip (MicroGrainChoices::buttonTooltip (kind));
    button.onClick = [this] { showMenu(); };
    button.enableSteps (parameterId, [this] (int delta) { step (delta); });
    // True includes presses on anything nested in the button, so the popup-menu press is noticed
    // there too.
    button.addMouseListener (this, true);
    addAndMakeVisible (button);
    // Taken directly from the parameter, as the listener added next hears only of later changes.
    currentIndex = FxChoiceBinding::read (state, parameterId, MicroGrainChoices::count (kind));
    state.addParameterListener (parameterId, this);
    updateButton();
}

MicroGrainMenuControl::~MicroGrainMenuControl()
{
    // Unregistered before the members go, so that no later parameter change calls into a destroyed
    // control.
    state.removeParameterListener (parameterId, this);
    button.removeMouseListener (this);
}

void MicroGrainMenuControl::updateButton()
{
    // name clamps the index, so the lookup stays within the list whatever was stored.
    const auto name = MicroGrainChoices::name (kind, currentIndex.load (std::memory_order_relaxed));
    button.setButtonText (name);
    button.setTooltip (MicroGrainChoices::namePrefix (kind) + name);
    button.repaint();
}

void MicroGrainMenuControl::showMenu()
{
    auto menu = MicroGrainChoices::buildMenu (kind, currentIndex.load (std::memory_order_relaxed));
    // The popup is not a child of the button and would not inherit its look, so it is handed over
    // explicitly.
    menu.setLookAndFeel (&button.getLookAndFeel());
    // Returns at once; the pick arrives later through handleMenuResult.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button).withMinimumWidth (MicroGrainChoices::minimumMenuWidth (kind)),
                        FxChoiceBinding::answerForOpenState (*this, state, [] (MicroGrainMenuControl& control, int result) { control.handleMenuResult (result); }));
}

void MicroGrainMenuControl::handleMenuResult (int result)
{
    // A dismissed menu answers 0. Ids are index + 1, so an answer of 3 picks index 2.
    if (result >= 1)
        setChoice (result - 1);
}

void MicroGrainMenuControl::step (int delta)
{
    // The card builds these controls for its own slot's ids only; a missing
    // parameter still steps nothing rather than reading through null.
    if (const auto* raw = state.getRawParameterValue (parameterId))
        setChoice (MicroGrainChoices::step (kind, raw->load (std::memory_order_relaxed), delta));
}

void MicroGrainMenuControl::setChoice (int index)
{
    FxChoiceBinding::write (state, parameterId, index, MicroGrainChoices::count (kind));
}

void MicroGrainMenuControl::parameterChanged (const juce::String&, float newValue)
{
    // Converted with the same rounding and clamping that step uses, so the shown index and the one
    // stepped from agree for the same raw value. It is stored ahead of the mark because
    // applyPendingUpdate reads it after taking that mark.
    currentIndex.store (MicroGrainChoices::indexOf (kind, newValue), std::memory_order_relaxed);
    pendingUpdate.mark();
    // The button may be touched only on the owner thread; elsewhere the mark waits for a later
    // applyPendingUpdate call.
    if (pendingUpdate.onOwnerThread())
        applyPendingUpdate();
}

bool MicroGrainMenuControl::applyPendingUpdate()
{
    // Several changes before one call end in a single refresh showing the latest index, and false
    // tells the caller that nothing was waiting.
    if (! pendingUpdate.take())
        return false;
    updateButton();
    return true;
}

void MicroGrainMenuControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        host.showMidiLearnMenu (parameterId, &button);
}

void MicroGrainMenuControl::resized()
{
    button.setBounds (getLocalBounds());
}
} // namespace marlume::ui
