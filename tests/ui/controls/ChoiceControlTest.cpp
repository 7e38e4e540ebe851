/*
 * Binds choice controls to the processor's parameters and checks both directions: what the combo
 * box shows for a value, and what a selection or click writes. Some lists are backed by a newer
 * model parameter and an older type parameter; the model decides unless it is 0, in which case the
 * older one is shown. Writes from another thread appear only when refreshUiFrame runs, so the
 * tests call it by hand between a write and its check. Layout, compact clicks and the headings of
 * the note order menu are covered as well.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/ChoiceControl.h"
#include "ui/controls/RecordingControlHost.h"

#include <thread>

namespace
{
using marlume::ui::ChoiceControl;

// The position in this list is one less than the noise_model value, because model 0 is taken by
// "follow noise_type".
const juce::StringArray noiseNames { "White", "Pink", "Brown", "Blue", "Violet", "Grey", "Metallic" };

class ChoiceControlTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    // Takes the value in the parameter's own units and normalises it, as setValueNotifyingHost
    // expects 0 to 1. A failed ASSERT leaves only this helper, not the test that called it.
    void setPlain (const juce::String& id, float value)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The id must name an existing parameter, as the pointer is used unchecked.
    float plainOf (const juce::String& id)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }
};
} // namespace

TEST_F (ChoiceControlTest, TheNoiseModelShowsTheTypeInForceAndWritesOnlyTheModel)
{
    setPlain ("noise_model", 0.0f);
    setPlain ("noise_type", 2.0f);
    ChoiceControl choice (processor->getParameterState(), "noise_model", "Type", noiseNames, host);
    EXPECT_EQ (choice.getComboBox().getSelectedItemIndex(), 2);

    // The synchronous notification runs the control's write before this call returns, so the
    // parameters can be read straight away. Item 0 is written as model 1.
    choice.getComboBox().setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (plainOf ("noise_model"), 1.0f);
    EXPECT_EQ (plainOf ("noise_type"), 2.0f) << "the older parameter is never written";

    // Host changes from another thread are shown at the next frame only.
    std::thread automation ([this] { setPlain ("noise_model", 5.0f); });
    // After the join the write is complete, so the unchanged selection below shows that the
    // control is waiting for its frame and not for the thread.
    automation.join();
    EXPECT_EQ (choice.getComboBox().getSelectedItemIndex(), 0);
    const auto modelBefore = plainOf ("noise_model");
    choice.refreshUiFrame (0.04);
    // Model 5 is the item at index 4.
    EXPECT_EQ (choice.getComboBox().getSelectedItemIndex(), 4);
    EXPECT_EQ (plainOf ("noise_model"), modelBefore) << "showing writes nothing back";
}

TEST_F (ChoiceControlTest, TheFilterModelMapsTheOlderTypesThroughItsTable)
{
    setPlain ("filter_model", 0.0f);
    setPlain ("filter_type", 1.0f);
    juce::StringArray names;
    for (int i = 0; i < 9; ++i)
        names.add ("Type " + juce::String (i + 1));
    ChoiceControl choice (processor->getParameterState(), "filter_model", "Type", names, host);
    // With the model at 0, type 1 shows index 2 and type 4 shows index 6. The two lists are
    // ordered differently, so the type cannot be used as an index itself.
    EXPECT_EQ (choice.getComboBox().getSelectedItemIndex(), 2);
    setPlain ("filter_type", 4.0f);
    choice.refreshUiFrame (0.04);
    EXPECT_EQ (choice.getComboBox().getSelectedItemIndex(), 6);
}

TEST_F (ChoiceControlTest, CompactCycleWrapsAndAPopupClickOnlyOpensTheLearnMenu)
{
    // Model 7 is the last of the seven names, one click away from the wrap.
    setPlain ("noise_model", 7.0f);
    ChoiceControl choice (processor->getParameterState(), "noise_model", "Type", noiseNames, host);
    choice.enableCompactCycleStyle (true);
    choice.setSize (80, 20);
    choice.refreshUiFrame (0.04);
    // In the compact style the combo box is hidden and the control takes the clicks itself.
    EXPECT_FALSE (choice.getComboBox().isVisible());

    const auto now = juce::Time::getCurrentTime();
    // Only a press is sent: the control acts on mouseDown and needs no release.
    const auto click = [&] (juce::ModifierKeys mods) {
        choice.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, mods, 0.0f, 0.0f, 0.0f,
                                            0.0f, 0.0f, &choice, &choice, now, { 5.0f, 5.0f }, now, 1, false));
    };
    click (juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (plainOf ("noise_model"), 1.0f) << "the last choice wraps to the first";

    click (juce::ModifierKeys::rightButtonModifier); // the popup-menu gesture here
    EXPECT_EQ (host.midiMenusShown, 1);
    EXPECT_EQ (plainOf ("noise_model"), 1.0f);
}

TEST_F (ChoiceControlTest, CaptionShowsOnlyOnLargeControlsAndUnknownIdsStayInert)
{
    // The two sizes lie on either side of the point where the caption gets room; once it shows,
    // the combo box has to start below it.
    ChoiceControl choice (processor->getParameterState(), "noise_model", "Type", noiseNames, host);
    choice.setSize (300, 40);
    EXPECT_FALSE (choice.getCaptionLabel().isVisible());
    choice.setSize (400, 60);
    EXPECT_TRUE (choice.getCaptionLabel().isVisible());
    EXPECT_GT (choice.getComboBox().getY(), choice.getCaptionLabel().getY());

    // No parameter has this id, so there is nothing to bind: the calls below must still work, and
    // the box stays disabled.
    ChoiceControl unknown (processor->getParameterState(), "no_such_choice", "?", { "A", "B" }, host);
    unknown.enableCompactCycleStyle (false);
    unknown.refreshUiFrame (0.04);
    EXPECT_FALSE (unknown.getComboBox().isEnabled());
}

TEST_F (ChoiceControlTest, ArpChoicesTakeTheirLookAndTheNoteOrdersTheirHeadings)
{
    auto& state = processor->getParameterState();
    // A parameter that is missing or not a choice gives two placeholder names, so the control can
    // be built in any case.
    const auto choicesOf = [&] (const juce::String& id) {
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (id));
        return parameter != nullptr ? parameter->choices : juce::StringArray { "A", "B" };
    };
    // The cast is made on the address, so a different look gives null instead of throwing.
    const auto hasArpLook = [] (ChoiceControl& choice) {
        return dynamic_cast<marlume::ui::NuvraArpChoiceLookAndFeel*> (&choice.getComboBox().getLookAndFeel()) != nullptr;
    };
    for (const juce::String id : { "nuvra_arp_pattern_length", "nuvra_arp_pattern_start", "nuvra_arp_original_key_mode",
                                   "classic_arp_order", "classic_arp_rate" })
    {
        ChoiceControl choice (state, id, "Choice", choicesOf (id), host);
        EXPECT_TRUE (hasArpLook (choice)) << id;
    }
    for (const juce::String id : { "voice_mode", "noise_model", "lfo1_mode" })
    {
        ChoiceControl choice (state, id, "Choice", choicesOf (id), host);
        EXPECT_FALSE (hasArpLook (choice)) << id;
    }

    // The 19 note orders under five headings, each heading before its group.
    ChoiceControl order (state, "classic_arp_order", "Note Order", choicesOf ("classic_arp_order"), host);
    juce::StringArray layout;
    int items = 0;
    // Each heading is noted with the number of the item that follows it: "Selection@7" means that
    // six items came before. The groups therefore hold 6, 3, 2, 4 and 4 items, 19 together.
    for (juce::PopupMenu::MenuItemIterator it (*order.getComboBox().getRootMenu()); it.next();)
    {
        if (it.getItem().isSectionHeader)
        {
            layout.add (it.getItem().text + "@" + juce::String (items + 1));
        }
        else if (it.getItem().itemID != 0)
        {
            // Item ids run on from 1 across the headings, which take none. Entries with id 0 that
            // are not headings, such as separators, are passed over.
            EXPECT_EQ (it.getItem().itemID, items + 1);
            ++items;
        }
    }
    EXPECT_EQ (items, 19);
    EXPECT_EQ (layout.joinIntoString (" "), "Direction@1 Selection@7 Repetition@10 Alternating@12 Stepwise@16");

    // The binding still counts items, not headings: the 12th item is "Outside In".
    order.getComboBox().setSelectedItemIndex (11, juce::sendNotificationSync);
    // Rounded because the value has been normalised to a float and back, which may leave it
    // slightly off 11.
    EXPECT_EQ (juce::roundToInt (plainOf ("classic_arp_order")), 11);
    EXPECT_EQ (order.getComboBox().getText(), "Outside In");
}
