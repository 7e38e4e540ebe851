#pragma once

#include "ui/controls/PopupMenuClickButton.h"
#include "ui/fx/FxChoiceBinding.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace marlume::ui
{
class ControlHost;

/**
    The micro-grain card's style strip: four 32 x 32 image buttons for the
    variations A to D of the slot's variation parameter. A click writes its
    choice in one change gesture; the buttons light only when the parameter
    reports the value, so host automation lights exactly one (at once on the
    message thread; from another thread on the card's next frame, see
    FxPendingUpdate). A right-click opens the parameter's MIDI-learn menu
    anchored on the button clicked and writes nothing.

    Message thread, except parameterChanged (any thread: it stores an index
    and raises a flag).
*/
class MicroGrainStyleControl final : public juce::Component,
                                     public juce::AudioProcessorValueTreeState::Listener,
                                     public FxPolledControl
{
public:
    static constexpr int numStyles = 4;

    /** A right press opens the menu and never clicks. */
    class StyleButton final : public PopupMenuClickButton<juce::Button>
    {
    public:
        StyleButton (juce::Image off, juce::Image on);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        juce::Image offImage, onImage;
    };

    MicroGrainStyleControl (juce::AudioProcessorValueTreeState& state, const char* parameterId, ControlHost& editor);
    ~MicroGrainStyleControl() override;

    StyleButton& getButton (int index) { return *buttons[(size_t) juce::jlimit (0, numStyles - 1, index)]; }
    int getCurrentIndex() const noexcept { return currentIndex.load (std::memory_order_relaxed); }

    void parameterChanged (const juce::String& parameterId, float newValue) override;
    bool applyPendingUpdate() override;
    void resized() override;

private:
    void writeChoice (int index);
    void showCurrentIndex();

    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterId;
    ControlHost& editor;
    std::array<std::unique_ptr<StyleButton>, numStyles> buttons;
    std::atomic<int> currentIndex { 0 };
    FxPendingUpdate pendingUpdate;
};
} // namespace marlume::ui
