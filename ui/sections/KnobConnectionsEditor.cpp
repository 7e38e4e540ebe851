/*
 * Keeps a scrolling list of rows in step with the assignment tree and turns edits of their
 * controls into callback calls. Tree changes set rowsDirty; the next refresh collects the target's
 * routes, replaces the rows if the list differs, then updates those in view. In the other
 * direction the switch, the slider and the delete button go through Row::commit, which first
 * checks that the route is still the one the row shows. Values read from the tree are put into the
 * controls without notification, so a refresh is not taken for an edit.
 */
#include "ui/sections/KnobConnectionsEditor.h"

#include "modulation/AssignmentState.h"
#include "ui/modulation/ControlPolish.h"
#include "ui/modulation/PopupDrawing.h"

#include <cmath>

namespace marlume::ui
{
namespace state = modulation::assignment_state;

namespace
{
const juce::Colour textBoxBackground { 0xffd4d6d2 };

bool sameReadout (const ModulationDepthFormatter::ReadoutState& a, const ModulationDepthFormatter::ReadoutState& b)
{
    return a.value == b.value && a.arpSynced == b.arpSynced && a.lfoSynced == b.lfoSynced && a.parameter == b.parameter;
}

// juce::Slider has no public access to its text box, so the box is looked up among the children as
// a Label.
bool isTextBoxBeingEdited (const juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (label->isBeingEdited())
                return true;
    return false;
}

float storedAmount (const juce::ValueTree& route)
{
    // The finite check has to come before the clamp, because NaN fails both comparisons of jlimit
    // and would come out unchanged.
    const auto amount = state::getAmount (route, 0.0f);
    return std::isfinite (amount) ? juce::jlimit (-1.0f, 1.0f, amount) : 0.0f;
}
} // namespace

//==============================================================================
KnobConnectionsEditor::Row::Row (KnobConnectionsEditor& owner, juce::ValueTree routeToShow)
    : editor (owner), route (std::move (routeToShow)), shownSource (state::getSourceIndex (route, 0))
{
    enableToggle.setName ("Enable connection");
    enableToggle.onClick = [this] { commit (false, true); };

    sourceLabel.setBorderSize ({});
    sourceLabel.setFont (editor.look.getBodyFont().withHeight (11.5f));

    depthSlider.setName ("Connection depth");
    depthSlider.setLookAndFeel (&editor.look);
    depthSlider.setColour (juce::Slider::textBoxBackgroundColourId, textBoxBackground);
    depthSlider.setRange (-1.0, 1.0, 0.0001);
    depthSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 82, 24);
    depthSlider.textFromValueFunction = [this] (double value)
    {
        return editor.depthFormatter.depthText (editor.target, isBipolar(), (float) value);
    };
    depthSlider.valueFromTextFunction = [this] (const juce::String& text) { return valueFromText (text); };
    // This commit opens the undo step with the amount still unchanged. The flag is set first, so
    // the value changes that follow pass false and join that step.
    depthSlider.onDragStart = [this]
    {
        dragging = true;
        commit (false, true);
    };
    // Outside a drag, a typed depth for example, each change opens a step of its own.
    depthSlider.onValueChange = [this]
    {
        if (! refreshing)
            commit (false, ! dragging);
    };
    depthSlider.onDragEnd = [this] { dragging = false; };

    openButton.onClick = [this]
    {
        if (isCurrent() && editor.onOpenInMatrix)
            editor.onOpenInMatrix (route);
    };
    deleteButton.onClick = [this] { commit (true, true); };

    addAndMakeVisible (enableToggle);
    addAndMakeVisible (sourceLabel);
    addAndMakeVisible (depthSlider);
    addAndMakeVisible (openButton);
    addAndMakeVisible (deleteButton);
}

KnobConnectionsEditor::Row::~Row()
{
    depthSlider.setLookAndFeel (nullptr);
}

bool KnobConnectionsEditor::Row::isBipolar() const
{
    // A route without a stored polarity reads as 0, unipolar.
    return state::getPolarityIndex (route, 0) > 0;
}

double KnobConnectionsEditor::Row::valueFromText (const juce::String& text) const
{
    // The slider holds a double and the formatter works in float. Handing back the original double
    // avoids a round trip that would turn 0.3 into 0.30000001.
    const auto current = depthSlider.getValue();
    const auto amount = editor.depthFormatter.amountFromText (editor.target, isBipolar(), text, (float) current);
    // Confirming an unchanged (or unreadable) text never moves the slider.
    if (! std::isfinite (amount) || amount == (float) current)
        return current;
    return amount;
}

bool KnobConnectionsEditor::Row::isCurrent() const
{
    const auto root = state::getRoot (editor.parameterState.state);
    // A removed route stays alive through the row's reference but has lost its parent, which the
    // second test catches. The source test stops an edit meant for the connection on screen from
    // reaching one that was changed underneath it.
    return root.isValid() && route.getParent() == root && state::getTargetIndex (route, 0) == editor.target
        && state::getSourceIndex (route, 0) == shownSource;
}

bool KnobConnectionsEditor::Row::isBusy() const
{
    return dragging || isTextBoxBeingEdited (depthSlider);
}

void KnobConnectionsEditor::Row::commit (bool remove, bool beginTransaction)
{
    if (! isCurrent() || ! editor.onCommit)
        return;
    // Amount and switch are sent together whichever control was used, so a toggle also carries the
    // slider's current depth.
    editor.onCommit (route, (float) depthSlider.getValue(), enableToggle.getToggleState(), remove, beginTransaction);
}

void KnobConnectionsEditor::Row::refresh()
{
    if (isBusy())
        return;

    // The setter restores the flag on each way out, including the early return below.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    enableToggle.setToggleState (state::isEnabled (route, false), juce::dontSendNotification);

    const auto source = state::getSourceIndex (route, 0);
    // Updated together with the label, so that isCurrent compares the route with what the user
    // sees.
    shownSource = source;
    sourceLabel.setText (editor.sourceName ? editor.sourceName (source) : juce::String (source + 1), juce::dontSendNotification);
    sourceLabel.setColour (juce::Label::textColourId,
                           source >= 0 && source <= 3 ? ExpansionLookAndFeel::orange : ExpansionLookAndFeel::blue);

    depthSlider.setValue (storedAmount (route), juce::dontSendNotification);

    // Building the depth text and tooltip is skipped while the target's readout, the depth and the
    // polarity are all as before. A new row starts with an invalid cache and so goes through once.
    ReadoutCache now;
    now.readout = editor.depthFormatter.readoutState (editor.target);
    now.sliderValue = (float) depthSlider.getValue();
    now.bipolar = isBipolar();
    now.valid = true;
    if (cache.valid && sameReadout (now.readout, cache.readout) && now.sliderValue == cache.sliderValue
        && now.bipolar == cache.bipolar)
        return;

    cache = now;
    const auto text = editor.depthFormatter.depthText (editor.target, now.bipolar, now.sliderValue);
    if (text != lastDepthText)
    {
        lastDepthText = text;
        // The slider renews its text when its own value changes, but the text can also change with
        // the polarity, so it is asked for explicitly.
        depthSlider.updateText();
    }
    depthSlider.setTooltip (editor.depthFormatter.depthTooltip (editor.target, now.bipolar, now.sliderValue));
}

void KnobConnectionsEditor::Row::resized()
{
    const auto width = getWidth();
    controlPolish::setToggleBounds (enableToggle, { 7, 3, 18, 22 });
    sourceLabel.setBounds (36, 0, 163, 28);
    // The 273 px are 205 on the left and 68 on the right. A row 443 wide gives a slider from 205
    // to 375, 6 px before the open button at 381.
    depthSlider.setBounds (205, 1, juce::jmax (0, width - 273), 26);
    openButton.setBounds (width - 62, 0, 28, 28);
    deleteButton.setBounds (width - 30, 0, 28, 28);
}

//==============================================================================
KnobConnectionsEditor::KnobConnectionsEditor (juce::AudioProcessorValueTreeState& state, juce::Font bodyFont,
                                              juce::Font strongFont)
    : parameterState (state), look (bodyFont, strongFont), depthFormatter (state)
{
    setName ("Knob connections");
    setLookAndFeel (&look);

    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    openInMatrixButton.onClick = [this]
    {
        if (onOpenInMatrix)
            onOpenInMatrix ({});
    };

    // False keeps the viewport from deleting rowContainer, which is a member of this class.
    viewport.setViewedComponent (&rowContainer, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);

    addAndMakeVisible (closeButton);
    addAndMakeVisible (viewport);
    addAndMakeVisible (openInMatrixButton);

    // The listener sits on the state member itself, so replacing the whole state arrives as
    // valueTreeRedirected and marks the rows too.
    parameterState.state.addListener (this);
}

KnobConnectionsEditor::~KnobConnectionsEditor()
{
    parameterState.state.removeListener (this);
    setLookAndFeel (nullptr);
    rows.clear();
    // Members are destroyed in reverse order, rowContainer before viewport, so the two are
    // separated first.
    viewport.setViewedComponent (nullptr, false);
}

int KnobConnectionsEditor::popupHeightFor (int rowCount) noexcept
{
    // Of the 132 px, 123 are the space resized keeps above and below the list. Examples: no rows
    // give 132 + 76 = 208, 3 rows 246, 20 rows 132 + 304 = 436.
    return 132 + rowPitch * juce::jlimit (2, 8, rowCount);
}

KnobConnectionsEditor::Row* KnobConnectionsEditor::getRow (int index) const noexcept
{
    return index >= 0 && index < (int) rows.size() ? rows[(size_t) index].get() : nullptr;
}

void KnobConnectionsEditor::setTarget (int targetIndex, const juce::String& newTitle)
{
    target = targetIndex;
    title = newTitle;
    // Until the next refresh the old rows stay in place, but after a change of target isCurrent
    // refuses their edits.
    rowsDirty = true;
    repaint();
}

void KnobConnectionsEditor::rebuildRows()
{
    rowsDirty = false;

    std::vector<juce::ValueTree> routes;
    for (const auto& child : state::getRoot (parameterState.state))
        if (child.hasType (state::assignmentTreeType) && state::getTargetIndex (child, 0) == target)
            routes.push_back (child);

    // ValueTree's == asks whether both refer to the same node, not whether the contents match. A
    // changed amount therefore marks the list dirty but keeps the rows, with their scroll position
    // and focus; an added, removed or reordered route replaces them.
    const auto same = routes.size() == rows.size()
                   && std::equal (routes.begin(), routes.end(), rows.begin(),
                                  [] (const juce::ValueTree& r, const std::unique_ptr<Row>& row) { return row->getRoute() == r; });
    if (same)
        return;

    // A destroyed component takes itself out of its parent, so rowContainer needs no separate
    // clearing.
    while (! rows.empty())
        rows.pop_back();
    for (auto& route : routes)
    {
        auto row = std::make_unique<Row> (*this, route);
        row->refresh(); // a new row never shows its blank controls, in view or scrolled to later
        rowContainer.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }
    if (onRelayout)
        onRelayout();
    // Needed even after onRelayout: going from 1 row to 2 leaves popupHeightFor at 208, so a
    // resize to that height would not trigger a layout and the new row would have no bounds.
    resized();
    repaint();
}

void KnobConnectionsEditor::refresh()
{
    const auto busy = std::any_of (rows.begin(), rows.end(), [] (const auto& row) { return row->isBusy(); });
    // While a row is busy the mark stays set, so a later refresh does the rebuild.
    if (rowsDirty && ! busy)
        rebuildRows();

    // Taken after a possible rebuild, since the test below needs the new rows' bounds. Rows out of
    // view catch up at the first refresh after they are scrolled in.
    const auto visibleArea = viewport.getViewArea();
    for (auto& row : rows)
        if (row->getBounds().intersects (visibleArea))
            row->refresh();

    const auto ctx = depthFormatter.context (target);
    const auto text = ctx.parameter != nullptr ? depthFormatter.parameterValueText (ctx.parameter->getParameterID(), ctx.value)
                                               : juce::String ("--");
    if (text != valueText)
    {
        valueText = text;
        // Limited to the header strip, so a moving value does not redraw the whole list.
        repaint (0, 0, getWidth(), 45);
    }
}

void KnobConnectionsEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth(), height = getHeight();
    drawUsabilityPanel (g, getLocalBounds(), look.getBodyFont(), look.getStrongFont(), title, valueText);

    g.setFont (look.getBodyFont().withHeight (9.5f));
    g.setColour (ExpansionLookAndFeel::muted);
    g.drawText ("SOURCE", 47, 50, 130, 20, juce::Justification::centredLeft, true);
    g.drawText ("DEPTH", 234, 50, 90, 20, juce::Justification::centredLeft, true);
    g.drawHorizontalLine (height - 48, 18.0f, (float) (width - 18));

    g.setFont (look.getBodyFont());
    g.drawText (juce::String ((int) rows.size()) + " connections", 20, height - 41, 200, 30,
                juce::Justification::centredLeft, true);

    if (rows.empty())
    {
        const auto area = viewport.getBounds();
        g.drawText ("No connections", area.withTrimmedLeft (7), juce::Justification::centred, true);
    }
}

void KnobConnectionsEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    closeButton.setBounds (width - 40, 9, 28, 28);
    // The 123 px are 75 above and 48 below, which puts the lower edge on the line drawn at height
    // - 48.
    viewport.setBounds (13, 75, juce::jmax (0, width - 25), juce::jmax (0, height - 123));
    // Leaves out the 8 px of the scroll bar, so that it does not cover the delete buttons.
    const auto containerWidth = juce::jmax (0, viewport.getWidth() - 8);
    rowContainer.setSize (containerWidth, rowPitch * (int) rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowPitch * (int) i, containerWidth, 28);
    openInMatrixButton.setBounds (width - 168, height - 40, 148, 26);
}

void KnobConnectionsEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // The listener hears property changes throughout the state tree; without this test other
    // changes would also have the routes collected again.
    if (tree.hasType (state::assignmentTreeType))
        rowsDirty = true;
}
} // namespace marlume::ui
