// The arpeggiator page's option buttons: what each kind shows and writes,
// one gesture per click, and menu clicks that write nothing.

#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/NuvraArpTextOptionButton.h"

namespace
{
using marlume::ui::NuvraArpTextOptionButton;

// Each test gets a processor of its own from the base fixture, while the recording host counts the
// menus that buttons ask for.
class NuvraArpTextOptionButtonTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    void setPlain (const char* id, float plain)
    {
        auto* p = processor->getParameterState().getParameter (id);
        // The host-facing setter takes a normalised value, so the plain one is converted first:
        // choice 2 goes in as a fraction of the range and plain() reads it back as 2.
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
    float plain (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }

    static juce::MouseEvent event (juce::Component& c, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &c, &c, now, { 5.0f, 5.0f }, now, 1, false);
    }
};

// Begins and ends are counted apart, so a write without a gesture shows as 0 and an unclosed
// gesture as 1 against 0.
struct Gestures final : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};
} // namespace

TEST_F (NuvraArpTextOptionButtonTest, KindsSelectAndWriteAsTheirTable)
{
    struct Case
    {
        const char* id;
        int kind;
        // Read by the kind 1 rows: with the parameter at 1, a true button is selected and writes
        // 1, a false one is unselected and writes 0.
        bool onValue;
        // The value that the kind 2 and 3 rows write: choice 2 turns 0 into 2, and choice 1 leaves
        // 1 at 1.
        int choice;
        float before;
        bool selected;
        float after;
    };
    const Case cases[] {
        { "nuvra_arp_power", 0, false, 0, 0.0f, false, 1.0f },
        { "nuvra_arp_power", 0, false, 0, 1.0f, true, 0.0f },
        { "nuvra_arp_rate_sync", 1, true, 0, 1.0f, true, 1.0f },  // "Sync" when on writes on again
        { "nuvra_arp_rate_sync", 1, false, 0, 1.0f, false, 0.0f }, // "Free"
        { "classic_arp_humanity_mode", 2, false, 2, 0.0f, false, 2.0f },
        { "arp_mode", 3, false, 1, 1.0f, true, 1.0f },            // a selected segment writes its choice again
        { "arp_mode", 3, false, 0, 1.0f, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        // The rows share one processor, so each must set its own start value before the button
        // reads it.
        setPlain (c.id, c.before);
        NuvraArpTextOptionButton button (processor->getParameterState(), c.id, "Word", { 0, 0, 94, 20 }, c.kind, host, c.onValue,
                                         c.choice, false);
        EXPECT_EQ (button.isSelectedFor (button.readValue()), c.selected) << c.id << " kind " << c.kind;

        Gestures gestures;
        auto* parameter = processor->getParameterState().getParameter (c.id);
        // Listening starts after setPlain, so just the click is counted. The listener is a local
        // and has to be removed before it goes out of scope.
        parameter->addListener (&gestures);
        button.clicked();
        parameter->removeListener (&gestures);
        EXPECT_FLOAT_EQ (plain (c.id), c.after) << c.id << " kind " << c.kind;
        // One gesture is expected even where the value stays the same, as in the 1 to 1 rows.
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (NuvraArpTextOptionButtonTest, MenuClicksWriteNothingAndMissingParametersStillOfferTheMenu)
{
    setPlain ("nuvra_arp_power", 0.0f);
    NuvraArpTextOptionButton power (processor->getParameterState(), "nuvra_arp_power", "", { 0, 0, 62, 20 }, 0, host, false, 0, false);
    power.setBounds (0, 0, 62, 20);
    EXPECT_EQ (power.getShownText(), "OFF");

    // Linux: the right button is the menu click (Ctrl is the command key).
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    // Press and release are both sent, so a write on either would show in the value, and the pair
    // must open one menu.
    power.mouseDown (event (power, right));
    power.mouseUp (event (power, right));
    EXPECT_EQ (host.midiMenusShown, 1);
    EXPECT_FLOAT_EQ (plain ("nuvra_arp_power"), 0.0f);

    power.clicked();
    EXPECT_FLOAT_EQ (plain ("nuvra_arp_power"), 1.0f);
    EXPECT_EQ (power.getShownText(), "ON");

    // With no parameter behind it, a click has nothing to write and the text stays OFF. The menu
    // count is 2 because both buttons share the host.
    NuvraArpTextOptionButton missing (processor->getParameterState(), "no_such_parameter", "", { 0, 0, 62, 20 }, 0, host, false, 0,
                                      false);
    missing.clicked();
    EXPECT_EQ (missing.getShownText(), "OFF");
    missing.mouseDown (event (missing, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (host.midiMenusShown, 2);
}
