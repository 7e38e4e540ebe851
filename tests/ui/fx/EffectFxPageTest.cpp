// The FX page in the effect edition's layout: its rectangles, the bypass
// overlay, the two-column browser and the three-knob multimode filter card
// on its re-cut art.

#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/fx/FxCardGeometry.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/fx/FxSlotModule.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

using marlume::fx::ParallelFxBranch;
using marlume::ui::FxRackPageComponent;
using marlume::ui::FxRackPageLayout;
using marlume::ui::FxSlotModule;
using Rect = juce::Rectangle<int>;

namespace
{
// The page is declared after the host, so it is destroyed first. Every rectangle and pixel
// position in these tests is in the coordinates of the 1160 x 320 page that SetUp lays out.
class EffectFxPage : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    std::unique_ptr<FxRackPageComponent> page;

    void SetUp() override
    {
        page = std::make_unique<FxRackPageComponent> (*processor, host, FxRackPageLayout::effectEdition());
        page->setBounds (0, 0, 1160, 320);
        page->refresh();
    }

    // Changes only the enabled flag in a copy of the current settings, so the rest of the parallel
    // set-up is kept. The refresh then lets the page arrange its header for the new mode.
    void setParallel (bool parallel)
    {
        auto s = processor->getParallelFxSettings();
        s.enabled = parallel;
        processor->setParallelFxSettings (s, false);
        page->refresh();
    }

    juce::Image drawn() { return page->createComponentSnapshot (page->getLocalBounds(), false); }
};
} // namespace

TEST_F (EffectFxPage, HeaderAndAreasSitWhereTheEffectLayoutPutsThem)
{
    EXPECT_EQ (page->getBrowser().getBounds(), Rect (10, 26, 340, 260));
    EXPECT_EQ (page->getRackViewport().getBounds(), Rect (356, 26, 794, 270));
    EXPECT_EQ (page->getRoutingButton().getBounds(), Rect (365, 1, 137, 24));
    EXPECT_EQ (page->getLaneButton (ParallelFxBranch::A).getBounds(), Rect (516, 2, 49, 22));
    EXPECT_EQ (page->getLaneButton (ParallelFxBranch::B).getBounds(), Rect (569, 2, 49, 22));
    EXPECT_EQ (page->getBlendSlider().getBounds(), Rect (653, 1, 130, 24));
    EXPECT_EQ (page->getMixButton().getBounds(), Rect (788, 1, 28, 24));
    EXPECT_EQ (page->getLayout().mixPanel, Rect (639, 98, 422, 211));

    for (const auto parallel : { false, true })
    {
        setParallel (parallel);
        const auto routing = page->getRoutingEditorButton().getBounds();
        // In parallel mode the button moves behind the mix button, to 788 + 28 + 20 = 836. At 506,
        // just after the routing button's end at 502, it would cover lane button A, which starts
        // at 516.
        EXPECT_EQ (routing, Rect (parallel ? page->getMixButton().getRight() + 20 : 506, 1, 98, 24)) << parallel;

        // No two shown header controls overlap.
        std::vector<juce::Component*> header { &page->getRoutingButton(), &page->getRoutingEditorButton(), &page->getBypassAllButton(),
                                               &page->getClearAllButton() };
        if (parallel)
            for (juce::Component* c : { (juce::Component*) &page->getLaneButton (ParallelFxBranch::A),
                                        (juce::Component*) &page->getLaneButton (ParallelFxBranch::B), (juce::Component*) &page->getBlendSlider(),
                                        (juce::Component*) &page->getMixButton() })
                header.push_back (c);
        // j starts after i, so each pair is tested once and no control meets itself: 6 pairs for
        // the four serial controls, 28 for the eight of parallel mode.
        for (size_t i = 0; i < header.size(); ++i)
            for (size_t j = i + 1; j < header.size(); ++j)
                EXPECT_FALSE (header[i]->getBounds().intersects (header[j]->getBounds()))
                    << parallel << ": " << header[i]->getName() << " / " << header[j]->getName();
    }

    // The page has no output controls of its own.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        // The walk goes down through all children, shown or hidden, so an output knob that is
        // merely invisible still fails the test.
        if (auto* knob = dynamic_cast<marlume::ui::KnobControl*> (&c))
        {
            for (const auto* id : { "master_volume", "stereo_width", "mono_bass" })
                EXPECT_NE (knob->getParameterId(), id);
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (*page);
}

TEST_F (EffectFxPage, BypassDimsExactlyTheRack)
{
    // Both pictures come from the same page and differ only in the bypass flag, so a pixel that
    // differs between them belongs to the overlay.
    processor->setFxRackBypassed (true);
    page->refresh();
    const auto bypassed = drawn();
    processor->setFxRackBypassed (false);
    page->refresh();
    const auto plain = drawn();

    // Corners of the rack area change; the pixels just outside it, and the browser, do not.
    for (const auto p : { juce::Point<int> (356, 26), juce::Point<int> (1149, 26), juce::Point<int> (356, 285), juce::Point<int> (1149, 285) })
        EXPECT_NE (bypassed.getPixelAt (p.x, p.y), plain.getPixelAt (p.x, p.y)) << p.toString();
    // The corners above span 356, 26 to 1149, 285, an area 260 high. The viewport is 10 higher, so
    // y 286 is still inside it and yet must not be dimmed. x 353 lies in the gap between the
    // browser, which ends at 350, and the rack.
    for (const auto p : { juce::Point<int> (355, 100), juce::Point<int> (700, 25), juce::Point<int> (700, 286), juce::Point<int> (100, 100),
                          juce::Point<int> (353, 150) })
        EXPECT_EQ (bypassed.getPixelAt (p.x, p.y), plain.getPixelAt (p.x, p.y)) << p.toString();
}

TEST_F (EffectFxPage, TheBrowserHasTwoColumnsAndScrollsElevenEffects)
{
    auto& browser = page->getBrowser();
    ASSERT_EQ (browser.getRowCount(), 11);
    // Rows fill left to right, then down, on a 164 x 64 grid: the last, i = 10, sits at 2, 322 in
    // the left column. Eleven effects need six lines, so the content is 388 high in a browser of
    // 260.
    for (int i = 0; i < browser.getRowCount(); ++i)
        EXPECT_EQ (browser.getRow (i).getBounds(), Rect (2 + 164 * (i % 2), 2 + 64 * (i / 2), 162, 62)) << i;
    EXPECT_EQ (browser.getContent().getHeight(), 6 * 64 + 4);
    EXPECT_GT (browser.getContent().getHeight(), 260) << "it scrolls";
}

//==============================================================================
namespace
{
// Decodes the art anew on each call, so the result shares no pixels with an earlier one. An
// unknown resource name gives a null image, which the size checks of the recut test would catch.
juce::Image embeddedFilterArt()
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("fxMultimodeFilterBackgroundPng", size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}

// The card's initialiser already uses processor, so the base class must have it ready before SetUp
// runs. After changing the slot a test calls refresh, which hands the new snapshot to the card.
class EffectFilterCard : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    FxSlotModule card { *processor, host, 1, true };

    void SetUp() override
    {
        card.setSize (409, 256);
        card.setVisible (true);
        ASSERT_TRUE (processor->assignFxSlot (1, "multimode_filter", -1, 1, ParallelFxBranch::A).isValid());
        refresh();
        // With the history emptied, an undo in a test cannot take back the assignment and leave
        // the slot without its filter.
        processor->getUndoManager().clearUndoHistory();
    }

    void refresh()
    {
        // Looks the slot up by id rather than by its place in the order. If slot 1 were not
        // listed, the card would keep its last snapshot.
        for (const auto& s : processor->getOrderedFxSlots())
            if (s.slotId == 1)
                card.setSnapshot (s, 1);
    }
};
} // namespace

TEST_F (EffectFilterCard, KeyTrackNeverShowsAndThreeKnobsSitOverTheWells)
{
    // The knob is created in this edition too and only hidden, so anything that lays the card out
    // again could bring it back. The states below try such paths on this same pointer.
    auto* keyTrack = card.findKnob ("fx_slot_01_filter_key_track");
    ASSERT_NE (keyTrack, nullptr);

    // The order matters: each change starts from the state the one before has left, so the undo
    // comes after a collapse and an expansion.
    const struct
    {
        const char* name;
        std::function<void()> change;
    } states[] {
        { "expanded", [] {} },
        { "collapsed", [this] { processor->setFxSlotCollapsed (1, true); } },
        { "expanded again", [this] { processor->setFxSlotCollapsed (1, false); } },
        { "after an undo", [this] { processor->getUndoManager().undo(); } },
        { "a parameter update", [this] { card.parameterChanged ("fx_slot_01_delay_link", 1.0f); } },
    };
    for (const auto& s : states)
    {
        s.change();
        refresh();
        EXPECT_FALSE (keyTrack->isVisible()) << s.name;
    }

    // Cutoff, Res and Drive: the knob strips of the three-knob table.
    const struct
    {
        int index;
        const char* id;
        Rect strip;
    } places[] { { 1, "fx_slot_01_filter_cutoff", { 134, 165, 40, 40 } },
                 { 2, "fx_slot_01_filter_resonance", { 232, 165, 40, 40 } },
                 { 3, "fx_slot_01_filter_drive", { 330, 165, 40, 40 } } };
    const auto art = FxSlotModule::threeWellFilterArt();
    ASSERT_TRUE (art.isValid());
    for (const auto& p : places)
    {
        auto* k = card.findKnob (p.id);
        ASSERT_NE (k, nullptr);
        EXPECT_TRUE (k->isVisible()) << p.index;
        EXPECT_EQ (card.getLocalArea (k, k->getSlider().getBounds()), p.strip) << p.index;
        // The well under the knob shares its horizontal centre (art pixels are card pixels x 2).
        const auto wellCentre = (marlume::ui::fx_card_geometry::threeWellArt::wellX[p.index - 1] + 60) / 2;
        // For Cutoff the strip's centre is 134 + 20 = 154, so its well has to start at art pixel
        // 248: (248 + 60) / 2 = 154. Moving a knob by 1 means moving its well by 2.
        EXPECT_EQ (wellCentre, p.strip.getCentreX()) << p.index;
    }
    // Compares which pixel data the images hold, not what it looks like: a card with its own
    // identical copy would fail.
    EXPECT_EQ (card.getCustomCardBackground().getPixelData(), art.getPixelData()) << "the shared image";
}

TEST_F (EffectFilterCard, TheWellsAreTheSourceWellPixelForPixelOnTheBackdrop)
{
    namespace cut = marlume::ui::fx_card_geometry::threeWellArt;
    const auto source = embeddedFilterArt();
    ASSERT_EQ (source.getWidth(), 818);
    ASSERT_EQ (source.getHeight(), 512);
    const auto recut = FxSlotModule::recutFilterArt (source);
    ASSERT_TRUE (recut.isValid());
    const auto backdrop = source.getPixelAt (cut::backdropX, cut::backdropY);

    for (int y = cut::strip.y; y < cut::strip.y + cut::strip.h; ++y)
        for (int x = cut::strip.x; x < cut::strip.x + cut::strip.w; ++x)
        {
            // -1 stands for the backdrop. Inside a well, the distance from its left edge is
            // carried over to the source well: x = wellX[1] + 5 expects the source's column
            // sourceWell.x + 5. y stays as it is, so the wells are copied sideways only.
            auto inWell = -1;
            for (int w = 0; w < 3; ++w)
                if (x >= cut::wellX[w] && x < cut::wellX[w] + cut::sourceWell.w && y >= cut::sourceWell.y
                    && y < cut::sourceWell.y + cut::sourceWell.h)
                    inWell = w;
            const auto expected = inWell >= 0 ? source.getPixelAt (cut::sourceWell.x + x - cut::wellX[inWell], y) : backdrop;
            ASSERT_EQ (recut.getPixelAt (x, y), expected) << x << ", " << y;
        }
    // Outside the strip the art is unchanged, and the source is untouched.
    for (const auto p : { juce::Point<int> (100, 100), juce::Point<int> (225, 350), juce::Point<int> (777, 350), juce::Point<int> (400, 305) })
        EXPECT_EQ (recut.getPixelAt (p.x, p.y), source.getPixelAt (p.x, p.y)) << p.toString();
    // Copies of a juce::Image share their pixels, so a recut that drew into its argument would
    // also change source. Freshly decoded art is the independent reference.
    EXPECT_EQ (embeddedFilterArt().getPixelAt (420, 360), source.getPixelAt (420, 360));

    EXPECT_FALSE (FxSlotModule::recutFilterArt (juce::Image (juce::Image::ARGB, 400, 256, true)).isValid()) << "too small";
    EXPECT_FALSE (FxSlotModule::recutFilterArt ({}).isValid());
}

TEST_F (EffectFilterCard, TheArtIsBuiltOncePerProcess)
{
    (void) FxSlotModule::threeWellFilterArt();
    // The counter belongs to the process, not to the test. The call above makes sure the art
    // exists, so the count is 1 whether or not an earlier test has already asked for it.
    const auto builds = FxSlotModule::getThreeWellArtBuilds();
    EXPECT_EQ (builds, 1);
    FxSlotModule other (*processor, host, 2, true);
    juce::Image image (juce::Image::ARGB, 409, 256, true);
    juce::Graphics g (image);
    card.paint (g);
    other.paint (g);
    (void) FxSlotModule::threeWellFilterArt();
    EXPECT_EQ (FxSlotModule::getThreeWellArtBuilds(), 1);
}

TEST_F (EffectFilterCard, TheSynthCardKeepsItsFourKnobsAndArt)
{
    // Without the fourth argument the card takes the synth layout. refresh feeds only the
    // fixture's own card, so this one gets its snapshot by hand.
    FxSlotModule synthCard (*processor, host, 1);
    synthCard.setSize (409, 256);
    for (const auto& s : processor->getOrderedFxSlots())
        if (s.slotId == 1)
            synthCard.setSnapshot (s, 1);
    auto* keyTrack = synthCard.findKnob ("fx_slot_01_filter_key_track");
    ASSERT_NE (keyTrack, nullptr);
    EXPECT_TRUE (keyTrack->isVisible());
    // The four-knob table puts its last knob at 337, while the last of three sits at 330, so the
    // two layouts cannot share one table.
    EXPECT_EQ (synthCard.getLocalArea (keyTrack, keyTrack->getSlider().getBounds()), Rect (337, 165, 40, 40));
    EXPECT_NE (synthCard.getCustomCardBackground().getPixelData(), FxSlotModule::threeWellFilterArt().getPixelData());
}

TEST_F (EffectFilterCard, TheCutoffReadsOnTheResponseScreen)
{
    // Relative luminance and contrast ratio as for text on a screen.
    const auto luminance = [] (juce::Colour c) {
        // Turns a stored channel value into linear light, since the weights below are only
        // meaningful for linear values.
        const auto channel = [] (juce::uint8 v) {
            const auto s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    // Gives the same ratio whichever colour is the lighter: black and white make 1.05 / 0.05 = 21,
    // two equal colours 1.
    const auto contrast = [&luminance] (juce::Colour a, juce::Colour b) {
        const auto la = luminance (a), lb = luminance (b);
        return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
    };

    for (const auto synthEdition : { false, true })
    {
        FxSlotModule shown (*processor, host, 1, ! synthEdition);
        shown.setSize (409, 256);
        for (const auto& s : processor->getOrderedFxSlots())
            if (s.slotId == 1)
                shown.setSnapshot (s, 1);
        const auto picture = shown.createComponentSnapshot (shown.getLocalBounds(), true, 1.0f);
        const auto display = shown.getLocalArea (&shown.getFilterDisplay(), shown.getFilterDisplay().getLocalBounds());

        // The screen under the text's right end, above the curve's plateau.
        const auto screen = picture.getPixelAt (display.getX() + 120, display.getY() + 6);
        // Starts from the screen colour and keeps the darkest pixel of a 53 x 14 box, because the
        // smoothed edges of letters are paler than their strokes. With no text drawn, the ratio
        // would stay near 1 and fail. The search presumes dark text on a lighter screen.
        auto darkest = screen;
        for (int y = display.getY() + 5; y < display.getY() + 19; ++y)
            for (int x = display.getX() + 7; x < display.getX() + 60; ++x)
                if (picture.getPixelAt (x, y).getPerceivedBrightness() < darkest.getPerceivedBrightness())
                    darkest = picture.getPixelAt (x, y);
        EXPECT_GT (contrast (darkest, screen), 3.0) << (synthEdition ? "synth" : "effect edition") << " screen "
                                                      << screen.toDisplayString (false) << ", text " << darkest.toDisplayString (false);
    }
}
