/*
 * Runs the FX page: it lays out the browser, the rack and the toolbar, and turns their events into
 * edits of the processor's rack. Edits are tasks given to host.runOrRetry, which return false
 * while the rack cannot be reached and true once they are done or the page is gone. After an edit,
 * refresh takes one reading of the rack and passes it to the controls. Slider writes go through a
 * queue first, which keeps their order and gives each drag one undo step.
 */
#include "ui/fx/FxRackPageComponent.h"

#include "fx/FxRackState.h"
#include "modulation/ModulationTargets.h"
#include "plugin/PluginProcessor.h"
#include "ui/controls/ControlHost.h"
#include "ui/fx/FxChoiceBinding.h"
#include "ui/look/MarlumeFonts.h"

#include <algorithm>
#include <cmath>

namespace marlume::ui
{
namespace
{
using fx::ParallelFxBranch;

juce::Font regular (float height) { return MarlumeFonts::interRegular (height); }
juce::Font medium (float height) { return MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), height); }

// juce::String::getDoubleValue gives 0 for text without a number, so this check tells a typed "0"
// from "abc".
bool hasDigit (const juce::String& text) { return text.containsAnyOf ("0123456789"); }
} // namespace

FxRackPageComponent::FxRackPageComponent (MARLUMEAudioProcessor& owner, ControlHost& controlHost, const FxRackPageLayout& pageLayout)
    : processor (owner),
      host (controlHost),
      layout (pageLayout),
      browser (owner.getFxRegistry(), pageLayout.browserColumns),
      rackViewport (owner, controlHost, pageLayout.threeKnobFilter),
      pageLookAndFeel (regular (11.5f), medium (11.5f)),
      routingEditor (regular (12.5f)),
      editorHost (medium (17.0f))
{
    setName ("FxRackPageComponent");
    // The -1 asks for the end of the rack; addEffect replaces it with the slot count.
    browser.onEffectChosen = [this] (const juce::String& type) { addEffect (type, -1); };
    rackViewport.onAddEffect = [this] (const juce::String& type, int order) { addEffect (type, order); };

    bypassAllButton.setComponentID ("fx_bypass_all");
    clearAllButton.setComponentID ("fx_clear_all");
    bypassAllButton.setTooltip ("Bypass the entire rack without changing individual effect settings");
    clearAllButton.setTooltip ("Remove all effects from this rack");

    routingEditorButton.setLookAndFeel (&pageLookAndFeel);
    blendSlider.setLookAndFeel (&pageLookAndFeel);
    blendSlider.setName ("FX A / B blend");
    blendSlider.setTooltip ("Blend between lane A and lane B");
    blendSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    blendSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 22);
    blendSlider.setTextBoxIsEditable (true);
    blendSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xffd4d6d2));
    blendSlider.setRange (0.0, 1.0, 0.001);
    blendSlider.setScrollWheelEnabled (false);
    blendSlider.textFromValueFunction = [] (double value) {
        // Ties to even, as the stored value's percentages read.
        return juce::String ((int) std::nearbyint (value * 100.0)) + "% B";
    };
    // Text without a number, or one that does not read as a finite value,
    // keeps the value.
    blendSlider.valueFromTextFunction = [this] (const juce::String& text) {
        // Typed text is a percentage: "25" and "25% B" both give 0.25.
        const auto value = text.getDoubleValue() * 0.01;
        return hasDigit (text) && std::isfinite (value) ? value : blendSlider.getValue();
    };
    blendSlider.onDragStart = [this] { startSliderDrag ("Edit FX blend"); };
    blendSlider.onDragEnd = [this] {
        sliderDragActive = false;
        dragStepOpen = false;
    };
    blendSlider.onValueChange = [this] { writeBlend (blendSlider.getValue()); };

    for (auto* lane : { &laneAButton, &laneBButton })
    {
        const auto isA = lane == &laneAButton;
        lane->setLookAndFeel (&pageLookAndFeel);
        lane->setButtonText (isA ? "A" : "B");
        lane->setName (isA ? "FX branch A" : "FX branch B");
        lane->setTooltip (isA ? "Show branch A" : "Show branch B");
        // refresh sets the toggle states from shownLane. If a click flipped them too, clicking the
        // lane already shown would turn its button off until the next refresh.
        lane->setClickingTogglesState (false);
        lane->onClick = [this, isA] { showLane (isA ? ParallelFxBranch::A : ParallelFxBranch::B); };
    }

    bypassAllButton.onClick = [this] {
        // The task may run in a later frame, when the page no longer exists. It therefore tests
        // self before it touches any member, and returns true for a deleted page so that it is not
        // tried again. The other tasks in this class follow the same pattern.
        juce::Component::SafePointer<FxRackPageComponent> self (this);
        host.runOrRetry ([this, self] {
            if (self == nullptr)
                return true;
            const auto ran = processor.tryEditFxRack ([] (product::FxRackOperations& rack) {
                // Inverts the state found when the edit runs, not the state the button shows,
                // which can be behind.
                rack.setFxRackBypassed (! rack.isFxRackBypassed());
            });
            if (ran)
                refresh();
            return ran;
        });
    };
    clearAllButton.onClick = [this] { openClearConfirmation(); };
    routingButton.onClick = [this] { showRoutingMenu(); };
    clearConfirmation.onConfirm = [this] { confirmClear(); };

    routingButton.captionFont = regular (11.5f);
    routingButton.showsMenuArrow = true;
    mixButton.captionFont = regular (11.5f);

    for (auto* child : std::initializer_list<juce::Component*> { &browser, &rackViewport, &bypassAllButton, &clearAllButton,
                                                                 &routingButton, &mixButton, &routingEditorButton, &blendSlider,
                                                                 &laneAButton, &laneBButton })
        addAndMakeVisible (*child);

    routingEditorButton.onClick = [this] { showRoutingEditor (false); };
    mixButton.onClick = [this] { showRoutingEditor (true); };

    // Each edit of a routing slider (drag, click, reset, typed value) is one
    // step "Edit parallel FX"; the buttons make the processor's own steps.
    for (auto* child : routingEditor.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
        {
            slider->onDragStart = [this] { startSliderDrag ("Edit parallel FX"); };
            slider->onDragEnd = [this] {
                sliderDragActive = false;
                dragStepOpen = false;
            };
        }
    routingEditor.onSettingsChanged = [this] (fx::ParallelFxSettings s) { writeRouting (s); };
    routingEditor.onBranchChanged = [this] (const fx::FxSlotIdentity& identity, ParallelFxBranch lane) { moveToLane (identity, lane); };
    routingEditor.onLaneSelected = [this] (ParallelFxBranch lane) { showLane (lane); };
    routingEditor.onClose = [this] { editorHost.setVisible (false); };

    editorHost.setVisible (false);
    clearConfirmation.setVisible (false);
}

FxRackPageComponent::~FxRackPageComponent()
{
    // These four controls were given pageLookAndFeel, a member of this page. They let go of it
    // before the members are destroyed, so that none is left pointing at a dead object.
    for (auto* child : std::initializer_list<juce::Component*> { &routingEditorButton, &blendSlider, &laneAButton, &laneBButton })
        child->setLookAndFeel (nullptr);
}

void FxRackPageComponent::attachOverlays (juce::Component& editorContent)
{
    // The overlays stay members of this page; editorContent becomes their parent without owning
    // them, which lets them cover more than the page. They stay hidden here and get their bounds
    // when they are opened.
    editorContent.addChildComponent (editorHost);
    editorContent.addChildComponent (clearConfirmation);
}

//==============================================================================
bool FxRackPageComponent::sameSettings (const fx::ParallelFxSettings& a, const fx::ParallelFxSettings& b) noexcept
{
    // A NaN compares as changed: the routing editor sanitises what it gets.
    return a == b;
}

void FxRackPageComponent::refresh()
{
    // One reading feeds the whole update, so the settings, slots and bypass state shown belong
    // together. The layout and the lane filter come first, then the slots, then the button states
    // that depend on the slot count.
    const auto reading = processor.tryReadFxRack();
    if (! reading)
        return; // busy: keep what is shown

    const auto& s = reading->settings;
    if (s.enabled != shownSettings.enabled || ! sameSettings (s, shownSettings))
    {
        shownSettings = s;
        // The bounds of routingEditorButton depend on whether the routing is parallel, so a change
        // of settings needs a new layout.
        resized();
        repaint();
    }

    const auto parallel = shownSettings.enabled;
    for (auto* child : std::initializer_list<juce::Component*> { &laneAButton, &laneBButton, &mixButton, &blendSlider })
        child->setVisible (parallel);

    // During a drag the slider leads, because a newer value may still wait in the queue and the
    // stored one would pull the thumb back. Setting it without a notification keeps a refresh from
    // calling writeBlend. A blend that is not finite is shown as 0.5.
    if (! sliderDragActive)
        blendSlider.setValue (std::isfinite (shownSettings.blend) ? shownSettings.blend : 0.5, juce::dontSendNotification);
    laneAButton.setToggleState (shownLane == ParallelFxBranch::A, juce::dontSendNotification);
    laneBButton.setToggleState (shownLane == ParallelFxBranch::B, juce::dontSendNotification);

    const juce::String caption (parallel ? "PARALLEL" : "SERIAL");
    if (routingButton.caption != caption || routingButton.parallel != parallel)
    {
        routingButton.caption = caption;
        routingButton.parallel = parallel;
        routingButton.repaint();
    }

    rackViewport.setLaneFilter (parallel, shownLane);
    refreshRoutingModel (reading->slots, s);
    rackViewport.refresh (reading->slots);

    const auto bypassed = reading->bypassed;
    if (bypassAllButton.getToggleState() != bypassed)
    {
        // The whole page repaints because paintOverChildren draws its veil according to this
        // toggle state.
        bypassAllButton.setToggleState (bypassed, juce::dontSendNotification);
        repaint();
    }

    const auto any = rackViewport.getTotalSlotCount() > 0;
    // Stays enabled on an empty rack that is bypassed, so that the bypass can still be switched
    // off.
    bypassAllButton.setEnabled (any || bypassed);
    clearAllButton.setEnabled (any);
}

juce::String FxRackPageComponent::summaryText (bool parallel, ParallelFxBranch lane, const std::vector<fx::FxSlotSnapshot>& named)
{
    // Serial mode lists every slot, parallel mode only the slots of the given lane. With X and Z
    // in lane A and Y in lane B, lane A reads "LANE A   X  >  Z".
    juce::String text (parallel ? (lane == ParallelFxBranch::B ? "LANE B   " : "LANE A   ") : "SERIAL   ");
    bool any = false;
    for (const auto& slot : named)
    {
        if (parallel && slot.branch != lane)
            continue;
        if (any)
            text << "  >  ";
        text << slot.type;
        any = true;
    }
    if (! any)
        text << "Empty rack";
    return text;
}

void FxRackPageComponent::refreshRoutingModel (const std::vector<fx::FxSlotSnapshot>& slots, const fx::ParallelFxSettings& s)
{
    // Skips the rebuild when neither the settings nor the slots differ from the last model. The
    // sizes are compared before std::equal, which would otherwise read past the end of a shorter
    // modelSlots.
    if (routingModelValid && sameSettings (s, modelSettings) && slots.size() == modelSlots.size()
        && std::equal (slots.begin(), slots.end(), modelSlots.begin(), FxSlotModule::sameSnapshot))
        return;

    // The copy gets its type ids replaced by the registry's names for display. The cache below
    // keeps the original slots, so the next comparison is again id against id.
    auto named = slots;
    for (auto& slot : named)
        if (const auto* descriptor = processor.getFxRegistry().find (slot.type))
            slot.type = descriptor->name;

    // Lane B gets the remainder, so the two counts always add up to the number of slots: 5 slots
    // with 3 in A read "A 3" and "B 2".
    const auto countA = (int) std::count_if (named.begin(), named.end(), [] (const auto& slot) { return slot.branch == ParallelFxBranch::A; });
    laneAButton.setButtonText ("A " + juce::String (countA));
    laneBButton.setButtonText ("B " + juce::String ((int) named.size() - countA));

    routingEditor.setModel (s, named);

    const auto text = summaryText (s.enabled, shownLane, named);
    if (text != routingSummary)
    {
        routingSummary = text;
        repaint (layout.summary);
    }

    modelSettings = s;
    modelSlots = slots;
    routingModelValid = true;
}

//==============================================================================
int FxRackPageComponent::lowestFreeSlot (const std::vector<fx::FxSlotSnapshot>& slots)
{
    // With ids 1 and 3 taken this gives 2. A result of 0 means that no id is free, which works
    // because slot ids start at 1.
    for (int id = 1; id <= fx::FxRackState::numSlots; ++id)
        if (std::none_of (slots.begin(), slots.end(), [id] (const auto& slot) { return slot.slotId == id; }))
            return id;
    return 0;
}

std::int64_t FxRackPageComponent::makeSeed()
{
    // Hashes a newly generated random UUID, so adding the same effect twice gives different seeds
    // for all practical purposes.
    return juce::Uuid().toString().hashCode64();
}

void FxRackPageComponent::addEffect (const juce::String& effectType, int order)
{
    const auto* descriptor = processor.getFxRegistry().find (effectType);
    if (descriptor == nullptr || ! descriptor->isOffered())
        return;

    // The lane and the seed are fixed at the moment of the request. If the task has to wait,
    // switching lanes meanwhile does not redirect the effect, and a retry uses the same seed.
    const auto lane = shownLane;
    const auto seed = makeSeed();
    juce::Component::SafePointer<FxRackPageComponent> self (this);

    // The room, the free slot and the order are read with the add, in one
    // hold of the state; a busy state makes the add wait for a later frame.
    host.runOrRetry ([this, self, effectType, order, lane, seed] {
        if (self == nullptr)
            return true;
        const auto ran = processor.tryEditFxRack ([&] (product::FxRackOperations& rack) {
            // The edit returns nothing, so a refused add counts as having run. A full rack
            // therefore ends the request instead of being tried again at later frames.
            if (! rack.canAddEffect (lane))
                return;
            const auto slots = rack.getOrderedFxSlots();
            const auto slot = lowestFreeSlot (slots);
            if (slot == 0)
                return;
            const auto count = (int) slots.size();
            // With 4 slots, orders of -1 and 9 both become 4, the end, while 0 to 4 are kept.
            const auto at = order < 0 || order > count ? count : order;
            // In serial mode the effect goes to lane A, whichever lane was shown last.
            const auto branch = rack.getParallelFxSettings().enabled ? lane : ParallelFxBranch::A;
            rack.addEffect (slot, effectType, at, seed, branch);
        });
        if (ran)
            refresh();
        return ran;
    });
}

void FxRackPageComponent::showLane (ParallelFxBranch lane)
{
    shownLane = lane;
    routingEditor.selectLane (lane);
    // The summary depends on shownLane, which the comparison in refreshRoutingModel does not look
    // at, so the cached model has to be dropped by hand. If refresh finds the rack busy, the flag
    // stays false and the next refresh does the rebuild.
    routingModelValid = false;
    refresh();
}

void FxRackPageComponent::showTarget (modulation::TargetID target)
{
    // An id of 0 stands for a target without an FX slot. This is a one-time request: when the rack
    // is busy or the slot is not in it, the view stays as it is.
    const auto id = modulation::getFxSlotIdForTarget (target);
    const auto reading = processor.tryReadFxRack();
    if (id == 0 || ! reading)
        return;

    const auto found = std::find_if (reading->slots.begin(), reading->slots.end(), [id] (const auto& slot) { return slot.slotId == id; });
    if (found == reading->slots.end())
        return;

    // In parallel mode the lane filter may leave the slot out, so its lane is selected before the
    // viewport scrolls to it.
    if (shownSettings.enabled)
        showLane (found->branch);
    rackViewport.scrollToSlot (id);
}

//==============================================================================
void FxRackPageComponent::startSliderDrag (const juce::String& stepName)
{
    // The name is kept because the step may fail to open here; queueRoutingWrite and
    // flushRoutingWrites then use it for their own attempts.
    dragStepName = stepName;
    dragStepOpen = host.beginUndoTransaction (stepName);
    sliderDragActive = true;
}

void FxRackPageComponent::writeBlend (double value)
{
    if (! std::isfinite (value))
        return;
    // Decided now, since the write may run after the drag has ended. A change during a drag
    // belongs to the drag's step, while a single change, such as a typed value, asks for a step of
    // its own.
    const auto ownStep = ! sliderDragActive;
    // Read with the write: the blend joins the routing as it is stored then.
    queueRoutingWrite ([value, ownStep] (product::FxRackOperations& rack) {
        auto s = rack.getParallelFxSettings();
        s.blend = (float) value;
        rack.setParallelFxSettings (s, ownStep);
    });
}

void FxRackPageComponent::writeRouting (const fx::ParallelFxSettings& settings)
{
    const auto ownStep = ! sliderDragActive;
    // Replaces the stored settings as a whole, whereas writeBlend changes the blend alone.
    queueRoutingWrite ([settings, ownStep] (product::FxRackOperations& rack) { rack.setParallelFxSettings (settings, ownStep); });
}

void FxRackPageComponent::queueRoutingWrite (std::function<void (product::FxRackOperations&)> edit)
{
    // A drag whose step could not open (busy) opens its own at its first
    // write, never joining an earlier step.
    if (sliderDragActive && ! dragStepOpen)
        dragStepOpen = host.beginUndoTransaction (dragStepName);
    // stepToOpen is filled only when a drag still has no open step after the attempt above.
    // flushRoutingWrites then opens that step directly before the write.
    PendingRoutingWrite write { std::move (edit), sliderDragActive && ! dragStepOpen ? dragStepName : juce::String(), sliderDragActive };

    // While a write waits, a drag's later values replace its earlier ones;
    // a click's own step keeps its place.
    if (! pendingRoutingWrites.empty() && pendingRoutingWrites.back().duringDrag && write.duringDrag)
    {
        // The write being replaced may carry a step that has not been opened yet. Its name is
        // handed on, otherwise the drag would lose its own undo step. If 0.2, 0.3 and 0.4 arrive
        // while the rack is busy, one write of 0.4 remains, still with that name.
        if (write.stepToOpen.isEmpty())
            write.stepToOpen = pendingRoutingWrites.back().stepToOpen;
        pendingRoutingWrites.back() = std::move (write);
    }
    else
    {
        pendingRoutingWrites.push_back (std::move (write));
    }
    if (routingRetryQueued)
        return; // the waiting retry writes this one too

    // Set before the call, so that a task which finishes inside runOrRetry can clear it. Set
    // afterwards, the flag would stay true and later writes would sit in the queue without a task
    // to run them.
    routingRetryQueued = true;
    juce::Component::SafePointer<FxRackPageComponent> self (this);
    host.runOrRetry ([this, self] {
        if (self == nullptr)
            return true;
        if (! flushRoutingWrites())
            return false;
        routingRetryQueued = false;
        refresh();
        return true;
    });
}

bool FxRackPageComponent::flushRoutingWrites()
{
    // Works from the front, so writes land in the order they were made. A write leaves the queue
    // only after its edit ran; if the rack is busy it stays in front and the next attempt resumes
    // with it.
    while (! pendingRoutingWrites.empty())
    {
        auto& pending = pendingRoutingWrites.front();
        if (pending.stepToOpen.isNotEmpty())
        {
            if (! host.beginUndoTransaction (pending.stepToOpen))
                return false;
            // Cleared as soon as the step is open, so that a retry after a failed edit does not
            // open a second one.
            pending.stepToOpen = {};
            // The drag may have ended while the write waited, and then no later write may count
            // this step as its own.
            dragStepOpen = sliderDragActive;
        }
        if (! processor.tryEditFxRack (pending.edit))
            return false;
        pendingRoutingWrites.pop_front();
    }
    return true;
}

void FxRackPageComponent::moveToLane (const fx::FxSlotIdentity& identity, ParallelFxBranch lane)
{
    juce::Component::SafePointer<FxRackPageComponent> self (this);
    // The identity is checked again when the move runs, so a slot that
    // holds another effect by then is left alone.
    host.runOrRetry ([this, self, identity, lane] {
        if (self == nullptr)
            return true;
        const auto ran = processor.tryEditFxRack ([&] (product::FxRackOperations& rack) { rack.setFxSlotBranch (identity, lane, true); });
        if (ran)
            refresh();
        return ran;
    });
}

void FxRackPageComponent::showRoutingEditor (bool mixOnly)
{
    juce::Component::SafePointer<FxRackPageComponent> self (this);
    host.runOrRetry ([this, self, mixOnly] {
        if (self == nullptr)
            return true;
        const auto reading = processor.tryReadFxRack();
        if (! reading)
            return false;
        if (! isVisible())
            return true; // the page was hidden meanwhile
        // The model is brought up to date before the overlay opens, from the same reading that
        // showed the rack to be free.
        refreshRoutingModel (reading->slots, reading->settings);
        routingEditor.setMixOnly (mixOnly);
        // The parent may have changed size since the last opening, so the overlay's bounds are
        // taken anew each time.
        if (auto* parent = editorHost.getParentComponent())
            editorHost.setBounds (parent->getLocalBounds());
        using Layout = ParallelFxEditorLayout;
        if (mixOnly)
        {
            editorHost.show (routingEditor, {}, Layout::mixWidth, Layout::mixHeight, true);
            editorHost.anchorTo (layout.mixPanel);
        }
        else
        {
            editorHost.show (routingEditor, {}, Layout::fullWidth, Layout::fullHeight, true);
        }
        return true;
    });
}

void FxRackPageComponent::showRoutingMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&pageLookAndFeel);
    menu.addItem (1, "Serial", true, ! shownSettings.enabled);
    menu.addItem (2, "Parallel", true, shownSettings.enabled);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&routingButton),
                        FxChoiceBinding::answerForOpenState (*this, processor.getParameterState(), [] (FxRackPageComponent& page, int result) {
                            page.applyRoutingChoice (result);
                        }));
}

void FxRackPageComponent::applyRoutingChoice (int result)
{
    // A dismissed menu answers 0 and changes nothing; 1 is serial and 2 is parallel.
    if (result < 1)
        return;
    const auto parallel = result == 2;
    juce::Component::SafePointer<FxRackPageComponent> self (this);
    host.runOrRetry ([this, self, parallel] {
        if (self == nullptr)
            return true;
        const auto ran = processor.tryEditFxRack ([&] (product::FxRackOperations& rack) {
            // Built from the settings read now, never from a busy answer's defaults.
            auto s = rack.getParallelFxSettings();
            // Only the mode changes, so the blend and the other stored settings survive a switch
            // to serial and back.
            s.enabled = parallel;
            rack.setParallelFxSettings (s, true);
        });
        if (ran)
            refresh();
        return ran;
    });
}

void FxRackPageComponent::openClearConfirmation()
{
    // The snapshot the confirm compares with is never a busy read's empty
    // rack: while the state is busy the opening waits for a later frame.
    juce::Component::SafePointer<FxRackPageComponent> self (this);
    host.runOrRetry ([this, self] {
        if (self == nullptr)
            return true;
        const auto reading = processor.tryReadFxRack();
        if (! reading)
            return false;
        if (! isVisible())
            return true; // the page was hidden meanwhile
        // Keeps the slots the question is about, for confirmClear to compare with the rack as it
        // is by then.
        clearSnapshot = reading->slots;
        if (auto* parent = clearConfirmation.getParentComponent())
            clearConfirmation.setBounds (parent->getLocalBounds());
        clearConfirmation.setVisible (true);
        clearConfirmation.toFront (true);
        return true;
    });
}

void FxRackPageComponent::confirmClear()
{
    // The task holds its own copy, so opening the question again while it waits does not change
    // what it compares with.
    const auto expected = clearSnapshot;
    juce::Component::SafePointer<FxRackPageComponent> self (this);
    host.runOrRetry ([this, self, expected] {
        if (self == nullptr)
            return true;
        const auto ran = processor.tryEditFxRack ([&] (product::FxRackOperations& rack) {
            const auto now = rack.getOrderedFxSlots();
            // The rack is cleared only if it still holds the same effects in the same order. One
            // added, removed, moved or replaced since the question opened makes the confirm do
            // nothing. Other fields, such as a slot's branch, are not compared and do not stop the
            // clearing.
            const auto same = now.size() == expected.size()
                              && std::equal (now.begin(), now.end(), expected.begin(), [] (const auto& a, const auto& b) {
                                     return a.slotId == b.slotId && a.generation == b.generation && a.instanceUuid == b.instanceUuid;
                                 });
            if (same)
                rack.clearFxRack();
        });
        if (ran)
            refresh();
        return ran;
    });
}

void FxRackPageComponent::visibilityChanged()
{
    if (isVisible())
    {
        refresh();
        return;
    }
    // The overlays are children of the editor content, not of this page, so hiding the page would
    // leave them on screen.
    clearConfirmation.setVisible (false);
    editorHost.setVisible (false);
}

//==============================================================================
void FxRackPageComponent::resized()
{
    ++toolbarLayouts;
    browser.setBounds (layout.browser);
    rackViewport.setBounds (layout.rack);

    // Placed from the right edge inwards, since the widths come from the buttons. With a right
    // edge of 900 and widths of 60 and 80, the clear button starts at 840 and the bypass button at
    // 840 - 80 - 27 = 733.
    const auto clearWidth = clearAllButton.getPreferredWidth();
    clearAllButton.setBounds (layout.rackButtonsRight - clearWidth, 1, clearWidth, 24);
    const auto bypassWidth = bypassAllButton.getPreferredWidth();
    bypassAllButton.setBounds (clearAllButton.getX() - bypassWidth - 27, 1, bypassWidth, 24);

    routingButton.setBounds (layout.routingButton);
    laneAButton.setBounds (layout.laneA);
    laneBButton.setBounds (layout.laneB);
    blendSlider.setBounds (layout.blendSlider);
    mixButton.setBounds (layout.mixButton());
    routingEditorButton.setBounds (layout.routingEditorButton (shownSettings.enabled));
}

void FxRackPageComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffcacaca));
    g.setColour (juce::Colour (0xff5b5d5c));
    g.fillRect (layout.browserBackdrop);
    g.fillRect (layout.rackBackdrop);

    g.setColour (juce::Colour (0xff242625));
    g.setFont (regular (15.0f));
    g.drawText ("FX BROWSER", layout.title, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xffa5a8a6));
    // The divider sits in the middle of the 27 px gap between the two buttons, with 13 px free on
    // either side.
    g.fillRect (clearAllButton.getX() - 14, 7, 1, 12);

    g.setFont (regular (10.5f));
    // The "A" marks the left end of the blend slider, which refresh shows only in parallel mode.
    if (shownSettings.enabled)
    {
        g.setColour (ExpansionLookAndFeel::muted);
        g.drawText ("A", blendSlider.getX() - 15, 2, 12, 22, juce::Justification::centred, true);
    }
    g.setColour (juce::Colour (0xff656d66));
    g.drawText (routingSummary, layout.summary, juce::Justification::centredLeft, true);
}

void FxRackPageComponent::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children, so the veil and its text lie over the cards. It is only paint and
    // does not keep mouse events from the controls below.
    if (! bypassAllButton.getToggleState())
        return;
    g.setColour (juce::Colour (0xff262827).withAlpha (0.62f));
    g.fillRect (layout.rackBackdrop);
    g.setColour (juce::Colour (0xffcacaca));
    g.setFont (medium (29.0f));
    g.drawText ("RACK BYPASSED", layout.rackBackdrop, juce::Justification::centred, true);
}
} // namespace marlume::ui
