#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingUpdateFlag.h"
#include "ui/controls/PopupMenuClickButton.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace marlume::ui
{
/**
    The sub oscillator's waveform: four text buttons "Sin", "Tri", "Squ" and
    "Saw" in a 2 x 2 grid for "sub_waveform" (0..3). A click writes its
    index as one gesture (also when it is already selected); the buttons
    change only through the parameter's callback, which may come on any
    thread: it stores the clamped index atomically and the buttons follow on
    the message thread, at once for a change made there, else at the
    editor's next frame. A right-click opens the MIDI-learn menu of
    "sub_waveform" and writes nothing. Without the parameter nothing is
    written and "Sin" shows as selected.
*/
class SubWaveformSelectorControl final : public juce::Component,
                                         public UiFrameClient,
                                         private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** One wave button: its name as text with an underline, orange while
        selected. */
    class WaveButton final : public PopupMenuClickButton<juce::Button>
    {
    public:
        WaveButton (int index, const juce::String& name);

        int getIndex() const noexcept { return index; }
        bool isSelected() const noexcept { return selected; }
        /** Sets the flag; true when it changed (the button then repaints). */
        bool setSelected (bool shouldBeSelected);

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    private:
        const int index;
        bool selected = false;
    };

    /** The buttons' rectangles, "Sin", "Tri", "Squ", "Saw". */
    static const std::array<juce::Rectangle<int>, 4> buttonBounds;

    SubWaveformSelectorControl (juce::AudioProcessorValueTreeState& state, ControlHost& host);
    ~SubWaveformSelectorControl() override;

    WaveButton& getButton (int index) noexcept { return *buttons[(size_t) juce::jlimit (0, 3, index)]; }
    int getSelected() const noexcept { return selected.load (std::memory_order_relaxed); }

    /** The index a parameter value selects: rounded, clamped to 0..3 (0 when
        not finite). */
    static int indexOf (float value) noexcept;

    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void refreshUiFrame (double dt) override;

private:
    juce::AudioProcessorValueTreeState& parameterState;
    ControlHost& host;
    juce::RangedAudioParameter* parameter = nullptr;
    std::array<std::unique_ptr<WaveButton>, 4> buttons;
    std::atomic<int> selected { 0 };
    PendingUpdateFlag pendingUpdate;

    void write (int index);
    void updateButtons();
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubWaveformSelectorControl)
};
} // namespace marlume::ui
