#pragma once

#include "modulation/EnvelopeLoopSettings.h"
#include "modulation/EnvelopeParameters.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/UsabilityIconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace marlume::ui
{
/**
    The popup (425 x 188) that makes one envelope loop over a span of its
    stages: mode (off, loop, ping-pong), first and last stage, and repeats
    (while held or a count of 1 to 64). Keeps its own history of loop
    settings (64 steps at most) and opens "Edit envelope loop" in the
    processor for each edit.

    A write refused while the state is busy stays pending with its step and
    is retried on the next frame; the frame reload never replaces it.

    Message thread only.
*/
class EnvelopeLoopEditor final : public juce::Component
{
public:
    using Settings = marlume::modulation::EnvelopeLoopSettings;

    struct Callbacks
    {
        std::function<Settings (int envelope)> getSettings;
        /** False when the settings were not stored (the state is busy). */
        std::function<bool (int envelope, Settings)> setSettings;
        std::function<void (const juce::String& name)> beginUndoTransaction;
        std::function<void()> onClose;
        std::function<marlume::modulation::EnvelopeParameters (int envelope)> getEnvelopeParameters;
    };

    EnvelopeLoopEditor (juce::Font body, juce::Font title, Callbacks);
    ~EnvelopeLoopEditor() override;

    bool open (int envelope);
    void refreshFromState();
    void refreshControls();
    void beginEdit();
    void restoreHistory (std::vector<Settings>& from, std::vector<Settings>& to);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    /** The fallback parameters of an envelope (0..3, clamped) for parameters
        that do not exist. */
    static marlume::modulation::EnvelopeParameters fallbackParameters (int envelope) noexcept;

    static constexpr int maxUndoSteps = 64;

    ExpansionLookAndFeel look;
    Callbacks callbacks;
    std::array<juce::TextButton, 3> modeButtons;
    juce::ComboBox startBox, endBox, repetitionsBox;
    juce::Slider repeatsSlider;
    UsabilityIconButton closeButton, undoButton, redoButton;
    juce::Rectangle<int> repeatArea;
    Settings currentSettings;
    std::vector<Settings> undoHistory, redoHistory;
    int envelopeIndex = 1;
    int lastRepeatCount = 1;
    bool refreshing = false;
    bool dragging = false;
    /** An edit the processor has not taken yet (it was busy). */
    bool writePending = false;

private:
    void change (const std::function<void (Settings&)>& edit);
    void write();
    void close();
};
} // namespace marlume::ui
