/*
 * Builds and runs the wavetable editor around one draft document, its selected frame and an undo
 * history. Commands work on a copy or a validated document, take a checkpoint before the draft is
 * replaced, and then call refresh(), which derives the harmonics, slider ranges, visibility and
 * enabled states from the draft. resized() must follow where the tools panel or the mode changes
 * the layout. Saving and closing go out through the onSave and onClose callbacks, and WAV import
 * comes back asynchronously from a file chooser.
 */
#include "ui/wavetable/authoring/WavetableAuthoringEditorParts.h"
#include "common/FixedDecimalText.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/modulation/ControlPolish.h"
#include "wavetable/authoring/DraftFrames.h"
#include "wavetable/authoring/DraftSave.h"
#include "wavetable/authoring/HarmonicEdit.h"
#include "wavetable/authoring/PitchedImport.h"


#include <cmath>

namespace marlume::ui
{
namespace
{
using wavetable::authoring::DraftFrames;
using wavetable::authoring::HarmonicEdit;

constexpr int scrollBarThickness = 12;
// Below this size the body stops shrinking and the viewport scrolls it instead.
constexpr int minBodyWidth = 900, minBodyHeight = 559;
constexpr int sidePanelWidth = 284;
const juce::String editedText ("Edited draft");

juce::String framesText (int count)
{
    return juce::String (count) + (count == 1 ? " frame" : " frames");
}
} // namespace

juce::Font WavetableAuthoringEditor::inter (bool useMedium, float height)
{
    return MarlumeFonts::makeFont (useMedium ? MarlumeFonts::interMediumTypeface() : MarlumeFonts::interRegularTypeface(), height);
}

//==============================================================================
juce::Label* WavetableAuthoringEditor::Style::createSliderTextBox (juce::Slider& slider)
{
    auto* label = ExpansionLookAndFeel::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centredRight);
    return label;
}

// Puts the value box in the top row at the right and the track below it, from y = 24 to 38. The
// rest of the top row stays free for the caption that Body::paint draws.
juce::Slider::SliderLayout WavetableAuthoringEditor::Style::getSliderLayout (juce::Slider& slider)
{
    juce::Slider::SliderLayout layout;
    const auto w = slider.getWidth();
    layout.sliderBounds = { 0, 24, w, 14 };
    layout.textBoxBounds = { w - 76, 0, 76, 20 };
    return layout;
}

//==============================================================================
WavetableAuthoringEditor::WavetableAuthoringEditor (const Document& document, juce::Font regularFont, juce::Font mediumFont)
    : style (std::make_unique<Style> (regularFont, mediumFont)), regular (regularFont), medium (mediumFont), draft (document)
{
    setName ("Wavetable authoring editor");
    setWantsKeyboardFocus (true);
    setLookAndFeel (style.get());

    body = std::make_unique<Body> (*this);
    graph = std::make_unique<Graph> (*this);
    strip = std::make_unique<FrameStrip> (*this);

    addAndMakeVisible (bodyViewport);
    // false leaves ownership with the unique_ptr. The body joins the editor before any control
    // joins the body, so the controls find the editor's look through their parents.
    bodyViewport.setViewedComponent (body.get(), false);
    bodyViewport.setScrollBarsShown (true, true);
    bodyViewport.setScrollBarThickness (scrollBarThickness);

    body->addAndMakeVisible (*graph);
    stripViewport.setName ("Frame strip scroll");
    stripViewport.setViewedComponent (strip.get(), false);
    stripViewport.setScrollBarsShown (false, true);
    stripViewport.setScrollBarThickness (8);
    body->addAndMakeVisible (stripViewport);

    // Header, mode row and footer.
    nameEditor.setName ("New table name");
    nameEditor.setComponentID ("Wavetable name");
    nameEditor.setInputRestrictions (Document::maxNameLength);
    nameEditor.setSelectAllWhenFocused (true);
    nameEditor.setFont (regular);
    nameEditor.setIndents (9, 6);
    body->addAndMakeVisible (nameEditor); // first: the text takes the look's colour
    nameEditor.setText (draft.name, false);

    setUpButton (importButton, "Import WAV");
    importButton.setTooltip ("Detect a recorded note and extract single cycles, or import a prepared wavetable");
    importButton.onClick = [this] { chooseFile(); };
    setUpButton (toolsButton, "Tools");
    toolsButton.setClickingTogglesState (true);
    toolsButton.onClick = [this] {
        // refresh() shows or hides the panel's controls, then resized() gives the graph and strip
        // their new width.
        refresh (false);
        resized();
    };
    setUpButton (closeButton, "Close");
    closeButton.onClick = [this] {
        // Calls a local copy, so the function stays alive even if the callback destroys this
        // editor and its onClose member.
        if (auto close = onClose)
            close();
    };
    for (auto* button : { &drawButton, &harmonicsButton })
    {
        setUpButton (*button, button->getButtonText());
        button->getProperties().set (ExpansionLookAndFeel::tabProperty, true);
    }
    drawButton.onClick = [this] { setMode (0); };
    harmonicsButton.onClick = [this] { setMode (1); };
    setUpButton (undoButton, "Undo");
    undoButton.onClick = [this] { undo(); };
    setUpButton (redoButton, "Redo");
    redoButton.onClick = [this] { redo(); };
    setUpButton (cancelButton, "Cancel");
    cancelButton.onClick = [this] {
        if (auto close = onClose)
            close();
    };
    setUpButton (saveButton, "Save as new table");
    saveButton.setTooltip ("Save as a new user table");
    saveButton.setComponentID ("Save as new");
    saveButton.getProperties().set (ExpansionLookAndFeel::primaryProperty, true);
    saveButton.onClick = [this] { apply(); };

    // Frame commands.
    setUpButton (addButton, "Add");
    addButton.setComponentID ("Add frame");
    // The frame index is captured by value at the click. On success mutate() selects the index
    // after it; on failure the selection stays.
    addButton.onClick = [this] { mutate ([f = selectedFrame] (Document& d) { return d.addFrame (f); }, selectedFrame + 1); };
    setUpButton (duplicateButton, "Duplicate frame");
    duplicateButton.onClick = [this] { mutate ([f = selectedFrame] (Document& d) { return d.duplicateFrame (f); }, selectedFrame + 1); };
    setUpButton (deleteButton, "Delete frame");
    // -1 keeps the index, and refresh() pulls it back into range: deleting the last of four
    // frames, index 3, leaves index 2 selected.
    deleteButton.onClick = [this] { mutate ([f = selectedFrame] (Document& d) { return d.deleteFrame (f); }, -1); };

    // Harmonics.
    setUpSlider (harmonicSlider, "Harmonic", 1.0, 64.0, 1.0, {});
    harmonicSlider.setValue (1.0, juce::dontSendNotification);
    harmonicSlider.onValueChange = [this] {
        // Ignores changes that come from refresh code setting the slider, not from the user.
        if (refreshing)
            return;
        selectedHarmonic = (int) harmonicSlider.getValue();
        // The frame has not changed, so the cached analysis still holds and a full refresh() is
        // not needed.
        refreshHarmonicControls();
        graph->repaint();
    };
    setUpSlider (amplitudeSlider, "Harmonic amplitude", 0.0, 100.0, 0.1, "%");
    setUpSlider (phaseSlider, "Harmonic phase", -180.0, 180.0, 1.0, " deg");
    for (auto* slider : { &amplitudeSlider, &phaseSlider })
    {
        // One checkpoint at the start covers the whole drag. The flag tells
        // harmonicSliderChanged() not to add another for each step; a value typed into the text
        // box has no drag and takes its own.
        slider->onDragStart = [this] {
            checkpoint();
            harmonicGesture = true;
        };
        slider->onDragEnd = [this] { harmonicGesture = false; };
    }
    amplitudeSlider.onValueChange = [this] { harmonicSliderChanged (true); };
    phaseSlider.onValueChange = [this] { harmonicSliderChanged (false); };

    // Side panel.
    sectionBox.setName ("Tools section");
    // Item ids run from 1, and refresh() picks the visible controls by them: 1 Shape, 2 Frames, 3
    // Import WAV.
    sectionBox.addItemList ({ "Shape", "Frames", "Import WAV" }, 1);
    sectionBox.setSelectedId (1, juce::dontSendNotification);
    sectionBox.onChange = [this] {
        refresh (false);
        resized();
    };

    scopeBox.setName ("Bake scope");
    scopeBox.addItemList ({ "Selected frame", "All frames" }, 1);
    scopeBox.setSelectedId (1, juce::dontSendNotification);
    setUpSlider (bendSlider, "Bend", -100.0, 100.0, 1.0, "%");
    setUpSlider (foldSlider, "Fold", 0.0, 100.0, 1.0, "%");
    setUpSlider (shapePhaseSlider, "Phase", -360.0, 360.0, 1.0, " deg");
    setUpButton (applyButton, "Bake to frames");
    applyButton.onClick = [this] { bake(); };
    transformBox.setName ("Frame transform");
    transformBox.addItemList ({ "Invert", "Reverse cycle", "Reverse frame order" }, 1);
    transformBox.setSelectedId (1, juce::dontSendNotification);
    setUpButton (transformButton, "Transform");
    transformButton.onClick = [this] { transform(); };

    setUpButton (newTableButton, "New table");
    newTableButton.onClick = [this] { newTable(); };
    setUpButton (copyTableButton, "Copy current table");
    copyTableButton.setTooltip ("Replace the draft with the full original table; Undo restores this draft");
    copyTableButton.onClick = [this] {
        if (sourceTable.has_value())
        {
            const auto table = *sourceTable;
            replaceDraft (table);
        }
    };
    setUpSlider (frameSlider, "Frame", 1.0, 2.0, 1.0, {});
    frameSlider.onValueChange = [this] { frameSliderChanged(); };
    setUpSlider (targetSlider, "Target frame count", 1.0, 256.0, 1.0, {});
    targetSlider.onValueChange = [this] {
        // Interpolating to the present count would change nothing, so the button is live just for
        // a different target.
        interpolateButton.setEnabled ((int) targetSlider.getValue() != draft.getFrameCount());
    };
    setUpButton (interpolateButton, "Interpolate");
    interpolateButton.onClick = [this] { interpolate(); };
    setUpSlider (firstSlider, "First frame", 1.0, 2.0, 1.0, {});
    setUpSlider (lastSlider, "Last frame", 1.0, 2.0, 1.0, {});
    firstSlider.onValueChange = [this] {
        if (refreshing)
            return;
        // The two ends push each other, so the range is never reversed. With 3 to 5 set, moving
        // the first to 7 makes it 7 to 7. No notification is sent, or the other slider's handler
        // would run as well.
        if (firstSlider.getValue() > lastSlider.getValue())
            lastSlider.setValue (firstSlider.getValue(), juce::dontSendNotification);
        refresh (false);
    };
    lastSlider.onValueChange = [this] {
        if (refreshing)
            return;
        if (lastSlider.getValue() < firstSlider.getValue())
            firstSlider.setValue (lastSlider.getValue(), juce::dontSendNotification);
        refresh (false);
    };
    setUpButton (keepButton, "Keep range");
    keepButton.setTooltip ("Keep the inclusive frame range across the full oscillator sweep; Undo restores removed frames");
    // The sliders count frames from 1, the document from 0.
    keepButton.onClick = [this] { keepRange ((int) firstSlider.getValue() - 1, (int) lastSlider.getValue() - 1); };

    cycleBox.setName ("Import cycle size");
    cycleBox.setTooltip ("Auto extracts pitch-aligned cycles from a single note. Raw splits the recording without pitch "
                         "analysis. Exact sizes are for prepared wavetables.");
    cycleBox.addItem ("Auto (detect pitch)", 1);
    cycleBox.addItem ("Raw (full WAV)", 2);
    // The size itself is the item id, which chooseFile() reads back. Ids 1 and 2 are the two
    // modes, so a size must stay clear of those.
    for (const auto size : { 64, 128, 256, 512, 1024, 2048 })
        cycleBox.addItem (juce::String (size) + " samples", size);
    cycleBox.setSelectedId (1, juce::dontSendNotification);
    cycleBox.onChange = [this] { importButton.setEnabled (! chooserBusy && cycleBox.getSelectedId() != 0); };
    channelBox.setName ("WAV channel");
    channelBox.addItemList ({ "Mono / stereo mix", "Left channel", "Right channel" }, 1);
    channelBox.setSelectedId (1, juce::dontSendNotification);

    normalizeToggle.setTooltip ("Normalize when applying Shape, importing WAV, or saving");
    removeDcToggle.setTooltip ("Remove DC when applying Shape, importing WAV, or saving");

    // Added hidden; refresh() shows the ones that belong to the open section.
    for (auto* c : std::initializer_list<juce::Component*> { &sectionBox, &scopeBox, &transformBox, &cycleBox, &channelBox,
                                                             &normalizeToggle, &removeDcToggle })
        body->addChildComponent (*c);
    normalizeToggle.setName ("Normalize");
    removeDcToggle.setName ("Remove DC");

    statusLabel.setName ("Wavetable status");
    statusLabel.setFont (regular.withHeight (11.5f));
    statusLabel.setColour (juce::Label::textColourId, ExpansionLookAndFeel::muted);
    statusLabel.setBorderSize ({});
    // Keeps long messages from being squeezed. What does not fit can be read in the tooltip that
    // showStatus() sets.
    statusLabel.setMinimumHorizontalScale (1.0f);
    body->addAndMakeVisible (statusLabel);

    // The frame-range defaults: the whole table.
    refresh (true);
    showStatus ("USER");
    // Comes last because it leads to resized(), which lays out the body, graph and strip and needs
    // them all to exist.
    setSize (defaultWidth, defaultHeight);
}

// The viewports do not own their contents, so they let go of them before the members are
// destroyed. The look is detached while the style object is still alive, since JUCE expects no
// component to be using a look that is being deleted.
WavetableAuthoringEditor::~WavetableAuthoringEditor()
{
    chooser.reset();
    stripViewport.setViewedComponent (nullptr, false);
    bodyViewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

void WavetableAuthoringEditor::setUpSlider (juce::Slider& slider, const juce::String& name, double min, double max, double step,
                                           const juce::String& suffix)
{
    // A child first: the text box is made by the look the slider inherits,
    // and a look that arrives later does not remake it.
    body->addChildComponent (slider);
    slider.setName (name);
    slider.setTooltip (name);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 76, 20);
    // A wheel move over a slider then scrolls the body instead of changing a value by accident.
    slider.setScrollWheelEnabled (false);
    slider.setRange (min, max, step);
    slider.setTextValueSuffix (suffix);
}

void WavetableAuthoringEditor::setUpButton (juce::Button& button, const juce::String& name)
{
    button.setName (name);
    // Keeps a tooltip the button already has; callers that want other words set them after this
    // call.
    if (button.getTooltip().isEmpty())
        button.setTooltip (name);
    body->addChildComponent (button);
    button.setVisible (true);
}

// Searches the body's direct children by name or component ID and returns the first match, or
// null. The strip sits inside its own viewport, so it is not found here, but that viewport is.
juce::Component* WavetableAuthoringEditor::findControl (const juce::String& name) const
{
    for (auto* child : body->getChildren())
        if (child->getName() == name || child->getComponentID() == name)
            return child;
    return nullptr;
}

//==============================================================================
// Draft and history

void WavetableAuthoringEditor::checkpoint()
{
    history.checkpoint ({ draft, selectedFrame, nameEditor.getText() });
}

// Swaps the present state with one from the history, in either direction. Nothing happens when
// there is no step to take.
void WavetableAuthoringEditor::restore (bool towardsRedo)
{
    if (towardsRedo ? ! history.canRedo() : ! history.canUndo())
        return;

    // Ends a drag in progress; its next move would otherwise write into the restored draft without
    // a checkpoint.
    graph->drawing = false;
    harmonicGesture = false;
    // Handed to the history so that the opposite command can come back to it.
    Snapshot current { draft, selectedFrame, nameEditor.getText() };
    auto taken = towardsRedo ? history.redo (std::move (current)) : history.undo (std::move (current));
    if (! taken.has_value())
        return;

    draft = std::move (taken->document);
    selectedFrame = taken->selectedFrame;
    nameEditor.setText (taken->nameText, false);
    // The shaping amounts are not part of a snapshot. Left standing, they would go along with the
    // next bake or save of a draft they were not set for.
    for (auto* slider : { &shapePhaseSlider, &bendSlider, &foldSlider })
        slider->setValue (0.0, juce::dontSendNotification);
    // The restored draft may have another frame count, so the range sliders start over too.
    refresh (true);
    scrollStripToSelection();
    showStatus ("Restored draft");
}

void WavetableAuthoringEditor::undo()
{
    restore (false);
}

void WavetableAuthoringEditor::redo()
{
    restore (true);
}

// Puts a whole new document in place of the draft as one undoable step. A document that fails
// validation leaves draft, name and history as they were, and just its message is shown.
void WavetableAuthoringEditor::replaceDraft (const Document& document)
{
    const auto result = document.validate();
    if (result.wasOk())
    {
        graph->drawing = false;
        harmonicGesture = false;
        // Must precede the assignment below, as it saves the old draft and the name still in the
        // text box.
        checkpoint();
        draft = document;
        selectedFrame = 0;
        for (auto* slider : { &shapePhaseSlider, &bendSlider, &foldSlider })
            slider->setValue (0.0, juce::dontSendNotification);
        nameEditor.setText (draft.name, false);
        refresh (true);
        scrollStripToSelection();
    }
    report (result);
}

void WavetableAuthoringEditor::report (const juce::Result& result)
{
    showStatus (result.failed() ? result.getErrorMessage() : editedText);
}

void WavetableAuthoringEditor::showStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setTooltip (text);
}

// Runs an operation on a copy of the draft and takes the copy over when it succeeds. A failure
// changes neither the draft nor the history. newSelection is the frame to select afterwards, or
// negative to keep the index.
template <typename Operation>
bool WavetableAuthoringEditor::mutate (Operation&& operation, int newSelection)
{
    auto next = draft;
    const auto result = operation (next);
    if (result.wasOk())
    {
        // Both counts are read here because the draft is overwritten and next is moved from below.
        const auto oldCount = draft.getFrameCount(), newCount = next.getFrameCount();
        graph->drawing = false;
        checkpoint();
        draft = std::move (next);
        if (newSelection >= 0)
            selectedFrame = newSelection;
        // An edit that keeps the frame count also keeps the user's frame range and target; a new
        // count resets them to the whole table.
        refresh (oldCount != newCount);
        scrollStripToSelection();
    }
    report (result);
    return result.wasOk();
}

void WavetableAuthoringEditor::apply()
{
    if (! onSave)
    {
        showStatus ("No user-bank destination connected.");
        return;
    }

    // The save takes the current shape amounts, conditioning toggles and scope with the draft, and
    // writes its result into a separate document.
    wavetable::authoring::DraftSave save;
    save.settings = bakeOptions();
    save.scope = bakeScope();
    Document saved;
    if (const auto result = save.run (draft, nameEditor.getText(), saved); result.failed())
    {
        report (result);
        return;
    }

    // The callback may hide or replace this editor.
    const auto destination = onSave;
    // The safe pointer turns null if the callback deletes this editor, and the status is then not
    // written. Calling a copy of onSave likewise keeps the function alive should the member be
    // replaced during the call.
    const juce::Component::SafePointer<WavetableAuthoringEditor> safe (this);
    const auto result = destination (saved);
    if (safe != nullptr)
        safe->showStatus (result.wasOk() ? "Created " + saved.name : result.getErrorMessage());
}

void WavetableAuthoringEditor::setSourceTable (const Document& table)
{
    // Its presence is what lets refresh() show the copy button in the Frames section.
    sourceTable = table;
    refresh (false);
    resized();
}

//==============================================================================
// Commands

wavetable::authoring::Bake WavetableAuthoringEditor::bakeOptions() const
{
    wavetable::authoring::Bake amounts;
    amounts.phase = shapePhaseSlider.getValue() / 360.0;
    amounts.bend = bendSlider.getValue() / 100.0;
    amounts.fold = foldSlider.getValue() / 100.0;
    amounts.removeDc = removeDcToggle.getToggleState();
    amounts.normalise = normalizeToggle.getToggleState();
    return amounts;
}

// A frame index from 0, or -1 for all frames.
int WavetableAuthoringEditor::bakeScope() const
{
    return scopeBox.getSelectedId() == 2 ? -1 : selectedFrame;
}

void WavetableAuthoringEditor::bake()
{
    const auto amounts = bakeOptions();
    // The sliders go back to zero only after a successful bake, so a second press does not apply
    // the same shape again, while a failed one keeps the amounts.
    if (mutate ([amounts, scope = bakeScope()] (Document& d) { return d.bake (amounts, scope); }, -1))
        for (auto* slider : { &shapePhaseSlider, &bendSlider, &foldSlider })
            slider->setValue (0.0, juce::dontSendNotification);
}

void WavetableAuthoringEditor::transform()
{
    // Box ids 1..3 become the enum's 0..2. The limit also covers id 0, which a box without a
    // selection reports.
    const auto kind = (wavetable::authoring::FrameTransform) juce::jlimit (0, 2, transformBox.getSelectedId() - 1);
    // Frame order is a property of the whole table, so the scope box is not consulted for it.
    const auto scope = kind == wavetable::authoring::FrameTransform::reverseFrameOrder ? -1 : bakeScope();
    mutate ([kind, scope] (Document& d) { return d.transform (kind, scope); }, -1);
}

void WavetableAuthoringEditor::newTable()
{
    replaceDraft (DraftFrames::sineTable());
}

void WavetableAuthoringEditor::interpolate()
{
    const auto target = (int) targetSlider.getValue();
    // Worked out from the count before the change, as mutate() needs the new selection up front.
    const auto selection = DraftFrames::interpolatedSelection (target, draft.getFrameCount(), selectedFrame);
    mutate ([target] (Document& d) { return d.interpolateFrames (target); }, selection);
}

// Both ends are indices from 0 and inclusive. The new selection is derived from the old one before
// any frames go.
void WavetableAuthoringEditor::keepRange (int first, int last)
{
    const auto selection = DraftFrames::keptSelection (selectedFrame, first, last);
    mutate ([first, last] (Document& d) { return d.keepFrames (first, last); }, selection);
}

void WavetableAuthoringEditor::setMode (int newMode)
{
    // Any value but 1 means drawing.
    mode = newMode == 1 ? 1 : 0;
    graph->drawing = false;
    refresh (false);
    // The graph is 56 pixels shorter in harmonics mode, which makes room for the three sliders.
    resized();
}

// Edits one harmonic from the slider that moved. The other slider is not read; the cached analysis
// of the harmonic is passed along instead. Does nothing while a refresh sets the sliders or when
// there are no harmonics.
void WavetableAuthoringEditor::harmonicSliderChanged (bool amplitudeMoved)
{
    if (refreshing || harmonicCache.empty())
        return;

    // selectedHarmonic counts from 1 and is limited to the cache before 1 is taken off for the
    // index.
    const auto& analysed = harmonicCache[(std::size_t) juce::jlimit (1, (int) harmonicCache.size(), selectedHarmonic) - 1];
    const auto edit = amplitudeMoved ? HarmonicEdit::fromAmplitudeSlider (analysed, amplitudeSlider.getValue())
                                     : HarmonicEdit::fromPhaseSlider (analysed, phaseSlider.getValue());
    auto next = draft;
    const auto result = edit.applyTo (next, selectedFrame, selectedHarmonic);
    if (result.wasOk())
    {
        // Inside a drag the checkpoint was taken at its start. Either way it comes before the
        // draft is replaced.
        if (! harmonicGesture)
            checkpoint();
        draft = std::move (next);
    }
    showStatus (edit.statusText (result));
    // Runs after a failure too, which puts the slider back to what the draft holds.
    refresh (false);
}

void WavetableAuthoringEditor::frameSliderChanged()
{
    if (refreshing)
        return;
    const auto v = (int) frameSlider.getValue();
    // From a count of 1 to an index of 0: value 3 gives frame 2. With a single frame the slider's
    // range still ends at 2, so the limit maps that value to frame 0.
    selectFrame (v < 1 ? 0 : juce::jmin (draft.getFrameCount(), v) - 1);
}

// Accepts an index out of range, since refresh() limits it to the existing frames. A stroke in
// progress ends here, so it cannot run on into the newly selected frame.
void WavetableAuthoringEditor::selectFrame (int frame)
{
    graph->drawing = false;
    selectedFrame = frame;
    refresh (false);
    scrollStripToSelection();
}

//==============================================================================
// WAV import

void WavetableAuthoringEditor::chooseFile()
{
    // One chooser at a time, and none without a cycle choice.
    if (chooserBusy || cycleBox.getSelectedId() == 0)
        return;

    // The settings are read before the dialog opens, so changes made while it is up do not affect
    // this import.
    wavetable::authoring::ImportOptions options;
    const auto cycle = cycleBox.getSelectedId();
    // Ids from 64 up are sizes. Auto gives size 0 with pitch detection, Raw gives 0 without it,
    // and 512 gives 512.
    options.cycleSize = cycle >= 64 ? cycle : 0;
    options.channel = juce::jlimit (0, 2, channelBox.getSelectedId() - 1);
    options.removeDc = removeDcToggle.getToggleState();
    options.normalise = normalizeToggle.getToggleState();
    options.detectPitch = cycle != 2;

    chooserBusy = true;
    importButton.setEnabled (false);
    // Kept as a member because the chooser must outlive this call while its dialog is open.
    chooser = std::make_unique<juce::FileChooser> ("Import WAV wavetable", juce::File(), "*.wav", true);
    const juce::Component::SafePointer<WavetableAuthoringEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, options] (const juce::FileChooser& finished) {
                              // The editor may have been deleted while the dialog was open.
                              if (safe == nullptr)
                                  return;
                              safe->chooserBusy = false;
                              safe->importButton.setEnabled (safe->cycleBox.getSelectedId() != 0);
                              // A cancelled dialog returns an empty File, and nothing is imported.
                              if (const auto file = finished.getResult(); file != juce::File())
                                  safe->importFile (file, options);
                          });
}

// Reads into a local document, so a failed import leaves the draft untouched and shows its
// message. A good one goes through replaceDraft() and can be undone.
juce::Result WavetableAuthoringEditor::importFile (const juce::File& file, const wavetable::authoring::ImportOptions& options)
{
    Document imported;
    wavetable::authoring::PitchImportReport pitch;
    const auto result = wavetable::authoring::importWav (file, options, imported, &pitch);
    if (result.failed())
    {
        report (result);
        return result;
    }

    replaceDraft (imported);
    // Built and shown after replaceDraft(), whose own status text it replaces. The pitch is added
    // when the import reports one above zero.
    auto text = "Imported " + draft.name + " / " + framesText (draft.getFrameCount());
    if (pitch.frequencyHz > 0.0)
        text << " / " << common::fixedDecimalText (pitch.frequencyHz, 2) << " Hz";
    showStatus (text);
    return result;
}

//==============================================================================
// Refresh and layout

void WavetableAuthoringEditor::refreshHarmonicControls()
{
    // The setter restores the former value at the end. Called from within refresh(), this
    // therefore leaves the flag set until refresh() itself is done.
    const juce::ScopedValueSetter<bool> busy (refreshing, true);
    const auto n = (int) harmonicCache.size();
    selectedHarmonic = juce::jlimit (1, juce::jmax (1, n), selectedHarmonic);
    // At least 2 at the top, so the slider never has an empty range.
    harmonicSlider.setRange (1.0, (double) juce::jmax (2, n), 1.0);
    harmonicSlider.setValue (selectedHarmonic, juce::dontSendNotification);
    if (n > 0)
    {
        const auto& h = harmonicCache[(std::size_t) selectedHarmonic - 1];
        // The analysis holds amplitude as a fraction and phase in radians: 0.5 shows as 50 %, pi /
        // 2 as 90 degrees.
        amplitudeSlider.setValue (h.amplitude * 100.0, juce::dontSendNotification);
        phaseSlider.setValue (h.phase * 180.0 / juce::MathConstants<double>::pi, juce::dontSendNotification);
    }
}

// Brings the controls, cache and pictures in line with the draft, and is needed after each change
// to draft, selection, mode or tool section. resetRanges also sets the target count and the first
// and last frame to the whole table; pass true when the frame count may have changed.
void WavetableAuthoringEditor::refresh (bool resetRanges)
{
    const juce::ScopedValueSetter<bool> busy (refreshing, true);
    const auto count = draft.getFrameCount();
    const auto rangeTop = (double) juce::jmax (2, count);

    if (resetRanges)
    {
        targetSlider.setValue (count, juce::dontSendNotification);
        firstSlider.setRange (1.0, rangeTop, 1.0);
        lastSlider.setRange (1.0, rangeTop, 1.0);
        firstSlider.setValue (1.0, juce::dontSendNotification);
        lastSlider.setValue (count, juce::dontSendNotification);
    }

    // Comes before the analysis and the repaints below, which use the index as it stands.
    selectedFrame = juce::jlimit (0, juce::jmax (0, count - 1), selectedFrame);
    frameSlider.setRange (1.0, rangeTop, 1.0);
    frameSlider.setValue (selectedFrame + 1, juce::dontSendNotification);
    frameSlider.setEnabled (count >= 2);

    harmonicCache = draft.harmonics (selectedFrame);
    refreshHarmonicControls();

    drawButton.setToggleState (mode == 0, juce::dontSendNotification);
    harmonicsButton.setToggleState (mode == 1, juce::dontSendNotification);
    for (auto* slider : { &harmonicSlider, &amplitudeSlider, &phaseSlider })
        slider->setVisible (mode == 1);

    const auto tools = toolsButton.getToggleState();
    // The sections share one area of the panel, so a control is visible just when its own section
    // is open. The two conditioning toggles serve both Shape and Import WAV, hence the test for
    // anything but Frames.
    const auto section = sectionBox.getSelectedId();
    sectionBox.setVisible (tools);
    for (auto* c : std::initializer_list<juce::Component*> { &transformBox, &transformButton, &shapePhaseSlider, &bendSlider,
                                                             &foldSlider, &scopeBox, &applyButton })
        c->setVisible (tools && section == 1);
    for (auto* c : std::initializer_list<juce::Component*> { &newTableButton, &frameSlider, &targetSlider, &interpolateButton,
                                                             &firstSlider, &lastSlider, &keepButton })
        c->setVisible (tools && section == 2);
    copyTableButton.setVisible (tools && section == 2 && sourceTable.has_value());
    cycleBox.setVisible (tools && section == 3);
    channelBox.setVisible (tools && section == 3);
    normalizeToggle.setVisible (tools && section != 2);
    removeDcToggle.setVisible (tools && section != 2);

    addButton.setEnabled (count < Document::maxFrames);
    duplicateButton.setEnabled (count < Document::maxFrames);
    deleteButton.setEnabled (count >= 2);
    firstSlider.setEnabled (count >= 2);
    lastSlider.setEnabled (count >= 2);
    // Keeping the full range would remove nothing: with 8 frames, 1 to 8 disables the button and 2
    // to 8 enables it.
    keepButton.setEnabled (firstSlider.getValue() > 1.0 || (int) lastSlider.getValue() < count);
    interpolateButton.setEnabled ((int) targetSlider.getValue() != count);
    undoButton.setEnabled (history.canUndo());
    redoButton.setEnabled (history.canRedo());

    sizeStrip();
    strip->repaint();
    graph->repaint();
    body->repaint();
}

void WavetableAuthoringEditor::sizeStrip()
{
    // One pitch for each frame less the 12 pixels that would trail the last one, but no narrower
    // than the viewport, so the strip fills it.
    strip->setSize (juce::jmax (stripViewport.getWidth(), draft.getFrameCount() * FrameStrip::pitch - 12), FrameStrip::height);
}

// Scrolls no further than needed: to the thumbnail's left edge if it is hidden on the left, to its
// right edge if on the right, and not at all if it fits the view.
void WavetableAuthoringEditor::scrollStripToSelection()
{
    const auto x = selectedFrame * FrameStrip::pitch;
    const auto view = stripViewport.getViewPosition();
    if (x < view.x)
        stripViewport.setViewPosition (x, 0);
    else if (x + FrameStrip::thumbWidth > view.x + stripViewport.getViewWidth())
        stripViewport.setViewPosition (x + FrameStrip::thumbWidth - stripViewport.getViewWidth(), 0);
}

// Lays out the controls, hidden ones included, from the body's size, the tools state and the mode.
void WavetableAuthoringEditor::resized()
{
    bodyViewport.setBounds (getLocalBounds());

    const auto W0 = getWidth(), H0 = getHeight();
    // A bar on one axis takes 12 pixels from the other and can make a second bar necessary, so
    // width and height are tested in turns. At 905 by 550 the height is too small, which leaves
    // 893 of width; that is under 900, so both bars appear and the body becomes 900 by 559.
    const auto h1 = W0 < minBodyWidth ? H0 - scrollBarThickness : H0;
    const auto w1 = h1 < minBodyHeight ? W0 - scrollBarThickness : W0;
    const auto h2 = w1 < minBodyWidth ? H0 - scrollBarThickness : H0;
    const auto w = h2 < minBodyHeight ? W0 - scrollBarThickness : W0;
    const auto W = juce::jmax (minBodyWidth, w);
    const auto H = juce::jmax (minBodyHeight, w < minBodyWidth ? H0 - scrollBarThickness : H0);
    body->setBounds (0, 0, W, H);

    const auto tools = toolsButton.getToggleState();
    // R is the right edge of the drawing area, X the left edge of the panel's 260 pixel column,
    // and L a third of the room for the harmonic sliders. With R = 900, L is 276 and the sliders
    // start at 19, 311 and 603.
    const auto R = tools ? W - sidePanelWidth : W;
    const auto X = W - 281;
    const auto L = (R - 72) / 3;

    closeButton.setBounds (W - 40, 8, 28, 28);
    importButton.setBounds (W - 310, 8, 135, 29);
    toolsButton.setBounds (W - 165, 8, 98, 29);
    nameEditor.setBounds (68, 58, W - 333, 30);
    drawButton.setBounds (19, 102, 87, 29);
    harmonicsButton.setBounds (114, 102, 100, 29);
    undoButton.setBounds (R - 95, 102, 28, 28);
    redoButton.setBounds (R - 50, 102, 28, 28);
    graph->setBounds (19, 142, R - 40, mode == 1 ? H - 380 : H - 324);
    harmonicSlider.setBounds (19, H - 226, L, 42);
    amplitudeSlider.setBounds (L + 35, H - 226, L, 42);
    // Takes the pixels lost when L was rounded down, so the row ends 21 short of R at any width.
    phaseSlider.setBounds (2 * L + 51, H - 226, R - 2 * L - 72, 42);
    addButton.setBounds (R - 124, H - 172, 28, 28);
    duplicateButton.setBounds (R - 88, H - 172, 28, 28);
    deleteButton.setBounds (R - 52, H - 172, 28, 28);
    stripViewport.setBounds (19, H - 136, R - 40, 79);

    sectionBox.setBounds (X, 102, 260, 28);
    scopeBox.setBounds (X, 142, 260, 28);
    bendSlider.setBounds (X, 184, 260, 42);
    foldSlider.setBounds (X, 232, 260, 42);
    shapePhaseSlider.setBounds (X, 280, 260, 42);
    applyButton.setBounds (X, 332, 260, 28);
    transformBox.setBounds (X, 374, 160, 28);
    transformButton.setBounds (W - 113, 374, 92, 28);
    controlPolish::setToggleBounds (normalizeToggle, { X, 432, 124, 28 });
    controlPolish::setToggleBounds (removeDcToggle, { W - 145, 432, 124, 28 });
    // These bounds overlap those of the Shape section above, which works because refresh() shows
    // one section at a time.
    newTableButton.setBounds (X, 142, 260, 28);
    copyTableButton.setBounds (X, 180, 260, 28);
    frameSlider.setBounds (X, 224, 260, 42);
    targetSlider.setBounds (X, 272, 260, 42);
    interpolateButton.setBounds (X, 320, 260, 28);
    firstSlider.setBounds (X, 358, 260, 42);
    lastSlider.setBounds (X, 406, 260, 42);
    keepButton.setBounds (X, 458, 260, 28);
    cycleBox.setBounds (X, 168, 260, 28);
    channelBox.setBounds (X, 240, 260, 28);
    cancelButton.setBounds (W - 250, H - 34, 91, 27);
    saveButton.setBounds (W - 148, H - 34, 127, 27);
    statusLabel.setBounds (19, H - 35, W - 281, 26);

    // The viewport's width may have changed, and with it the strip's least width and which
    // thumbnails are in view.
    sizeStrip();
    scrollStripToSelection();
    body->repaint();
}

// Handles Escape, undo and redo, and passes other keys on by returning false.
bool WavetableAuthoringEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        // The callback may delete the editor, so no member is used after it.
        if (auto close = onClose)
            close();
        return true;
    }

    const auto code = key.getKeyCode();
    // Command on macOS, Ctrl elsewhere. Key code and typed character are both checked in either
    // case, so a match in one is enough; Shift then turns undo into redo.
    if (key.getModifiers().isCommandDown() && (code == 'z' || code == 'Z' || key.getTextCharacter() == 'z' || key.getTextCharacter() == 'Z'))
    {
        if (key.getModifiers().isShiftDown())
            redo();
        else
            undo();
        return true;
    }
    return false;
}
} // namespace marlume::ui
