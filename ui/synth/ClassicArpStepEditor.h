#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/**
    The classic arpeggiator's 32-step pattern editor: per step a velocity bar
    (its width the gate length), an on-state pill, a tie bar and a groove
    dot; below them the pattern-length lane. A rhythm preset box, a settings
    button (humanity target, MIDI groove import and clearing) and a reset
    button sit in the header; the step the engine plays glows.

    The editor keeps no pattern of its own: every edit is a complete host
    gesture on a parameter, and every command or drag is one named undo step
    (a compound edit through the host), so a reset or a paint stroke undoes
    in one go. A fingerprint of the watched values keeps the preset box and
    the repaint idle while nothing changes.

    Mouse bands (component pixels): the header (0..20) belongs to the
    children; from y 26 the velocity lane (floor 125, full height 82), the
    on-state strip 129..152, the length lane from 153. A click in the lane
    paints velocities (Shift: the clicked step's gate), one in the strip
    toggles that step once, one in the length lane drags the pattern end;
    a popup-menu click opens the step menu.

    Groove import reads the timing of a MIDI file through
    arp::ClassicArpGrooveReader; its alerts name the editor as their owner,
    so they stay above the host's window. Message thread only.
*/
class ClassicArpStepEditor final : public juce::Component,
                                   public UiFrameClient,
                                   public juce::FileDragAndDropTarget
{
public:
    static constexpr int numSteps = 32;

    ClassicArpStepEditor (MARLUMEAudioProcessor& processor, ControlHost& host);
    ~ClassicArpStepEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void refreshUiFrame (double dt) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Rhythm presets: 0 Accent (also any unknown value), 1 Straight,
        2 Offbeat, 3 Sparse. */
    void applyPreset (int preset);
    /** Every classic arpeggiator setting to its default and the pattern to
        Accent without groove. */
    void resetPattern();
    void clearGroove();
    void setHumanityTarget (int mode);

    /** Imports the groove of a MIDI file; returns the alert shown (empty
        when the offsets were written). Nothing is written on an alert. */
    juce::String importGroove (const juce::File& file);

    void showStepMenu();
    void showSettings();
    /** What the step menu's item does for the step (1 toggle, 2 tie,
        125..200 gate); nothing for any other id. */
    void applyStepMenuResult (int step, int itemId);
    /** What the settings menu's item does (10..12 humanity, 2 clear). */
    void applySettingsResult (int itemId);

    /** Shows an alert; the default opens an asynchronous warning box owned
        by this editor. Tests replace it. */
    std::function<void (const juce::String& message)> showAlert;

    /** The step under a mouse x, 0..31. */
    int stepAt (float x) const noexcept;
    float stepWidth() const noexcept { return (float) (getWidth() - 16) / (float) numSteps; }

    int getSelectedStep() const noexcept { return selectedStep; }
    int getPlayStep() const noexcept { return playStep; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    juce::Button& getSettingsButton() noexcept { return *settingsButton; }
    juce::Button& getResetButton() noexcept { return *resetButton; }

    /** The preset (box id 1..4) the pattern matches, 0 for none. */
    int detectPreset() const noexcept;

private:
    enum class Field { velocity, gate, on, tie, groove };

    float read (const std::atomic<float>* value) const noexcept { return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f; }
    float stepValue (Field field, int step) const noexcept;
    void set (const char* parameterId, float plainValue);
    void writePresetSteps (int preset);
    void paintStepAt (const juce::MouseEvent& event);
    void beginDragEdit (const juce::String& name);

    juce::AudioProcessorValueTreeState& parameters;
    MARLUMEAudioProcessor& processor;
    ControlHost& host;

    juce::ComboBox presetBox;
    std::unique_ptr<juce::Button> settingsButton;
    std::unique_ptr<juce::Button> resetButton;
    std::unique_ptr<juce::FileChooser> chooser;

    std::uint64_t fingerprint = 0;
    int selectedStep = 0;
    int playStep = -1;
    bool lengthDrag = false, gateDrag = false, toggleGuard = false;
    std::unique_ptr<ControlHost::CompoundEditScope> dragEdit;

    // The values read every frame and paint, looked up once.
    std::array<std::array<const std::atomic<float>*, numSteps>, 5> stepValues {};
    const std::atomic<float>* patternSteps = nullptr;
    const std::atomic<float>* gateScale = nullptr;
    const std::atomic<float>* grooveAmount = nullptr;
    const std::atomic<float>* power = nullptr;
    const std::atomic<float>* arpMode = nullptr;
    const std::atomic<float>* rate = nullptr;
    const std::atomic<float>* humanityMode = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicArpStepEditor)
};
} // namespace marlume::ui
