/*
 * Edits the loop of one envelope through callbacks, working on a local copy of its settings that
 * the controls and the painting read. The mode buttons, boxes and slider send their new values
 * through change(), which opens an undo step, applies the edit to the copy, writes it out and
 * reloads. Undo and redo move the copy between two histories and then follow the same write and
 * reload. The reload also picks up loops changed elsewhere, and a write that was refused holds it
 * back until the write succeeds.
 */
#include "ui/sections/EnvelopeLoopEditor.h"

#include "ui/modulation/PopupDrawing.h"

#include <algorithm>

namespace marlume::ui
{
namespace
{
    const juce::String editName ("Edit envelope loop");
    // The array index is the stage number held in start and end. Item ids in the boxes are one
    // higher, because JUCE uses id 0 for no selection.
    const char* const stageNames[] = { "Attack", "Hold", "Decay" };
} // namespace

EnvelopeLoopEditor::EnvelopeLoopEditor (juce::Font body, juce::Font title, Callbacks cb)
    : look (body, title),
      callbacks (std::move (cb)),
      closeButton ("Close envelope loop editor", UsabilityIcon::close),
      undoButton ("Undo", UsabilityIcon::undo),
      redoButton ("Redo", UsabilityIcon::redo)
{
    setName ("Envelope loop editor");
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);

    const char* modes[] = { "Off", "Loop", "Ping-pong" };
    for (int i = 0; i < 3; ++i)
    {
        auto& button = modeButtons[(size_t) i];
        button.setButtonText (modes[i]);
        button.setName (juce::String ("Envelope mode: ") + modes[i]);
        button.onClick = [this, i]
        {
            // Off leaves the direction alone and only clears enabled. Buttons 1 and 2 store
            // direction 0 and 1, which refreshControls maps back to the same buttons.
            change ([i] (Settings& s)
            {
                s.enabled = i > 0;
                if (i > 0)
                    s.direction = i - 1;
            });
        };
        addAndMakeVisible (button);
    }

    startBox.setName ("Loop start");
    endBox.setName ("Loop end");
    for (auto* box : { &startBox, &endBox })
        for (int id = 1; id <= 3; ++id)
            box->addItem (stageNames[id - 1], id);

    repetitionsBox.setName ("Loop repetitions");
    repetitionsBox.addItem ("While held", 1);
    repetitionsBox.addItem ("Repeat count", 2);
    repetitionsBox.setTooltip ("Repeat while held, or choose an additional repeat count.");

    // A start moved past the end takes the end along, so the span never runs backwards: from
    // Attack to Hold (0 to 1), choosing Decay as the start gives 2 to 2.
    startBox.onChange = [this]
    {
        change ([this] (Settings& s)
        {
            s.start = startBox.getSelectedId() - 1;
            s.end = std::max (s.end, s.start);
        });
    };
    // The mirror case: from Hold to Decay (1 to 2), choosing Attack as the end pulls the start
    // down and gives 0 to 0.
    endBox.onChange = [this]
    {
        change ([this] (Settings& s)
        {
            s.end = endBox.getSelectedId() - 1;
            s.start = std::min (s.start, s.end);
        });
    };
    repetitionsBox.onChange = [this]
    {
        // Zero repeats is how "While held" is stored. Going back to a count restores the last one
        // used, so 8 survives a switch to "While held" and back.
        change ([this] (Settings& s) { s.repeats = repetitionsBox.getSelectedId() == 1 ? 0 : lastRepeatCount; });
    };

    repeatsSlider.setName ("Loop repeats");
    repeatsSlider.setLookAndFeel (&look);
    // The range starts at 1 because a value of 0 would mean "While held" and hide the slider.
    repeatsSlider.setRange (1.0, 64.0, 1.0);
    repeatsSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    repeatsSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 42, 27);
    repeatsSlider.setColour (juce::Slider::textBoxTextColourId, ExpansionLookAndFeel::ink);
    repeatsSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    repeatsSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    repeatsSlider.setScrollWheelEnabled (false);
    repeatsSlider.setTooltip ("Additional loops after the first pass; ping-pong counts a full round trip.");
    // A whole drag is one undo step. It is opened here with the settings from before the drag, and
    // change() opens no further step while dragging is set.
    repeatsSlider.onDragStart = [this]
    {
        if (refreshing)
            return;
        beginEdit();
        dragging = true;
    };
    repeatsSlider.onDragEnd = [this] { dragging = false; };
    repeatsSlider.onValueChange = [this]
    {
        change ([this] (Settings& s)
        {
            lastRepeatCount = (int) repeatsSlider.getValue();
            s.repeats = lastRepeatCount;
        });
    };

    closeButton.onClick = [this] { close(); };
    undoButton.onClick = [this] { restoreHistory (undoHistory, redoHistory); };
    redoButton.onClick = [this] { restoreHistory (redoHistory, undoHistory); };

    for (auto* c : std::initializer_list<juce::Component*> { &startBox, &endBox, &repetitionsBox, &repeatsSlider, &closeButton,
                                                             &undoButton, &redoButton })
        addAndMakeVisible (*c);

    setSize (425, 188);
    setVisible (false);
}

// The Component base outlives the look member, so the editor must let go of it here; JUCE expects
// no component to still use a look-and-feel when that is destroyed.
EnvelopeLoopEditor::~EnvelopeLoopEditor()
{
    repeatsSlider.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// Envelope 0 gets full sustain, a 0.001 release and 0.5 velocity; the others decay to zero sustain
// and ignore velocity. An index out of range takes the nearest envelope's values, so -2 gives
// those of envelope 0.
marlume::modulation::EnvelopeParameters EnvelopeLoopEditor::fallbackParameters (int envelope) noexcept
{
    marlume::modulation::EnvelopeParameters p;
    const auto first = std::clamp (envelope, 0, 3) == 0;
    p.attack = 0.0005f;
    p.hold = 0.0f;
    p.decay = first ? 0.2f : 0.25f;
    p.sustain = first ? 1.0f : 0.0f;
    p.release = first ? 0.001f : 0.2f;
    p.velocity = first ? 0.5f : 0.0f;
    p.depth = 1.0f;
    p.attackCurve = p.decayCurve = p.releaseCurve = 0.0f;
    return p;
}

// Returns false and hides the editor for an index outside 0 to 3, leaving the envelope being
// edited as it was. Opening the same envelope again keeps its history and any pending write.
bool EnvelopeLoopEditor::open (int envelope)
{
    if (envelope < 0 || envelope > 3)
    {
        setVisible (false);
        return false;
    }

    // Both histories and the pending flag belong to the previous envelope. Since write() pairs the
    // current index with the current copy, a flag left set would store the old envelope's loop in
    // the new one.
    if (envelope != envelopeIndex)
    {
        undoHistory.clear();
        redoHistory.clear();
        writePending = false;
    }

    envelopeIndex = envelope;
    dragging = false;
    getProperties().set ("editingEnvelopeIndex", envelope);
    refreshFromState();
    setVisible (true);
    toFront (false);
    if (isShowing())
        grabKeyboardFocus();
    return true;
}

// Without a setter nothing counts as pending, as a retry could not succeed either.
void EnvelopeLoopEditor::write()
{
    writePending = callbacks.setSettings != nullptr && ! callbacks.setSettings (envelopeIndex, currentSettings);
}

void EnvelopeLoopEditor::refreshFromState()
{
    // A pending edit is retried first; while it cannot land, the stored loop
    // is older than the one shown and must not replace it.
    if (writePending)
    {
        write();

        if (writePending)
        {
            refreshControls();
            return;
        }
    }

    if (callbacks.getSettings != nullptr && envelopeIndex >= 0 && envelopeIndex <= 3)
    {
        // The stored value is sanitised before it is compared, to match the copy, which change()
        // sanitises too.
        const auto stored = callbacks.getSettings (envelopeIndex).sanitised();

        // The stored loop was changed by something other than this editor, or another envelope was
        // opened, so the recorded steps no longer lead to it. Ending the drag makes the next
        // slider value open a fresh step.
        if (! (stored == currentSettings))
        {
            undoHistory.clear();
            redoHistory.clear();
            dragging = false;
        }

        currentSettings = stored;

        // A stored zero leaves the remembered count alone, so the slider and "Repeat count" still
        // have a value to return to.
        if (stored.repeats > 0)
            lastRepeatCount = stored.repeats;
    }

    refreshControls();
}

// Shows the working copy without reading the stored loop, so it also serves while a write is
// pending.
void EnvelopeLoopEditor::refreshControls()
{
    // While this is set, change() returns at once, so a control that reports the value it is given
    // here cannot start an edit.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    const auto& s = currentSettings;
    const auto canSet = callbacks.setSettings != nullptr;
    const auto mode = ! s.enabled ? 0 : (s.direction == 1 ? 2 : 1);
    // At full sustain the decay has nowhere to fall, which the tooltip explains. The exact
    // comparison means that 0.999 does not count.
    const auto flatSustain = callbacks.getEnvelopeParameters != nullptr
                             && callbacks.getEnvelopeParameters (std::clamp (envelopeIndex, 0, 3)).sustain == 1.0f;

    for (int i = 0; i < 3; ++i)
    {
        auto& button = modeButtons[(size_t) i];
        button.setToggleState (i == mode, juce::dontSendNotification);
        button.setEnabled (canSet);
        button.setTooltip (flatSustain ? "Sustain is 100%: Hold and Decay are flat; Attack is the only changing stage." : "");
    }

    repetitionsBox.setSelectedId (s.repeats > 0 ? 2 : 1, juce::dontSendNotification);
    startBox.setSelectedId (s.start + 1, juce::dontSendNotification);
    endBox.setSelectedId (s.end + 1, juce::dontSendNotification);
    repeatsSlider.setValue (lastRepeatCount, juce::dontSendNotification);

    // The mode buttons depend on canSet alone; tied to enabled as well, they could not switch the
    // loop back on.
    const auto editable = s.enabled && canSet;
    for (auto* c : std::initializer_list<juce::Component*> { &startBox, &endBox, &repetitionsBox, &repeatsSlider })
        c->setEnabled (editable);
    repeatsSlider.setVisible (s.repeats > 0);

    const auto anyHistory = ! undoHistory.empty() || ! redoHistory.empty();
    undoButton.setVisible (anyHistory);
    redoButton.setVisible (anyHistory);
    undoButton.setEnabled (! undoHistory.empty() && canSet);
    redoButton.setEnabled (! redoHistory.empty() && canSet);

    // The layout depends on whether there is a repeat count, so it is redone even though the size
    // is unchanged.
    resized();
    repaint();
}

void EnvelopeLoopEditor::beginEdit()
{
    if (callbacks.setSettings == nullptr)
        return;

    // Settings equal to the newest step are not pushed again, so a slider drag that ends where it
    // began does not leave two identical steps after the next edit.
    if (undoHistory.empty() || ! (undoHistory.back() == currentSettings))
        undoHistory.push_back (currentSettings);

    // The oldest step goes first: the 65th push leaves steps 2 to 65.
    if (undoHistory.size() > (size_t) maxUndoSteps)
        undoHistory.erase (undoHistory.begin());

    redoHistory.clear();

    if (callbacks.beginUndoTransaction != nullptr)
        callbacks.beginUndoTransaction (editName);
}

// The copy is edited before the write and kept if the write is refused, so the controls show the
// new value at once.
void EnvelopeLoopEditor::change (const std::function<void (Settings&)>& edit)
{
    if (refreshing || envelopeIndex > 3 || envelopeIndex < 0 || callbacks.setSettings == nullptr)
        return;

    if (! dragging)
        beginEdit();

    edit (currentSettings);
    // An unsanitised copy could differ from the sanitised stored loop on reload, which would clear
    // the step just recorded.
    currentSettings = currentSettings.sanitised();
    write();
    refreshFromState();
}

// Called with the histories one way round for undo and the other for redo. The current settings go
// onto the other history before they are replaced, so each move can be reversed.
void EnvelopeLoopEditor::restoreHistory (std::vector<Settings>& from, std::vector<Settings>& to)
{
    if (from.empty() || callbacks.setSettings == nullptr)
        return;

    if (callbacks.beginUndoTransaction != nullptr)
        callbacks.beginUndoTransaction (editName);

    to.push_back (currentSettings);
    currentSettings = from.back();
    from.pop_back();
    dragging = false;
    write();
    refreshFromState();
}

void EnvelopeLoopEditor::close()
{
    setVisible (false);
    if (callbacks.onClose != nullptr)
        callbacks.onClose();
}

bool EnvelopeLoopEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }

    // The key counts as handled even with an empty history, so it is not passed on to the parent.
    if (key.getModifiers().isCommandDown() && (key.getKeyCode() == 'Z' || key.getKeyCode() == 'z'))
    {
        if (key.getModifiers().isShiftDown())
            restoreHistory (redoHistory, undoHistory);
        else
            restoreHistory (undoHistory, redoHistory);
        return true;
    }

    return false;
}

void EnvelopeLoopEditor::resized()
{
    const auto W = getWidth();
    closeButton.setBounds (W - 40, 8, 28, 28);
    redoButton.setBounds (W - 74, 8, 28, 28);
    undoButton.setBounds (W - 106, 8, 28, 28);
    modeButtons[0].setBounds (18, 57, 95, 28);
    modeButtons[1].setBounds (118, 57, 125, 28);
    modeButtons[2].setBounds (248, 57, W - 266, 28);
    startBox.setBounds (18, 118, 119, 29);
    endBox.setBounds (153, 118, 115, 29);
    repeatArea = { 286, 118, W - 304, 29 };

    // At the full width of 425 the repeat area is 121 wide: the box shrinks to 24 at x 383, and
    // the slider takes 94 from x 286, leaving a gap of 3.
    if (currentSettings.repeats > 0)
    {
        const auto m = std::min (W - 304, 24);
        repetitionsBox.setBounds (W - m - 18, 118, m, 29);
        const auto width = W - 304 - m - 3;
        repeatsSlider.setBounds (286, 118, width < 1 ? 0 : width, 29);
    }
    else
    {
        repetitionsBox.setBounds (repeatArea);
    }
}

void EnvelopeLoopEditor::paint (juce::Graphics& g)
{
    const auto W = getWidth();
    drawUsabilityPanel (g, getLocalBounds(), look.getBodyFont(), look.getStrongFont(),
                        "ENV " + juce::String (envelopeIndex + 1) + " LOOP", {});

    g.setFont (look.getBodyFont().withHeight (11.5f));
    g.setColour (ExpansionLookAndFeel::muted);
    g.drawText ("Start", startBox.getX(), 96, startBox.getWidth(), 20, juce::Justification::centredLeft, true);
    g.drawText ("End", endBox.getX(), 96, endBox.getWidth(), 20, juce::Justification::centredLeft, true);
    // The caption follows repeatArea and not the box, which moves to the right when a count is
    // shown.
    g.drawText ("Repeat", repeatArea.getX(), 96, repeatArea.getWidth(), 20, juce::Justification::centredLeft, true);
    g.drawText (juce::String (stageNames[std::clamp (currentSettings.start, 0, 2)]) + " > " + stageNames[std::clamp (currentSettings.end, 0, 2)],
                18, 156, 185, 20, juce::Justification::centredLeft, true);
    g.drawText ("Note off: Release", W - 185, 156, 167, 20, juce::Justification::centredRight, true);
}
} // namespace marlume::ui
