/*
 * Lays out, draws and handles the mouse for the popup's left column, whose rows and chips are
 * plain rectangles rather than child components. layoutContent computes them from the popup's pack
 * tiles and the model's tag groups, and painting and hit tests read them back, so a change to
 * tiles or groups needs contentChanged before the next click. A click writes the scope, the
 * favourites switch or the filter tags into the shared model and has the popup rebuild its filter.
 * Scrolling moves the chip rectangles themselves, so a new offset needs a new layout.
 */
#include "ui/presets/PresetBrowserPopup.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/look/PresetArtwork.h"

namespace marlume::ui
{
namespace
{
juce::Font railFont (float height) { return MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), height); }
juce::Font headingFont() { return MarlumeFonts::makeFont (MarlumeFonts::interSemiBoldTypeface(), 10.0f); }
const juce::Colour headingColour { 0xff4b5444 };
} // namespace

PresetBrowserPopup::LibraryRail::LibraryRail (PresetBrowserPopup& owner) : popup (owner)
{
    setName ("preset library rail");
    scrollBar.setLookAndFeel (&scrollLook);
    scrollBar.addListener (this);
    // 29 is the distance between two chip rows, so one step of the bar moves the tags by one row.
    scrollBar.setSingleStepSize (29.0);
    addAndMakeVisible (scrollBar);
}

// Detaches the listener and the look first, so the bar holds no pointer to either while the
// members are destroyed.
PresetBrowserPopup::LibraryRail::~LibraryRail()
{
    scrollBar.removeListener (this);
    scrollBar.setLookAndFeel (nullptr);
}

// Stores all positions in the rail's own coordinates, with the scroll offset already taken off the
// chips and group titles. contentHeight does not depend on that offset, so this may run before the
// offset is clamped.
void PresetBrowserPopup::LibraryRail::layoutContent()
{
    const auto w = getWidth(), h = getHeight();
    // Rows start at 20 and end 17 before the right edge: 241 wide in a rail of 278. Under a width
    // of 39 they stay 1 wide instead of reaching zero or less.
    const auto rw = w < 39 ? 1 : w - 37;
    allPresetsRow = { 20, 17, rw, 32 };
    myPresetsRow = { 20, 49, rw, 32 };
    favoritesRow = { 20, 81, rw, 32 };
    packsLabelY = 137;

    packRows.clear();
    for (size_t i = 0; i < popup.packTiles.size(); ++i)
        packRows.emplace_back (20, 160 + 32 * (int) i, rw, 32);

    // The tags begin 30 below the last pack row, with five packs at 190 + 160 = 350. In a rail
    // only 300 high the top is held at 300, which leaves an area of height 0 and hides the scroll
    // bar.
    const auto top = juce::jmin (190 + 32 * (int) popup.packTiles.size(), h);
    tagAreaBounds = { 0, top, w, juce::jmax (0, h - top) };

    chips.clear();
    sectionLabels.clear();
    const auto font = railFont (10.0f);
    auto c = 0;
    for (const auto& group : popup.model.tagGroups)
    {
        // c counts down the unscrolled content; adding top and taking off scrollOffset gives the
        // place on the rail. With top 350 and an offset of 40 the first title lies at 310, outside
        // the tag area, where the clip in paint hides it.
        sectionLabels.push_back ({ c + top - scrollOffset, group.title });
        auto r = c + 23;
        auto x = 20;
        for (const auto& tag : group.tags)
        {
            const auto width = juce::roundToInt (font.getStringWidthFloat (tag.toUpperCase())) + 16;
            // The test on x keeps a chip wider than the whole row at the row's start; without it
            // such a chip would leave an empty row above itself.
            if (x + width > w - 23 && x > 20)
            {
                x = 20;
                r += 29;
            }
            chips.push_back ({ { x, r + top - scrollOffset, width, 24 }, tag });
            x += width + 4;
        }
        // 45 is the last row's chip height of 24 plus a gap of 21. An empty group takes 23 + 45 =
        // 68, the same as a group with one row of chips.
        c = group.tags.isEmpty() ? c + 68 : r + 45;
    }
    contentHeight = c;
}

// With 400 of content in an area 250 high the offset may run from 0 to 150; content that fits
// gives 0.
int PresetBrowserPopup::LibraryRail::clampOffset (int offset) const
{
    return juce::jlimit (0, juce::jmax (0, contentHeight - tagAreaBounds.getHeight()), offset);
}

// Lays out twice: the first pass finds the content height that the clamp needs, the second places
// the chips at the clamped offset. The bar is set without notification, so scrollBarMoved is not
// called back from here. Hover indices are dropped because they may now point at other rows or
// chips.
void PresetBrowserPopup::LibraryRail::contentChanged()
{
    layoutContent();
    scrollOffset = clampOffset (scrollOffset);

    const auto area = tagAreaBounds;
    scrollBar.setBounds (getWidth() - 10, area.getY(), 6, area.getHeight());
    scrollBar.setRangeLimits (0.0, (double) juce::jmax (area.getHeight(), contentHeight), juce::dontSendNotification);
    scrollBar.setCurrentRange ((double) scrollOffset, (double) area.getHeight(), juce::dontSendNotification);
    scrollBar.setVisible (area.getHeight() > 0 && contentHeight > area.getHeight());

    layoutContent();
    hoveredEntry = hoveredPack = hoveredTag = -1;
    repaint();
}

void PresetBrowserPopup::LibraryRail::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    scrollOffset = clampOffset (juce::roundToInt (newRangeStart));
    layoutContent();
    repaint();
}

int PresetBrowserPopup::LibraryRail::chipAt (juce::Point<int> point) const
{
    // Chips scrolled out of the area still have rectangles, which can lie over the pack rows, so
    // the area is tested first. The right 15 pixels are left to the scroll bar.
    const auto area = tagAreaBounds;
    if (point.x < area.getX() || point.x >= area.getRight() - 15 || point.y < area.getY() || point.y >= area.getBottom())
        return -1;
    for (size_t i = 0; i < chips.size(); ++i)
        if (chips[i].bounds.contains (point))
            return (int) i;
    return -1;
}

void PresetBrowserPopup::LibraryRail::mouseDown (const juce::MouseEvent& event)
{
    // Runs before the right-button test, so any press that reaches the rail closes the tag picker.
    popup.tagPicker->setVisible (false);
    if (event.mods.isPopupMenu())
        return;

    const auto point = event.getPosition();
    auto& model = popup.model;
    auto changed = true;

    if (allPresetsRow.contains (point))
    {
        // Clears scope and favourites but leaves the filter tags picked, so the list can still be
        // narrowed by them.
        model.scope = {};
        model.favoritesOnly = false;
    }
    else if (myPresetsRow.contains (point))
    {
        // A second click on the active row returns to the empty scope; the pack rows below work
        // the same way. The favourites switch is left alone, so it combines with either.
        model.scope = model.scope == presets::PresetLibraryModel::userScope ? juce::String() : juce::String (presets::PresetLibraryModel::userScope);
    }
    else if (favoritesRow.contains (point))
    {
        model.favoritesOnly = ! model.favoritesOnly;
    }
    else
    {
        // From here a click may hit nothing, so changed is set again only by a pack or a chip, and
        // a click on bare background does not rebuild the filter.
        changed = false;
        for (size_t i = 0; i < packRows.size() && ! changed; ++i)
            if (packRows[i].contains (point))
            {
                const auto& id = popup.packTiles[i].id;
                model.scope = model.scope == id ? juce::String() : id;
                changed = true;
            }
        if (! changed)
            if (const auto chip = chipAt (point); chip >= 0)
            {
                presets::PresetLibraryModel::toggleTag (model.filterTags, chips[(size_t) chip].tag);
                changed = true;
            }
    }

    if (changed)
    {
        popup.rebuildFilter();
        repaint();
    }
}

void PresetBrowserPopup::LibraryRail::mouseMove (const juce::MouseEvent& event)
{
    const auto point = event.getPosition();
    const auto tag = chipAt (point);
    auto pack = -1;
    for (size_t i = 0; i < packRows.size(); ++i)
        if (packRows[i].contains (point))
            pack = (int) i;
    // The numbers 0, 1 and 2 are the ones paint compares with hoveredEntry for the three fixed
    // rows.
    const auto entry = allPresetsRow.contains (point) ? 0 : myPresetsRow.contains (point) ? 1 : favoritesRow.contains (point) ? 2 : -1;
    if (tag != hoveredTag || pack != hoveredPack || entry != hoveredEntry)
    {
        hoveredTag = tag;
        hoveredPack = pack;
        hoveredEntry = entry;
        repaint();
    }
}

void PresetBrowserPopup::LibraryRail::mouseExit (const juce::MouseEvent&)
{
    if (hoveredTag >= 0 || hoveredPack >= 0 || hoveredEntry >= 0)
    {
        hoveredTag = hoveredPack = hoveredEntry = -1;
        repaint();
    }
}

void PresetBrowserPopup::LibraryRail::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (! tagAreaBounds.contains (event.getPosition()))
        return;
    // Takes the axis that moved more. A delta of 0.25 moves the content by 24 pixels, and a
    // positive one moves back towards the top.
    const auto delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    scrollOffset = clampOffset (scrollOffset - juce::roundToInt (delta * 96.0f));
    contentChanged();
}

void PresetBrowserPopup::LibraryRail::paintRow (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& label, int count,
                                                bool active, bool hovered, const juce::Image& artwork) const
{
    if (active || hovered)
    {
        g.setColour (active ? PresetLibraryLookAndFeel::selected : juce::Colour (0xffd3d6cf));
        g.fillRoundedRectangle (r.toFloat(), 3.0f);
        if (active)
        {
            g.setColour (ExpansionLookAndFeel::orange);
            g.fillRect (r.getX(), r.getY() + 2, 2, r.getHeight() - 4);
        }
    }

    // The text area leaves 11 pixels free on both sides. A row 241 wide has 219: 38 for the count
    // and 181 for the label, or 152 once artwork takes 20 and its gap 9. Each part is capped by
    // what is left, so widths do not go below zero in a narrow row.
    const auto iw = r.getWidth() < 23 ? 0 : r.getWidth() - 22;
    const auto countWidth = juce::jmin (iw, 38);
    auto labelX = r.getX() + 11;
    auto labelWidth = iw - countWidth;

    if (artwork.isValid())
    {
        const auto room = juce::jmin (labelWidth, 20);
        const juce::Rectangle<int> square (labelX - (20 - room) / 2, r.getY() + (r.getHeight() - 20) / 2, 20, 20);
        drawPresetArtwork (g, artwork, square.toFloat());
        const auto rest = labelWidth - room;
        const auto gap = juce::jmin (rest, 9);
        labelX += room + gap;
        labelWidth = rest - gap;
    }

    g.setFont (railFont (12.0f));
    g.setColour (active ? juce::Colour (0xff803e14) : ExpansionLookAndFeel::ink);
    g.drawText (label, labelX, r.getY(), juce::jmax (0, labelWidth), r.getHeight(), juce::Justification::centredLeft, true);

    g.setFont (railFont (11.0f));
    g.setColour (juce::Colour (0xff4f5847));
    g.drawText (juce::String (count), r.getX() + 11 + iw - countWidth, r.getY(), countWidth, r.getHeight(),
                juce::Justification::centredRight, false);
}

void PresetBrowserPopup::LibraryRail::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    auto& model = popup.model;
    g.fillAll (PresetLibraryLookAndFeel::sidebar);

    const auto userScope = model.scope == presets::PresetLibraryModel::userScope;
    // This row is lit only with no scope and favourites off, whereas a scope row and the
    // favourites row can be lit together.
    paintRow (g, allPresetsRow, "All presets", (int) model.presets.size(), model.scope.isEmpty() && ! model.favoritesOnly,
              hoveredEntry == 0, {});
    paintRow (g, myPresetsRow, "My presets", model.userPresetCount, userScope, hoveredEntry == 1, {});
    paintRow (g, favoritesRow, juce::String::charToString (0x2606) + "  Favorites", model.favoriteCount, model.favoritesOnly,
              hoveredEntry == 2, {});

    g.setColour (PresetLibraryLookAndFeel::border);
    g.fillRect (20, packsLabelY - 12, juce::jmax (0, w - 37), 1);
    g.fillRect (20, tagAreaBounds.getY() - 16, juce::jmax (0, w - 37), 1);

    g.setFont (headingFont());
    g.setColour (headingColour);
    g.drawText ("PACKS", 20, packsLabelY, juce::jmax (0, w - 40), 15, juce::Justification::centredLeft, true);

    // The second bound covers packTiles having shrunk since the rows were last laid out.
    for (size_t i = 0; i < packRows.size() && i < popup.packTiles.size(); ++i)
    {
        const auto& tile = popup.packTiles[i];
        paintRow (g, packRows[i], tile.name, tile.presetCount, model.scope == tile.id, hoveredPack == (int) i,
                  tile.id == "MARLUME_FACTORY" ? juce::Image() : tile.artwork);
    }

    juce::Graphics::ScopedSaveState saved (g);
    // Clips away the same 15 pixels on the right that chipAt refuses, so a chip can be clicked
    // just where it is drawn.
    const auto area = tagAreaBounds.withWidth (tagAreaBounds.getWidth() < 16 ? 0 : tagAreaBounds.getWidth() - 15);
    g.reduceClipRegion (area);
    if (area.isEmpty())
        return;

    g.setFont (headingFont());
    g.setColour (headingColour);
    for (const auto& label : sectionLabels)
        g.drawText (label.title, 20, label.y, juce::jmax (0, w - 40), 15, juce::Justification::centredLeft, true);

    g.setFont (railFont (10.0f));
    for (size_t i = 0; i < chips.size(); ++i)
    {
        const auto& chip = chips[i];
        if (chip.bounds.isEmpty() || ! chip.bounds.intersects (area))
            continue;
        // Compared without regard to case; a picked chip keeps its colours under the mouse.
        const auto picked = model.filterTags.contains (chip.tag, true);
        const auto hovered = ! picked && hoveredTag == (int) i;
        const auto fill = picked ? juce::Colour (0xffe5d2bf) : hovered ? juce::Colour (0xffdfe1d9) : juce::Colour (0xffd6d8d1);
        const auto outline = picked ? juce::Colour (0xffb87644) : hovered ? juce::Colour (0xff87927e) : juce::Colour (0xffb4bbae);
        const auto body = chip.bounds.toFloat().reduced (0.5f);
        g.setColour (fill);
        g.fillRoundedRectangle (body, 3.0f);
        g.setColour (outline);
        g.drawRoundedRectangle (body, 3.0f, 1.0f);
        g.setColour (picked ? juce::Colour (0xff75390f) : juce::Colour (0xff414b3c));
        g.drawText (chip.tag.toUpperCase(), chip.bounds, juce::Justification::centred, false);
    }
}
} // namespace marlume::ui
