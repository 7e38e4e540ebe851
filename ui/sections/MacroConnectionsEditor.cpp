/*
 * Lists the modulation routes of one macro as editable rows, above a slider for the macro's own
 * value. Row edits leave through the commit callback and are not written to the tree here, while
 * the value slider drives its parameter directly inside host change gestures. Tree changes and
 * setMacro only mark the rows dirty; refresh() does the rebuild once the component is shown and no
 * row is being dragged or typed into. A caller therefore has to keep calling refresh() for the
 * list, the slider and the depth texts to follow the state.
 */
#include "ui/sections/MacroConnectionsEditor.h"
#include "common/FixedDecimalText.h"

#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "parameters/ParameterIds.h"
#include "presets/authoring/AuthoringRules.h"
#include "ui/modulation/ControlPolish.h"

#include <cmath>

namespace marlume::ui
{
namespace state = modulation::assignment_state;

namespace
{
const juce::Colour textBoxBackground { 0xffd4d6d2 };

juce::String targetLabel (int target)
{
    // Guards the table lookup; a route without a target arrives as -1 and gets the fallback text.
    if (target < 0 || target >= modulation::numTargets)
        return "Unavailable target";
    return modulation::getTargetTable()[target].label;
}

bool sameReadout (const ModulationDepthFormatter::ReadoutState& a, const ModulationDepthFormatter::ReadoutState& b)
{
    return a.value == b.value && a.arpSynced == b.arpSynced && a.lfoSynced == b.lfoSynced && a.parameter == b.parameter;
}

bool isTextBoxBeingEdited (const juce::Slider& slider)
{
    // The slider's text box is a juce::Label among its children, so typing is detected by looking
    // for one in edit mode.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (label->isBeingEdited())
                return true;
    return false;
}

/** The number at the start of a typed percentage: leading blanks and plus
    signs skipped, then an optional minus, digits and one decimal point;
    anything else (a comma included) ends it. False when it holds no digit. */
bool readLeadingPercent (const juce::String& typed, double& out)
{
    // For example "+ 12.5%" gives 12.5, "12,5" gives 12 and "-3" gives -3, while "- 5" fails
    // because the blank ends the number before any digit.
    auto text = typed.trimStart();
    while (text.startsWithChar ('+'))
        text = text.substring (1).trimStart();

    juce::String number;
    auto digits = false, point = false;
    for (int i = 0; i < text.length(); ++i)
    {
        const auto c = text[i];
        if (c == '-' && i == 0)
            number << c;
        else if (c == '.' && ! point)
            point = true, number << c;
        else if (juce::CharacterFunctions::isDigit (c))
            digits = true, number << c;
        else
            break;
    }
    if (! digits)
        return false;
    // A digit string too long for a double would become infinite, and is reported as a failure.
    out = number.getDoubleValue();
    return std::isfinite (out);
}
} // namespace

//==============================================================================
MacroConnectionsEditor::Row::Row (MacroConnectionsEditor& owner, juce::ValueTree routeToShow, CommitCallback commitTo,
                                  ExpansionLookAndFeel& look)
    : editor (owner), route (std::move (routeToShow)), commitCallback (std::move (commitTo))
{
    // Remembered so that isCurrent() can later tell whether the tree node still describes the
    // route this row was built for.
    source = state::getSourceIndex (route, -1);
    target = state::getTargetIndex (route, -1);

    targetLabel.setBorderSize ({});
    targetLabel.setFont (look.getBodyFont());
    targetLabel.setMinimumHorizontalScale (1.0f);
    targetLabel.setColour (juce::Label::textColourId, ExpansionLookAndFeel::ink);

    enableToggle.setName ("Macro connection enabled");
    enableToggle.setTooltip ("Enable this connection");
    enableToggle.setToggleState (state::isEnabled (route, false), juce::dontSendNotification);
    enableToggle.onClick = [this] { commit (false); };

    depthSlider.setName ("Macro connection depth");
    depthSlider.setTooltip ("Modulation depth for this connection");
    depthSlider.setLookAndFeel (&look);
    depthSlider.setColour (juce::Slider::textBoxBackgroundColourId, textBoxBackground);
    depthSlider.setRange (-100.0, 100.0, 0.01);
    // Both text functions are installed before the value is set, so the first text shown already
    // goes through them.
    depthSlider.textFromValueFunction = [this] (double value) { return textFromValue (value); };
    depthSlider.valueFromTextFunction = [this] (const juce::String& text) { return valueFromText (text); };
    depthSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, editor.formatDepth ? 88 : 65, 25);
    const auto amount = state::getAmount (route, 0.0f);
    // The stored amount is a fraction and the slider works in percent, so 0.256 shows as 25.6. A
    // non-finite amount becomes 0, and no notification is sent, so building a row commits nothing.
    depthSlider.setValue (std::isfinite (amount) ? amount * 100.0 : 0.0, juce::dontSendNotification);
    depthSlider.onDragStart = [this]
    {
        // Commits before dragging is set, so the callback first gets the values from before the
        // drag with its last argument true. The commits during the drag then pass false.
        commit (false);
        dragging = true;
    };
    depthSlider.onDragEnd = [this] { dragging = false; };
    depthSlider.onValueChange = [this] { commit (false); };

    openButton.onClick = [this]
    {
        if (isCurrent() && editor.openRoute)
            editor.openRoute (route);
    };
    removeButton.setName ("Remove macro connection");
    removeButton.onClick = [this] { commit (true); };

    // Without a commit callback the row is read-only; only the open button stays enabled.
    const auto writable = static_cast<bool> (commitCallback);
    enableToggle.setEnabled (writable);
    depthSlider.setEnabled (writable);
    removeButton.setEnabled (writable);

    addAndMakeVisible (enableToggle);
    addAndMakeVisible (targetLabel);
    addAndMakeVisible (depthSlider);
    addAndMakeVisible (openButton);
    addAndMakeVisible (removeButton);
}

MacroConnectionsEditor::Row::~Row()
{
    // The look-and-feel belongs to the caller, so the slider lets go of it before it is destroyed.
    depthSlider.setLookAndFeel (nullptr);
}

juce::String MacroConnectionsEditor::Row::textFromValue (double percent) const
{
    if (editor.formatDepth)
        return editor.formatDepth (route, (float) (percent / 100.0));
    return common::fixedDecimalText (percent, 2) + "%";
}

double MacroConnectionsEditor::Row::valueFromText (const juce::String& text) const
{
    // Also the fallback for unusable input: returning the present value makes a rejected text a
    // change of nothing.
    const auto current = depthSlider.getValue();
    if (editor.parseDepth)
    {
        const auto amount = editor.parseDepth (route, text);
        // A text that means nothing, or the amount already stored, keeps the
        // slider exactly where it is (a confirmed text never moves it).
        if (! std::isfinite (amount) || amount == state::getAmount (route, 0.0f))
            return current;
        return (double) amount * 100.0;
    }

    // Text without a number leaves the depth alone, as every typed value does.
    double percent = 0.0;
    return readLeadingPercent (text, percent) ? percent : current;
}

bool MacroConnectionsEditor::Row::isCurrent() const
{
    // A ValueTree is a reference to a shared node, so these reads see the present state, not a
    // copy from construction. If the node has come to hold another source or target, the row's
    // controls act on nothing until the rows are rebuilt.
    return state::getSourceIndex (route, -1) == source && state::getTargetIndex (route, -1) == target;
}

bool MacroConnectionsEditor::Row::isBusy() const
{
    // While this is true the editor postpones rebuilding and the row postpones its text update.
    return dragging || isTextBoxBeingEdited (depthSlider);
}

void MacroConnectionsEditor::Row::commit (bool remove)
{
    if (! isCurrent() || ! commitCallback)
        return;
    // Each commit sends depth and enabled state together, whichever control caused it. The depth
    // goes back to a fraction, so 25.6 becomes 0.256.
    commitCallback (route, (float) (depthSlider.getValue() / 100.0), enableToggle.getToggleState(), remove, ! dragging);
}

void MacroConnectionsEditor::Row::refreshText (bool force)
{
    // A forced update that arrives while the row is busy is remembered here and carried out by the
    // first call after the drag or typing ends. Updating at once could overwrite the text being
    // typed.
    textDirty = textDirty || force;
    if (isBusy())
        return;

    // Collects what the depth text depends on. When nothing differs from the last update, the
    // function returns without touching the slider, which keeps frequent calls cheap.
    TextCache now;
    now.readout = editor.depthFormatter.readoutState (target);
    now.sliderValue = depthSlider.getValue();
    now.bipolar = (int) route.getProperty (state::polarityProperty, 0) == 1;
    now.hasDepthText = static_cast<bool> (editor.formatDepth);
    if (! textDirty && sameReadout (now.readout, cache.readout) && now.sliderValue == cache.sliderValue
        && now.bipolar == cache.bipolar && now.hasDepthText == cache.hasDepthText)
        return;

    cache = now;
    textDirty = false;
    depthSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, now.hasDepthText ? 88 : 65, 25);
    depthSlider.updateText();
}

void MacroConnectionsEditor::Row::resized()
{
    const auto width = getWidth();
    controlPolish::setToggleBounds (enableToggle, { 8, 0, 21, 29 });
    // The label takes what the fixed columns leave, but at least 20 pixels. At a width of 400 it
    // spans 38 to 88, the slider 101 to 319, the open button 330 to 358 and the remove button 370
    // to 398.
    targetLabel.setBounds (38, 0, width < 371 ? 20 : width - 350, 29);
    depthSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, editor.formatDepth ? 88 : 65, 25);
    depthSlider.setBounds (width - 299, 0, 218, 29);
    openButton.setBounds (width - 70, 0, 28, 28);
    removeButton.setBounds (width - 30, 0, 28, 28);
}

//==============================================================================
MacroConnectionsEditor::MacroConnectionsEditor (juce::AudioProcessorValueTreeState& state, ExpansionLookAndFeel& look,
                                                CommitCallback commit)
    : parameterState (state), lookAndFeel (look), depthFormatter (state), commitRoute (std::move (commit))
{
    setLookAndFeel (&lookAndFeel);
    valueSlider.setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (viewport);
    // Passing false keeps ownership here: rowsContainer is a member, and the viewport must not
    // delete it.
    viewport.setViewedComponent (&rowsContainer, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);

    valueSlider.setName ("Connected macro value");
    valueSlider.setTooltip ("Current value of the selected macro");
    valueSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    valueSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 25);
    valueSlider.setColour (juce::Slider::textBoxBackgroundColourId, textBoxBackground);
    valueSlider.setRange (0.0, 100.0, 0.01);
    valueSlider.setNumDecimalPlacesToDisplay (1);
    valueSlider.setTextValueSuffix ("%");
    valueSlider.setScrollWheelEnabled (false);
    valueSlider.onDragStart = [this]
    {
        // Keeps the parameter that was actually opened, so the gesture ends on that same one even
        // if the selected macro changes during the drag.
        gestureParameter = macroParameter();
        if (gestureParameter != nullptr)
            gestureParameter->beginChangeGesture();
    };
    valueSlider.onDragEnd = [this] { endValueGesture(); };
    valueSlider.onValueChange = [this]
    {
        auto* parameter = macroParameter();
        if (parameter == nullptr)
            return;
        // A change outside a drag has no open gesture, so it is wrapped in one of its own. During
        // a drag the gesture from onDragStart covers it, and a nested one is avoided.
        const auto ownGesture = gestureParameter == nullptr;
        if (ownGesture)
            parameter->beginChangeGesture();
        parameter->setValueNotifyingHost ((float) juce::jlimit (0.0, 1.0, valueSlider.getValue() / 100.0));
        if (ownGesture)
            parameter->endChangeGesture();
    };
    addAndMakeVisible (valueSlider);

    parameterState.state.addListener (this);
}

MacroConnectionsEditor::~MacroConnectionsEditor()
{
    // Closes a gesture left open by a drag in progress, so the host isn't left waiting for its
    // end. The listener and the borrowed look-and-feel are then released while the members still
    // exist.
    endValueGesture();
    parameterState.state.removeListener (this);
    viewport.setViewedComponent (nullptr, false);
    valueSlider.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

MacroConnectionsEditor::Row* MacroConnectionsEditor::getRow (int index) const noexcept
{
    return index >= 0 && index < (int) rows.size() ? rows[(size_t) index].get() : nullptr;
}

juce::RangedAudioParameter* MacroConnectionsEditor::macroParameter() const
{
    // Macros count from 1 and the ID array from 0, so macro 8 reads entry 7. The result is null
    // when the state has no such parameter, and callers check for that.
    return parameterState.getParameter (parameters::ids::macro[(size_t) (juce::jlimit (1, 8, macroIndex) - 1)]);
}

void MacroConnectionsEditor::endValueGesture()
{
    // The pointer is cleared as it is taken, so a second call does nothing. That matters when
    // setMacro ends the gesture and the slider's onDragEnd follows later.
    if (auto* parameter = std::exchange (gestureParameter, nullptr))
        parameter->endChangeGesture();
}

void MacroConnectionsEditor::setMacro (int macro)
{
    // Must come before the index changes, so the old macro's gesture is closed first. The rows are
    // only marked here; refresh() replaces them.
    endValueGesture();
    macroIndex = juce::jlimit (1, 8, macro);
    rowsDirty = true;
    repaint();
}

bool MacroConnectionsEditor::isShown() const
{
    // Checks the visible flags of this component and its parents. Unlike isShowing(), it doesn't
    // require a window on the desktop.
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void MacroConnectionsEditor::rebuildRows()
{
    rowsDirty = false;
    while (! rows.empty())
        rows.pop_back();

    const auto source = presets::authoring::sourceIndexForMacro (macroIndex);
    const auto root = state::getRoot (parameterState.state);
    // Rows appear in the order of the tree's children, and routes from other sources are skipped.
    for (const auto& child : root)
    {
        if (! child.hasType (state::assignmentTreeType) || state::getSourceIndex (child, 0) != source)
            continue;
        auto row = std::make_unique<Row> (*this, child, commitRoute, lookAndFeel);
        const auto label = targetLabel (state::getTargetIndex (child, -1));
        row->getTargetLabel().setText (label, juce::dontSendNotification);
        row->getTargetLabel().setTooltip (label);
        rowsContainer.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }
    // The new rows have no bounds yet, and the container's height depends on their number.
    resized();
    repaint();
}

void MacroConnectionsEditor::refresh()
{
    if (! isShown())
        return;

    // Rebuilding destroys the rows, including one the user is dragging or typing in. While a row
    // is busy, rowsDirty stays set and a later refresh does the work.
    const auto busy = std::any_of (rows.begin(), rows.end(), [] (const auto& row) { return row->isBusy(); });
    if (! busy && rowsDirty)
        rebuildRows();

    auto changed = false;
    if (auto* parameter = macroParameter())
    {
        const auto value = parameter->getValue();
        // A moved macro value forces new texts in every row, even when a row's own slider hasn't
        // changed.
        changed = value != lastMacroValue;
        lastMacroValue = value;
        // During a drag the slider leads and the parameter follows, so it isn't set back from
        // here. Otherwise it mirrors the parameter silently: 0.425 shows as 42.5.
        if (gestureParameter == nullptr)
            valueSlider.setValue (100.0 * value, juce::dontSendNotification);
        valueSlider.setEnabled (true);
    }
    else
    {
        changed = lastMacroValue != 0.0f;
        lastMacroValue = 0.0f;
        valueSlider.setEnabled (false);
    }

    for (auto& row : rows)
        row->refreshText (changed || forceRowText);
    // Can be cleared even if a row was busy, since that row has kept the request in its own
    // textDirty.
    forceRowText = false;
}

void MacroConnectionsEditor::refreshRowTexts (bool force)
{
    // A request made while hidden is kept until the component is shown and either this function or
    // refresh() runs.
    forceRowText = forceRowText || force;
    if (! isShown())
        return;
    for (auto& row : rows)
        row->refreshText (forceRowText);
    forceRowText = false;
}

void MacroConnectionsEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth(), height = getHeight();
    g.setFont (lookAndFeel.getBodyFont());

    if (rows.empty())
    {
        const auto area = viewport.getBounds();
        g.setColour (ExpansionLookAndFeel::muted);
        g.drawText ("No connections", juce::Rectangle<int> (area.getX() + 7, area.getY(), juce::jmax (area.getWidth() - 7, 0), area.getHeight()),
                    juce::Justification::centred, true);
    }

    g.setColour (ExpansionLookAndFeel::line);
    // The offsets from the bottom match resized(): at a height of 200 the list ends at 131, the
    // line is at 146 and the slider spans 160 to 188.
    g.drawHorizontalLine (height - 54, 7.0f, (float) width);

    g.setColour (ExpansionLookAndFeel::ink);
    g.drawText ("Macro " + juce::String (macroIndex), juce::Rectangle<int> (7, height - 40, 80, 28),
                juce::Justification::centredLeft, true);
}

void MacroConnectionsEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    // Below a height of 70 the list collapses to zero instead of getting a negative height.
    viewport.setBounds (0, 0, width, height < 70 ? 0 : height - 69);

    const auto rowsHeight = rowHeight * (int) rows.size();
    const auto overflow = rowsHeight > viewport.getHeight();
    // The 8 pixels match the scroll bar thickness set in the constructor, so the bar doesn't cover
    // the remove buttons when the rows overflow.
    const auto containerWidth = juce::jmax (0, width - (overflow ? 8 : 0));
    rowsContainer.setSize (containerWidth, rowsHeight);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowHeight * (int) i, containerWidth, rowHeight);

    valueSlider.setBounds (98, height - 40, juce::jmax (width - 100, 0), 28);
}

void MacroConnectionsEditor::visibilityChanged()
{
    if (isShown())
        refresh();
    else
        endValueGesture();
}

void MacroConnectionsEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // Only a flag is set, because a commit from a row can lead here while that row's own callback
    // is still running. Rebuilding now would delete the row under it.
    if (tree.hasType (state::assignmentTreeType))
        rowsDirty = true;
}
} // namespace marlume::ui
