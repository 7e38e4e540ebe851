#pragma once

#include "modulation/ModulationTypes.h"
#include "ui/controls/ParameterSlider.h"

#include <vector>

namespace marlume::ui
{
/**
    The knob of one host parameter: a rotary slider (or a vertical fader for
    the two oscillator levels), its name label, an optional external value
    label that shows the value while the knob is dragged and its caption
    otherwise, and the modulation badges of the routes that reach its target.
    Drawing styles are chosen by flags that the editor's style switches set
    and by slider properties the look and feel reads. Message thread.
*/
class KnobControl final : public juce::Component
{
public:
    /** One route into the knob's target, as the badge row shows it. */
    struct ModulationBadge
    {
        int source = 0;
        float amount = 0.0f;
        bool hasRouteExpression = false;
        int viaSource = -1;
    };

    /** The wavetable name under a wave knob; empty until the wavetable
        browser fills it. */
    class WavetableNameButton final : public juce::Button
    {
    public:
        WavetableNameButton() : juce::Button ("Wavetable name") {}

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    KnobControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                 const juce::String& label, ControlHost& editor, bool modulatable, modulation::TargetID target);
    ~KnobControl() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    modulation::TargetID getTarget() const noexcept { return target; }
    bool isModulatable() const noexcept { return modulatable; }
    ParameterSlider& getSlider() noexcept { return slider; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    WavetableNameButton& getWavetableNameButton() noexcept { return wavetableNameButton; }

    /** Makes the label show the value while dragging and the caption otherwise. */
    void setExternalValueLabel (juce::Label* label, const juce::String& caption);
    juce::Label* getExternalValueLabel() const noexcept { return externalValueLabel; }
    const juce::String& getExternalValueCaption() const noexcept { return externalValueCaption; }

    void setModulationBadges (std::vector<ModulationBadge> badges);
    const std::vector<ModulationBadge>& getModulationBadges() const noexcept { return modulationBadges; }

    /** Stores the layout rectangle and places the knob from it. */
    void setLayoutBounds (juce::Rectangle<int> bounds);
    bool hasLayoutBounds() const noexcept { return layoutBoundsSet; }
    juce::Rectangle<int> getLayoutBounds() const noexcept { return layoutBounds; }

    bool isEnvelopeTimeParameter() const;
    void refreshCustomLfoShape (int lfo);
    bool refreshWaveDisplayPosition (float position, bool active, bool live);
    bool refreshPmWaveDisplay (KnobControl& vco1, KnobControl& vco2);
    void refreshLiveModulationIfMoved (bool moved);
    bool isSampleSelected() const;

    /** Style switches of the fixed layout: each runs once, leaves its flag in
        the slider's properties for the knob look, hides the name and sets the
        drag sensitivity of its style. */
    void enableTopSectionWaveFilmstripStyle();
    void enableSynth24FilmstripStyle();
    void enableSynth36FilmstripStyle();
    void enableSynth42FilmstripStyle();
    void enableSynth50FilmstripStyle();
    void enableTopSectionOutputLevelStyle();
    void enableNuvraArp60FilmstripStyle();

    void resized() override;
    void paint (juce::Graphics& g) override;

    bool topSectionWaveStyle = false, synth24Style = false, synth36Style = false, synth42Style = false,
         synth50Style = false, outputLevelStyle = false, nuvraArp60Style = false;
    bool pitchOverlay = false, noiseOverlay = false, levelFader = false, oscillatorWaveKnob = false;
    bool singleBadgeRow = false;

private:
    void showValueOrCaption (bool dragging);
    void enableSquareStripStyle (bool& styleFlag, const char* property);
    juce::Rectangle<int> componentBoundsFor (juce::Rectangle<int> face) const;

    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String parameterId;
    const bool modulatable;
    const modulation::TargetID target;
    ParameterSlider slider;
    juce::Label nameLabel;
    WavetableNameButton wavetableNameButton;
    juce::Label* externalValueLabel = nullptr;
    juce::String externalValueCaption;
    std::vector<ModulationBadge> modulationBadges;
    juce::Rectangle<int> layoutBounds;
    bool layoutBoundsSet = false;
    float displayedWavePosition = -1.0f;
    bool dragging = false;
};
} // namespace marlume::ui
