/*
 * Shows the filtered presets three to a list row and turns clicks on a row back into presets.
 * Painting and clicking both use presetAt to get from row and column to an index in model.presets,
 * and clicks first go through cellAt to find the column and the star zone. Selecting, loading and
 * marking favourites are handed to the popup. The cell edges and the star position are worked out
 * in both cellAt and paintListBoxItem, so the two have to stay in step.
 */
#include "ui/presets/PresetBrowserPopup.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/look/PresetArtwork.h"

namespace marlume::ui
{
namespace
{
juce::Font listFont (float height) { return MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), height); }
} // namespace

int PresetBrowserPopup::PresetListModel::getNumRows()
{
    // Rounds up so that a part-filled last row still counts: 7 presets give (7 + 2) / 3 = 3 rows,
    // and an empty filter gives 0.
    return ((int) popup->model.filteredIndices.size() + 2) / 3;
}

// Returns -1 for a cell without a preset, as in a part-filled last row: with 7 presets, row 2
// column 1 is position 7, past the end. Callers test for a negative result before they index
// model.presets.
int PresetBrowserPopup::PresetListModel::presetAt (int row, int column) const
{
    const auto k = (size_t) row * 3 + (size_t) column;
    const auto& filtered = popup->model.filteredIndices;
    if (row < 0 || k >= filtered.size() || ! popup->model.isValidIndex (filtered[k]))
        return -1;
    return filtered[k];
}

std::pair<int, bool> PresetBrowserPopup::PresetListModel::cellAt (int x, int width)
{
    auto columnWidth = width / 3;
    // Rows under 6 pixels wide fall back to columns of 1, which also keeps the division below from
    // dividing by zero.
    if (columnWidth < 2)
        columnWidth = 1;
    const auto raw = x / columnWidth;
    const auto column = juce::jlimit (0, 2, raw);
    // The last column takes the pixels lost to rounding: at width 700 the right edges are 233, 466
    // and 700. The star zone, from 28 to 6 pixels before that edge, matches where paintListBoxItem
    // draws the star.
    const auto right = raw < 2 ? columnWidth * (column + 1) : width;
    return { column, x >= right - 28 && x < right - 6 };
}

void PresetBrowserPopup::PresetListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    const auto& model = popup->model;
    const auto cw3 = width / 3;
    g.fillAll (row % 2 == 1 ? PresetLibraryLookAndFeel::alternate : PresetLibraryLookAndFeel::list);

    for (int c = 0; c < 3; ++c)
    {
        const auto index = presetAt (row, c);
        if (index < 0)
            continue;
        const auto& preset = model.presets[(size_t) index];
        const auto cellX = c * cw3;
        const auto cellWidth = c == 2 ? width - 2 * cw3 : cw3;
        const auto selected = index == model.selectedIndex;

        if (selected)
        {
            g.setColour (PresetLibraryLookAndFeel::selected);
            g.fillRect (cellX, 0, cellWidth, height);
            g.setColour (juce::Colour (0xffbe7336));
            g.fillRect (cellX, 0, 2, height);
        }

        g.setColour (juce::Colour (0xffb9bdb4));
        g.fillRect (cellX, height - 1, cellWidth, 1);
        if (c > 0)
            g.fillRect (cellX, 0, 1, height);

        auto x = cellX + 11;
        // The star is reserved first, then artwork, warning mark and name share what is left. A
        // 233 pixel cell has 216 available; 22 go to the star and 22 to artwork and gap, so the
        // name gets 172.
        const auto available = juce::jmax (0, cellWidth - 17);
        const auto starWidth = juce::jmin (available, 22);
        auto rest = available - starWidth;

        for (const auto& tile : popup->packTiles)
            if (tile.id == preset.packId && tile.id != "MARLUME_FACTORY" && tile.artwork.isValid())
            {
                const auto room = juce::jmin (rest, 16);
                drawPresetArtwork (g, tile.artwork, juce::Rectangle<int> (x - (16 - room) / 2, (height - 16) / 2, 16, 16).toFloat());
                x += room;
                rest -= room;
                const auto gap = juce::jmin (rest, 6);
                x += gap;
                rest -= gap;
                break;
            }

        if (! preset.readable)
        {
            const auto slot = juce::jmin (rest, 11);
            g.setColour (juce::Colour (0xff9a4b3f));
            g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interSemiBoldTypeface(), 11.5f));
            g.drawText ("!", x, 0, slot, height, juce::Justification::centredLeft, false);
            x += slot;
            rest -= slot;
        }

        g.setFont (listFont (12.0f));
        g.setColour (selected ? juce::Colour (0xff2b2116) : juce::Colour (0xff34373b));
        g.drawText (preset.name, x, 0, juce::jmax (0, rest), height, juce::Justification::centredLeft, true);

        const auto starX = cellX + cellWidth - 6 - starWidth;
        if (preset.favorite)
        {
            g.setColour (juce::Colour (0xffbe7336));
            g.setFont (listFont (13.0f));
            g.drawText (juce::String::charToString (0x2605), starX, 0, starWidth, height, juce::Justification::centred, false);
        }
        else
        {
            g.setColour (juce::Colour (0xff69735e));
            g.setFont (listFont (12.0f));
            g.drawText (juce::String::charToString (0x2606), starX, 0, starWidth, height, juce::Justification::centred, false);
        }
    }
}

void PresetBrowserPopup::PresetListModel::listBoxItemClicked (int row, const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    const auto width = event.eventComponent != nullptr ? event.eventComponent->getWidth() : popup->presetList.getVisibleRowWidth();
    const auto [column, star] = cellAt (event.x, width);
    const auto index = presetAt (row, column);
    if (index < 0)
        return;

    popup->selectPresetIndex (index);
    if (star)
    {
        // toggleFavorite takes the wanted state from the button, so the button is set to the
        // opposite of the stored flag first. This has to follow selectPresetIndex, which resets
        // the button to the stored flag.
        popup->favoriteButton.setToggleState (! popup->model.presets[(size_t) index].favorite, juce::dontSendNotification);
        popup->toggleFavorite();
    }
    else
    {
        popup->loadSelectedPreset();
    }
}

void PresetBrowserPopup::PresetListModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    const auto width = event.eventComponent != nullptr ? event.eventComponent->getWidth() : popup->presetList.getVisibleRowWidth();
    const auto [column, star] = cellAt (event.x, width);
    const auto index = presetAt (row, column);
    // A double-click on the star is left out so that it does not load the preset.
    if (star || index < 0)
        return;
    popup->selectPresetIndex (index);
    popup->loadSelectedPreset();
}
} // namespace marlume::ui
