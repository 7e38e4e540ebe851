#pragma once

#include "ui/fx/FxChoiceBinding.h"
#include "ui/fx/FxChoiceButton.h"
#include "ui/fx/MicroGrainChoices.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace marlume::ui
{
class ControlHost;

/**
    One of the micro-grain card's four menus (algorithm, trigger source,
    time mode, space mode): the current choice between stepping arrows
    (which wrap and step from the parameter's current value), a click on the
    text opens the list (the algorithms in their four families), and a
    popup-menu press anywhere on it opens the parameter's MIDI-learn menu.
    Every choice is one change gesture, a dismissed menu writes nothing, and
    the display follows the parameter's callback (FxChoiceBinding), never
    its own writes. Message thread, except parameterChanged (any thread).
*/
class MicroGrainMenuControl final : public juce::Component,
                                    public juce::AudioProcessorValueTreeState::Listener,
                                    public FxPolledControl
{
public:
    using Kind = MicroGrainChoices::Kind;

    /** Inter Regular 12.5 in the card's copper. */
    class MenuButton final : public FxChoiceButton
    {
    public:
        MenuButton();
    };

    MicroGrainMenuControl (juce::AudioProcessorValueTreeState& state, const char* parameterId, Kind kind, ControlHost& host);
    ~MicroGrainMenuControl() override;

    MenuButton& getButton() noexcept { return button; }
    Kind getKind() const noexcept { return kind; }
    int getCurrentIndex() const noexcept { return currentIndex.load (std::memory_order_relaxed); }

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
    const Kind kind;
    ControlHost& host;
    MenuButton button;
    std::atomic<int> currentIndex { 0 };
    FxPendingUpdate pendingUpdate;
};
} // namespace marlume::ui
