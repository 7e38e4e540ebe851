/*
 * Shows one macro and keeps its parts in step with the program: the knob with its parameter, the
 * name label with the name the host stores, and the source handle with the macro's destinations. A
 * typed name goes to the host through commitName and, if refused, waits in pendingName for
 * retryPendingRename. In the other direction the state's listener callbacks only mark nameChanged,
 * and refreshUiFrame or visibilityChanged turns the mark into a refreshMacroName. The knob's mouse
 * events also arrive here and switch the caption between its text and the value. The plain and the
 * synth36 layout are both carried out by resized.
 */
#include "ui/controls/MacroControl.h"
#include "common/FixedDecimalText.h"

#include "ui/controls/KnobControl.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"

#include <BinaryData.h>

namespace marlume::ui
{
namespace
{
const juce::Identifier macroNamesType ("macro_names");
} // namespace

MacroControl::SourceHandle::SourceHandle (MacroControl& owner) : macro (owner)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void MacroControl::SourceHandle::paint (juce::Graphics& g)
{
    const auto lit = macro.host.hasModulationDestinations (macro.source);
    const auto area = getLocalBounds().toFloat();
    if (macro.synth36Style)
    {
        const auto image = lit ? juce::ImageCache::getFromMemory (BinaryData::marlume_macro_enable_6x10_x2_png,
                                                                  BinaryData::marlume_macro_enable_6x10_x2_pngSize)
                               : juce::ImageCache::getFromMemory (BinaryData::marlume_macro_disable_6x10_x2_png,
                                                                  BinaryData::marlume_macro_disable_6x10_x2_pngSize);
        // An image that fails to load is invalid, and painting falls through to the plain ellipses
        // below.
        if (image.isValid())
        {
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
            return;
        }
    }
    if (lit)
    {
        g.setColour (ModulationSourceDrag::getSourceColour (macro.source).withAlpha (0.92f));
        g.fillEllipse (area.reduced (juce::jmin (1.5f, area.getWidth() * 0.5f), juce::jmin (1.5f, area.getHeight() * 0.5f)));
    }
    else
    {
        g.setColour (mutedTextColour.withAlpha (0.28f));
        g.drawEllipse (area.reduced (juce::jmin (2.5f, area.getWidth() * 0.5f), juce::jmin (2.5f, area.getHeight() * 0.5f)), 0.9f);
    }
}

void MacroControl::SourceHandle::mouseDown (const juce::MouseEvent& event)
{
    dragStarted = false;
    if (event.mods.isPopupMenu())
        macro.host.showSourceAssignmentsMenu (macro.source, this, macro.parameterId);
}

void MacroControl::SourceHandle::mouseDrag (const juce::MouseEvent& event)
{
    // mouseDown and mouseUp both clear dragStarted, so every press has to pass the threshold anew.
    ModulationSourceDrag::dragFromHandle (*this, macro.source, event, dragThreshold, dragStarted);
}

void MacroControl::SourceHandle::mouseUp (const juce::MouseEvent&)
{
    dragStarted = false;
}

// Source numbers map to names by fixed offsets: source 8 passes 1 to the name label and uses name
// index 0 at the host, source 9 passes 2 and uses index 1.
MacroControl::MacroControl (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& captionText,
                            ControlHost& editor, int sourceIndex)
    : host (editor), parameterState (state), caption (captionText), parameterId (id), source (sourceIndex),
      macroNameLabel (sourceIndex - 7, MarlumeFonts::interRegular (11.5f)), knob (state, id, editor)
{
    setComponentID (id);

    captionLabel.setText (captionText, juce::dontSendNotification);
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setFont (MarlumeFonts::interRegular (12.5f));
    captionLabel.setColour (juce::Label::textColourId, juce::Colour (0xFF151517));
    captionLabel.setBorderSize ({});
    captionLabel.setInterceptsMouseClicks (false, false);

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setColour (juce::Slider::rotarySliderFillColourId, ModulationSourceDrag::getSourceColour (sourceIndex));
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xFF3A424B));
    knob.setColour (juce::Slider::thumbColourId, secondaryAccentColour);
    knob.setColour (juce::Slider::textBoxTextColourId, textColour);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    knob.ownsPopupMenu = true;
    // Knob events reach the mouse handlers below through this listener, so they tell the knob from
    // the control itself by eventComponent; false leaves out the knob's own child components.
    knob.addMouseListener (this, false);

    macroNameLabel.onTextChange = [this] { commitName(); };
    // Listening starts before the first read, so a change that arrives between the two is marked
    // and not lost.
    state.state.addListener (this);
    refreshMacroName();

    // Added hidden; resized decides when the caption shows.
    addChildComponent (captionLabel);
    addAndMakeVisible (macroNameLabel);
    addAndMakeVisible (knob);
    addAndMakeVisible (sourceHandle);
}

MacroControl::~MacroControl()
{
    parameterState.state.removeListener (this);
    // The callback goes before the editor closes, so tearing down can't commit a half-typed name.
    macroNameLabel.onTextChange = nullptr;
    macroNameLabel.hideEditor (true);
    knob.setLookAndFeel (nullptr);
    knob.removeMouseListener (this);
}

//==============================================================================
// Name

void MacroControl::refreshMacroName()
{
    // Value trees compare by identity, so this holds after a replacement even when the contents
    // are equal. It also holds on the constructor's call, while shownStateTree is still an invalid
    // tree.
    if (parameterState.state != shownStateTree)
    {
        // The whole state was replaced: what was being typed belongs to the old one.
        macroNameLabel.hideEditor (true);
        pendingName.reset();
    }
    shownStateTree = parameterState.state;
    // Text being typed is never overwritten by a change to the stored name within the same state.
    if (macroNameLabel.isBeingEdited())
        return;

    // A rename still waiting to be written wins over the stored name, otherwise the label would
    // jump back to the old one.
    const auto name = pendingName.has_value() ? *pendingName : host.getMacroName (source - 8);
    macroNameLabel.setText (name, juce::dontSendNotification);
    macroNameLabel.setTooltip (caption + (name.isNotEmpty() ? ": " + name : juce::String()) + "\nDouble-click to rename");
}

void MacroControl::commitName()
{
    // A name typed against a replaced state is not written; refreshMacroName then shows the new
    // state's name.
    if (shownStateTree == parameterState.state)
    {
        const auto typed = macroNameLabel.getText();
        if (host.setMacroName (source - 8, typed))
            pendingName.reset();
        else
            pendingName = typed; // busy: shown as typed, written on a later frame
    }
    refreshMacroName();
}

void MacroControl::retryPendingRename()
{
    if (! pendingName.has_value())
        return;
    if (shownStateTree != parameterState.state)
    {
        refreshMacroName(); // replaced: the typed name is dropped
        return;
    }
    // On another refusal pendingName stays set and the label keeps the typed text for the next
    // try.
    if (host.setMacroName (source - 8, *pendingName))
    {
        pendingName.reset();
        refreshMacroName();
    }
}

void MacroControl::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree.hasType (macroNamesType))
        nameChanged.mark();
}

void MacroControl::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    // The child is tested, not its parent: adding or removing the whole names node fires no
    // property change, so it needs its own mark.
    if (child.hasType (macroNamesType))
        nameChanged.mark();
}

void MacroControl::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    if (child.hasType (macroNamesType))
        nameChanged.mark();
}

// After a replacement any name may differ, so there is no type to test. The listener sits on the
// parameterState.state object itself and stays attached to whatever tree is assigned to it.
void MacroControl::valueTreeRedirected (juce::ValueTree&)
{
    nameChanged.mark();
}

void MacroControl::refreshUiFrame (double)
{
    if (nameChanged.take())
        refreshMacroName();
}

void MacroControl::visibilityChanged()
{
    // Hidden controls miss the frames: a name changed meanwhile shows at once.
    if (isVisible() && nameChanged.take())
        refreshMacroName();
}

//==============================================================================
// Value readout and menus

void MacroControl::updateDragValueLabel()
{
    // A knob value of 0.375 reads "37.5%".
    captionLabel.setText (common::fixedDecimalText (knob.getValue() * 100.0, 1) + "%", juce::dontSendNotification);
}

void MacroControl::showCaption()
{
    captionLabel.setText (caption, juce::dontSendNotification);
}

void MacroControl::mouseEnter (const juce::MouseEvent& event)
{
    if (event.eventComponent != &knob)
        return;
    knobHovered = true;
    updateDragValueLabel();
}

// Leaving the knob in mid-drag keeps the value on show; mouseUp restores the caption if the
// pointer is still outside.
void MacroControl::mouseExit (const juce::MouseEvent& event)
{
    if (event.eventComponent != &knob)
        return;
    knobHovered = false;
    if (! knobDragging)
        showCaption();
}

// The menu test comes before the component test, so the control's own area and the knob both open
// it. It returns before knobDragging is set, which keeps mouseDrag from treating the press as a
// value drag.
void MacroControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        host.showSourceAssignmentsMenu (source, this, parameterId);
        return;
    }
    if (event.eventComponent != &knob)
        return;
    knobDragging = true;
    updateDragValueLabel();
}

void MacroControl::mouseDrag (const juce::MouseEvent& event)
{
    if (event.eventComponent == &knob && knobDragging)
        updateDragValueLabel();
}

void MacroControl::mouseUp (const juce::MouseEvent& event)
{
    if (event.eventComponent != &knob)
        return;
    knobDragging = false;
    if (knobHovered)
        updateDragValueLabel();
    else
        showCaption();
}

//==============================================================================
// Style and layout

void MacroControl::enableSynth36FilmstripStyle()
{
    if (synth36Style)
        return;
    synth36Style = true;
    knob.getProperties().set ("synth36Filmstrip", true);
    knob.setLookAndFeel (&getMarlumeRotaryLookAndFeel());
    // The angles are radians clockwise from the top: 215 to 505 degrees, a sweep of 290 with its
    // middle, 360, pointing straight up. The last argument stops the knob at its ends instead of
    // wrapping.
    knob.setRotaryParameters (3.752458f, 8.813913f, true);
    knob.setMouseDragSensitivity (420);
    resized();
    repaint();
}

// The control's bounds become the union of its parts, and each part is stored relative to that
// union's corner. A knob at (100, 50, 36, 36) and a handle at (140, 60, 6, 10) without a caption
// give a handle at y 59, a name at (83, 28, 58, 14) and bounds of (83, 28, 63, 58); the knob is
// then kept as (17, 22, 36, 36). The rectangles take effect only in synth36 style, which may be
// enabled before or after this call.
void MacroControl::setSynth36LayoutBounds (juce::Rectangle<int> knobArea, juce::Rectangle<int> handleArea,
                                           juce::Rectangle<int> captionArea)
{
    const auto handle = handleArea.translated (0, -1);
    auto area = knobArea.isEmpty() ? handle : handle.isEmpty() ? knobArea : knobArea.getUnion (handle);
    const juce::Rectangle<int> name (knobArea.getX() - 17, knobArea.getY() - 22, 58, 14);
    area = area.isEmpty() ? name : area.getUnion (name);

    // Cleared first, so a call without a caption area makes resized hide a caption placed earlier.
    captionBounds = {};
    if (! captionArea.isEmpty())
    {
        area = area.getUnion (captionArea);
        captionBounds = captionArea - area.getPosition();
        captionLabel.setFont (MarlumeFonts::interRegular (12.5f));
        captionLabel.setColour (juce::Label::textColourId, juce::Colour (0xFF151517));
        captionLabel.setBorderSize ({});
    }

    // These offsets must wait until the area is final, because the caption can still move its
    // corner.
    knobBounds = knobArea - area.getPosition();
    handleBounds = handle - area.getPosition();
    nameBounds = name - area.getPosition();
    synth36Layout = true;
    setBounds (area);
    // setBounds lays the children out only when the size changes, but the parts may have moved
    // inside an unchanged size.
    resized();
    repaint();
}

void MacroControl::resized()
{
    if (synth36Style)
    {
        macroNameLabel.setVisible (synth36Layout);
        macroNameLabel.setBounds (nameBounds);
        captionLabel.setVisible (captionBounds.getWidth() > 0 && captionBounds.getHeight() > 0);
        captionLabel.setBounds (captionBounds);
        if (synth36Layout)
        {
            knob.setBounds (knobBounds);
            sourceHandle.setBounds (handleBounds);
            sourceHandle.setVisible (true);
            // Where the handle overlaps the knob it has to lie on top to get the clicks; false
            // leaves the keyboard focus alone.
            sourceHandle.toFront (false);
        }
        else
        {
            // Until setSynth36LayoutBounds has supplied rectangles, the knob fills the control and
            // the handle and name stay hidden.
            sourceHandle.setVisible (false);
            knob.setBounds (getLocalBounds());
        }
        return;
    }

    const auto w = getWidth(), h = getHeight();
    // The knob is a square at the bottom, with at least 16 pixels kept above it for name and
    // handle. At 60 by 80 the side is 60, the name gets (0, 0, 48, 20), the handle (50, 4, 8, 12)
    // and the knob (0, 20, 60, 60). Heights too small for this leave a side of 1, never a negative
    // one.
    auto side = juce::jmin (h - 16, w);
    if (side < 2)
        side = 1;
    const auto r = juce::jmin (w, 12);
    sourceHandle.setVisible (true);
    sourceHandle.setBounds (w - r + (r - 8) / 2, (h - side - 12) / 2, 8, 12);
    macroNameLabel.setVisible (true);
    macroNameLabel.setBounds (0, 0, w - r, h - side);
    captionLabel.setVisible (false);
    knob.setBounds ((w - side) / 2, h - side, side, side);
}
} // namespace marlume::ui
