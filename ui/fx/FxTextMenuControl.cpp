/*
 * Binds one choice parameter to a menu button. Menu answers and arrow steps both end in setChoice,
 * which writes the parameter and leaves the display alone. The new text appears once
 * parameterChanged has stored the index and marked an update, and applyPendingUpdate has taken
 * that mark. The atomic index is what the callback's thread and the message thread share.
 */
#include "ui/fx/FxTextMenuControl.h"

#include "ui/controls/ControlHost.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
FxTextMenuControl::MenuButton::MenuButton (juce::Colour accent)
    : FxChoiceButton ("FX card menu", accent, MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f))
{
}

FxTextMenuControl::FxTextMenuControl (juce::AudioProcessorValueTreeState& parameterState, const char* id, juce::String menuTitle,
                                      juce::StringArray choiceNames, juce::Colour accent, ControlHost& controlHost)
    : state (parameterState), parameterId (id), title (std::move (menuTitle)), choices (std::move (choiceNames)), host (controlHost),
      button (accent)
{
    button.setName (parameterId);
    button.onClick = [this] { showMenu(); };
    button.enableSteps (parameterId, [this] (int delta) { step (delta); });
    // True also forwards presses on components nested inside the button, so mouseDown sees those
    // as well.
    button.addMouseListener (this, true);
    addAndMakeVisible (button);
    // The listener reports only later changes, so the starting value has to be read here before
    // the first updateButton.
    currentIndex = FxChoiceBinding::read (state, parameterId, choices.size());
    state.addParameterListener (parameterId, this);
    updateButton();
}

FxTextMenuControl::~FxTextMenuControl()
{
    state.removeParameterListener (parameterId, this);
    button.removeMouseListener (this);
}

void FxTextMenuControl::updateButton()
{
    const auto index = currentIndex.load (std::memory_order_relaxed);
    // With an empty list even index 0 fails this test, and the text stays empty.
    const auto text = juce::isPositiveAndBelow (index, choices.size()) ? choices[index] : juce::String();
    button.setButtonText (text);
    button.setTooltip (title + ": " + text);
    button.repaint();
}

void FxTextMenuControl::showMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader (title.toUpperCase());
    const auto current = currentIndex.load (std::memory_order_relaxed);
    // Ids start at 1 because JUCE answers 0 when a menu is dismissed; handleMenuResult takes the 1
    // off again.
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem (i + 1, choices[i], true, i == current);
    menu.setLookAndFeel (&button.getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button).withMinimumWidth (124), FxChoiceBinding::answerForOpenState (*this, state, [] (FxTextMenuControl& control, int result) { control.handleMenuResult (result); }));
}

void FxTextMenuControl::handleMenuResult (int result)
{
    if (result >= 1)
        setChoice (result - 1);
}

void FxTextMenuControl::step (int delta)
{
    const auto n = choices.size();
    const auto* raw = state.getRawParameterValue (parameterId);
    // The count test also keeps the remainder below from dividing by zero.
    if (n <= 0 || raw == nullptr)
        return;
    const auto from = FxChoiceBinding::indexFor (raw->load(), n);
    // Adding n keeps the sum from going negative on a step back, as a C++ remainder takes the sign
    // of its left operand. With n = 4, -1 from 0 gives 3 % 4 = 3, and +1 from 3 gives 8 % 4 = 0.
    setChoice ((delta + n + from) % n);
}

void FxTextMenuControl::setChoice (int index)
{
    FxChoiceBinding::write (state, parameterId, index, choices.size());
}

void FxTextMenuControl::parameterChanged (const juce::String&, float newValue)
{
    // Stored before the mark, because applyPendingUpdate reads the index after taking it; the
    // other way round, the old choice could be drawn and the mark already spent.
    currentIndex.store (FxChoiceBinding::indexFor (newValue, choices.size()), std::memory_order_relaxed);
    pendingUpdate.mark();
    // On any other thread the mark simply stays set until applyPendingUpdate is next called, since
    // updateButton touches components.
    if (pendingUpdate.onOwnerThread())
        applyPendingUpdate();
}

bool FxTextMenuControl::applyPendingUpdate()
{
    if (! pendingUpdate.take())
        return false;
    updateButton();
    return true;
}

void FxTextMenuControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        host.showMidiLearnMenu (parameterId, &button);
}

void FxTextMenuControl::resized()
{
    button.setBounds (getLocalBounds());
}
} // namespace marlume::ui
