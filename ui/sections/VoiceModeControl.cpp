/*
 * Switches one three-valued parameter with three buttons and shows the voice count in mode 0.
 * Clicks go through setVoiceMode(), which writes the parameter and then calls updateModeVisuals();
 * that reads the value back, sets toggle states and visibility and lays out again.
 * refreshUiFrame() runs the same path, so changes from elsewhere arrive by polling, without a
 * listener. shownMode is the mode last applied, and resized(), paint() and frameState() work from
 * it rather than from the parameter.
 */
#include "ui/sections/VoiceModeControl.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
const juce::Colour panelFill { 0xff9a9e9c };
const juce::Colour panelOutline { 0xff777b7a };
const juce::Colour selectedFill { 0xff4b4f51 };
const juce::Colour selectedInk { 0xffe9e6e0 };

void paintRow (juce::Graphics& g, int x0, int y)
{
    g.setColour (panelFill);
    g.fillRoundedRectangle ((float) x0, (float) y, 104.0f, 20.0f, 3.0f);
    g.setColour (panelOutline.withAlpha (0.72f));
    g.drawRoundedRectangle ((float) x0 + 0.5f, (float) y + 0.5f, 103.0f, 19.0f, 3.0f, 1.0f);
}
} // namespace

VoiceModeControl::VoiceModeControl (juce::AudioProcessorValueTreeState& state, ControlHost& controlHost)
    : juce::Component ("VoiceModeControl"), parameterState (state), host (controlHost),
      modeParameter (state.getParameter ("voice_mode")), modeValue (state.getRawParameterValue ("voice_mode")),
      voicesKnob (state, "polyphony", controlHost)
{
    polyButton.onClick = [this] { setVoiceMode (0); };
    monoButton.onClick = [this] { setVoiceMode (1); };
    // From retrigger (1) it goes to legato (2) and from legato back to 1; neither leads to poly.
    legatoButton.onClick = [this] { setVoiceMode (getDisplayedMode() < 2 ? 2 : 1); };
    using MenuButton = PopupMenuClickButton<juce::TextButton>;
    for (auto* button : std::initializer_list<MenuButton*> { &polyButton, &monoButton, &legatoButton })
    {
        button->onPopupMenuClick = [this, button] (const juce::MouseEvent&) { showMenu ("voice_mode", button); };
        addAndMakeVisible (*button);
    }
    legatoButton.setClickingTogglesState (false);
    legatoButton.compactTextStyle = true;
    legatoButton.offText = legatoButton.onText = "Legato";

    voicesLabel.setText ("VOICES", juce::dontSendNotification);
    voicesLabel.setJustificationType (juce::Justification::centred);
    voicesLabel.setFont (MarlumeFonts::interRegular (11.0f));
    voicesLabel.setColour (juce::Label::textColourId, textColour.withAlpha (0.68f));
    voicesLabel.setBorderSize ({});
    voicesLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (voicesLabel);

    voicesKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    voicesKnob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    voicesKnob.setLookAndFeel (&voiceCountLook);
    voicesKnob.setMouseDragSensitivity (110);
    addAndMakeVisible (voicesKnob);

    updateModeVisuals (true);
}

VoiceModeControl::~VoiceModeControl()
{
    // JUCE components keep a look and feel by pointer without owning it, so the knob lets go while
    // both still exist.
    voicesKnob.setLookAndFeel (nullptr);
}

VoiceModeControl::Layout VoiceModeControl::layoutFor (int width, int height, int mode, bool compactLook)
{
    Layout l;
    if (compactLook)
    {
        // Centres a 104 px block: at width 130 it starts at 13, with MONO at 65. paint() repeats
        // these figures for its drawing, so the two must change together.
        const auto x0 = (width - 104) / 2;
        l.poly = { x0, 0, 52, 20 };
        l.mono = { x0 + 52, 0, 52, 20 };
        if (mode != 0)
            l.legato = { x0, 32, 52, 20 };
        else
            l.knob = { x0, 42, 104, 20 };
        return l;
    }

    const auto inner = juce::jmax (width - 14, 0);
    const auto avail = juce::jmax (height - 10, 0);
    const auto rowH = juce::jmin (avail, 28);
    const auto rest = avail - rowH;
    // The buttons stay 28 px high even when less room is left, and are centred on the shortened
    // row: height 30 gives avail 20, rowH 20 and rowY 1, so both centres lie at 15.
    const auto rowY = 5 - (28 - rowH) / 2;
    const auto seg = (inner - 122) / 2;
    l.poly = { 7 + seg, rowY, 61, 28 };
    l.mono = { 7 + seg + 61, rowY, 61, 28 };
    // The first 4 px left over go to the gap, then up to 35 to the second row. At height 77 rest
    // is 39, so that row starts at 37 and is 35 high, which puts Legato at 41.
    const auto gap = juce::jmin (rest, 4);
    const auto row2Y = 5 + rowH + gap;
    const auto row2H = juce::jmin (rest - gap, 35);
    if (mode != 0)
    {
        l.legato = { 7 + (inner - 76) / 2, row2Y + (row2H - 27) / 2, 76, 27 };
    }
    else
    {
        const auto m = 7 + (inner - 92) / 2;
        const auto ry = row2Y + (row2H - 32) / 2;
        l.label = { m, ry, 54, 32 };
        l.knob = { m + 54, ry, 38, 32 };
    }
    return l;
}

void VoiceModeControl::setSynthCompactMode (bool shouldBeCompact)
{
    if (compact == shouldBeCompact)
        return;
    compact = shouldBeCompact;
    // VoiceCountLookAndFeel reads this property while drawing, which is why the knob is repainted
    // below.
    voicesKnob.getProperties().set ("synthCompactVoiceCount", compact);
    polyButton.setCompact (compact);
    monoButton.setCompact (compact);
    legatoButton.paintSuppressed = compact;
    legatoButton.repaint();
    voicesKnob.repaint();
    lastFrameState = -1;
    // Forced, because the mode may be unchanged while the layout and the label's visibility still
    // depend on the look.
    updateModeVisuals (true);
}

int VoiceModeControl::getDisplayedMode() const noexcept
{
    if (modeValue == nullptr)
        return 0;
    const auto raw = modeValue->load (std::memory_order_relaxed);
    return std::isfinite (raw) ? juce::jlimit (0, 2, juce::roundToInt (raw)) : 0;
}

void VoiceModeControl::setVoiceMode (int mode)
{
    if (modeParameter != nullptr)
    {
        modeParameter->beginChangeGesture();
        modeParameter->setValueNotifyingHost (modeParameter->convertTo0to1 ((float) juce::jlimit (0, 2, mode)));
        modeParameter->endChangeGesture();
    }
    // Shows what the parameter now holds, not the requested mode; without the parameter the
    // display stays at poly.
    updateModeVisuals (false);
}

void VoiceModeControl::updateModeVisuals (bool force)
{
    const auto mode = getDisplayedMode();
    if (mode == shownMode && ! force)
        return;
    // Set before resized() and frameState(), which both read it.
    shownMode = mode;

    polyButton.setToggleState (mode == 0, juce::dontSendNotification);
    monoButton.setToggleState (mode != 0, juce::dontSendNotification);
    legatoButton.setToggleState (mode == 2, juce::dontSendNotification);
    legatoButton.setVisible (mode != 0);
    voicesLabel.setVisible (mode == 0 && ! compact);
    voicesKnob.setVisible (mode == 0);
    resized();
    if (compact)
    {
        lastFrameState = frameState();
        repaint();
    }
}

int VoiceModeControl::frameState() const
{
    // Packs the hover into bits 1, 2 and 4 and the mode above them, so no two states share a
    // number: legato with MONO hovered is 2 + 16 = 18.
    return (polyButton.isMouseOver (true) ? 1 : 0) + (monoButton.isMouseOver (true) ? 2 : 0)
         + (legatoButton.isMouseOver (true) ? 4 : 0) + 8 * shownMode;
}

void VoiceModeControl::refreshUiFrame (double)
{
    updateModeVisuals (false);
    if (! compact)
        return;
    // The control paints the hover colours for its children in this look, so it has to notice a
    // hover change itself.
    const auto state = frameState();
    if (state != lastFrameState)
    {
        lastFrameState = state;
        repaint();
    }
}

void VoiceModeControl::resized()
{
    const auto l = layoutFor (getWidth(), getHeight(), juce::jmax (shownMode, 0), compact);
    polyButton.setBounds (l.poly);
    monoButton.setBounds (l.mono);
    legatoButton.setBounds (l.legato);
    voicesLabel.setBounds (l.label);
    voicesKnob.setBounds (l.knob);
}

void VoiceModeControl::paint (juce::Graphics& g)
{
    if (! compact)
        return;

    const auto mode = juce::jmax (shownMode, 0);
    const auto x0 = (getWidth() - 104) / 2;

    paintRow (g, x0, 0);
    {
        // The rounded clip trims the square selection fill to the panel's corners; the saved state
        // ends with this block, so the text below is not clipped.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle ((float) x0, 0.0f, 104.0f, 20.0f, 3.0f);
        g.reduceClipRegion (clip);
        g.setColour (selectedFill);
        g.fillRect (mode == 0 ? x0 : x0 + 52, 0, 52, 20);
    }

    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 11.5f));
    const auto segmentInk = [] (bool selected, bool hovered) {
        return selected ? selectedInk : textColour.withAlpha (hovered ? 0.95f : 0.78f);
    };
    g.setColour (segmentInk (mode == 0, polyButton.isMouseOver (true)));
    g.drawText ("POLY", x0, 0, 52, 20, juce::Justification::centred, false);
    g.setColour (segmentInk (mode != 0, monoButton.isMouseOver (true)));
    g.drawText ("MONO", x0 + 52, 0, 52, 20, juce::Justification::centred, false);

    if (mode == 0)
    {
        g.setFont (MarlumeFonts::interRegular (10.0f));
        g.setColour (textColour.withAlpha (0.8f));
        g.drawText ("VOICES", x0, 26, 104, 11, juce::Justification::centred, false);
    }

    // Must match the knob's y (42) and the Legato button's y (32) in layoutFor().
    const auto r = mode == 0 ? 42 : 32;
    paintRow (g, x0, r);
    // JUCE paints children after their parent, so the knob's number lands on top of this row.
    if (mode == 0)
        return;

    g.setColour (panelOutline.withAlpha (0.72f));
    g.fillRect ((float) (x0 + 52), (float) r + 3.5f, 1.0f, 13.0f);
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 10.5f));
    g.setColour (textColour.withAlpha (legatoButton.isMouseOver (true) ? 0.95f : 0.78f));
    // Names the mode in force, not the one a click would bring.
    g.drawText (mode == 2 ? "LEGATO" : "RETRIG", x0, r, 52, 20, juce::Justification::centred, false);
}

void VoiceModeControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        showMenu ("voice_mode", this);
}

void VoiceModeControl::showMenu (const juce::String& parameterId, juce::Component* anchor)
{
    host.showMidiLearnMenu (parameterId, anchor);
}
} // namespace marlume::ui
