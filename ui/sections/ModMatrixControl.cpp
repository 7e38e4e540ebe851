/*
 * Shows the modulation routes of the plugin state as a filterable, editable list, with an
 * inspector for the selected route. The list is positional: row i shows child i of the route tree,
 * and filters hide rows without renumbering them. An edit is checked against the stored route,
 * goes through runEdit to the route operations under a key of row, source and target, and is then
 * read back from the tree. Changes made elsewhere arrive through the tree listener, which asks for
 * a refresh that a later frame carries out. refreshRows settles the selection before applyFilters
 * decides which rows show and lays them out.
 */
#include "ui/sections/ModMatrixControl.h"

#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "plugin/PluginProcessor.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/modulation/ControlPolish.h"
#include "ui/modulation/SvgIcon.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
namespace state = modulation::assignment_state;
using Outcome = product::ModulationRouteOperations::Outcome;

const juce::Colour rowFill { 0xffc0c3c0 };
const juce::Colour selectedRowFill { 0xffb7c0c4 };

// Targets 80 to 83 stay on a route that already has them but cannot be chosen afresh: when they
// are not offered, showTarget lists them as a disabled legacy entry, and commitToState refuses
// them unless the route held them before.
bool isWaveformTarget (int target)
{
    return target >= 80 && target <= 83;
}

/** The target filter's group of a parameter id (ids as the filter box numbers them). */
int targetGroup (const juce::String& parameterId)
{
    // The numbers 2 to 8 follow the order of the texts added to targetFilter, where 1 is "All
    // targets" and so is not returned here. An id starting with "filter2_" gives 3, which is
    // "Filter 2" in that list. Reordering the list means changing these numbers too.
    if (parameterId.startsWith ("filter2_"))
        return 3;
    if (parameterId.startsWith ("filter_"))
        return 2;
    if (parameterId.startsWith ("osc") || parameterId.startsWith ("vco"))
        return 4;
    if (parameterId.startsWith ("lfo"))
        return 5;
    if (parameterId.startsWith ("env"))
        return 6;
    if (parameterId.startsWith ("fx"))
        return 7;
    return 8;
}

juce::Colour sourceColour (int source)
{
    // The ranges go by source index, so index 4, the one addRoute tries first, gets the blue. A
    // negative index falls into this first range.
    if (source <= 3)
        return juce::Colour (0xff9f632f);
    if (source <= 7)
        return ExpansionLookAndFeel::blue;
    return juce::Colour (0xff77528e);
}

bool isSemitoneTarget (int target)
{
    // All three are also in isPitchQuantisable. refreshInspector offers pitch options for them at
    // once, while the other quantisable targets get them just when the route already quantises.
    return target == 1 || target == 5 || target == 8;
}

bool isPitchQuantisable (int target)
{
    switch (target)
    {
        case 1: case 2: case 4: case 5: case 6: case 8: case 9: case 236: return true;
        default: return false;
    }
}
} // namespace

//==============================================================================
ModMatrixControl::ToolbarButton::ToolbarButton (const juce::String& text) : juce::TextButton (text)
{
    setTooltip (text);
    icon = parseLineIcon ("M12 5v14M5 12h14", "#252726", 1.5f);
}

void ModMatrixControl::ToolbarButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    auto& look = getLookAndFeel();
    look.drawButtonBackground (g, *this, ExpansionLookAndFeel::background, over, down);
    const auto alpha = isEnabled() ? 1.0f : 0.38f;
    if (icon != nullptr)
        drawLineIcon (g, *icon, juce::Rectangle<float> (11.0f, (float) (getHeight() - 14) * 0.5f, 14.0f, 14.0f), alpha);
    g.setFont (look.getTextButtonFont (*this, getHeight()));
    g.setColour (ExpansionLookAndFeel::ink.withMultipliedAlpha (alpha));
    // The text starts 7 pixels after the icon, which ends at 25, and stops 8 pixels short of the
    // right edge, hence 32 + 8 = 40. jmax keeps the width from going negative on a narrow button.
    g.drawText (getButtonText(), juce::Rectangle<int> (32, 0, juce::jmax (0, getWidth() - 40), getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
void ModMatrixControl::TargetBox::showTarget (int target)
{
    // Item ids are the target index plus one, because a ComboBox reserves id 0 for "nothing
    // selected". Target 0 has id 1 and target 236 has id 237; commitToState subtracts the one
    // again.
    const auto id = target + 1;
    const auto offered = choices.isTargetOffered (target);
    const auto legacy = ! offered && target >= 0 && target < modulation::numTargets && isWaveformTarget (target);

    if (! filled)
    {
        // Only the row's own target until the list is opened.
        if (getNumItems() != 1 || getItemId (0) != id)
        {
            clear (juce::dontSendNotification);
            legacyTarget = -1;
            if (offered)
                addItem (ModulationChoices::targetLabel (target), id);
        }
    }
    // Code can select a disabled item though the user cannot, so the box still names the stored
    // target. The id check keeps a second item with the same id out of a list that already has it.
    if (legacy && legacyTarget != target && indexOfItemId (id) < 0)
    {
        addItem (ModulationChoices::targetLabel (target) + " (legacy)", id);
        setItemEnabled (id, false);
        legacyTarget = target;
    }
    // Id 0 empties the box for a target that is neither offered nor legacy.
    setSelectedId (offered || legacy ? id : 0, juce::dontSendNotification);
}

void ModMatrixControl::TargetBox::ensureAllItems()
{
    // The full list is built once per box, at its first opening, so rows whose list is never
    // opened do not pay for it. clear drops the selection and the legacy entry, so both are noted
    // before it and put back after the offered targets.
    if (filled)
        return;
    const auto selected = getSelectedId();
    clear (juce::dontSendNotification);
    for (const auto& choice : choices.getTargets())
        addItem (choice.text, choice.targetIndex + 1);
    filled = true;
    const auto legacy = legacyTarget;
    legacyTarget = -1;
    if (legacy >= 0)
    {
        addItem (ModulationChoices::targetLabel (legacy) + " (legacy)", legacy + 1);
        setItemEnabled (legacy + 1, false);
        legacyTarget = legacy;
    }
    setSelectedId (selected, juce::dontSendNotification);
}

void ModMatrixControl::TargetBox::showPopup()
{
    ensureAllItems();
    juce::ComboBox::showPopup();
}

//==============================================================================
ModMatrixControl::RowComponent::RowComponent (ModMatrixControl& owner, int rowIndex)
    : targetBox (*owner.choices), page (owner), index (rowIndex)
{
    const auto& labels = page.choices->getSourceLabels();
    enableToggle.setTooltip ("Enable route " + juce::String (index + 1));
    for (int k = 0; k < labels.size(); ++k)
        if (page.choices->isSourceOffered (k))
            sourceBox.addItem (labels[k], k + 1);
    sourceBox.setTooltip ("Modulation source");
    sourceBox.setName ("Route source");
    targetBox.setTooltip ("Modulation target");
    targetBox.setName ("Route target");
    // VIA ids sit one higher than source ids to make room for "None". Source 4 is id 5 in the
    // source box but id 6 here, and "None" is id 1, which reads back as 1 - 2 = -1.
    viaBox.addItem ("None", 1);
    for (int k = 0; k < labels.size(); ++k)
        if (page.choices->isSourceOffered (k))
            viaBox.addItem (labels[k], k + 2);
    viaBox.setTooltip ("VIA source");
    viaBox.setName ("Route VIA source");
    polarityBox.addItem ("Unipolar", 1);
    polarityBox.addItem ("Bipolar", 2);
    polarityBox.setTooltip ("Modulation polarity");
    polarityBox.setName ("Route mode");
    for (juce::ComboBox* box : { &sourceBox, static_cast<juce::ComboBox*> (&targetBox), &viaBox, &polarityBox })
    {
        // Without this, a wheel turn meant to scroll the list would change the route under the
        // mouse.
        box->setScrollWheelEnabled (false);
        box->onChange = [this] { commitToState(); };
        addAndMakeVisible (box);
    }

    editSourceButton.onClick = [this] {
        page.selectRow (index, true);
        if (page.callbacks.editModulationSource)
            page.callbacks.editModulationSource (lastSource);
    };
    deleteButton.onClick = [this] {
        const auto root = page.currentRoot();
        // The tree may have changed since this row was loaded. The button acts just when the child
        // at this index is still the row's own route, and it selects that route first because
        // deleteSelectedRoute works on the selection.
        if (route.isValid() && root.getChild (index) == route)
        {
            page.selectedRoute = route;
            page.deleteSelectedRoute();
        }
    };

    depthSlider.setLookAndFeel (&page.lookAndFeel);
    depthSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    depthSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 78, 26);
    depthSlider.setTextBoxIsEditable (true);
    depthSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xffd4d6d2));
    depthSlider.setRange (-1.0, 1.0, 0.0001);
    // The track is short for a range of -1 to 1 (a pixel is several
    // semitones on a pitch route): a drag moves the depth by its speed, and
    // the command key swaps to jumping where the mouse points.
    depthSlider.setVelocityModeParameters (0.62, 1, 0.05, true, juce::ModifierKeys::commandModifier);
    depthSlider.setVelocityBasedMode (true);
    depthSlider.setTooltip ("Route depth");
    depthSlider.setName ("Route depth");
    depthSlider.textFromValueFunction = [this] (double value) { return depthTextFor (value); };
    depthSlider.valueFromTextFunction = [this] (const juce::String& text) {
        const auto current = depthSlider.getValue();
        const auto amount = page.depthFormatter.amountFromText (lastTarget, isBipolarShown(), text, (float) current);
        // The formatter works in float while the slider holds a double. An unreadable number or an
        // amount equal in float returns the slider's own double, so confirming a text without
        // changing it does not nudge the value by a rounding error.
        if (! std::isfinite (amount) || amount == (float) current)
            return current;
        return (double) juce::jlimit (-1.0f, 1.0f, amount);
    };
    depthSlider.onDragStart = [this] {
        draggingDepth = true;
        // Selecting without reveal leaves the scroll position alone, so the row does not move from
        // under the mouse as the drag begins.
        page.selectRow (index, false);
        // The result tells whether the undo step could be opened now. commitToState reads it to
        // decide whether its write joins that step or has to name a new one.
        depthStepOpen = page.host.beginUndoTransaction ("Edit matrix depth");
    };
    depthSlider.onDragEnd = [this] { draggingDepth = false; };
    depthSlider.onValueChange = [this] { commitToState(); };
    enableToggle.onClick = [this] { commitToState(); };

    addAndMakeVisible (enableToggle);
    addAndMakeVisible (editSourceButton);
    addAndMakeVisible (depthSlider);
    addAndMakeVisible (deleteButton);
    setWantsKeyboardFocus (false);
}

ModMatrixControl::RowComponent::~RowComponent()
{
    // The slider was given the page's look and feel explicitly, and JUCE expects no component to
    // refer to a look and feel that is being destroyed.
    depthSlider.setLookAndFeel (nullptr);
}

bool ModMatrixControl::RowComponent::isCurrent() const
{
    // ValueTree's == asks whether both refer to the same node, not whether the contents match.
    // Source and target are compared as well, because the same node may have been given another
    // route's values since refreshFromState loaded it.
    const auto root = page.currentRoot();
    return route.isValid() && root.isValid() && index < root.getNumChildren() && root.getChild (index) == route
        && state::getSourceIndex (route, 0) == lastSource && state::getTargetIndex (route, 0) == lastTarget;
}

void ModMatrixControl::RowComponent::refreshFromState()
{
    // While this flag is set, commitToState returns at once, so loading the widgets cannot write
    // the route back to the state it came from.
    const juce::ScopedValueSetter<bool> loading (refreshing, true);
    // getChild gives an invalid tree when the index is out of range; the reads below then use the
    // defaults passed to them.
    route = page.currentRoot().getChild (index);
    lastSource = state::getSourceIndex (route, 0);
    lastTarget = state::getTargetIndex (route, 0);

    enableToggle.setToggleState (state::isEnabled (route, false), juce::dontSendNotification);
    sourceBox.setSelectedId (lastSource + 1, juce::dontSendNotification);
    sourceBox.setColour (juce::ComboBox::textColourId, ExpansionLookAndFeel::ink);
    targetBox.showTarget (lastTarget);
    polarityBox.setSelectedItemIndex (state::getPolarityIndex (route, 0) > 0 ? 1 : 0, juce::dontSendNotification);
    const auto amount = state::getAmount (route, 0.0f);
    // The finite test has to come first, as clamping does not reliably remove a NaN. A stored 1.7
    // shows as 1.0, and an infinite or NaN amount shows as 0.
    depthSlider.setValue (std::isfinite (amount) ? juce::jlimit (-1.0f, 1.0f, amount) : 0.0f, juce::dontSendNotification);
    const auto expression = modulation::RouteExpression::fromState (route, modulation::numSources);
    viaBox.setSelectedId (expression.viaSource + 2, juce::dontSendNotification);
    editSourceButton.repaint();
    refreshDepthText();
}

juce::String ModMatrixControl::RowComponent::depthTextFor (double value)
{
    // Answers the slider from the cached text when target, value and polarity match the key.
    // During a drag the slider asks with a new value before refreshDepthText has run, and the text
    // is then formatted afresh.
    if (depthKey.target == lastTarget && depthKey.value == value && depthKey.bipolar == isBipolarShown() && depthText.isNotEmpty())
        return depthText;
    return page.depthFormatter.depthText (lastTarget, isBipolarShown(), (float) value);
}

void ModMatrixControl::RowComponent::refreshDepthText()
{
    // A label being edited means the user is typing a depth; rewriting the text now would discard
    // the input. The key is left as it was, so the next call after the edit catches up.
    for (auto* child : depthSlider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child); box != nullptr && box->isBeingEdited())
            return;
    const auto value = depthSlider.getValue();
    const auto bipolar = isBipolarShown();
    const auto readout = page.depthFormatter.readoutState (lastTarget);
    // The readout state is part of the key because the text can change while the depth does not,
    // for example when the sync state it reports is switched.
    if (depthKey.target == lastTarget && depthKey.value == value && depthKey.bipolar == bipolar
        && depthKey.readout.value == readout.value && depthKey.readout.arpSynced == readout.arpSynced
        && depthKey.readout.lfoSynced == readout.lfoSynced && depthKey.readout.parameter == readout.parameter)
        return;
    depthKey = { lastTarget, value, bipolar, readout };

    const auto text = page.depthFormatter.depthText (lastTarget, bipolar, (float) value);
    if (text != depthText)
    {
        // depthKey and depthText must both be new before updateText, which makes the slider call
        // depthTextFor and would otherwise get the old text back.
        depthText = text;
        depthSlider.updateText();
    }
    depthSlider.setTooltip (page.depthFormatter.depthTooltip (lastTarget, bipolar, (float) value));
}

void ModMatrixControl::RowComponent::commitToState()
{
    // Sends the widgets' values to the state as one row edit. It runs for each box choice, toggle
    // click and depth change, so it first rules out loading, then a stale row, then values the
    // route may not take.
    if (refreshing)
        return;
    if (! isCurrent())
    {
        page.requestRowRefresh();
        return;
    }

    const auto source = sourceBox.getSelectedId() - 1;
    const auto target = targetBox.getSelectedId() - 1;
    // A target outside the offer is accepted just when the route already has it, so changing the
    // depth of a route on such a target is not refused on that ground. With target 81 stored, 81
    // passes the last two tests; on a row holding 5 it fails. An empty target box gives 0 - 1 = -1
    // and is refused.
    if (! page.choices->isSourceOffered (source) || target < 0 || target >= modulation::numTargets
        || ! modulation::ModulationMatrix::isUserAssignableTarget (modulation::TargetID (target))
        || (! page.choices->isTargetOffered (target) && target != lastTarget)
        || (isWaveformTarget (target) && target != lastTarget))
    {
        page.requestRowRefresh(); // the boxes show the stored route again
        return;
    }

    product::ModulationRouteOperations::MatrixRowValues values;
    values.source = source;
    values.target = target;
    values.amount = (float) depthSlider.getValue();
    values.polarity = polarityBox.getSelectedItemIndex() > 0 ? 1 : 0;
    values.enabled = enableToggle.getToggleState();
    // Id 0 means that the stored VIA source has no entry in the box. viaSource then keeps the
    // default of MatrixRowValues instead of becoming 0 - 2 = -2.
    if (viaBox.getSelectedId() != 0)
        values.viaSource = viaBox.getSelectedId() - 2;

    // A depth drag (or typed depth) joins the step its start opened; one
    // whose start found the state busy opens it with its first write.
    juce::String undoName ("Edit matrix row");
    // An empty name makes the write join the step that is already open. Outside a drag the name
    // stays "Edit matrix row", so each such edit is a step of its own.
    if (draggingDepth)
        undoName = depthStepOpen ? juce::String() : juce::String ("Edit matrix depth");

    // The key holds the source and target as loaded, not the newly chosen ones, since it has to
    // describe the route as it stands before the edit.
    const product::ModulationRouteOperations::RowKey key { index, lastSource, lastTarget };
    juce::Component::SafePointer<ModMatrixControl> safePage (&page);
    const auto rowIndex = index;
    auto* opener = this;
    // The edit may run after this call has returned, so it holds copies of the values and a
    // SafePointer to the page. The raw row pointer is compared with the row now at that index
    // before it is used, because the list may have shrunk meanwhile.
    page.runEdit ([safePage, key, values, undoName, rowIndex, opener] {
        if (safePage == nullptr)
            return true;
        const auto outcome = safePage->operations.editMatrixRow (key, values, undoName);
        if (outcome == Outcome::busy)
            return false;
        if (outcome == Outcome::applied)
        {
            auto& rowsNow = safePage->rows;
            // After a first write that named the step, the later writes of the same drag must join
            // it, or one drag would leave many undo steps. If the drag has ended by then,
            // draggingDepth is false and the flag stays closed.
            if (undoName.isNotEmpty() && rowIndex < (int) rowsNow.size() && rowsNow[(size_t) rowIndex].get() == opener)
                opener->depthStepOpen = opener->draggingDepth;
            // The selection is taken from the tree again by position before finishRowEdit, whose
            // refresh drops a selected route that is no longer a child of the root.
            safePage->selectedRoute = safePage->currentRoot().getChild (rowIndex);
            safePage->finishRowEdit (rowIndex);
        }
        else
        {
            safePage->requestRowRefresh();
        }
        return true;
    });
}

void ModMatrixControl::RowComponent::setSelected (bool shouldBeSelected)
{
    // The boxes of an unselected row let clicks through to the row, so the first click selects it
    // and a second one opens a box. This runs before the early return below, so it holds even when
    // the selected state does not change.
    for (juce::Component* box : std::initializer_list<juce::Component*> { &sourceBox, &targetBox, &viaBox, &polarityBox })
        box->setInterceptsMouseClicks (shouldBeSelected, shouldBeSelected);
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    repaint();
}

void ModMatrixControl::RowComponent::paint (juce::Graphics& g)
{
    g.fillAll (selected ? selectedRowFill : rowFill);
    if (selected)
    {
        g.setColour (ExpansionLookAndFeel::blue);
        g.fillRect (0, 0, 2, getHeight());
    }
}

void ModMatrixControl::RowComponent::resized()
{
    const auto top = (getHeight() - 29) / 2;
    const auto iconTop = (getHeight() - 28) / 2;
    // These x positions and widths are the columns of the list. The headings in paint and the two
    // toolbar icons in the page's resized use the same numbers, offset by the header's left edge,
    // so a column moved here has to move there as well.
    controlPolish::setToggleBounds (enableToggle, { 8, top, 18, 29 });
    sourceBox.setBounds (58, top, 116, 29);
    editSourceButton.setBounds (179, iconTop, 28, 28);
    targetBox.setBounds (229, top, 325, 29);
    viaBox.setBounds (581, top, 134, 29);
    polarityBox.setBounds (741, top, 126, 29);
    depthSlider.setBounds (890, top, 169, 29);
    deleteButton.setBounds (1072, iconTop, 28, 28);
}

void ModMatrixControl::RowComponent::mouseDown (const juce::MouseEvent& e)
{
    // A right-click leaves the selection alone.
    if (! e.mods.isPopupMenu())
        page.selectRow (index, false);
}

bool ModMatrixControl::RowComponent::keyPressed (const juce::KeyPress& key)
{
    // Keys that reach a row go to the page, so delete, escape and the arrows work wherever in the
    // list the focus is.
    return page.keyPressed (key);
}

//==============================================================================
ModMatrixControl::ModMatrixControl (MARLUMEAudioProcessor& owner, ControlHost& controlHost)
    : processor (owner),
      valueTreeState (owner.getParameterState()),
      host (controlHost),
      operations (owner),
      choices (ModulationChoices::shared (owner.getEditionDescription().modulationOffer)),
      depthFormatter (owner.getParameterState()),
      lookAndFeel (MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f),
                   MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 12.5f)),
      inspector ({}, false, MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f),
                 MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 13.0f),
                 [this] (modulation::RouteExpression e) { applyExpression (e); })
{
    setName ("Mod Matrix");
    setLookAndFeel (&lookAndFeel);
    setWantsKeyboardFocus (true);
    setOpaque (true);

    addAndMakeVisible (addRouteButton);
    addAndMakeVisible (addRoutePlaceholder);
    addAndMakeVisible (sourcesButton);
    addAndMakeVisible (deleteRouteButton);
    sourcesButton.setName ("Matrix performance sources");
    sourcesButton.onClick = [this] {
        if (callbacks.showPerformanceSources)
            callbacks.showPerformanceSources();
    };
    deleteRouteButton.onClick = [this] { deleteSelectedRoute(); };

    searchEditor.setName ("Search modulation routes");
    searchEditor.setTextToShowWhenEmpty ("Search connections", ExpansionLookAndFeel::muted);
    searchEditor.setFont (lookAndFeel.getBodyFont().withHeight (11.5f));
    searchEditor.setMultiLine (false);
    searchEditor.setJustification (juce::Justification::centredLeft);
    searchEditor.setIndents (9, 0);
    addAndMakeVisible (searchEditor);

    sourceFilter.setName ("Filter routes by source");
    targetFilter.setName ("Filter routes by target");
    statusFilter.setName ("Filter routes by status");
    sourceFilter.addItem ("All sources", 1);
    const auto& labels = choices->getSourceLabels();
    // Ids start at 2 because 1 is "All sources"; source s is id s + 2 here, and applyFilters
    // compares on that footing.
    for (int s = 0; s < labels.size(); ++s)
        if (choices->isSourceOffered (s))
            sourceFilter.addItem (labels[s], s + 2);
    // The ids are handed out in this order starting at 1, and targetGroup returns them as fixed
    // numbers.
    targetFilter.addItemList ({ "All targets", "Filter 1", "Filter 2", "Oscillators", "LFO", "Envelope", "FX", "Other" }, 1);
    statusFilter.addItemList ({ "All connections", "Enabled", "Bypassed" }, 1);
    for (auto* filter : { &sourceFilter, &targetFilter, &statusFilter })
    {
        addAndMakeVisible (filter);
        filter->setSelectedId (1, juce::dontSendNotification);
        filter->setScrollWheelEnabled (false);
        filter->onChange = [this] { applyFilters(); };
    }
    searchEditor.onTextChange = [this] { applyFilters(); };
    addRoutePlaceholder.onClick = [this] { addRoute(); };
    addRouteButton.onClick = [this] { addRoute(); };

    addAndMakeVisible (rowViewport);
    // The false keeps ownership of the container with this page; the viewport must not delete it.
    rowViewport.setViewedComponent (&rowContainer, false);
    rowViewport.setScrollBarsShown (true, false, true, false);
    rowViewport.setScrollBarThickness (10);
    rowViewport.getVerticalScrollBar().setLookAndFeel (&lookAndFeel);
    // Dragging inside the list has to move a depth slider, not scroll the rows.
    rowViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);

    addAndMakeVisible (inspector);
    inspector.setViaSources (labels, [c = choices] (int s) { return c->isSourceOffered (s); });
    inspector.onEditStart = [this] {
        // The step is opened when the edit starts and its writes join it, so one gesture in the
        // inspector is one undo step. If the selection is stale, no step is opened.
        if (selectedRouteIsCurrent())
            expressionStepOpen = host.beginUndoTransaction ("Edit route expression");
    };
    inspector.onShowTarget = [this] {
        if (selectedRouteIsCurrent() && callbacks.showModulationTarget)
            callbacks.showModulationTarget (selectedTarget);
    };
    inspector.onEditSource = [this] {
        if (selectedRouteIsCurrent() && callbacks.editModulationSource)
            callbacks.editModulationSource (selectedSource);
    };

    // Listening starts before the first load, so no change can fall between the two. refreshRows
    // comes last because it uses the filters, viewport and inspector set up above.
    valueTreeState.state.addListener (this);
    refreshRows();
}

ModMatrixControl::~ModMatrixControl()
{
    valueTreeState.state.removeListener (this);
    rowViewport.getVerticalScrollBar().setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

juce::ValueTree ModMatrixControl::currentRoot() const
{
    return state::getRoot (valueTreeState.state);
}

void ModMatrixControl::runEdit (std::function<bool()> edit)
{
    // An edit returns false while the state is busy and true once it is finished, whether it was
    // applied or dropped. Edits must therefore not rely on anything that may change between the
    // call and the run.
    host.runOrRetry (std::move (edit));
}

void ModMatrixControl::finishRowEdit (int rowIndex)
{
    juce::ignoreUnused (rowIndex);
    refreshRows();
    if (callbacks.updateKnobModulationBadges)
        callbacks.updateKnobModulationBadges();
}

//==============================================================================
void ModMatrixControl::refreshRows()
{
    ++rebuildCount;
    const auto root = currentRoot();
    // This compares identity, not contents: a newly loaded state counts as changed even if its
    // routes are equal, and the selection then starts over.
    const auto treeChanged = ! (root == matrixRoot);
    matrixRoot = root;
    const auto n = root.getNumChildren();

    auto addedWhileNothingSelected = false;
    if (n != (int) rows.size())
    {
        // Must be worked out before the loops below change rows.size(), as it compares the old
        // count with the new one.
        addedWhileNothingSelected = ! selectedRoute.isValid() && n > (int) rows.size();
        // Rows are added and removed at the end and then all reloaded, so a component belongs to a
        // position, not to a route. Removing the first of three routes destroys the third
        // component, and the other two load the routes that moved up.
        while ((int) rows.size() > n)
            rows.pop_back();
        while ((int) rows.size() < n)
        {
            auto row = std::make_unique<RowComponent> (*this, (int) rows.size());
            // Added hidden; applyFilters makes it visible if it passes the filters.
            rowContainer.addChildComponent (*row);
            rows.push_back (std::move (row));
        }
    }
    for (auto& row : rows)
        row->refreshFromState();

    // Selects the first enabled route, or nothing if none is enabled. applyFilters may still
    // choose another one when this route is filtered out.
    if (treeChanged || addedWhileNothingSelected)
    {
        selectedRoute = {};
        for (int i = 0; i < n; ++i)
            if (root.getChild (i).hasType (state::assignmentTreeType) && state::isEnabled (root.getChild (i), false))
            {
                selectedRoute = root.getChild (i);
                break;
            }
    }
    // A ValueTree handle keeps a removed route alive, so isValid alone does not show that it is
    // still in the list; its parent has to be the current root.
    if (selectedRoute.isValid() && ! (selectedRoute.getParent() == root && root.isValid()))
        selectedRoute = {};

    refreshInspector();
    applyFilters();
    repaint();
}

void ModMatrixControl::applyFilters()
{
    const auto search = searchEditor.getText().trim();
    const auto sourceId = sourceFilter.getSelectedId();
    const auto groupId = targetFilter.getSelectedId();
    const auto statusId = statusFilter.getSelectedId();
    const auto root = currentRoot();

    // Rebuilds the list of row indices that pass the filters, in tree order. Layout, arrow keys
    // and the count text work from this list, and a row must pass the search and all three boxes
    // to be in it.
    visibleRows.clear();
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const auto child = root.getChild (i);
        const auto source = state::getSourceIndex (child, 0);
        const auto target = state::getTargetIndex (child, 0);
        const auto enabled = state::isEnabled (child, false);
        const auto paramId = ModulationChoices::targetParameterId (target);

        auto hidden = false;
        if (search.isNotEmpty())
        {
            // The search covers the target's label, its parameter id and the source's label joined
            // by spaces, ignoring case, so a text may also match across two of them.
            const auto text = ModulationChoices::targetLabel (target) + " " + paramId + " " + ModulationChoices::sourceLabel (source);
            hidden = ! text.containsIgnoreCase (search);
        }
        hidden = hidden || (sourceId >= 2 && sourceId != source + 2);
        hidden = hidden || (groupId >= 2 && groupId != targetGroup (paramId));
        hidden = hidden || (statusId == 2 && ! enabled) || (statusId == 3 && enabled);

        rows[(size_t) i]->setVisible (! hidden);
        if (! hidden)
            visibleRows.push_back (i);
    }

    auto selectedListed = false;
    for (const auto i : visibleRows)
        selectedListed = selectedListed || (selectedRoute.isValid() && root.getChild (i) == selectedRoute);
    // The inspector must not edit a route the user cannot see, so a hidden or missing selection
    // moves to the first listed row, or to none when the list is empty.
    if (! selectedListed)
    {
        selectedRoute = visibleRows.empty() ? juce::ValueTree() : root.getChild (visibleRows.front());
        refreshInspector();
    }
    // Row positions depend on visibleRows, so the layout has to be redone even though the page's
    // size is unchanged.
    resized();
    repaint();
}

void ModMatrixControl::clearFilters()
{
    searchEditor.setText ({}, juce::dontSendNotification);
    for (auto* filter : { &sourceFilter, &targetFilter, &statusFilter })
        filter->setSelectedId (1, juce::dontSendNotification);
}

void ModMatrixControl::filterByTarget (int targetIndex)
{
    clearFilters();
    // A target is filtered through the search text, as the target box knows just groups. Routes
    // whose target label merely contains this one are therefore listed too.
    if (targetIndex >= 0 && targetIndex < modulation::numTargets)
        searchEditor.setText (ModulationChoices::targetLabel (targetIndex), juce::dontSendNotification);
    refreshRows();
}

void ModMatrixControl::filterBySource (int source)
{
    clearFilters();
    if (source >= 0 && source < modulation::numSources)
        sourceFilter.setSelectedId (source + 2, juce::dontSendNotification);
    refreshRows();
}

void ModMatrixControl::selectRow (int rowIndex, bool reveal)
{
    const auto child = currentRoot().getChild (rowIndex);
    if (! child.hasType (state::assignmentTreeType))
        return;
    selectedRoute = child;
    refreshInspector();

    if (reveal)
    {
        const auto position = std::find (visibleRows.begin(), visibleRows.end(), rowIndex);
        if (position != visibleRows.end())
        {
            // The position counts listed rows, not tree indices: with rows 0, 2 and 5 listed, row
            // 5 sits at 2 * rowPitch. The view then moves just far enough to show the whole row,
            // and not at all if it is already in view.
            const auto y = (int) (position - visibleRows.begin()) * rowPitch;
            const auto viewY = rowViewport.getViewPositionY();
            if (y < viewY)
                rowViewport.setViewPosition (0, y);
            else if (y + rowHeight > viewY + rowViewport.getViewHeight())
                rowViewport.setViewPosition (0, y + rowHeight - rowViewport.getViewHeight());
        }
        // JUCE asserts when a component that is not on screen asks for the keyboard focus.
        if (isShowing())
            grabKeyboardFocus();
    }
}

void ModMatrixControl::refreshInspector()
{
    const auto root = currentRoot();
    // Brings the selection marks, the delete button, the placeholder and the inspector into line
    // with selectedRoute. An index of -1 leaves each row unmarked.
    const auto selectedIndex = selectedRoute.isValid() ? root.indexOf (selectedRoute) : -1;
    deleteRouteButton.setEnabled (selectedRoute.isValid());
    for (auto& row : rows)
        row->setSelected (selectedIndex >= 0 && row->getIndex() == selectedIndex);
    addRoutePlaceholder.setVisible (! selectedRoute.isValid());
    if (! selectedRoute.isValid())
    {
        inspector.setRoute ({}, false, {}, {}, -1, ExpansionLookAndFeel::blue, true);
        return;
    }

    // These two record what the inspector was loaded with; selectedRouteIsCurrent compares them
    // with the tree before an edit is allowed.
    selectedSource = state::getSourceIndex (selectedRoute, 0);
    selectedTarget = state::getTargetIndex (selectedRoute, 0);
    const auto expression = modulation::RouteExpression::fromState (selectedRoute, modulation::numSources);
    const auto targetKnown = selectedTarget >= 0 && selectedTarget < modulation::numTargets;
    const auto semitone = targetKnown && isSemitoneTarget (selectedTarget);
    // Target 1 gets the pitch options at once. Target 2 gets them just when its route already
    // quantises, so that the setting can still be seen and switched off.
    const auto pitchOptions = targetKnown && isPitchQuantisable (selectedTarget) && (semitone || expression.pitchQuantize);
    const auto sourceName = selectedSource >= 0 && selectedSource < modulation::numSources ? ModulationChoices::sourceLabel (selectedSource)
                                                                                          : juce::String ("Unavailable source");
    const auto targetName = targetKnown ? ModulationChoices::targetLabel (selectedTarget) : juce::String ("Unavailable target");
    inspector.setRoute (expression, pitchOptions, sourceName, targetName, selectedIndex, sourceColour (selectedSource), semitone);
}

bool ModMatrixControl::selectedRouteIsCurrent() const
{
    const auto root = currentRoot();
    return selectedRoute.isValid() && root.isValid() && selectedRoute.getParent() == root
        && state::getSourceIndex (selectedRoute, 0) == selectedSource && state::getTargetIndex (selectedRoute, 0) == selectedTarget;
}

void ModMatrixControl::deleteSelectedRoute()
{
    const auto root = currentRoot();
    const auto k = selectedRoute.isValid() ? root.indexOf (selectedRoute) : -1;
    if (k < 0)
        return;

    // Row, source and target are read now, at the moment of the request, and identify the route if
    // the deletion has to wait.
    const product::ModulationRouteOperations::RowKey key { k, state::getSourceIndex (selectedRoute, 0),
                                                          state::getTargetIndex (selectedRoute, 0) };
    juce::Component::SafePointer<ModMatrixControl> safePage (this);
    runEdit ([safePage, key] {
        if (safePage == nullptr)
            return true;
        const auto outcome = safePage->operations.deleteMatrixRoute (key);
        if (outcome == Outcome::busy)
            return false;
        if (outcome == Outcome::applied)
        {
            const auto rootNow = safePage->currentRoot();
            const auto count = rootNow.getNumChildren();
            // Selects the route that moved into the gap, or the new last one. Deleting row 1 of
            // four selects the new row 1; deleting row 3 leaves three routes, and jmin (3, 2)
            // selects row 2.
            safePage->selectedRoute = count > 0 ? rootNow.getChild (juce::jmin (key.row, count - 1)) : juce::ValueTree();
            safePage->finishRowEdit (key.row);
        }
        else
        {
            safePage->requestRowRefresh();
        }
        return true;
    });
}

void ModMatrixControl::addRoute()
{
    const auto target = choices->getDefaultTarget();
    if (target < 0)
    {
        if (callbacks.showNotice)
            callbacks.showNotice ("Modulation assignment failed", "No modulation targets are available.");
        return;
    }

    auto source = 4; // "LFO 1"
    // If source 4 is not offered, this tries 0, 1, 2 and so on and stops at the first offered one,
    // because the condition tests the source set in the previous round.
    for (int s = 0; ! choices->isSourceOffered (source) && s < modulation::numSources; ++s)
        source = s;
    const auto* descriptor = modulation::ModulationMatrix::findSource (modulation::SourceID (source));
    const auto polarity = descriptor != nullptr && descriptor->defaultPolarity > 0 ? 1 : 0;

    juce::Component::SafePointer<ModMatrixControl> safePage (this);
    runEdit ([safePage, source, target, polarity] {
        if (safePage == nullptr)
            return true;
        int index = -1;
        const auto outcome = safePage->operations.addMatrixRoute (source, target, polarity, &index);
        if (outcome == Outcome::busy)
            return false;
        if (outcome != Outcome::applied)
            return true;
        auto& page = *safePage;
        // The new route might not pass the current filters; with them cleared its row is sure to
        // be listed and can be revealed below.
        page.clearFilters();
        // Setting the root and the selection beforehand makes refreshRows see neither a changed
        // tree nor an empty selection, so it keeps the new route selected instead of moving to the
        // first enabled one.
        page.matrixRoot = page.currentRoot();
        page.selectedRoute = page.matrixRoot.getChild (index);
        page.refreshRows();
        page.selectRow (index, true);
        if (page.callbacks.updateKnobModulationBadges)
            page.callbacks.updateKnobModulationBadges();
        return true;
    });
}

void ModMatrixControl::applyExpression (modulation::RouteExpression expression)
{
    // The inspector may still show a route that was removed or given another source or target;
    // writing its expression then would change the wrong route.
    if (! selectedRouteIsCurrent())
    {
        requestRowRefresh();
        return;
    }

    const auto root = currentRoot();
    const product::ModulationRouteOperations::RowKey key { root.indexOf (selectedRoute), selectedSource, selectedTarget };
    // The inspector's edit start opened the step; one it could not open
    // (a host held the state) opens with the write.
    const auto undoName = expressionStepOpen ? juce::String() : juce::String ("Edit route expression");
    juce::Component::SafePointer<ModMatrixControl> safePage (this);
    runEdit ([safePage, key, expression, undoName] {
        if (safePage == nullptr)
            return true;
        const auto outcome = safePage->operations.setRouteExpression (key, expression, undoName);
        if (outcome == Outcome::busy)
            return false;
        if (outcome == Outcome::applied)
        {
            // This write opened the step itself, so the further changes of the same inspector edit
            // join it with an empty name.
            if (undoName.isNotEmpty())
                safePage->expressionStepOpen = true;
            // An expression changes neither the number nor the order of the routes, so reloading
            // this one row is enough here. The bounds are checked again because the list may have
            // changed before the edit ran.
            if (key.row >= 0 && key.row < (int) safePage->rows.size())
                safePage->rows[(size_t) key.row]->refreshFromState();
            if (safePage->callbacks.updateKnobModulationBadges)
                safePage->callbacks.updateKnobModulationBadges();
        }
        else if (outcome == Outcome::skipped && ! safePage->selectedRouteIsCurrent())
        {
            safePage->requestRowRefresh();
        }
        return true;
    });
}

void ModMatrixControl::refreshVisibleDepthTexts()
{
    // Depth texts can follow other parameters, so they are refreshed apart from the rows; rows
    // scrolled out of view are skipped to save the formatting.
    const auto view = rowViewport.getViewArea();
    for (const auto i : visibleRows)
    {
        auto& row = *rows[(size_t) i];
        if (row.getBounds().intersects (view))
            row.refreshDepthText();
    }
}

//==============================================================================
juce::String ModMatrixControl::getCountText() const
{
    return juce::String ((int) visibleRows.size()) + " of " + juce::String ((int) rows.size());
}

juce::String ModMatrixControl::getEmptyListText() const
{
    if (! visibleRows.empty())
        return {};
    return rows.empty() ? "No connections" : "No matching connections";
}

void ModMatrixControl::paint (juce::Graphics& g)
{
    g.fillAll (ExpansionLookAndFeel::background);
    g.setColour (ExpansionLookAndFeel::ink);
    g.drawEllipse (26.0f, 28.0f, 11.0f, 11.0f, 1.2f);
    g.drawLine (35.0f, 38.0f, 40.0f, 42.0f, 1.2f);

    const auto headingFont = lookAndFeel.getBodyFont().withHeight (11.0f);
    g.setFont (headingFont);
    g.setColour (ExpansionLookAndFeel::muted);
    struct Heading
    {
        const char* text;
        int x, width;
    };
    const Heading headings[] = { { "ON", 8, 22 },    { "SOURCE", 58, 116 }, { "TARGET", 229, 325 },
                                 { "VIA", 581, 134 }, { "MODE", 741, 126 },   { "DEPTH", 890, 169 } };
    // Centres the 29 pixel text boxes on the header strip, 25 high: the integer division (25 - 29)
    // / 2 gives -2, so they reach 2 pixels past it at the top and bottom.
    const auto y = headerBounds.getY() + (headerBounds.getHeight() - 29) / 2;
    for (const auto& heading : headings)
        g.drawText (heading.text, headerBounds.getX() + heading.x, y, heading.width, 29, juce::Justification::centredLeft, true);
    g.drawText (getCountText(), 909, 20, 82, 30, juce::Justification::centredLeft, true);

    const auto empty = getEmptyListText();
    if (empty.isNotEmpty())
    {
        g.setFont (lookAndFeel.getBodyFont());
        const auto area = rowViewport.getBounds().reduced (12);
        g.drawText (empty, area.withWidth (juce::jmax (0, area.getWidth())).withHeight (juce::jmax (0, area.getHeight())),
                    juce::Justification::centred, true);
    }
}

void ModMatrixControl::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    searchEditor.setBounds (48, 20, 264, 30);
    sourceFilter.setBounds (329, 20, 172, 30);
    targetFilter.setBounds (519, 20, 180, 30);
    statusFilter.setBounds (717, 20, 180, 30);
    addRouteButton.setBounds (1000, 20, 135, 30);
    headerBounds = { 24, 67, w - 48, 25 };
    // The two toolbar icons sit in the heading strip over their row columns:
    // "Sources" over the rows' edit-source buttons, "Delete route" over theirs.
    sourcesButton.setBounds (headerBounds.getX() + 179, headerBounds.getY(), 28, 25);
    deleteRouteButton.setBounds (headerBounds.getX() + 1072, headerBounds.getY(), 28, 25);
    rowViewport.setBounds (24, 94, w - 48, 129);

    const auto contentHeight = (int) visibleRows.size() * rowPitch;
    // The vertical scroll bar covers the right edge just when the rows are taller than the view,
    // and the content gives up its width then. At a page width of 1160 the rows are 1112 wide, or
    // 1102 with the 10 pixel bar, and the last column ends at 1100.
    const auto overflows = contentHeight > rowViewport.getHeight();
    const auto contentWidth = juce::jmax (0, rowViewport.getWidth() - (overflows ? rowViewport.getScrollBarThickness() : 0));
    rowContainer.setSize (contentWidth, contentHeight);
    for (size_t p = 0; p < visibleRows.size(); ++p)
        rows[(size_t) visibleRows[p]]->setBounds (0, (int) p * rowPitch, contentWidth, rowHeight);

    // Starting at 231 with a height of h - 252 leaves 21 pixels free below the inspector; jmax
    // covers a page too low for it.
    inspector.setBounds (24, 231, w - 48, juce::jmax (0, h - 252));
    addRoutePlaceholder.setBounds (24, 300, 110, 29);
    // The placeholder overlaps the inspector and has to stay above it to be seen and clicked. The
    // false keeps it from taking the keyboard focus.
    addRoutePlaceholder.toFront (false);
}

bool ModMatrixControl::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
    {
        // Returning false without a selection lets the key go on to the parent components.
        if (! selectedRoute.isValid())
            return false;
        deleteSelectedRoute();
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        // Refreshes just the inspector, since applyFilters would select the first listed row again
        // at once.
        selectedRoute = {};
        refreshInspector();
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
    {
        if (visibleRows.empty())
            return false;
        const auto root = currentRoot();
        const auto selectedIndex = selectedRoute.isValid() ? root.indexOf (selectedRoute) : -1;
        const auto found = std::find (visibleRows.begin(), visibleRows.end(), selectedIndex);
        auto position = 0;
        // Steps through the listed rows and stops at both ends. With rows 0, 2 and 5 listed and 2
        // selected, down goes to 5 and a further down stays there. Without a listed selection,
        // either key starts at the first row.
        if (found != visibleRows.end())
            position = juce::jlimit (0, (int) visibleRows.size() - 1,
                                     (int) (found - visibleRows.begin()) + (key.isKeyCode (juce::KeyPress::upKey) ? -1 : 1));
        selectRow (visibleRows[(size_t) position], true);
        return true;
    }
    return false;
}

//==============================================================================
void ModMatrixControl::refreshUiFrame (double)
{
    // Rebuilding here rather than in the listener lets several tree changes between two frames
    // share one rebuild.
    if (rowsPending.take())
        refreshRows();
}

void ModMatrixControl::visibilityChanged()
{
    // Hidden pages miss the frames: a change made meanwhile shows at once.
    if (isVisible() && rowsPending.take())
        refreshRows();
}

void ModMatrixControl::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // The listener hears property changes throughout the state tree; just those on a route concern
    // the list.
    if (tree.hasType (state::assignmentTreeType))
        requestRowRefresh();
}

void ModMatrixControl::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // The parent test catches a route added to the root, and the child test catches the root
    // itself being put into the state.
    if (parent.hasType (state::rootTreeType) || child.hasType (state::rootTreeType))
        requestRowRefresh();
}

void ModMatrixControl::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent.hasType (state::rootTreeType) || child.hasType (state::rootTreeType))
        requestRowRefresh();
}

void ModMatrixControl::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent.hasType (state::rootTreeType))
        requestRowRefresh();
}

void ModMatrixControl::valueTreeRedirected (juce::ValueTree&)
{
    // Called when the state tree this page listens to is replaced as a whole; the refresh then
    // finds a different root and selects anew.
    requestRowRefresh();
}
} // namespace marlume::ui
