/*
 * Exercises the parts around the editor's pages: the preset bar, the credits card, the page
 * background and the queue for edits that cannot run yet. The bar is tested against a real
 * processor, whose state tree it watches to mark a preset as changed; the others need no more than
 * JUCE's GUI start-up. Drawing is checked by taking a snapshot and reading single pixels, so the
 * sampled points depend on the 1160 x 742 layout. The queue is driven by hand through run and
 * retry, without a timer.
 */
#include "support/ProcessorFixture.h"
#include "ui/shell/BackgroundComponent.h"
#include "ui/shell/CreditsOverlay.h"
#include "ui/shell/PresetBrowserControl.h"
#include "ui/shell/RetryQueue.h"

#include <thread>

using marlume::ui::PresetBrowserControl;

class PresetBar : public marlume::test::ProcessorFixture
{
protected:
    // The initialiser already uses the processor, so the base class must have built it in its
    // constructor; SetUp would come too late. Being a member of the derived class, the bar is also
    // destroyed before the processor.
    PresetBrowserControl bar { processor->getParameterState(), processor->getPresetManager(), {}, {}, {}, {} };

    // A ValueTree reports a property only when its value differs from the old one, so a random
    // number is written to make repeated calls count as changes.
    void touchState() { processor->getParameterState().state.setProperty ("presetBarTest", juce::Random().nextInt(), nullptr); }
};

TEST_F (PresetBar, ShowsInitThenMarksTheFirstChangeOnly)
{
    EXPECT_EQ (bar.nameButton.label, "Init");
    touchState();
    EXPECT_EQ (bar.nameButton.label, "Init *");

    bar.setCurrentPresetName ("Glass Pad", "user:glass", false, {});
    EXPECT_EQ (bar.nameButton.label, "Glass Pad");
    touchState();
    EXPECT_EQ (bar.nameButton.label, "Glass Pad *");
    touchState();
    EXPECT_EQ (bar.nameButton.label, "Glass Pad *");
    // ValueTree equality compares identity, not content, so this holds only while the bar tracks
    // the very tree the processor uses.
    EXPECT_TRUE (bar.trackedState == processor->getParameterState().state);

    // An empty name shows as "Init", and the third argument sets the change mark at once, without
    // any state change.
    bar.setCurrentPresetName ({}, {}, true, {});
    EXPECT_EQ (bar.nameButton.label, "Init *");
}

TEST_F (PresetBar, AChangeOnAnotherThreadWaitsForTheMessageThread)
{
    bar.setCurrentPresetName ("Bass", "id", false, {});
    std::thread host ([this] { touchState(); });
    // Joining first means the change has certainly happened when the label is read, so an
    // unchanged label proves it was held back and not merely late.
    host.join();
    EXPECT_EQ (bar.nameButton.label, "Bass");
    // Called by hand because the test runs no message loop that could deliver the pending change.
    bar.applyPendingChange();
    EXPECT_EQ (bar.nameButton.label, "Bass *");
}

TEST_F (PresetBar, PartsAtHeaderSizeAndNarrow)
{
    bar.setBounds (0, 0, 380, 30);
    // From the right: 30 for save, a gap of 6, then 30 each for next and previous, which leaves
    // 380 - 96 = 284 for the name.
    EXPECT_EQ (bar.nameButton.getBounds(), juce::Rectangle<int> (0, 0, 284, 30));
    EXPECT_EQ (bar.previousButton.getBounds(), juce::Rectangle<int> (284, 0, 30, 30));
    EXPECT_EQ (bar.nextButton.getBounds(), juce::Rectangle<int> (314, 0, 30, 30));
    EXPECT_EQ (bar.barArea, juce::Rectangle<int> (0, 0, 344, 30));
    EXPECT_EQ (bar.saveButton.getBounds(), juce::Rectangle<int> (350, 0, 30, 30));

    bar.setBounds (0, 0, 20, 30);
    // With less than 30 to share, the save button takes the whole width and the name is left with
    // none.
    EXPECT_EQ (bar.saveButton.getBounds(), juce::Rectangle<int> (0, 0, 20, 30));
    EXPECT_EQ (bar.nameButton.getWidth(), 0);
}

TEST_F (PresetBar, ButtonsRunTheirCallbacks)
{
    int browse = 0, previous = 0, next = 0, save = 0;
    PresetBrowserControl wired (processor->getParameterState(), processor->getPresetManager(), [&] { ++browse; },
                                [&] { ++previous; }, [&] { ++next; }, [&] { ++save; });
    // The handlers are called directly, so no mouse event or message loop is involved. The element
    // type is spelled out so that each button converts to the common base pointer.
    for (auto* button : std::initializer_list<juce::Button*> { &wired.nameButton, &wired.previousButton, &wired.nextButton, &wired.saveButton })
        button->onClick();
    EXPECT_EQ (std::make_tuple (browse, previous, next, save), std::make_tuple (1, 1, 1, 1));
    EXPECT_EQ (wired.previousButton.getName(), "Previous preset");
    EXPECT_EQ (wired.nextButton.getName(), "Next preset");
}

TEST_F (PresetBar, ArtworkShrinksTheTextAndIsDrawnCovered)
{
    // The picture is twice as wide as high, so covering the square scales it by 16 / 20 to 32 x 16
    // and cuts off the sides. It is created uncleared, which is why it is filled before use.
    juce::Image art (juce::Image::RGB, 40, 20, false);
    art.clear (art.getBounds(), juce::Colours::red);
    bar.setBounds (0, 0, 380, 30);
    bar.setCurrentPresetName ("Pack Preset", "pack:1", false, art);
    EXPECT_TRUE ((bool) bar.nameButton.getProperties()["artistArtworkVisible"]);

    const auto picture = bar.createComponentSnapshot (bar.getLocalBounds());
    // The 16 x 16 square starts at x 12, vertically centred, covered in red.
    EXPECT_GT (picture.getPixelAt (20, 15).getRed(), 200);
    EXPECT_LT (picture.getPixelAt (20, 15).getGreen(), 60);

    // An empty image must withdraw the flag again, or the name would keep the narrower text area
    // of the previous preset.
    bar.setCurrentPresetName ("Plain", "user:2", false, {});
    EXPECT_FALSE ((bool) bar.nameButton.getProperties()["artistArtworkVisible"]);
}

class ShellComponents : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

TEST_F (ShellComponents, CreditsCardLayoutAndClosing)
{
    marlume::ui::CreditsOverlay overlay;
    overlay.setBounds (0, 0, 1160, 742);
    // The card is 960 x 350 and centred: (1160 - 960) / 2 = 100 and (742 - 350) / 2 = 196. In the
    // narrower window below, the width gives way to 800 - 40 = 760 while the height stays.
    EXPECT_EQ (overlay.getPanel(), juce::Rectangle<int> (100, 196, 960, 350));
    overlay.setBounds (0, 0, 800, 500);
    EXPECT_EQ (overlay.getPanel(), juce::Rectangle<int> (20, 75, 760, 350));

    overlay.setVisible (true);
    // Returning false leaves a key unconsumed, so shortcuts such as undo still reach the
    // components behind the open card.
    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (overlay.isVisible());

    EXPECT_TRUE (overlay.getProperties()["roster"].toString().startsWith ("Development\n"));
    EXPECT_EQ (overlay.getProperties()["artistUpdateNote"].toString(), "More artists in future updates.");
    EXPECT_EQ (juce::StringArray::fromLines (marlume::ui::CreditsOverlay::sections[2].names).size(), 4);
}

TEST_F (ShellComponents, FlatBackgroundWithoutArtworkAndAClearedLfoArea)
{
    marlume::ui::BackgroundComponent flat ({}, {}, {});
    flat.setBounds (0, 0, 1160, 742);
    EXPECT_FALSE (flat.isArtworkMode());

    const auto picture = flat.createComponentSnapshot (flat.getLocalBounds());
    EXPECT_EQ (picture.getPixelAt (600, 30), juce::Colour (0xff2f3031)) << "header band";
    EXPECT_EQ (picture.getPixelAt (600, 720), juce::Colour (0xffa7aaa8)) << "footer band";
    EXPECT_EQ (picture.getPixelAt (800, 150), juce::Colour (0xffd5d6d3)) << "the FILTER panel";

    flat.page = 7;
    const auto otherPage = flat.createComponentSnapshot (flat.getLocalBounds());
    EXPECT_EQ (otherPage.getPixelAt (800, 150), juce::Colour (0xffc8c9c6)) << "no panels outside pages 0-3";

    // Artwork whose sampled pixel is transparent: the LFO area is cleared, not garbage.
    juce::Image synth (juce::Image::ARGB, 2320, 1484, true);
    marlume::ui::BackgroundComponent artwork (synth, {}, {});
    EXPECT_TRUE (artwork.isArtworkMode());
    ASSERT_TRUE (artwork.getLfoBackground().isValid());
    EXPECT_EQ (artwork.getLfoBackground().getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (artwork.getLfoBackground().getPixelAt (801, 521).getAlpha(), 0);
}

TEST_F (ShellComponents, AnEditionPainterReplacesTheSynthesiserPicture)
{
    juce::Image synth (juce::Image::ARGB, 2320, 1484, true);
    synth.clear (synth.getBounds(), juce::Colours::red);
    marlume::ui::BackgroundComponent background (synth, {}, {});
    background.setBounds (0, 0, 1160, 742);
    std::vector<int> pages;
    // The red artwork is there to show through if the painter were drawn beside it or not at all;
    // the opaque fill must reach both the middle and the header corner.
    background.setEditionPainter ([&] (juce::Graphics& g, int page) {
        pages.push_back (page);
        g.fillAll (juce::Colour (0xff102030));
    });

    background.page = 3;
    const auto picture = background.createComponentSnapshot (background.getLocalBounds());
    // One entry also means that a single snapshot calls the painter once, with the page set before
    // it.
    EXPECT_EQ (pages, std::vector<int> { 3 });
    EXPECT_EQ (picture.getPixelAt (600, 400), juce::Colour (0xff102030));
    EXPECT_EQ (picture.getPixelAt (5, 5), juce::Colour (0xff102030));
}

TEST_F (ShellComponents, BackgroundsOverOneArtworkShareWhatTheyMakeOfItAndNoOtherArtworkTakesIt)
{
    const auto artwork = [] (juce::Colour colour) {
        juce::Image image (juce::Image::RGB, 2320, 1484, false);
        image.clear (image.getBounds(), colour);
        return image;
    };
    const auto snapshot = [] (marlume::ui::BackgroundComponent& background) {
        // A new component has no size, so the bounds must be set before there is anything to take
        // a snapshot of.
        background.setBounds (0, 0, 1160, 742);
        return background.createComponentSnapshot (background.getLocalBounds());
    };

    {
        // The inner block limits the lifetime of the red image and both components, so that their
        // pixel data can be released before the blue image is made.
        const auto red = artwork (juce::Colours::red);
        marlume::ui::BackgroundComponent first (red, {}, {});
        const auto drawn = snapshot (first);
        EXPECT_EQ (drawn.getPixelAt (600, 200), juce::Colours::red);

        // A second window over the same artwork (a reopened one, a second
        // instance's) takes the pictures the first made: the same pixels.
        marlume::ui::BackgroundComponent second (red, {}, {});
        const auto again = snapshot (second);
        // Image equality compares the shared pixel data and not the colours, so equal-looking but
        // separately made wells would fail here.
        EXPECT_TRUE (second.getLfoBackground() == first.getLfoBackground()) << "one set of LFO wells";
        for (const auto& at : { juce::Point<int> (600, 200), juce::Point<int> (400, 500), juce::Point<int> (5, 5) })
            EXPECT_EQ (again.getPixelAt (at.x, at.y), drawn.getPixelAt (at.x, at.y)) << at.toString();
    }

    // Artwork made after that one is gone, likely at its very address,
    // draws itself, never the pictures cached for the other.
    const auto blue = artwork (juce::Colours::blue);
    marlume::ui::BackgroundComponent third (blue, {}, {});
    EXPECT_EQ (snapshot (third).getPixelAt (600, 200), juce::Colours::blue);
    third.page = 3;
    EXPECT_EQ (snapshot (third).getPixelAt (5, 5), juce::Colours::blue) << "the header band of MATRIX";
}

TEST (RetryQueue, KeepsBusyActionsInOrderUntilTheyRun)
{
    marlume::ui::RetryQueue queue;
    bool busy = true;
    std::vector<int> done;
    // An action returns false to say it could not run and must be kept. It tests the flag before
    // it writes, so a refused attempt leaves no trace.
    queue.run ([&] { if (busy) return false; done.push_back (1); return true; });
    // This action could run at once, but doing so would overtake the first; it is queued without
    // being called.
    queue.run ([&] { done.push_back (2); return true; });
    EXPECT_EQ (queue.size(), 2u) << "a later edit waits behind a busy one";
    // The retry stops at the first action that is still busy, so the second is not tried either
    // and the list stays empty.
    queue.retry();
    EXPECT_TRUE (done.empty());
    busy = false;
    queue.retry();
    EXPECT_EQ (done, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE (queue.isEmpty());
    // With nothing waiting, an action runs inside the call itself and needs no retry.
    queue.run ([&] { done.push_back (3); return true; });
    EXPECT_EQ (done.back(), 3);
}
