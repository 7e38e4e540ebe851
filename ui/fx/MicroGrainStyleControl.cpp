/*
 * A single atomic index links the parameter to the lit button. Clicks go out through writeChoice,
 * and changes come back through parameterChanged, which stores the index and marks an update.
 * applyPendingUpdate takes that mark and relights the buttons, at once on the owner thread or when
 * polled later. A click therefore lights nothing by itself.
 */
#include "ui/fx/MicroGrainStyleControl.h"

#include "ui/controls/ControlHost.h"

#include <BinaryData.h>


namespace marlume::ui
{
MicroGrainStyleControl::StyleButton::StyleButton (juce::Image off, juce::Image on)
    : PopupMenuClickButton<juce::Button> ("MICRO GRAIN style"), offImage (std::move (off)), onImage (std::move (on))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
}

void MicroGrainStyleControl::StyleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A pressed button dims even while hovered, because down is tested first.
    g.setOpacity (down ? 0.78f : (highlighted ? 1.0f : 0.96f));
    g.drawImage (getToggleState() ? onImage : offImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

MicroGrainStyleControl::MicroGrainStyleControl (juce::AudioProcessorValueTreeState& s, const char* id, ControlHost& host)
    : state (s), parameterId (id), editor (host)
{
    const auto off = juce::ImageCache::getFromMemory (BinaryData::fxMicroGrainStyleOffPng, BinaryData::fxMicroGrainStyleOffPngSize);
    const auto on = juce::ImageCache::getFromMemory (BinaryData::fxMicroGrainStyleOnPng, BinaryData::fxMicroGrainStyleOnPngSize);
    static const char* const letters[] { "A", "B", "C", "D" };
    for (int i = 0; i < numStyles; ++i)
    {
        auto& button = buttons[(size_t) i];
        button = std::make_unique<StyleButton> (off, on);
        button->setTooltip (juce::String ("Style ") + letters[i]);
        // JUCE buttons do not toggle on a click unless told to, so the light waits for the
        // parameter.
        button->onClick = [this, i] { writeChoice (i); };
        button->onPopupMenuClick = [this, b = button.get()] (const juce::MouseEvent&) { editor.showMidiLearnMenu (parameterId, b); };
        addAndMakeVisible (*button);
    }

    currentIndex = FxChoiceBinding::read (state, parameterId, numStyles);
    // Registered after the buttons exist, since a callback may relight them straight away.
    state.addParameterListener (parameterId, this);
    showCurrentIndex();
}

MicroGrainStyleControl::~MicroGrainStyleControl()
{
    // Runs before the members are destroyed, so no later callback can reach a deleted button.
    state.removeParameterListener (parameterId, this);
}

void MicroGrainStyleControl::writeChoice (int index)
{
    FxChoiceBinding::write (state, parameterId, index, numStyles);
}

void MicroGrainStyleControl::parameterChanged (const juce::String&, float newValue)
{
    // The index goes in before the mark; the other way round, a frame could use up the mark and
    // show the old style.
    currentIndex.store (FxChoiceBinding::indexFor (newValue, numStyles), std::memory_order_relaxed);
    pendingUpdate.mark();
    if (pendingUpdate.onOwnerThread())
        applyPendingUpdate();
}

bool MicroGrainStyleControl::applyPendingUpdate()
{
    if (! pendingUpdate.take())
        return false;
    showCurrentIndex();
    return true;
}

void MicroGrainStyleControl::showCurrentIndex()
{
    const auto current = currentIndex.load (std::memory_order_relaxed);
    for (int i = 0; i < numStyles; ++i)
        buttons[(size_t) i]->setToggleState (i == current, juce::dontSendNotification);
}

void MicroGrainStyleControl::resized()
{
    // Style C, index 2, starts at x = 64; the strip is 128 pixels wide.
    for (int i = 0; i < numStyles; ++i)
        buttons[(size_t) i]->setBounds (32 * i, 0, 32, 32);
}
} // namespace marlume::ui
