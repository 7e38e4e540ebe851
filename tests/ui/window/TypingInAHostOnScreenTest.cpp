// The synthesiser's editor embedded in a host's window, its text fields
// clicked and typed into with real presses and keys (run through
// with_display.sh: the window manager takes part in every click).

#include "support/ProcessorFixture.h"
#include "support/TypingInAHost.h"

class TypingInAHostOnScreen : public marlume::test::ProcessorFixture
{
};

TEST_F (TypingInAHostOnScreen, EveryTextFieldTakesTheKeysTypedAfterAClickOnIt)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    marlume::test::TypingInAHost (*processor).run();
}
