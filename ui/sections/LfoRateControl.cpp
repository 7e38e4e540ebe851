/*
 * Adapts the shared rate control to an LFO: it hands the base class the ids, target and text
 * format, and supplies the layout and arc style. `synth36` and `knobSize` drive both of these, so
 * a change to either must be followed by a new layout.
 */
#include "ui/sections/LfoRateControl.h"

#include "ui/controls/ParameterValueText.h"

namespace marlume::ui
{
namespace
{
constexpr float styledStartAngle = 3.752458f; // 215 degrees
// The travel is 290 degrees. The end is counted past a full turn to stay above the start, and the
// middle, 360, points straight up.
constexpr float styledEndAngle = 8.813913f;   // 505 degrees

// A free function, because its result is needed before the base class is constructed.
RateControlCore::Twin lfoTwin (const char* rateId, const char* syncId, const char* syncRateId, modulation::TargetID target)
{
    RateControlCore::Twin twin;
    twin.freeId = rateId;
    twin.divisionId = syncRateId;
    twin.syncId = syncId;
    twin.target = target;
    twin.freeText = [] (double hz) { return ParameterValueText::formatFrequency (hz); };
    return twin;
}
} // namespace

LfoRateControl::LfoRateControl (juce::AudioProcessorValueTreeState& state, const char* rateId, const char* syncId,
                                const char* syncRateId, ControlHost& controlHost, modulation::TargetID target)
    : RateControlCore (state, controlHost, lfoTwin (rateId, syncId, syncRateId, target))
{
    setComponentID (juce::String (rateId) + "_control");
    for (auto* knob : { &freeKnob, &divisionKnob })
        knob->setPopupDisplayEnabled (true, false, nullptr, 2000);
}

void LfoRateControl::enableSynth36FilmstripStyle (juce::Label& caption)
{
    // Set before resized below, which reads it to choose the layout.
    synth36 = true;
    setExternalCaptionLabel (&caption, "Rate");
    for (auto* knob : { &freeKnob, &divisionKnob })
    {
        knob->getProperties().set ("synth36Filmstrip", true);
        knob->setRotaryParameters (styledStartAngle, styledEndAngle, true);
        knob->setPopupDisplayEnabled (false, false, nullptr, 2000);
        // A full sweep of the range takes a drag of 420 pixels.
        knob->setMouseDragSensitivity (420);
    }
    resized();
    repaint();
}

void LfoRateControl::setKnobSize (int size)
{
    knobSize = juce::jmax (1, size);
    // Called directly, because setBounds with an unchanged size wouldn't trigger a layout.
    resized();
}

void LfoRateControl::layoutKnobs()
{
    const auto W = getWidth(), H = getHeight();
    juce::Rectangle<int> face;
    if (synth36)
    {
        nameLabel.setVisible (false);
        face = { (W - knobSize) / 2, 9, knobSize, knobSize };
    }
    else
    {
        nameLabel.setVisible (true);
        const auto h = juce::jmax (H, 10);
        // The face is square and leaves 9 pixels below it and at least 16 for the name. At 60 x 80
        // it is 55 wide under a 16-pixel name; at heights below 26 it shrinks to 1 pixel instead
        // of going negative.
        const auto s = juce::jmax (1, juce::jmin (h - 25, W));
        nameLabel.setBounds (0, 0, W, juce::jmax (h - s - 9, 0));
        face = { (W - s) / 2, h - s - 9, s, s };
    }
    // Both knobs share one place, so switching between rate and division doesn't move the control.
    freeKnob.setBounds (face);
    divisionKnob.setBounds (face);
}

KnobControl::ArcStyle LfoRateControl::arcStyle (int badgeCount) const
{
    KnobControl::ArcStyle style;
    style.styled = synth36;
    style.ringStyle = synth36;
    style.count = badgeCount;
    // Scales with the knob: 6 pixels at size 36, about 7.3 at 44.
    style.ringSpacing = synth36 ? (float) knobSize / 6.0f : 0.0f;
    return style;
}
} // namespace marlume::ui
