/*
 * Runs one popup panel in two modes: macro mode lists a macro's connections or builds routes from
 * two captured states, and variation mode derives a changed copy of a captured original. Both
 * follow one path: captureLive() fills a snapshot, the authoring functions turn snapshots into a
 * proposal, and applyProposal() compares its baseline with a fresh capture before passing it to
 * callbacks.apply. update() brings the visibility, enablement and layout of the children in line
 * with mode, captureView and selectedMacro. Inputs that make a variation stale go through
 * invalidateVariation().
 */
#include "ui/presets/PresetAuthoringEditor.h"

#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "presets/authoring/AuthoringRules.h"
#include "ui/modulation/ControlPolish.h"
#include "ui/modulation/PopupDrawing.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
namespace authoring = presets::authoring;
using Look = ExpansionLookAndFeel;

const juce::Identifier valueProperty { "value" };

// A valid state tree is the mark of a finished capture, so assigning an empty snapshot is enough
// to forget one.
bool holdsCapture (const authoring::Snapshot& snapshot) { return snapshot.state.isValid(); }

// A proposal needs both trees as well as a good result: the baseline is compared with the live
// state before applying, and the preview reads both.
bool usable (const authoring::Proposal& proposal)
{
    return proposal.result.wasOk() && proposal.baseline.isValid() && proposal.proposed.isValid();
}

// The failed result makes usable() false, so "nothing generated yet" needs no flag of its own.
authoring::Proposal emptyProposal()
{
    authoring::Proposal proposal;
    proposal.result = juce::Result::fail ("No variation generated");
    return proposal;
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
               juce::Justification justification = juce::Justification::centredLeft)
{
    g.drawText (text, area, justification, true);
}
} // namespace

// The index is the section number that authoring::variationSection() returns and that
// VariationOptions::sections takes, so the order here must follow theirs.
const std::array<const char*, PresetAuthoringEditor::sectionCount> PresetAuthoringEditor::sectionLabels {
    "Oscillator settings", "Filter settings", "Envelope settings", "LFO settings", "FX parameters"
};
const std::array<const char*, PresetAuthoringEditor::sectionCount> PresetAuthoringEditor::protectedTexts {
    "FX order / routing", "Modulation routing", "Unison / voice count", "Master / output", "Preset identity"
};

//==============================================================================
template <typename Control>
void PresetAuthoringEditor::CaptureCell<Control>::resized()
{
    // The insets come off first, then the result is held between zero and maxWidth. The checkbox
    // column is 35 wide with a left inset of 8, and its cap of 22 limits the control further.
    const auto width = juce::jmin (juce::jmax (0, getWidth() - leftInset - rightInset), maxWidth);
    const juce::Rectangle<int> area (leftInset, 0, width, 28);
    if constexpr (std::is_same_v<Control, juce::ToggleButton>)
        controlPolish::setToggleBounds (control, area);
    else
        control.setBounds (area);
}

// The toggle state means locked. Only an enabled, locked button is orange, so the fixed locks of
// the protected column stay muted although they are on.
void PresetAuthoringEditor::LockButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto enabled = isEnabled();
    if ((highlighted || down) && enabled)
    {
        g.setColour (Look::line.withAlpha (0.3f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    }

    const auto locked = getToggleState();
    g.setColour (locked && enabled ? Look::orange : Look::muted);
    // The padlock is drawn in a 24 unit square; at 0.7 that is 16.8 px, and half of it, 8.4, is
    // taken off to centre it.
    const auto transform = juce::AffineTransform::scale (0.7f).translated ((float) getWidth() / 2.0f - 8.4f,
                                                                           (float) getHeight() / 2.0f - 8.4f);
    const juce::PathStrokeType stroke (1.5f);

    juce::Path body;
    body.addRoundedRectangle (3.0f, 11.0f, 18.0f, 11.0f, 2.0f);
    g.strokePath (body, stroke, transform);

    juce::Path shackle;
    shackle.startNewSubPath (7.0f, 11.0f);
    shackle.lineTo (7.0f, 7.0f);
    shackle.cubicTo (7.0f, 0.5f, 17.0f, 0.5f, 17.0f, 7.0f);
    // The right leg down to the body is left out when unlocked, which makes the shackle look open.
    if (locked)
        shackle.lineTo (17.0f, 11.0f);
    g.strokePath (shackle, stroke, transform);

    juce::Path hole;
    hole.addEllipse (11.0f, 15.0f, 2.0f, 2.0f);
    g.fillPath (hole, transform);
    juce::Path stem;
    stem.startNewSubPath (12.0f, 16.0f);
    stem.lineTo (12.0f, 18.0f);
    g.strokePath (stem, stroke, transform);
}

//==============================================================================
PresetAuthoringEditor::PresetAuthoringEditor (juce::AudioProcessorValueTreeState& parameterState, juce::Font regularFont,
                                              juce::Font mediumFont, Callbacks callbacksToUse, Mode modeToUse)
    : parameters (parameterState),
      lookAndFeel (regularFont, mediumFont),
      callbacks (std::move (callbacksToUse)),
      mode (modeToUse),
      variationProposal (emptyProposal())
{
    setLookAndFeel (&lookAndFeel);
    const auto font = lookAndFeel.getBodyFont();

    closeButton.setName ("Close");
    closeButton.onClick = [this]
    {
        if (callbacks.close)
            callbacks.close();
    };
    addAndMakeVisible (closeButton);

    connectionsTab.getProperties().set (Look::tabProperty, true);
    captureTab.getProperties().set (Look::tabProperty, true);
    connectionsTab.setTooltip ("Edit the selected macro's current connections");
    captureTab.setTooltip ("Create connections from captured 0% and 100% settings");
    connectionsTab.onClick = [this] { captureView = false; update(); };
    captureTab.onClick = [this] { captureView = true; update(); };
    addChildComponent (connectionsTab);
    addChildComponent (captureTab);

    for (int n = 1; n <= 8; ++n)
    {
        auto& button = macroButtons[(size_t) n - 1];
        button.setButtonText ("M" + juce::String (n));
        button.setTooltip ("Macro " + juce::String (n));
        // The targets are rebuilt for another macro because compareEndpoints() takes the macro
        // number; passing true keeps the user's edits. update() also runs on a click on the
        // current macro.
        button.onClick = [this, n]
        {
            if (selectedMacro != n)
            {
                selectedMacro = n;
                rebuildTargets (true);
            }
            update();
        };
        addChildComponent (button);
    }

    targetTable.setColour (juce::ListBox::backgroundColourId, Look::background);
    targetTable.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    targetTable.setRowHeight (rowHeight);
    // The table's own header has no height. paint() draws the column titles and takes their
    // positions from this header, so its columns must still exist.
    targetTable.setHeaderHeight (0);
    targetTable.setOutlineThickness (0);
    targetTable.setMultipleSelectionEnabled (false);
    targetTable.getViewport()->setScrollBarThickness (7);
    auto& header = targetTable.getHeader();
    const auto flags = juce::TableHeaderComponent::visible;
    header.addColumn ({}, 1, 35, 35, 35, flags);
    // Only this column stretches. With the others at 35, 138 and 143, its 207 fills the 523 px
    // table of a 552 px panel; layoutMacroMode() sets it again on each resize.
    header.addColumn ("Target", 2, 207, 100, 1000, flags);
    header.addColumn ("0%", 3, 138, 138, 138, flags);
    header.addColumn ("100%", 4, 143, 143, 143, flags);
    addChildComponent (targetTable);

    captureStartButton.onClick = [this] { captureStart(); };
    captureEndButton.onClick = [this] { captureEnd(); };
    addChildComponent (captureStartButton);
    addChildComponent (captureEndButton);

    for (int i = 0; i < sectionCount; ++i)
    {
        auto& toggle = sectionToggles[(size_t) i];
        toggle.setName (sectionLabels[(size_t) i]);
        toggle.setButtonText (sectionLabels[(size_t) i]);
        toggle.setTooltip ("Include " + juce::String (sectionLabels[(size_t) i]) + "; unchecked sections are locked");
        toggle.onClick = [this] { invalidateVariation(); refreshLocks(); };
        addChildComponent (toggle);

        auto& lock = lockButtons[(size_t) i];
        // The lock changes nothing itself. The notification makes the section toggle run its
        // onClick, which drops the stale variation and sets the lock from the toggle.
        lock.onClick = [this, i] { sectionToggles[(size_t) i].setToggleState (! sectionToggles[(size_t) i].getToggleState(), juce::sendNotification); };
        addChildComponent (lock);

        auto& label = protectedLabels[(size_t) i];
        label.setText (protectedTexts[(size_t) i], juce::dontSendNotification);
        label.setFont (font.withHeight (12.5f));
        label.setBorderSize ({});
        label.setColour (juce::Label::textColourId, Look::muted);
        label.setTooltip ("Always protected during variation");
        addChildComponent (label);

        // The second half of lockButtons belongs to the protected rows. These are on and disabled
        // for good, and refreshLocks() touches only the first half.
        auto& fixed = lockButtons[(size_t) (sectionCount + i)];
        fixed.setToggleState (true, juce::dontSendNotification);
        fixed.setEnabled (false);
        fixed.setTooltip (juce::String (protectedTexts[(size_t) i]) + " is always protected");
        addChildComponent (fixed);
    }

    amountSlider.setLookAndFeel (&lookAndFeel);
    amountSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    amountSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 24);
    amountSlider.setRange (0.0, 100.0, 1.0);
    amountSlider.setValue (18.0, juce::dontSendNotification);
    amountSlider.setTextValueSuffix ("%");
    amountSlider.setScrollWheelEnabled (false);
    amountSlider.onValueChange = [this] { invalidateVariation(); };
    addChildComponent (amountSlider);

    for (auto* editor : { &seedEditor, &nameEditor, &previewEditor })
    {
        editor->setFont (font);
        editor->setColour (juce::TextEditor::textColourId, Look::ink);
        addChildComponent (*editor);
    }
    // Ten digits can still spell a number above the 32 bit range, such as 9999999999, so
    // generateVariation() checks the value again.
    seedEditor.setInputRestrictions (10, "0123456789");
    seedEditor.setText ("48321", false);
    seedEditor.onTextChange = [this] { invalidateVariation(); };
    nameEditor.setText ("Variation 01", false);
    // The name takes no part in generating, so typing one keeps the variation and only decides
    // whether it can be applied.
    nameEditor.onTextChange = [this] { updateApply(); };
    previewEditor.setMultiLine (true, true);
    previewEditor.setReadOnly (true);
    previewEditor.setScrollbarsShown (true);
    previewEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    previewEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    previewEditor.setColour (juce::TextEditor::focusedOutlineColourId, Look::line);
    previewEditor.setIndents (0, 4);
    previewEditor.setTextToShowWhenEmpty ("No variation generated", Look::muted);

    amountLabel.setText ("Variation amount", juce::dontSendNotification);
    seedLabel.setText ("Seed", juce::dontSendNotification);
    nameLabel.setText ("New preset name", juce::dontSendNotification);
    for (auto* label : { &amountLabel, &seedLabel, &nameLabel, &statusLabel })
    {
        label->setFont (font.withHeight (11.5f));
        label->setBorderSize ({});
        addChildComponent (*label);
    }
    statusLabel.setColour (juce::Label::textColourId, Look::muted);
    statusLabel.setMinimumHorizontalScale (1.0f);

    captureLive (originalSnapshot); // a busy state leaves it empty and says so
    // This reads originalSnapshot, so it has to follow the capture. With an empty snapshot every
    // section is disabled.
    refreshSectionAvailability();

    captureOriginalButton.onClick = [this] { captureOriginal(); };
    generateButton.onClick = [this] { generateVariation(); };
    applyButton.onClick = [this] { applyProposal(); };
    cancelButton.onClick = [this]
    {
        if (callbacks.close)
            callbacks.close();
    };
    applyButton.getProperties().set (Look::primaryProperty, true);
    for (auto* button : { &captureOriginalButton, &generateButton, &applyButton, &cancelButton })
        addChildComponent (*button);

    // The connections view must exist before setSize() and update() below, as both reach it
    // without a null check.
    connections = std::make_unique<MacroConnectionsEditor> (parameters, lookAndFeel, callbacks.editMacroConnection);
    // openMatrixRoute is looked up when a row is opened, so the owner may set it after
    // construction.
    connections->openRoute = [this] (juce::ValueTree row)
    {
        if (openMatrixRoute)
            openMatrixRoute (row);
    };
    addChildComponent (*connections);

    const auto size = preferredSize();
    setSize (size.x, size.y);
    update();
}

PresetAuthoringEditor::~PresetAuthoringEditor()
{
    // The table's cells call back into the panel: they go while it is whole.
    targetTable.setModel (nullptr);
    // The look and feel is a member of this panel, so it is detached from the slider and the panel
    // before it is destroyed.
    amountSlider.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
juce::Point<int> PresetAuthoringEditor::preferredSize() const noexcept
{
    if (isVariation())
        return { 720, 545 };
    return captureView ? juce::Point<int> (552, 323) : juce::Point<int> (552, 316);
}

int PresetAuthoringEditor::connectionCount() const
{
    return connections->getNumRows();
}

// The count is part of the painted subtitle, so the title strip is repainted, but only when the
// number has changed.
void PresetAuthoringEditor::refreshConnections()
{
    connections->refresh();
    if (const auto count = connectionCount(); count != shownConnectionCount)
    {
        shownConnectionCount = count;
        repaint (0, 0, getWidth(), 45);
    }
}

// Brings the whole panel in line with the current mode and view. It is cheap to reason about
// because it sets every dependent state afresh instead of tracking what changed; call it after
// changing captureView, selectedMacro or the macro snapshots.
void PresetAuthoringEditor::update()
{
    const auto variation = isVariation();
    const auto macroMode = ! variation;
    const auto capturing = macroMode && captureView;

    connections->setVisible (macroMode && ! captureView);
    // The depth functions are copied into the view, not referenced, so they are handed over again
    // before its rows refresh.
    connections->formatDepth = depthText;
    connections->parseDepth = depthFromText;
    if (selectedMacro >= 1 && selectedMacro <= 8 && selectedMacro != connections->getMacro())
        connections->setMacro (selectedMacro);
    connections->refresh();

    connectionsTab.setVisible (macroMode);
    captureTab.setVisible (macroMode);
    connectionsTab.setToggleState (macroMode && ! captureView, juce::dontSendNotification);
    captureTab.setToggleState (capturing, juce::dontSendNotification);
    for (int n = 1; n <= 8; ++n)
    {
        auto& button = macroButtons[(size_t) n - 1];
        button.setVisible (macroMode);
        button.setToggleState (n == selectedMacro, juce::dontSendNotification);
    }
    captureStartButton.setVisible (capturing);
    captureEndButton.setVisible (capturing);
    // The 100% state is compared with the 0% state, so it can be captured only once a start
    // exists.
    captureEndButton.setEnabled (holdsCapture (startSnapshot));
    // An empty table is hidden, which leaves its area free for the message that paint() draws
    // there.
    targetTable.setVisible (capturing && ! targets.empty());

    for (auto& toggle : sectionToggles)
        toggle.setVisible (variation);
    for (auto& label : protectedLabels)
        label.setVisible (variation);
    for (auto& lock : lockButtons)
        lock.setVisible (variation);
    for (juce::Component* child : std::initializer_list<juce::Component*> { &amountSlider, &amountLabel, &seedEditor, &seedLabel,
                                                                            &nameEditor, &nameLabel, &captureOriginalButton,
                                                                            &generateButton, &previewEditor, &cancelButton })
        child->setVisible (variation);
    refreshLocks();

    applyButton.setButtonText (variation ? "Create variation" : "Apply routes");
    applyButton.setVisible (variation || capturing);
    updateStatusVisibility();
    closeButton.setVisible (true);

    targetTable.updateContent();
    updateApply();
    resized();
    repaint();

    if (const auto size = preferredSize(); size != reportedSize)
    {
        // The size is stored before the callback, so an update() that the callback sets off does
        // not report the same size again.
        reportedSize = size;
        if (onLayoutChanged)
            onLayoutChanged();
    }
}

// Variation mode shows the status line at all times. The capture view shows it only while a
// message is pinned, so "0% captured" is set there but stays hidden, and the connections view does
// not show it.
void PresetAuthoringEditor::updateStatusVisibility()
{
    statusLabel.setVisible (isVariation() || (captureView && statusPinned));
}

// Generating needs at least one section that is both enabled and checked, and an amount above
// zero. A disabled toggle can still be checked, hence both tests.
void PresetAuthoringEditor::updateApply()
{
    auto anySection = false;
    for (const auto& toggle : sectionToggles)
        anySection = anySection || (toggle.isEnabled() && toggle.getToggleState());
    generateButton.setEnabled (anySection && amountSlider.getValue() > 0.0);

    auto canApply = false;
    if (callbacks.apply)
    {
        if (isVariation())
        {
            // A variation must have changed at least one parameter and have a name that is more
            // than spaces.
            canApply = usable (variationProposal) && ! variationProposal.parameterIds.isEmpty()
                    && nameEditor.getText().trim().isNotEmpty();
        }
        else if (holdsCapture (endSnapshot))
        {
            // One included row without a rejection is enough; the other rows do not block
            // applying.
            for (const auto& target : targets)
                canApply = canApply || (target.included && target.rejection.isEmpty());
        }
    }
    applyButton.setEnabled (canApply);
}

void PresetAuthoringEditor::setStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setTooltip (text);
}

// Fills the snapshot from the capture callback, or straight from the parameters when there is
// none. Returns false after showing the callback's error, so callers just stop.
bool PresetAuthoringEditor::captureLive (Snapshot& snapshot)
{
    if (! callbacks.capture)
    {
        snapshot = authoring::capture (parameters);
        return true;
    }

    // The callback writes into a local snapshot, so a failed capture leaves the caller's earlier
    // one as it was.
    Snapshot captured;
    if (const auto result = callbacks.capture (captured); result.failed())
    {
        setStatus (result.getErrorMessage());
        statusPinned = true;
        updateStatusVisibility();
        return false;
    }
    snapshot = std::move (captured);
    return true;
}

//==============================================================================
// Macro endpoints

void PresetAuthoringEditor::captureStart()
{
    if (! captureLive (startSnapshot))
        return;
    // A new start makes the old end and its rows meaningless, so both go. This also means that a
    // held end capture implies a held start.
    endSnapshot = {};
    targets.clear();
    statusPinned = false;
    setStatus ("0% captured");
    update();
}

void PresetAuthoringEditor::captureEnd()
{
    if (! captureLive (endSnapshot))
        return;
    // A new end capture starts the rows afresh: typed endpoints and unchecked boxes from the last
    // comparison are not carried over.
    rebuildTargets (false);
    statusPinned = false;
    setStatus (juce::String ((int) targets.size()) + " changed parameters");
    update();
}

// Compares the two captures for the selected macro and replaces the rows. Without both captures
// the list becomes empty. With keepSelections, rows are matched by parameter id and take over the
// endpoints and the choice the user had made.
void PresetAuthoringEditor::rebuildTargets (bool keepSelections)
{
    std::vector<MacroTarget> rebuilt;
    if (holdsCapture (startSnapshot) && holdsCapture (endSnapshot))
        rebuilt = authoring::compareEndpoints (parameters, startSnapshot, endSnapshot, selectedMacro, policy);

    for (auto& target : rebuilt)
    {
        // A rejected row can never be included; the other rows start checked.
        target.included = target.rejection.isEmpty();
        if (! keepSelections)
            continue;
        for (const auto& previous : targets)
        {
            if (previous.parameterId != target.parameterId)
                continue;
            // The old endpoints replace the freshly compared ones because they may have been
            // typed. If a start was edited to 0.25 under M1, it is still 0.25 after switching to
            // M3.
            target.start = previous.start;
            target.end = previous.end;
            target.included = previous.included && target.rejection.isEmpty();
            break;
        }
    }

    // The old rows are read in the loop above, so they are replaced only after it.
    targets = std::move (rebuilt);
    updateApply();
    targetTable.updateContent();
    targetTable.repaint();
}

//==============================================================================
// Variations

void PresetAuthoringEditor::captureOriginal()
{
    if (! captureLive (originalSnapshot))
        return;
    refreshSectionAvailability();
    // This blanks the status line, so the new message has to be set after it.
    invalidateVariation();
    setStatus ("Original captured");
}

// Enables a section when the captured original holds at least one parameter that could be varied
// in it. The scan goes over the modulation target table, so a parameter outside that table does
// not count.
void PresetAuthoringEditor::refreshSectionAvailability()
{
    std::array<bool, sectionCount> available {};
    if (holdsCapture (originalSnapshot))
    {
        const auto& state = originalSnapshot.state;
        const auto* table = modulation::getTargetTable();
        for (int t = 0; t < modulation::numTargets; ++t)
        {
            const juce::String id (table[t].parameterId);
            const auto section = authoring::variationSection (id);
            // A section already found available is skipped too, which spares the checks below for
            // its remaining parameters.
            if (section < 0 || section >= sectionCount || available[(size_t) section] || lockedParameterIds.contains (id)
                || ! policy.varies (id))
                continue;
            // Only float parameters count, so a section with nothing but choices or switches stays
            // disabled.
            if (dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (id)) == nullptr)
                continue;
            if (authoring::activeFxTarget (state, modulation::TargetID (t)) && authoring::uiAuthorable (state, id))
                available[(size_t) section] = true;
        }
    }

    for (int i = 0; i < sectionCount; ++i)
    {
        const auto on = available[(size_t) i];
        // Disabling leaves the toggle's checked state alone, so a section that becomes available
        // again keeps the user's choice. Code that reads the toggles must test isEnabled() as
        // well.
        sectionToggles[(size_t) i].setEnabled (on);
        lockButtons[(size_t) i].setEnabled (on);
        sectionToggles[(size_t) i].setTooltip (on ? "Include " + juce::String (sectionLabels[(size_t) i]) + "; unchecked sections are locked"
                                                  : juce::String ("No editable parameters in the captured original"));
    }
    refreshLocks();
}

// Each lock shows the opposite of its section toggle: a checked "Filter settings" gives an open
// lock with the tooltip "Lock Filter settings".
void PresetAuthoringEditor::refreshLocks()
{
    for (int i = 0; i < sectionCount; ++i)
    {
        const auto& toggle = sectionToggles[(size_t) i];
        auto& lock = lockButtons[(size_t) i];
        const juce::String label (sectionLabels[(size_t) i]);
        // No notification is sent, as the lock's onClick would flip the section toggle back.
        lock.setToggleState (! toggle.getToggleState(), juce::dontSendNotification);
        const auto text = ! toggle.isEnabled()      ? juce::String ("No editable parameters in the captured original")
                          : toggle.getToggleState() ? "Lock " + label
                                                    : "Include " + label;
        lock.setTooltip (text);
        lock.setName (text);
    }
}

// Drops the generated variation along with its preview and message. The section toggles, the
// amount, the seed and a new original call this, because the variation was made from their former
// values and must not be applied under the new ones.
void PresetAuthoringEditor::invalidateVariation()
{
    variationProposal = emptyProposal();
    previewEditor.clear();
    setStatus ({});
    updateApply();
}

void PresetAuthoringEditor::generateVariation()
{
    const auto seedText = seedEditor.getText();
    const auto seed = seedText.getLargeIntValue();
    // The text is read as 64 bits, so ten digits fit before the range test: 4294967295 passes and
    // 4294967296 is refused. Empty text would read as zero, so it is refused by its own test.
    if (seedText.isEmpty() || ! seedText.containsOnly ("0123456789") || seed < 0 || seed >= (juce::int64) 4294967296LL)
    {
        setStatus ("Seed must be 0-4294967295");
        return;
    }

    authoring::VariationOptions options;
    // Disabled sections count as excluded even when they are checked.
    for (int i = 0; i < sectionCount; ++i)
        options.sections[(size_t) i] = sectionToggles[(size_t) i].isEnabled() && sectionToggles[(size_t) i].getToggleState();
    options.seed = (std::uint32_t) seed;
    // The slider works in percent and the option in fractions: 18% becomes 0.18.
    options.amount = (float) (amountSlider.getValue() / 100.0);
    options.lockedParameterIds = lockedParameterIds;

    // The variation starts from the captured original, not from the live state. applyProposal()
    // later checks that the two still agree.
    variationProposal = authoring::makeVariation (parameters, originalSnapshot.state, options, policy);

    juce::String preview;
    if (usable (variationProposal))
    {
        for (const auto& id : variationProposal.parameterIds)
        {
            auto* parameter = parameters.getParameter (id);
            if (parameter == nullptr)
                continue;
            const auto shown = [&] (const juce::ValueTree& state)
            {
                const auto stored = authoring::plainValue (state, id);
                // Going to the normalised range and back snaps the stored number to a legal value,
                // so the preview shows what the parameter can really hold.
                return formatter.parameterValueText (id, parameter->convertFrom0to1 (parameter->convertTo0to1 (stored)));
            };
            preview << parameter->getName (64) << ": " << shown (variationProposal.baseline) << " -> "
                    << shown (variationProposal.proposed) << "\n";
        }
    }
    previewEditor.setText (preview, true);

    setStatus (usable (variationProposal) ? juce::String (variationProposal.parameterIds.size()) + " changed; original protected"
                                          : variationProposal.result.getErrorMessage());
    updateApply();
}

//==============================================================================
void PresetAuthoringEditor::applyProposal()
{
    if (! callbacks.apply)
        return;

    const auto variation = isVariation();
    // A variation was made earlier by generateVariation() and is applied as previewed. A macro
    // proposal is built now, so it uses the endpoints and checkboxes as they stand at the click.
    const auto proposal = variation ? variationProposal
                                    : authoring::makeMacroProposal (parameters, endSnapshot, selectedMacro, targets, true, policy);

    // Pinning is what makes a refusal visible in the capture view.
    const auto refuse = [this] (const juce::String& text)
    {
        setStatus (text);
        statusPinned = true;
        updateStatusVisibility();
    };
    // The fallback text covers a good result whose baseline or proposed tree is invalid, as there
    // is no error message to show then.
    if (! usable (proposal))
        return refuse (proposal.result.failed() ? proposal.result.getErrorMessage() : juce::String ("Empty or invalid authoring proposal"));

    Snapshot live;
    if (! captureLive (live))
        return;
    // The proposal describes a change from its baseline. If the preset was edited after the
    // capture, applying it could overwrite those edits, so the user has to capture again.
    if (! live.state.isEquivalentTo (proposal.baseline))
        return refuse ("Preset changed; capture again");

    // The callback may close the popup and delete this editor, so no member is touched after it
    // until the pointer has been checked.
    const juce::Component::SafePointer<PresetAuthoringEditor> self (this);
    const auto result = callbacks.apply (proposal, variation ? nameEditor.getText().trim() : juce::String());
    if (self == nullptr)
        return;

    setStatus (result.wasOk() ? juce::String ("Applied") : result.getErrorMessage());
    // In macro mode success is not shown as text; only a failure is pinned. The connections view
    // that follows is the sign of success.
    statusPinned = result.failed();
    statusLabel.setVisible (variation || result.failed());

    if (result.wasOk())
    {
        // Dropping the applied variation disables the button, so a second click cannot apply it
        // again.
        variationProposal = emptyProposal();
        updateApply();
        if (! variation)
        {
            captureView = false;
            update();
        }
    }
    else
    {
        updateApply();
    }
}

// Updates the depth texts in the connection rows without the layout work of update(). The
// functions are copied again first, as they may have been replaced since.
void PresetAuthoringEditor::refreshDepthText (bool force)
{
    connections->formatDepth = depthText;
    connections->parseDepth = depthFromText;
    connections->refreshRowTexts (force);
}

//==============================================================================
// Target table

juce::String PresetAuthoringEditor::endpointText (const juce::String& parameterId, float normalised) const
{
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return "Unavailable";
    // The endpoints are kept normalised, 0 to 1, and are converted to the parameter's own range
    // only for display.
    return formatter.parameterValueText (parameterId, parameter->convertFrom0to1 (normalised));
}

// Follows the table's ownership rule: the cell passed in is either reused and returned, or deleted
// here and replaced. The dynamic casts tell whether it is of the kind this column needs, and
// everything that depends on the row is set again on each call because the table reuses cells for
// other rows.
juce::Component* PresetAuthoringEditor::refreshComponentForCell (int rowNumber, int columnId, bool, juce::Component* existing)
{
    if (rowNumber < 0 || rowNumber >= (int) targets.size() || columnId < 1 || columnId > 4)
    {
        // A row may have gone since the table last asked, so its old cell is deleted and not
        // returned.
        delete existing;
        return nullptr;
    }

    const auto& target = targets[(size_t) rowNumber];
    const auto rejected = target.rejection.isNotEmpty();

    if (columnId == 1)
    {
        auto* cell = dynamic_cast<CaptureCell<juce::ToggleButton>*> (existing);
        if (cell == nullptr)
        {
            delete existing;
            cell = new CaptureCell<juce::ToggleButton>();
            cell->leftInset = 8;
            cell->maxWidth = 22;
        }
        auto& toggle = cell->control;
        toggle.setName ("Include " + target.name);
        toggle.setToggleState (target.included, juce::dontSendNotification);
        toggle.setEnabled (! rejected);
        toggle.setTooltip (rejected ? target.rejection : "Include " + target.name);
        // The callback keeps the row number and the id, not a reference to the row, because
        // rebuilding replaces the vector. A click counts only if that row still holds the same
        // parameter.
        toggle.onClick = [this, &toggle, rowNumber, id = target.parameterId]
        {
            if (rowNumber < (int) targets.size() && targets[(size_t) rowNumber].parameterId == id)
                targets[(size_t) rowNumber].included = toggle.getToggleState();
            updateApply();
        };
        return cell;
    }

    if (columnId == 2)
    {
        auto* cell = dynamic_cast<CaptureCell<juce::Label>*> (existing);
        if (cell == nullptr)
        {
            delete existing;
            cell = new CaptureCell<juce::Label>();
            cell->leftInset = 2;
        }
        auto& label = cell->control;
        label.setBorderSize ({});
        label.setFont (lookAndFeel.getBodyFont());
        label.setMinimumHorizontalScale (1.0f);
        label.setColour (juce::Label::textColourId, target.included ? Look::ink : Look::muted);
        label.setText (target.name + (rejected ? " (unavailable)" : ""), juce::dontSendNotification);
        label.setTooltip (target.parameterId + (rejected ? ": " + target.rejection : juce::String()));
        return cell;
    }

    auto* cell = dynamic_cast<CaptureCell<juce::TextEditor>*> (existing);
    if (cell == nullptr)
    {
        delete existing;
        cell = new CaptureCell<juce::TextEditor>();
    }
    cell->rightInset = columnId == 3 ? 13 : 2;
    auto& editor = cell->control;
    editor.setFont (lookAndFeel.getBodyFont());
    editor.setColour (juce::TextEditor::textColourId, Look::ink);
    editor.setIndents (9, 6);
    editor.setName (columnId == 3 ? "0% endpoint" : "100% endpoint");

    const auto value = columnId == 3 ? target.start : target.end;
    // A refresh must not overwrite text that is being typed. This holds only while the cell still
    // stands for the same row and parameter; a reused cell takes the new row's text even with the
    // focus.
    const auto typing = cell->parameterId == target.parameterId && cell->row == rowNumber && editor.hasKeyboardFocus (true);
    if (! typing)
        editor.setText (endpointText (target.parameterId, value), false);
    // These record what the cell shows now and are the other half of the test above, so they are
    // set after it.
    cell->parameterId = target.parameterId;
    cell->row = rowNumber;

    const auto exists = parameters.getParameter (target.parameterId) != nullptr;
    editor.setEnabled (exists && ! rejected);
    editor.setTooltip ((columnId == 3 ? "0% endpoint: " : "100% endpoint: ") + target.name);

    const auto id = target.parameterId;
    editor.onReturnKey = [this, &editor, rowNumber, columnId, id] { commitEndpoint (editor, rowNumber, columnId, id); };
    // Leaving the field commits just as Return does. The editor owns these callbacks, so the
    // reference they hold lasts as long as they do.
    editor.onFocusLost = editor.onReturnKey;
    editor.onEscapeKey = [this, &editor, rowNumber, columnId, id] { restoreEndpoint (editor, rowNumber, columnId, id); };
    return cell;
}

// Stores a typed endpoint in the row, then rewrites the field from the stored value. The row and
// id are checked first, since the focus can be lost after the rows were rebuilt.
void PresetAuthoringEditor::commitEndpoint (juce::TextEditor& editor, int row, int column, const juce::String& parameterId)
{
    if (parameters.getParameter (parameterId) == nullptr || row < 0 || row >= (int) targets.size())
        return;
    auto& target = targets[(size_t) row];
    if (target.parameterId != parameterId || target.rejection.isNotEmpty())
        return;

    auto& stored = column == 3 ? target.start : target.end;
    const auto text = editor.getText();
    // The shown text is rounded, so reading it back could shift the value. Text that matches the
    // display is therefore not parsed, and tabbing through a field changes nothing.
    if (text != endpointText (parameterId, stored))
    {
        // Unreadable text returns the stored value, so nothing is written and the line at the end
        // brings the old text back.
        const auto read = formatter.parameterNormalizedValueFromText (parameterId, text, stored);
        if (read != stored)
        {
            // The normalised value is kept to four decimals: 0.123456 becomes 0.1235.
            stored = (float) (std::nearbyint ((double) read * 10000.0) / 10000.0);
            updateApply();
        }
    }
    editor.setText (endpointText (parameterId, stored), false);
}

// Puts the stored value back after Escape. When the field then loses the focus, commitEndpoint()
// finds matching text and leaves the row alone.
void PresetAuthoringEditor::restoreEndpoint (juce::TextEditor& editor, int row, int column, const juce::String& parameterId)
{
    if (parameters.getParameter (parameterId) == nullptr || row < 0 || row >= (int) targets.size()
        || targets[(size_t) row].parameterId != parameterId)
        return;
    const auto& target = targets[(size_t) row];
    editor.setText (endpointText (parameterId, column == 3 ? target.start : target.end), false);
}

//==============================================================================
// Layout and painting

void PresetAuthoringEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    closeButton.setBounds (w - 40, 8, 28, 28);
    if (isVariation())
        layoutVariationMode (w, h);
    else
        layoutMacroMode (w, h);
}

void PresetAuthoringEditor::layoutMacroMode (int w, int h)
{
    // The 64 px are two side margins of 18 and seven gaps of 4. A width of 552 gives eight buttons
    // of 61.
    const auto b = (w - 64) / 8;
    for (int n = 1; n <= 8; ++n)
        macroButtons[(size_t) n - 1].setBounds (18 + (n - 1) * (b + 4), 57, b, 26);
    connectionsTab.setBounds (18, 93, 150, 29);
    captureTab.setBounds (178, 93, 117, 29);

    connections->setBounds (11, 133, w - 29, juce::jmax (0, h - 133));

    // The table starts at 160 and ends 89 px above the bottom, which leaves room for the rule and
    // the buttons. A panel 323 high gives it 74 px.
    const auto tableHeight = juce::jmax (0, h - 249);
    targetTable.setBounds (11, 160, w - 29, tableHeight);
    const auto scrolls = (int) targets.size() * rowHeight > tableHeight;
    // The 345 px are the 29 outside the table plus the fixed columns of 35, 138 and 143. At a
    // width of 552 the target column gets 207, or 200 when the 7 px scroll bar is needed.
    targetTable.getHeader().setColumnWidth (2, juce::jmax (100, (scrolls ? w - 7 : w) - 345));

    captureStartButton.setBounds (18, h - 61, 121, 29);
    captureEndButton.setBounds (149, h - 61, 130, 29);
    applyButton.setBounds (w - 160, h - 61, 140, 29);
    statusLabel.setBounds (18, h - 27, w - 36, 19);
}

void PresetAuthoringEditor::layoutVariationMode (int w, int h)
{
    // Two columns share the width left by side margins of 24 and a gap of 28. At 720 each is 322
    // wide, and the right one starts at 374 and ends at 696.
    const auto c = (w - 76) / 2;
    const auto d = juce::jmax (c, 0);
    // The lock takes up to 31 px first and the text gets the rest less a gap of 7. For a column of
    // 322 that is 31 for the lock, 291 before it and 284 for the text; a narrow column shrinks the
    // text to zero before the lock.
    const auto e = juce::jmin (d, 31);
    const auto dd = d - e;
    const auto t = dd - juce::jmin (dd, 7);
    // Three fields share the width left by four gaps of 24: 208 each at 720. The name field takes
    // what the division leaves over.
    const auto o = (w - 96) / 3;

    for (int i = 0; i < sectionCount; ++i)
    {
        const auto y = 131 + 31 * i;
        // paint() draws the row rules and the column titles from these bounds, so they are stored
        // here and not worked out twice.
        rowBounds[(size_t) i] = { 24, y, c, 31 };
        rowBounds[(size_t) (sectionCount + i)] = { c + 52, y, c, 31 };
        controlPolish::setToggleBounds (sectionToggles[(size_t) i], { 24, y + 2, t, 27 });
        lockButtons[(size_t) i].setBounds (dd + 24, y + 2, e, 27);
        protectedLabels[(size_t) i].setBounds (c + 52, y + 2, t, 27);
        lockButtons[(size_t) (sectionCount + i)].setBounds (c + dd + 52, y + 2, e, 27);
    }

    captureOriginalButton.setBounds (w - 162, 67, 138, 29);
    amountLabel.setBounds (24, 302, o, 17);
    amountSlider.setBounds (24, 325, o, 29);
    seedLabel.setBounds (o + 48, 302, o, 17);
    seedEditor.setBounds (o + 48, 325, o, 29);
    nameLabel.setBounds (2 * o + 72, 302, w - 2 * o - 96, 17);
    nameEditor.setBounds (2 * o + 72, 325, w - 2 * o - 96, 29);
    generateButton.setBounds (w - 170, 368, 146, 29);
    // The preview takes the spare height, 71 px in a panel 545 high, and keeps at least 30.
    previewEditor.setBounds (24, 407, w - 48, juce::jmax (30, h - 474));
    statusLabel.setBounds (24, h - 44, juce::jmax (40, w - 318), 34);
    cancelButton.setBounds (w - 250, h - 42, 80, 29);
    applyButton.setBounds (w - 158, h - 42, 134, 29);
}

// Draws what is not a child component: the frame, the titles, the rules and the empty table's
// message. Positions come from the laid out children and from rowBounds, so the text follows a
// resize without constants of its own for those places.
void PresetAuthoringEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto& regular = lookAndFeel.getBodyFont();
    const auto variation = isVariation();

    juce::String subtitle;
    if (! variation)
    {
        const auto count = connectionCount();
        subtitle = captureView ? juce::String ("Endpoints") : juce::String (count) + (count == 1 ? " connection" : " connections");
    }
    drawUsabilityPanel (g, getLocalBounds(), regular, lookAndFeel.getStrongFont(),
                        variation ? juce::String ("PRESET VARIATION") : "MACRO " + juce::String (selectedMacro), subtitle);

    if (variation)
    {
        g.setColour (Look::line);
        g.drawHorizontalLine (h - 55, 0.0f, (float) w);
        g.setColour (Look::muted);
        g.setFont (regular);
        drawText (g, "Original protected", { 24, 67, 200, 29 });
        g.setFont (regular.withHeight (11.0f));
        const auto& left = rowBounds[0];
        const auto& right = rowBounds[(size_t) sectionCount];
        drawText (g, "VARY", { left.getX(), left.getY() - 23, left.getWidth(), 18 });
        drawText (g, "PROTECTED", { right.getX(), right.getY() - 23, right.getWidth(), 18 });
        g.setColour (Look::line);
        for (const auto& row : rowBounds)
            g.drawHorizontalLine (row.getBottom() - 1, (float) row.getX(), (float) row.getRight());
        g.setColour (Look::muted);
        g.setFont (regular.withHeight (11.0f));
        drawText (g, "CHANGES", { 24, previewEditor.getY() - 23, 180, 18 });
        return;
    }

    if (! captureView)
        return;

    g.setColour (Look::line);
    g.drawHorizontalLine (h - 77, 18.0f, (float) (w - 18));

    g.setColour (Look::muted);
    g.setFont (regular.withHeight (10.5f));
    const auto table = targetTable.getBounds();
    auto& header = targetTable.getHeader();
    const std::array<const char*, 3> titles { "TARGET", "0%", "100%" };
    // The ids 2 to 4 are the titled columns; column 1 holds the checkboxes and has no title.
    // Reading each position from the header keeps a title over its column when the target column
    // changes width.
    for (int column = 2; column <= 4; ++column)
    {
        const auto x = header.getColumnPosition (header.getIndexOfColumnId (column, true)).getX();
        drawText (g, titles[(size_t) column - 2], { table.getX() + x, 130, header.getColumnWidth (column), 22 });
    }

    if (targets.empty())
    {
        g.setFont (regular);
        // The end is tested first. With an end held and no rows the two captures are equal, with
        // only a start the second capture is due, and with neither nothing has been captured.
        const auto text = holdsCapture (endSnapshot)     ? "No changed parameters"
                          : holdsCapture (startSnapshot) ? "Waiting for 100% capture"
                                                         : "No captured targets";
        drawText (g, text, { table.getX() + 7, table.getY() + (table.getHeight() - 24) / 2, juce::jmax (0, table.getWidth() - 7), 24 },
                  juce::Justification::centred);
    }
}

// Connections may change while the panel is hidden, so the rows and the count are read again when
// it is shown. The other views do not show them and are left alone.
void PresetAuthoringEditor::visibilityChanged()
{
    // The Connections view's count is painted in the top 45 px.
    if (isShowing() && ! isVariation() && ! captureView)
        refreshConnections();
}
} // namespace marlume::ui
