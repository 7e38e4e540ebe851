/*
 * Shows one rate as either a free knob or a division knob, chosen by the sync parameter, with a
 * caption, modulation badges and depth arcs on top. The host supplies the badges through
 * setModulationBadges(), and their order ties everything together: badge i belongs to handle i,
 * pill i and arc i. Mouse events from both knobs arrive here through a listener and switch the
 * caption between its resting text and the value. refreshUiFrame() polls what has no callback
 * here: the sync state, live modulation and the caption's timed reset. Menu choices and drops go
 * to the host, amount drags to badgeDrag.
 */
#include "ui/sections/RateControlCore.h"
#include "common/FixedDecimalText.h"

#include "modulation/ModulationMatrix.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
void configureKnob (juce::Slider& knob)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The look is shared and not owned by the knob; the destructor takes it off again.
    knob.setLookAndFeel (&getMarlumeRotaryLookAndFeel());
    knob.setColour (juce::Slider::rotarySliderFillColourId, accentColour);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff3a424b));
    knob.setColour (juce::Slider::thumbColourId, secondaryAccentColour);
}
} // namespace

//==============================================================================
RateControlCore::BadgeHandle::BadgeHandle (RateControlCore& control, int handleIndex) : index (handleIndex), owner (control)
{
    // The ID counts from 0 and the name from 1: handle 0 is "modulation_badge_0" and "Modulation
    // badge 1".
    setComponentID ("modulation_badge_" + juce::String (handleIndex));
    setName ("Modulation badge " + juce::String (handleIndex + 1));
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

void RateControlCore::BadgeHandle::mouseDown (const juce::MouseEvent& e)
{
    // The press decides for the whole gesture, so a drag or release after a menu click cannot
    // change the amount or open the connections.
    menuClick = e.mods.isPopupMenu();
    if (menuClick)
        owner.showAssignmentMenu (*this);
    else
        owner.beginBadgeAmountDrag (index);
}

void RateControlCore::BadgeHandle::mouseDrag (const juce::MouseEvent& e)
{
    if (! menuClick && ! e.mods.isPopupMenu())
        owner.dragBadgeAmount (index, e);
}

void RateControlCore::BadgeHandle::mouseUp (const juce::MouseEvent& e)
{
    // The flag is handed over before it is cleared, as badgeReleased() needs it to tell a plain
    // click from a menu click.
    owner.badgeReleased (index, e, menuClick);
    menuClick = false;
}

//==============================================================================
RateControlCore::RateControlCore (juce::AudioProcessorValueTreeState& state, ControlHost& controlHost, Twin twinSetup)
    : parameterState (state), host (controlHost), twin (std::move (twinSetup)), freeKnob (state, twin.freeId, controlHost),
      divisionKnob (state, twin.divisionId, controlHost), badgeDrag (controlHost)
{
    nameLabel.setText (captionText, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (MarlumeFonts::interRegular (12.5f));
    nameLabel.setColour (juce::Label::textColourId, textColour);
    nameLabel.setBorderSize ({});
    // Clicks on the caption fall through to this component, so a right-click there opens the
    // assignment menu as well.
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);

    for (auto* knob : { &freeKnob, &divisionKnob })
    {
        configureKnob (*knob);
        knob->ownsPopupMenu = true;
        // Knob events reach the mouse handlers below this way, including the right-click that
        // opens the menu.
        knob->addMouseListener (this, false);
        knob->addListener (this);
        // Added hidden; updateVisibleSlider() at the end of the constructor shows one of the two.
        addChildComponent (*knob);
    }

    for (int i = 0; i < 4; ++i)
    {
        badgeHandles[(size_t) i] = std::make_unique<BadgeHandle> (*this, i);
        addChildComponent (*badgeHandles[(size_t) i]);
    }

    // Null if the state has no such parameter, in which case isSynced() uses the set-up's default.
    // It has to be fetched before the first updateVisibleSlider().
    syncValue = parameterState.getRawParameterValue (twin.syncId);
    updateVisibleSlider();
}

RateControlCore::~RateControlCore()
{
    // Undoes the registrations of the constructor while the knobs still exist.
    for (auto* knob : { &freeKnob, &divisionKnob })
    {
        knob->removeListener (this);
        knob->removeMouseListener (this);
        knob->setLookAndFeel (nullptr);
    }
}

bool RateControlCore::isSynced() const
{
    return syncValue == nullptr ? twin.syncWhenMissing : syncValue->load() >= 0.5f;
}

bool RateControlCore::updateVisibleSlider()
{
    const auto synced = isSynced();
    // The free knob should be visible exactly when not synced, so equal values mean the knobs are
    // out of step. That makes the first call report a change when unsynced, since both knobs start
    // hidden.
    const auto changed = synced != shownSynced || freeKnob.isVisible() == synced;
    shownSynced = synced;
    freeKnob.setVisible (! synced);
    divisionKnob.setVisible (synced);
    return changed;
}

bool RateControlCore::isKnobEvent (const juce::MouseEvent& e) const noexcept
{
    return e.eventComponent == &freeKnob || e.eventComponent == &divisionKnob;
}

//==============================================================================
// Caption

juce::String RateControlCore::getValueText()
{
    if (! isSynced())
        return twin.freeText != nullptr ? twin.freeText (freeKnob.getValue()) : common::fixedDecimalText (freeKnob.getValue(), 2);
    return divisionKnob.getTextFromValue (divisionKnob.getValue());
}

void RateControlCore::setExternalCaptionLabel (juce::Label* label, const juce::String& restingText)
{
    externalCaptionLabel = label;
    captionText = restingText;
    nameLabel.setText (captionText, juce::dontSendNotification);
    // Both labels take the resting text at once, even if a value is being shown.
    if (externalCaptionLabel != nullptr)
        externalCaptionLabel->setText (captionText, juce::dontSendNotification);
}

void RateControlCore::updateCaption()
{
    const auto text = getValueText();
    nameLabel.setText (text, juce::dontSendNotification);
    if (externalCaptionLabel != nullptr)
        externalCaptionLabel->setText (text, juce::dontSendNotification);
}

void RateControlCore::restCaption()
{
    nameLabel.setText (captionText, juce::dontSendNotification);
    if (externalCaptionLabel != nullptr)
        externalCaptionLabel->setText (captionText, juce::dontSendNotification);
}

//==============================================================================
// Mouse

void RateControlCore::mouseEnter (const juce::MouseEvent& e)
{
    // This component also receives its own mouse events, and those must not switch the caption.
    if (! isKnobEvent (e))
        return;
    hovering = true;
    // Cancels a pending reset, which would otherwise hide the value under the pointer.
    captionResetAt = 0;
    updateCaption();
}

void RateControlCore::mouseExit (const juce::MouseEvent& e)
{
    if (! isKnobEvent (e))
        return;
    hovering = false;
    // A held knob or a running hold time keeps the value up; mouseUp() or refreshUiFrame() then
    // restores the resting text.
    if (! sliderPressed && captionResetAt == 0)
        restCaption();
}

void RateControlCore::mouseDown (const juce::MouseEvent& e)
{
    // Comes before the knob check, so that the menu opens from the knobs and from the area around
    // them. sliderPressed stays false, which makes mouseUp() ignore the release.
    if (e.mods.isPopupMenu())
    {
        showAssignmentMenu (*this);
        return;
    }
    if (! isKnobEvent (e))
        return;
    sliderPressed = true;
    captionResetAt = 0;
    updateCaption();
}

void RateControlCore::mouseDrag (const juce::MouseEvent& e)
{
    if (sliderPressed && isKnobEvent (e))
        updateCaption();
}

void RateControlCore::mouseUp (const juce::MouseEvent& e)
{
    if (! sliderPressed || ! isKnobEvent (e))
        return;
    sliderPressed = false;
    if (twin.captionHoldMs > 0)
    {
        updateCaption();
        // 0 stands for "no reset pending", so a sum that wraps round to exactly 0 is stored as 1.
        // With a hold of 800 at counter 5000, the reset is due at 5800.
        captionResetAt = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter() + (juce::uint32) twin.captionHoldMs);
    }
    else if (hovering)
        updateCaption();
    else
        restCaption();
}

void RateControlCore::sliderValueChanged (juce::Slider*)
{
    // The arcs start at the knob's value but are painted by this component, so a repaint of the
    // knob alone is not enough.
    if (! badges.empty())
        repaint();
    if (sliderPressed || hovering)
        updateCaption();
}

//==============================================================================
// Frame refresh

void RateControlCore::refreshUiFrame (double)
{
    if (updateVisibleSlider())
    {
        // The pill row is computed from the bounds of the shown knob, so a switch of knobs moves
        // the handles.
        layoutBadgeHandles();
        if (! badges.empty())
        {
            ++frameRepaints;
            repaint();
        }
    }
    if (! badges.empty() && KnobControl::liveModulationMoved (host, badges, lastLiveValues))
    {
        ++frameRepaints;
        repaint();
    }

    // Read again on each frame, so the caption also follows changes that do not come from a mouse
    // move.
    if (sliderPressed)
        updateCaption();
    else if (captionResetAt != 0 && juce::Time::getMillisecondCounter() >= captionResetAt)
    {
        captionResetAt = 0;
        if (hovering)
            updateCaption();
        else
            restCaption();
    }
}

//==============================================================================
// Routes

void RateControlCore::setModulationBadges (std::vector<ModulationBadge> newBadges)
{
    badges = std::move (newBadges);
    // The remembered values belong to the old badges by position and mean nothing for the new
    // list.
    lastLiveValues.clear();
    layoutBadgeHandles();
    repaint();
}

void RateControlCore::layoutBadgeHandles()
{
    std::vector<int> sources;
    // There are four handles, so with six badges only the first four get a pill; the rest still
    // have arcs.
    for (size_t i = 0; i < badges.size() && i < 4; ++i)
        sources.push_back (badges[i].source);
    const auto pills = BadgePillRow::compute (getShownKnob().getBounds(), getWidth(), getHeight(), sources, false, true);
    for (size_t i = 0; i < badgeHandles.size(); ++i)
    {
        auto& handle = *badgeHandles[i];
        // A handle without a pill is hidden, so it cannot take clicks for a badge that is gone.
        handle.setVisible (i < pills.size());
        if (i < pills.size())
            handle.setBounds (pills[i]);
    }
}

void RateControlCore::resized()
{
    // The knobs go first, because the badge row reads their bounds.
    layoutKnobs();
    layoutBadgeHandles();
}

bool RateControlCore::isInterestedInDragSource (const SourceDetails& details)
{
    // A negative result means that the dragged item is not a modulation source.
    return ModulationSourceDrag::parseDroppedSource (details.description) >= 0;
}

void RateControlCore::itemDragEnter (const SourceDetails& details)
{
    const auto source = ModulationSourceDrag::parseDroppedSource (details.description);
    if (source < 0)
        return;
    // Kept for paintOverChildren(), which draws the highlight in terms of this source.
    dropHover = true;
    dropSource = source;
    repaint();
}

void RateControlCore::itemDragExit (const SourceDetails&)
{
    dropHover = false;
    dropSource = -1;
    repaint();
}

void RateControlCore::itemDropped (const SourceDetails& details)
{
    // Cleared before the source is checked, so the highlight goes even if the item turns out not
    // to be one.
    dropHover = false;
    dropSource = -1;
    const auto source = ModulationSourceDrag::parseDroppedSource (details.description);
    if (source >= 0)
        host.assignModulationFromDrag (source, twin.target);
    repaint();
}

juce::PopupMenu RateControlCore::makeAssignmentMenu()
{
    return KnobControl::buildAssignmentMenu (host, twin.target, badges, getShownKnob().getName(), true);
}

void RateControlCore::showAssignmentMenu (juce::Component& anchor)
{
    auto menu = makeAssignmentMenu();
    menu.setLookAndFeel (&anchor.getLookAndFeel());
    juce::Component::SafePointer<RateControlCore> safeThis (this);
    // The result may arrive after this component is deleted, hence the safe pointer. The badge
    // list is copied because a new one may be set while the menu is open, and the chosen item
    // refers to the list the menu was built from.
    host.showPopupMenu (std::move (menu), &anchor, [safeThis, shown = badges] (int result) {
        if (safeThis != nullptr)
            safeThis->handleAssignmentMenuResult (result, shown);
    });
}

void RateControlCore::handleAssignmentMenuResult (int itemId, const std::vector<ModulationBadge>& shown)
{
    KnobControl::applyAssignmentMenuResult (host, twin.target, getShownKnob().getName(), itemId, shown, *this);
}

//==============================================================================
// Badge handles

void RateControlCore::beginBadgeAmountDrag (int index)
{
    // The list may have shrunk since the handle was laid out, so the index is checked before use.
    if (index < 0 || index >= (int) badges.size())
        return;
    const auto& badge = badges[(size_t) index];
    badgeDrag.begin (index, { badge.row, badge.source, twin.target.value, badge.amount, badge.polarity });
    repaint();
}

void RateControlCore::dragBadgeAmount (int index, const juce::MouseEvent& e)
{
    // Ignores moves without an active drag, from a handle other than the one that began it, or for
    // a badge without a row.
    if (! badgeDrag.isActive() || index != badgeDrag.getIndex() || badgeDrag.getRow() < 0)
        return;
    // The distance is measured from the press, not from the last move, so it is the total offset
    // of the gesture.
    badgeDrag.drag (index, e.getDistanceFromDragStartY(), e.mods.isCommandDown());
    repaint();
}

void RateControlCore::badgeReleased (int index, const juce::MouseEvent& e, bool menuClick)
{
    if (badgeDrag.isActive())
    {
        badgeDrag.end();
        repaint();
    }
    // A press and release without movement is a click and opens the connections. The index is
    // checked again, as the badges may have been replaced during the press.
    if (! menuClick && ! e.mouseWasDraggedSinceMouseDown() && index < (int) badges.size())
        host.showKnobConnections (twin.target, *this);
}

//==============================================================================
// Drawing

std::vector<ModulationVisualState> RateControlCore::getModulationVisualStates()
{
    std::vector<ModulationVisualState> states;
    // A synced control has arcs only if the set-up allows them on the division knob.
    if (badges.empty() || (isSynced() && ! twin.arcsOnDivision))
        return states;

    auto& knob = getShownKnob();
    const auto sourceValueOf = [this] (int source) {
        return ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (source));
    };

    if (! twin.arcsOnDivision)
    {
        for (const auto& badge : badges)
        {
            const auto via = badge.route.getViaSource();
            // Before the push, the number of states so far is the index of this badge.
            const auto dragged = badgeDrag.getIndex() == (int) states.size();
            states.push_back (ModulationRouteDisplay::makeVisualState (knob, twin.target, badge.amount, badge.polarity,
                                                                       sourceValueOf (badge.source), dragged, &badge.route,
                                                                       via >= 0 ? sourceValueOf (via) : 1.0f));
        }
        return states;
    }

    // The arpeggiators' rate target moves the division in steps; on the
    // free knob the same amount reads as octaves of the rate.
    const auto* descriptor = modulation::ModulationMatrix::findTarget (twin.target);
    // A target the matrix does not know has no scale for its amounts, so nothing is drawn.
    if (descriptor == nullptr)
        return states;
    const auto v = knob.getValue(), minimum = knob.getMinimum(), maximum = knob.getMaximum();
    const auto proportionOf = [&] (double w) {
        // Results beyond the knob's range stop at its end, so an arc never points past the dial.
        const auto p = knob.valueToProportionOfLength (juce::jlimit (minimum, maximum, w));
        return std::isfinite (p) ? juce::jlimit (0.0f, 1.0f, (float) p) : 0.0f;
    };
    auto base = (float) knob.valueToProportionOfLength (v);
    // Falls back to a linear position if the knob's own mapping gives no finite number, and to 0
    // for an empty range.
    if (! std::isfinite (base))
        base = minimum < maximum ? (float) ((v - minimum) / (maximum - minimum)) : 0.0f;
    base = juce::jlimit (0.0f, 1.0f, std::isfinite (base) ? base : 0.0f);
    const auto steps = &knob == &divisionKnob;
    // On the division knob, v = 5 and x = 2 give 7. On the free knob, v = 2 and x = 1 give 4, and
    // x = -1 gives 1.
    const auto apply = [&] (double x) { return steps ? v + x : v * std::exp2 (x); };

    for (const auto& badge : badges)
    {
        const auto amount = juce::jlimit (-1.0f, 1.0f, badge.amount);
        const auto scaled = modulation::ModulationMatrix::scaleNormalisedAmount (badge.amount, *descriptor);
        const auto raw = host.getModulationSourceDisplayValue (badge.source);
        const auto sc = sourceValueOf (badge.source);
        ModulationVisualState state;
        state.base = base;
        if (badge.polarity < 1)
        {
            state.rangeStart = base;
            // The arc runs one way, from the knob's value to the full amount. With v = 5 and
            // scaled = 2 on the division knob it ends at 7, and a source at 0.5 puts the live mark
            // at 6.
            state.rangeEnd = proportionOf (apply (scaled));
            state.live = proportionOf (apply (scaled * sc));
        }
        else
        {
            // The arc spreads to both sides, in proportions of the dial: amount 0.4 at base 0.5
            // covers 0.3 to 0.7.
            const auto half = std::abs (amount) * 0.5f;
            state.rangeStart = base - half;
            state.rangeEnd = base + half;
            // Maps a source of 0..1 to -1..1, and a negative raw value to -1. In the example
            // above, a source of 0.75 gives c = 0.5 and a live mark at 0.6; a negative amount
            // mirrors it to 0.4.
            const auto c = raw < 0.0f ? -1.0f : 2.0f * sc - 1.0f;
            state.live = base + half * (amount >= 0.0f ? c : -c);
            state.bipolar = true;
        }
        // A compiled route works out its own offset, which replaces the simple live mark; the
        // range stays as set above.
        if (badge.route.compiled != nullptr)
        {
            const auto via = badge.route.getViaSource();
            state.live = proportionOf (apply (badge.route.evaluate (sc, via >= 0 ? sourceValueOf (via) : 1.0f, scaled,
                                                                    state.bipolar)));
        }
        states.push_back (state);
    }
    return states;
}

void RateControlCore::drawModulationArcs (juce::Graphics& g)
{
    const auto states = getModulationVisualStates();
    if (states.empty())
        return;
    auto& knob = getShownKnob();
    const auto layout = knob.getLookAndFeel().getSliderLayout (knob);
    // The layout is in the knob's coordinates, while the arcs are painted in those of this
    // component.
    const auto bounds = layout.sliderBounds.translated (knob.getX(), knob.getY()).toFloat();
    const auto rotary = knob.getRotaryParameters();
    const auto style = arcStyle ((int) states.size());
    for (size_t i = 0; i < states.size(); ++i)
        KnobControl::drawDepthArc (g, bounds, states[i], badges[i].source, (int) i, rotary.startAngleRadians,
                                   rotary.endAngleRadians, style);
}

void RateControlCore::paintOverChildren (juce::Graphics& g)
{
    // Later items cover earlier ones: arcs, then pills, then the drop highlight.
    drawModulationArcs (g);
    for (size_t i = 0; i < badgeHandles.size() && i < badges.size(); ++i)
        if (badgeHandles[i]->isVisible())
            KnobControl::drawBadgePill (g, badgeHandles[i]->getBounds().toFloat(), badges[i].source, badgeDrag.getIndex() == (int) i);
    if (dropHover)
        KnobControl::drawDropHover (g, getShownKnob().getBounds().toFloat(), dropSource, false);
}
} // namespace marlume::ui
