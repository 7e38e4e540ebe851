/*
 * Shows and edits the split of the effect rack into lanes A and B, as a full view with chains of
 * effects or as a small mix view with four sliders. User actions change the local settings or just
 * ask for a change, and report it through callbacks; setModel brings the resulting state back
 * without notifying anyone. The node buttons are reused and moved between the two chains on each
 * setModel. resized decides what is visible as well as where it goes, so a change of view or
 * routing has to run it.
 */
#include "ui/fx/ParallelFxEditor.h"
#include "common/FixedDecimalText.h"

#include "ui/modulation/PopupDrawing.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
using fx::ParallelFxBranch;
using Layout = ParallelFxEditorLayout;

// Limit used by the assignment menu when it decides whether a lane can take one more effect.
constexpr int maxNodesPerLane = 8;

/** The number a typed text holds, from its first digit, sign or point; none
    without a digit or when it does not read as a finite value. */
std::optional<double> numberIn (const juce::String& text)
{
    // getDoubleValue returns 0 for text without a number, which would look like a typed zero.
    if (! text.containsAnyOf ("0123456789"))
        return std::nullopt;
    // Skips words in front, so "pan 30" reads 30. The finite test below turns away entries too
    // large for a double.
    const auto start = text.indexOfAnyOf ("+-.0123456789");
    const auto value = text.substring (juce::jmax (start, 0)).getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

/** Whole percent, ties to even (0.125 reads 12). */
int percent (double value) { return (int) std::nearbyint (value * 100.0); }

bool isLeftPress (const juce::MouseEvent& event) { return ! event.mods.isPopupMenu(); }
} // namespace

//==============================================================================
bool ParallelFxEditor::Node::isActive() const noexcept
{
    // Asks for more than the snapshot's own flag: a slot id from 1 to 16, a positive generation
    // and an instance id. A node that fails is not shown, does not count towards a lane and gets
    // no menu.
    return snapshot.isActive() && snapshot.slotId >= 1 && snapshot.slotId <= 16 && snapshot.generation > 0
           && snapshot.instanceUuid.isNotEmpty();
}

void ParallelFxEditor::Chain::paint (juce::Graphics& g)
{
    // An empty chain draws nothing, which lets the editor's "Empty lane" text show through.
    // Otherwise the line is painted first and the nodes cover it, so it appears in the gaps.
    if (getNumChildComponents() == 0)
        return;
    g.setColour (ExpansionLookAndFeel::muted);
    g.fillRect (0, Layout::chainLineY, getWidth(), 1);
}

void ParallelFxEditor::LaneSlider::mouseDown (const juce::MouseEvent& event)
{
    // The kind of press is remembered, because the modifiers may change before the release and the
    // base slider must not get a drag or release without its press.
    menuPress = ! isLeftPress (event);
    if (! menuPress)
        juce::Slider::mouseDown (event);
}

void ParallelFxEditor::LaneSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (! menuPress)
        juce::Slider::mouseDrag (event);
}

void ParallelFxEditor::LaneSlider::mouseUp (const juce::MouseEvent& event)
{
    // Reading and clearing the flag in one step leaves it ready for the next press.
    if (! std::exchange (menuPress, false))
        juce::Slider::mouseUp (event);
}

void ParallelFxEditor::LaneSlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    // Tests the event itself, since mouseUp may already have cleared menuPress.
    if (isLeftPress (event))
        juce::Slider::mouseDoubleClick (event);
}

//==============================================================================
juce::String ParallelFxEditor::levelText (double gain)
{
    // The negated comparison sends NaN, like zero and negative gains, to "-inf dB" and keeps them
    // away from the logarithm.
    if (! (gain > 0.0))
        return "-inf dB";
    // A gain of 0.5 reads "-6.0 dB" and 2 reads "6.0 dB"; very small gains stop at "-100.0 dB".
    return common::fixedDecimalText (juce::jmax (20.0 * std::log10 (gain), -100.0), 1) + " dB";
}

std::optional<double> ParallelFxEditor::levelFromText (const juce::String& text)
{
    // Checked before the number, as "-inf dB" holds no digit and would be refused.
    if (text.containsIgnoreCase ("inf"))
        return 0.0;
    const auto decibels = numberIn (text);
    if (! decibels)
        return std::nullopt;
    // Mirrors the floor in levelText: -100 dB or less becomes silence, while -6 gives about 0.501.
    return *decibels > -100.0 ? std::pow (10.0, *decibels / 20.0) : 0.0;
}

juce::String ParallelFxEditor::panText (double pan)
{
    // Values under half a percent read as centre, which avoids "0 L" and "0 R". A pan of -0.3
    // reads "30 L".
    if (std::abs (pan) < 0.005)
        return "C";
    return juce::String (percent (std::abs (pan))) + (pan < 0.0 ? " L" : " R");
}

std::optional<double> ParallelFxEditor::panFromText (const juce::String& text)
{
    // A "c" in either case means centre, so "C" and "center" both give 0.
    if (text.containsIgnoreCase ("C"))
        return 0.0;
    const auto amount = numberIn (text);
    if (! amount)
        return std::nullopt;
    // "30 L" gives -0.3, "30 R" and a bare "30" give 0.3. A minus sign without a letter also means
    // left: "-30" gives -0.3.
    return text.containsIgnoreCase ("L") ? -*amount / 100.0 : *amount / 100.0;
}

// The number is lane B's share: 0.25 reads "25% B".
juce::String ParallelFxEditor::blendText (double value) { return juce::String (percent (value)) + "% B"; }

// Does not limit the result: "150" gives 1.5, and the slider brings it back to its maximum of 1.
std::optional<double> ParallelFxEditor::blendFromText (const juce::String& text)
{
    const auto amount = numberIn (text);
    if (! amount)
        return std::nullopt;
    return *amount / 100.0;
}

//==============================================================================
ParallelFxEditor::ParallelFxEditor (juce::Font editorFont) : font (editorFont), look (editorFont, editorFont)
{
    setName ("ParallelFxEditor");
    setLookAndFeel (&look);

    serialButton.setTooltip ("One chain in rack order; all effects and A/B assignments are retained");
    // Stores and reports the choice without touching the layout or the toggle states; the view
    // switches when setModel is called with the new settings.
    serialButton.onClick = [this] {
        settings.enabled = false;
        if (onSettingsChanged)
            onSettingsChanged (settings);
    };
    parallelButton.setTooltip ("Two lanes, up to 8 effects each, with independent level and pan");
    parallelButton.onClick = [this] {
        settings.enabled = true;
        if (onSettingsChanged)
            onSettingsChanged (settings);
    };
    closeButton.setName ("Close FX routing");
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    for (auto* button : { &serialButton, &parallelButton })
        addAndMakeVisible (*button);
    addAndMakeVisible (closeButton);

    // Both lanes are wired by the same code, and lane picks the matching button, viewport, sliders
    // and settings fields.
    for (const auto lane : { ParallelFxBranch::A, ParallelFxBranch::B })
    {
        const juce::String letter (lane == ParallelFxBranch::B ? "B" : "A");
        auto& button = getLaneButton (lane);
        button.setName ("Routing lane " + letter);
        button.setTooltip ("Select lane " + letter);
        button.getProperties().set (ExpansionLookAndFeel::accentProperty, true);
        // Does the same as selectLane and also reports the choice.
        button.onClick = [this, lane] {
            selectedLane = lane;
            laneAButton.setToggleState (lane == ParallelFxBranch::A, juce::dontSendNotification);
            laneBButton.setToggleState (lane == ParallelFxBranch::B, juce::dontSendNotification);
            if (onLaneSelected)
                onLaneSelected (lane);
            repaint();
        };
        addAndMakeVisible (button);

        auto& viewport = getLaneViewport (lane);
        // false leaves ownership of the chain with the editor, so the viewport does not delete it.
        viewport.setViewedComponent (&getChain (lane), false);
        // Long chains scroll sideways; vertical scrolling is off even without a bar.
        viewport.setScrollBarsShown (false, true, false, false);
        viewport.setScrollBarThickness (5);
        addAndMakeVisible (viewport);

        // Member pointers let writeSetting serve all five sliders without knowing which field it
        // fills.
        const auto levelField = lane == ParallelFxBranch::B ? &fx::ParallelFxSettings::levelB : &fx::ParallelFxSettings::levelA;
        const auto panField = lane == ParallelFxBranch::B ? &fx::ParallelFxSettings::panB : &fx::ParallelFxSettings::panA;
        auto& level = lane == ParallelFxBranch::B ? levelB : levelA;
        auto& pan = lane == ParallelFxBranch::B ? panB : panA;

        // The top gain of 2 is about +6 dB, and the default of 1 is 0 dB.
        configure (level, 0.0, 2.0, 1.0, "Lane " + letter + " level");
        level.textFromValueFunction = [] (double value) { return levelText (value); };
        // Text that cannot be read falls back to the current value, so a typing error leaves the
        // slider where it was. The captured reference names the member slider and stays valid
        // after the loop.
        level.valueFromTextFunction = [&level] (const juce::String& text) { return levelFromText (text).value_or (level.getValue()); };
        level.onValueChange = [this, levelField, &level] { writeSetting (levelField, level); };

        configure (pan, -1.0, 1.0, 0.0, "Lane " + letter + " pan");
        pan.textFromValueFunction = [] (double value) { return panText (value); };
        pan.valueFromTextFunction = [&pan] (const juce::String& text) { return panFromText (text).value_or (pan.getValue()); };
        pan.onValueChange = [this, panField, &pan] { writeSetting (panField, pan); };

        // configure has already set a value while the text functions were missing, so the boxes
        // have to be written again with the new format.
        level.updateText();
        pan.updateText();
    }

    configure (blend, 0.0, 1.0, 0.5, "A / B blend");
    blend.setTooltip ("Linear blend between lane A and lane B");
    blend.textFromValueFunction = [] (double value) { return blendText (value); };
    blend.valueFromTextFunction = [this] (const juce::String& text) { return blendFromText (text).value_or (blend.getValue()); };
    blend.onValueChange = [this] { writeSetting (&fx::ParallelFxSettings::blend, blend); };
    blend.updateText();
    setLaneTextBoxes(); // the full view's boxes, as after a return from the mix view

    for (int i = 0; i < (int) nodes.size(); ++i)
    {
        auto& node = nodes[(size_t) i];
        // Left and right clicks open the same menu. The index is the node's place in the slot
        // list, which holds whichever chain the node is in.
        node.onClick = [this, i] { showAssignment (i); };
        node.onPopupMenuClick = [this, i] (const juce::MouseEvent&) { showAssignment (i); };
    }

    // The size comes before the model, because setModel lays out the chains from the editor's
    // width. The empty model puts buttons, sliders and nodes into a defined state before real data
    // arrives.
    setSize (Layout::fullWidth, Layout::fullHeight);
    setModel ({}, {});
}

ParallelFxEditor::~ParallelFxEditor()
{
    // look is a member, and a component must not keep a pointer to a look-and-feel that is being
    // destroyed. The sliders were given it directly in configure, so each needs its own reset.
    setLookAndFeel (nullptr);
    for (auto* slider : { &levelA, &levelB, &panA, &panB, &blend })
        slider->setLookAndFeel (nullptr);
}

void ParallelFxEditor::configure (juce::Slider& slider, double minimum, double maximum, double defaultValue, const juce::String& name)
{
    slider.setLookAndFeel (&look);
    slider.setName (name);
    slider.setTooltip (name);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 22);
    slider.setTextBoxIsEditable (true);
    slider.setRange (minimum, maximum, 0.001);
    // Set silently, so giving a slider its default does not report a change of settings.
    slider.setValue (defaultValue, juce::dontSendNotification);
    slider.setDoubleClickReturnValue (true, defaultValue);
    // Keeps a wheel movement over a slider from changing the mix by accident.
    slider.setScrollWheelEnabled (false);
    addAndMakeVisible (slider);
}

void ParallelFxEditor::writeSetting (float fx::ParallelFxSettings::*field, const juce::Slider& slider)
{
    // Updates one field but reports the whole struct, so the other settings must be current;
    // setModel keeps them so.
    settings.*field = (float) slider.getValue();
    if (onSettingsChanged)
        onSettingsChanged (settings);
}

//==============================================================================
void ParallelFxEditor::setModel (fx::ParallelFxSettings newSettings, const std::vector<fx::FxSlotSnapshot>& slots)
{
    // Works on the sanitised copy, so out-of-range input does not reach the sliders or go back out
    // with the next edit.
    settings = newSettings.sanitised();
    const auto parallel = settings.enabled;

    serialButton.setToggleState (! parallel, juce::dontSendNotification);
    parallelButton.setToggleState (parallel, juce::dontSendNotification);

    // Without dontSendNotification each value would run writeSetting and report the model straight
    // back to its sender.
    levelA.setValue (settings.levelA, juce::dontSendNotification);
    levelB.setValue (settings.levelB, juce::dontSendNotification);
    panA.setValue (settings.panA, juce::dontSendNotification);
    panB.setValue (settings.panB, juce::dontSendNotification);
    blend.setValue (settings.blend, juce::dontSendNotification);
    for (auto* slider : { &levelA, &levelB, &panA, &panB, &blend })
        slider->setEnabled (parallel);

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        auto& node = nodes[i];
        // A list shorter than the nodes leaves the remaining ones with an empty snapshot; slots
        // beyond the last node are not shown.
        node.snapshot = i < slots.size() ? slots[i] : fx::FxSlotSnapshot {};
        // Each node leaves its old chain before the active test, so an effect that was removed
        // also disappears from view.
        if (auto* holder = node.getParentComponent())
            holder->removeChildComponent (&node);
        if (! node.isActive())
            continue;

        // In serial mode all effects share chain A. The branch in the snapshot is left as it is,
        // so going back to parallel restores the lanes.
        auto& chain = parallel && node.snapshot.branch == ParallelFxBranch::B ? chainB : chainA;
        chain.addAndMakeVisible (node);
        node.setButtonText (node.snapshot.type);
        node.setEnabled (parallel);
        node.getProperties().set (ExpansionLookAndFeel::nodeProperty, true);
        node.setColour (juce::TextButton::buttonColourId, ExpansionLookAndFeel::background);
        node.setColour (juce::TextButton::textColourOffId, ExpansionLookAndFeel::ink);
        node.setTooltip (node.snapshot.type + (parallel ? ": choose A/B lane" : ": serial rack"));
    }

    if (selectedLane == ParallelFxBranch::A || selectedLane == ParallelFxBranch::B)
    {
        laneAButton.setToggleState (selectedLane == ParallelFxBranch::A, juce::dontSendNotification);
        laneBButton.setToggleState (selectedLane == ParallelFxBranch::B, juce::dontSendNotification);
        repaint();
    }

    // Called by hand because JUCE runs it on a change of size, while here the nodes and the
    // visible controls have changed.
    resized();
    repaint();
}

// Switches what is shown but not the editor's size, which is left to the caller. An unchanged mode
// returns early and costs no layout.
void ParallelFxEditor::setMixOnly (bool shouldBeMixOnly)
{
    if (shouldBeMixOnly == mixOnly)
        return;
    mixOnly = shouldBeMixOnly;
    const juce::String closeText (mixOnly ? "Close A / B mix" : "Close FX routing");
    closeButton.setName (closeText);
    closeButton.setTooltip (closeText);
    setLaneTextBoxes();
    resized();
    repaint();
}

void ParallelFxEditor::setLaneTextBoxes()
{
    // Leaves out blend, which the mix view hides. The mix view's boxes get a solid fill and are
    // slightly larger, 65 x 25 instead of 64 x 22.
    for (auto* slider : { &levelA, &levelB, &panA, &panB })
    {
        slider->setColour (juce::Slider::textBoxBackgroundColourId, mixOnly ? juce::Colour (0xffd4d6d2) : juce::Colours::transparentBlack);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, mixOnly ? 65 : 64, mixOnly ? 25 : 22);
    }
}

// For a selection made from outside: updates the buttons without calling onLaneSelected, so it
// cannot loop back to the caller.
void ParallelFxEditor::selectLane (ParallelFxBranch lane)
{
    selectedLane = lane;
    laneAButton.setToggleState (lane == ParallelFxBranch::A, juce::dontSendNotification);
    laneBButton.setToggleState (lane == ParallelFxBranch::B, juce::dontSendNotification);
    repaint();
}

//==============================================================================
juce::PopupMenu ParallelFxEditor::createAssignmentMenu (int index)
{
    juce::PopupMenu menu;
    // A bad index or an inactive node gives an empty menu, so the function can be called without
    // checking first.
    if (! juce::isPositiveAndBelow (index, (int) nodes.size()) || ! nodes[(size_t) index].snapshot.isActive())
        return menu;

    const auto& shown = nodes[(size_t) index].snapshot;
    // Counts by the branch stored in each snapshot, not by the chain a node sits in, so it is
    // right in serial mode too.
    const auto count = [this] (ParallelFxBranch lane) {
        int n = 0;
        for (const auto& node : nodes)
            n += node.snapshot.isActive() && node.snapshot.branch == lane ? 1 : 0;
        return n;
    };
    menu.setLookAndFeel (&look);
    for (const auto lane : { ParallelFxBranch::A, ParallelFxBranch::B })
    {
        // The current lane is ticked and stays enabled even when full. The other one is greyed out
        // at 8 effects: for a node in A while B holds 8, "Move to lane B" cannot be chosen.
        const auto here = shown.branch == lane;
        menu.addItem (lane == ParallelFxBranch::B ? 2 : 1, lane == ParallelFxBranch::B ? "Move to lane B" : "Move to lane A",
                      here || count (lane) < maxNodesPerLane, here);
    }
    return menu;
}

void ParallelFxEditor::showAssignment (int index)
{
    // In serial mode lanes have no effect on the routing, so no menu opens.
    if (! settings.enabled || ! juce::isPositiveAndBelow (index, (int) nodes.size()) || ! nodes[(size_t) index].snapshot.isActive())
        return;

    auto& node = nodes[(size_t) index];
    // The effect's identity is kept instead of its index, because the slots may be refilled by
    // setModel while the menu is open.
    const auto identity = node.snapshot.getIdentity();
    // The menu is asynchronous and may outlive the editor; the safe pointer turns null when the
    // editor is deleted.
    juce::Component::SafePointer<ParallelFxEditor> self (this);
    createAssignmentMenu (index).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&node),
                                                [self, identity] (int result) {
                                                    // The null test must come first, as the rest reads
                                                    // the editor. JUCE returns 0 for a dismissed menu,
                                                    // which is why the items are numbered 1 and 2. The
                                                    // node itself stays put until setModel delivers the
                                                    // new branch.
                                                    if (self == nullptr || result == 0 || ! self->onBranchChanged)
                                                        return;
                                                    self->onBranchChanged (identity, result == 2 ? ParallelFxBranch::B : ParallelFxBranch::A);
                                                });
}

//==============================================================================
void ParallelFxEditor::layoutChain (Chain& chain, juce::Viewport& viewport)
{
    int x = 0;
    bool first = true;
    for (auto& node : nodes)
    {
        // Nodes keep their slot order within a lane; those in the other chain or in none take up
        // no room.
        if (node.getParentComponent() != &chain)
            continue;
        // The gap goes in front of each node but the first, so the total width ends with the last
        // node and not with a gap.
        if (! first)
            x += Layout::nodeGap;
        first = false;
        const auto width = Layout::nodeWidth (juce::roundToInt (font.getStringWidthFloat (node.getButtonText())));
        node.setBounds (x, Layout::nodeY, width, Layout::nodeHeight);
        x += width;
    }
    // At least as wide as the viewport, so the chain line reaches its right edge; a longer chain
    // makes it scroll.
    chain.setSize (juce::jmax (x, viewport.getWidth()), Layout::chainHeight);
}

void ParallelFxEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto parallel = settings.enabled;
    using B = ParallelFxBranch;

    closeButton.setBounds (Layout::closeButton (w, mixOnly));

    if (mixOnly)
    {
        // Hides all that belongs to the full view alone. Their bounds stay stale until the full
        // view is laid out again, which the early return below relies on.
        for (auto* child : std::initializer_list<juce::Component*> { &serialButton, &parallelButton, &laneAButton, &laneBButton,
                                                                     &viewportA, &viewportB, &blend })
            child->setVisible (false);
        for (const auto lane : { B::A, B::B })
        {
            getLevelSlider (lane).setBounds (Layout::mixLevelSlider (w, lane == B::B));
            getPanSlider (lane).setBounds (Layout::mixPanSlider (w, lane == B::B));
            getLevelSlider (lane).setVisible (true);
            getPanSlider (lane).setVisible (true);
        }
        return;
    }

    serialButton.setBounds (Layout::serialButton());
    parallelButton.setBounds (Layout::parallelButton());
    serialButton.setVisible (true);
    parallelButton.setVisible (true);

    laneAButton.setBounds (parallel ? Layout::laneButton (false) : Layout::laneButton (false).withY (103));
    laneBButton.setBounds (Layout::laneButton (true));
    // The viewport of lane A doubles as the serial rack, so its place depends on the mode and it
    // stays visible in both.
    viewportA.setBounds (Layout::laneViewport (w, false, parallel));
    viewportB.setBounds (Layout::laneViewport (w, true, true));
    for (const auto lane : { B::A, B::B })
    {
        getLevelSlider (lane).setBounds (Layout::levelSlider (w, h, lane == B::B));
        getPanSlider (lane).setBounds (Layout::panSlider (w, h, lane == B::B));
    }
    blend.setBounds (Layout::blendSlider (w, h));

    viewportA.setVisible (true);
    // Sets visibility both ways: it hides the lane controls in serial mode and also brings back
    // what the mix view had hidden.
    for (auto* child : std::initializer_list<juce::Component*> { &laneAButton, &laneBButton, &viewportB, &levelA, &levelB, &panA,
                                                                 &panB, &blend })
        child->setVisible (parallel);

    // Comes after the viewports have their bounds, because layoutChain reads their width.
    layoutChain (chainA, viewportA);
    layoutChain (chainB, viewportB);
}

//==============================================================================
void ParallelFxEditor::paint (juce::Graphics& g)
{
    if (mixOnly)
        paintMix (g);
    else
        paintFull (g);
}

void ParallelFxEditor::label (juce::Graphics& g, const juce::String& text, const juce::Slider& slider)
{
    g.setFont (font.withHeight (11.0f));
    g.setColour (ExpansionLookAndFeel::muted);
    // Placed 19 pixels above the slider, so the captions follow wherever resized puts the
    // controls.
    g.drawText (text, slider.getX(), slider.getY() - 19, slider.getWidth(), 18, juce::Justification::centredLeft, true);
}

void ParallelFxEditor::paintFull (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto parallel = settings.enabled;

    g.setColour (ExpansionLookAndFeel::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
    g.setColour (ExpansionLookAndFeel::line);
    g.fillRect (0, 56, w, 1);

    g.setColour (ExpansionLookAndFeel::ink);
    g.setFont (font.withHeight (17.0f));
    g.drawText ("FX ROUTING", 24, 0, 160, 56, juce::Justification::centredLeft, true);

    // INPUT, OUTPUT and their short lines share this height, which changes with the mode to stay
    // level with the signal path.
    const auto y0 = Layout::inputY (parallel);
    g.setFont (font.withHeight (11.0f));
    g.setColour (ExpansionLookAndFeel::muted);
    g.drawText ("INPUT", 22, y0 - 12, 58, 24, juce::Justification::centred, true);
    g.drawText ("OUTPUT", w - 90, y0 - 12, 66, 24, juce::Justification::centred, true);
    g.drawLine (82.0f, (float) y0, 106.0f, (float) y0, 1.0f);
    g.drawLine ((float) (w - 106), (float) y0, (float) (w - 92), (float) y0, 1.0f);

    if (parallel)
    {
        // Vertical lines from y = 102 to 166 split the input into the two lanes at x = 106 and
        // join them again at w - 106, where the short lines end.
        g.drawLine (106.0f, 102.0f, 106.0f, 166.0f, 1.0f);
        g.drawLine ((float) (w - 106), 102.0f, (float) (w - 106), 166.0f, 1.0f);
        g.setColour (ExpansionLookAndFeel::line);
        // The divider hangs on the slider position, 38 pixels above it, which leaves room for the
        // captions in between.
        g.fillRect (24, levelA.getY() - 38, w - 48, 1);
        label (g, "Lane A level", levelA);
        label (g, "Lane A pan", panA);
        label (g, "Lane B level", levelB);
        label (g, "Lane B pan", panB);
        label (g, "A / B blend", blend);
    }

    // label leaves its smaller font behind, so the full size is set again.
    g.setFont (font);
    g.setColour (ExpansionLookAndFeel::muted);
    // Drawn beneath the viewport, and visible because an empty chain paints nothing over it.
    if (chainA.getNumChildComponents() == 0)
        g.drawText (parallel ? "Empty lane" : "No effects", viewportA.getBounds(), juce::Justification::centredLeft, true);
    if (parallel && chainB.getNumChildComponents() == 0)
        g.drawText ("Empty lane", viewportB.getBounds(), juce::Justification::centredLeft, true);
}

void ParallelFxEditor::paintMix (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    drawUsabilityPanel (g, getLocalBounds(), font, font, "A / B MIX", {});

    g.setColour (ExpansionLookAndFeel::line);
    // Runs from y = 62 to 24 pixels above the bottom; the maximum stops a very low panel from
    // giving a negative height.
    g.fillRect (w / 2, 62, 1, juce::jmax (h - 24 - 62, 0));

    g.setFont (font.withHeight (11.5f));
    g.setColour (ExpansionLookAndFeel::muted);
    const auto caption = [&g] (const juce::String& text, int x, int y, int width) {
        g.drawText (text, x, y, width, 22, juce::Justification::centredLeft, true);
    };
    // The captions take their x from the sliders but have fixed heights, so moving the mix sliders
    // vertically means changing 62 and 123 as well.
    caption ("Lane A level", levelA.getX(), 62, levelA.getWidth());
    caption ("Pan", levelA.getX(), 123, panA.getWidth());
    caption ("Lane B level", levelB.getX(), 62, levelB.getWidth());
    caption ("Pan", levelB.getX(), 123, panB.getWidth());
}
} // namespace marlume::ui
