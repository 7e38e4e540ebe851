#pragma once

#include "ui/look/PresetArtwork.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace marlume::presets { class PresetManager; }

namespace marlume::ui
{
/**
    The preset bar of the header: the current preset's name (with its pack
    artwork), marked " *" once the state changes after a preset was shown,
    and four actions: browse, previous, next, save.

    It listens to the plug-in state tree. A host restores the state on a
    thread of its own, and the tree then reports from that thread; there the
    listener only raises an atomic flag, and the message thread applies it
    (the editor's frame timer calls applyPendingChange). Message thread
    otherwise.
*/
class PresetBrowserControl final : public juce::Component, private juce::ValueTree::Listener
{
public:
    class NameButton final : public juce::Button
    {
    public:
        NameButton() : juce::Button ("Preset name") {}

        /** Stores the artwork, sets the property "artistArtworkVisible" to its
            validity and repaints. */
        void setArtwork (const juce::Image& image);

        std::function<void()> action;
        juce::String label;
        juce::Image artwork;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    class ArrowButton final : public juce::Button
    {
    public:
        explicit ArrowButton (int directionToUse)
            : juce::Button (directionToUse < 0 ? "Previous preset" : "Next preset"), direction (directionToUse) {}

        const int direction;
        std::function<void()> action;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    class PlusButton final : public juce::Button
    {
    public:
        PlusButton() : juce::Button ("Save preset") {}

        std::function<void()> action;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    PresetBrowserControl (juce::AudioProcessorValueTreeState& parameterState, presets::PresetManager& presetManager,
                          std::function<void()> onBrowse, std::function<void()> onPrevious, std::function<void()> onNext,
                          std::function<void()> onSave);
    ~PresetBrowserControl() override;

    /** Shows a preset: name (empty shows "Init"), id, modified flag, and the
        artwork given (null for none). */
    void setCurrentPresetName (const juce::String& name, const juce::String& id, bool modified, const juce::Image& artwork);

    /** Applies a state change reported on another thread. */
    void applyPendingChange();

    /** Re-renders the name button's label by the displayed-text rule. */
    void updateLabel();

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::AudioProcessorValueTreeState& parameterState;
    presets::PresetManager& presetManager;
    std::function<void()> onBrowse, onPrevious, onNext, onSave;
    NameButton nameButton;
    ArrowButton previousButton { -1 };
    ArrowButton nextButton { 1 };
    PlusButton saveButton;
    juce::Rectangle<int> barArea;
    juce::String presetName;
    juce::String presetId;
    juce::ValueTree trackedState;
    bool modified = false;

private:
    void stateChanged();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { stateChanged(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { stateChanged(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { stateChanged(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { stateChanged(); }
    void valueTreeParentChanged (juce::ValueTree&) override {}

    std::atomic<bool> changedElsewhere { false };
};
} // namespace marlume::ui
