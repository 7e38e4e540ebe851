/*
 * Shows a two-column wavetable picker: tabs on the left, and on the right a scrolling list of
 * either one category's built-in entries or the user's own tables. The constructor builds the
 * controls once; a tab click then sets selectedTab and calls updateRows(), which decides what is
 * visible and has resized() place it. Built-in rows are reusable buttons that rowEntries maps to
 * catalog entries, while each user table has its own row and remove button. Choices leave through
 * the callbacks given to the constructor.
 */
#include "ui/wavetable/authoring/WavetableBrowserComponent.h"

#include "ui/look/MarlumeFonts.h"
#include "wavetable/WavetableMetadata.h"

namespace marlume::ui
{
namespace
{
const juce::Colour background (0xffe9e6e0);
const juce::Colour divider (0xffd3cec4);
const juce::Colour muted (0xff6b6c6c);
const juce::Colour ink (0xff2f3132);
const juce::Colour selectedFill (0xff1d1e1f);
const juce::Colour hoverFill (0xff151517);

// The waste-bin icon of the remove buttons.
constexpr const char* wasteBinSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#2f3132" stroke-width="1.5" )"
    R"(stroke-linecap="round" stroke-linejoin="round"><path d="M3 6h18M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6M8 6V4a2 2 0 0 1 )"
    R"(2-2h4a2 2 0 0 1 2 2v2M10 11v6M14 11v6"/></svg>)";

juce::String textOf (std::string_view text)
{
    return juce::String (juce::CharPointer_UTF8 (text.data()), text.size());
}

constexpr int rowPitch = 28;
} // namespace

WavetableBrowserComponent::RowButton::RowButton (const juce::String& text, bool tab)
    : PopupMenuClickButton<juce::Button> (text), tabStyle (tab)
{
}

void WavetableBrowserComponent::RowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    if (selected)
    {
        g.setColour (selectedFill);
        g.fillRoundedRectangle (bounds, 4.0f);
    }
    else if (highlighted || down)
    {
        g.setColour (hoverFill.withAlpha (0.08f));
        g.fillRoundedRectangle (bounds, 4.0f);
    }

    const auto textColour = selected ? background : ink.withAlpha (highlighted ? 0.95f : 0.8f);
    // The text is inset 10 pixels on both sides, and the detail is cut off the right before the
    // name is drawn. A 174-pixel user row leaves 154; the detail takes 48 and the gap 4, so the
    // name gets 102 and ends in an ellipsis beyond that.
    auto area = getLocalBounds().withTrimmedLeft (10).withWidth (juce::jmax (0, getWidth() - 20));

    if (detail.isNotEmpty())
    {
        const auto detailWidth = juce::jmin (48, area.getWidth());
        g.setColour (textColour);
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 9.5f));
        g.drawText (detail, area.removeFromRight (detailWidth), juce::Justification::centredRight, true);
        area.removeFromRight (juce::jmin (4, area.getWidth()));
    }

    g.setColour (textColour);
    g.setFont (tabStyle ? MarlumeFonts::makeFont (MarlumeFonts::interSemiBoldTypeface(), 11.5f)
                        : MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 12.0f));
    g.drawText (getButtonText(), area, juce::Justification::centredLeft, true);
}

WavetableBrowserComponent::WavetableBrowserComponent (
    int table, int discrete, int sample, std::function<void (int)> selectEntry,
    const std::vector<wavetable::authoring::Document>& userTables, juce::String userId,
    std::function<void (const juce::String&)> onSelectUserTable, std::function<void()> onEdit,
    const std::array<juce::String, 2>& oscillatorUserIds,
    std::function<void (const juce::String&, const juce::String&)> onRemoveUserTable)
    : currentEntry (wavetable::catalog::currentEntry (table, discrete, sample)), onSelectEntry (std::move (selectEntry)),
      selectedUserId (std::move (userId))
{
    setName ("Wavetable browser");
    // A non-empty selectedUserId replaces this choice with the user tab further down, before the
    // first updateRows().
    selectedTab = wavetable::catalog::categoryIndexForEntry (currentEntry);

    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, muted);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (userTab);
    addAndMakeVisible (editButton);
    userTab.onClick = [this] {
        selectedTab = userTabIndex;
        updateRows();
    };

    const auto newOrImport = selectedUserId.isEmpty() && (discrete > 0 || sample > 0);
    editButton.setButtonText (newOrImport ? "New / import..." : "Edit...");
    editButton.setTooltip (newOrImport ? "Create or import a user wavetable" : "Edit a new copy of the selected wavetable");
    editButton.onClick = [this, edit = std::move (onEdit)] {
        dismissCallOutBox();
        if (edit)
            edit();
    };

    // One drawable serves all remove buttons because DrawableButton::setImages() stores copies. It
    // stays null if the SVG cannot be parsed, and the buttons then get no image.
    std::unique_ptr<juce::Drawable> wasteBin;
    if (const auto svg = juce::parseXML (wasteBinSvg))
        wasteBin = juce::Drawable::createFromSVG (*svg);

    std::uint64_t totalSamples = 0;
    for (const auto& document : userTables)
    {
        const auto inOsc1 = document.id == oscillatorUserIds[0];
        const auto inOsc2 = document.id == oscillatorUserIds[1];
        const auto isOwn = document.id == selectedUserId;
        const auto used = inOsc1 || inOsc2 || isOwn;
        const auto label = wavetable::catalog::usageLabel (inOsc1, inOsc2, isOwn);
        const auto id = document.id, name = document.name;

        auto row = std::make_unique<RowButton> (name, false);
        row->selected = isOwn;
        row->detail = label;
        row->setTooltip (name + (used ? " (" + label + ")" : juce::String (" (unused)")));
        row->onClick = [this, id, select = onSelectUserTable] {
            if (select)
                select (id);
            dismissCallOutBox();
        };
        content.addAndMakeVisible (*row);
        userRows.push_back (std::move (row));

        auto remove = std::make_unique<PopupMenuClickButton<juce::DrawableButton>> ("Remove unused table: " + name, juce::DrawableButton::ImageFitted);
        if (wasteBin != nullptr)
            remove->setImages (wasteBin.get());
        remove->setTooltip (used ? "Selected tables cannot be removed (" + label + ")" : juce::String ("Remove unused table"));
        remove->setEnabled (! used && onRemoveUserTable != nullptr);
        remove->onClick = [this, id, name, used, removeTable = onRemoveUserTable] {
            if (used || ! removeTable)
                return;
            dismissCallOutBox();
            removeTable (id, name);
        };
        content.addAndMakeVisible (*remove);
        // userRows and removeButtons are filled in step, so one index means the same table in
        // both; resized() depends on this.
        removeButtons.push_back (std::move (remove));

        totalSamples += (std::uint64_t) document.samples.size();
    }

    addAndMakeVisible (storageLabel);
    storageLabel.setName ("User table storage");
    storageLabel.setFont (MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 10.5f));
    storageLabel.setColour (juce::Label::textColourId, muted);
    storageLabel.setBorderSize ({});
    storageLabel.setTooltip ("User table count and raw cycle-sample storage");
    storageLabel.setText (wavetable::catalog::storageText ((int) userTables.size(), totalSamples), juce::dontSendNotification);

    if (selectedUserId.isNotEmpty())
        selectedTab = userTabIndex;

    for (std::size_t i = 0; i < categoryTabs.size(); ++i)
    {
        categoryTabs[i] = std::make_unique<RowButton> (textOf (wavetable::categories[i]), true);
        categoryTabs[i]->onClick = [this, i] {
            selectedTab = (int) i;
            updateRows();
        };
        addAndMakeVisible (*categoryTabs[i]);
    }

    // These buttons start hidden and without text. The handler looks up its entry at click time,
    // since the same button stands for different entries as tabs change; -1 marks a button with no
    // entry.
    for (std::size_t j = 0; j < entryRows.size(); ++j)
    {
        entryRows[j] = std::make_unique<RowButton> (juce::String(), false);
        entryRows[j]->onClick = [this, j] {
            const auto entry = rowEntries[j];
            if (entry < 0)
                return;
            currentEntry = entry;
            updateRows();
            if (onSelectEntry)
                onSelectEntry (entry);
            dismissCallOutBox();
        };
        content.addChildComponent (*entryRows[j]);
    }

    // Needs selectedTab settled and every row created. The setSize() below then runs resized()
    // again with the real height.
    updateRows();
    setSize (430, 314);
}

WavetableBrowserComponent::~WavetableBrowserComponent()
{
    // The viewport does not own content (the false passed to setViewedComponent()), so it is
    // detached here, before any member is destroyed and whatever their declaration order.
    viewport.setViewedComponent (nullptr, false);
}

// Does nothing outside a CallOutBox. dismiss() only posts a message, so the box and this component
// still exist when the calling handler carries on, for example to run edit().
void WavetableBrowserComponent::dismissCallOutBox()
{
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void WavetableBrowserComponent::updateRows()
{
    const auto setSelected = [] (RowButton& button, bool selected) {
        if (button.selected == selected)
            return;
        button.selected = selected;
        button.repaint();
    };
    for (std::size_t i = 0; i < categoryTabs.size(); ++i)
        setSelected (*categoryTabs[i], (int) i == selectedTab);
    setSelected (userTab, selectedTab == userTabIndex);

    const auto onUserTab = selectedTab == userTabIndex;
    for (auto& row : userRows)
        row->setVisible (onUserTab);
    for (auto& button : removeButtons)
        button->setVisible (onUserTab);
    storageLabel.setVisible (onUserTab);
    viewport.setViewPosition (0, 0);

    // Slots left at -1 hide their buttons below: all of them on the user tab, and those past the
    // category's last entry otherwise.
    rowEntries.fill (-1);
    if (selectedTab >= 0 && selectedTab < userTabIndex)
    {
        // Packs matching entries from slot 0 in catalog order: if entries 3, 5 and 9 match,
        // rowEntries begins 3, 5, 9. It must have at least as many slots as the largest category
        // has entries.
        std::size_t next = 0;
        for (int entry = 0; entry < wavetable::catalog::numEntries; ++entry)
            if (wavetable::catalog::entryCategory (entry) == wavetable::categories[(std::size_t) selectedTab])
                rowEntries[next++] = entry;
    }

    for (std::size_t j = 0; j < entryRows.size(); ++j)
    {
        auto& row = *entryRows[j];
        const auto entry = rowEntries[j];
        row.setVisible (entry >= 0);
        if (entry < 0)
            continue;
        row.setButtonText (textOf (wavetable::catalog::entryName (entry)));
        setSelected (row, selectedUserId.isEmpty() && entry == currentEntry);
    }

    // Called directly because a tab switch leaves this component's size alone, so JUCE would not
    // call it. It must follow the visibility changes above, since only visible rows are placed.
    resized();
    repaint();
}

void WavetableBrowserComponent::resized()
{
    const auto h = getHeight();
    for (std::size_t i = 0; i < categoryTabs.size(); ++i)
        categoryTabs[i]->setBounds (12, 14 + 28 * (int) i, 172, 24);
    // 238 is 14 + 28 * 8, the slot right after eight category tabs; a ninth would overlap it.
    userTab.setBounds (12, 238, 172, 24);
    editButton.setBounds (12, h - 34, 172, 24);

    const auto onUserTab = selectedTab == userTabIndex;
    // At the initial height of 314 the viewport is 286 pixels high, or 258 on the user tab, where
    // it ends at 272 and clears the storage label at 280.
    viewport.setBounds (208, 14, 210, h - 28 - (onUserTab ? 28 : 0));
    storageLabel.setBounds (208, h - 34, 210, 24);

    // k counts visible rows, not array indices, so hidden ones leave no gaps: the third visible
    // row sits at y = 56. With the built-in rows hidden, user tables start at 0.
    int k = 0;
    for (std::size_t j = 0; j < entryRows.size(); ++j)
        if (entryRows[j]->isVisible())
            entryRows[j]->setBounds (0, rowPitch * k++, 200, 24);
    for (std::size_t i = 0; i < userRows.size(); ++i)
        if (userRows[i]->isVisible())
        {
            userRows[i]->setBounds (0, rowPitch * k, 174, 24);
            removeButtons[i]->setBounds (178, rowPitch * k + 2, 20, 20);
            ++k;
        }

    // Never shorter than the viewport, and it scrolls only when the rows need more: in 286 pixels
    // ten rows (280) fit and eleven (308) scroll. The 200-pixel width leaves room for the 8-pixel
    // scroll bar within 210.
    content.setSize (200, juce::jmax (rowPitch * k, viewport.getHeight()));
}

void WavetableBrowserComponent::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (divider);
    g.drawVerticalLine (196, 16.0f, (float) getHeight() - 16.0f);

    if (selectedTab == userTabIndex && userRows.empty())
    {
        g.setColour (muted);
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.0f));
        // x = 218 lines up with the row names, which start 10 pixels inside the list at 208.
        g.drawText ("No user tables", juce::Rectangle<int> (218, 14, 190, 24), juce::Justification::centredLeft, true);
    }
}
} // namespace marlume::ui
