/*
 * Checks the synth page of a real editor in three ways: by the state and bounds of its components,
 * by mouse clicks that must end in the selected filter tab and the processor's stored navigation,
 * and by pixels read from snapshots. The editor is built over the processor of the base fixture,
 * and find() searches its content for parts that are picked out by type or component id. Snapshots
 * are taken at scale 1, so a pixel offset equals an offset in layout units.
 */
#include "resources/EditorArtworkLayout.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/look/EditorPalette.h"
#include "ui/sections/SectionTestSupport.h"

// The synth page's sections inside the editor: placed in their compact
// looks, no stand-ins left, and the filter tabs going through the shell.
namespace
{
using Editor = MARLUMEAudioProcessorEditor;
using namespace marlume::test;

class SynthPageSections : public ProcessorFixture
{
protected:
    // The base class is constructed first, so the processor is ready here, and it is destroyed
    // last, after this editor. The cast yields null if createEditor() returns another type.
    std::unique_ptr<Editor> editor { dynamic_cast<Editor*> (processor->createEditor()) };

    // Searches depth first, a parent before its children, and returns the first match or null.
    // With an empty id the type alone decides; otherwise the component id must match too.
    template <typename Type>
    Type* find (const juce::String& componentId = {})
    {
        // A std::function rather than a plain lambda, because the body calls itself by name for
        // the children.
        std::function<Type* (juce::Component&)> walk = [&] (juce::Component& component) -> Type* {
            if (auto* found = dynamic_cast<Type*> (&component); found != nullptr
                && (componentId.isEmpty() || component.getComponentID() == componentId))
                return found;
            for (auto* child : component.getChildren())
                if (auto* found = walk (*child))
                    return found;
            return nullptr;
        };
        return walk (editor->getContent());
    }
};
} // namespace

TEST_F (SynthPageSections, TheSectionsDrawThemselvesInTheirCompactLooks)
{
    ASSERT_NE (editor, nullptr);
    editor->selectMainPage (Editor::MainPage::synth);
    EXPECT_TRUE (editor->getVoiceModeControl()->isSynthCompactMode());
    EXPECT_TRUE (editor->getXYPad()->isCompact());
    EXPECT_TRUE (editor->getPerformanceStrip()->isCompact());
    EXPECT_EQ (editor->getVoiceModeControl()->getBounds(), juce::Rectangle<int> (11, 411, 132, 62));

    std::vector<juce::Component*> sections { editor->getVoiceModeControl(), editor->getXYPad(), editor->getPerformanceStrip(),
                                             find<marlume::ui::SubWaveformSelectorControl>(),
                                             find<marlume::ui::FilterRoutingButton>() };
    for (auto* section : sections)
    {
        // Catches a part that find() did not locate before the lines below dereference it.
        ASSERT_NE (section, nullptr);
        EXPECT_FALSE (section->getProperties().contains (marlume::ui::pendingComponentProperty)) << section->getName();
        EXPECT_TRUE (section->isVisible()) << section->getName();
    }
}

TEST_F (SynthPageSections, FilterTabsSelectThroughTheShellAndARightClickSelectsNothing)
{
    auto* f1 = find<marlume::ui::FilterTabButton> ("filter_tab_1");
    auto* f2 = find<marlume::ui::FilterTabButton> ("filter_tab_2");
    ASSERT_NE (f1, nullptr);
    ASSERT_NE (f2, nullptr);

    clickOn (*f2, { 5.0f, 5.0f });
    EXPECT_EQ (editor->getSelectedFilterTab(), 1);
    EXPECT_TRUE (f2->getToggleState());
    EXPECT_FALSE (f1->getToggleState());

    // A value planted by the test so that any write to the navigation shows. It must survive a
    // second click on F2 and a right-click on F1, and disappear once F1 is really selected.
    constexpr int marker = 77;
    processor->editorNavigation.store (marker);
    clickOn (*f2, { 5.0f, 5.0f });
    EXPECT_EQ (processor->editorNavigation.load(), marker) << "F2 while shown writes no navigation";
    rightPressOn (*f1);
    EXPECT_EQ (editor->getSelectedFilterTab(), 1) << "a right-click selects nothing";
    EXPECT_EQ (processor->editorNavigation.load(), marker);

    clickOn (*f1, { 5.0f, 5.0f });
    EXPECT_EQ (editor->getSelectedFilterTab(), 0);
    EXPECT_NE (processor->editorNavigation.load(), marker);
}

TEST_F (SynthPageSections, TheVoicePanelHoldsItsControlsAndTheXYPadTitleStaysClear)
{
    using Layout = marlume::resources::EditorArtworkLayout;
    editor->selectMainPage (Editor::MainPage::synth);
    // Looks a panel up by its title and copies its rectangle. An unknown title gives an empty
    // rectangle, which the assertions below reject before any geometry is compared.
    const auto panel = [] (const char* title) {
        for (const auto& p : Layout::lowerPanels)
            if (juce::String (p.title) == title)
                return juce::Rectangle<int> (p.r.x, p.r.y, p.r.w, p.r.h);
        return juce::Rectangle<int>();
    };
    const auto voice = panel ("VOICE"), xy = panel ("XY PAD");
    ASSERT_FALSE (voice.isEmpty());
    ASSERT_FALSE (xy.isEmpty());
    EXPECT_EQ (voice.getBottom(), xy.getY()) << "stacked, one seam";

    // The strip's labels and dials, and the voice buttons, sit inside the
    // voice panel; the XY pad's title row (its top 25 units) is the pad's own.
    for (auto* control : { (juce::Component*) editor->getVoiceModeControl(), (juce::Component*) editor->getPerformanceStrip() })
        EXPECT_TRUE (voice.contains (control->getBounds())) << control->getName() << " " << control->getBounds().toString();
    // Keeps the panel's position and width and cuts its height to 25, leaving the strip along its
    // top edge.
    const auto titleRow = xy.withHeight (25);
    auto& strip = *editor->getPerformanceStrip();
    // A dial's bounds are relative to the performance strip, so they are converted to content
    // coordinates before being compared with the panel. The casts give the list a single element
    // type.
    for (auto* dial : { (juce::Component*) &strip.getUpRangeDial(), (juce::Component*) &strip.getDownRangeDial(),
                        (juce::Component*) &strip.getModHandle() })
        EXPECT_FALSE (titleRow.intersects (editor->getContent().getLocalArea (&strip, dial->getBounds()))) << dial->getName();
}

TEST_F (SynthPageSections, TheOutputMeterLabelReadsOnItsRecess)
{
    editor->selectMainPage (Editor::MainPage::synth);
    const juce::Rectangle<int> meter (874, 707, 246, 28);
    const auto picture = editor->getContent().createComponentSnapshot (meter, true, 1.0f);
    const auto cy = meter.getHeight() / 2;

    // The reference colour is taken at x 48, just right of the label area scanned below (x 0 to
    // 45, y 9 to 18 with the centre at 14).
    const auto floor = picture.getPixelAt (48, cy);
    // Starting from the floor colour means that a missing label leaves a difference of zero, which
    // fails the 0.3 threshold.
    auto brightest = floor;
    for (int y = cy - 5; y < cy + 5; ++y)
        for (int x = 0; x < 46; ++x)
            if (picture.getPixelAt (x, y).getPerceivedBrightness() > brightest.getPerceivedBrightness())
                brightest = picture.getPixelAt (x, y);
    EXPECT_GT (brightest.getPerceivedBrightness() - floor.getPerceivedBrightness(), 0.3f)
        << "\"OUTPUT\" " << brightest.toDisplayString (false) << " on " << floor.toDisplayString (false);
}

TEST_F (SynthPageSections, APlayingSampleLeavesPlainPanelWhereThePmKnobWas)
{
    editor->selectMainPage (Editor::MainPage::synth);
    auto* source = processor->getParameterState().getParameter ("osc2_sample_source");
    ASSERT_NE (source, nullptr);
    const juce::Rectangle<int> pm (117, 131, 36, 36); // the knob and its well
    // Counts pixels that stand out from the panel. The snapshot's left edge is moved from 117 to
    // 102 with the right edge kept, so it is 51 wide: column 0 is bare panel and the knob area
    // starts at column 15. Each pixel is compared with column 0 of its own row, so shading that
    // runs down the panel does not count.
    const auto differingPixels = [this, &pm] {
        const auto picture = editor->getContent().createComponentSnapshot (pm.withLeft (102), true, 1.0f);
        int count = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = pm.getX() - 102; x < picture.getWidth(); ++x)
            {
                const auto a = picture.getPixelAt (x, y), margin = picture.getPixelAt (0, y);
                if (std::abs (a.getPerceivedBrightness() - margin.getPerceivedBrightness()) > 0.03f)
                    ++count;
            }
        return count;
    };

    // As a preset such as "Lattice Arp" sets it: OSC 2 plays a sample. (The
    // frame timer applies the same rule while the window shows.)
    source->setValueNotifyingHost (source->convertTo0to1 (1.0f));
    // Runs the layout directly instead of waiting for the timer, so the knob's visibility follows
    // the new source before the snapshot.
    editor->applyFixedLayoutInternal();
    ASSERT_FALSE (editor->getPmKnob()->isVisible());
    EXPECT_EQ (differingPixels(), 0) << "no empty well where the knob was";

    source->setValueNotifyingHost (source->convertTo0to1 (0.0f));
    editor->applyFixedLayoutInternal();
    ASSERT_TRUE (editor->getPmKnob()->isVisible());
    // Proves that the zero above was no blind spot: the area holds 36 by 36, or 1296, pixels, and
    // with the knob back more than 400 of them must differ.
    EXPECT_GT (differingPixels(), 400) << "the knob on its well";
}
