/*
 * Supplies what an arpeggiator's rate control adds to the shared core: the parameter ids and Hz
 * text, a sync switch, and a layout and arc style picked by the compact flag. The twin is built
 * from the classic flag and handed to the base class before this class's own members exist. Both
 * knobs get identical bounds in either style, so swapping them moves nothing.
 */
#include "ui/sections/NuvraArpRateControl.h"
#include "common/FixedDecimalText.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
constexpr float styledStartAngle = 3.752458f; // 215 degrees
// 505 is 360 + 145: the end must stay above the start for the knob to turn clockwise, here through
// 290 degrees.
constexpr float styledEndAngle = 8.813913f;   // 505 degrees

RateControlCore::Twin arpTwin (bool classic)
{
    RateControlCore::Twin twin;
    twin.freeId = classic ? "classic_arp_rate_hz" : "nuvra_arp_rate_hz";
    twin.divisionId = classic ? "classic_arp_rate" : "nuvra_arp_rate";
    twin.syncId = classic ? "classic_arp_rate_sync" : "nuvra_arp_rate_sync";
    twin.target = modulation::TargetID (classic ? 1718 : 90);
    twin.freeText = [] (double hz) { return NuvraArpRateControl::formatCompactFrequency (hz); };
    twin.captionHoldMs = NuvraArpRateControl::captionHoldMs;
    twin.arcsOnDivision = true;
    twin.syncWhenMissing = true;
    return twin;
}

juce::String trimZeros (juce::String text)
{
    // Zeros are dropped only after a decimal point: "12.0" becomes "12.", then "12", while "100"
    // keeps its zeros.
    if (text.containsChar ('.'))
    {
        while (text.endsWithChar ('0'))
            text = text.dropLastCharacters (1);
        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }
    return text;
}
} // namespace

juce::String NuvraArpRateControl::formatCompactFrequency (double hz)
{
    // NaN and infinity are shown as zero, through the two-decimal branch below.
    if (! std::isfinite (hz))
        hz = 0.0;
    if (hz >= 1000.0)
        return trimZeros (juce::String (hz / 1000.0, hz >= 10000.0 ? 1 : 2)) + " kHz";
    if (hz < 10.0)
        return trimZeros (common::fixedDecimalText (hz, 2)) + " Hz";
    if (hz < 100.0)
        return trimZeros (common::fixedDecimalText (hz, 1)) + " Hz";
    return trimZeros (juce::String (hz)) + " Hz";
}

NuvraArpRateControl::NuvraArpRateControl (juce::AudioProcessorValueTreeState& state, ControlHost& controlHost, bool isClassic)
    : RateControlCore (state, controlHost, arpTwin (isClassic)), classic (isClassic)
{
    setComponentID (isClassic ? "classic_arp_rate_control" : "nuvra_arp_rate_control");
    for (auto* knob : { &freeKnob, &divisionKnob })
    {
        knob->getProperties().set ("nuvraArp64Filmstrip", true);
        knob->setMouseDragSensitivity (900);
    }

    syncSwitch.offText = "Free";
    syncSwitch.onText = "Sync";
    syncSwitch.setClickingTogglesState (true);
    addAndMakeVisible (syncSwitch);
    // Without the sync parameter the switch is disabled and the attachment stays null, which
    // refreshUiFrame allows for.
    if (auto* sync = state.getParameter (twin.syncId))
        syncAttachment = std::make_unique<FrameButtonAttachment> (*sync, syncSwitch, state.undoManager);
    else
        syncSwitch.setEnabled (false);
    // A right-click on the switch opens its parameter's MIDI-learn menu and
    // never presses it.
    syncSwitch.onPopupMenuClick = [this] (const juce::MouseEvent&) { host.showMidiLearnMenu (twin.syncId, &syncSwitch); };
}

NuvraArpRateControl::~NuvraArpRateControl()
{
    // Drops the attachment while the switch it refers to still exists.
    syncAttachment.reset();
}

void NuvraArpRateControl::refreshUiFrame (double dt)
{
    if (syncAttachment != nullptr)
        syncAttachment->applyPendingChange();
    RateControlCore::refreshUiFrame (dt);
}

void NuvraArpRateControl::enableNuvraArp64FilmstripStyle()
{
    if (compact)
        return;
    compact = true;
    for (auto* knob : { &freeKnob, &divisionKnob })
        knob->setRotaryParameters (styledStartAngle, styledEndAngle, true);
    // Called directly because the style change leaves the control's own bounds as they were, so
    // JUCE would not lay it out again.
    resized();
    repaint();
}

void NuvraArpRateControl::layoutKnobs()
{
    const auto W = getWidth(), H = getHeight();
    nameLabel.setVisible (! compact);
    syncSwitch.setVisible (! compact);
    if (compact)
    {
        freeKnob.setBounds (10, 10, 64, 64);
        divisionKnob.setBounds (10, 10, 64, 64);
        return;
    }
    nameLabel.setBounds (0, 0, W, 18);
    // The knob is a square as wide as the control, kept within 1 to 94 pixels: a width of 120
    // gives 94, starting at x = 13.
    const auto b = juce::jmin (juce::jmax (W, 1), 94);
    freeKnob.setBounds (W / 2 - b / 2, 18, b, b);
    divisionKnob.setBounds (W / 2 - b / 2, 18, b, b);
    // The switch sits 2 pixels below the knob; in a short control it moves up over the knob
    // instead, keeping 2 pixels free at the bottom.
    syncSwitch.setBounds (W / 2 - 29, juce::jmin (b + 20, H - 22), 58, 20);
}

KnobControl::ArcStyle NuvraArpRateControl::arcStyle (int badgeCount) const
{
    KnobControl::ArcStyle style;
    style.styled = compact;
    style.ringStyle = compact;
    style.count = badgeCount;
    style.ringSpacing = compact ? 10.0f : 0.0f;
    return style;
}
} // namespace marlume::ui
