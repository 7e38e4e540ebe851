/*
 * Drives the synthesiser's library popup at its full design size, on a real processor with
 * temporary folders. Opening the popup fills its model from the saved presets; a test then
 * selects, searches, clicks or presses keys, and reads the outcome from the model, the labels and
 * the loads and closes the callbacks recorded. Mouse and key events are built by hand and passed
 * straight to their handlers, so they take effect at once. The click on the close button is posted
 * instead, which is why that test pumps messages.
 */
#include "ui/presets/PresetBrowserPopupTestKit.h"
#include "support/HostHoldsState.h"

#include <future>
#include <thread>

namespace marlume::test
{
namespace
{
class PresetPopup : public PresetPopupFixture
{
protected:
    /** Nine user presets "P1" … "P9" (library order is file order). */
    void saveNine()
    {
        // Nine presets fill exactly three rows of three, so both ends of the list are easy to
        // reach in the key tests.
        for (int i = 1; i <= 9; ++i)
            saveUser ("P" + juce::String (i));
    }

    // A single click at x, at a fixed height inside a row. The press position equals the current
    // one, so the event does not look like a drag.
    juce::MouseEvent clickAt (juce::Component& row, int x)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, 10.0f }, {}, 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &row, &row, juce::Time::getCurrentTime(), { (float) x, 10.0f },
                                 juce::Time::getCurrentTime(), 1, false);
    }
};

// Bounds are for a popup of 1160 by 742. The panel keeps 15 free at either side (1160 - 30 =
// 1130), with 16 above and 17 below.
TEST_F (PresetPopup, LaysOutTheDesignArea)
{
    popup->open ({}, {});
    struct Case
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { &popup->searchEditor, { 311, 32, 766, 34 } },
        { popup->rail.get(), { 15, 82, 278, 517 } },
        { &popup->presetList, { 313, 128, 815, 471 } },
        { popup->tagSummary.get(), { 313, 631, 812, 42 } },
        { popup->tagPicker.get(), { 313, 427, 812, 198 } },
        { &popup->closeButton, { 1095, 34, 30, 30 } },
        { &popup->nameEditor, { 35, 631, 258, 33 } },
        { &popup->statusLabel, { 35, 685, 768, 30 } },
    };
    EXPECT_EQ (popup->panelBounds, juce::Rectangle<int> (15, 16, 1130, 709));
    for (const auto& c : cases)
        EXPECT_EQ (c.component->getBounds(), c.bounds) << c.component->getName();
    EXPECT_EQ (popup->deleteButton.getX(), 1093);
    EXPECT_EQ (popup->saveButton.getX(), 1010);
    EXPECT_EQ (popup->favoriteButton.getX(), 902);
    EXPECT_EQ (popup->newButton.getX(), 819);

    // Too small for its margins: everything clamps at 0 and the footer row lays out nothing.
    popup->setSize (20, 20);
    // 20 less the side margins of 30 would be -10, so the 0 comes from the clamp.
    EXPECT_EQ (popup->panelBounds.getWidth(), 0);
    EXPECT_EQ (popup->panelBounds.getHeight(), 0);
    EXPECT_EQ (popup->presetList.getWidth(), 0);
    EXPECT_EQ (popup->rail->getHeight(), 0);
    // Still the x from the first layout, which shows that the footer buttons were not placed
    // again.
    EXPECT_EQ (popup->newButton.getX(), 819);
}

TEST_F (PresetPopup, OpenSelectsByIdAndShowsTheEmptyLibrary)
{
    popup->open ({}, {});
    EXPECT_TRUE (popup->isVisible());
    EXPECT_EQ (popup->headerLabel.getText(), "ALL PRESETS");
    EXPECT_EQ (popup->countLabel.getText(), "0 PRESETS");
    EXPECT_EQ (popup->presetList.getModel()->getNumRows(), 0);
    // -1 stands for no selection.
    EXPECT_EQ (popup->model.selectedIndex, -1);
    EXPECT_TRUE (popup->deleteButton.isEnabled());

    const auto id = saveUser ("Bass Low", { "Dark" });
    saveUser ("Bass Low Two");
    // The id and the name belong to different presets on purpose: the id decides.
    popup->open (id, "Bass Low Two");
    EXPECT_EQ (popup->model.selectedPreset()->id, id);
    EXPECT_EQ (popup->nameEditor.getText(), "Bass Low");
    EXPECT_EQ (popup->model.presetTags, juce::StringArray ({ "Dark" }));
    EXPECT_EQ (popup->countLabel.getText(), "2 PRESETS");

    // An id that matches nothing tries no name.
    popup->open ("no-such-id", "Bass Low");
    EXPECT_EQ (popup->model.selectedIndex, -1);
    EXPECT_EQ (popup->nameEditor.getText(), "");

    // A test-hook value is pruned by the next refresh.
    popup->model.scope = "gone";
    popup->model.filterTags = { "NotATag", "dark" };
    popup->open ({}, {});
    EXPECT_EQ (popup->model.scope, "");
    // Tags are compared without regard to case: "dark" stays although the preset was saved with
    // "Dark", while the unknown tag goes.
    EXPECT_EQ (popup->model.filterTags, juce::StringArray ({ "dark" }));
}

// A load either reaches the callback with name and id or puts a message in the status label. Each
// failure here must leave the list of loads as it was.
TEST_F (PresetPopup, LoadingReportsNameAndIdOrTheError)
{
    const auto id = saveUser ("Loadable");
    popup->open ({}, {});
    popup->loadSelectedPreset();
    EXPECT_EQ (status(), "Select a preset to load.");

    // Starts away from 0, so the check below proves that a successful load resets it.
    processor->editorNavigation = 5;
    select ("Loadable");
    popup->loadSelectedPreset();
    ASSERT_EQ (loaded.size(), 1u);
    EXPECT_EQ (loaded[0], std::make_pair (juce::String ("Loadable"), id));
    EXPECT_EQ (processor->editorNavigation.load(), 0);

    // While a host save or restore holds the state the load is refused and
    // the answer shows as an error.
    {
        marlume::test::HostHoldsState host (processor->getStateLock());
        // Cleared first, so any text found afterwards comes from the refused load.
        popup->statusLabel.setText ({}, juce::dontSendNotification);
        popup->loadSelectedPreset();
        host.release();
        EXPECT_EQ (loaded.size(), 1u);
        EXPECT_TRUE (status().isNotEmpty());
        EXPECT_EQ (statusColour(), errorColour);
    }

    // Deleted through the processor without refreshing the popup, so the model still lists a
    // preset that can no longer be loaded.
    ASSERT_TRUE (processor->getPresetOperations().deleteUserPresetById (id).wasOk());
    popup->loadSelectedPreset();
    EXPECT_EQ (loaded.size(), 1u);
    EXPECT_EQ (statusColour(), errorColour);
    EXPECT_EQ (popup->model.selectedPreset()->id, id) << "a failed load keeps model and selection";
}

// The list fills row by row in three columns, so up and down move by three positions, left and
// right by one, held at the ends. P2 down gives P5; P8 down would be position 11 and stops at P9;
// P3 up would be 0 and stops at P1.
TEST_F (PresetPopup, ArrowKeysClampThePositionAndEscapeClosesThePickerFirst)
{
    saveNine();
    popup->open ({}, {});
    EXPECT_EQ (popup->presetList.getModel()->getNumRows(), 3);

    struct Case
    {
        const char* from;
        int key;
        const char* to;
    };
    const Case cases[] = {
        { "P1", juce::KeyPress::upKey, "P1" },    { "P3", juce::KeyPress::upKey, "P1" },
        { "P2", juce::KeyPress::downKey, "P5" },  { "P8", juce::KeyPress::downKey, "P9" },
        { "P9", juce::KeyPress::rightKey, "P9" }, { "P4", juce::KeyPress::leftKey, "P3" },
    };
    for (const auto& c : cases)
    {
        select (c.from);
        EXPECT_TRUE (popup->keyPressed (juce::KeyPress (c.key)));
        EXPECT_EQ (popup->model.selectedPreset()->name, juce::String (c.to)) << c.from << " " << c.key;
    }
    // A key the popup has no use for is reported as not handled, so it can travel on.
    EXPECT_FALSE (popup->keyPressed (juce::KeyPress ('a')));

    // A selection filtered out of view: the first listed preset.
    select ("P1");
    popup->searchEditor.setText ("P7", false);
    popup->rebuildFilter();
    // Arrow keys load the preset they land on, so the loads made so far are dropped before
    // counting.
    loaded.clear();
    EXPECT_TRUE (popup->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (popup->model.selectedPreset()->name, "P7");
    ASSERT_EQ (loaded.size(), 1u);
    popup->searchEditor.setText ("nothing", false);
    popup->rebuildFilter();
    // With nothing listed there is no preset to move to, and the key counts as not handled.
    EXPECT_FALSE (popup->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));

    popup->tagPicker->setVisible (true);
    EXPECT_TRUE (popup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (popup->tagPicker->isVisible());
    EXPECT_TRUE (popup->isVisible());
    EXPECT_EQ (closes, 0);
    EXPECT_TRUE (popup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (popup->isVisible());
    EXPECT_EQ (closes, 1);
}

TEST_F (PresetPopup, ListCellsLoadOrToggleTheStar)
{
    saveNine();
    saveUser ("P10");
    popup->open ({}, {});
    EXPECT_EQ (popup->presetList.getModel()->getNumRows(), 4); // (10 + 2) / 3

    // The star zone of a cell is its right edge - 28 up to - 6.
    using List = ui::PresetBrowserPopup::PresetListModel;
    struct Case
    {
        int x, width, column;
        bool star;
    };
    // At a width of 815 a column is 815 / 3 = 271 wide, so column 0 has its star from 243 up to,
    // but not including, 265. An x past the row stays in column 2. A width of 1 gives a third of 0
    // and must still answer column 0 instead of dividing by it.
    const Case cases[] = {
        { 271 - 10, 815, 0, true }, { 271 - 30, 815, 0, false }, { 271 - 28, 815, 0, true }, { 271 - 6, 815, 0, false },
        { 815 - 10, 815, 2, true }, { 900, 815, 2, false },      { 0, 1, 0, false },
    };
    for (const auto& c : cases)
    {
        const auto [column, star] = List::cellAt (c.x, c.width);
        EXPECT_EQ (column, c.column) << c.x;
        EXPECT_EQ (star, c.star) << c.x;
    }

    juce::Component row;
    row.setSize (815, 38);
    auto& list = *popup->presetList.getModel();
    // A copy, because toggling the star may replace the presets in the model.
    const auto first = popup->model.presets[(size_t) popup->model.filteredIndices[0]];
    list.listBoxItemClicked (0, clickAt (row, 271 - 10));
    EXPECT_TRUE (loaded.empty());
    EXPECT_EQ (status(), "Added to favorites");
    // Found again by id, since its index may have changed with the update.
    EXPECT_TRUE (popup->model.presets[(size_t) popup->model.findPresetToSelect (first.id, {}, {})].favorite);

    list.listBoxItemClicked (0, clickAt (row, 271 - 30));
    ASSERT_EQ (loaded.size(), 1u);
    EXPECT_EQ (loaded[0].second, first.id);

    // The last row's second and third cells are empty.
    list.listBoxItemClicked (3, clickAt (row, 400));
    // Row 3 holds just the tenth preset. 400 / 271 gives column 1 and 700 / 271 gives column 2,
    // both past the end of the list.
    list.listBoxItemDoubleClicked (3, clickAt (row, 700));
    EXPECT_EQ (loaded.size(), 1u);
    list.listBoxItemDoubleClicked (3, clickAt (row, 100));
    EXPECT_EQ (loaded.size(), 2u);

    // Painting a short row draws only the background in its empty cells.
    juce::Image image (juce::Image::RGB, 815, 38, true);
    juce::Graphics g (image);
    list.paintListBoxItem (3, g, 815, 38, false);
    EXPECT_EQ (image.getPixelAt (700, 5).getARGB(), ui::PresetLibraryLookAndFeel::alternate.getARGB());
}

TEST_F (PresetPopup, PressesOutsideThePanelCloseAndInsideHideThePicker)
{
    popup->open ({}, {});
    popup->tagPicker->setVisible (true);
    // Sends a press at a point in the popup's own coordinates, without going through the desktop.
    auto press = [this] (juce::Point<float> at)
    {
        popup->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f,
                                            0.0f, 0.0f, popup.get(), popup.get(), juce::Time::getCurrentTime(), at,
                                            juce::Time::getCurrentTime(), 1, false));
    };
    press ({ 400.0f, 500.0f }); // inside the picker
    EXPECT_TRUE (popup->tagPicker->isVisible());
    // Inside the panel but above the picker, whose top is at y 427.
    press ({ 600.0f, 300.0f });
    EXPECT_FALSE (popup->tagPicker->isVisible());
    EXPECT_EQ (closes, 0);
    // Left of the panel's edge at 15 and above its top at 16.
    press ({ 5.0f, 5.0f });
    EXPECT_FALSE (popup->isVisible());
    EXPECT_EQ (closes, 1);

    popup->open ({}, {});
    // triggerClick posts the click, so it arrives while messages are pumped, not here.
    popup->closeButton.triggerClick();
    pumpMessagesFor (20);
    EXPECT_FALSE (popup->isVisible());
    EXPECT_EQ (closes, 2);
}
} // namespace
} // namespace marlume::test
