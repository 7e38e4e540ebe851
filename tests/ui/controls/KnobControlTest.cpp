/*
 * Exercises a KnobControl as its user would: menu results, source drags, hover and press captions,
 * drag snapping, layout and the drawn level. The knob is built on a real parameter state, and its
 * requests go to a recording host whose lists the tests then read. Mouse and drag events are made
 * by hand and passed straight to the handlers. Only the caption test needs the message loop,
 * because the page caption returns to its resting text from a deferred callback.
 */
#include "modulation/ModulationMatrix.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/controls/RecordingControlHost.h"

namespace juce
{
// Declared by hand because JUCE keeps this function out of its public headers. Given true, it
// returns false at once when no message is waiting, which lets the loops below watch the clock.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::ui::KnobControl;
using marlume::modulation::TargetID;

// Walks the matrix's target table for the entry with this parameter id. An id without an entry
// yields target 0, so the result alone does not tell a match on the first entry from no match.
TargetID targetOf (const juce::String& parameterId)
{
    const auto* targets = marlume::modulation::ModulationMatrix::getTargets();
    for (int i = 0; i < marlume::modulation::numTargets; ++i)
        if (parameterId == targets[i].parameterId)
            return TargetID (i);
    return TargetID (0);
}

// Runs for the whole time given, sleeping 2 ms whenever the queue is empty so that timer callbacks
// can arrive without a busy loop.
void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

// Runs the message loop until the condition holds or the time is up: a
// timer's callback comes late on a busy machine, never early.
template <typename Condition>
void runMessagesUntil (Condition&& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    // The condition is tested before each message, so the wait ends as soon as it holds. Running
    // out of time is not reported, and callers must check the condition again themselves.
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

juce::DragAndDropTarget::SourceDetails dragOf (const juce::var& description)
{
    // Static, so that the component outlives the returned details that point to it.
    static juce::Component sourceComponent;
    return { description, &sourceComponent, {} };
}

// Sets just the four fields the menu and layout tests depend on and leaves the rest of the badge
// at its defaults.
KnobControl::ModulationBadge badgeOf (int row, int source, float amount, int polarity)
{
    KnobControl::ModulationBadge badge;
    badge.row = row;
    badge.source = source;
    badge.amount = amount;
    badge.polarity = polarity;
    return badge;
}

class KnobControlTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    // The knob refers to the fixture's host, so it must be destroyed before the fixture. The tests
    // hold it in a local pointer, which sees to that.
    std::unique_ptr<KnobControl> makeKnob (const juce::String& id, bool modulatable = true)
    {
        auto knob = std::make_unique<KnobControl> (processor->getParameterState(), id, "Caption", host, modulatable, targetOf (id));
        knob->setSize (60, 90);
        return knob;
    }

    static juce::MouseEvent eventOn (juce::Component& component, juce::ModifierKeys mods, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // The press position equals the current position and the last flag is false, so the event
        // reads as a press or hover without movement.
        return { source, { 5.0f, 5.0f }, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, { 5.0f, 5.0f }, now, clicks, false };
    }
};
} // namespace

TEST_F (KnobControlTest, MenuResultsActOnTheRoutesShownWhenItOpened)
{
    auto knob = makeKnob ("filter_cutoff");
    const auto target = knob->getTarget().value;
    // Two routes with different sources and polarities, so that a result applied to the wrong row
    // would show up in the checks.
    knob->setModulationBadges ({ badgeOf (3, 5, 0.4f, 1), badgeOf (7, 8, -0.2f, 0) });
    const auto shown = knob->getModulationBadges();
    knob->setModulationBadges ({}); // a restore removed them meanwhile

    // An id of 100 plus a source adds that source, so 105 assigns source 5. For a route the row is
    // added to a multiple of 100000: 100003 is the enable item of row 3 and 400007 a polarity item
    // of row 7. The results 0 and -1 must do nothing, which leaves eleven ids for the eleven host
    // calls checked below.
    const int items[] = { 90002, 0, -1, 10001, 10000, 105, 100003, 200007, 300003, 400007, 100009, 90001, 90000 };
    for (const auto item : items)
        knob->handleAssignmentMenuResult (item, shown);

    EXPECT_EQ (host.connectionsShown, 1);
    ASSERT_EQ (host.midiLearn.size(), 2u);
    EXPECT_FALSE (host.midiLearn[0].second);
    EXPECT_TRUE (host.midiLearn[1].second);
    EXPECT_EQ (host.midiLearn[1].first, "filter_cutoff");
    ASSERT_EQ (host.assigned.size(), 1u);
    EXPECT_EQ (host.assigned[0], std::make_pair (5, target));

    ASSERT_EQ (host.rowCalls.size(), 5u);
    // Sources come from the list captured when the menu opened, as the knob itself has no badges
    // left by now. The two polarity items differ in the value they send, 0 for the 300000 range
    // and 1 for the 400000 range.
    const struct { const char* what; int row, source, value; } expected[] = {
        { "enable", 3, 5, 0 }, { "clear", 7, 8, 1 }, { "polarity", 3, 5, 0 }, { "polarity", 7, 8, 1 },
        { "enable", 9, -1, 0 }, // a row that was not shown matches nothing
    };
    for (size_t i = 0; i < host.rowCalls.size(); ++i)
    {
        EXPECT_EQ (host.rowCalls[i].what, expected[i].what) << i;
        EXPECT_EQ (host.rowCalls[i].row.row, expected[i].row) << i;
        EXPECT_EQ (host.rowCalls[i].row.source, expected[i].source) << i;
        // A row that was not in the captured list carries -1 as its target as well as its source.
        EXPECT_EQ (host.rowCalls[i].row.target, expected[i].source < 0 ? -1 : target) << i;
        EXPECT_EQ (host.rowCalls[i].value, expected[i].value) << i;
    }
    ASSERT_EQ (host.clearedTargets.size(), 1u);
    EXPECT_EQ (host.clearedTargets[0], std::make_pair (target, -1));
    ASSERT_EQ (host.bypassed.size(), 1u);
    // The bypass call receives both captured routes, although the knob no longer shows them.
    EXPECT_EQ (host.bypassed[0].size(), 2u);
}

TEST_F (KnobControlTest, MenuListsSourcesRoutesAndLearnItems)
{
    // Flattens one menu level into its texts, skips separators and marks disabled and ticked
    // items, so that a whole menu can be compared as strings.
    const auto itemsOf = [] (const juce::PopupMenu& menu) {
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                texts.add (it.getItem().text + (it.getItem().isEnabled ? "" : " (off)") + (it.getItem().isTicked ? " (ticked)" : ""));
        return texts;
    };

    auto plain = makeKnob ("stereo_width", false);
    // A knob that cannot be modulated offers no source or route items. With nothing connected or
    // learned, the matching items are still listed but disabled.
    EXPECT_EQ (itemsOf (plain->makeAssignmentMenu()).joinIntoString ("|"), "View connections (off)|MIDI Learn|Clear MIDI Learn (off)");

    auto knob = makeKnob ("filter_cutoff");
    knob->setModulationBadges ({ badgeOf (3, 5, 0.4f, 1) });
    const auto menu = knob->makeAssignmentMenu();
    const auto texts = itemsOf (menu);
    EXPECT_EQ (texts[0], "View connections");
    EXPECT_EQ (texts[1], "Add Mod Source");
    // The route's entry is named after its source and its amount with two decimals: source 5 and
    // 0.4 give this text.
    EXPECT_EQ (texts[2], "LFO 2  0.40");
    EXPECT_TRUE (texts.contains ("Bypass All Modulators"));
    EXPECT_TRUE (texts.contains ("Remove All Modulators"));

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (it.getItem().text == "Add Mod Source")
        {
            juce::StringArray sources;
            for (juce::PopupMenu::MenuItemIterator sub (*it.getItem().subMenu); sub.next();)
                sources.add (juce::String (sub.getItem().itemID) + "=" + sub.getItem().text);
            EXPECT_EQ (sources.size(), 30);
            // The item id is 100 plus the source, so 112 stands for source 12.
            // handleAssignmentMenuResult relies on the same numbering.
            EXPECT_EQ (sources[12], "112=Macro 5");
        }
        if (it.getItem().text == "LFO 2  0.40")
        {
            juce::StringArray route;
            for (juce::PopupMenu::MenuItemIterator sub (*it.getItem().subMenu); sub.next();)
                if (! sub.getItem().isSeparator)
                    route.add (juce::String (sub.getItem().itemID) + (sub.getItem().isTicked ? "*" : ""));
            // All four ids end in the route's row, 3. The tick sits on the 400000 item because the
            // badge has polarity 1.
            EXPECT_EQ (route.joinIntoString (","), "100003,200003,300003,400003*");
        }
    }
}

TEST_F (KnobControlTest, DropsBecomeRoutesOnlyOnModulatableKnobs)
{
    auto knob = makeKnob ("filter_cutoff");
    EXPECT_TRUE (knob->isInterestedInDragSource (dragOf ("marlume_source:5")));
    EXPECT_FALSE (knob->isInterestedInDragSource (dragOf ("some text")));
    EXPECT_FALSE (knob->isInterestedInDragSource (dragOf (juce::var())));

    knob->itemDragEnter (dragOf ("marlume_source:5"));
    EXPECT_TRUE (knob->isDropHoverActive());
    EXPECT_EQ (knob->getHoveredSourceId(), 5);
    knob->itemDropped (dragOf ("marlume_source:5"));
    EXPECT_FALSE (knob->isDropHoverActive());
    // A description that does not carry a source must be ignored even when it is dropped without a
    // check first, so the count stays at one.
    knob->itemDropped (dragOf ("file:///etc/passwd"));
    ASSERT_EQ (host.assigned.size(), 1u);
    EXPECT_EQ (host.assigned[0].first, 5);

    auto plain = makeKnob ("filter_cutoff", false);
    EXPECT_FALSE (plain->isInterestedInDragSource (dragOf ("marlume_source:5")));
    // The handlers are called even though the knob has declined the drag, to show that each of
    // them refuses it by itself.
    plain->itemDragEnter (dragOf ("marlume_source:5"));
    EXPECT_FALSE (plain->isDropHoverActive());
    plain->itemDropped (dragOf ("marlume_source:5"));
    EXPECT_EQ (host.assigned.size(), 1u);
    EXPECT_FALSE (plain->shouldDrawDragImageWhenOver());
}

TEST_F (KnobControlTest, CaptionsShowTheValueWhileTouchedAndThePageCaptionHoldsIt)
{
    auto knob = makeKnob ("osc1_fine");
    auto& slider = knob->getSlider();
    slider.setValue (7.2, juce::sendNotificationSync);
    // The text is rounded to whole cents and carries a sign, so 7.2 reads as +7.
    EXPECT_EQ (knob->getValueText(), "+7 ct");

    juce::Label pageCaption;
    knob->setExternalValueLabel (&pageCaption, "FINE");
    EXPECT_EQ (pageCaption.getText(), "FINE");

    knob->mouseEnter (eventOn (slider, {}));
    // Hovering changes the knob's own name label. The page caption changes on the press that
    // follows.
    EXPECT_EQ (knob->getNameLabel().getText(), "+7 ct");
    knob->mouseDown (eventOn (slider, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (pageCaption.getText(), "+7 ct");
    knob->mouseExit (eventOn (slider, {}));
    knob->mouseUp (eventOn (slider, {}));
    // Once the pointer has left and the button is up, the knob's own label goes back at once,
    // while the page caption keeps the value for the hold time.
    EXPECT_EQ (knob->getNameLabel().getText(), "Caption");
    EXPECT_EQ (pageCaption.getText(), "+7 ct");
    // Stops 150 ms short of the hold, so that a slow run of the loop does not step over its end.
    runMessagesFor (KnobControl::externalCaptionHoldMs - 150);
    EXPECT_EQ (pageCaption.getText(), "+7 ct") << "held for the whole hold";
    runMessagesUntil ([&] { return pageCaption.getText() == "FINE"; }, 10000);
    EXPECT_EQ (pageCaption.getText(), "FINE");

    // A press within the hold cancels the pending reset.
    knob->mouseDown (eventOn (slider, juce::ModifierKeys::leftButtonModifier));
    knob->mouseUp (eventOn (slider, {}));
    runMessagesFor (200);
    knob->mouseDown (eventOn (slider, juce::ModifierKeys::leftButtonModifier));
    // Waits past the full hold with the button still down. A reset left over from the first
    // release would have restored FINE by now.
    runMessagesFor (KnobControl::externalCaptionHoldMs + 100);
    EXPECT_EQ (pageCaption.getText(), "+7 ct");
    knob->mouseUp (eventOn (slider, {}));

    // The deferred reset finds the knob gone and does nothing.
    knob.reset();
    // The release just before left a reset pending. The label outlives the knob, so a callback
    // that still ran would replace this text with FINE.
    pageCaption.setText ("kept", juce::dontSendNotification);
    runMessagesFor (KnobControl::externalCaptionHoldMs + 150);
    EXPECT_EQ (pageCaption.getText(), "kept");
}

TEST_F (KnobControlTest, ConstructionSetsDragDistancesSnapAndResets)
{
    // The distance is the slider's drag sensitivity in pixels: a larger number means a longer drag
    // for the same change of value.
    const struct { const char* id; int distance; } cases[] = {
        { "filter_cutoff", 620 }, { "glide_time", 360 }, { "noise_tone", 360 }, { "osc1_wave_position", 360 },
        { "env3_release", 1400 }, { "stereo_width", 250 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeKnob (c.id)->getSlider().getMouseDragSensitivity(), c.distance) << c.id;

    auto coarse = makeKnob ("osc1_coarse");
    auto& slider = coarse->getSlider();
    EXPECT_TRUE (slider.getSnapToWholeValues());
    // Halves round away from zero in both directions, so -2.5 becomes -3 and 2.5 becomes 3. Values
    // set without a drag are left as they are.
    EXPECT_EQ (slider.snapValue (-2.5, juce::Slider::absoluteDrag), -3.0);
    EXPECT_EQ (slider.snapValue (2.5, juce::Slider::velocityDrag), 3.0);
    EXPECT_EQ (slider.snapValue (2.5, juce::Slider::notDragging), 2.5);
    slider.mouseDrag (eventOn (slider, juce::ModifierKeys::ctrlModifier)); // Command is Ctrl here
    EXPECT_EQ (slider.snapValue (2.5, juce::Slider::absoluteDrag), 2.5);

    // Double-click and Alt-click return to the default.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameterState().getParameter ("osc1_coarse"));
    ASSERT_NE (parameter, nullptr);
    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    // The parameter stores its default in the 0 to 1 form, so it is converted to semitones before
    // the comparison.
    EXPECT_DOUBLE_EQ (slider.getDoubleClickReturnValue(), parameter->convertFrom0to1 (parameter->getDefaultValue()));

    // The wheel is inert.
    slider.setValue (5.0, juce::sendNotificationSync);
    juce::MouseWheelDetails wheel { 0.0f, 1.0f, false, false, false };
    // The slider and the knob around it are both tried, because either one can receive the wheel
    // event.
    slider.mouseWheelMove (eventOn (slider, {}), wheel);
    coarse->mouseWheelMove (eventOn (*coarse, {}), wheel);
    EXPECT_EQ (slider.getValue(), 5.0);
}

TEST_F (KnobControlTest, LayoutRowsFollowTheStyleFlags)
{
    auto lfo = makeKnob ("lfo1_rate");
    lfo->synth36Style = true;
    lfo->setLayoutBounds ({ 100, 50, 60, 60 });
    // A 60 pixel knob is widened by 14 on each side to 88. The 70 pixel one below needs only 9 on
    // each side to reach the same width, so both stay centred. The height grows by 41 in both
    // cases, 9 of it above.
    EXPECT_EQ (lfo->getBounds(), juce::Rectangle<int> (100 - 14, 41, 60 + 28, 101));
    lfo->setLayoutBounds ({ 100, 50, 70, 70 });
    EXPECT_EQ (lfo->getBounds(), juce::Rectangle<int> (91, 41, 88, 111));

    auto fader = makeKnob ("osc1_level");
    fader->setLayoutBounds ({ 10, 10, 20, 100 });
    EXPECT_EQ (fader->getBounds(), juce::Rectangle<int> (10, 10, 20, 112)) << "no routes: no widening";
    fader->setModulationBadges ({ badgeOf (0, 16, 0.5f, 0), badgeOf (1, 17, 0.5f, 0), badgeOf (2, 18, 0.5f, 0),
                                 badgeOf (3, 26, 0.5f, 0) });
    EXPECT_GT (fader->getWidth(), 20);
    // Four pills need more room than a 20 pixel fader has, but the widening stops at 42 extra
    // pixels.
    EXPECT_LE (fader->getWidth(), 20 + 42);

    auto plain = makeKnob ("stereo_width");
    plain->setLayoutBounds ({ 0, 0, 50, 60 });
    // The height grows by 23 below the given bounds. The 44 pixel slider is centred across them
    // and rests on their bottom edge, which puts it at x 3 and y 16.
    EXPECT_EQ (plain->getBounds(), juce::Rectangle<int> (0, 0, 50, 83));
    EXPECT_EQ (plain->getSlider().getBounds(), juce::Rectangle<int> ((50 - 44) / 2, 60 - 44, 44, 44));
}

// The output level knob carries its level as an orange "n%" on its face:
// more figures, more orange ink.
TEST_F (KnobControlTest, TheOutputLevelStyleWritesItsLevelOnTheFace)
{
    auto knob = makeKnob ("master_volume", false);
    knob->enableTopSectionOutputLevelStyle();
    knob->setSize (76, 76);
    const auto orangeInkAt = [&] (double proportion) {
        auto& slider = knob->getSlider();
        slider.setValue (slider.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
        const auto image = knob->createComponentSnapshot (knob->getLocalBounds(), true, 2.0f);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // Each channel may be off by 3, which admits small rounding differences but leaves
                // out edge pixels blended well away from the orange.
                count += std::abs (c.getRed() - 0xc1) <= 3 && std::abs (c.getGreen() - 0x6f) <= 3 && std::abs (c.getBlue() - 0x35) <= 3 ? 1 : 0;
            }
        return count;
    };
    const auto one = orangeInkAt (0.0);  // "0%"
    const auto two = orangeInkAt (0.5);  // "50%"
    const auto three = orangeInkAt (1.0); // "100%"
    // The lower bound shows that the figure is drawn at all, since the two comparisons after it
    // would not reveal an empty face at zero.
    EXPECT_GT (one, 20);
    EXPECT_GT (two, one);
    EXPECT_GT (three, two);
}
