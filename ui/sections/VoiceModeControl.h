#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/MarlumeTextButton.h"
#include "ui/controls/ParameterSlider.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/sections/MarlumeSegmentButton.h"
#include "ui/sections/VoiceCountLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    The Voice section's mode switch: POLY and MONO segments for "voice_mode",
    a "Legato" button that switches mono (retrigger) and legato, and in poly
    the voice count ("polyphony") as a number dragged like a knob. None of
    the buttons toggles itself: their states follow the parameter, read again
    on every frame, so automation and preset loads show at the next frame.
    A right-click on a button or the control opens the MIDI-learn menu of
    "voice_mode", on the number that of "polyphony"; it never writes.

    The regular look lets the children draw themselves with a "VOICES"
    label; the compact look (the synth page's) paints a two-row panel and
    keeps the children as hit areas, repainting only when the hover or the
    mode changes. Message thread.
*/
class VoiceModeControl final : public juce::Component,
                               public UiFrameClient
{
public:
    VoiceModeControl (juce::AudioProcessorValueTreeState& state, ControlHost& host);
    ~VoiceModeControl() override;

    /** Where the parts go for a size, mode (0 poly, 1 mono, 2 legato) and
        look; empty rectangles for parts that are hidden. */
    struct Layout
    {
        juce::Rectangle<int> poly, mono, legato, label, knob;
    };
    static Layout layoutFor (int width, int height, int mode, bool compact);

    void setSynthCompactMode (bool compact);
    bool isSynthCompactMode() const noexcept { return compact; }

    /** Writes the mode (clamped to 0..2) as one complete gesture; nothing
        when "voice_mode" is missing. */
    void setVoiceMode (int mode);

    /** Shows the stored mode: button states, the parts of the mode and the
        layout; repaints only when the mode changed since it last ran. */
    void updateModeVisuals() { updateModeVisuals (false); }

    /** The mode shown: "voice_mode" rounded and clamped, 0 when missing. */
    int getDisplayedMode() const noexcept;

    MarlumeSegmentButton& getPolyButton() noexcept { return polyButton; }
    MarlumeSegmentButton& getMonoButton() noexcept { return monoButton; }
    MarlumeTextButton& getLegatoButton() noexcept { return legatoButton; }
    juce::Slider& getVoicesKnob() noexcept { return voicesKnob; }
    juce::Label& getVoicesLabel() noexcept { return voicesLabel; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void refreshUiFrame (double dt) override;

private:
    juce::AudioProcessorValueTreeState& parameterState;
    ControlHost& host;
    juce::RangedAudioParameter* modeParameter = nullptr;
    std::atomic<float>* modeValue = nullptr;

    MarlumeSegmentButton polyButton { "POLY" };
    MarlumeSegmentButton monoButton { "MONO" };
    MarlumeTextButton legatoButton { "Legato" };
    juce::Label voicesLabel;
    VoiceCountLookAndFeel voiceCountLook;
    ParameterSlider voicesKnob;

    bool compact = false;
    int shownMode = -1;
    int lastFrameState = -1;

    void updateModeVisuals (bool force);
    int frameState() const;
    void showMenu (const juce::String& parameterId, juce::Component* anchor);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceModeControl)
};
} // namespace marlume::ui
