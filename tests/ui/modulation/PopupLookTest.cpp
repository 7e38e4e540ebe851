/*
 * Draws popup widgets into small images and reads pixels back, so that a failure points to one
 * colour, position or state. The images start transparent, which lets alpha tell painted pixels
 * from untouched ones. The fixture holds JUCE's GUI state and one look; tests either call the
 * look's draw methods directly or take a snapshot of a component. Slider geometry, switch bounds
 * and mouse handling are checked on returned values and counters instead.
 */
#include "ui/modulation/ControlPolish.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ExpansionToolButton.h"
#include "ui/modulation/PopupDrawing.h"
#include "ui/modulation/UsabilityIconButton.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace marlume::ui;

class PopupLook : public ::testing::Test
{
protected:
    // Must stay ahead of the look: members are built in order and destroyed in reverse, so JUCE is
    // running while the look and its fonts exist.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ExpansionLookAndFeel look { juce::Font (12.5f), juce::Font (12.5f, juce::Font::bold) };

    // The last argument clears the image; without it the pixels would start undefined and the
    // alpha checks would mean nothing.
    static juce::Image blank (int w, int h) { return juce::Image (juce::Image::ARGB, w, h, true); }

    // Counts even the faintest pixel, so a result of 0 means that nothing visible was painted.
    static int inkedPixels (const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    }

    // Paints only the background, with no text on top, so a sampled pixel can't fall on a letter.
    juce::Image paintBackground (juce::TextButton& button, bool highlighted = false)
    {
        auto image = blank (button.getWidth(), button.getHeight());
        juce::Graphics g (image);
        // The colour argument is left transparent, so the fill of a node has to come from the
        // button's own buttonColourId.
        look.drawButtonBackground (g, button, {}, highlighted, false);
        return image;
    }

    // At scale 1 image coordinates equal component coordinates, so tests can sample by the
    // component's own pixels.
    static juce::Image snapshot (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), false, 1.0f);
    }
};
} // namespace

TEST_F (PopupLook, ButtonStylesComeFromTheFirstMatchingFlag)
{
    juce::TextButton button ("x");
    button.setSize (60, 24);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2080c0));

    // A node that is also a tab is drawn as a node: its own colour fills it.
    button.getProperties().set (ExpansionLookAndFeel::nodeProperty, true);
    button.getProperties().set (ExpansionLookAndFeel::tabProperty, true);
    EXPECT_EQ (paintBackground (button).getPixelAt (30, 12), juce::Colour (0xff2080c0));

    // A tab alone: nothing while idle, the orange bottom bar when on.
    button.getProperties().remove (ExpansionLookAndFeel::nodeProperty);
    EXPECT_EQ (inkedPixels (paintBackground (button)), 0);
    button.setToggleState (true, juce::dontSendNotification);
    const auto tabOn = paintBackground (button);
    // Row 23 is the last one of the 24 px button; the middle row, checked next, has to stay empty.
    EXPECT_EQ (tabOn.getPixelAt (30, 23), ExpansionLookAndFeel::orange);
    EXPECT_EQ (tabOn.getPixelAt (30, 12).getAlpha(), 0);
    button.setToggleState (false, juce::dontSendNotification);
    // The same button serves all the cases, so each flag and the toggle state are cleared before
    // the next one; a leftover flag could win over the style under test.
    button.getProperties().remove (ExpansionLookAndFeel::tabProperty);

    // Flat: nothing while idle, the hover fill without an outline when hovered.
    button.getProperties().set (ExpansionLookAndFeel::flatProperty, true);
    EXPECT_EQ (inkedPixels (paintBackground (button)), 0);
    EXPECT_EQ (paintBackground (button, true).getPixelAt (30, 12), juce::Colour (0xffbfc3bf));
    EXPECT_EQ (paintBackground (button, true).getPixelAt (30, 2), juce::Colour (0xffbfc3bf)) << "no outline";
    button.getProperties().remove (ExpansionLookAndFeel::flatProperty);

    // Primary: dark fill, or orange with the accent; plain: the panel colour.
    EXPECT_EQ (paintBackground (button).getPixelAt (30, 12), ExpansionLookAndFeel::background);
    button.getProperties().set (ExpansionLookAndFeel::primaryProperty, true);
    EXPECT_EQ (paintBackground (button).getPixelAt (30, 12), juce::Colour (0xff424745));
    // Primary stays set, so this case covers the two flags together.
    button.getProperties().set (ExpansionLookAndFeel::accentProperty, true);
    EXPECT_EQ (paintBackground (button).getPixelAt (30, 12), ExpansionLookAndFeel::orange);
    button.setEnabled (false);
    // Painted on a transparent image, the reduced opacity appears directly as alpha. The tolerance
    // leaves room for rounding to 8 bits.
    EXPECT_NEAR (paintBackground (button).getPixelAt (30, 12).getFloatAlpha(), 0.4f, 0.01f);
}

TEST_F (PopupLook, PrimaryTextIsLightAndAToggledTabKeepsInk)
{
    // Collects the colours of fully opaque pixels only, since the smoothed edges of letters have
    // partial alpha. A set with exactly one colour shows that no second one is used, and text that
    // painted nothing would give an empty set and fail.
    const auto textColourOf = [this] (juce::TextButton& button) {
        auto image = blank (button.getWidth(), button.getHeight());
        juce::Graphics g (image);
        look.drawButtonText (g, button, false, false);
        std::set<juce::uint32> opaque;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() == 255)
                    opaque.insert (image.getPixelAt (x, y).getARGB());
        return opaque;
    };
    juce::TextButton primary ("MMMM");
    primary.setSize (80, 30);
    primary.getProperties().set (ExpansionLookAndFeel::primaryProperty, true);
    // The text takes the colour that a plain button uses as its fill.
    EXPECT_EQ (textColourOf (primary), std::set<juce::uint32> { ExpansionLookAndFeel::background.getARGB() });

    juce::TextButton tab ("MMMM");
    tab.setSize (80, 30);
    tab.getProperties().set (ExpansionLookAndFeel::tabProperty, true);
    tab.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (textColourOf (tab), std::set<juce::uint32> { ExpansionLookAndFeel::ink.getARGB() });
}

TEST_F (PopupLook, ThinSlidersFillFromTheirStartOrTheirZero)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setSize (110, 20);
    slider.setRange (0.0, 1.0);
    auto geometry = controlPolish::linearGeometry (slider, 5, 0, 100, 20, 55.0f);
    EXPECT_TRUE (geometry.zeroMark.isEmpty()) << "no zero mark on 0..1";
    // The fill runs from the start of the track at 5 to the thumb position 55, so it is 50 long.
    // The track is 2 px high around the middle row 10, hence y = 9.
    EXPECT_EQ (geometry.fill, juce::Rectangle<float> (5.0f, 9.0f, 50.0f, 2.0f));
    // The 9 px thumb is centred on its position: 55 - 4.5 = 50.5 and 10 - 4.5 = 5.5.
    EXPECT_EQ (geometry.thumb, juce::Rectangle<float> (50.5f, 5.5f, 9.0f, 9.0f));
    EXPECT_EQ (geometry.track, juce::Rectangle<float> (5.0f, 9.0f, 100.0f, 2.0f));

    slider.setRange (-1.0, 1.0);
    geometry = controlPolish::linearGeometry (slider, 5, 0, 100, 20, 80.0f);
    // Zero lies at 5 + 100 / 2 = 55, and the fill spans from there to the thumb at 80. The zero
    // mark is 1 px wide around the same point.
    EXPECT_EQ (geometry.fill, juce::Rectangle<float> (55.0f, 9.0f, 25.0f, 2.0f)) << "from the middle";
    EXPECT_EQ (geometry.zeroMark, juce::Rectangle<float> (54.5f, 7.0f, 1.0f, 6.0f));

    // A thumb beyond the track is held at its end; vertical sliders run upwards.
    geometry = controlPolish::linearGeometry (slider, 5, 0, 100, 20, 400.0f);
    // The track ends at 5 + 100 = 105, whatever position is passed in.
    EXPECT_FLOAT_EQ (geometry.thumb.getCentreX(), 105.0f);
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setSize (20, 110);
    geometry = controlPolish::linearGeometry (slider, 0, 5, 20, 100, 30.0f);
    // Coordinates grow downwards, so a positive value lies above zero: the fill starts at the
    // thumb, 30, and reaches down 25 px to zero at 55.
    EXPECT_EQ (geometry.fill, juce::Rectangle<float> (9.0f, 30.0f, 2.0f, 25.0f));
    EXPECT_EQ (geometry.zeroMark, juce::Rectangle<float> (7.0f, 54.5f, 6.0f, 1.0f));
}

TEST_F (PopupLook, SwitchesPlaceTheirLabelRightOfTheTrack)
{
    juce::ToggleButton toggle ("Follow");
    controlPolish::setToggleBounds (toggle, { 100, 40, 10, 20 });
    // The left edge moves from 100 to 93. The width of 10 is raised to 22 before the overhang is
    // added, giving 29.
    EXPECT_EQ (toggle.getBounds(), juce::Rectangle<int> (93, 40, 29, 20)) << "7 px overhang, at least 22 wide";
    // The label begins 22 px right of the requested x, at 122. Here that is already the right
    // edge, so its width is 0 and not negative.
    EXPECT_EQ (controlPolish::toggleLabelBounds (toggle), juce::Rectangle<int> (122, 40, 0, 20));
    controlPolish::setToggleBounds (toggle, { 100, 40, 120, 20 });
    EXPECT_EQ (toggle.getBounds(), juce::Rectangle<int> (93, 40, 127, 20));
    // The wider switch ends at 93 + 127 = 220, which leaves 220 - 122 = 98 px for the label.
    EXPECT_EQ (controlPolish::toggleLabelBounds (toggle), juce::Rectangle<int> (122, 40, 98, 20));

    // On: orange track with the light knob at the right.
    toggle.setLookAndFeel (&look);
    toggle.setToggleState (true, juce::dontSendNotification);
    auto image = snapshot (toggle);
    // The sums give x = 7 on the track and x = 19 on the knob, both on the middle row.
    EXPECT_EQ (image.getPixelAt (7 - 3 + 3, 10), controlPolish::orange);
    EXPECT_EQ (image.getPixelAt (7 - 3 + 15, 10), juce::Colour (0xffefe8db));
    toggle.setToggleState (false, juce::dontSendNotification);
    image = snapshot (toggle);
    EXPECT_EQ (image.getPixelAt (7 - 3 + 6, 10), juce::Colour (0xff626c5d));
    toggle.setLookAndFeel (nullptr);
}

TEST_F (PopupLook, NumericFieldsDrawTheirStatesAndNothingWhileEdited)
{
    juce::Label label ("value", "12.5 ms");
    label.setSize (70, 20);
    label.setEditable (true);
    label.setLookAndFeel (&look);
    controlPolish::styleSliderTextBox (label, juce::Font (14.0f));
    EXPECT_TRUE (controlPolish::isNumericLabel (label));
    // The font passed in was 14 px high; a numeric field brings it down to 11.
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.0f);
    EXPECT_EQ (snapshot (label).getPixelAt (3, 10), controlPolish::field);

    label.showEditor();
    ASSERT_TRUE (label.isBeingEdited());
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (controlPolish::isNumericEditor (*editor)) << "an editor of a numeric label is numeric";
    EXPECT_EQ (editor->findColour (juce::TextEditor::focusedOutlineColourId), controlPolish::orange);
    auto image = blank (70, 20);
    {
        juce::Graphics g (image);
        // Called directly because the open editor is a child of the label, and a snapshot of the
        // label would include it.
        look.drawLabel (g, label);
    }
    EXPECT_EQ (inkedPixels (image), 0) << "the label paints nothing while its editor is open";
    // Closing deletes the editor, so the pointer taken above must not be used from here on.
    label.hideEditor (true);
    label.setLookAndFeel (nullptr);

    juce::TextEditor plain;
    // An editor without a numeric label as its parent counts as numeric only once it has been
    // styled.
    EXPECT_FALSE (controlPolish::isNumericEditor (plain));
    controlPolish::styleNumericEditor (plain, juce::Font (14.0f));
    EXPECT_TRUE (controlPolish::isNumericEditor (plain));
}

TEST_F (PopupLook, ToolButtonsShowTheLoopByOpacityAndTheOthersByBackground)
{
    ExpansionToolButton loop ("Edit envelope loop", ExpansionToolButton::loop, false);
    ExpansionToolButton sliders ("Edit performance sources", ExpansionToolButton::sliders, false);
    for (auto* b : { &loop, &sliders })
    {
        b->setSize (24, 24);
        b->setToggleState (true, juce::dontSendNotification);
        EXPECT_EQ (b->getTooltip(), b->getName());
    }
    // The pixel at (1, 1) lies in the corner, away from the icon, so it shows the background
    // alone.
    EXPECT_EQ (snapshot (loop).getPixelAt (1, 1).getAlpha(), 0) << "a toggled loop has no background";
    EXPECT_EQ (snapshot (sliders).getPixelAt (1, 1), juce::Colour (0xffbfc8cb));

    // The loop's icon is more opaque when on than off.
    const auto strongest = [] (const juce::Image& image) {
        int best = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = juce::jmax (best, (int) image.getPixelAt (x, y).getAlpha());
        return best;
    };
    // The button is still toggled on from the setup above, so this snapshot has to come before the
    // state is cleared.
    const auto onAlpha = strongest (snapshot (loop));
    loop.setToggleState (false, juce::dontSendNotification);
    const auto offAlpha = strongest (snapshot (loop));
    // The two limits, about 0.78 and 0.35 of full opacity, leave a wide gap between the states
    // without fixing their exact values.
    EXPECT_GT (onAlpha, 200);
    EXPECT_LT (offAlpha, 90);

    // Drawn icons have no drawable; a light button hovers dark.
    ExpansionToolButton pencil ("Edit OSC 1 wavetable", ExpansionToolButton::pencil, false);
    ExpansionToolButton routing ("Routing", ExpansionToolButton::routing, true);
    EXPECT_EQ (pencil.getDrawable(), nullptr);
    EXPECT_EQ (routing.getDrawable(), nullptr);
    EXPECT_NE (sliders.getDrawable(), nullptr);
    pencil.setSize (22, 22);
    pencil.setToggleState (true, juce::dontSendNotification);
    const auto pencilImage = snapshot (pencil);
    EXPECT_EQ (pencilImage.getPixelAt (1, 1).getAlpha(), 0) << "the pencil draws only itself";
    EXPECT_GT (inkedPixels (pencilImage), 10);
}

TEST_F (PopupLook, ThirteenDistinctLineIcons)
{
    std::set<juce::String> seen;
    for (int i = 0; i < UsabilityIconButton::iconCount; ++i)
    {
        UsabilityIconButton button ("icon", (UsabilityIcon) i);
        ASSERT_NE (button.getIcon(), nullptr) << i;
        // The bounds must stay within the 24 x 24 view box; anything beyond it could be cut off or
        // throw the icon off centre.
        const auto bounds = button.getIcon()->getDrawableBounds();
        EXPECT_GE (bounds.getX(), 0.0f) << i;
        EXPECT_GE (bounds.getY(), 0.0f) << i;
        EXPECT_LE (bounds.getRight(), 24.0f) << i;
        EXPECT_LE (bounds.getBottom(), 24.0f) << i;
        EXPECT_GT (bounds.getWidth() * bounds.getHeight(), 60.0f) << i << " is a real icon, not a dot";

        button.setSize (24, 24);
        const auto image = snapshot (button);
        EXPECT_GT (inkedPixels (image), 20) << i;
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "no background while idle";
        // Turns the picture into 576 characters so that a set can compare icons. Pixels up to
        // about half opacity count as empty, so icons that differ only in faint edges would count
        // as equal.
        juce::String key;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                key << (image.getPixelAt (x, y).getAlpha() > 128 ? '#' : '.');
        seen.insert (key);
    }
    EXPECT_EQ (seen.size(), (size_t) UsabilityIconButton::iconCount) << "every icon looks different";
    // The number 13 names no icon, and the button must then have no drawable.
    EXPECT_EQ (UsabilityIconButton ("none", (UsabilityIcon) 13).getIcon(), nullptr);
}

// The connection icon: two 8 x 8 squares at (3, 3) and (13, 13), the first
// one's lower edge joined by an elbow to the second one's left edge.
TEST_F (PopupLook, TheConnectionIconJoinsTwoSquaresByAnElbow)
{
    UsabilityIconButton button ("Routing", UsabilityIcon::connection);
    ASSERT_NE (button.getIcon(), nullptr);
    juce::Image image (juce::Image::ARGB, 24, 24, true);
    {
        juce::Graphics g (image); // the icon in its own 24 x 24 view box
        button.getIcon()->draw (g, 1.0f);
    }
    const auto inked = [&] (int x, int y) { return image.getPixelAt (x, y).getAlpha() > 128; };
    // The first three points lie on the left, right and top edges of the first square, the next
    // three on the left, right and bottom edges of the second. (7, 13) and (11, 17) lie on the
    // vertical and horizontal parts of the elbow.
    const struct { int x, y; } strokes[] = { { 3, 7 }, { 11, 7 }, { 7, 3 }, { 13, 17 }, { 21, 17 }, { 17, 21 }, { 7, 13 }, { 11, 17 } };
    for (const auto& p : strokes)
        EXPECT_TRUE (inked (p.x, p.y)) << p.x << ", " << p.y;
    // The first two points are the centres of the squares, which must be outlines only; the third
    // is the free corner at the upper right.
    for (const auto& p : { juce::Point<int> (7, 7), juce::Point<int> (17, 17), juce::Point<int> (17, 7) })
        EXPECT_FALSE (inked (p.x, p.y)) << p.x << ", " << p.y << " lies inside or between the squares";
}

TEST_F (PopupLook, RoutingGlyphAndPencilLandWhereTheyShould)
{
    const auto draw = [] (bool series) {
        auto image = blank (40, 30);
        juce::Graphics g (image);
        drawRoutingIcon (g, { 5.0f, 5.0f, 26.0f, 16.0f }, series, juce::Colours::black, juce::Colours::white);
        return image;
    };
    // cy = 12: the series line passes (11, 12); the parallel branches part
    // there, one above and one below.
    const auto series = draw (true);
    EXPECT_GT (series.getPixelAt (11, 12).getAlpha(), 0) << "the line";
    EXPECT_EQ (series.getPixelAt (8, 9).getAlpha(), 0);
    const auto parallel = draw (false);
    EXPECT_EQ (parallel.getPixelAt (11, 12).getAlpha(), 0) << "nothing between the branches";
    EXPECT_GT (parallel.getPixelAt (11, 10).getAlpha(), 0) << "upper branch";
    EXPECT_GT (parallel.getPixelAt (11, 13).getAlpha(), 0) << "lower branch";
    // White is the last colour passed and black the one before it, so pure white here shows that
    // the node is filled and that no line runs through it.
    EXPECT_EQ (parallel.getPixelAt (18, 7), juce::Colours::white) << "upper node, filled";

    auto pencil = blank (20, 20);
    {
        juce::Graphics g (pencil);
        drawEditPencil (g, { 4.0f, 4.0f }, juce::Colours::black);
    }
    // With the origin at (4, 4) the tip ends at y = 14, and row 13 is the last one it touches.
    EXPECT_GT (pencil.getPixelAt (4, 13).getAlpha(), 0) << "the tip at (0, 10) from the origin";
    EXPECT_EQ (pencil.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (ExpansionLookAndFeel::orange.getARGB(), 0xffb66632u);
}

TEST_F (PopupLook, RightClicksNeitherPressNorClickThePopupButtons)
{
    ExpansionToolButton tool ("Edit performance sources", ExpansionToolButton::sliders, false);
    UsabilityIconButton icon ("Delete route", UsabilityIcon::remove);
    for (juce::Button* button : { static_cast<juce::Button*> (&tool), static_cast<juce::Button*> (&icon) })
    {
        button->setSize (24, 24);
        button->setVisible (true);
        int clicks = 0;
        button->onClick = [&clicks] { ++clicks; };
        // Sends a press and a release at the middle of the 24 px button, because JUCE counts a
        // click only when the release is still over it. The calls go through Component, where the
        // mouse methods are public.
        const auto click = [button] (juce::ModifierKeys mods) {
            const auto now = juce::Time::getCurrentTime();
            const juce::MouseEvent down { juce::Desktop::getInstance().getMainMouseSource(), { 12.0f, 12.0f }, mods, 0.0f, 0.0f, 0.0f,
                                          0.0f, 0.0f, button, button, now, { 12.0f, 12.0f }, now, 1, false };
            static_cast<juce::Component*> (button)->mouseDown (down);
            static_cast<juce::Component*> (button)->mouseUp (down);
        };
        click (juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ (clicks, 0) << button->getName();
        EXPECT_FALSE (button->isDown());
        // The left click comes second on the same button, so a count of exactly 1 also shows that
        // the right click left no pressed state behind.
        click (juce::ModifierKeys::leftButtonModifier);
        EXPECT_EQ (clicks, 1) << button->getName();
    }
}

TEST_F (PopupLook, PanelFramesDrawTheirTitleStripLine)
{
    auto image = blank (300, 120);
    {
        juce::Graphics g (image);
        // The empty last argument is the subtitle. With it absent, columns 105 to 232 of rows 22
        // to 41, scanned at the end, must show bare background; the title must not reach them
        // either.
        drawUsabilityPanel (g, { 10, 10, 280, 100 }, juce::Font (12.0f), juce::Font (12.0f), "Loop", {});
    }
    // The panel starts at y = 10, so the line falls on row 55.
    EXPECT_EQ (image.getPixelAt (150, 55), ExpansionLookAndFeel::line) << "45 px below the top";
    EXPECT_EQ (image.getPixelAt (150, 80), ExpansionLookAndFeel::background);
    EXPECT_EQ (image.getPixelAt (150, 10), juce::Colour (0xff929793)) << "outline";
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);
    // No subtitle: its corner of the strip stays empty.
    for (int x = 10 + 280 - 185; x < 10 + 280 - 57; ++x)
        for (int y = 22; y < 42; ++y)
            ASSERT_EQ (image.getPixelAt (x, y), ExpansionLookAndFeel::background) << x << ", " << y;
}
