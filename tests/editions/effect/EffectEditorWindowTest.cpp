/*
 * Checks what the editor shows, stores and refuses by opening it on the fixture's processor and
 * comparing geometry, visibility and text with fixed numbers. A new editor is built from whatever
 * the processor holds at that moment, so a saved size or navigation has to be written before it is
 * opened. After that the tests act through the editor's own entry points, such as page selection,
 * menu results and drops, and read the outcome from two sides: the components and the values
 * stored in the processor. Components nested inside a control are converted to the content's
 * coordinates before they are compared.
 */
#include "EffectFixture.h"

#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "support/HostHoldsState.h"
#include "ui/PluginEditor.h"

#include <climits>
#include <cmath>
#include <limits>

// The effect edition's editor window: the one editor class with the effect
// edition's composition (two pages over a fixed lower area), built without
// a display; tests drive the frame timer themselves.
namespace marlume::test
{
namespace
{
using Editor = MARLUMEAudioProcessorEditor;

// A slider sits inside its knob control, so its own getBounds() would be relative to that control.
// Converting the local bounds to the content's space lets nested parts be compared with page
// positions.
juce::Rectangle<int> onCanvas (Editor& editor, juce::Component& component)
{
    return editor.getContent().getLocalArea (&component, component.getLocalBounds());
}

/** The top-level ids of a menu, in order. */
std::vector<int> itemIds (const juce::PopupMenu& menu)
{
    std::vector<int> ids;
    // Separators are skipped, so a comparison checks ids and their order but does not notice a
    // moved separator. The iterator is built without its recursive flag and therefore stays on the
    // top level.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            ids.push_back (it.getItem().itemID);
    return ids;
}

// An id that is not in the menu also gives false. A false result alone does not prove that the
// item exists, so the caller checks the id list first.
bool isEnabled (const juce::PopupMenu& menu, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == id)
            return it.getItem().isEnabled;
    return false;
}

/** A modulation target whose parameter id starts with the prefix. */
int targetWithPrefix (const char* prefix)
{
    // Walks the target ids upwards and returns the lowest match; ids without a descriptor are
    // passed over. The result is -1 when nothing matches, so a caller has to test it before using
    // it as a target.
    for (int t = 0; t <= 1725; ++t)
        if (const auto* descriptor = modulation::ModulationMatrix::findTarget (modulation::TargetID (t)))
            if (juce::String (descriptor->parameterId).startsWith (prefix))
                return t;
    return -1;
}
} // namespace

class EffectEditorWindow : public EffectFixture
{
protected:
    // The test owns the editor. It refers to the fixture's processor, so it must be destroyed
    // first; as a local variable of the test body it is.
    std::unique_ptr<Editor> open()
    {
        std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor->createEditor()));
        // EXPECT is used because a GoogleTest ASSERT needs a function that returns void. On
        // failure the null pointer still goes back to the caller.
        EXPECT_NE (editor, nullptr) << "the effect edition's editor is the one editor class";
        return editor;
    }
};

TEST_F (EffectEditorWindow, OpensAtTheSavedWidthWithinItsLimitsAndResetsToTheDesign)
{
    struct Case { int savedWidth, savedHeight, width, height; };
    // The height follows from the width: 1500 * 742 / 1160 is 959.5, stored as 959 although 900
    // was saved. A width whose height is 0 counts as no saved size and gives the design size.
    // Sizes below the minimum or above the maximum end at that limit, and the INT_MIN and INT_MAX
    // pair must not overflow into some other size.
    for (const auto& c : { Case { 0, 0, 1160, 742 }, Case { 800, 500, 1160, 742 }, Case { 3000, 2000, 2320, 1484 },
                           Case { 1500, 0, 1160, 742 }, Case { 1500, 900, 1500, 959 }, Case { INT_MIN, INT_MAX, 1160, 742 } })
    {
        processor->editorWidth = c.savedWidth;
        processor->editorHeight = c.savedHeight;
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), c.width) << c.savedWidth << " x " << c.savedHeight;
        EXPECT_EQ (editor->getHeight(), c.height) << c.savedWidth << " x " << c.savedHeight;
        // The size opened at is stored, none set on the way.
        EXPECT_EQ (processor->editorWidth.load(), c.width);
    }

    auto editor = open();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1160);
    EXPECT_EQ (constrainer->getMinimumHeight(), 742);
    // The maximum is exactly twice the minimum in both directions, so one fixed aspect ratio fits
    // both ends of the range.
    EXPECT_EQ (constrainer->getMaximumWidth(), 2320);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1484);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1160.0 / 742.0);

    // No "MPE Enable": undo, redo, Init Preset, Reset Window Size.
    const auto atDesign = editor->createMainMenu (false);
    EXPECT_EQ (itemIds (atDesign), (std::vector<int> { 101, 102, 99, 103 }));
    // At the design size there is nothing to reset, so the item is disabled. The enabled state is
    // fixed when the menu is built, which is why a new menu is created after the resize below.
    EXPECT_FALSE (isEnabled (atDesign, 103));

    editor->setSize (1500, 959);
    EXPECT_TRUE (isEnabled (editor->createMainMenu (false), 103));
    editor->handleMainMenuResult (103, false);
    EXPECT_EQ (editor->getWidth(), 1160);
    EXPECT_EQ (editor->getHeight(), 742);
    // The reset stores 0 rather than 1160. A saved 0 x 0 opens at the design size, as the first
    // case above shows, so the window comes back at its design size next time.
    EXPECT_EQ (processor->editorWidth.load(), 0) << "the saved size is cleared";
    EXPECT_EQ (processor->editorHeight.load(), 0);
}

TEST_F (EffectEditorWindow, ShowsOnlyFxRackAndMatrixAndStoresTheShownPage)
{
    // The stored numbers here fit page * 2 + flag: 0 and 1 both name page 0, without and with the
    // flag. This editor has no such page and shows page 2, and storing 2 * 2 + 0 gives 4 for both
    // inputs.
    for (const auto navigation : { 0, 1 })
    {
        processor->editorNavigation = navigation;
        auto editor = open();
        EXPECT_EQ (editor->getCurrentPage(), 2);
        EXPECT_EQ (processor->editorNavigation.load(), 4) << "the filter flag is not taken at construction";
    }

    auto editor = open();
    EXPECT_FALSE (editor->getPageButton (0).isVisible());
    EXPECT_FALSE (editor->getPageButton (1).isVisible());
    EXPECT_EQ (editor->getPageButton (2).getButtonText(), "FX RACK");
    EXPECT_EQ (onCanvas (*editor, editor->getPageButton (2)), juce::Rectangle<int> (835, 20, 94, 22));
    EXPECT_EQ (onCanvas (*editor, editor->getPageButton (3)), juce::Rectangle<int> (954, 20, 96, 22));

    struct Case { int request, shown, stored; };
    // Requests 0 and 1 each come after a switch to page 3, so arriving at page 2 is a real change
    // and not a page left standing. Page 3 is stored as 3 * 2 = 6, and numbers outside the page
    // range fall back to page 2 as well.
    for (const auto& c : { Case { 3, 3, 6 }, Case { 0, 2, 4 }, Case { 3, 3, 6 }, Case { 1, 2, 4 }, Case { -7, 2, 4 }, Case { 99, 2, 4 } })
    {
        editor->selectMainPage (c.request);
        EXPECT_EQ (editor->getCurrentPage(), c.shown) << c.request;
        EXPECT_EQ (processor->editorNavigation.load(), c.stored) << c.request;
        EXPECT_EQ (editor->getPageButton (2).getToggleState(), c.shown == 2);
        EXPECT_EQ (editor->getPageButton (3).getToggleState(), c.shown == 3);
        EXPECT_EQ (editor->getBackground().page, c.shown);
    }

    // A resynchronisation (as after a preset load) takes the flag; the page
    // it names is shown as FX RACK and the navigation comes to name it.
    processor->editorNavigation = 0;
    editor->restoreEditorNavigation();
    EXPECT_EQ (editor->getCurrentPage(), 2);
    EXPECT_EQ (processor->editorNavigation.load(), 4);
    // Navigation 1 is page 0 with the flag set. The page becomes 2 and the flag is kept, so 2 * 2
    // + 1 = 5 is stored, where construction made 4 of the same value.
    processor->editorNavigation = 1;
    editor->restoreEditorNavigation();
    EXPECT_EQ (editor->getCurrentPage(), 2);
    EXPECT_EQ (processor->editorNavigation.load(), 5);
}

TEST_F (EffectEditorWindow, FxRackPlacesTheLowerAreaOnItsDials)
{
    auto editor = open();
    auto& content = editor->getContent();
    // A missing control gives an empty rectangle, so the test fails with a readable mismatch
    // instead of following a null pointer.
    const auto dial = [&] (const char* id) {
        auto* knob = editor->findKnobControl (id);
        return knob != nullptr ? onCanvas (*editor, knob->getSlider()) : juce::Rectangle<int>();
    };
    EXPECT_EQ (dial ("master_volume"), juce::Rectangle<int> (978, 452, 68, 68));
    EXPECT_EQ (dial ("stereo_width"), juce::Rectangle<int> (989, 600, 46, 46));
    EXPECT_EQ (dial ("lfo1_waveform"), juce::Rectangle<int> (443, 484, 100, 100));

    // The count is asserted because the loop below indexes the list without a further check.
    ASSERT_EQ (editor->getMacroControls().size(), 8u);
    for (int i = 0; i < 8; ++i)
    {
        auto& macro = *editor->getMacroControls()[(size_t) i];
        // The macros fill two columns row by row. Macro index 5 has c = 1 and r = 2, so its slider
        // is expected at x = 284 + 78 = 362 and y = 434 + 134 = 568, and its modulation source is
        // 8 + 5 = 13.
        const auto c = i % 2, r = i / 2;
        EXPECT_EQ (onCanvas (*editor, macro.getSlider()), juce::Rectangle<int> (284 + 78 * c, 434 + 67 * r, 36, 36)) << i;
        EXPECT_EQ (onCanvas (*editor, macro.getSourceHandle()).getPosition(), juce::Point<int> (330 + 78 * c, 414 + 67 * r)) << i;
        EXPECT_EQ (onCanvas (*editor, macro.getNameLabel()), juce::Rectangle<int> (277 + 78 * c, 414 + 67 * r, 50, 14)) << i;
        EXPECT_EQ (macro.getSource(), 8 + i);
    }

    EXPECT_EQ (editor->getXYPad()->getBounds(), juce::Rectangle<int> (6, 386, 252, 293));
    EXPECT_EQ (editor->getLfoTabs()->getBounds(), juce::Rectangle<int> (436, 375, 470, 320));
    EXPECT_EQ (editor->getOutputMeter()->getBounds(), juce::Rectangle<int> (1084, 426, 57, 240));
    EXPECT_EQ (editor->getFxRackPage()->getBounds(), juce::Rectangle<int> (0, 63, 1160, 311));
    EXPECT_EQ (editor->findToggleControl ("mono_bass")->getBounds(), juce::Rectangle<int> (962, 669, 100, 16));
    EXPECT_EQ (editor->getMasterVolumeValueLabel()->getBounds(), juce::Rectangle<int> (971, 540, 82, 16));
    ASSERT_EQ (editor->getTopSectionReadouts().size(), 2u);
    EXPECT_EQ (editor->getTopSectionReadouts()[0].label->getBounds(), juce::Rectangle<int> (952, 421, 120, 14));
    EXPECT_EQ (editor->getTopSectionReadouts()[0].label->getText(), "Output Volume");
    EXPECT_EQ (editor->getTopSectionReadouts()[1].label->getBounds(), juce::Rectangle<int> (972, 576, 80, 14));

    // The output controls lie above the panels they touch.
    const auto index = [&] (juce::Component* c) { return content.getIndexOfChildComponent (c); };
    // JUCE paints children in index order and gives the mouse to the later one first, so a higher
    // index means in front. With the order reversed, the panel would cover the control where they
    // overlap.
    EXPECT_GT (index (editor->findKnobControl ("master_volume")), index (editor->getLfoTabs()));
    EXPECT_GT (index (editor->getMasterVolumeValueLabel()), index (editor->findKnobControl ("stereo_width")));

    const auto tools = editor->getExpansionToolButtons();
    EXPECT_EQ (tools[0]->getBounds(), juce::Rectangle<int> (164, 383, 24, 24));
    EXPECT_EQ (tools[1]->getBounds(), juce::Rectangle<int> (386, 380, 26, 26));
    EXPECT_EQ (tools[2]->getBounds(), juce::Rectangle<int> (614, 19, 26, 26));
    EXPECT_EQ (tools[3], nullptr) << "no envelope loop tool";
    EXPECT_EQ (tools[4], nullptr) << "no wavetable tools";
    EXPECT_EQ (tools[5], nullptr);
    EXPECT_FALSE (editor->getMatrixPerformanceSourcesTool()->isVisible());

    // LFO tab 3 shows its own wave knob only, at the same place.
    editor->getLfoTabs()->selectTab (2);
    for (int lfo = 0; lfo < 4; ++lfo)
        EXPECT_EQ (editor->getLfoWaveKnob (lfo)->isVisible(), lfo == 2) << lfo;
    EXPECT_EQ (dial ("lfo3_waveform"), juce::Rectangle<int> (443, 484, 100, 100));
    // Target value 0 stands for no modulation target here, so a source dropped on a wave knob has
    // nothing to be routed to.
    EXPECT_EQ (editor->getLfoWaveKnob (2)->getTarget().value, 0) << "the wave knobs take no routes here";
}

TEST_F (EffectEditorWindow, MatrixHidesTheLowerAreaAndKeepsPresetVariation)
{
    auto editor = open();
    editor->selectMainPage (3);

    EXPECT_TRUE (editor->getModMatrix()->isVisible());
    // The matrix ends at 63 + 632 = 695, the same bottom edge as the LFO panel at 375 + 320. It
    // takes the space of the rack page and the lower area together, so whatever is left visible
    // there would overlap it.
    EXPECT_EQ (editor->getModMatrix()->getBounds(), juce::Rectangle<int> (0, 63, 1160, 632));
    EXPECT_FALSE (editor->getFxRackPage()->isVisible());
    // The casts give the list one element type; a braced list of different pointer types could not
    // be deduced in a range-for.
    for (juce::Component* hidden : { (juce::Component*) editor->getXYPad(), (juce::Component*) editor->getLfoTabs(),
                                     (juce::Component*) editor->getOutputMeter(), (juce::Component*) editor->getMasterVolumeValueLabel(),
                                     (juce::Component*) editor->findToggleControl ("mono_bass") })
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();
    for (const auto& knob : editor->getKnobs())
        EXPECT_FALSE (knob->isVisible()) << knob->getParameterId();
    for (const auto& macro : editor->getMacroControls())
        EXPECT_FALSE (macro->isVisible());
    for (const auto& readout : editor->getTopSectionReadouts())
        EXPECT_FALSE (readout.label->isVisible());

    const auto tools = editor->getExpansionToolButtons();
    EXPECT_FALSE (tools[0]->isVisible()) << "Edit performance sources";
    EXPECT_FALSE (tools[1]->isVisible()) << "Macro endpoints";
    EXPECT_TRUE (tools[2]->isVisible()) << "Preset variation";
    EXPECT_EQ (tools[2]->getTooltip(), "Preset variation");

    // Going back has to restore what the matrix page hid. The tool pointers fetched before the
    // switch are used again, so the buttons must be hidden and shown, not rebuilt.
    editor->selectMainPage (2);
    EXPECT_TRUE (tools[0]->isVisible());
    EXPECT_TRUE (editor->getXYPad()->isVisible());
    EXPECT_FALSE (editor->getModMatrix()->isVisible());
}

TEST_F (EffectEditorWindow, SourcesAndTargetsOpenOnFxRack)
{
    auto editor = open();
    editor->selectMainPage (3);
    // Sources 4 to 7 are the four LFOs and the tab index is source - 4, so source 5 selects tab 1.
    editor->editModulationSource (5);
    EXPECT_EQ (editor->getCurrentPage(), 2);
    EXPECT_EQ (editor->getLfoTabs()->getSelectedTab(), 1);

    editor->selectMainPage (3);
    editor->editModulationSource (0); // an envelope: there are no envelope tabs
    EXPECT_EQ (editor->getCurrentPage(), 2);
    editor->selectMainPage (3);
    // A negative source names nothing, so even the page stays as it was. The envelope above is a
    // known source and does change the page, although it has no tab to select.
    editor->editModulationSource (-1);
    EXPECT_EQ (editor->getCurrentPage(), 3);

    // Route rows come unchecked from presets: a target outside the table does nothing.
    for (const auto target : { -1, -1726, 1726, INT_MIN, INT_MAX })
    {
        editor->showModulationTarget (target);
        EXPECT_EQ (editor->getCurrentPage(), 3) << target;
        EXPECT_EQ (processor->editorNavigation.load(), 6) << target;
    }

    const auto lfo3Target = targetWithPrefix ("lfo3");
    // The lookup gives -1 when it fails, and the loop above has just shown that -1 is ignored.
    // Stopping here keeps a missing target from looking like a navigation failure.
    ASSERT_GE (lfo3Target, 0);
    editor->showModulationTarget (lfo3Target);
    EXPECT_EQ (editor->getCurrentPage(), 2);
    EXPECT_EQ (editor->getLfoTabs()->getSelectedTab(), 2);
}

TEST_F (EffectEditorWindow, TheVolumeReadoutShowsTheKnobTravel)
{
    auto editor = open();
    auto* label = editor->getMasterVolumeValueLabel();
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getText(), "50.0%") << "the default gain of 1";

    struct Case { float gain; const char* text; };
    // The text is the knob position, not gain / 2. The two agree from 0.5 upwards in these cases,
    // but a gain of 0.15625 is 12.5% of the travel where halving would give 7.8%, so the lower
    // part of the range is curved.
    for (const auto& c : { Case { 0.0f, "0.0%" }, Case { 0.15625f, "12.5%" }, Case { 0.5f, "25.0%" }, Case { 1.0f, "50.0%" },
                           Case { 2.0f, "100.0%" } })
    {
        setPlain ("master_volume", c.gain);
        EXPECT_EQ (label->getText(), c.text) << c.gain;
    }

    // A host value that is not a number reaches the readout without a hang.
    auto* volume = processor->getParameterState().getParameter ("master_volume");
    volume->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (label->getText().endsWith ("%"));
    EXPECT_FALSE (label->getText().containsIgnoreCase ("nan"));
}

TEST_F (EffectEditorWindow, BusyInitPresetAndUndoChangeNothingUntilTheStateIsFree)
{
    auto editor = open();
    editor->getPresetBar().setCurrentPresetName ("Wide Tape", "user:wide", true, {});
    editor->selectMainPage (3);
    setPlain ("stereo_width", 0.25f);

    {
        // The guard lives just as long as this block. Its end frees the state, so the frame after
        // the block is the first one that can carry out the waiting edits.
        HostHoldsState host (*processor);
        editor->handleMainMenuResult (99, false);
        editor->performUndoRedo (true);
        // Both requests are queued, neither dropped nor waited for. The checks that follow prove
        // that the name, the page and the width are untouched while they wait.
        EXPECT_EQ (editor->getPendingEditCount(), 2u);
        editor->advanceUiFrameForTesting();
        EXPECT_EQ (editor->getPendingEditCount(), 2u) << "retried each frame while the host holds the state";
        EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Wide Tape *");
        EXPECT_EQ (editor->getCurrentPage(), 3);
        EXPECT_FLOAT_EQ (plain ("stereo_width"), 0.25f);
    }

    // One frame is enough to empty the queue, and both edits are taken in that frame.
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
    EXPECT_EQ (editor->getDisplayedPresetNameForTesting(), "Init");
    EXPECT_EQ (editor->getCurrentPage(), 2) << "the init preset's navigation shows FX RACK";
    EXPECT_EQ (processor->editorNavigation.load(), 4);
}

TEST_F (EffectEditorWindow, TheLogoOpensTheEditionsCredits)
{
    auto editor = open();
    auto& credits = editor->getCreditsOverlay();
    EXPECT_FALSE (credits.isVisible());
    // Calls the click handler directly, so no mouse event or display is needed.
    editor->getLogoHotZone().onClick();
    EXPECT_TRUE (credits.isVisible());
    EXPECT_EQ (credits.getProperties()["productTitle"].toString(), "MARLUME FX");
    // The panel is centred on the design canvas: (1160 - 960) / 2 = 100 and (742 - 350) / 2 = 196.
    EXPECT_EQ (credits.getPanel(), juce::Rectangle<int> (100, 196, 960, 350));
    for (int n = 0; n < 3; ++n)
    {
        // Three columns with a gap of 304 - 292 = 12. The last starts at 130 + 608 = 738 and ends
        // at 1030, which leaves 30 on the right of the panel, the same as on the left.
        EXPECT_EQ (credits.getHeadingBox (n).getX(), 130 + 304 * n);
        EXPECT_EQ (credits.getHeadingBox (n).getWidth(), 292);
    }
}

TEST_F (EffectEditorWindow, ADroppedLfoMakesItsRouteAndSelectsItsTab)
{
    auto editor = open();
    auto* knob = editor->findKnobControl ("stereo_width");
    ASSERT_NE (knob, nullptr);
    auto& tabs = *editor->getLfoTabs();
    // Looks in the parameter state tree for a row that joins this source to the knob's own target.
    // A negative row number means that no such route exists.
    const auto hasRoute = [this, knob] (int source) {
        auto tree = processor->getParameterState().state;
        const auto root = modulation::assignment_state::getOrCreateRoot (tree, nullptr);
        return modulation::assignment_state::findAssignmentRow (root, source, knob->getTarget().value) >= 0;
    };
    const auto drop = [knob] (const juce::String& text) {
        knob->itemDropped (juce::DragAndDropTarget::SourceDetails (text, nullptr, {}));
    };

    // From another tab each time, so the selection is the drop's doing.
    for (const auto source : { 4, 5, 6, 7 })
    {
        // Source 4 belongs to tab 0, so it starts from tab 3; the others start from tab 0. Without
        // this, the first drop would pass even if it selected nothing.
        tabs.selectTab (source == 4 ? 3 : 0);
        drop ("marlume_source:" + juce::String (source));
        EXPECT_TRUE (hasRoute (source)) << source;
        EXPECT_EQ (tabs.getSelectedTab(), source - 4) << source;
    }

    // A macro makes its route and leaves the panel on its tab; a refused
    // envelope or a foreign text does neither.
    tabs.selectTab (2);
    // The order puts the accepted macro first and the refused texts after it, all on tab 2, so a
    // tab change by one of them would show at the end.
    for (const auto* text : { "marlume_source:8", "marlume_source:0", "marlume_env:1", "garbage", "marlume_source:999" })
        drop (text);
    EXPECT_TRUE (hasRoute (8));
    EXPECT_FALSE (hasRoute (0));
    EXPECT_FALSE (hasRoute (1));
    EXPECT_FALSE (hasRoute (29)); // a number outside the table names no source, not the last one
    EXPECT_EQ (tabs.getSelectedTab(), 2);
    // The state was free throughout, so the drops were carried out at once and none was left
    // waiting for a later frame.
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
}

} // namespace marlume::test
