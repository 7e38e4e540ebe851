/*
 * Tests a toggle bound to a processor parameter: the text shown for each state, the mouse and
 * parameter behaviour, and the drawing when disabled. The caption and drawing tests set the button
 * without notification, so only its looks are involved. The gesture test notifies synchronously,
 * so the parameter can be checked on the next line. Drawing is judged from a snapshot of the
 * component.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/controls/ToggleControl.h"

namespace
{
using marlume::ui::ToggleControl;

class ToggleControlTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    // Returns the highest alpha in the component's picture, from 0 to 1, as a measure of how
    // strongly it is drawn. The peak hardly depends on which glyphs are drawn or where, unlike a
    // single pixel. A component without size gives 0, so callers set one first.
    static float strongestAlpha (juce::Component& component)
    {
        const auto image = component.createComponentSnapshot (component.getLocalBounds(), false, 1.0f);
        float strongest = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                strongest = juce::jmax (strongest, image.getPixelAt (x, y).getFloatAlpha());
        return strongest;
    }
};
} // namespace

TEST_F (ToggleControlTest, CaptionsFollowTheState)
{
    // Some ids have their own pair of words. The last row has none and shows its caption in both
    // states, so there the text alone does not reveal the state.
    const struct { const char* id; const char* caption; const char* off; const char* on; } cases[] = {
        { "lfo1_sync", "Sync", "Free", "Sync" },
        { "arp_hold", "Hold", "HOLD", "HELD" },
        { "sub_enabled", "Sub", "OFF", "ON" },
        { "mono_bass", "Bass Mono", "Bass Mono", "Bass Mono" },
    };
    for (const auto& c : cases)
    {
        ToggleControl toggle (processor->getParameterState(), c.id, c.caption, host);
        auto& button = toggle.getButton();
        // Set without notification, so the shown text has to come from the button's own state and
        // not from a parameter change.
        button.setToggleState (false, juce::dontSendNotification);
        EXPECT_EQ (button.getShownText(), c.off) << c.id;
        button.setToggleState (true, juce::dontSendNotification);
        EXPECT_EQ (button.getShownText(), c.on) << c.id;
    }
}

TEST_F (ToggleControlTest, APopupClickOpensTheLearnMenuAndClicksAreOneGesture)
{
    ToggleControl toggle (processor->getParameterState(), "sub_enabled", "Sub", host);
    toggle.setSize (40, 20);
    auto& button = toggle.getButton();
    const auto now = juce::Time::getCurrentTime();
    // Calls the handler directly with a right-button press, which JUCE treats as a popup click.
    // The menu must open on the press, since no release follows.
    button.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f },
                                        juce::ModifierKeys::rightButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button, now,
                                        { 5.0f, 5.0f }, now, 1, false));
    EXPECT_EQ (host.midiMenusShown, 1);

    // Separates one complete gesture from a bare value change: a host needs a begin and an end
    // around the write to record it.
    struct Gestures final : juce::AudioProcessorParameter::Listener
    {
        int begins = 0, ends = 0;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    } gestures;
    auto* parameter = processor->getParameterState().getParameter ("sub_enabled");
    ASSERT_NE (parameter, nullptr);
    parameter->addListener (&gestures);
    const auto before = parameter->getValue();
    // Takes the place of a left click. The synchronous notification finishes the parameter write
    // before the call returns.
    button.setToggleState (! button.getToggleState(), juce::sendNotificationSync);
    EXPECT_NE (parameter->getValue(), before);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    // The listener is a local and must be detached before it goes out of scope.
    parameter->removeListener (&gestures);
}

TEST_F (ToggleControlTest, ADisabledCompactToggleDrawsAtAThirdOfItsInk)
{
    ToggleControl toggle (processor->getParameterState(), "filter_input_vco1", "VCO 1", host);
    toggle.setSize (60, 20);
    toggle.getButton().setToggleState (true, juce::dontSendNotification);
    // The expected ratio belongs to the compact text style, so the test stops here if this id no
    // longer uses it.
    ASSERT_TRUE (toggle.getButton().compactTextStyle);
    const auto enabled = strongestAlpha (toggle);
    // Disables the parent control; the button inside counts as disabled through it.
    toggle.setEnabled (false);
    const auto disabled = strongestAlpha (toggle);
    // Rules out a blank picture and keeps the division below away from zero. If the enabled peak
    // were 1.0, the disabled one would have to lie between 0.31 and 0.37.
    ASSERT_GT (enabled, 0.5f);
    EXPECT_NEAR (disabled / enabled, 0.34f, 0.03f);
}
