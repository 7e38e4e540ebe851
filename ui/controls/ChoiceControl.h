#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/FrameComboBoxAttachment.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/look/NoiseTypeLookAndFeel.h"
#include "ui/look/NuvraArpChoiceLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace marlume::ui
{
/**
    A choice parameter: its caption over a combo box bound to the parameter
    (a choice is one gesture the host records), or, in the compact cycle
    style, the current item as a word that a click advances. A popup-menu
    click opens the parameter's MIDI-learn menu.

    The noise and voice filter models are edited as a pair with their older
    companions ("noise_type", "filter_type"), which are in force while the
    model is 0: the control shows whichever is in force and writes only the
    model. Their values arrive from any thread through `parameterChanged`,
    which only stores them; the next frame shows them. A single parameter's
    changes from another thread also show at the next frame, those on the
    message thread at once. Message thread otherwise.
*/
class ChoiceControl final : public juce::Component,
                            public UiFrameClient,
                            private juce::AudioProcessorValueTreeState::Listener
{
public:
    ChoiceControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                   const juce::String& caption, const juce::StringArray& items, ControlHost& editor);
    ~ChoiceControl() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    juce::ComboBox& getComboBox() noexcept { return comboBox; }
    juce::Label& getCaptionLabel() noexcept { return captionLabel; }
    bool isCompactCycleStyle() const noexcept { return compactCycle; }
    /** True once the compact cycle style draws its text as a small caption. */
    bool hasInlineText() const noexcept { return compactCycle && compactCaption; }
    bool isPaired() const noexcept { return legacyParameter != nullptr; }

    /** Turns the compact cycle style on (again only for another font):
        hides the combo box, shows the pointing hand, lays out and repaints. */
    void enableCompactCycleStyle (bool semiBold);

    /** The compact word drawn as a small upper-case caption. */
    bool compactCaption = false;

    /** The compact cycle style with its word as that caption; repaints
        when the caption was not shown yet. */
    void enableInlineTextStyle();

    /** Shows a change of the parameter from another thread, or what the
        paired parameters put in force, and repaints the compact word when
        its text or hover changed. */
    void refreshUiFrame (double deltaSeconds) override;

    /** The item the paired parameters put in force. */
    int getPairedIndex() const noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void writeModel (int itemIndex);

    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String parameterId;
    ControlHost& host;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::RangedAudioParameter* legacyParameter = nullptr;
    juce::Label captionLabel;
    std::unique_ptr<NoiseTypeLookAndFeel> noiseTypeLook; // the noise and filter types only
    std::unique_ptr<NuvraArpChoiceLookAndFeel> arpChoiceLook; // the arpeggiators' choices only
    juce::ComboBox comboBox;
    std::atomic<int> modelValue { 0 }, legacyValue { 0 };
    bool pairsNoiseModel = false, pairsFilterModel = false;
    bool updatingSelection = false;
    int shownPairedIndex = -2;
    bool compactCycle = false, compactSemiBold = false;
    juce::String shownText;
    bool shownHover = false;
    std::unique_ptr<FrameComboBoxAttachment> attachment;
};
} // namespace marlume::ui
