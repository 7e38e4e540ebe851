/*
 * Lays out sections of bare components and compares the resulting bounds and total height with
 * sums built from the margins, title height and row steps. The fixture owns the controls while the
 * sections hold raw pointers to them, so a section may not outlive the fixture. The expected sums
 * keep their parts apart to show which spacing a failure comes from.
 */
#include "ui/controls/PendingComponent.h"
#include "ui/shell/SectionFlowLayout.h"

#include <gtest/gtest.h>

namespace layout = marlume::ui::SectionFlowLayout;
using marlume::ui::MainPage;
using marlume::ui::Section;

class SectionFlow : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::Label titleA, titleB;
    std::vector<std::unique_ptr<juce::Component>> controls;

    juce::Component* control()
    {
        // Each control sits behind its own unique_ptr, so the raw pointers already handed to a
        // section stay valid when the vector grows.
        controls.push_back (std::make_unique<juce::Component>());
        return controls.back().get();
    }
};

TEST_F (SectionFlow, EightColumnsOf131AtTheDesignWidth)
{
    std::vector<Section> sections (1);
    sections[0].title = &titleA;
    for (int i = 0; i < 10; ++i)
        sections[0].controls.push_back (control());

    const auto height = layout::layoutContent (sections, MainPage::synth, 1160);

    EXPECT_EQ (titleA.getBounds(), juce::Rectangle<int> (18, 18, 1124, 28));
    // Eight columns of 131 with seven gaps of 10 take 1118 of the 1124 available; half of the 6
    // left over moves the first column from 18 to 21.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (controls[(size_t) i]->getBounds(), juce::Rectangle<int> (21 + 141 * i, 52, 131, 116)) << i;
    EXPECT_EQ (controls[8]->getBounds(), juce::Rectangle<int> (21, 52 + 126, 131, 116));
    // Two rows of knobs, then the closing row step and the section gap.
    EXPECT_EQ (height, 52 + 126 + 116 + 10 + 8 + 18);
}

TEST_F (SectionFlow, NarrowWidthsEmptySectionsAndOtherPages)
{
    std::vector<Section> sections (3);
    sections[0] = { &titleA, { control() }, MainPage::synth };
    sections[1] = { &titleB, {}, MainPage::shared };
    sections[2] = { nullptr, { control() }, MainPage::arp };

    const auto height = layout::layoutContent (sections, MainPage::synth, 0);
    // Width 0 leaves no room for a column, yet the control keeps a width of 1 rather than a zero
    // or negative one.
    EXPECT_EQ (controls[0]->getBounds(), juce::Rectangle<int> (18, 52, 1, 116));
    // Section one: 34 + 116 + 10 + 8; section two without controls: 34 + 10 + 8.
    EXPECT_EQ (titleB.getY(), 18 + 34 + 116 + 10 + 8);
    // The shared section is laid out together with the synth page, while the arp section adds
    // nothing to the height: 186 + 34 + 10 + 8 + 18 = 256.
    EXPECT_EQ (height, 18 + 34 + 116 + 10 + 8 + 34 + 10 + 8 + 18);
    EXPECT_TRUE (controls[1]->getBounds().isEmpty()) << "a section of another page is not placed";
}

TEST_F (SectionFlow, HeightsAndSpanningByControlType)
{
    EXPECT_EQ (layout::getControlHeight (nullptr), 116);
    EXPECT_EQ (layout::getControlHeight (control()), 116);
    EXPECT_FALSE (layout::shouldSpanSectionWidth (nullptr));
    EXPECT_FALSE (layout::shouldSpanSectionWidth (control()));
}
