#pragma once

#include "ui/fx/FxChoiceBinding.h"
#include "ui/fx/FxChoiceButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace marlume::ui
{
class ControlHost;

/**
    A card's choice parameter as a menu button: the current choice between
    stepping arrows (which wrap and step from the parameter's current value),
    a click on the text opens a menu of every choice under the title, and a
    popup-menu press anywhere on it opens the parameter's MIDI-learn menu.
    The display follows the parameter callback (FxChoiceBinding). Message
    thread, except parameterChanged (any thread).
*/
class FxTextMenuControl final : public juce::Component,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public FxPolledControl
{
public:
    /** The button of the card menus: Inter Regular 12.5 in the accent colour. */
    class MenuButton final : public FxChoiceButton
    {
    public:
        explicit MenuButton (juce::Colour accent);
    };

    FxTextMenuControl (juce::AudioProcessorValueTreeState& state, const char* parameterId, juce::String title,
                       juce::StringArray choices, juce::Colour accent, ControlHost& host);
    ~FxTextMenuControl() override;

    MenuButton& getButton() noexcept { return button; }
    int getCurrentIndex() const noexcept { return currentIndex.load (std::memory_order_relaxed); }
    const juce::String& getParameterId() const noexcept { return parameterId; }

    void showMenu();
    /** The menu's answer: the item id (index + 1); below 1 does nothing. */
    void handleMenuResult (int result);
    /** One step (-1 or +1) from the parameter's current raw value, wrapping. */
    void step (int delta);
    void setChoice (int index);

    bool applyPendingUpdate() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;

private:
    void updateButton();

    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterId;
    const juce::String title;
    const juce::StringArray choices;
    ControlHost& host;
    MenuButton button;
    std::atomic<int> currentIndex { 0 };
    FxPendingUpdate pendingUpdate;
};
} // namespace marlume::ui
