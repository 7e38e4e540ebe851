// The effect edition's editor embedded in a host's window, its text fields
// clicked and typed into with real presses and keys (run through
// with_display.sh: the window manager takes part in every click).

#include "editions/effect/EffectFixture.h"
#include "support/TypingInAHost.h"

class EffectTypingInAHostOnScreen : public marlume::test::EffectFixture
{
};

TEST_F (EffectTypingInAHostOnScreen, EveryTextFieldTakesTheKeysTypedAfterAClickOnIt)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    marlume::test::TypingInAHost (*processor).run();
}
