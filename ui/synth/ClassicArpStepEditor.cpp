/*
 * Shows and edits the classic arpeggiator's step pattern, with the plug-in parameters as the only
 * store of the pattern itself. Edits from the mouse, keys, menus, presets and groove import go
 * through set(), which notifies the host and then calls refreshUiFrame(). That method compares a
 * hash of the displayed values with the last one, and on a change re-detects the preset and
 * repaints, so changes made elsewhere show up by the same path when it is next called.
 * Multi-parameter edits hold a compound edit scope while they write; a drag keeps its scope in
 * dragEdit from press to release.
 */
#include "ui/synth/ClassicArpStepEditor.h"

#include "arp/ClassicArpAccents.h"
#include "arp/ClassicArpGrooveReader.h"
#include "arp/ClassicArpRates.h"
#include "dsp/synth/DspEngine.h"
#include "plugin/PluginProcessor.h"
#include "parameters/ParameterIds.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/modulation/UsabilityIconButton.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
namespace ids = parameters::ids::classicArp;

// Vertical layout in pixels, y growing downwards. Velocity bars stand on y = 125 and rise 82 at
// most, so velocity 127 reaches y = 43. A press from 129 up to 153 toggles a step, and one from
// 153 down edits the pattern length. paint() repeats some of these positions as plain numbers, so
// change them together.
constexpr float panelTop = 26.0f;
constexpr float laneFloor = 125.0f;
constexpr float laneHeight = 82.0f;
constexpr int stripTop = 129;
constexpr int lengthLaneTop = 153;
constexpr float presetGate = 0.82f;

const juce::String settingsTooltip ("Groove and performance settings");

const juce::Colour barColour (0xffbc7d49);

/** One rhythm preset's step: velocity and on state. */
std::pair<float, float> presetStep (int boxId, int j) noexcept
{
    const auto accent = (float) arp::classic::accents[(std::size_t) (j % 8)];
    // The ids are those of the preset box; id 1 takes the default branch. `j` counts from zero, so
    // Offbeat switches on the steps labelled 2, 4, 6 and so on, and Sparse those labelled 1, 5, 9.
    // Steps that are off still get their accent velocity.
    switch (boxId)
    {
        case 2: return { 96.0f, 1.0f };
        case 3: return { accent, (j % 2) == 1 ? 1.0f : 0.0f };
        case 4: return { accent, (j % 4) == 0 ? 1.0f : 0.0f };
        default: return { accent, 1.0f };
    }
}
} // namespace

ClassicArpStepEditor::ClassicArpStepEditor (MARLUMEAudioProcessor& owner, ControlHost& editorHost)
    : juce::Component ("Classic ARP step editor"), parameters (owner.getValueTreeState()), processor (owner), host (editorHost)
{
    // Without this, grabKeyboardFocus() in mouseDown() would have no effect and keyPressed() would
    // get no keys.
    setWantsKeyboardFocus (true);

    // The value pointers are looked up by id once, so that refreshing and painting read atomics
    // instead of searching by string for each step.
    const auto raw = [this] (const char* id) -> const std::atomic<float>* { return parameters.getRawParameterValue (id); };
    for (int i = 0; i < numSteps; ++i)
    {
        stepValues[(size_t) Field::velocity][(size_t) i] = raw (ids::velocities[(size_t) i]);
        stepValues[(size_t) Field::gate][(size_t) i] = raw (ids::gates[(size_t) i]);
        stepValues[(size_t) Field::on][(size_t) i] = raw (ids::enabled[(size_t) i]);
        stepValues[(size_t) Field::tie][(size_t) i] = raw (ids::ties[(size_t) i]);
        stepValues[(size_t) Field::groove][(size_t) i] = raw (ids::grooves[(size_t) i]);
    }
    patternSteps = raw ("classic_arp_steps");
    gateScale = raw ("classic_arp_length");
    grooveAmount = raw ("classic_arp_groove");
    power = raw ("nuvra_arp_power");
    arpMode = raw ("arp_mode");
    rate = raw ("classic_arp_rate");
    humanityMode = raw ("classic_arp_humanity_mode");

    presetBox.setName ("ARP rhythm preset");
    presetBox.addItemList ({ "Accent", "Straight", "Offbeat", "Sparse" }, 1);
    presetBox.setTextWhenNothingSelected ("Custom");
    presetBox.setJustificationType (juce::Justification::centredLeft);
    presetBox.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    presetBox.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    presetBox.setColour (juce::ComboBox::textColourId, textColour);
    presetBox.setColour (juce::ComboBox::arrowColourId, mutedTextColour);
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.onChange = [this] {
        // Id 0 means nothing is selected, shown as "Custom", and must not write a pattern. Box ids
        // 1..4 become presets 0..3.
        if (const auto id = presetBox.getSelectedId(); id > 0)
            applyPreset (id - 1);
    };

    settingsButton = std::make_unique<UsabilityIconButton> (settingsTooltip, UsabilityIcon::sliders);
    resetButton = std::make_unique<UsabilityIconButton> ("Reset classic pattern", UsabilityIcon::undo);
    // The focus stays on the editor after a click on either button, so the keys go on editing the
    // selected step.
    settingsButton->setWantsKeyboardFocus (false);
    resetButton->setWantsKeyboardFocus (false);
    settingsButton->onClick = [this] { showSettings(); };
    resetButton->onClick = [this] { resetPattern(); };

    addAndMakeVisible (presetBox);
    addAndMakeVisible (*settingsButton);
    addAndMakeVisible (*resetButton);

    showAlert = [this] (const juce::String& message) {
        // Owned by the editor, so the box stays above the host's window.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "MIDI Groove", message, {}, this);
    };

    refreshUiFrame (0.0);
}

ClassicArpStepEditor::~ClassicArpStepEditor()
{
    // Ends a drag that is still open, then drops the file chooser. Menu and chooser callbacks hold
    // a SafePointer, so a result arriving later finds null.
    dragEdit.reset();
    chooser.reset();
}

//==============================================================================
float ClassicArpStepEditor::stepValue (Field field, int step) const noexcept
{
    return read (stepValues[(size_t) field][(size_t) juce::jlimit (0, numSteps - 1, step)]);
}

// Takes the value in the parameter's own units and converts it to the host's 0..1 range. The begin
// and end calls tell the host that this is one complete user gesture. An id without a parameter
// writes nothing. The refresh follows each single write, so during a preset the box may pass
// through "Custom" before it settles.
void ClassicArpStepEditor::set (const char* parameterId, float plainValue)
{
    if (auto* parameter = parameters.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
    }
    refreshUiFrame (0.0);
}

int ClassicArpStepEditor::stepAt (float x) const noexcept
{
    const auto w = stepWidth();
    // Written as a negation so that a NaN width is caught along with zero and negative ones.
    if (! (w > 0.0f))
        return 0;
    const auto step = (x - 8.0f) / w;
    // The cast truncates: with steps 40 wide, x = 100 gives 2.3 and so index 2. Non-finite results
    // are sorted out first, because converting them to int is undefined; positions beside the lane
    // clamp to the first or last step.
    return std::isfinite (step) ? juce::jlimit (0, numSteps - 1, (int) step) : 0;
}

//==============================================================================
void ClassicArpStepEditor::writePresetSteps (int preset)
{
    // Presets 1..3 become box ids 2..4, and other values fall back to Accent.
    const auto boxId = preset >= 1 && preset <= 3 ? preset + 1 : 1;
    for (int j = 0; j < numSteps; ++j)
    {
        // Writes exactly the four fields that detectPreset() checks, from the same presetStep(),
        // so a preset just applied is recognised again. Grooves are left as they are.
        const auto [velocity, on] = presetStep (boxId, j);
        set (ids::velocities[(size_t) j], velocity);
        set (ids::gates[(size_t) j], presetGate);
        set (ids::ties[(size_t) j], 0.0f);
        set (ids::enabled[(size_t) j], on);
    }
}

void ClassicArpStepEditor::applyPreset (int preset)
{
    // The scope has to be a named local: as a temporary it would end before the writes it is meant
    // to group.
    const auto edit = host.beginCompoundEdit ("Apply rhythm preset");
    writePresetSteps (preset);
}

void ClassicArpStepEditor::resetPattern()
{
    const auto edit = host.beginCompoundEdit ("Reset classic pattern");
    // Plain parameter values. "classic_arp_steps" holds the zero-based index of the last step, so
    // 15 means sixteen steps; length and groove are percentages, which paint() multiplies by 0.01.
    const std::pair<const char*, float> defaults[] {
        { "classic_arp_rate", 10.0f },        { "classic_arp_rate_hz", 4.0f },       { "classic_arp_rate_sync", 1.0f },
        { "classic_arp_order", 0.0f },        { "classic_arp_steps", 15.0f },        { "classic_arp_start", 1.0f },
        { "classic_arp_play", 0.0f },         { "classic_arp_latch", 0.0f },         { "classic_arp_length", 82.0f },
        { "classic_arp_swing", 0.0f },        { "classic_arp_octave", 2.0f },        { "classic_arp_humanity", 0.0f },
        { "classic_arp_humanity_mode", 0.0f }, { "classic_arp_life", 0.0f },         { "classic_arp_key_velocity", 50.0f },
        { "classic_arp_groove", 100.0f },
    };
    for (const auto& [id, value] : defaults)
        set (id, value);
    // Accent is the default pattern. The groove offsets need their own loop, since presets do not
    // touch them.
    writePresetSteps (0);
    for (int j = 0; j < numSteps; ++j)
        set (ids::grooves[(size_t) j], 0.0f);
    // The groove the tooltip named is gone.
    settingsButton->setTooltip (settingsTooltip);
}

void ClassicArpStepEditor::clearGroove()
{
    const auto edit = host.beginCompoundEdit ("Clear MIDI groove");
    for (int j = 0; j < numSteps; ++j)
        set (ids::grooves[(size_t) j], 0.0f);
    settingsButton->setTooltip (settingsTooltip);
}

void ClassicArpStepEditor::setHumanityTarget (int mode)
{
    const auto edit = host.beginCompoundEdit ("Humanity target");
    set ("classic_arp_humanity_mode", (float) juce::jlimit (0, 2, mode));
}

// Reads the file against the current step rate and stores one timing offset per step. Returns an
// empty string on success, otherwise the message that was also passed to showAlert. The offsets
// are not recalculated when the rate changes later.
juce::String ClassicArpStepEditor::importGroove (const juce::File& file)
{
    // The rate parameter is a float holding a table index; rounding and limiting it to 0..15 keeps
    // the lookup below inside the range.
    const auto rateIndex = juce::jlimit (0, 15, juce::roundToInt (read (rate)));
    const auto result = arp::ClassicArpGrooveReader::readFile (file, arp::classic::rateBeats[(size_t) rateIndex].beats);

    juce::String alert;
    switch (result.outcome)
    {
        case arp::ClassicArpGrooveReader::Outcome::imported: break;
        case arp::ClassicArpGrooveReader::Outcome::tooLarge: alert = "Choose a MIDI file smaller than 4 MB."; break;
        case arp::ClassicArpGrooveReader::Outcome::notMusicalTime: alert = "This file needs a musical PPQ time base."; break;
        case arp::ClassicArpGrooveReader::Outcome::noNotes: alert = "The MIDI file contains no notes."; break;
    }
    // Returns before the compound edit opens, so a rejected file leaves the present groove and
    // tooltip unchanged.
    if (alert.isNotEmpty())
    {
        if (showAlert)
            showAlert (alert);
        return alert;
    }

    {
        const auto edit = host.beginCompoundEdit ("Import MIDI groove");
        for (int j = 0; j < numSteps; ++j)
            set (ids::grooves[(size_t) j], result.offsets[(size_t) j]);
    }
    // The file name lives only in this tooltip, not in a parameter, so the methods that clear the
    // groove have to reset it themselves.
    settingsButton->setTooltip ("MIDI groove: " + file.getFileName());
    return {};
}

//==============================================================================
void ClassicArpStepEditor::refreshUiFrame (double)
{
    auto& engine = processor.getEngine();
    // The playhead shows only while both switches are on and no engine reset is pending. Otherwise
    // the step is -1, which equals no step index, so paint() highlights nothing.
    const auto running = read (power) >= 0.5f && read (arpMode) >= 0.5f && ! engine.isResetRequested();
    const auto step = running ? engine.getClassicArpDisplayStep() : -1;
    // Kept apart from the hash below, so that a moving playhead repaints without running preset
    // detection.
    if (step != playStep)
    {
        playStep = step;
        repaint();
    }

    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto fold = [&h] (float v) {
        // Each value is rounded to 1/10000 before hashing, and adding 1000 keeps small negative
        // groove offsets positive for the unsigned cast. A gate of 0.82 becomes 10008200. Changes
        // too small to alter the rounded number cause no repaint.
        const auto q = (std::uint64_t) std::llround (((double) v + 1000.0) * 10000.0);
        h = (h ^ q) * 0x100000001b3ull;
    };
    fold (read (patternSteps));
    fold (read (gateScale));
    fold (read (grooveAmount));
    fold (read (power));
    // A step field that paint() or detectPreset() comes to depend on must be folded in here, or
    // its changes will not be noticed.
    for (int i = 0; i < numSteps; ++i)
        for (auto field : { Field::velocity, Field::gate, Field::on, Field::tie, Field::groove })
            fold (stepValue (field, i));
    if (h == fingerprint)
        return;

    fingerprint = h;
    // Must not notify: onChange would call applyPreset() and turn a mere refresh into parameter
    // writes.
    presetBox.setSelectedId (detectPreset(), juce::dontSendNotification);
    repaint();
}

// Tries the presets in box order and returns the first whose steps all match, or 0, which the box
// shows as "Custom". One gate moved from 0.82 to 0.5 is enough for 0. Groove, pattern length and
// rate play no part.
int ClassicArpStepEditor::detectPreset() const noexcept
{
    for (int boxId = 1; boxId <= 4; ++boxId)
    {
        auto matches = true;
        for (int j = 0; j < numSteps && matches; ++j)
        {
            const auto [velocity, on] = presetStep (boxId, j);
            // The gate needs a tolerance because 0.82 may come back slightly different after its
            // trip through the 0..1 range.
            matches = stepValue (Field::velocity, j) == velocity && std::abs (stepValue (Field::gate, j) - presetGate) < 0.001f
                   && stepValue (Field::tie, j) < 0.5f && stepValue (Field::on, j) == on;
        }
        if (matches)
            return boxId;
    }
    return 0;
}

//==============================================================================
void ClassicArpStepEditor::resized()
{
    presetBox.setBounds (424, 0, 158, 20);
    settingsButton->setBounds (590, 0, 30, 20);
    resetButton->setBounds (626, 0, 52, 20);
}

void ClassicArpStepEditor::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    g.setColour (juce::Colour (0xff252828));
    g.fillRoundedRectangle ({ 0.0f, panelTop, width, 142.0f }, 4.0f);
    g.setColour (juce::Colour (0xff484c4b));
    g.drawRoundedRectangle ({ 0.5f, panelTop + 0.5f, juce::jmax (width - 1.0f, 0.0f), 141.0f }, 4.0f, 1.0f);

    const auto powered = read (power) >= 0.5f;
    const auto baseAlpha = powered ? 1.0f : 0.58f;
    // Zero-based index of the last step in the pattern; later steps are still drawn, but faintly.
    const auto lengthIndex = juce::jlimit (0, numSteps - 1, juce::roundToInt (read (patternSteps)));
    const auto w = stepWidth();
    const auto scale = read (gateScale) * 0.01f;
    const auto grooveScale = read (grooveAmount) * 0.01f;
    g.setFont (MarlumeFonts::interRegular (9.5f));

    for (int i = 0; i < numSteps; ++i)
    {
        // Steps beyond the pattern length get 0.17 whether or not the arpeggiator is on; the
        // others dim to 0.58 when it is off.
        const auto a = i > lengthIndex ? 0.17f : baseAlpha;
        const auto x = 8.0f + (float) i * w;
        const auto on = stepValue (Field::on, i) >= 0.5f;

        g.setColour (juce::Colour (0xff69706d).withAlpha (0.16f));
        g.drawVerticalLine ((int) x, 32.0f, laneFloor);

        const auto velocity = juce::jlimit (0.0f, 127.0f, stepValue (Field::velocity, i));
        const auto barHeight = velocity / 127.0f * laneHeight;
        // Step gate times the global length. With steps 40 wide, gate 0.82 and length 82 %, the
        // bar is 0.82 * 37 * 0.82 = 24.9 wide. The minimum of 1.5 keeps very short gates visible.
        const auto barWidth = juce::jmax (stepValue (Field::gate, i) * (w - 3.0f) * scale, 1.5f);
        const juce::Rectangle<float> bar (x + 1.0f, laneFloor - barHeight, barWidth, barHeight);

        const auto playing = i <= lengthIndex && powered && on && i == playStep;
        if (playing)
        {
            // The clip holds the glow near its own step and has to be undone before the bar and
            // later steps are drawn.
            g.saveState();
            g.reduceClipRegion ((int) x - 3, 36, (int) std::ceil (w) + 6, 92);
            g.setColour (juce::Colour (0xffe9aa65).withAlpha (0.025f));
            // Horizontal growth, vertical growth and corner radius, largest first. The faint
            // layers overlap, so the glow gets stronger towards the bar.
            const float grow[4][3] { { 8.0f, 5.2f, 4.0f }, { 6.0f, 3.9f, 3.0f }, { 4.0f, 2.6f, 2.0f }, { 2.0f, 1.3f, 1.0f } };
            for (const auto& r : grow)
                g.fillRoundedRectangle (bar.expanded (r[0], r[1]), r[2]);
            g.restoreState();
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffd39b), 0.0f, bar.getY(), juce::Colour (0xffdc9756), 0.0f,
                                                     laneFloor, false));
        }
        else
        {
            g.setColour (barColour.withAlpha ((on ? 0.9f : 0.18f) * a));
        }
        g.fillRect (bar);

        if (stepValue (Field::tie, i) >= 0.5f)
        {
            g.setColour (barColour.withAlpha ((on ? 0.9f : 0.18f) * a));
            // One full step wide from x + 1, so it ends exactly where the next step's bar begins.
            g.fillRect (x + 1.0f, 123.0f, w, 2.0f);
        }

        g.setColour (juce::Colour (0xffd3d4d0).withAlpha (a * 0.7f));
        g.drawText (juce::String (i + 1), juce::Rectangle<int> ((int) x, 130, (int) w, 16), juce::Justification::centred, true);

        g.setColour (barColour.withAlpha (a * (on ? 1.0f : 0.18f)));
        g.fillRoundedRectangle ({ x + 0.25f * w, 147.0f, 0.5f * w, 3.0f }, 1.0f);

        if (const auto groove = stepValue (Field::groove, i); std::abs (groove) > 0.001f)
        {
            g.setColour (juce::Colour (0xffb8cbc4).withAlpha (a * 0.7f));
            // Offset 0 sits in the middle of the step. An offset of 0.25 at 100 % groove moves the
            // dot to three quarters of the width, and at 50 % to five eighths.
            g.fillEllipse (x + (groove * grooveScale + 0.5f) * w - 1.0f, 34.0f, 2.0f, 2.0f);
        }
    }

    // The handle sits at the right edge of the last active step: index 3 with steps 40 wide gives
    // 160, measured from the left margin of 8.
    const auto end = w * (float) (lengthIndex + 1);
    g.setColour (juce::Colour (0xff4c5350));
    g.fillRect (8.0f, 158.0f, width - 16.0f, 2.0f);
    g.setColour (barColour);
    g.fillRect (8.0f, 158.0f, end, 2.0f);
    g.fillRoundedRectangle ({ 8.0f + end - 3.0f, 155.0f, 6.0f, 8.0f }, 1.5f);
}

//==============================================================================
void ClassicArpStepEditor::beginDragEdit (const juce::String& name)
{
    // The old scope has to end first. Without this reset the new edit would begin while the old
    // one was still open, since the assignment destroys the old scope only after the new one
    // exists.
    dragEdit.reset();
    dragEdit = std::make_unique<ControlHost::CompoundEditScope> (host.beginCompoundEdit (name));
}

void ClassicArpStepEditor::mouseDown (const juce::MouseEvent& event)
{
    // Comes before the early returns, so a scope left from a press without a release cannot stay
    // open.
    dragEdit.reset();
    if (event.position.y < panelTop)
        return;

    selectedStep = stepAt (event.position.x);
    grabKeyboardFocus();

    // Handled before a drag is set up: dragEdit stays null, so later drag events change nothing.
    if (event.mods.isPopupMenu())
    {
        showStepMenu();
        return;
    }

    // The mode is fixed at the press. Leaving the lane or letting go of Shift during the drag does
    // not change what is edited, and length wins over gate if both apply.
    lengthDrag = event.position.y >= (float) lengthLaneTop;
    gateDrag = event.mods.isShiftDown();

    if (event.position.y >= (float) stripTop && event.position.y < (float) lengthLaneTop)
    {
        // The strip toggles once per click and never drags.
        toggleGuard = true;
        const auto edit = host.beginCompoundEdit ("Toggle step");
        set (ids::enabled[(size_t) selectedStep], stepValue (Field::on, selectedStep) >= 0.5f ? 0.0f : 1.0f);
        return;
    }

    toggleGuard = false;
    beginDragEdit (lengthDrag ? "Edit pattern length" : gateDrag ? "Edit step length" : "Paint step velocities");
    // Applies the press position at once, so a click without movement already edits.
    paintStepAt (event);
}

void ClassicArpStepEditor::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu() || toggleGuard || dragEdit == nullptr)
        return;
    paintStepAt (event);
}

void ClassicArpStepEditor::mouseUp (const juce::MouseEvent&)
{
    // Closes the scope, so the writes between press and release form one compound edit.
    dragEdit.reset();
}

void ClassicArpStepEditor::paintStepAt (const juce::MouseEvent& event)
{
    const auto x = event.position.x, y = event.position.y;
    if (lengthDrag)
    {
        set ("classic_arp_steps", (float) stepAt (x));
        return;
    }
    if (gateDrag)
    {
        const auto w = stepWidth();
        // Measures from the left edge of the step chosen at the press, however far the pointer
        // moves. With steps 40 wide, step index 2 starts at 88, so x = 108 gives 20 / 37 = 0.54. A
        // step width of exactly 3 divides by zero, and the check below then falls back to a full
        // gate.
        const auto gate = (x - 8.0f - (float) selectedStep * w) / (w - 3.0f);
        set (ids::gates[(size_t) selectedStep], std::isfinite (gate) ? juce::jlimit (0.05f, 1.0f, gate) : 1.0f);
        return;
    }
    // Unlike a gate drag, the selection follows the pointer here, so one stroke can paint many
    // steps.
    selectedStep = stepAt (x);
    // Inverse of the bar height in paint(): y = 84 gives 41 * 127 / 82 = 63.5. The lower limit is
    // 1, so painting to the floor does not silence a step; that is what the on state is for.
    set (ids::velocities[(size_t) selectedStep], juce::jlimit (1.0f, 127.0f, (laneFloor - y) * 127.0f / laneHeight));
}

// Works on selectedStep, which mouse presses and painting also move. Comparing with a plain key
// code matches only without modifiers, so Shift+Space and the like return false and are passed on.
bool ClassicArpStepEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::spaceKey)
    {
        const auto edit = host.beginCompoundEdit ("Toggle step");
        set (ids::enabled[(size_t) selectedStep], 1.0f - stepValue (Field::on, selectedStep));
        return true;
    }
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        const auto edit = host.beginCompoundEdit ("Edit step velocity");
        // No limit is needed here, because convertTo0to1() in set() snaps the value to the
        // parameter's legal range.
        set (ids::velocities[(size_t) selectedStep], stepValue (Field::velocity, selectedStep) + (key == juce::KeyPress::upKey ? 1.0f : -1.0f));
        return true;
    }
    if (key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey)
    {
        selectedStep = juce::jlimit (0, numSteps - 1, selectedStep + (key == juce::KeyPress::rightKey ? 1 : -1));
        return true;
    }
    return false;
}

//==============================================================================
void ClassicArpStepEditor::showStepMenu()
{
    // The menu answers later, when selectedStep may already be another one, so the callback
    // carries its own copy.
    const auto step = selectedStep;
    juce::PopupMenu menu;
    menu.addSectionHeader ("Step " + juce::String (step + 1));
    menu.addItem (1, "Enabled", true, stepValue (Field::on, step) >= 0.5f);
    menu.addItem (2, "Tie to next step", true, stepValue (Field::tie, step) >= 0.5f);
    juce::PopupMenu length;
    // Item ids are 100 plus the percentage, 125 to 200, clear of ids 1 and 2;
    // applyStepMenuResult() subtracts the 100 again.
    for (int percent = 25; percent <= 100; percent += 25)
        length.addItem (100 + percent, juce::String (percent) + "%");
    menu.addSubMenu ("Length", length);

    host.showPopupMenu (std::move (menu), this, [safe = juce::Component::SafePointer<ClassicArpStepEditor> (this), step] (int result) {
        if (safe != nullptr)
            safe->applyStepMenuResult (step, result);
    });
}

// Reads the step's state when the result arrives, not when the menu opened. A dismissed menu
// reports 0, which matches no branch.
void ClassicArpStepEditor::applyStepMenuResult (int step, int itemId)
{
    if (step < 0 || step >= numSteps)
        return;
    if (itemId == 1)
    {
        const auto edit = host.beginCompoundEdit ("Toggle step");
        set (ids::enabled[(size_t) step], 1.0f - stepValue (Field::on, step));
    }
    else if (itemId == 2)
    {
        const auto edit = host.beginCompoundEdit ("Tie step");
        set (ids::ties[(size_t) step], 1.0f - stepValue (Field::tie, step));
    }
    else if (itemId >= 125 && itemId <= 200)
    {
        const auto edit = host.beginCompoundEdit ("Edit step length");
        // Id 150 gives a gate of 0.5.
        set (ids::gates[(size_t) step], (float) (itemId - 100) * 0.01f);
    }
}

void ClassicArpStepEditor::showSettings()
{
    const auto mode = humanityMode != nullptr ? juce::jlimit (0, 2, juce::roundToInt (read (humanityMode))) : 0;
    juce::PopupMenu humanity;
    // Ids 10..12 are the mode plus 10; applySettingsResult() relies on that offset.
    humanity.addItem (10, "Timing", true, mode == 0);
    humanity.addItem (11, "Velocity", true, mode == 1);
    humanity.addItem (12, "Timing + Velocity", true, mode == 2);

    juce::PopupMenu menu;
    menu.addSubMenu ("Humanity target", humanity);
    menu.addSeparator();
    menu.addItem (1, "Import MIDI groove...");
    menu.addItem (2, "Clear MIDI groove");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (settingsButton.get()),
                        [safe = juce::Component::SafePointer<ClassicArpStepEditor> (this)] (int result) {
                            if (safe != nullptr)
                                safe->applySettingsResult (result);
                        });
}

void ClassicArpStepEditor::applySettingsResult (int itemId)
{
    if (itemId >= 10 && itemId <= 12)
    {
        setHumanityTarget (itemId - 10);
        return;
    }
    if (itemId == 2)
    {
        clearGroove();
        return;
    }
    if (itemId != 1)
        return;

    // Kept in a member because the chooser has to live until its asynchronous callback has run; a
    // local would be destroyed on return.
    chooser = std::make_unique<juce::FileChooser> ("Import MIDI groove", juce::File(), "*.mid;*.midi", true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<ClassicArpStepEditor> (this)] (const juce::FileChooser& fc) {
                              const auto file = fc.getResult();
                              // Cancelling yields an empty File, which is not an existing file, so
                              // nothing is imported.
                              if (safe != nullptr && file.existsAsFile())
                                  safe->importGroove (file);
                          });
}

bool ClassicArpStepEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Takes exactly one file, because an import replaces the whole groove. The test looks only at
    // the extension; the reader decides whether the content is usable.
    return files.size() == 1 && (files[0].endsWithIgnoreCase (".mid") || files[0].endsWithIgnoreCase (".midi"));
}

void ClassicArpStepEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag (files))
        importGroove (juce::File (files[0]));
}
} // namespace marlume::ui
