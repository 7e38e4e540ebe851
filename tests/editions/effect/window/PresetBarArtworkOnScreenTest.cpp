// The effect edition's preset bar on a real display (run through
// tests/ui/window/with_display.sh), in process: a pack preset loaded with the
// bar's arrow keeps its pack's artwork in a reopened window, also while the
// pointer rests on the preset's name.

#include "editions/effect/EffectFixture.h"
#include "ui/PluginEditor.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
void runWindow (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

/** A pointer move (no button) or a left press and release at a point of a
    component, through its window's peer as the windowing system delivers them. */
void pointerAt (juce::Component& window, juce::Component& target, juce::Point<int> local, bool click)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto inPeer = peer->getComponent().getLocalPoint (&target, local).toFloat();
    const auto time = juce::Time::currentTimeMillis();
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent (source, inPeer, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f, time);
    if (! click)
        return;
    peer->handleMouseEvent (source, inPeer, juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, 0.0f, time + 10);
    peer->handleMouseEvent (source, inPeer, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f, time + 30);
}

/** The mean colour of the bar's artwork square as the window draws it (the
    square's inner 10 x 10 pixels, clear of its outline). */
juce::Colour drawnArtwork (MARLUMEAudioProcessorEditor& editor)
{
    auto& name = editor.getPresetBar().nameButton;
    const auto square = juce::Rectangle<int> (12 + 3, (name.getHeight() - 16) / 2 + 3, 10, 10);
    const auto inWindow = editor.getLocalArea (&name, square);
    const auto picture = editor.createComponentSnapshot (inWindow, true, 1.0f);
    float r = 0.0f, g = 0.0f, b = 0.0f;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            r += c.getFloatRed(), g += c.getFloatGreen(), b += c.getFloatBlue();
        }
    const auto n = (float) juce::jmax (1, picture.getWidth() * picture.getHeight());
    return juce::Colour::fromFloatRGBA (r / n, g / n, b / n, 1.0f);
}

/** The artwork's own mean colour over the same placement (it covers the square). */
juce::Colour artworkMean (const juce::Image& artwork)
{
    juce::Image square (juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics g (square);
        g.drawImage (artwork, { 0.0f, 0.0f, 16.0f, 16.0f }, juce::RectanglePlacement::fillDestination);
    }
    float r = 0.0f, g = 0.0f, b = 0.0f;
    for (int y = 3; y < 13; ++y)
        for (int x = 3; x < 13; ++x)
        {
            const auto c = square.getPixelAt (x, y);
            r += c.getFloatRed(), g += c.getFloatGreen(), b += c.getFloatBlue();
        }
    return juce::Colour::fromFloatRGBA (r / 100.0f, g / 100.0f, b / 100.0f, 1.0f);
}

float distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getFloatRed() - b.getFloatRed()) + std::abs (a.getFloatGreen() - b.getFloatGreen())
         + std::abs (a.getFloatBlue() - b.getFloatBlue());
}
} // namespace

class PresetBarArtworkOnScreen : public marlume::test::EffectFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> openOnScreen()
    {
        std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        runWindow (400);
        return editor;
    }
};

TEST_F (PresetBarArtworkOnScreen, AReopenedWindowDrawsThePacksArtworkWithThePointerOnTheName)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    processor->prepareToPlay (48000.0, 512);

    juce::Colour shownBeforeClosing;
    {
        auto editor = openOnScreen();
        ASSERT_TRUE (editor->isShowing());
        auto& bar = editor->getPresetBar();
        pointerAt (*editor, bar.nextButton, bar.nextButton.getLocalBounds().getCentre(), true);
        runWindow (300);
        ASSERT_TRUE (bar.presetId.startsWith ("bundled:")) << "the arrow loads the pack's first preset";
        ASSERT_TRUE (bar.nameButton.artwork.isValid()) << "the pack has artwork";
        shownBeforeClosing = drawnArtwork (*editor);
    }
    runWindow (200);

    auto editor = openOnScreen();
    auto& bar = editor->getPresetBar();
    ASSERT_TRUE (bar.nameButton.artwork.isValid());
    const auto expected = artworkMean (bar.nameButton.artwork);
    const auto fill = juce::Colour (0xff262728); // the bar's own fill, where a blank square shows it
    ASSERT_GT (distance (expected, fill), 0.05f) << "the artwork differs from the bar";
    EXPECT_LT (distance (shownBeforeClosing, expected), 0.05f) << shownBeforeClosing.toDisplayString (false);

    // Resting on the name, then pressing it, as a user reaching for the library does.
    pointerAt (*editor, bar.nameButton, { bar.nameButton.getWidth() / 2, bar.nameButton.getHeight() / 2 }, false);
    runWindow (200);
    ASSERT_TRUE (bar.nameButton.isOver());
    const auto hovered = drawnArtwork (*editor);
    EXPECT_LT (distance (hovered, expected), 0.05f) << "hovered: " << hovered.toDisplayString (false) << " wanted "
                                                    << expected.toDisplayString (false);
}
