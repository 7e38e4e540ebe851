/*
 * Keeps a four-way choice in step with its parameter in one direction. A click goes through
 * write() to the parameter and sets no button itself; the listener callback brings the value back,
 * clamps it into the atomic index and marks a pending update. refreshUiFrame() takes that mark,
 * and updateButtons() hands the index to the buttons, which repaint when their state differs. The
 * index and the mark are what the callback shares with the message thread, so it goes on to the
 * buttons just when it runs on the owner thread.
 */
#include "ui/sections/SubWaveformSelectorControl.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
const juce::Colour accent { 0xffc16f35 };
const juce::Colour ink { 0xff151517 };
} // namespace

// Cells of 37 x 23 px with 2 px gaps: the second column starts at 39, the second row at 25, and
// the grid fills 76 x 48 px. The order must match the names and indices given out in the
// constructor.
const std::array<juce::Rectangle<int>, 4> SubWaveformSelectorControl::buttonBounds { {
    { 0, 0, 37, 23 },
    { 39, 0, 37, 23 },
    { 0, 25, 37, 23 },
    { 39, 25, 37, 23 },
} };

SubWaveformSelectorControl::WaveButton::WaveButton (int buttonIndex, const juce::String& name)
    : PopupMenuClickButton<juce::Button> (name), index (buttonIndex)
{
    setName (name);
    setButtonText (name);
    setTooltip (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
}

bool SubWaveformSelectorControl::WaveButton::setSelected (bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return false;
    selected = shouldBeSelected;
    repaint();
    return true;
}

void SubWaveformSelectorControl::WaveButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto k = isEnabled() ? 1.0f : 0.34f;
    const auto w = getWidth(), h = getHeight();
    const auto font = MarlumeFonts::interSemiBold (12.5f);
    // Leaves at least 2 px free on either side of the underline: a 37 px button caps it at 33 px
    // however wide the name is.
    const auto tw = juce::jmin (measureTextWidth (font, getName()), w - 4);

    g.setFont (font);
    g.setColour (selected ? accent.withAlpha (k) : ink.withAlpha ((highlighted ? 0.88f : 0.68f) * k));
    g.drawText (getName(), 0, 0, w, juce::jmax (h, 3) - 3, juce::Justification::centred, false);

    g.setColour (selected ? accent.withAlpha (0.96f * k) : ink.withAlpha ((highlighted ? 0.64f : 0.32f) * k));
    g.fillRect ((float) ((w - tw) / 2), (float) (h - 3), (float) tw, down || selected ? 1.5f : 1.0f);
}

//==============================================================================
SubWaveformSelectorControl::SubWaveformSelectorControl (juce::AudioProcessorValueTreeState& state, ControlHost& controlHost)
    : juce::Component ("SubWaveformSelectorControl"), parameterState (state), host (controlHost),
      parameter (state.getParameter ("sub_waveform"))
{
    const char* const names[] { "Sin", "Tri", "Squ", "Saw" };
    for (int i = 0; i < 4; ++i)
    {
        auto& button = buttons[(size_t) i];
        button = std::make_unique<WaveButton> (i, names[i]);
        button->onClick = [this, i] { write (i); };
        button->onPopupMenuClick = [this, b = button.get()] (const juce::MouseEvent&) { host.showMidiLearnMenu ("sub_waveform", b); };
        addAndMakeVisible (*button);
    }
    // The listener reports later changes, so the starting index has to be read here; the 0..1
    // value is first converted to the parameter's own range.
    if (parameter != nullptr)
        selected.store (indexOf (parameter->convertFrom0to1 (parameter->getValue())), std::memory_order_relaxed);
    parameterState.addParameterListener ("sub_waveform", this);
    updateButtons();
}

SubWaveformSelectorControl::~SubWaveformSelectorControl()
{
    parameterState.removeParameterListener ("sub_waveform", this);
}

int SubWaveformSelectorControl::indexOf (float value) noexcept
{
    // Rounding a NaN or infinity gives no usable index, hence the test first. A value of 2.6 gives
    // 3, and 7 is clamped to 3.
    return std::isfinite (value) ? juce::jlimit (0, 3, juce::roundToInt (value)) : 0;
}

void SubWaveformSelectorControl::write (int index)
{
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    parameter->endChangeGesture();
}

void SubWaveformSelectorControl::parameterChanged (const juce::String&, float newValue)
{
    // Stored before the mark: in the other order a frame could take the mark, show the old index
    // and leave the new one undrawn.
    selected.store (indexOf (newValue), std::memory_order_relaxed);
    pendingUpdate.mark();
    if (pendingUpdate.onOwnerThread())
        refreshUiFrame (0.0);
}

void SubWaveformSelectorControl::refreshUiFrame (double)
{
    if (pendingUpdate.take())
        updateButtons();
}

void SubWaveformSelectorControl::updateButtons()
{
    const auto index = selected.load (std::memory_order_relaxed);
    for (auto& button : buttons)
        button->setSelected (button->getIndex() == index);
}

void SubWaveformSelectorControl::resized()
{
    for (size_t i = 0; i < 4; ++i)
        buttons[i]->setBounds (buttonBounds[i]);
}

void SubWaveformSelectorControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        host.showMidiLearnMenu ("sub_waveform", this);
}
} // namespace marlume::ui
