#pragma once

#include "ui/controls/PopupMenuClickButton.h"
#include "wavetable/authoring/Document.h"
#include "wavetable/authoring/WavetableCatalog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The pop-up chooser of an oscillator's sound source, shown in a call-out
    box from the wave knob's name button: eight category tabs of the fixed
    catalogue (built-in tables, discrete banks, arpeggiator samples), a
    "USER" tab listing the user wavetables of the state with their usage, a
    remove button each and the bank's storage line, and an edit button.

    It knows nothing of the processor or the parameters: it is built from the
    oscillator's current source and a copy of the user bank, and reports every
    choice through its callbacks (any may be empty). A choice closes the
    call-out box that holds it. The state is built once; a changed bank needs
    a new browser. Message thread.
*/
class WavetableBrowserComponent final : public juce::Component
{
public:
    /** A row of the list or a tab: a text, an optional right-aligned note. */
    class RowButton final : public PopupMenuClickButton<juce::Button>
    {
    public:
        RowButton (const juce::String& text, bool tab);

        bool selected = false;
        bool tabStyle = false;
        juce::String detail;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    WavetableBrowserComponent (int table, int discrete, int sample, std::function<void (int)> onSelectEntry,
                               const std::vector<wavetable::authoring::Document>& userTables, juce::String selectedUserId,
                               std::function<void (const juce::String&)> onSelectUserTable, std::function<void()> onEdit,
                               const std::array<juce::String, 2>& oscillatorUserIds,
                               std::function<void (const juce::String&, const juce::String&)> onRemoveUserTable);
    ~WavetableBrowserComponent() override;

    /** Brings tabs, rows and visibility in line with selectedTab and the
        current entry. */
    void updateRows();

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getCurrentEntry() const noexcept { return currentEntry; }

    // For tests and the snapshot tool: the parts a user clicks.
    RowButton& getCategoryTab (int index) { return *categoryTabs[(std::size_t) juce::jlimit (0, 7, index)]; }
    RowButton& getUserTab() noexcept { return userTab; }
    RowButton& getEditButton() noexcept { return editButton; }
    RowButton& getEntryRow (int row) { return *entryRows[(std::size_t) juce::jlimit (0, wavetable::catalog::numEntries - 1, row)]; }
    int getRowEntry (int row) const { return rowEntries[(std::size_t) juce::jlimit (0, wavetable::catalog::numEntries - 1, row)]; }
    int getNumUserRows() const noexcept { return (int) userRows.size(); }
    RowButton& getUserRow (int index) { return *userRows[(std::size_t) index]; }
    juce::DrawableButton& getRemoveButton (int index) { return *removeButtons[(std::size_t) index]; }
    juce::Label& getStorageLabel() noexcept { return storageLabel; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    /** 0..7 a category tab, 8 the "USER" tab. */
    int selectedTab = 0;

    static constexpr int userTabIndex = 8;

private:
    void dismissCallOutBox();

    int currentEntry = 0;
    std::function<void (int)> onSelectEntry;
    juce::String selectedUserId;
    RowButton userTab { "USER", true };
    RowButton editButton { {}, true };
    juce::Component content;
    juce::Viewport viewport;
    std::vector<std::unique_ptr<RowButton>> userRows;
    std::vector<std::unique_ptr<juce::DrawableButton>> removeButtons;
    juce::Label storageLabel;
    std::array<std::unique_ptr<RowButton>, 8> categoryTabs;
    std::array<std::unique_ptr<RowButton>, wavetable::catalog::numEntries> entryRows;
    std::array<int, wavetable::catalog::numEntries> rowEntries {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableBrowserComponent)
};
} // namespace marlume::ui
