#include "ui/controls/KnobControl.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/MarlumeVerticalFaderLookAndFeel.h"

namespace marlume::ui
{
namespace
{
bool isOneOf (const juce::String& id, std::initializer_list<const char*> ids)
{
    for (const auto* candidate : ids)
        if (id == candidate)
            return true;
    return false;
}

// Geometry of the plain (unstyled) knob: badge row, face, name.
constexpr int badgeRowHeight = 12;
constexpr int nameHeight = 18;
} // namespace

void KnobControl::WavetableNameButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    g.setColour (textColour.withAlpha (highlighted ? 0.95f : 0.8f));
    g.setFont (MarlumeFonts::interRegular (11.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

KnobControl::KnobControl (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& label,
                          ControlHost& editor, bool isModulatable, modulation::TargetID targetId)
    : parameterState (state), parameterId (id), modulatable (isModulatable), target (targetId), slider (state, id, editor)
{
    setComponentID (id);

    pitchOverlay = isOneOf (id, { "master_coarse", "master_fine", "glide_time" });
    noiseOverlay = isOneOf (id, { "noise_level", "noise_tone", "noise_pan" });
    levelFader = isOneOf (id, { "osc1_level", "osc2_level" });
    oscillatorWaveKnob = isOneOf (id, { "osc1_wave_position", "osc2_wave_position" });

    auto& properties = slider.getProperties();
    for (const auto* prefix : { "osc1_", "osc2_" })
        for (const auto* suffix : { "coarse", "fine", "pan", "drift", "unison_voices", "unison_detune", "unison_spread", "unison_blend" })
            if (id == juce::String (prefix) + suffix)
                properties.set ("topSectionFilmstrip", true);
    if (isOneOf (id, { "sub_octave", "sub_phase", "sub_level" }))
        properties.set ("topSectionFilmstrip", true);
    for (const auto* prefix : { "filter_", "filter2_" })
        for (const auto* suffix : { "cutoff", "resonance", "drive", "key_tracking" })
            if (id == juce::String (prefix) + suffix)
                properties.set ("topSectionFilterFilmstrip", true);
    if (pitchOverlay)
        properties.set ("topSectionPitchOverlay", true);
    if (noiseOverlay)
        properties.set ("topSectionNoiseOverlay", true);
    if (oscillatorWaveKnob)
        properties.set ("topSectionWaveOverlay", true);

    slider.setSliderStyle (levelFader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
    if (levelFader)
        slider.setLookAndFeel (&getMarlumeVerticalFaderLookAndFeel());
    else
        slider.setLookAndFeel (&getMarlumeRotaryLookAndFeel());
    slider.setColour (juce::Slider::rotarySliderFillColourId, textColour);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, panelOutlineColour.withAlpha (0.55f));
    slider.setColour (juce::Slider::thumbColourId, darkControlColour);
    slider.setColour (juce::Slider::trackColourId, textColour);
    slider.setColour (juce::Slider::backgroundColourId, panelOutlineColour.withAlpha (0.45f));
    slider.onDragStart = [this] { dragging = true; showValueOrCaption (true); };
    slider.onDragEnd = [this] { dragging = false; showValueOrCaption (false); };
    slider.onValueChange = [this] { if (dragging) showValueOrCaption (true); };
    addAndMakeVisible (slider);

    nameLabel.setText (label, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (MarlumeFonts::interRegular (12.5f));
    nameLabel.setColour (juce::Label::textColourId, textColour);
    nameLabel.setInterceptsMouseClicks (false, false);
    nameLabel.setBorderSize ({});
    addAndMakeVisible (nameLabel);

    // Empty until the wavetable browser names the table.
    wavetableNameButton.setButtonText ({});
    addChildComponent (wavetableNameButton);
}

KnobControl::~KnobControl()
{
    slider.setLookAndFeel (nullptr);
}

void KnobControl::setExternalValueLabel (juce::Label* label, const juce::String& caption)
{
    externalValueLabel = label;
    externalValueCaption = caption;
    showValueOrCaption (dragging);
}

void KnobControl::showValueOrCaption (bool showValue)
{
    if (externalValueLabel == nullptr)
        return;

    juce::String text = externalValueCaption;
    if (showValue)
        if (auto* parameter = parameterState.getParameter (parameterId))
            text = parameter->getCurrentValueAsText();

    externalValueLabel->setText (text, juce::dontSendNotification);
}

void KnobControl::setModulationBadges (std::vector<ModulationBadge> badges)
{
    modulationBadges = std::move (badges);
    repaint();
}

void KnobControl::setLayoutBounds (juce::Rectangle<int> bounds)
{
    layoutBounds = bounds;
    layoutBoundsSet = true;
    // A knob with a readout of its own on the page shows no name.
    if (externalValueLabel != nullptr)
        nameLabel.setVisible (false);
    const auto newBounds = componentBoundsFor (bounds);
    if (newBounds == getBounds())
        resized();
    else
        setBounds (newBounds);
}

juce::Rectangle<int> KnobControl::componentBoundsFor (juce::Rectangle<int> face) const
{
    // The face is the layout rectangle; the badge row sits above it, the
    // name (when shown) and the wavetable name below it.
    auto bounds = face.withTop (face.getY() - (modulatable ? badgeRowHeight : 0));
    auto below = 0;
    if (nameLabel.isVisible())
        below += nameHeight;
    if (oscillatorWaveKnob && wavetableNameButton.isVisible())
        below += 14;
    return bounds.withHeight (bounds.getHeight() + below);
}

void KnobControl::enableSquareStripStyle (bool& styleFlag, const char* property)
{
    if (styleFlag)
        return;
    styleFlag = true;
    slider.getProperties().set (property, true);
    slider.setMouseDragSensitivity (420);
    nameLabel.setVisible (false);
    resized();
    repaint();
}

void KnobControl::enableTopSectionWaveFilmstripStyle()
{
    if (topSectionWaveStyle)
        return;
    topSectionWaveStyle = true;
    nameLabel.setVisible (false);
    wavetableNameButton.setVisible (oscillatorWaveKnob);
    slider.getProperties().set ("topSectionWaveFilmstrip", true);
    slider.setMouseDragSensitivity (420);
    resized();
    repaint();
}

void KnobControl::enableSynth24FilmstripStyle() { enableSquareStripStyle (synth24Style, "synth24Filmstrip"); }
void KnobControl::enableSynth42FilmstripStyle() { enableSquareStripStyle (synth42Style, "synth42Filmstrip"); }
void KnobControl::enableSynth50FilmstripStyle() { enableSquareStripStyle (synth50Style, "synth50Filmstrip"); }
void KnobControl::enableNuvraArp60FilmstripStyle() { enableSquareStripStyle (nuvraArp60Style, "nuvraArp60Filmstrip"); }

void KnobControl::enableSynth36FilmstripStyle()
{
    if (synth36Style)
        return;
    synth36Style = true;
    pitchOverlay = false;
    noiseOverlay = false;
    auto& properties = slider.getProperties();
    properties.remove ("topSectionPitchOverlay");
    properties.remove ("topSectionNoiseOverlay");
    properties.set ("synth36Filmstrip", true);
    slider.setMouseDragSensitivity (isEnvelopeTimeParameter() ? 1400 : 420);
    nameLabel.setVisible (false);
    resized();
    repaint();
}

void KnobControl::enableTopSectionOutputLevelStyle()
{
    if (outputLevelStyle)
        return;
    outputLevelStyle = true;
    levelFader = false;
    nameLabel.setVisible (false);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setLookAndFeel (&getMarlumeRotaryLookAndFeel());
    slider.getProperties().set ("topSectionOutputLevel", true);
    slider.setMouseDragSensitivity (360);
    resized();
    repaint();
}

bool KnobControl::isEnvelopeTimeParameter() const
{
    for (int envelope = 1; envelope <= 4; ++envelope)
        for (const auto* stage : { "attack", "hold", "decay", "release" })
            if (parameterId == "env" + juce::String (envelope) + "_" + stage)
                return true;
    return false;
}

void KnobControl::refreshCustomLfoShape (int) {}

bool KnobControl::refreshWaveDisplayPosition (float position, bool, bool)
{
    if (! oscillatorWaveKnob || ! std::isfinite (position))
        return false;
    position = juce::jlimit (0.0f, 1.0f, position);
    if (position == displayedWavePosition)
        return false;
    displayedWavePosition = position;
    slider.getProperties().set (oscillatorWaveDisplayPositionProperty, position);
    return true;
}

bool KnobControl::refreshPmWaveDisplay (KnobControl&, KnobControl&) { return false; }

void KnobControl::refreshLiveModulationIfMoved (bool moved)
{
    if (moved)
        repaint();
}

bool KnobControl::isSampleSelected() const
{
    const auto source = parameterId.startsWith ("osc2") ? "osc2_sample_source" : "osc1_sample_source";
    if (auto* value = parameterState.getRawParameterValue (source))
        return value->load() >= 0.5f;
    return false;
}

void KnobControl::resized()
{
    if (layoutBoundsSet)
    {
        const auto face = layoutBounds - getPosition();
        slider.setBounds (face);
        auto below = getLocalBounds().withTop (face.getBottom());
        if (oscillatorWaveKnob && wavetableNameButton.isVisible())
            wavetableNameButton.setBounds (below.removeFromTop (juce::jmin (below.getHeight(), 14)).withX (face.getX() - 10).withWidth (face.getWidth() + 20));
        nameLabel.setBounds (below.removeFromTop (juce::jmin (below.getHeight(), nameHeight)));
        return;
    }

    auto area = getLocalBounds();
    area.removeFromTop (juce::jmin (area.getHeight(), badgeRowHeight));
    nameLabel.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), nameHeight)));
    if (oscillatorWaveKnob)
        wavetableNameButton.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 14)));
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    slider.setBounds (levelFader ? area.withSizeKeepingCentre (juce::jmin (area.getWidth(), 28), area.getHeight())
                                 : area.withSizeKeepingCentre (side, side));
}

void KnobControl::paint (juce::Graphics& g)
{
    // Badge pills: one per route, coloured by the source's kind.
    auto x = 2.0f;
    for (const auto& badge : modulationBadges)
    {
        const auto kindColour = badge.source < 4 ? envTabColour : badge.source < 8 ? lfoTabColour
                              : badge.source < 16 ? accentColour : secondaryAccentColour;
        if (x + 10.0f > (float) getWidth())
            break;
        g.setColour (kindColour.withAlpha (badge.amount == 0.0f ? 0.35f : 0.9f));
        g.fillRoundedRectangle (x, 2.0f, 8.0f, 6.0f, 3.0f);
        x += 11.0f;
    }
}
} // namespace marlume::ui
