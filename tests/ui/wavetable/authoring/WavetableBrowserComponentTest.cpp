/*
 * Checks the wavetable browser by itself, with no editor around it: what it shows for a given
 * sound source and which callbacks its clicks reach. Each test builds browsers through the
 * fixture's browse, whose callbacks write into the shared Choices record. Clicks made with
 * triggerClick are only posted, so pump has to drain the message queue before a result is read.
 */
#include "ui/wavetable/authoring/WavetableBrowserComponent.h"

#include <gtest/gtest.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace marlume::ui
{
namespace
{
void pump()
{
    // With true the call returns false once the queue is empty, so messages posted by the handlers
    // themselves are run too before the loop ends.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

using wavetable::authoring::Document;

// Builds a silent table, as the vector starts out zeroed. What counts is its size: 256 frames of
// 2048 floats take 256 * 2048 * 4 bytes, or 2 MiB. A failed build is reported but does not stop
// the test.
Document userTable (const juce::String& name, int frames, int frameSize = 2048)
{
    Document document;
    EXPECT_TRUE (Document::fromFrames (name, frameSize, std::vector<float> ((std::size_t) (frames * frameSize)),
                                       wavetable::authoring::SourceKind::newTable, {}, document)
                     .wasOk());
    return document;
}

struct Choices
{
    std::vector<int> entries;
    std::vector<juce::String> userIds, removed;
    int edits = 0;
};

class WavetableBrowserTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    Choices choices;

    // The callbacks capture the fixture, so a browser must not outlive it.
    std::unique_ptr<WavetableBrowserComponent> browse (int table, int discrete, int sample, const std::vector<Document>& tables = {},
                                                       const juce::String& selected = {}, std::array<juce::String, 2> oscillators = {},
                                                       bool withRemove = true)
    {
        std::function<void (const juce::String&, const juce::String&)> remove;
        if (withRemove)
            remove = [this] (const juce::String& id, const juce::String&) { choices.removed.push_back (id); };
        return std::make_unique<WavetableBrowserComponent> (
            table, discrete, sample, [this] (int entry) { choices.entries.push_back (entry); }, tables, selected,
            [this] (const juce::String& id) { choices.userIds.push_back (id); }, [this] { ++choices.edits; }, oscillators, remove);
    }

    // Walks as many rows as the whole catalog has entries, since a tab shows some of them and
    // hides the rest. marked is written only for a visible selected row, so an untouched string
    // means that nothing is marked.
    static std::vector<juce::String> shownRows (WavetableBrowserComponent& browser, juce::String* marked = nullptr)
    {
        std::vector<juce::String> rows;
        for (int j = 0; j < wavetable::catalog::numEntries; ++j)
            if (auto& row = browser.getEntryRow (j); row.isVisible())
            {
                rows.push_back (row.getButtonText());
                if (marked != nullptr && row.selected)
                    *marked = row.getButtonText();
            }
        return rows;
    }
};
} // namespace

TEST_F (WavetableBrowserTest, OpensOnTheTabOfTheCurrentSource)
{
    struct Case
    {
        int table, discrete, sample;
        int tab;
        const char* marked;
        const char* editText;
    };
    // A nonzero sample beats discrete, and a nonzero discrete beats table: table is 5 in all three
    // cases, yet the tab goes from 1 to 6 to 7.
    const Case cases[] = {
        { 5, 0, 0, 1, "Dual Pulse", "Edit..." },
        { 5, 3, 0, 6, "DDS ALT B", "New / import..." },
        { 5, 3, 2, 7, "NUVRA ARP 2", "New / import..." }, // the sample wins
    };
    for (const auto& c : cases)
    {
        auto browser = browse (c.table, c.discrete, c.sample);
        EXPECT_EQ (browser->selectedTab, c.tab);
        juce::String marked;
        shownRows (*browser, &marked);
        EXPECT_EQ (marked, c.marked);
        EXPECT_EQ (browser->getEditButton().getButtonText(), c.editText);
        EXPECT_TRUE (browser->getCategoryTab (c.tab).selected);
        EXPECT_EQ (browser->getWidth(), 430);
        EXPECT_EQ (browser->getHeight(), 314);
    }

    auto hardware = browse (24, 0, 0);
    EXPECT_EQ (shownRows (*hardware),
               (std::vector<juce::String> { "Discrete Six", "DDS CORE", "DDS ALT A", "DDS ALT B", "921 VCO", "3340 POLY" }));
    // Rows are 24 high and start 28 apart, so row 5 is at 5 * 28 = 140.
    EXPECT_EQ (hardware->getEntryRow (5).getBounds(), juce::Rectangle<int> (0, 140, 200, 24));
}

TEST_F (WavetableBrowserTest, TabsScrollToTheTopAndMarkOnlyTheCurrentEntry)
{
    auto browser = browse (0, 0, 0);
    browser->getViewport().setViewPosition (0, 30);
    browser->getCategoryTab (1).triggerClick();
    pump();
    EXPECT_EQ (browser->selectedTab, 1);
    EXPECT_EQ (browser->getViewport().getViewPositionY(), 0);
    juce::String marked;
    EXPECT_EQ (shownRows (*browser, &marked).size(), 4u);
    // Entry 0 is still the current one but is not on tab 1, so no row here is marked.
    EXPECT_TRUE (marked.isEmpty());

    // A catalog click marks its row before the callback runs.
    browser->getEntryRow (2).triggerClick();
    pump();
    // Row 2 of tab 1 is entry 6: the callback gets the number within the whole catalog, not the
    // row.
    EXPECT_EQ (choices.entries, std::vector<int> { 6 });
    EXPECT_EQ (browser->getCurrentEntry(), 6);
    EXPECT_TRUE (browser->getEntryRow (2).selected);
}

TEST_F (WavetableBrowserTest, UserTabListsTablesWithUsageAndStorage)
{
    const auto a = userTable ("Both", 256), b = userTable ("Spare", 256), c = userTable ("Mine", 1);
    // a is on both oscillators and c is selected, which leaves b as the one unused table. The
    // selected user table also takes precedence over catalog table 3.
    auto browser = browse (3, 0, 0, { a, b, c }, c.id, { a.id, a.id });
    ASSERT_EQ (browser->selectedTab, WavetableBrowserComponent::userTabIndex);
    EXPECT_TRUE (browser->getUserTab().selected);
    EXPECT_EQ (browser->getEditButton().getButtonText(), "Edit...");
    EXPECT_TRUE (shownRows (*browser).empty()); // no catalog row while a user table plays

    ASSERT_EQ (browser->getNumUserRows(), 3);
    EXPECT_EQ (browser->getUserRow (0).detail, "OSC 1+2");
    EXPECT_FALSE (browser->getRemoveButton (0).isEnabled());
    EXPECT_EQ (browser->getRemoveButton (0).getTooltip(), "Selected tables cannot be removed (OSC 1+2)");
    EXPECT_EQ (browser->getUserRow (1).detail, "");
    EXPECT_EQ (browser->getUserRow (1).getTooltip(), "Spare (unused)");
    EXPECT_TRUE (browser->getRemoveButton (1).isEnabled());
    EXPECT_EQ (browser->getRemoveButton (1).getName(), "Remove unused table: Spare");
    EXPECT_TRUE (browser->getUserRow (2).selected);
    EXPECT_EQ (browser->getUserRow (2).detail, "Selected");
    // Row 2 starts at 2 * 28 = 56, and a 20 high button centred in 24 adds 2, giving 58.
    EXPECT_EQ (browser->getRemoveButton (2).getBounds(), juce::Rectangle<int> (178, 58, 20, 20));
    EXPECT_NE (browser->getRemoveButton (1).getNormalImage(), nullptr);

    EXPECT_TRUE (browser->getStorageLabel().isVisible());
    // Two tables of 2 MiB and a single frame of 8 KiB come to about 4.008 MiB, shown as 4.0.
    EXPECT_EQ (browser->getStorageLabel().getText().toStdString(), "3/8 tables   4.0/16 MiB");
    EXPECT_EQ (browser->getViewport().getHeight(), 314 - 56);

    browser->getRemoveButton (0).triggerClick(); // disabled: nothing
    // JUCE checks whether a button is enabled when the posted click arrives, so the click before
    // this one is dropped. Removal is left to the callback: row 1 still stands for b when the row
    // click queued behind it is handled.
    browser->getRemoveButton (1).triggerClick();
    browser->getUserRow (1).triggerClick();
    pump();
    EXPECT_EQ (choices.removed, std::vector<juce::String> { b.id });
    EXPECT_EQ (choices.userIds, std::vector<juce::String> { b.id });

    // Without a remove callback no button is enabled.
    auto readOnly = browse (3, 0, 0, { b }, {}, {}, false);
    EXPECT_FALSE (readOnly->getRemoveButton (0).isEnabled());
}

TEST_F (WavetableBrowserTest, AnEmptyBankSaysSo)
{
    auto browser = browse (0, 0, 0);
    browser->getUserTab().triggerClick();
    pump();
    EXPECT_EQ (browser->selectedTab, WavetableBrowserComponent::userTabIndex);
    EXPECT_EQ (browser->getStorageLabel().getText().toStdString(), "0/8 tables   0.0/16 MiB");
    EXPECT_EQ (browser->getViewport().getHeight(), 314 - 56);
    EXPECT_TRUE (shownRows (*browser).empty());

    browser->getCategoryTab (0).triggerClick();
    pump();
    // A catalog tab takes 28 off the viewport's height and the user tab 56; the storage label
    // shows only on the latter.
    EXPECT_EQ (browser->getViewport().getHeight(), 314 - 28);
    EXPECT_FALSE (browser->getStorageLabel().isVisible());

    browser->getEditButton().triggerClick();
    pump();
    EXPECT_EQ (choices.edits, 1);
}
} // namespace marlume::ui
