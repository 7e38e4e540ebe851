/*
 * Checks that a page or popup which did not exist when the window opened is complete once it is
 * built. The fixture stores a route and opens the editor on the synth page. A shared check then
 * writes a parameter from another thread, clicks the third tab, and expects the new knob to show
 * that value, to follow a later write, and to survive switching tabs. Frames and pending messages
 * are run by hand, so nothing is refreshed between two checks unless the test asks for it.
 */
#include "modulation/AssignmentState.h"
#include "support/HostThreadWrite.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/presets/PresetBrowserPopup.h"
#include "ui/sections/EnvelopeTabsControl.h"
#include "ui/sections/LfoTabsControl.h"
#include "ui/sections/SectionTestSupport.h"

#include <functional>

// The LFO and envelope pages behind tabs not shown, and the preset library,
// are built when first shown. A host's automation written while a page did
// not exist yet shows in it from its first frame, its knobs take the routes
// that reach them, and the page follows the host from then on.
namespace
{
namespace state = marlume::modulation::assignment_state;
using Editor = MARLUMEAudioProcessorEditor;
using marlume::ui::KnobControl;

constexpr int macroOne = 8;
constexpr int lfo3DepthTarget = 63; // "lfo3_depth"

class TabPagesBuiltWhenShown : public marlume::test::ProcessorFixture
{
public:
    std::unique_ptr<Editor> editor;

    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        // Copying a ValueTree copies a reference to shared data, so the row added through this
        // variable lands in the processor's own state. It is there before the editor exists, so
        // the LFO page has to find it when it is built.
        auto tree = processor->getParameterState().state;
        juce::ValueTree row (state::assignmentTreeType);
        state::setRowProperties (row, macroOne, lfo3DepthTarget, 0.5f, 0, true, nullptr);
        state::getOrCreateRoot (tree, nullptr).appendChild (row, nullptr);

        processor->editorNavigation.store (0); // opens on SYNTH
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        frame();
    }

    void TearDown() override
    {
        // Messages already posted are delivered while the editor they may concern still exists;
        // the editor then goes before the processor that created it.
        marlume::test::dispatchPendingMessages();
        editor.reset();
    }

    void frame() { editor->advanceUiFrameForTesting(); }

    /** A host's write on a thread of its own; the plain value it leaves. */
    float writeOnHostThread (const juce::String& id, float normalised)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        EXPECT_NE (parameter, nullptr) << id;
        // The expectation above records a failure but does not leave the function, so a missing
        // parameter has to be stopped here before it is dereferenced.
        if (parameter == nullptr)
            return 0.0f;
        // The write must not allocate, since a host may automate from its audio thread.
        EXPECT_EQ (marlume::test::writeOnHostThread (*parameter, normalised).allocations, 0u);
        marlume::test::dispatchPendingMessages();
        // Converted through the parameter's range because the knob's slider is compared in plain
        // units, not in 0 to 1.
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    // Delivers the posted messages and then runs one frame, so callers can check the result
    // straight away.
    void click (juce::Component& button)
    {
        ASSERT_TRUE (button.isShowing());
        marlume::test::clickOn (button, button.getLocalBounds().getCentre().toFloat());
        marlume::test::dispatchPendingMessages();
        frame();
    }

    /** One tab panel as the test drives it. */
    struct Panel
    {
        const char* name;
        juce::String knobId;
        // Functions, not pointers, because the page and its knob do not exist yet when this is
        // filled in; each call looks them up afresh.
        std::function<juce::Component*()> builtThirdPage;
        std::function<juce::Component&(int)> tab;
        std::function<KnobControl*()> knob; // on the built third page
    };

    // Expects a third page that has not been built yet, so it can run only once for a given panel
    // of an editor.
    void checkBuiltWhenShown (const Panel& panel)
    {
        SCOPED_TRACE (panel.name);
        ASSERT_EQ (editor->getCurrentPage(), Editor::MainPage::synth);
        EXPECT_EQ (panel.builtThirdPage(), nullptr) << "a tab not shown is not built with the window";

        const auto written = writeOnHostThread (panel.knobId, 0.25f);
        frame();
        EXPECT_EQ (panel.builtThirdPage(), nullptr) << "a frame builds no hidden page";

        click (panel.tab (2));
        auto* page = panel.builtThirdPage();
        ASSERT_NE (page, nullptr);
        EXPECT_TRUE (page->isShowing());
        auto* knob = panel.knob();
        ASSERT_NE (knob, nullptr);
        EXPECT_TRUE (knob->isShowing());
        // The write happened before this knob existed, so no change message can have brought the
        // value; it was read while the page was built or first shown.
        EXPECT_FLOAT_EQ ((float) knob->getSlider().getValue(), written);

        const auto later = writeOnHostThread (panel.knobId, 0.75f);
        // If both writes left the same value, the check below would pass even for a knob that had
        // stopped following.
        ASSERT_NE (later, written);
        frame();
        EXPECT_FLOAT_EQ ((float) knob->getSlider().getValue(), later);

        // Away and back: the same page, not a new one.
        click (panel.tab (0));
        EXPECT_FALSE (page->isShowing());
        click (panel.tab (2));
        // The same address means the hidden page was kept, not destroyed and rebuilt.
        EXPECT_EQ (panel.builtThirdPage(), page);
        EXPECT_TRUE (page->isShowing());
    }
};

KnobControl* knobWithId (const std::vector<KnobControl*>& knobs, const juce::String& id)
{
    for (auto* knob : knobs)
        if (knob->getParameterId() == id)
            return knob;
    return nullptr;
}
} // namespace

TEST_F (TabPagesBuiltWhenShown, AnLfoPageShowsAHostWriteFromBeforeItWasBuiltAndTheRoutesToItsKnobs)
{
    auto& tabs = *editor->getLfoTabs();
    // Gives null while the page does not exist, so asking does not itself build it.
    const auto third = [&tabs] { return tabs.findBuiltPage (2); };
    checkBuiltWhenShown ({ "LFO", "lfo3_depth", third, [&tabs] (int i) -> juce::Component& { return tabs.getTab (i); },
                           [third] { return third() != nullptr ? knobWithId (third()->getModulatableKnobs(), "lfo3_depth") : nullptr; } });

    // The macro's route to the depth knob, stored before the page existed.
    auto* depth = knobWithId (tabs.getPage (2).getModulatableKnobs(), "lfo3_depth");
    ASSERT_NE (depth, nullptr);
    // Exactly one badge, from the row that SetUp stored; a second would mean the route had been
    // added twice.
    ASSERT_EQ (depth->getModulationBadges().size(), 1u);
    EXPECT_EQ (depth->getModulationBadges().front().source, macroOne);
}

TEST_F (TabPagesBuiltWhenShown, AnEnvelopePageShowsAHostWriteFromBeforeItWasBuilt)
{
    auto& tabs = *editor->getEnvelopeTabs();
    const auto third = [&tabs] { return tabs.findBuiltPage (2); };
    // The return type is written out because the two returns, a KnobControl pointer and nullptr,
    // would deduce different types.
    const auto knob = [third]() -> KnobControl* {
        if (auto* page = third())
            for (int k = 0; k < marlume::ui::EnvelopePage::knobCount; ++k)
                if (page->getKnob (k).getParameterId() == "env3_decay")
                    return &page->getKnob (k);
        return nullptr;
    };
    checkBuiltWhenShown ({ "envelope", "env3_decay", third, [&tabs] (int i) -> juce::Component& { return tabs.getTab (i); }, knob });
}

TEST_F (TabPagesBuiltWhenShown, ThePresetLibraryIsBuiltByItsFirstOpening)
{
    EXPECT_FALSE (editor->isPresetLibraryBuilt()) << "a popup not shown is not built with the window";
    click (editor->getPresetBar().nameButton);
    ASSERT_TRUE (editor->isPresetLibraryBuilt());
    auto& library = *editor->getPresetBrowserPopup();
    EXPECT_TRUE (library.isShowing());
    // A popup built this late missed the window's earlier layout, so opening it has to give it its
    // bounds.
    EXPECT_EQ (library.getBounds(), editor->getContent().getLocalBounds());
    editor->hidePresetBrowser();
    editor->showPresetBrowser();
    // Hiding keeps the popup: the second opening must show the same object.
    EXPECT_EQ (editor->getPresetBrowserPopup(), &library);
}
