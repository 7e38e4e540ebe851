/*
 * Drives the popup's library rail, tag picker, tag summary and buttons by handing synthetic mouse
 * events straight to their handlers, then reads back rectangles, the popup's model and label
 * texts. Packs and user presets are written first, because open() is what turns them into rows,
 * counts and a selection. Press points are fixed numbers local to the pressed component, so a
 * layout change can also show up here as a wrong scope or tag.
 */
#include "ui/presets/PresetBrowserPopupTestKit.h"

namespace marlume::test
{
namespace
{
class PresetRail : public PresetPopupFixture
{
protected:
    ui::PresetBrowserPopup::LibraryRail& rail() { return *popup->rail; }

    juce::MouseEvent eventAt (juce::Component& target, juce::Point<int> at)
    {
        const auto p = at.toFloat();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
    }

    // Calling mouseDown directly skips JUCE's own hit testing, so visibility and overlapping
    // components do not decide who gets the press.
    void press (juce::Component& target, juce::Point<int> at) { target.mouseDown (eventAt (target, at)); }

    void wheel (juce::Point<int> at, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        rail().mouseWheelMove (eventAt (rail(), at), details);
    }

    // Bounds are read at the time of the call, so a scrolled chip is found where it now lies. An
    // unknown tag records a failure and yields (0, 0) without stopping the test.
    juce::Point<int> chipCentre (const juce::String& tag)
    {
        for (const auto& chip : rail().chips)
            if (chip.tag == tag)
                return chip.bounds.getCentre();
        ADD_FAILURE() << tag;
        return {};
    }
};

TEST_F (PresetRail, RowsScopesAndTagChips)
{
    writePack ("A", "Alpha Pack", { "Alpha One" }, 1);
    writePack ("B", "Beta Pack", { "Beta One", "Beta Two" }, 2);
    saveUser ("Mine", { "Dark" }, true);
    popup->open ({}, {});

    EXPECT_EQ (rail().getName(), "preset library rail");
    ASSERT_EQ (rail().packRows.size(), 2u);
    EXPECT_EQ (rail().packRows[1], juce::Rectangle<int> (20, 192, 241, 32));
    // Two pack rows of 32 push the area down from 190, its top without packs, to 254; its bottom
    // is 254 + 263 = 517.
    EXPECT_EQ (rail().tagAreaBounds, juce::Rectangle<int> (0, 254, 278, 263));

    struct Step
    {
        juce::Point<int> at;
        const char* scope;
        bool favourites;
        const char* header;
    };
    // The presses build on one another. Scope and favourites are separate, so the third press
    // drops USER but keeps favourites, and the press at y 30 then clears them. A pack's scope is
    // writePack's first argument, such as B, while the header shows its title in capitals.
    const Step steps[] = {
        { { 100, 60 }, "USER", false, "MY PRESETS" },
        { { 100, 90 }, "USER", true, "MY PRESETS  \xc2\xb7  FAVORITES" },
        { { 100, 60 }, "", true, "ALL PRESETS  \xc2\xb7  FAVORITES" },
        { { 100, 30 }, "", false, "ALL PRESETS" },
        { { 100, 200 }, "B", false, "BETA PACK" },
        { { 100, 170 }, "A", false, "ALPHA PACK" },
        { { 100, 170 }, "", false, "ALL PRESETS" }, // the active pack again clears it
    };
    for (const auto& step : steps)
    {
        press (rail(), step.at);
        EXPECT_EQ (popup->model.scope, juce::String (step.scope)) << step.at.toString();
        EXPECT_EQ (popup->model.favoritesOnly, step.favourites);
        EXPECT_EQ (popup->headerLabel.getText(), juce::String::fromUTF8 (step.header));
    }

    // A chip toggles its tag, removing it in any case; every press hides the picker.
    popup->model.filterTags = { "dark" };
    popup->tagPicker->setVisible (true);
    press (rail(), chipCentre ("Dark"));
    EXPECT_TRUE (popup->model.filterTags.isEmpty());
    EXPECT_FALSE (popup->tagPicker->isVisible());
    press (rail(), chipCentre ("Bass"));
    EXPECT_EQ (popup->model.filterTags, juce::StringArray ({ "Bass" }));
    EXPECT_EQ (popup->countLabel.getText(), "0 PRESETS");

    popup->tagPicker->setVisible (true);
    press (rail(), { 5, 140 }); // on nothing
    EXPECT_FALSE (popup->tagPicker->isVisible());

    // The scroll bar's strip hits no chip, even where a chip reaches into it.
    const auto strip = juce::Point<int> (rail().getWidth() - 8, rail().chips.front().bounds.getCentreY());
    popup->model.filterTags.clear();
    // Widened to the rail's full width, the chip covers x = width - 8, so an unchanged tag list
    // shows that the strip itself swallows the press.
    rail().chips.front().bounds.setWidth (rail().getWidth());
    press (rail(), strip);
    EXPECT_TRUE (popup->model.filterTags.isEmpty());
}

TEST_F (PresetRail, TheTagAreaScrollsByTheWheelOnly)
{
    popup->open ({}, {});
    const auto area = rail().tagAreaBounds;
    EXPECT_EQ (area.getY(), 190);
    EXPECT_GT (rail().contentHeight, area.getHeight());
    EXPECT_TRUE (rail().scrollBar.isVisible());
    const auto maxOffset = rail().contentHeight - area.getHeight();
    const auto firstChipY = rail().chips.front().bounds.getY();

    wheel ({ 100, 60 }, -1.0f); // over the fixed rows: nothing
    EXPECT_EQ (rail().scrollOffset, 0);
    // A delta of -0.5 moves the list by 48 pixels, which is 96 per unit. At that rate -100 would
    // ask for 9600, so the later calls test the clamps to maxOffset and to 0.
    wheel ({ 100, 300 }, -0.5f);
    EXPECT_EQ (rail().scrollOffset, 48);
    EXPECT_EQ (rail().chips.front().bounds.getY(), firstChipY - 48);
    wheel ({ 100, 300 }, -100.0f);
    EXPECT_EQ (rail().scrollOffset, maxOffset);
    wheel ({ 100, 300 }, 100.0f);
    EXPECT_EQ (rail().scrollOffset, 0);
}

TEST_F (PresetRail, ElevenPacksLeaveNoTagArea)
{
    for (int i = 0; i < 11; ++i)
        writePack ("Pack" + juce::String (i), "Pack " + juce::String (i), {}, i);
    popup->open ({}, {});
    ASSERT_EQ (rail().packRows.size(), 11u);
    // At 32 a row, eleven packs would put the top at 190 + 352 = 542, past the bottom at 517, so
    // it is held there and the height is 0 rather than negative.
    EXPECT_EQ (rail().tagAreaBounds.getY(), 517);
    EXPECT_EQ (rail().tagAreaBounds.getHeight(), 0);
    EXPECT_FALSE (rail().scrollBar.isVisible());
    press (rail(), { 100, 516 });
    EXPECT_TRUE (popup->model.filterTags.isEmpty());
}

TEST_F (PresetRail, PickerAndSummaryEditThePresetTags)
{
    saveUser ("Lofi", { "lo-fi" });
    popup->open ({}, "Lofi");
    EXPECT_EQ (popup->model.presetTags, juce::StringArray ({ "Lo-Fi" }));

    auto& picker = *popup->tagPicker;
    EXPECT_FALSE (picker.isVisible());
    press (*popup->tagSummary, { 60, 10 });
    EXPECT_TRUE (picker.isVisible());
    ASSERT_EQ (picker.chips.size(), 47u);
    // Picker chips run parallel to allTags, so a tag's index finds its rectangle. The copy can be
    // pressed twice because toggling a tag does not move the chips.
    const auto lofi = picker.chips[(size_t) popup->model.allTags.indexOf ("Lo-Fi")];
    press (picker, lofi.getCentre());
    EXPECT_TRUE (popup->model.presetTags.isEmpty());
    press (picker, lofi.getCentre());
    press (picker, picker.chips[0].getCentre());
    EXPECT_EQ (popup->model.presetTags, juce::StringArray ({ "Lo-Fi", "Bass" }));
    press (picker, { picker.getWidth() - 12, 20 }); // outside the hit area
    EXPECT_EQ (popup->model.presetTags.size(), 2);

    press (*popup->tagSummary, { 60, 10 });
    EXPECT_FALSE (picker.isVisible());
}

TEST_F (PresetRail, ButtonsPaintTheirLabelAndGlyph)
{
    popup->open ({}, {});
    EXPECT_EQ (popup->saveButton.paintedLabel(), "Save");
    popup->alternativeButton.setSize (96, 30);
    EXPECT_EQ (popup->alternativeButton.paintedLabel(), "Save new");
    EXPECT_EQ (popup->deleteButton.paintedLabel(), ""); // icon only at 32 wide
    ASSERT_NE (popup->saveButton.icon, nullptr);
    ASSERT_NE (popup->deleteButton.icon, nullptr);

    // An index outside the table keeps the icon.
    auto* before = popup->deleteButton.icon.get();
    popup->deleteButton.setIcon ((ui::UsabilityIcon) 13);
    EXPECT_EQ (popup->deleteButton.icon.get(), before);

    // The accent fill is drawn; a disabled button fades.
    juce::Image image (juce::Image::ARGB, 75, 30, true);
    {
        juce::Graphics g (image);
        popup->saveButton.paintEntireComponent (g, false);
    }
    EXPECT_EQ (image.getPixelAt (8, 4).getARGB(), 0xffb96b35u);
    popup->saveButton.setEnabled (false);
    // Without the clear, the faded fill would blend over the opaque pixel of the first pass and
    // its alpha would stay 255.
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        popup->saveButton.paintEntireComponent (g, false);
    }
    // The enabled fill is opaque (0xff), so 92 out of 255 is a fade to about 36 percent; the 2
    // leaves room for rounding.
    EXPECT_NEAR (image.getPixelAt (8, 4).getAlpha(), 92, 2);
}
} // namespace
} // namespace marlume::test
