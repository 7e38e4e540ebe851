#include "ui/fx/MicroGrainStyleControl.h"

#include "ui/controls/ControlHost.h"

#include <BinaryData.h>

#include <cmath>

namespace marlume::ui
{
namespace
{
int indexOf (float raw) noexcept
{
    return std::isfinite (raw) ? juce::jlimit (0, MicroGrainStyleControl::numStyles - 1, (int) std::nearbyint (raw)) : 0;
}
} // namespace

MicroGrainStyleControl::StyleButton::StyleButton (juce::Image off, juce::Image on)
    : PopupMenuClickButton<juce::Button> ("MICRO GRAIN style"), offImage (std::move (off)), onImage (std::move (on))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
}

void MicroGrainStyleControl::StyleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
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
        button->onClick = [this, i] { writeChoice (i); };
        button->onPopupMenuClick = [this, b = button.get()] (const juce::MouseEvent&) { editor.showMidiLearnMenu (parameterId, b); };
        addAndMakeVisible (*button);
    }

    if (const auto* raw = state.getRawParameterValue (parameterId))
        currentIndex = indexOf (raw->load (std::memory_order_relaxed));
    reportedIndex.store (currentIndex);
    state.addParameterListener (parameterId, this);
    showCurrentIndex();
}

MicroGrainStyleControl::~MicroGrainStyleControl()
{
    state.removeParameterListener (parameterId, this);
    cancelPendingUpdate();
}

void MicroGrainStyleControl::writeChoice (int index)
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) juce::jlimit (0, numStyles - 1, index)));
    parameter->endChangeGesture();
}

void MicroGrainStyleControl::parameterChanged (const juce::String&, float newValue)
{
    reportedIndex.store (indexOf (newValue), std::memory_order_relaxed);
    triggerAsyncUpdate();
}

void MicroGrainStyleControl::handleAsyncUpdate()
{
    currentIndex = reportedIndex.load (std::memory_order_relaxed);
    showCurrentIndex();
}

void MicroGrainStyleControl::showCurrentIndex()
{
    for (int i = 0; i < numStyles; ++i)
        buttons[(size_t) i]->setToggleState (i == currentIndex, juce::dontSendNotification);
}

void MicroGrainStyleControl::resized()
{
    for (int i = 0; i < numStyles; ++i)
        buttons[(size_t) i]->setBounds (32 * i, 0, 32, 32);
}
} // namespace marlume::ui
